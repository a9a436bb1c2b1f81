// The side-screen loaders, the characters and the common base, against
// stand-ins for their callees: the calls they make and what they pass, the
// PPU, HDMA and DMA set-up, the map-sprite slots, the message lists and the
// optional texts, each expectation written from the screens' stated set-up
// and checked on the body's run, which must also equal the interpreter's.
#include <map>

#include "game/world_map/tests/side_screens_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace side_screens_fixture;

constexpr uint32_t kMessage = 0x80EAA6, kSavePoint = 0x80EFDC, kFlight = 0x80F423;
constexpr uint32_t kCharacters = 0x80EDCD, kCommonBase = 0x80EE3E;

// Slot fields (slot offset = 2 x slot).
constexpr uint16_t kType = wram::Sprite_Type, kX = wram::Sprite_XPos, kY = wram::Sprite_YPos,
                   kXSpeed = wram::Sprite_XSpeed, kAttr = wram::Sprite_OamAttr, kDepth = wram::Sprite_CurrentOamZ,
                   kPose = wram::Sprite_Pose;
constexpr uint16_t kAnimRequest = 0x1105;  // the requested map animation
constexpr uint16_t kMapFlags = 0x057D;     // the world map's flag word
constexpr uint16_t kLevelStatus = wram::Level_StatusFlags, kCurrentPlayer = wram::Game_CurrentPlayer,
                   kSignature = wram::Game_SignatureOffset, kFileNumber = wram::Progress_FileNumber,
                   kOtherBits = wram::Player_LeftBoundOn, kMessageList = wram::Gradient_Table1B41,
                   kListOffset = wram::Screen_EffectBg3X;
constexpr uint32_t kProgressWord = wram::Progress_RecordWord2097;

// ---- The ROM data of the synthetic image ----

// Map_TextDirectory: record i (at $FC:4i) has at + s (s = 0 or 2) the address
// of table T(i, s); entry k of that table is the text address E(i, s, 2k).
uint16_t table_of(int i, int s) { return static_cast<uint16_t>(0x2000 + i * 0x100 + s * 0x40); }
uint16_t entry_of(int i, int s, int index) { return static_cast<uint16_t>(0x8000 + i * 0x400 + s * 0x100 + index * 2); }
// The records the texts of the save-point and flight screens come from, and
// each one's character base: entry (i, s, index) holds a one-character text.
const std::map<int, int> kTextRecords = {{0x1C / 4, 0}, {0x24 / 4, 24}, {0x28 / 4, 48}, {0x2C / 4, 72}};
uint8_t text_code(int i, int s, int index) {
  return static_cast<uint8_t>(0x20 + kTextRecords.at(i) + (s / 2) * 8 + index / 2);
}
// The closing list's fixed words at $FC:03A8 + 2j.
uint16_t fixed_word(uint16_t at) { return static_cast<uint16_t>(0xC000 + (at - 0x03A8) / 2); }

uint8_t bank81(uint16_t a) { return static_cast<uint8_t>(a * 7 + (a >> 8) * 3); }
uint16_t bank81_word(uint16_t a) { return static_cast<uint16_t>(bank81(a) | bank81(a + 1) << 8); }

std::string rom_data() {
  using qel_test::bytes_source;
  using qel_test::words_source;
  std::vector<uint16_t> directory;
  for (int i = 0; i < 12; ++i) directory.insert(directory.end(), {table_of(i, 0), table_of(i, 2)});
  std::string o = words_source(0xFC0000, directory);
  for (int i = 0; i < 12; ++i) {
    for (int s : {0, 2}) {
      std::vector<uint16_t> entries;
      for (int k = 0; k < 37; ++k) entries.push_back(entry_of(i, s, 2 * k));
      o += words_source(0xFC0000u | table_of(i, s), entries);
    }
  }
  for (const auto& [i, base] : kTextRecords) {
    (void)base;
    for (int s : {0, 2}) {
      for (int index = 0; index < 16; index += 2) {
        o += bytes_source(0xFC0000u | entry_of(i, s, index),
                          {static_cast<uint8_t>(text_code(i, s, index) | 0x80), 0x00, 0xA0});
      }
    }
  }
  std::vector<uint16_t> fixed;
  for (uint16_t at = 0x03A8; at <= 0x03C6; at += 2) fixed.push_back(fixed_word(at));
  o += words_source(0xFC03A8, fixed);
  // The HDMA table sources of bank $81, which overlap in the image: one
  // byte pattern from $81:CEB5 to $81:CF9E.
  std::vector<uint8_t> tables;
  for (uint16_t a = 0xCEB5; a < 0xCF9F; ++a) tables.push_back(bank81(a));
  return o + bytes_source(0x81CEB5, tables);
}

// ---- The start state ----

struct Start {
  uint16_t map_flags = 0, level_status = 1, current_player = 1, play_mode = 1, player_44 = 0, signature = 0;
  uint16_t file_number = 3, bits_05eb = 0, other_05eb = 0, progress_word = 0;
  std::array<uint8_t, 4> seed = {0x12, 0x34, 0x56, 0x78};
  std::vector<uint16_t> queue = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
};

void apply(const Start& s, CpuState& st) {
  using qel_test::set_wram16;
  set_wram16(0x7E0000 + kMapFlags, s.map_flags);
  set_wram16(0x7E0000 + kLevelStatus, s.level_status);
  set_wram16(0x7E0000 + kCurrentPlayer, s.current_player);
  set_wram16(0x7E0042, s.play_mode);
  set_wram16(0x7E0044, s.player_44);
  set_wram16(0x7E0000 + kSignature, s.signature);
  set_wram16(0x7E0000 + kFileNumber, s.file_number);
  set_wram16(0x7E0000 + kOtherBits, s.bits_05eb);
  set_wram16(kOtherPlayer05EB, s.other_05eb);
  set_wram16(kProgressWord, s.progress_word);
  for (int i = 0; i < 4; ++i) qel_test::set_wram8(0x7E0038 + i, s.seed[i]);
  for (size_t i = 0; i < s.queue.size(); ++i) set_wram16(kQueue + 2 * i, s.queue[i]);
  // Values the loaders must replace, and ones only the regular list writes.
  set_wram16(0x7E0028, 0x4321);
  set_wram16(0x7E004A, 0x0200);
  set_wram16(0x7E0895, 0x0777);
  set_wram16(0x7E0000 + kListOffset, 0xBEEF);
  set_wram16(0x7E0002, 0xBEEF);
  set_wram16(0x7E0050, 0xBEEF);
  cpu_write8(&st, 0x80, 0x2115, 0x80);
}

// The loader at `entry` from `s`, once under each entry state: the carry,
// overflow, X and Y a caller leaves change none of its effects. Returns the
// first state's outcome. With `declared`, the first state's run also runs
// from the pattern and may change only that.
MachineOutcome load(uint32_t entry, const Start& s, const qel_test::DeclaredChanges* declared = nullptr) {
  MachineOutcome first;
  for (const qel_test::EntryState& e : qel_test::kEntryStates) {
    qel_test::reset_runtime();
    DiffHarness h;
    place_side(h);
    h.place(rom_data());
    h.on_start(qel_test::entered(e, [&s](CpuState& st) {
      apply(s, st);
    }));
    const MachineOutcome o = run_both(h, entry);
    if (&e == &qel_test::kEntryStates[0]) {
      first = o;
      if (declared != nullptr) qel_test::expect_declared_changes(h, entry, *declared);
    } else {
      EXPECT_EQ(qel_test::effects_diff(first, o), "") << e.name;
    }
  }
  return first;
}

// ---- The characters ----

struct Characters {
  uint16_t anim0, attr0, anim1, attr1, type1;
  bool second_palette;
};

// Slots 0 and 1 as the characters' steps give them.
Characters characters_of(const Start& s) {
  Characters c{50, 0x2800, 0, 0, 0, false};
  if (s.level_status & 1) c = {50, 0x2800, 52, 0x2A40, 0x0004, false};
  if (s.current_player != 1) {
    c.anim0 = 52;
    c.attr0 = 0x2A40;
    c.anim1 = 50;
    c.attr1 = 0x2800;
  }
  c.second_palette = s.play_mode == 2 && s.player_44 != 0;
  return c;
}

TEST(SideScreenCharacters, SlotsFollowThePlayerAndTheSecondCharacterBit) {
  struct Case {
    const char* name;
    uint16_t level_status, current_player, play_mode, player_44;
  };
  const Case cases[] = {
      {"player 1, second character", 1, 1, 1, 0},
      {"player 1, no second character", 0, 1, 1, 0},
      {"player 2, second character", 1, 2, 1, 0},
      {"player 0 is treated like 2", 1, 0, 1, 0},
      {"player 2, no second character: slot 1 stays free", 0, 2, 1, 0},
      {"play mode 2, first player: no palette", 1, 1, 2, 0},
      {"play mode 2, second player: palette", 1, 1, 2, 1},
      {"DP $44 without play mode 2: no palette", 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start s;
    s.level_status = c.level_status;
    s.current_player = c.current_player;
    s.play_mode = c.play_mode;
    s.player_44 = c.player_44;
    // Slots 0 and 1's depth bases, animation requests, types and attributes
    // (and $2115, which the start state writes).
    const qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(kDepth, 4), qel_test::wram_cells(kAnimRequest, 4),
                    qel_test::wram_cells(kType, 4), qel_test::wram_cells(kAttr, 4)},
        .io = {0x2115}};
    const MachineOutcome o = load(kCharacters, s, &d);
    const Characters e = characters_of(s);
    EXPECT_EQ(wram_word(o, kDepth), 0x0100);
    EXPECT_EQ(wram_word(o, kDepth + 2), 0x0100);
    EXPECT_EQ(wram_word(o, kType), 0x0004);
    EXPECT_EQ(wram_word(o, kAnimRequest), e.anim0);
    EXPECT_EQ(wram_word(o, kAttr), e.attr0);
    EXPECT_EQ(wram_word(o, kType + 2), e.type1);
    EXPECT_EQ(wram_word(o, kAnimRequest + 2), e.anim1);
    EXPECT_EQ(wram_word(o, kAttr + 2), e.attr1);
    std::vector<uint16_t> log;
    if (e.second_palette) log = {kCgramUpload, 0xBBC3, 8, 0x00C0};
    EXPECT_EQ(logged(o), log);
  }
}

TEST(SideScreenBase, ReferencesTilemapsFontAndHdmaTables) {
  // The sprite vertical references ($4A, $0895, $0887) and the two HDMA
  // tables copied to $0687 and $06A7; the tilemap bases and the VRAM address
  // (and $2115, which the start state writes).
  const qel_test::DeclaredChanges d{
      .results = {qel_test::dp_cells(0x4A), qel_test::wram_cells(0x0895), qel_test::wram_cells(0x0887),
                  qel_test::wram_cells(0x0687, 0x20 + 0xB0)},
      .io = {0x2115, 0x2107, 0x2108, 0x2109, 0x210A, 0x2116, 0x2117}};
  const MachineOutcome o = load(kCommonBase, Start{}, &d);
  EXPECT_EQ(wram_word(o, 0x4A), 0);
  EXPECT_EQ(wram_word(o, 0x0895), 0);
  EXPECT_EQ(wram_word(o, 0x0887), 0x0200);
  EXPECT_EQ(writes_to(o, 0x2107), std::vector<uint8_t>{0x7C});
  EXPECT_EQ(writes_to(o, 0x2108), std::vector<uint8_t>{0x78});
  EXPECT_EQ(writes_to(o, 0x2109), std::vector<uint8_t>{0x74});
  EXPECT_EQ(writes_to(o, 0x210A), std::vector<uint8_t>{0x00});
  // $6000 cleared, the font uploaded to $6100, then the three tilemaps cleared.
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kVramClear, 0x6000, kVramUpload, 0xD6DC, 0x00E9, 0x0600, kVramClear,
                                              0x7400, kVramClear, 0x7800, kVramClear, 0x7C00}));
  EXPECT_EQ(writes_to(o, 0x2116), std::vector<uint8_t>{0x00});
  EXPECT_EQ(writes_to(o, 0x2117), std::vector<uint8_t>{0x61});
  for (int k = 0; k < 16; ++k) EXPECT_EQ(wram_word(o, 0x0687 + 2 * k), bank81_word(0xCEB5 + 2 * k));
  for (int k = 0; k < 88; ++k) EXPECT_EQ(wram_word(o, 0x06A7 + 2 * k), bank81_word(0xCED4 + 2 * k));
  EXPECT_EQ(wram_word(o, 0x06A7 + 176), 0);
}

// ---- The loaders ----

struct SlotSetup {
  uint16_t type, anim, pose, x, y, depth, attr;
};
struct Screen {
  const char* name;
  uint32_t entry;
  uint16_t song, nmi;
  std::vector<std::pair<uint16_t, uint8_t>> ppu;           // the screen's PPU register writes, in order
  std::vector<uint16_t> vmadd;                              // VMADD written by the loader, in order
  std::vector<std::array<uint16_t, 3>> vram_uploads;        // source offset, bank, bytes
  std::vector<std::array<uint16_t, 3>> cgram_uploads;       // source offset, 8-byte units, first colour
  bool bg3_offsets_zeroed;
  uint16_t x0, y0, x1, y1, xspeed1;
  std::vector<SlotSetup> more;                              // slots 2, 3, 4
  uint16_t layer_source;                                    // the channel-3 table's source in bank $81
};

const Screen kScreens[] = {
    {"message", kMessage, 23, 0xEEA3,
     {{0x212C, 0x13}, {0x212D, 0x04}, {0x210B, 0x13}, {0x210C, 0x06}, {0x2105, 0x09}, {0x2106, 0x00}, {0x2130, 0x02},
      {0x2131, 0x33}},
     {0x6100, 0x1000, 0x3000, 0x7800, 0x7C20},
     {{0x095E, 0xE7, 0x36E0}, {0x9DD2, 0xF2, 0x5E00}, {0xFC5D, 0xEE, 0x0240}, {0x9712, 0xF2, 0x06C0}},
     {{0xBCA3, 0x20, 0}, {0xBDA3, 0x0C, 0xC0}},
     true, 0x54, 0x150, 0x20, 0x150, 0,
     {{0x04, 42, 0, 0x88, 0x150, 0x0101, 0x6C60}},
     0xCF7F},
    {"save point", kSavePoint, 22, 0xF142,
     {{0x2105, 0x09}, {0x2106, 0x00}, {0x212C, 0x11}, {0x212D, 0x04}, {0x2130, 0x02}, {0x2131, 0x31}, {0x210B, 0x01},
      {0x210C, 0x06}},
     {0x6100, 0x1000, 0x7C00},
     {{0x1A41, 0xC0, 0x6EE0}, {0x1340, 0xC0, 0x0700}},
     {{0xBAC3, 0x20, 0}, {0xBC03, 0x1C, 0x90}},
     false, 0x50, 0x150, 0x20, 0x150, 0x1500,
     {{0x18, 76, 0, 0xA0, 0x180, 0x0101, 0x2660}, {0x04, 72, 0, 0xC0, 0x140, 0x0100, 0x6280}},
     0xCF8F},
    {"flight", kFlight, 20, 0xF5E1,
     {{0x212C, 0x11}, {0x212D, 0x04}, {0x210B, 0x01}, {0x210C, 0x06}, {0x2105, 0x09}, {0x2106, 0x00}, {0x2130, 0x02},
      {0x2131, 0x31}},
     {0x6100, 0x1000, 0x7C00},
     {{0xA0FE, 0xF4, 0x7000}, {0x99FD, 0xF4, 0x0700}},
     {{0xB983, 0x20, 0}, {0xB8E3, 0x14, 0xB0}},
     true, 0x40, 0x148, 0x18, 0x148, 0x0780,
     {{0x16, 0, 0x16F0, 0x40, 0x198, 0x0101, 0x2C60},
      {0x04, 66, 0, 0x80, 0x148, 0x0100, 0x66A0},
      {0x04, 68, 0, 0x80, 0x148, 0x0101, 0x6EC0}},
     0xCF8F},
};

// The calls of a loader up to its screen's own part, as its steps give them.
std::vector<uint16_t> calls_before_own_part(const Screen& sc, const Start& s) {
  std::vector<uint16_t> log = {kBlank, kSong, sc.song, kRamReset, kDrawOrder,
                               kVramClear, 0x6000, kVramUpload, 0xD6DC, 0x00E9, 0x0600,
                               kVramClear, 0x7400, kVramClear, 0x7800, kVramClear, 0x7C00};
  for (const auto& u : sc.vram_uploads) log.insert(log.end(), {kVramUpload, u[0], u[1], u[2]});
  for (const auto& u : sc.cgram_uploads) log.insert(log.end(), {kCgramUpload, u[0], u[1], u[2]});
  if (characters_of(s).second_palette) log.insert(log.end(), {kCgramUpload, 0xBBC3, 8, 0x00C0});
  return log;
}

void expect_screen(const Screen& sc, const Start& s, const MachineOutcome& o) {
  // PPU registers in the screen's order; $2103 and the BG3 offsets.
  std::vector<std::pair<uint16_t, uint8_t>> ppu;
  for (const qel_test::RegisterWrite& w : o.bbus_writes) {
    if (w.address == 0x2105 || w.address == 0x2106 || w.address == 0x210B || w.address == 0x210C ||
        w.address == 0x212C || w.address == 0x212D || w.address == 0x2130 || w.address == 0x2131) {
      ppu.emplace_back(w.address, w.value);
    }
  }
  EXPECT_EQ(ppu, sc.ppu);
  EXPECT_EQ(writes_to(o, 0x2103), std::vector<uint8_t>{0x80});
  const std::vector<uint8_t> zeros = sc.bg3_offsets_zeroed ? std::vector<uint8_t>{0, 0} : std::vector<uint8_t>{};
  EXPECT_EQ(writes_to(o, 0x2111), zeros);
  EXPECT_EQ(writes_to(o, 0x2112), zeros);
  // VMADD: the loader's (the text writer's, when it ran, come after them).
  const std::vector<uint8_t> lo = writes_to(o, 0x2116), hi = writes_to(o, 0x2117);
  ASSERT_GE(lo.size(), sc.vmadd.size());
  for (size_t i = 0; i < sc.vmadd.size(); ++i) EXPECT_EQ(lo[i] | hi[i] << 8, sc.vmadd[i]) << "VMADD " << i;
  // HDMA channels 1-3 and the fast-ROM switch.
  auto dma = [&o](int ch, int reg) { return o.dma_registers[ch * 12 + reg]; };
  const uint16_t tables[3][2] = {{0x1103, 0x0687}, {0x2103, 0x06A7}, {0x2C01, 0x0757}};
  for (int ch = 1; ch <= 3; ++ch) {
    SCOPED_TRACE(testing::Message() << "channel " << ch);
    EXPECT_EQ(dma(ch, 0) | dma(ch, 1) << 8, tables[ch - 1][0]);
    EXPECT_EQ(dma(ch, 2) | dma(ch, 3) << 8, tables[ch - 1][1]);
    EXPECT_EQ(dma(ch, 4), 0);
    EXPECT_EQ(dma(ch, 7), 0);
  }
  EXPECT_EQ(o.memsel, 1);
  // WRAM handed to the frame.
  EXPECT_EQ(wram_word(o, 0x1C), sc.nmi);
  EXPECT_EQ(wram_word(o, 0x28), 0);
  EXPECT_EQ(wram_word(o, 0x051A), 0x0200);
  EXPECT_EQ(wram_word(o, 0x4A), 0);
  EXPECT_EQ(wram_word(o, 0x0895), 0);
  EXPECT_EQ(wram_word(o, 0x0887), 0x0200);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(wram_word(o, wram::SideScreen_LayerTable + 2 * k), bank81_word(sc.layer_source + 2 * k));
  for (int k = 0; k < 88; ++k) ASSERT_EQ(wram_word(o, 0x06A7 + 2 * k), bank81_word(0xCED4 + 2 * k));
  // Map sprites: slots 0 and 1 from the loader and the characters, the rest
  // from the screen's table; slots above them stay free.
  const Characters c = characters_of(s);
  EXPECT_EQ(wram_word(o, kX), sc.x0);
  EXPECT_EQ(wram_word(o, kY), sc.y0);
  EXPECT_EQ(wram_word(o, kX + 2), sc.x1);
  EXPECT_EQ(wram_word(o, kY + 2), sc.y1);
  EXPECT_EQ(wram_word(o, kXSpeed + 2), sc.xspeed1);
  EXPECT_EQ(wram_word(o, kType), 0x0004);
  EXPECT_EQ(wram_word(o, kAnimRequest), c.anim0);
  EXPECT_EQ(wram_word(o, kAttr), c.attr0);
  EXPECT_EQ(wram_word(o, kType + 2), c.type1);
  EXPECT_EQ(wram_word(o, kAnimRequest + 2), c.anim1);
  EXPECT_EQ(wram_word(o, kAttr + 2), c.attr1);
  for (size_t i = 0; i < sc.more.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "slot " << i + 2);
    const uint16_t off = static_cast<uint16_t>(2 * (i + 2));
    const SlotSetup& m = sc.more[i];
    EXPECT_EQ(wram_word(o, kType + off), m.type);
    EXPECT_EQ(wram_word(o, kAnimRequest + off), m.anim);
    EXPECT_EQ(wram_word(o, kPose + off), m.pose);
    EXPECT_EQ(wram_word(o, kX + off), m.x);
    EXPECT_EQ(wram_word(o, kY + off), m.y);
    EXPECT_EQ(wram_word(o, kDepth + off), m.depth);
    EXPECT_EQ(wram_word(o, kAttr + off), m.attr);
  }
  EXPECT_EQ(wram_word(o, kType + 2 * (sc.more.size() + 2)), 0);
}

// The loader's log after the screen's own part: sprite-table DMA set-up, install.
std::vector<uint16_t> calls_after_own_part(const Screen& sc) { return {kOamDma, kInstall, sc.nmi}; }

std::vector<uint16_t> concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a loader may change: slots 0-4's words (the loader's positions, the
// characters and the screen's map sprites), the sprite vertical references,
// the HDMA tables of channels 1-3 and the fade-in, the counter and the NMI
// vector the install stores; the message screen's list, its offset, DP $02
// and the map flags; the texts' generator state DP $38-$3B; the list
// pointer and the text writer's storage DP $4C-$53 as scratch; and the
// stand-ins' work (the generator queue's offset,
// the exchanged player words). The registers of the picture set-up, the VRAM
// address and data (the text writer's), the tilemap bases, HDMA channels 1-3, $2103, $420D, and
// $2115, which the start state writes.
qel_test::DeclaredChanges loader_changes() {
  using qel_test::wram_cells;
  qel_test::DeclaredChanges d{
      .results = {qel_test::dp_cells(0x4A), wram_cells(0x0895), wram_cells(0x0887), wram_cells(0x0687, 0xE0),
                  wram_cells(wram::Screen_Brightness), wram_cells(0x0028), wram_cells(wram::Game_NmiVector),
                  wram_cells(kMessageList, 0x20), wram_cells(kListOffset), qel_test::dp_cells(0x02),
                  wram_cells(kMapFlags), qel_test::dp_cells(0x38, 4),
                  wram_cells(kQueueIndex), qel_test::dp_cells(0x44), wram_cells(kOtherBits),
                  wram_cells(kOtherPlayer05EB)},
      .scratch = {qel_test::dp_cells(0x4C, 8)},
      .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x2105, 0x2106, 0x2107, 0x2108, 0x2109, 0x210A, 0x210B, 0x210C,
             0x212C, 0x212D, 0x2130,
             0x2131, 0x2103, 0x2111, 0x2112, 0x420D}};
  for (const uint16_t f : {kType, kX, kY, kXSpeed, kAttr, kDepth, kPose, kAnimRequest}) d.results.push_back(wram_cells(f, 10));
  for (uint16_t r = 0x4310; r < 0x4340; ++r) d.io.push_back(r);
  return d;
}

TEST(SideScreenLoaders, SetUpEachScreenAsStated) {
  // Without texts (save point, flight) and with the closing list (message):
  // the screen's set-up, over the character variants.
  struct Variant {
    uint16_t level_status, current_player, play_mode, player_44;
  };
  const Variant variants[] = {{1, 1, 1, 0}, {0, 2, 1, 0}, {1, 0, 2, 1}};
  for (const Screen& sc : kScreens) {
    for (const Variant& v : variants) {
      SCOPED_TRACE(testing::Message() << sc.name << " $0579=" << v.level_status << " player=" << v.current_player
                                      << " mode=" << v.play_mode << " $44=" << v.player_44);
      Start s;
      s.level_status = v.level_status;
      s.current_player = v.current_player;
      s.play_mode = v.play_mode;
      s.player_44 = v.player_44;
      s.map_flags = sc.entry == kMessage ? 0x0400 : 0x0000;
      const qel_test::DeclaredChanges d = loader_changes();
      const MachineOutcome o = load(sc.entry, s, &d);
      expect_screen(sc, s, o);
      const std::vector<uint16_t> log = logged(o);
      const std::vector<uint16_t> before = calls_before_own_part(sc, s);
      ASSERT_GE(log.size(), before.size());
      EXPECT_EQ(std::vector<uint16_t>(log.begin(), log.begin() + before.size()), before);
      const std::vector<uint16_t> after = calls_after_own_part(sc);
      EXPECT_EQ(std::vector<uint16_t>(log.end() - after.size(), log.end()), after);
      if (sc.entry != kMessage) {
        // No text: no generator step, the BG3 tilemap clear, the line table as copied.
        EXPECT_EQ(log.size(), before.size() + after.size());
        for (int k = 0; k < 4; ++k) EXPECT_EQ(wram_byte(o, 0x38 + k), s.seed[k]);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(wram_word(o, 0x0687 + 2 * k), bank81_word(0xCEB5 + 2 * k));
        for (uint32_t a = 0x7400; a < 0x7800; ++a) ASSERT_EQ(o.vram[a], 0) << std::hex << a;
      }
    }
  }
}

TEST(SideScreenMessages, RegularListPicksFromTheDirectory) {
  // R values from the generator stand-in, in pick order: first pick, start
  // index of the run of six, picks 8, 9 and 10.
  struct Case {
    const char* name;
    uint16_t map_flags, signature;
    std::vector<uint16_t> r;
  };
  const Case cases[] = {
      {"bit 0 set: the 32-entry first table, bit 0 cleared", 0x0001, 0, {0xFFFF, 0x0014, 0x00FF, 0x0003, 0x007E}},
      {"bit 0 clear: the 16-entry first table", 0x0100, 0, {0xFFFF, 0x0000, 0x0000, 0x0040, 0x0021}},
      {"start index 62: indexes 62 to 72", 0x8000, 2, {0x1230, 0x00FE, 0x0007, 0xFFFE, 0x8002}},
      {"second word of every record", 0x0201, 2, {0x5A5A, 0xA5A5, 0x5A5A, 0xA5A5, 0x0F0F}},
  };
  const Screen& sc = kScreens[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start st;
    st.map_flags = c.map_flags;
    st.signature = c.signature;
    st.queue = c.r;
    const qel_test::DeclaredChanges d = loader_changes();
    const MachineOutcome o = load(kMessage, st, &d);
    expect_screen(sc, st, o);
    const int sg = c.signature;
    std::vector<uint16_t> list;
    if (c.map_flags & 1) {
      list.push_back(entry_of(0x00 / 4, sg, c.r[0] & 0x3E));
    } else {
      list.push_back(entry_of(0x14 / 4, sg, c.r[0] & 0x1E));
    }
    for (int k = 0; k < 6; ++k) list.push_back(entry_of(0x04 / 4, sg, (c.r[1] & 0x3E) + 2 * k));
    list.push_back(entry_of(0x08 / 4, sg, c.r[2] & 0x0E));
    list.push_back(entry_of(0x0C / 4, sg, c.r[3] & 0x3E));
    list.push_back(entry_of(0x10 / 4, sg, c.r[4] & 0x3E));
    list.push_back(0);
    for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(wram_word(o, kMessageList + 2 * k), list[k]) << "word " << k;
    EXPECT_EQ(wram_word(o, kMapFlags), c.map_flags & 0xFFFE);
    EXPECT_EQ(wram_word(o, kListOffset), 14);
    EXPECT_EQ(wram_word(o, 0x02), 1);
    EXPECT_EQ(wram_word(o, 0x50), 0);
    EXPECT_EQ(wram_word(o, 0x4C + 2), 0x00FC);
    // Five generator steps between the set-up and the tail; nothing else.
    const std::vector<uint16_t> expected =
        concat(concat(calls_before_own_part(sc, st), std::vector<uint16_t>(5, kRandomFar)), calls_after_own_part(sc));
    EXPECT_EQ(logged(o), expected);
  }
}

TEST(SideScreenMessages, ClosingListFromTheFixedWords) {
  struct Case {
    const char* name;
    uint16_t map_flags, play_mode, player_44, bits_05eb, other_05eb, progress_word;
  };
  const Case cases[] = {
      {"one player, below 101", 0x0400, 1, 0, 0, 0, 100},
      {"one player, 101", 0x0400, 1, 0, 0, 0, 101},
      {"one player, $FFFF; bit 0 stays set", 0x0401, 0, 1, 1, 1, 0xFFFF},
      {"play mode 2, other player's bit set, first player", 0x0400, 2, 0, 0, 1, 5},
      {"play mode 2, other player's bit set, second player", 0x0400, 2, 1, 0, 1, 500},
      {"play mode 2, other player's bit clear, first player", 0x0400, 2, 0, 1, 0, 100},
      {"play mode 2, other player's bit clear, second player", 0x0401, 2, 1, 1, 0, 101},
  };
  const Screen& sc = kScreens[0];
  auto w = [](uint16_t at) { return fixed_word(at); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start st;
    st.map_flags = c.map_flags;
    st.play_mode = c.play_mode;
    st.player_44 = c.player_44;
    st.bits_05eb = c.bits_05eb;
    st.other_05eb = c.other_05eb;
    st.progress_word = c.progress_word;
    st.file_number = 5;
    const qel_test::DeclaredChanges d = loader_changes();
    const MachineOutcome o = load(kMessage, st, &d);
    expect_screen(sc, st, o);
    std::vector<uint16_t> list;
    std::vector<uint16_t> calls = {kLoadBlock, static_cast<uint16_t>(2 * 5 + (c.play_mode == 2 ? c.player_44 : 0))};
    if (c.play_mode != 2) {
      list = {w(0x03A8), w(0x03AA)};
    } else {
      calls.insert(calls.end(), {kSwapPlayer, kSwapPlayer});
      const bool second = c.player_44 != 0;
      if (c.other_05eb & 1) {
        list = {w(second ? 0x03C4 : 0x03C0), w(second ? 0x03C6 : 0x03C2)};
      } else {
        list = {w(second ? 0x03B6 : 0x03AE), w(0x03B0), w(second ? 0x03B4 : 0x03B2)};
      }
    }
    list.push_back(w(0x03AC));
    if (c.progress_word < 101) {
      list.insert(list.end(), {w(0x03B8), w(0x03BA)});
    } else {
      list.insert(list.end(), {w(0x03BC), w(0x03BE)});
    }
    list.push_back(0);
    for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(wram_word(o, kMessageList + 2 * k), list[k]) << "word " << k;
    EXPECT_EQ(wram_word(o, kMapFlags), c.map_flags);
    EXPECT_EQ(wram_word(o, 0x44), c.player_44);
    EXPECT_EQ(wram_word(o, kListOffset), 0xBEEF);
    EXPECT_EQ(wram_word(o, 0x02), 0xBEEF);
    EXPECT_EQ(wram_word(o, 0x50), 0xBEEF);
    EXPECT_EQ(logged(o), concat(concat(calls_before_own_part(sc, st), calls), calls_after_own_part(sc)));
  }
}

TEST(SideScreenTexts, SavePointAndFlightWriteOneChosenText) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t map_flags, level_status, current_player, signature;
    std::array<uint8_t, 4> seed;
  };
  const Case cases[] = {
      {"save point, bit 9", kSavePoint, 0x0200, 1, 1, 0, {0x12, 0x34, 0x56, 0x78}},
      {"save point, bit 9, second word", kSavePoint, 0x0300, 0, 2, 2, {0xFF, 0x80, 0x3C, 0x01}},
      {"save point, bit 8 only: no text", kSavePoint, 0x0100, 1, 1, 0, {0x12, 0x34, 0x56, 0x78}},
      {"flight, bit 8, second character", kFlight, 0x0100, 1, 1, 0, {0x9A, 0xBC, 0xDE, 0xF0}},
      {"flight, bit 8, no second character, player 1", kFlight, 0x0100, 0, 1, 2, {0x00, 0x80, 0x00, 0x00}},
      {"flight, bit 8, no second character, player 2", kFlight, 0x0500, 0, 2, 0, {0x01, 0x02, 0x03, 0x04}},
      {"flight, bit 9 only: no text", kFlight, 0x0200, 1, 1, 0, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Screen& sc = c.entry == kSavePoint ? kScreens[1] : kScreens[2];
    Start st;
    st.map_flags = c.map_flags;
    st.level_status = c.level_status;
    st.current_player = c.current_player;
    st.signature = c.signature;
    st.seed = c.seed;
    const qel_test::DeclaredChanges d = loader_changes();
    const MachineOutcome o = load(c.entry, st, &d);
    expect_screen(sc, st, o);
    const bool text = (c.map_flags & (c.entry == kSavePoint ? 0x0200 : 0x0100)) != 0;
    std::array<uint8_t, 4> after = c.seed;
    int record = 0, index = 0;
    if (text) {
      after = random_step_model(c.seed);
      if (c.entry == kSavePoint) {
        record = 0x1C / 4, index = after[0] & 0x0E;
      } else if (c.level_status & 1) {
        record = 0x24 / 4, index = after[0] & 0x0E;
      } else {
        record = (c.current_player == 1 ? 0x28 : 0x2C) / 4, index = after[0] & 0x02;
      }
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(wram_byte(o, 0x38 + k), after[k]);
    // A one-character text: row 24, column 15; its word at $0687 + 16 is
    // $FFFC and the slot word after it at + 26 is 0 (the scan covers the end
    // mark and the byte with bit 7 set after it); the rest as copied.
    std::map<uint32_t, uint16_t> tiles;
    if (text) tiles[0x7700 + 15] = 0x2000 | text_code(record, c.signature, index);
    for (uint32_t a = 0x7400; a < 0x7800; ++a) {
      const auto it = tiles.find(a);
      ASSERT_EQ(o.vram[a], it == tiles.end() ? 0 : it->second) << std::hex << a;
    }
    for (int k = 0; k < 16; ++k) {
      const uint16_t expected =
          text && (k == 8 || k == 13) ? (k == 8 ? 0xFFFC : 0x0000) : bank81_word(0xCEB5 + 2 * k);
      EXPECT_EQ(wram_word(o, 0x0687 + 2 * k), expected) << "table word " << k;
    }
    EXPECT_EQ(logged(o), concat(calls_before_own_part(sc, st), calls_after_own_part(sc)));
  }
}

TEST(SideScreenLoaders, MessageScreenIgnoresTheLocationNumber) {
  // The locations 238-243 all open the same message screen: the loader does
  // not read Level_Number (DP $3E), so only that word tells the runs apart.
  std::vector<MachineOutcome> runs;
  for (uint16_t location : {238, 241, 243}) {
    SCOPED_TRACE(location);
    Start st;
    st.map_flags = 0x0001;
    qel_test::reset_runtime();
    DiffHarness h;
    place_side(h);
    h.place(rom_data());
    h.on_start([&st, location](CpuState& cpu) {
      apply(st, cpu);
      qel_test::set_wram16(0x7E003E, location);
    });
    runs.push_back(run_both(h, kMessage));
    runs.back().wram[0x3E] = 0;
  }
  EXPECT_EQ(qel_test::outcome_diff(runs[0], runs[1]), "");
  EXPECT_EQ(qel_test::outcome_diff(runs[0], runs[2]), "");
}

TEST(SideScreenLoaders, DeadlineCutsEndAsTheWholeRun) {
  // Only the routines' entries are known: cuts at the entry and later ones
  // that the bodies carry to their end leave the uncut run's machine.
  struct Case {
    uint32_t entry;
    uint16_t map_flags;
  };
  const Case cases[] = {{kMessage, 0x0001}, {kMessage, 0x0400}, {kSavePoint, 0x0200}, {kFlight, 0x0100},
                        {kCharacters, 0}, {kCommonBase, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " " << c.map_flags);
    qel_test::reset_runtime();
    DiffHarness h;
    place_side(h);
    h.place(rom_data());
    Start st;
    st.map_flags = c.map_flags;
    st.play_mode = 2;
    st.player_44 = 1;
    h.on_start([st](CpuState& cpu) { apply(st, cpu); });
    expect_same_when_cut(h, c.entry, {0, 24, 400, 4000});
  }
}

}  // namespace
