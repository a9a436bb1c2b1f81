// The world map's marker layer: the location's name centred at the top, the
// completion mark, the two-player icons and tallies, checked entry by entry
// against a model of the stated layout; the completion test's bit count; and
// the bodies against the interpreter, whole and cut by frame deadlines.
#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <stdexcept>

#include "testsupport/declared_changes.h"
#include "game/end_credits/end_credits_map_markers.bodies.h"
#include "game/end_credits/end_credits_map_markers.image.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/world_map/tests/intro_markers_fixture.h"
#include "testsupport/cut_every.h"

namespace {

using namespace intro_markers_fixture;

constexpr uint32_t kLayer = 0xB89F08, kComplete = 0xB89D41;
constexpr uint16_t kOamStart = 0x0208;  // two map sprites already in the buffer

// Names in bank $B8, by name number, for the lists of signatures 0 and 2.
const std::map<int, std::string> kNamesSig0 = {{0, "A"}, {1, "ISLE"}, {2, "TREETOP PATH"}, {3, "BAY"}};
const std::map<int, std::string> kNamesSig2 = {{0, "Q"}, {1, "OTHER"}, {2, "ZZ"}, {3, "K"}};

// Levels used: name number, progress index (even), bits needed.
struct Level {
  uint8_t number, name, index, needed;
};
const Level kLevels[] = {
    {0x01, 0, 0x02, 3}, {0x05, 1, 0x0A, 1}, {0x0C, 3, 0x12, 0}, {0xEE, 2, 0x10, 2}, {0xF4, 1, 0x14, 7},
    {0x70, 2, 0x1E, 1}, {0x71, 1, 0x1E, 1}, {0x72, 0, 0x1E, 1}, {0x73, 2, 0x1E, 1}, {0xEA, 3, 0x1E, 1},
};

using Progress = std::array<uint16_t, 128>;

uint32_t put_name(DiffHarness& h, uint32_t at, const std::string& name) {
  std::vector<uint8_t> bytes(name.begin(), name.end());
  bytes.back() |= 0x80;
  h.rom().put(at, bytes);
  return at + static_cast<uint32_t>(bytes.size());
}

// The number drawer of bank $B8 as its interface states: X from DP $8E,
// position in DP $4C, the tens digit when not 0, then the units; X past them.
const char* const kNumberStub = R"(
  org $B8:A049
  LDX $8E
  STY $4C
  LDY #$0000
  tens: CMP #$000A
  BCC split
  SBC #$000A
  INY
  BRA tens
  split: STA $4E
  TYA
  BEQ units
  JSR $A300
  units: LDA $4E
  JSR $A300
  RTS
  org $B8:A300
  CLC
  ADC #$3490
  STA $0002,X
  LDA $4C
  STA $0000,X
  CLC
  ADC #$0008
  STA $4C
  INX
  INX
  INX
  INX
  RTS
)";

// The large-entry completer: OAM_WritePointer = X, the tile word, and a byte
// per entry at $7F:F000 that records the large size.
const char* const kLargeStub = R"(
  org $B8:A023
  STX $8E
  STA $0002,X
  PHX
  TXA
  SEC
  SBC #$0200
  LSR A
  LSR A
  TAX
  SEP #$20
  LDA #$01
  STA $7F:F000,X
  REP #$20
  PLX
  INX
  INX
  INX
  INX
  RTS
)";

// The progress index: A = the byte of $BC:BABA + level, X = the level.
const char* const kIndexStub = R"(
  org $BC:BAAD
  TAX
  LDA $BC:BABA,X
  AND #$00FF
  RTL
)";

void image(DiffHarness& h) {
  place_all(h);
  h.place(kNumberStub);
  h.place(kLargeStub);
  h.place(kIndexStub);
  // Name-address lists at $B8:B000 (signature 0) and $B8:B100 (signature 2).
  h.rom().put(0xB8A17A, {0x00, 0xB0, 0x00, 0xB1});
  uint32_t at = 0xB8B200;
  for (const auto& [list, names] : {std::pair{0xB8B000u, &kNamesSig0}, std::pair{0xB8B100u, &kNamesSig2}}) {
    for (const auto& [number, name] : *names) {
      h.rom().put(list + 2 * number, {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8)});
      at = put_name(h, at, name);
    }
  }
  for (const Level& l : kLevels) {
    h.rom().put(0xB8A07A + l.number, {l.name});
    h.rom().put(0xBCBABA + l.number, {l.index});
    h.rom().put(0xBCC288 + l.index, {l.needed});
  }
}

struct Entry {
  int x, y, tile, attr;
  bool large;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "(" << e.x << "," << e.y << " tile " << e.tile << " attr " << e.attr << (e.large ? " large)" : ")");
}

const Level& level(uint8_t number) {
  for (const Level& l : kLevels)
    if (l.number == number) return l;
  throw std::out_of_range("level");
}

// The marker layer as the map draws it.
std::vector<Entry> expected_layer(uint8_t location, uint16_t signature, uint16_t mode, const Progress& p) {
  const std::string& name = (signature == 2 ? kNamesSig2 : kNamesSig0).at(level(location).name);
  std::vector<Entry> out;
  const int n = static_cast<int>(name.size()) - 1;
  for (int i = 0; i <= n; ++i) out.push_back({124 - 4 * n + 8 * i, 16, 0x60 + name[i], 0x34, false});
  const std::map<int, uint8_t> judged = {{0xEA, 0x01}, {0x70, 0xEE}, {0x71, 0x01}, {0x72, 0x0C}, {0x73, 0xF4}};
  const Level& t = level(judged.count(location) ? judged.at(location) : location);
  const int bits = std::popcount(static_cast<unsigned>(p[t.index / 2] & 0x7F));
  if (t.needed != 0 && bits == t.needed) out.push_back({124 - 4 * n + 8 * n + 8, 16, 0x81, 0x34, false});
  if (mode != 1) return out;
  out.push_back({202, 28, 0x40, 0x2C, true});
  out.push_back({204, 48, 0x42, 0x2C, true});
  for (const auto& [mark, y] : {std::pair{0x01, 32}, std::pair{0x81, 52}}) {
    int count = 0;
    for (int b = 0; b < 230; ++b) {
      const uint8_t byte = static_cast<uint8_t>(p[b / 2] >> (8 * (b % 2)));
      if ((byte & 0x81) == mark) ++count;
    }
    if (count >= 10) out.push_back({220, y, 0x90 + count / 10, 0x34, false});
    out.push_back({count >= 10 ? 228 : 220, y, 0x90 + count % 10, 0x34, false});
  }
  return out;
}

std::vector<Entry> drawn(const MachineOutcome& o) {
  std::vector<Entry> out;
  for (uint16_t a = kOamStart; a < word(o, wram::OAM_WritePointer); a += 4) {
    const uint16_t pos = word(o, a), tile = word(o, a + 2);
    out.push_back({pos & 0xFF, pos >> 8, tile & 0xFF, tile >> 8, byte_at(o, 0x7FF000 + (a - 0x0200) / 4) == 1});
  }
  return out;
}

struct Case {
  const char* name;
  uint8_t location;
  uint16_t signature, mode;
  std::vector<std::pair<int, uint16_t>> progress;  // index / 2, word
};

void prepare(const Case& c) {
  put(wram::OAM_WritePointer, kOamStart);
  put(wram::Level_Number, c.location);
  put(wram::PlayMode, c.mode);
  put(wram::Game_SignatureOffset, c.signature);
  for (const auto& [i, w] : c.progress) put(static_cast<uint16_t>(wram::Level_ProgressFlags + 2 * i), w);
}

Progress progress_of(const Case& c) {
  Progress p{};
  for (const auto& [i, w] : c.progress) p[i] = w;
  return p;
}

// Many completed words for the tallies: 12 for the first player (one of them
// a high byte), 3 for the second.
std::vector<std::pair<int, uint16_t>> tally_progress() {
  std::vector<std::pair<int, uint16_t>> p;
  for (int i = 40; i < 51; ++i) p.push_back({i, 0x0001});
  p.push_back({60, 0x0100});  // progress bit 8: counts for the first player as a byte
  for (int i = 70; i < 73; ++i) p.push_back({i, 0x0081});
  p.push_back({120, 0x0001});  // beyond the 230 bytes scanned
  return p;
}

// The layer's cases: names, marks, tallies, play modes.
const Case kLayerCases[] = {
    {"one-character name, incomplete", 0x01, 0, 0, {{1, 0x0003}}},
    {"three bits of three: marked, bit 7 not counted", 0x01, 0, 0, {{1, 0x0087}}},
    {"bit 8 not counted", 0x01, 0, 0, {{1, 0x0107}}},
    {"four bits of three: not marked", 0x01, 0, 0, {{1, 0x000F}}},
    {"count 0 never marks", 0x0C, 0, 0, {{9, 0x007F}}},
    {"four-character name", 0x05, 0, 0, {{5, 0x0001}}},
    {"twelve-character name", 0xEE, 0, 0, {{8, 0x0003}}},
    {"other signature's list", 0x05, 2, 0, {{5, 0x0001}}},
    {"$71 judged on level 1", 0x71, 0, 0, {{1, 0x0007}, {15, 0x0000}}},
    {"$71 not judged on itself", 0x71, 0, 0, {{15, 0x0001}}},
    {"$EA judged on level 1", 0xEA, 0, 0, {{1, 0x0007}}},
    {"$70 judged on level $EE", 0x70, 0, 0, {{8, 0x0005}}},
    {"$72 judged on level $0C (never)", 0x72, 0, 0, {{9, 0x0001}, {15, 0x0001}}},
    {"$73 judged on level $F4", 0x73, 0, 0, {{10, 0x007F}}},
    {"play mode 2: no icons", 0x05, 0, 2, tally_progress()},
    {"turns: icons and two-digit tally", 0x05, 0, 1, tally_progress()},
    {"turns: zero tallies", 0x01, 0, 1, {}},
    {"turns: one-digit tallies", 0x05, 0, 1, {{5, 0x0081}, {6, 0x0001}}},
};

// The layer for one case under one entry state, on a fresh harness that
// `place` fills; `more` adds to the case's work RAM.
MachineOutcome layer_run(void (*place)(DiffHarness&), const Case& c, const qel_test::EntryState& e,
                         void (*more)() = nullptr) {
  qel_test::reset_runtime();
  DiffHarness h;
  place(h);
  h.on_start(qel_test::entered(e, [&c, more](CpuState&) {
    prepare(c);
    if (more) more();
  }));
  return run_both(h, kLayer, {.call_kind = kCallKindJsl});
}

TEST(MapMarkers, LayerMatchesTheStatedLayout) {
  qel_test::each_case_and_entry_state(kLayerCases, [&](const Case& c, const qel_test::EntryState& e) {
    const MachineOutcome o = layer_run(image, c, e);
    EXPECT_EQ(drawn(o), expected_layer(c.location, c.signature, c.mode, progress_of(c)));
    EXPECT_EQ(o.db, 0x80);  // the caller's data bank comes back
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
  });
  // From the pattern: the entries from the write pointer on, the pointer,
  // the large-size bytes the completer stub records, the working words DP
  // $4C-$51 (the name pointer, DP $50 the position) and the completion
  // test's DP $76 and $78.
  for (const Case& c : kLayerCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    h.on_start([&c](CpuState&) { prepare(c); });
    qel_test::expect_declared_changes(
        h, kLayer,
        {.results = {qel_test::wram_cells(kOamStart, 0x0400u - kOamStart), qel_test::wram_cells(wram::OAM_WritePointer),
                     qel_test::wram_cells(0x7FF000, 0x80)},
         .scratch = {qel_test::dp_cells(0x4C, 6), qel_test::dp_cells(0x76, 4)}},
        {.call_kind = kCallKindJsl});
  }
}

TEST(MapMarkers, CompletionTestCountsBitsZeroToSix) {
  struct Test {
    uint8_t level;
    uint16_t progress;
    bool complete;
  };
  const Test tests[] = {
      {0x01, 0x0007, true},  {0x01, 0x0087, true},  {0x01, 0xFF07, true}, {0x01, 0x000F, false},
      {0x01, 0x0003, false}, {0x05, 0x0040, true},  {0x05, 0x0000, false}, {0x0C, 0x0000, false},
      {0x0C, 0x007F, false}, {0xF4, 0x007F, true},  {0xF4, 0x00FE, false},
  };
  for (const qel_test::EntryState& e : qel_test::kEntryStates) {
    for (const Test& t : tests) {
      SCOPED_TRACE(testing::Message() << "level " << int(t.level) << " progress " << t.progress << ", " << e.name);
      qel_test::reset_runtime();
      DiffHarness h;
      image(h);
      const Level& l = level(t.level);
      h.on_start(qel_test::entered(e, [&](CpuState& c) {
        c.a = t.level;
        c.y = 0x1234;
        put(static_cast<uint16_t>(wram::Level_ProgressFlags + l.index), t.progress);
      }));
      const MachineOutcome o = run_both(h, kComplete);
      EXPECT_EQ(o.flag_c, t.complete ? 1 : 0);
      EXPECT_EQ(word(o, 0x0076), l.index);
      EXPECT_EQ(word(o, 0x0078), std::popcount(static_cast<unsigned>(t.progress & 0x7F)));
      EXPECT_EQ(o.y, 0x1234);  // Y is left alone
    }
  }
}

TEST(MapMarkers, DeadlinesEndAsTheWholeRun) {
  const Case c = {"turns", 0xEA, 0, 1, tally_progress()};
  qel_test::reset_runtime();
  DiffHarness h;
  image(h);
  h.on_start([&c](CpuState&) { prepare(c); });
  std::vector<uint64_t> offsets = qel_test::offsets_every(211, 30000);
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kLayer, offsets, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kLayer);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kComplete), yields.end());
}

// The layer with the number drawer, the large-entry completer and the
// progress index running as they are, in place of their stand-ins: the
// large entries get their size bit in the high table (the mask of each of
// the four entries of a byte from the image at $B8:A01F), the digits come
// from the drawer's own tens loop, and the completion mark from the index
// the look-up answers in A. The entries must be those of the stated layout.
const qel_test::RoutineRow kRealCalleeRows[] = {
#include "game/end_credits/end_credits_map_markers.routine_rows.inc"
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
};

void image_with_real_callees(DiffHarness& h) {
  image(h);
  qel_test::place_listings(h, {&qel_listing::end_credits_map_markers, &qel_listing::level_flow_progress_flags},
                           kRealCalleeRows);
  h.rom().put(0xB8A01F, {0x03, 0x0C, 0x30, 0xC0});
}

// The entries with their size from the high table: entry n's bit 2 (n AND
// 3) + 1 of byte n / 4.
std::vector<Entry> drawn_with_high_table(const MachineOutcome& o) {
  std::vector<Entry> out;
  for (uint16_t a = kOamStart; a < word(o, wram::OAM_WritePointer); a += 4) {
    const uint16_t pos = word(o, a), tile = word(o, a + 2);
    const uint16_t n = static_cast<uint16_t>((a - 0x0200) / 4);
    const bool large = (byte_at(o, 0x7E0400 + n / 4) >> (2 * (n % 4) + 1)) & 1;
    out.push_back({pos & 0xFF, pos >> 8, tile & 0xFF, tile >> 8, large});
  }
  return out;
}

TEST(MapMarkers, LayerWithTheRealDrawersAndIndexLookUp) {
  qel_test::each_case_and_entry_state(kLayerCases, [&](const Case& c, const qel_test::EntryState& e) {
    // The high-table bits of the two map sprites already drawn.
    const MachineOutcome o = layer_run(image_with_real_callees, c, e, [] { qel_test::set_wram16(0x7E0400, 0x0005); });
    EXPECT_EQ(drawn_with_high_table(o), expected_layer(c.location, c.signature, c.mode, progress_of(c)));
    EXPECT_EQ(byte_at(o, 0x7E0400) & 0x05, 0x05);  // the earlier entries' bits stay
    EXPECT_EQ(o.db, 0x80);
  });
}

}  // namespace
