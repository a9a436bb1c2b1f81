// The world map's entries and loader on a synthetic map: location tables,
// screen lists and screen tables in the image, stubs for the boot, sound,
// RAM-reset, progress-exchange, register, DMA and hand-over routines. Each
// entry's body runs against the interpreter on the same bytes, whole and cut
// by frame deadlines; the map-sprite table, the calls and the picture set-up
// it leaves are checked against a model written from the loader's steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/world_map/tests/deadline_points.h"
#include "game/world_map/tests/map_loader_fixture.h"
#include "game/world_map/world_map_map_loader.bodies.h"
#include "game/world_map/world_map_map_loader.image.h"
#include "testsupport/declared_changes.h"

namespace map_loader_fixture {
namespace {

const qel_test::RoutineRow kLoaderRoutines[] = {
#include "game/world_map/world_map_map_loader.routine_rows.inc"
};

constexpr uint32_t kEntry = 0x80E1F8, kEntryScreen0 = 0x80E165, kLoader = 0x80E225, kLoaderSecond = 0x80E2E4,
                   kLoaderThird = 0x80E37B;

// The stubs' call log lives below the RAM reset's reach ($0687 up): entries
// of four words (id, A, X, Y) from kCallLog, byte count at kCallCount.
constexpr uint16_t kCallLog = 0x0600, kCallCount = 0x0680;
// The other player's live words, exchanged by the progress-block stub:
// Level_Number, Game_CurrentPlayer, $0579.
constexpr uint16_t kOtherLevel = 0x0300, kOtherPlayer = 0x0302, kOtherShown = 0x0304;

enum Call : uint16_t {
  kScreenOff = 0xC955, kSong = 0x9049, kReset = 0x8261, kExchange = 0x9256, kRegisters = 0xA8AD,
  kOrderInit = 0xA1F4, kVramDma = 0x99AD, kColours = 0x99F1, kOamDma = 0xCC94, kHandOver = 0xC1C9,
  kLevelStart = 0x806F,
};

// A stub's log entry: the id, then A, X and Y where the callee is given
// them (`a`, `xy`), 0 where it takes nothing in them.
std::string log_call(const std::string& id, bool a = false, bool xy = false) {
  return "PHA; PHX; PHY; LDX $0680; LDA #$" + id + "; STA $0600,X; " +
         (a ? "LDA $05,S; STA $0602,X; " : "STZ $0602,X; ") +
         (xy ? "LDA $03,S; STA $0604,X; LDA $01,S; STA $0606,X; " : "STZ $0604,X; STZ $0606,X; ") +
         "TXA; CLC; ADC #$0008; STA $0680; PLY; PLX; PLA\n";
}

// What a stub leaves on return: the callees keep no register the text
// names, so A, X, Y and the carry come back changed.
const std::string kSpoil = "LDA #$A5A5; LDX #$5A5A; LDY #$3C3C; SEC\n";

std::string loader_stubs() {
  std::string s;
  s += org(0x80C955) + log_call("C955") + kSpoil + "PHK; PLB; RTS\n";
  s += org(0xB99049) + log_call("9049", true) + kSpoil + "RTL\n";  // A = the song number
  // the stated reset: DP $4A-$FF and $0687-$1FFF to zero, from the top down
  s += org(0xB88261) + log_call("8261") +
       "SEP #$20; LDX #$00FF\n"
       "dp: STZ $00,X; DEX; CPX #$0049; BNE dp\n"
       "LDX #$1FFF\n"
       "ram: STZ $0000,X; DEX; CPX #$0686; BNE ram\n"
       "REP #$20\n" + kSpoil + "RTL\n";
  // the other player's block becomes live, and back on the second call
  s += org(0xB89256) + log_call("9256") +
       "LDA $3E; LDX $0300; STX $3E; STA $0300\n"
       "LDA $056F; LDX $0302; STX $056F; STA $0302\n"
       "LDA $0579; LDX $0304; STX $0579; STA $0304\n" + kSpoil + "RTL\n";
  // the register initialisation: VMAIN = $80 and the picture registers
  // the loader sets afterwards back to 0
  s += org(0x80A8AD) + log_call("A8AD") +
       "SEP #$20; LDA #$80; STA $2115\n"
       "STZ $2105; STZ $2106; STZ $212C; STZ $212D; STZ $210B; STZ $210C; STZ $2107; STZ $2108\n"
       "REP #$20\n" + kSpoil + "RTS\n";
  s += org(0x80A1F4) + log_call("A1F4") + "LDX #$0000\nord: TXA; STA $0AB1,X; INX; INX; CPX #$0034; BNE ord\n" +
       kSpoil + "RTS\n";
  // the uploads: A = source address, X = source bank or unit count, Y =
  // byte count or first colour; the VRAM upload's bytes reach VRAM from the
  // address set before the call: its first two words are A and X there
  s += org(0xB999AD) + log_call("99AD", true, true) + "STA $2118; TXA; STA $2118\n" + kSpoil + "RTL\n";
  s += org(0xB999F1) + log_call("99F1", true, true) + kSpoil + "RTL\n";
  s += org(0x80CC94) + log_call("CC94") + kSpoil + "RTS\n";
  s += org(0x80C1C9) + log_call("C1C9", true) + "STA $1C; RTS\n";  // A = the NMI vector
  s += org(0x80806F) + log_call("806F") + "RTS\n";
  return s;
}

struct LoggedCall {
  uint16_t id, a, x, y;
};
std::vector<LoggedCall> logged(const MachineOutcome& o) {
  return four_word_entries<LoggedCall>(o, kCallLog, kCallCount, 0x80);
}
std::vector<uint16_t> call_ids(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  for (const LoggedCall& c : logged(o)) v.push_back(c.id);
  return v;
}

// ---- the synthetic map ----
struct Location {
  uint8_t number, screen, x, y;
  uint8_t open_first, open_second;  // the first two bytes of its open-path record
  uint8_t state;                    // its progress byte
};
const Location kLocations[] = {
    {1, 0, 0x50, 0x60, 1, 0, 1},      {2, 0, 0x90, 0x20, 0, 0, 0},      {10, 3, 0x40, 0x30, 9, 0, 0},
    {11, 3, 0x80, 0x50, 10, 12, 3},   {12, 3, 0xC0, 0x70, 11, 0, 5},    {13, 3, 0x30, 0x98, 0, 14, 2},
    {14, 3, 0x20, 0x90, 13, 0, 0xFF}, {15, 3, 0x60, 0x10, 2, 0, 4},     {16, 3, 0x70, 0x18, 3, 0, 1},
    {17, 3, 0x74, 0x1C, 3, 0, 2},     {30, 4, 0x10, 0x40, 1, 0, 1},     {40, 0, 0x08, 0x08, 0, 0, 0},
    {41, 0, 0x10, 0x08, 0, 0, 0},     {42, 0, 0x18, 0x08, 0, 0, 0},     {43, 0, 0x20, 0x08, 0, 7, 0},
    {44, 0, 0x28, 0x08, 5, 0, 0},     {20, 0, 0x00, 0x00, 0, 0, 0},     {200, 5, 0x44, 0x55, 0, 0, 0},
};
// The screens' location lists (0 ends each).
const std::map<int, std::vector<uint8_t>> kLists = {
    {0, {1, 2}}, {3, {10, 13, 11, 12, 14, 15, 16, 17}}, {4, {30}}};
const uint8_t kIndicatorLocations[7] = {40, 41, 42, 43, 44, 45, 46};

const Location* find(uint8_t n) {
  for (const Location& l : kLocations)
    if (l.number == n) return &l;
  return nullptr;
}

std::string map_data() {
  std::string s;
  auto bytes = [](uint32_t at, const std::vector<uint8_t>& b) {
    std::string r = org(at) + "db ";
    for (size_t i = 0; i < b.size(); ++i) r += (i ? ", $" : "$") + hex2(b[i]);
    return r + "\n";
  };
  for (const Location& l : kLocations) {
    s += bytes(0xBCF44B + l.number, {l.screen});
    s += bytes(0xBCF54B + l.number, {l.x});
    s += bytes(0xBCF64B + l.number, {l.y});
  }
  for (int screen = 0; screen < 13; ++screen) {
    const uint16_t list = static_cast<uint16_t>(0x9000 + 0x20 * screen);
    s += org(0xBCF3E2 + 2 * screen) + "dw $" + hex4(list) + "\n";
    std::vector<uint8_t> entries;
    if (kLists.count(screen)) entries = kLists.at(screen);
    entries.push_back(0);
    s += bytes(0xBC0000u | list, entries);
    s += org(0x80E176 + 4 * screen) + "dw $" + hex4(0x4000 + 0x100 * screen) + ", $" + hex4(0xD0 + screen) + "\n";
    s += org(0x80E1AA + 4 * screen) + "dw $" + hex4(0x8000 + 0x100 * screen) + ", $" + hex4(0xE0 + screen) + "\n";
    s += org(0x80E1DE + 2 * screen) + "dw $" + hex4(0xA000 + 0x200 * screen) + "\n";
  }
  s += bytes(0x80E6AA, std::vector<uint8_t>(kIndicatorLocations, kIndicatorLocations + 7));
  // the font: 96 tiles of eight words, word k of tile t = t x $100 + k + 1
  std::string font = org(0xE9D6DC);
  for (int t = 0; t < 96; ++t) {
    font += "dw ";
    for (int k = 0; k < 8; ++k) font += (k ? ", $" : "$") + hex4(t * 0x100 + k + 1);
    font += "\n";
  }
  return s + font;
}

void set_map_ram() {
  for (const Location& l : kLocations) {
    qel_test::set_wram8(wram::Map_OpenPaths + 4 * l.number, l.open_first);
    qel_test::set_wram8(wram::Map_OpenPaths + 4 * l.number + 1, l.open_second);
    qel_test::set_wram8(wram::Level_ProgressMarks + l.number, l.state);
  }
}

// ---- the model of the full set-up ----
struct LoadCase {
  const char* name;
  uint32_t entry;
  uint16_t level, flags, shown, player;
  uint16_t play_mode = 0, selector = 0;
  uint16_t other_level = 0, other_player = 0, other_shown = 0;
  uint16_t indicator = 0;
};

// The words a load case gives the loader (the previous level is $0077).
void put_load_case(const LoadCase& c) {
  set16(wram::Level_Number, c.level);
  set16(wram::Level_Previous, 0x0077);
  set16(wram::Map_Flags, c.flags);
  set16(wram::Level_StatusFlags, c.shown);
  set16(wram::Game_CurrentPlayer, c.player);
  set16(wram::PlayMode, c.play_mode);
  set16(wram::PlayerSelector, c.selector);
  set16(kOtherLevel, c.other_level);
  set16(kOtherPlayer, c.other_player);
  set16(kOtherShown, c.other_shown);
  set16_at(wram::Map_IndicatorSwitch, c.indicator);
}

struct SlotExpect {
  uint16_t type, attr, depth, anim, x, y, pose, shown_pose;
};

// What each slot offset 0-50 holds after the loader, from its steps.
std::map<int, SlotExpect> model_slots(const LoadCase& c, int screen) {
  std::map<int, SlotExpect> m;
  for (int x = 0; x < 2 * kSlots; x += 2) m[x] = {};
  const bool lead_only = c.flags & 0x0002, first = c.flags & 0x0010;
  const Location* here = find(static_cast<uint8_t>(c.level));
  m[0].type = 0x10;
  m[0].attr = lead_only ? 0x6800 : 0x2C00;
  m[0].depth = 0x0100;
  if (lead_only) {
    m[0].anim = 0x46;
  } else {
    if (c.shown & 1) m[2] = {0x12, 0x2C20, 0x0100, 0, 0, 0, 0, 0};
    m[0].anim = c.player == 1 ? 0x1E : 0x1C;
    m[2].anim = c.player == 1 ? 0x1C : 0x1E;
    if (screen == 0) {
      m[0].anim -= 4;
      m[2].anim -= 4;
    }
  }
  if (first) {
    m[0].anim += 4;
    m[2].anim += 4;
  }
  m[0].x = static_cast<uint16_t>(here->x + 8);
  m[2].x = static_cast<uint16_t>(here->x - 8);
  m[0].y = m[2].y = static_cast<uint16_t>(0x100 + here->y);
  if (c.play_mode == 2) {
    const Location* there = find(static_cast<uint8_t>(c.other_level));
    if (there->screen == here->screen) {
      m[4] = {4, 0x2208, 0x0100, 0, 0, 0, 0, 0};
      if (c.other_shown & 1) m[6] = {4, 0x2228, 0x0100, 0, 0, 0, 0, 0};
      m[4].anim = c.other_player == 1 ? 0x1A : 0x18;
      m[6].anim = c.other_player == 1 ? 0x18 : 0x1A;
      m[4].x = static_cast<uint16_t>(there->x + 6);
      m[6].x = static_cast<uint16_t>(there->x - 6);
      m[4].y = m[6].y = static_cast<uint16_t>(0x10C + there->y);
    }
    if (c.selector != 0 && !lead_only) {
      for (int x : {0, 2}) m[x].attr = static_cast<uint16_t>((m[x].attr & 0xF1FF) | 0x0200);
      for (int x : {4, 6}) m[x].attr = static_cast<uint16_t>((m[x].attr & 0xF1FF) | 0x0C00);
    }
  }
  int y = 8;
  if (kLists.count(screen)) {
    for (uint8_t n : kLists.at(screen)) {
      const Location* l = find(n);
      if (l->open_first == 0) continue;
      const uint16_t looks[6] = {0x2E46, 0x2C40, 0x2C42, 0x2C44, 0x2A48, 0x264A};
      m[y] = {2, looks[l->state < 5 ? l->state : 5], 1, 0, l->x, static_cast<uint16_t>(0x100 + l->y), 0x88, 0x88};
      y += 2;
    }
  }
  if (screen == 0 && c.indicator != 0) {
    for (int k = 0; k < 7; ++k) {
      const Location* l = find(kIndicatorLocations[k]);
      if (l && (l->open_first | l->open_second)) {
        int free = 4;
        while (free < 52 && m[free].type != 0) free += 2;
        if (free < 52) m[free] = {2, 0x20E0, 0, 0, 0x2C, 0x174, static_cast<uint16_t>(0x1804 + 4 * k), 0};
        break;
      }
    }
  }
  return m;
}

// What the loader's third part may change: the two-player display slots'
// words, the type, shown pose and animation of slots 8-50 (cleared) and the
// icons' and indicator's words there, the draw order (the order set-up's
// work), the camera words, the icon list pointer and location in DP
// $4C-$51, the fade-in words, the frame counter, and the stubs' notes (the
// exchanged blocks, the NMI vector in DP $1C, the call log); the picture
// registers, the VRAM address and data, $2103 and $420D.
qel_test::DeclaredChanges third_part_changes() {
  using qel_test::wram_cells;
  qel_test::DeclaredChanges d{
      .results = {wram_cells(kDrawOrder, 2 * kSlots), wram_cells(wram::Level_YBase), wram_cells(wram::Camera_Y),
                  wram_cells(wram::Camera_YOrigin), qel_test::dp_cells(0x4C, 6), wram_cells(wram::Screen_Brightness, 3),
                  wram_cells(wram::FrameCounter), wram_cells(wram::Level_Number), wram_cells(wram::Game_CurrentPlayer),
                  wram_cells(wram::Level_StatusFlags), wram_cells(kOtherLevel, 6), wram_cells(wram::Game_NmiVector),
                  wram_cells(kCallLog, 0x82)},
      .io = {0x2115, 0x2105, 0x2106, 0x212C, 0x212D, 0x210B, 0x210C, 0x2107, 0x2108, 0x2116, 0x2117, 0x2118, 0x2119,
             0x2103, 0x420D}};
  for (const uint16_t f : {kType, kShownPose, kAnim, kXPos, kYPos, kDepthBase, kAttr, kPose, kAnimRequest})
    d.results.push_back(wram_cells(static_cast<uint16_t>(f + 4), 2 * kSlots - 4));
  return d;
}

// The full set-up also has the RAM reset's work ("DP $4A-$FF and
// $0687-$1FFF to zero"), the map screen in DP $02, $0527, the entry's byte
// copy, and the lead's and the second character's words.
qel_test::DeclaredChanges full_set_up_changes() {
  using qel_test::wram_cells;
  qel_test::DeclaredChanges d = third_part_changes();
  d.results.insert(d.results.end(),
                   {qel_test::dp_cells(0x4A, 0xB6), wram_cells(0x0687, 0x2000 - 0x0687), wram_cells(wram::Map_Screen),
                    wram_cells(wram::Level_StartProgressCheck), wram_cells(wram::Map_EntryByteCopy, 1)});
  return d;
}

class WorldMapLoaderTest : public MapSpriteEngineTest {
 protected:
  void SetUp() override {
    MapSpriteEngineTest::SetUp();
    qel_test::place_listings(h, {&qel_listing::world_map_map_loader}, kLoaderRoutines);
    h.place(loader_stubs());
    h.place(map_data());
  }
  void prepare(const LoadCase& c) {
    h.on_start([c](CpuState&) {
      set_map_ram();
      // stale words everywhere the loader might leave alone wrongly
      for (int x = 0; x < 2 * kSlots; x += 2) {
        for (uint16_t f : {kType, kAttr, kDepthBase, kAnimRequest, kXPos, kYPos, kPose, kShownPose, kAnim}) {
          set16(static_cast<uint16_t>(f + x), 0x0BAD);
        }
      }
      put_load_case(c);
      set16(wram::FrameCounter, 0x1234);
      set16(wram::Screen_Brightness, 0x8F0F);
      set16(wram::Screen_BrightnessFadeTimer, 0x3377);
    });
  }
};

void expect_slots(const MachineOutcome& o, const std::map<int, SlotExpect>& m) {
  for (const auto& [x, e] : m) {
    SCOPED_TRACE(testing::Message() << "slot offset " << x);
    EXPECT_EQ(slot_word(o, kType, x), e.type);
    if (e.type == 0 && x >= 8) {
      EXPECT_EQ(slot_word(o, kShownPose, x), 0);
      EXPECT_EQ(slot_word(o, kAnim, x), 0);
      continue;
    }
    if (e.type == 0) continue;
    EXPECT_EQ(slot_word(o, kAttr, x), e.attr);
    EXPECT_EQ(slot_word(o, kDepthBase, x), e.depth);
    EXPECT_EQ(slot_word(o, kXPos, x), e.x);
    EXPECT_EQ(slot_word(o, kYPos, x), e.y);
    if (e.type == 2) {
      EXPECT_EQ(slot_word(o, kPose, x), e.pose);
      EXPECT_EQ(slot_word(o, kShownPose, x), e.shown_pose);
    } else {
      EXPECT_EQ(slot_word(o, kAnimRequest, x), e.anim);
    }
  }
}

uint8_t last_write(const MachineOutcome& o, uint16_t reg) {
  const std::vector<uint8_t> w = qel_test::writes_to(o, reg);
  return w.empty() ? 0xEE : w.back();
}

TEST_F(WorldMapLoaderTest, FullSetUpPlacesTheCharactersIconsAndIndicator) {
  const LoadCase cases[] = {
      {"screen 3, one character, player 2", kEntry, 10, 0x0000, 0, 2},
      {"screen 3, both characters, player 1", kEntry, 11, 0x0000, 1, 1},
      {"first completion: other song, + 4, counter from 0", kEntry, 12, 0x0010, 1, 2},
      {"lead only: $46, no song", kEntry, 14, 0x0002, 1, 1},
      {"lead only and first completion: $4A", kEntry, 14, 0x0012, 1, 2},
      {"screen 0 through its own entry, indicator on", kEntryScreen0, 1, 0x0000, 1, 1, 0, 0, 0, 0, 0, 1},
      {"screen 0 through its own entry, first completion", kEntryScreen0, 10, 0x0010, 1, 2, 0, 0, 0, 0, 0, 0},
      {"screen 0, indicator switch in the high byte", kEntryScreen0, 2, 0x0000, 0, 2, 0, 0, 0, 0, 0, 0xFF00},
      {"indicator on, other screen: none", kEntry, 11, 0x0000, 0, 2, 0, 0, 0, 0, 0, 1},
      {"two players, same screen, first block", kEntry, 10, 0x0000, 1, 1, 2, 0, 12, 1, 1},
      {"two players, same screen, second block recolours", kEntry, 11, 0x0000, 0, 2, 2, 2, 14, 2, 0},
      {"two players, other screen", kEntry, 11, 0x0000, 1, 1, 2, 2, 30, 1, 1},
      {"two players, lead only: no recolouring", kEntry, 16, 0x0002, 1, 1, 2, 2, 17, 2, 1},
      {"two players, every flag but bits 1 and 2: recolours", kEntry, 11, 0xFFF9, 0, 2, 2, 2, 14, 2, 0},
      {"screen 5 has an empty list", kEntry, 200, 0x0000, 0, 1},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c);
    const MachineOutcome o = qel_test::run_both(h, c.entry);
    const int screen = c.entry == kEntryScreen0 ? 0 : find(static_cast<uint8_t>(c.level))->screen;
    expect_slots(o, model_slots(c, screen));
    EXPECT_EQ(word(o, wram::Map_Screen), screen);
    EXPECT_EQ(word(o, wram::Level_Number), c.level);  // the second exchange brings the first block back
    EXPECT_EQ(word(o, wram::Game_CurrentPlayer), c.player);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), c.shown);
    EXPECT_EQ(word(o, wram::Map_Flags), c.flags);
    for (int k = 0; k < kSlots; ++k) EXPECT_EQ(slot_word(o, kDrawOrder, 2 * k), 2 * k);

    // the calls, in order, with their arguments
    std::vector<uint16_t> order = {kScreenOff};
    if (!(c.flags & 2)) order.push_back(kSong);
    order.push_back(kReset);
    if (c.play_mode == 2) order.insert(order.end(), {kExchange, kExchange});
    order.insert(order.end(), {kRegisters, kOrderInit, kVramDma, kVramDma, kColours, kColours, kVramDma, kVramDma});
    order.insert(order.end(), {kOamDma, kHandOver});
    EXPECT_EQ(call_ids(o), order);
    const std::vector<LoggedCall> calls = logged(o);
    if (!(c.flags & 2)) {
      ASSERT_GT(calls.size(), 1u);
      EXPECT_EQ(calls[1].a, (c.flags & 0x10) ? 0x001A : 0x000C);
    }
    std::vector<LoggedCall> dma, colours;
    for (const LoggedCall& k : calls) {
      if (k.id == kVramDma) dma.push_back(k);
      if (k.id == kColours) colours.push_back(k);
    }
    ASSERT_EQ(dma.size(), 4u);
    ASSERT_EQ(colours.size(), 2u);
    const uint16_t sc = static_cast<uint16_t>(screen);
    const uint16_t want_dma[4][3] = {{static_cast<uint16_t>(0x8000 + 0x100 * sc), static_cast<uint16_t>(0xE0 + sc), 0x0700},
                                     {static_cast<uint16_t>(0x4000 + 0x100 * sc), static_cast<uint16_t>(0xD0 + sc), 0x7000},
                                     {0x0000, 0x00C2, 0x0300},
                                     {0x0A74, 0x00F8, 0x0020}};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(dma[k].a, want_dma[k][0]) << k;
      EXPECT_EQ(dma[k].x & 0xFF, want_dma[k][1]) << k;
      EXPECT_EQ(dma[k].y, want_dma[k][2]) << k;
    }
    EXPECT_EQ(colours[0].a, 0xA000 + 0x200 * sc);
    EXPECT_EQ(colours[0].x, 0x0040);
    EXPECT_EQ(colours[0].y & 0xFF, 0x00);
    EXPECT_EQ(colours[1].a, 0xBF03);
    EXPECT_EQ(colours[1].x, 0x0020);
    EXPECT_EQ(colours[1].y & 0xFF, 0x80);
    // VRAM addresses: tilemap, characters, sprite tiles, one tile, font
    const std::vector<uint8_t> lo = qel_test::writes_to(o, 0x2116), hi = qel_test::writes_to(o, 0x2117);
    EXPECT_EQ(lo, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(hi, (std::vector<uint8_t>{0x7C, 0x10, 0x04, 0x06, 0x08}));
    // each upload went to the address set before it
    const uint16_t vram_at[4] = {0x7C00, 0x1000, 0x0400, 0x0600};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(o.vram[vram_at[k]], want_dma[k][0]) << k;
      EXPECT_EQ(o.vram[vram_at[k] + 1] & 0xFF, want_dma[k][1]) << k;
    }
    // the font widened: eight words of the tile, eight zero words
    for (int t = 0; t < 96; t += 19) {
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(o.vram[0x0800 + 16 * t + k], t * 0x100 + k + 1) << t << "/" << k;
        EXPECT_EQ(o.vram[0x0808 + 16 * t + k], 0) << t << "/" << k;
      }
    }
    // picture registers
    EXPECT_EQ(last_write(o, 0x2105), 0x01);
    EXPECT_EQ(last_write(o, 0x2106), 0x00);
    EXPECT_EQ(last_write(o, 0x212C), 0x11);
    EXPECT_EQ(last_write(o, 0x212D), 0x00);
    EXPECT_EQ(last_write(o, 0x210B), 0x01);
    EXPECT_EQ(last_write(o, 0x210C), 0x00);
    EXPECT_EQ(last_write(o, 0x2107), 0x7C);
    EXPECT_EQ(last_write(o, 0x2108), 0x78);
    EXPECT_EQ(last_write(o, 0x2103), 0x80);
    // fade-in, counters, hand-over
    EXPECT_EQ(word(o, wram::Screen_Brightness), 0x0200);
    EXPECT_EQ(o.wram[wram::Screen_BrightnessFadeTimer], 0);
    EXPECT_EQ(word(o, wram::FrameCounter), (c.flags & 0x10) ? 0 : 0x0080);
    EXPECT_EQ(word(o, wram::Level_YBase), 0);
    EXPECT_EQ(word(o, wram::Camera_Y), 0);
    EXPECT_EQ(word(o, wram::Camera_YOrigin), 0x0200);
    EXPECT_EQ(word(o, wram::Level_StartProgressCheck), 1);
    EXPECT_EQ(word(o, wram::Game_NmiVector), 0xE6B1);
    EXPECT_EQ(o.memsel, 1);
    EXPECT_EQ(o.s, 0x01FF);
    qel_test::expect_declared_changes(h, c.entry, full_set_up_changes());
  }
}

// The same loads cut by frame deadlines end as the whole runs, for each of
// the loader's entries.
TEST_F(WorldMapLoaderTest, EveryEntryEndsTheSameWhenCut) {
  struct CutCase {
    const char* name;
    uint32_t entry;
    LoadCase c;
    uint16_t a;
  };
  const CutCase cases[] = {
      {"usual entry", kEntry, {"", kEntry, 11, 0x0010, 1, 1, 2, 2, 14, 2, 1}, 0},
      {"usual entry to a level", kEntry, {"", kEntry, 20, 0x0000, 1, 1}, 0},
      {"screen 0", kEntryScreen0, {"", kEntryScreen0, 1, 0x0000, 1, 1, 0, 0, 0, 0, 0, 1}, 0},
      {"loader, full", kLoader, {"", kLoader, 10, 0x0000, 1, 2}, 3},
      {"loader, page change", kLoader, {"", kLoader, 10, 0x0004, 1, 2}, 3},
      {"loader, lead only", kLoader, {"", kLoader, 10, 0x0002, 1, 2}, 3},
      {"second part", kLoaderSecond, {"", kLoaderSecond, 12, 0x0010, 1, 1}, 0},
      {"third part", kLoaderThird, {"", kLoaderThird, 12, 0x0000, 1, 1, 2, 0, 11, 1, 1}, 0},
      {"third part, screen 0 with the indicator", kLoaderThird, {"", kLoaderThird, 1, 0x0000, 1, 1, 0, 0, 0, 0, 0, 1}, 0},
  };
  for (const CutCase& k : cases) {
    SCOPED_TRACE(k.name);
    const uint16_t a = k.a,
                   screen = static_cast<uint16_t>(k.entry == kLoaderSecond || k.entry == kLoaderThird ? k.c.indicator ? 0 : 3 : 0);
    const LoadCase c = k.c;
    h.on_start([c, a, screen](CpuState& cpu) {
      set_map_ram();
      put_load_case(c);
      set16(wram::Map_Screen, screen);
      set16(kXPos, 0x0108);
      if (c.entry == kLoader) cpu.a = a;  // the loader "takes the map screen number in A"
      // The loader and its parts are reached from the entries after
      // CODE_80C955 ("DB = $80"); the entries themselves take nothing.
      if (c.entry != kEntry && c.entry != kEntryScreen0) cpu.db = 0x80;
    });
    const MachineOutcome whole = qel_test::run_both(h, k.entry);
    const uint64_t span = whole.master_clock - h.entry_clock(k.entry);
    std::vector<uint64_t> offsets = {0, 8, 40, 200};
    for (uint64_t f = 1; f < 12; ++f) offsets.push_back(span * f / 12);
    qel_test::expect_same_when_cut(h, k.entry, offsets);
  }
}

// Kind 1's load at $80:E5A2 is where the image has it: a deadline that
// passes just before the loader first reaches it makes the body yield
// there, on the third part's own entry and on the loader's two ways into
// its code (the page change and the lead character alone). Play mode 2 on
// screen 3, whose list holds an icon of kind 1.
TEST_F(WorldMapLoaderTest, ADeadlineBeforeKindOnesLoadYieldsThere) {
  struct Way {
    const char* name;
    uint32_t entry;
    uint16_t flags;
  };
  const Way ways[] = {{"third part", kLoaderThird, 0x0000},
                      {"loader, page change", kLoader, 0x0004},
                      {"loader, lead only", kLoader, 0x0002}};
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const LoadCase c = {"", w.entry, 12, w.flags, 1, 1, 2, 2, 11, 1, 1};
    h.on_start([c](CpuState& cpu) {
      set_map_ram();
      put_load_case(c);
      set16(wram::Map_Screen, 3);
      cpu.a = 3;  // the loader "takes the map screen number in A"
      cpu.db = 0x80;
    });
    EXPECT_EQ(world_map_test::yield_just_before(h, w.entry, 0x80E5A2, 8), 0x80E5A2u);
  }
}

// The palette step begins at $80:E42A and the look's choice at $80:E57A,
// where the image has them: the interpreter, started there from the image
// as it resumes a yield, runs the step from its start and the loader's
// remaining steps to the hand-over. The rest runs on screen 5, whose list
// is empty.
TEST_F(WorldMapLoaderTest, ThePaletteStepAndTheLooksChoiceBeginAtTheirAddresses) {
  const auto from = [&](uint32_t address, std::function<void(CpuState&)> state) {
    h.on_start([state](CpuState& cpu) {
      set_map_ram();
      for (int x = 0; x < 2 * kSlots; x += 2) {
        for (uint16_t f : {kType, kAttr, kPose, kShownPose}) set16(static_cast<uint16_t>(f + x), 0x0BAD);
      }
      set16(wram::Map_Screen, 5);
      set16(wram::Map_Flags, 0);
      cpu.db = 0x80;
      state(cpu);
    });
    qel_test::RunOptions interpreted;
    interpreted.way = qel_test::RunWay::Interpreted;
    const MachineOutcome o = h.run(address, interpreted);
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(word(o, wram::Game_NmiVector), 0xE6B1);  // on to the hand-over
    return o;
  };
  {
    SCOPED_TRACE("the palette step, DP $44 not zero");
    const MachineOutcome o = from(0x80E42A, [](CpuState& cpu) {
      set16(wram::PlayerSelector, 2);
      cpu.a = 0x1111;
    });
    for (int x : {0, 2}) EXPECT_EQ(slot_word(o, kAttr, x), (0x0BAD & 0xF1FF) | 0x0200) << x;
    for (int x : {4, 6}) EXPECT_EQ(slot_word(o, kAttr, x), (0x0BAD & 0xF1FF) | 0x0C00) << x;
    EXPECT_EQ(slot_word(o, kType, 8), 0);  // then the frees of slots 4-25
  }
  // The choice by the location's kind byte, for the slot in Y; the list
  // pointer in DP $4C stands one byte before screen 5's empty list.
  const std::pair<uint8_t, uint16_t> kinds[] = {{10, 0x2E46}, {16, 0x2C40}, {17, 0x2C42}, {11, 0x2C44},
                                                {15, 0x2A48}, {12, 0x264A}, {14, 0x264A}};
  for (const auto& [location, look] : kinds) {
    SCOPED_TRACE(testing::Message() << "the look's choice, location " << int{location});
    const uint8_t n = location;
    const MachineOutcome o = from(0x80E57A, [n](CpuState& cpu) {
      cpu.x = n;
      cpu.y = 10;
      cpu.a = 0x1111;
      set16(0x004C, 0x90A0 - 1);
      set16(0x004E, 0x00BC);
    });
    EXPECT_EQ(slot_word(o, kAttr, 10), look);
    EXPECT_EQ(slot_word(o, kType, 10), 2);
    EXPECT_EQ(slot_word(o, kPose, 10), 0x88);
    EXPECT_EQ(slot_word(o, kShownPose, 10), 0x88);
  }
}

// A location on no map screen: the level in DP $40 is started, the map is
// not touched.
TEST_F(WorldMapLoaderTest, LocationOnNoScreenStartsTheDestinationLevel) {
  const uint16_t destinations[] = {0x0022, 0x00E6};
  for (const uint16_t d : destinations) {
    SCOPED_TRACE(d);
    h.on_start([d](CpuState&) {
      set_map_ram();
      for (int x = 0; x < 2 * kSlots; x += 2) set16(static_cast<uint16_t>(kType + x), 0x0BAD);
      set16(wram::Level_Number, 20);
      set16(wram::Level_Previous, d);
      set16(wram::FrameCounter, 0x1234);
      set16(wram::Map_Screen, 0x0009);
      qel_test::set_wram8(wram::Level_ProgressMarks + 1, 0x5C);
      qel_test::set_wram8(wram::Map_EntryByteCopy + 1, 0x66);
    });
    const MachineOutcome o = qel_test::run_both(h, kEntry);
    EXPECT_EQ(call_ids(o), (std::vector<uint16_t>{kScreenOff, kLevelStart}));
    EXPECT_EQ(word(o, wram::Level_Number), d);
    EXPECT_EQ(word(o, wram::FrameCounter), 0);
    EXPECT_EQ(word(o, wram::Level_StartProgressCheck), 1);
    EXPECT_EQ(o.wram[wram::Map_EntryByteCopy & 0xFFFF], 0x5C);
    EXPECT_EQ(o.wram[(wram::Map_EntryByteCopy & 0xFFFF) + 1], 0x66);  // one byte only
    EXPECT_EQ(word(o, wram::Map_Screen), 9);
    for (int x = 0; x < 2 * kSlots; x += 2) EXPECT_EQ(slot_word(o, kType, x), 0x0BAD) << x;
    // From the pattern only the entry's words, the level and the call log.
    qel_test::expect_declared_changes(
        h, kEntry,
        {.results = {qel_test::wram_cells(wram::FrameCounter), qel_test::wram_cells(wram::Level_StartProgressCheck),
                     qel_test::wram_cells(wram::Map_EntryByteCopy, 1), qel_test::wram_cells(wram::Level_Number),
                     qel_test::wram_cells(kCallLog, 0x82)}});
  }
}

// The page change: both characters kept and moved by one screen width; the
// other slots refilled; no song, no RAM reset.
TEST_F(WorldMapLoaderTest, PageChangeMovesTheCharactersByOneScreen) {
  struct PageCase {
    const char* name;
    uint16_t x0, target0, x2, target2;
    int16_t delta;
    uint16_t play_mode, other_level;
  };
  const PageCase cases[] = {
      {"left the screen on the right", 0x0108, 0x0110, 0x0100, 0x0104, -0x100, 0, 0},
      {"left the screen on the left", 0xFFF8, 0xFFF0, 0x0004, 0xFFF4, 0x100, 0, 0},
      {"two players, the other on the new screen", 0x0108, 0x0110, 0x0100, 0x0104, -0x100, 2, 12},
  };
  qel_test::each_case_and_entry_state(cases, [&](const PageCase& p, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [p](CpuState& cpu) {
      set_map_ram();
      for (int x = 0; x < 2 * kSlots; x += 2) set16(static_cast<uint16_t>(kType + x), 0x0BAD);
      set16(kType, 0x10);
      set16(kType + 2, 0x12);
      set16(kXPos, p.x0);
      set16(kTargetX, p.target0);
      set16(kXPos + 2, p.x2);
      set16(kTargetX + 2, p.target2);
      set16(kYPos, 0x0150);
      set16(kAnimRequest, 0x0021);
      set16(kAttr, 0x2C00);
      set16(kTargetY, 0x0155);
      set16(kXSpeed, 0x0040);
      set16(wram::Level_Number, 10);
      set16(wram::Map_Flags, 0x0096);
      set16(wram::PlayMode, p.play_mode);
      set16(kOtherLevel, p.other_level);
      set16(kOtherShown, 1);
      cpu.a = 3;      // the loader "takes the map screen number in A"
      cpu.db = 0x80;  // reached from the entries after CODE_80C955: "DB = $80"
    }));
    const MachineOutcome o = qel_test::run_both(h, kLoader);
    EXPECT_EQ(word(o, wram::Map_Flags), 0x0092);
    EXPECT_EQ(slot_word(o, kXPos, 0), static_cast<uint16_t>(p.x0 + p.delta));
    EXPECT_EQ(slot_word(o, kTargetX, 0), static_cast<uint16_t>(p.target0 + p.delta));
    EXPECT_EQ(slot_word(o, kXPos, 2), static_cast<uint16_t>(p.x2 + p.delta));
    EXPECT_EQ(slot_word(o, kTargetX, 2), static_cast<uint16_t>(p.target2 + p.delta));
    EXPECT_EQ(slot_word(o, kType, 0), 0x10);
    EXPECT_EQ(slot_word(o, kType, 2), 0x12);
    EXPECT_EQ(slot_word(o, kYPos, 0), 0x0150);
    EXPECT_EQ(slot_word(o, kAnimRequest, 0), 0x0021);
    EXPECT_EQ(slot_word(o, kAttr, 0), 0x2C00);
    EXPECT_EQ(slot_word(o, kTargetY, 0), 0x0155);
    EXPECT_EQ(slot_word(o, kXSpeed, 0), 0x0040);
    EXPECT_EQ(slot_word(o, kType, 4), p.play_mode == 2 ? 4 : 0);
    EXPECT_EQ(slot_word(o, kType, 6), p.play_mode == 2 ? 4 : 0);
    EXPECT_EQ(slot_word(o, kType, 8), 2);  // the icons of screen 3 again
    EXPECT_EQ(word(o, wram::Map_Screen), 3);
    EXPECT_EQ(word(o, wram::FrameCounter), 0);  // bit 4 set
    std::vector<uint16_t> order = {};
    if (p.play_mode == 2) order = {kExchange, kExchange};
    order.insert(order.end(), {kRegisters, kOrderInit, kVramDma, kVramDma, kColours, kColours, kVramDma, kVramDma,
                               kOamDma, kHandOver});
    EXPECT_EQ(call_ids(o), order);
    // From the pattern: the flags, both characters' X and target X, the map
    // screen, and the third part's words.
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::DeclaredChanges d = third_part_changes();
      for (const uint16_t f : {kXPos, kTargetX}) d.results.push_back(qel_test::wram_cells(f, 4));
      d.results.insert(d.results.end(), {qel_test::wram_cells(wram::Map_Flags), qel_test::wram_cells(kType, 4),
                                         qel_test::wram_cells(wram::Map_Screen)});
      qel_test::expect_declared_changes(h, kLoader, d);
    }
  });
}

}  // namespace
}  // namespace map_loader_fixture
