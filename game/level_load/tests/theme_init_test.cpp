// The theme initialisers. A model of every initialiser and shared body,
// written from the initialisers' step tables, gives the calls each makes
// (with their register arguments, in order), its own register writes and the
// words it leaves; stubs in place of the callees log what they are given.
// A second run puts the real loaders, presets, screen builders and palette
// uploads behind every initialiser and checks the picture it leaves: level
// type and base, preset, VRAM, CGRAM, camera words and HDMA off.
#include <map>

#include "game/camera/camera_tilemap_columns.bodies.h"
#include "game/camera/camera_tilemap_columns.image.h"
#include "game/camera/camera_tilemap_layout.bodies.h"
#include "game/camera/camera_tilemap_layout.image.h"
#include "game/camera/camera_tilemap_uploads.bodies.h"
#include "game/camera/camera_tilemap_uploads.image.h"
#include "game/fades/fades_hdma_programs.bodies.h"
#include "game/fades/fades_hdma_programs.image.h"
#include "game/fades/fades_palette_mixes.bodies.h"
#include "game/fades/fades_palette_mixes.image.h"
#include "game/level_load/tests/level_tilemap.h"
#include "game/level_load/tests/packed_block.h"
#include "game/level_load/tests/theme_fixture.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace theme_test;
using qel_test::RegisterWrite;

// ---- the model ------------------------------------------------------------

enum class Kind { Preset, Layout, Clear, Unpack, List, Loader, Screen, Reset, Palette, Set81 };
struct Step {
  Kind kind;
  uint16_t a = 0, b = 0, c = 0;
};
using Steps = std::vector<Step>;

Step P(uint16_t p) { return {Kind::Preset, p}; }
Step L(uint16_t l) { return {Kind::Layout, l}; }
Step C(uint16_t v) { return {Kind::Clear, v}; }
Step U() { return {Kind::Unpack}; }
Step N(uint16_t n) { return {Kind::List, n}; }
Step D() { return {Kind::Loader}; }
Step S(uint16_t r) { return {Kind::Screen, r}; }
Step R() { return {Kind::Reset}; }
Step K(uint16_t s, uint16_t u, uint16_t c) { return {Kind::Palette, s, u, c}; }
Step X(uint16_t id) { return {Kind::Set81, id}; }

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The shared bodies.
const Steps k859E = {P(1), L(0), C(0x2400), C(0x2800), N(1), D(), S(0x9412), K(0xA1DC, 0x20, 0)};
const Steps k8854 = {P(2), L(1), N(2), D(), S(0x91BC), R()};
const Steps k8A37 = {L(5), P(4), N(7), D(), R()};
const Steps k8CA9 = {P(0x0C), L(4), N(0x0D), D(), S(0x921D), R(), K(0xB0A3, 0x20, 0)};
const Steps k8DEC = {P(0x11), L(0x0A), N(0x12), D(), R()};

constexpr uint16_t kKeep = 0xFFFF;  // a word the routine leaves alone

struct Theme {
  const char* name;
  uint32_t entry;
  bool near;          // a shared body, entered by JSR
  uint16_t type, base;  // kKeep for the bodies that store neither
  Steps steps;
  bool own_reset;     // $8A8B: BG3HOFS/BG3VOFS and the camera words itself
  bool bg1_scroll;    // the type-$00 body: BG1 scroll and BG3VOFS/BG4HOFS without the camera
  uint16_t tm_ts;     // a TM (8-bit $16) or TM/TS ($1313) store after the steps; 0 for none
  bool dd;            // DP $DD := $FE00
  bool bit9;          // $0579 |= $0200
  bool inverted;      // the inverted-colour set-up
};

const Theme kThemes[] = {
    {"CODE_B98590", 0xB98590, false, 0x00, 0x0200, k859E + Steps{X(0x992F)}, false, true, 0, false, false, false},
    {"CODE_B98597", 0xB98597, false, 0x00, 0x0200, k859E + Steps{X(0x98D8)}, false, true, 0, false, false, false},
    {"CODE_B9859E", 0xB9859E, true, 0x00, 0x0200, k859E, false, true, 0, false, false, false},
    {"CODE_B98711", 0xB98711, false, 0x01, 0x0200, k8854 + Steps{X(0x992F), K(0xA01C, 0x20, 0)}},
    {"CODE_B98725", 0xB98725, false, 0x01, 0x0200,
     {P(0x14), L(1), N(0x1B), D(), R(), X(0x992F), K(0xAF65, 0x20, 0), K(0xD343, 4, 0x50)}},
    {"CODE_B9877B", 0xB9877B, false, 0x01, 0x0200, k8854 + Steps{X(0x992F), K(0xAF65, 0x20, 0)}},
    {"CODE_B9878F", 0xB9878F, false, 0x01, 0x0200, k8854 + Steps{X(0x992F), K(0xAD65, 0x20, 0)}},
    {"CODE_B987A3", 0xB987A3, false, 0x01, 0x0200, k8854 + Steps{X(0x992F), K(0xAE65, 0x20, 0)}},
    {"CODE_B987B7", 0xB987B7, false, 0x01, 0x0200, k8854 + Steps{X(0x98B9)}, false, false, 0, false, false, true},
    {"CODE_B9883A", 0xB9883A, false, 0x01, 0x0200, k8854 + Steps{X(0x992F), K(0xA01C, 0x20, 0)}, false, false, 0x1313},
    {"CODE_B98854", 0xB98854, true, 0x01, 0x0200, k8854},
    {"CODE_B98877", 0xB98877, true, kKeep, kKeep, {R()}},
    {"CODE_B9890F", 0xB9890F, false, 0x02, 0x0200, {P(3), L(3), N(5), D(), R(), K(0xA3DC, 0x20, 0), X(0x9A72)}},
    {"CODE_B98943", 0xB98943, false, 0x02, 0x0200,
     {P(0x0B), L(3), C(0x7800), C(0x7C00), N(0x0C), D(), R(), K(0xA3DC, 0x20, 0), X(0x9A07), X(0x9AF2)}, false, false, 0,
     true},
    {"CODE_B9898D", 0xB9898D, false, 0x02, 0x0200,
     {P(0x0A), L(3), C(0x7800), C(0x7C00), N(0x0C), D(), R(), K(0xA3DC, 0x20, 0), X(0x9A07), X(0x9AF2)}, false, false, 0,
     true},
    {"CODE_B989F7", 0xB989F7, false, 0x03, 0x7000, k8A37 + Steps{K(0x9F1C, 0x40, 0)}},
    {"CODE_B98A07", 0xB98A07, false, 0x03, 0x7000, k8A37 + Steps{K(0x9D1C, 0x40, 0)}},
    {"CODE_B98A17", 0xB98A17, false, 0x03, 0x7000, k8A37 + Steps{K(0x9E1C, 0x40, 0)}},
    {"CODE_B98A27", 0xB98A27, false, 0x03, 0x7000, k8A37 + Steps{K(0x9C1C, 0x40, 0)}},
    {"CODE_B98A37", 0xB98A37, true, 0x03, 0x7000, k8A37},
    {"CODE_B98A8B", 0xB98A8B, false, 0x04, 0x0200, {L(7), P(5), C(0x5C00), N(8), D(), S(0x9100), K(0x9B1C, 0x40, 0)},
     true},
    {"CODE_B98B7C", 0xB98B7C, false, 0x05, 0x0200, {P(8), L(2), N(0x0B), D(), R(), K(0xA2DC, 0x20, 0), X(0x9AF2)}, false,
     false, 0, true},
    {"CODE_B98BC8", 0xB98BC8, false, 0x06, 0x0200, {P(6), L(2), N(9), D(), R(), K(0xA2DC, 0x20, 0), X(0x9AF2)}, false,
     false, 0, true, true},
    {"CODE_B98C1D", 0xB98C1D, false, 0x05, 0x0200, {P(7), L(9), N(0x0A), D(), R(), K(0x9A14, 0x20, 0)}},
    {"CODE_B98C60", 0xB98C60, false, 0x07, 0x0200, k8CA9, false, false, 0x16},
    {"CODE_B98C6D", 0xB98C6D, false, 0x07, 0x0200, k8CA9},
    {"CODE_B98C71", 0xB98C71, false, 0x07, 0x0200,
     {P(0x0F), L(4), N(0x10), D(), S(0x921D), R(), K(0xB0A3, 0x20, 0), X(0x9A07)}},
    {"CODE_B98CA9", 0xB98CA9, true, 0x07, 0x0200, k8CA9},
    {"CODE_B98CEF", 0xB98CEF, false, 0x08, 0x0200, {P(0x0D), L(6), U(), N(0x0E), D(), R(), K(0xB3A3, 0x20, 0)}},
    {"CODE_B98D66", 0xB98D66, false, 0x09, 0x7000, {L(8), P(0x0E), N(0x0F), D(), S(0x92B2), R(), K(0xC723, 0x40, 0)}},
    {"CODE_B98DCA", 0xB98DCA, false, 0x0A, 0x0200, k8DEC + Steps{K(0xB2A3, 0x20, 0)}},
    {"CODE_B98DDB", 0xB98DDB, false, 0x0A, 0x0200, k8DEC + Steps{K(0xB1A3, 0x20, 0)}},
    {"CODE_B98DEC", 0xB98DEC, true, 0x0A, 0x0200, k8DEC},
    {"CODE_B98E22", 0xB98E22, false, 0x0B, 0x0200,
     {P(0x12), L(0x0B), N(0x13), D(), S(0x9362), R(), K(0xC623, 0x20, 0)}},
    {"CODE_B98E68", 0xB98E68, false, 0x0C, 0x0200,
     {P(0x13), L(0x0D), N(0x1A), D(), S(0x93BA), R(), K(0xCE63, 0x1C, 0)}},
    {"CODE_B98EEC", 0xB98EEC, false, 0x0D, 0x0200,
     {P(0x15), L(0x0C), C(0x6C00), N(0x1C), D(), S(0x93BA), R(), K(0xD363, 0x20, 0), X(0xD302)}},
    {"CODE_B98FBB", 0xB98FBB, false, 0x0D, 0x0200,
     {P(0x16), L(0x0C), C(0x6C00), N(0x1D), D(), S(0x93BA), R(), K(0xD683, 0x20, 0), X(0xD302)}},
};

// What the stubs log for the steps: each callee's low address word, then
// its arguments; the preset and layout stubs add Level_Type and Level_YBase.
std::vector<uint16_t> stub_log(const Theme& t, uint16_t type_before, uint16_t base_before) {
  const uint16_t type = t.type == kKeep ? type_before : t.type;
  const uint16_t base = t.base == kKeep ? base_before : t.base;
  std::vector<uint16_t> out;
  for (const Step& s : t.steps) {
    switch (s.kind) {
      case Kind::Preset: out.insert(out.end(), {0xA4DC, s.a, type, base}); break;
      case Kind::Layout: out.insert(out.end(), {0x8C66, s.a, type, base}); break;
      case Kind::Clear: out.insert(out.end(), {0x99CA, s.a}); break;
      case Kind::Unpack: out.insert(out.end(), {0x96FC, 0x00E7, 0x3BDE}); break;
      case Kind::List: out.insert(out.end(), {0xA924, s.a}); break;
      case Kind::Loader: out.push_back(0x906B); break;
      case Kind::Screen: out.push_back(s.a); break;
      case Kind::Reset: out.push_back(0x8FF8); break;
      case Kind::Palette: out.insert(out.end(), {0x99F1, s.a, s.b, s.c}); break;
      case Kind::Set81: out.push_back(s.a); break;
    }
  }
  return out;
}

uint8_t b9_pattern(uint32_t a) { return static_cast<uint8_t>(a * 37 + (a >> 8) * 11 + 5); }
uint16_t b9_word(uint32_t a) { return static_cast<uint16_t>(b9_pattern(a) | b9_pattern(a + 1) << 8); }

// The B-bus writes the initialiser makes itself (the callees are stubs).
// The harness keeps VMDATA writes out of its list; the VRAM they fill is
// checked in the picture test.
std::vector<RegisterWrite> own_writes(const Theme& t) {
  std::vector<RegisterWrite> w;
  auto word = [&w](uint16_t reg, uint16_t v) {
    w.push_back({reg, static_cast<uint8_t>(v)});
    w.push_back({static_cast<uint16_t>(reg + 1), static_cast<uint8_t>(v >> 8)});
  };
  if (t.bg1_scroll) {
    w.insert(w.end(), {{0x210E, 0xFF}, {0x210E, 0xFF}, {0x210D, 0x00}, {0x210D, 0x00}});
    word(0x2112, 0);
    word(0x2112, 0);
  }
  if (t.own_reset) {
    word(0x2111, 0);
    word(0x2111, 0);
  }
  if (t.inverted) {
    word(0x2116, 0x5800);
    word(0x2116, 0x7000);
    word(0x2125, 0x0000);
    word(0x2109, 0x0058);
    word(0x2130, 0xA422);
    word(0x2123, 0x0300);
    word(0x212E, 0x0004);
    word(0x212C, 0x1304);
    w.push_back({0x2121, 0x00});
    for (uint32_t i = 0; i < 256; ++i) w.push_back({0x2122, static_cast<uint8_t>(b9_pattern(0xB9A01C + i) ^ 0xFF)});
    w.insert(w.end(), {{0x2121, 0x00}, {0x2122, 0x10}, {0x2122, 0x42}, {0x2121, 0x11}, {0x2122, 0xFF}, {0x2122, 0xFF}});
  }
  if (t.tm_ts == 0x16) w.push_back({0x212C, 0x16});
  if (t.tm_ts == 0x1313) word(0x212C, 0x1313);
  return w;
}

constexpr uint16_t kTypeBefore = 0xEEEE, kBaseBefore = 0xDDDD, kDdBefore = 0x1234, kFlagsBefore = 0x0001;
const std::map<uint16_t, uint16_t> kCameraBefore = {
    {wram::Camera_XFractionWord, 0x1111}, {wram::Camera_X, 0x2222}, {wram::Camera_Y, 0x3333}, {wram::Camera_Y2, 0x4444}};

void fill_b9_data(qel_test::RomImage& rom) {
  fill_rom(rom, 0xB99A14, 0xB9A4DC, b9_pattern);
  fill_rom(rom, 0xB9AD65, 0xB9D7AE, b9_pattern);
}

// ---- the calls, against stubs ----------------------------------------------

// The stubs of the bank $81 screen set-up both fixtures stand in for: the
// layout (A, Level_Type and Level_YBase noted), the six setups and $81:D302.
constexpr std::initializer_list<uint32_t> kTypeAndBase = {0x7E0000 + wram::Level_Type, 0x7E0000 + wram::Level_YBase};
std::vector<qel_test::Stub> screen_setup_stubs() {
  std::vector<qel_test::Stub> stubs = {note(0x818C66, 0x8C66, "A", kTypeAndBase)};
  for (const uint16_t id : {0x992F, 0x98D8, 0x98B9, 0x9A07, 0x9A72, 0x9AF2}) stubs.push_back(note(0x810000 | id, id));
  stubs.push_back(note(0x81D302, 0xD302));
  return stubs;
}

class ThemeInitCallsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    fill_b9_data(h.rom());
    place_themes(h);
    // The JSR callees in bank $B9: a jump to a call of the stub's code at
    // $B9:E000 on, $40 bytes apart.
    std::vector<qel_test::Stub> stubs = screen_setup_stubs();
    uint16_t at = 0xE000;
    auto near = [&](uint16_t callee, const std::string& regs, std::initializer_list<uint32_t> words = {}) {
      stubs.push_back(near_note(0xB90000 | callee, at, callee, regs, words));
      at += 0x40;
    };
    near(0xA4DC, "A", kTypeAndBase);
    near(0x99CA, "A");
    near(0xA924, "A");
    near(0x906B, "");
    near(0x8FF8, "");
    for (const uint16_t s : {0x9100, 0x91BC, 0x921D, 0x92B2, 0x9362, 0x93BA, 0x9412}) near(s, "");
    stubs.push_back(note(0xB896FC, 0x96FC, "AY"));
    stubs.push_back(note(0xB999F1, 0x99F1, "AXY"));
    qel_test::place_stubs(h, stubs);
  }

  void start(const Theme& t) {
    h.set_caller_bank(t.near ? 0xB9 : 0x80);
    h.on_start([](CpuState& c) {
      qel_test::set_wram16(0x7E0000 + wram::Level_Type, kTypeBefore);
      qel_test::set_wram16(0x7E0000 + wram::Level_YBase, kBaseBefore);
      qel_test::set_wram16(0x7E0000 + wram::Level_RasterWorldX, kDdBefore);
      qel_test::set_wram16(0x7E0000 + wram::Level_StatusFlags, kFlagsBefore);
      for (const auto& [address, value] : kCameraBefore) qel_test::set_wram16(0x7E0000 + address, value);
      c.a = 0x0030;
      c.x = 0x0030;
    });
  }
  RunOptions options(const Theme& t) const { return {.call_kind = t.near ? kCallKindJsr : kCallKindJsl}; }
};

TEST_F(ThemeInitCallsTest, EachMakesItsCallsInOrderAndLeavesItsWords) {
  for (const Theme& t : kThemes) {
    SCOPED_TRACE(t.name);
    start(t);
    const MachineOutcome o = run_both(h, t.entry, options(t));
    EXPECT_EQ(logged(o), stub_log(t, kTypeBefore, kBaseBefore));
    EXPECT_EQ(o.bbus_writes, own_writes(t));
    EXPECT_EQ(word(o, wram::Level_Type), t.type == kKeep ? kTypeBefore : t.type);
    EXPECT_EQ(word(o, wram::Level_YBase), t.base == kKeep ? kBaseBefore : t.base);
    EXPECT_EQ(word(o, wram::Level_RasterWorldX), t.dd ? 0xFE00 : kDdBefore);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), t.bit9 ? 0x0201 : kFlagsBefore);
    for (const auto& [address, value] : kCameraBefore) {
      EXPECT_EQ(word(o, address), t.own_reset ? 0 : value) << std::hex << address;
    }
    // The return went to the caller: the stack is back and the caller's
    // bank is the program bank again.
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(o.pb, t.near ? 0xB9 : 0x80);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern: the words its row says it stores, its own register
    // writes; the rest is the stubs'.
    qel_test::DeclaredChanges d;
    if (t.type != kKeep) d.results.push_back(qel_test::wram_cells(wram::Level_Type));
    if (t.base != kKeep) d.results.push_back(qel_test::wram_cells(wram::Level_YBase));
    if (t.dd) d.results.push_back(qel_test::wram_cells(wram::Level_RasterWorldX));
    if (t.bit9) d.results.push_back(qel_test::wram_cells(wram::Level_StatusFlags));
    if (t.own_reset) {
      for (const auto& [address, value] : kCameraBefore) d.results.push_back(qel_test::wram_cells(address));
    }
    for (const RegisterWrite& w : own_writes(t)) d.io.push_back(w.address);
    qel_test::expect_declared_changes(h, t.entry, d, options(t));
  }
}

// Level types and bases, as the table of level types gives them.
TEST(ThemeInitModel, TypesAndBasesFollowTheTypeTable) {
  int high_base = 0, initialisers = 0;
  for (const Theme& t : kThemes) {
    if (t.near) continue;
    ++initialisers;
    EXPECT_EQ(t.base, (t.type == 0x03 || t.type == 0x09) ? 0x7000 : 0x0200) << t.name;
    if (t.base == 0x7000) ++high_base;
  }
  EXPECT_EQ(initialisers, 31);
  EXPECT_EQ(high_base, 5);
}

// A frame deadline anywhere: the body yields at a known address or inside an
// interpreted stub, and the rest ends the same as an uncut run.
TEST_F(ThemeInitCallsTest, DeadlinesResumeExactly) {
  for (const Theme& t : kThemes) {
    SCOPED_TRACE(t.name);
    start(t);
    const std::vector<uint32_t> yields =
        expect_same_when_cut(h, t.entry, {0, 30, 90, 250, 700, 1600, 3200, 6000, 12000}, options(t));
    EXPECT_EQ(yields.front(), t.entry);
  }
}

// ---- the picture, with the real loaders -------------------------------------

constexpr uint32_t kPresetTable = 0xB9A50E, kListTable = 0xB9A994;

uint8_t c4_pattern(uint32_t a) { return static_cast<uint8_t>(a * 13 + (a >> 8) * 3 + 0x21); }
uint16_t list_vram(uint16_t n) { return static_cast<uint16_t>(0x40 * n); }
uint16_t cgram_before(int i) { return static_cast<uint16_t>(0x8000 | i * 0x0123); }
uint16_t vram_before(uint32_t i) { return static_cast<uint16_t>(i * 0x0405 + 0x0101); }

packed_block::Block packed_graphics() {
  packed_block::Block b;
  b.literal({0x10, 0x20, 0x30, 0x40, 0x50}).fill(11, 0x77);
  return b;
}

class ThemeInitPictureTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    fill_b9_data(h.rom());
    for (uint32_t a = 0xC40000; a < 0xC42000; ++a) h.rom().put8(a, c4_pattern(a));
    place_level_load(h);
    place_themes(h);
    // Preset p writes BGMODE = p; list n sends 32 bytes from $C4:(n x $100)
    // to VRAM word $40 x n.
    for (uint16_t p = 0; p <= 0x16; ++p) {
      const uint16_t offset = static_cast<uint16_t>(0x40 + 5 * p);
      h.rom().put16(kPresetTable + 2 * p, offset);
      h.rom().put(kPresetTable + offset, {0x05, 0x21, static_cast<uint8_t>(p), 0x00, 0x00});
    }
    for (uint16_t n = 0; n <= 0x1D; ++n) {
      const uint16_t offset = static_cast<uint16_t>(0x80 + 8 * n);
      const uint16_t vram = list_vram(n);
      h.rom().put16(kListTable + 2 * n, offset);
      h.rom().put(kListTable + offset, {0xC4, 0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(vram),
                                        static_cast<uint8_t>(vram >> 8), 0x20, 0x00, 0x00});
    }
    h.rom().put(0xE73BDE, packed_graphics().bytes());
    qel_test::place_stubs(h, screen_setup_stubs());
    h.place("org $81:8705\nRTL\norg $81:883F\nRTL\norg $81:88FA\nRTL\n");  // the camera's column routines
  }

  // `more` adds to the start state after the rest.
  void start(const Theme& t, uint16_t level, std::function<void(CpuState&)> more = {}) {
    h.set_caller_bank(0x80);
    h.rom().put16(0xB9801E + 2 * level, static_cast<uint16_t>(t.entry));
    h.on_start([level, more](CpuState& c) {
      for (uint32_t i = 0; i < 0x8000; ++i) g_vexa->ppu->mem.vram[i] = vram_before(i);
      for (int i = 0; i < 256; ++i) g_vexa->ppu->mem.cgram[i] = cgram_before(i);
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, level);
      for (const auto& [address, value] : kCameraBefore) qel_test::set_wram16(0x7E0000 + address, value);
      cpu_write8(&c, 0x80, 0x2115, 0x80);
      cpu_write8(&c, 0x80, 0x420C, 0xFF);
      if (more) more(c);
    });
  }
};

// CGRAM as the theme's uploads (or the inverted set-up) leave it.
std::vector<uint16_t> expected_cgram(const Theme& t) {
  std::vector<uint16_t> c(256);
  for (int i = 0; i < 256; ++i) c[i] = cgram_before(i);
  for (const Step& s : t.steps) {
    if (s.kind != Kind::Palette) continue;
    for (uint32_t k = 0; k < 4u * s.b; ++k) c[(s.c + k) & 0xFF] = b9_word(0xB90000 + s.a + 2 * k);
  }
  if (t.inverted) {
    for (uint32_t i = 0; i < 128; ++i) c[i] = static_cast<uint16_t>(b9_word(0xB9A01C + 2 * i) ^ 0xFFFF);
    c[0] = 0x4210;
    c[17] = 0xFFFF;
  }
  return c;
}

TEST_F(ThemeInitPictureTest, EveryInitialiserLeavesItsPicture) {
  for (const Theme& t : kThemes) {
    if (t.near) continue;
    SCOPED_TRACE(t.name);
    start(t, 77);
    const MachineOutcome o = run_both(h, t.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Level_Type), t.type);
    EXPECT_EQ(word(o, wram::Level_YBase), t.base);
    // The preset: its number kept and its register written, once.
    uint16_t preset = 0;
    std::vector<uint16_t> layout_and_setups;
    for (const Step& s : t.steps) {
      if (s.kind == Kind::Preset) preset = s.a;
      if (s.kind == Kind::Layout) layout_and_setups.insert(layout_and_setups.end(), {0x8C66, s.a, t.type, t.base});
      if (s.kind == Kind::Set81) layout_and_setups.push_back(s.a);
    }
    EXPECT_EQ(o.wram[wram::PPU_LastPreset], preset);
    EXPECT_EQ(writes_to(o, 0x2105), std::vector<uint8_t>{static_cast<uint8_t>(preset)});
    EXPECT_EQ(logged(o), layout_and_setups);
    // The theme's list and the common lists 21, 4 and 20 reached VRAM.
    std::vector<uint16_t> lists = {0x15, 0x04, 0x14};
    for (const Step& s : t.steps) {
      if (s.kind == Kind::List) lists.push_back(s.a);
    }
    for (const uint16_t n : lists) {
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t source = 0xC40000 + 0x100 * n + 2 * i;
        ASSERT_EQ(o.vram[list_vram(n) + i], static_cast<uint16_t>(c4_pattern(source) | c4_pattern(source + 1) << 8))
            << "list " << n << " word " << i;
      }
    }
    // Cleared tilemaps hold zeros.
    for (const Step& s : t.steps) {
      if (s.kind != Kind::Clear) continue;
      for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(o.vram[s.a + i], 0) << std::hex << s.a << "+" << i;
    }
    if (t.inverted) {
      for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(o.vram[0x5800 + i], 0x1001) << i;
      for (uint32_t i = 0; i < 22; ++i) ASSERT_EQ(o.vram[0x7000 + i], 0x00FF) << i;
    }
    EXPECT_EQ(o.cgram, expected_cgram(t));
    // The camera words: zeroed by the reset (or the type-$04 own reset).
    // The type-$00 themes have no reset; their screen builder leaves
    // Camera_X and Camera_Y at 0 and the other two as they were.
    for (const auto& [address, value] : kCameraBefore) {
      const bool kept = t.type == 0 && (address == wram::Camera_XFractionWord || address == wram::Camera_Y2);
      EXPECT_EQ(word(o, address), kept ? value : 0) << std::hex << address;
    }
    // The scroll registers of the reset: BG3VOFS/BG4HOFS, or BG3HOFS/BG3VOFS for type $04.
    if (t.own_reset) {
      EXPECT_EQ(writes_to(o, 0x2111), (std::vector<uint8_t>{0, 0}));
      EXPECT_TRUE(writes_to(o, 0x2113).empty());
    } else {
      EXPECT_EQ(writes_to(o, 0x2113), (std::vector<uint8_t>{0, 0}));
    }
    if (t.entry == 0xB98CEF) {
      const std::vector<uint8_t> unpacked = {0x10, 0x20, 0x30, 0x40, 0x50, 0x77, 0x77};
      const uint32_t buffer = wram::GFX_DecompressBuffer - 0x7E0000;
      EXPECT_EQ(std::vector<uint8_t>(o.wram.begin() + buffer, o.wram.begin() + buffer + 7), unpacked);
    }
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(o.pb, 0x80);
  }
}

// Through the level's dispatch: HDMA is off before the initialiser runs and
// stays off; the picture is the same as the initialiser's own.
TEST_F(ThemeInitPictureTest, ThroughTheDispatchHdmaIsOff) {
  for (const uint32_t entry : {0xB98590u, 0xB987B7u, 0xB98A8Bu, 0xB98CEFu, 0xB98EECu}) {
    const Theme* t = nullptr;
    for (const Theme& x : kThemes) {
      if (x.entry == entry) t = &x;
    }
    ASSERT_NE(t, nullptr);
    SCOPED_TRACE(t->name);
    start(*t, 229);
    const MachineOutcome direct = h.run(t->entry, {.call_kind = kCallKindJsl});
    const MachineOutcome o = run_both(h, 0xB98000, {.call_kind = kCallKindJsl});
    EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);
    EXPECT_EQ(o.vram, direct.vram);
    EXPECT_EQ(o.cgram, direct.cgram);
    EXPECT_EQ(word(o, wram::Level_Type), t->type);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// Colour 17 of the inverted set-up is $FFFF and colour 0 $4210; the rest of
// colours 0-127 complement the source, a source byte $00 giving $FF.
TEST_F(ThemeInitPictureTest, InvertedColoursComplementTheSource) {
  const Theme* t = nullptr;
  for (const Theme& x : kThemes) {
    if (x.inverted) t = &x;
  }
  ASSERT_NE(t, nullptr);
  h.rom().put(0xB9A01C + 2 * 5, {0x00, 0x00});
  h.rom().put(0xB9A01C + 2 * 6, {0xFF, 0x7F});
  start(*t, 3);
  const MachineOutcome o = run_both(h, t->entry, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.cgram[0], 0x4210);
  EXPECT_EQ(o.cgram[17], 0xFFFF);
  EXPECT_EQ(o.cgram[5], 0xFFFF);
  EXPECT_EQ(o.cgram[6], 0x8000);
  EXPECT_EQ(o.cgram[128], cgram_before(128));
  EXPECT_EQ(writes_to(o, 0x212C), (std::vector<uint8_t>{0x04}));
  EXPECT_EQ(writes_to(o, 0x212D), (std::vector<uint8_t>{0x13}));
}

// The type-$04 initialiser with the real layout pointers and the real column
// build and upload behind its screen builder: layout 7's table entries give
// the map, its banks (the definitions' bank $80 where the table gives 0) and
// the level's tilemap base $6800, which is where the builder reads back, so
// the copy at $7000 is the level's tilemap with tile numbers $3F0-$3FF made
// $3E0-$3EF (level_tilemap.h has the map and the tilemap it gives).
const qel_test::RoutineRow kScreenRoutines[] = {
#include "game/camera/camera_tilemap_columns.routine_rows.inc"
#include "game/camera/camera_tilemap_layout.routine_rows.inc"
#include "game/camera/camera_tilemap_uploads.routine_rows.inc"
};

TEST_F(ThemeInitPictureTest, TypeFourWithTheRealLayoutAndColumnsCopiesTheLevelsTilemap) {
  qel_test::place_listings(h,
                           {&qel_listing::camera_tilemap_layout, &qel_listing::camera_tilemap_columns,
                            &qel_listing::camera_tilemap_uploads},
                           kScreenRoutines);
  constexpr uint8_t kMapBank = 0xC5;
  level_tilemap::put_level_map(h.rom(), kMapBank);
  for (uint32_t a = 0x818B94; a < 0x818C66; ++a) h.rom().put8(a, 0x99);  // every other layout
  h.rom().put(0x818BA9, {0x00, 0x80, kMapBank});  // layout 7: the map
  h.rom().put(0x818BD3, {0x00, 0x00, 0x00});       // the tiles at $0000, the definitions' bank 0
  h.rom().put16(0x818BF6, 0x6800);                 // the level's tilemap
  const Theme* t = nullptr;
  for (const Theme& x : kThemes) {
    if (x.entry == 0xB98A8B) t = &x;
  }
  ASSERT_NE(t, nullptr);
  start(*t, 77, [](CpuState&) {
    qel_test::set_wram16(0x7E0000 + wram::Tilemap_StreamSetOffset, 0);
    qel_test::set_wram16(0x7E0000 + wram::Tilemap_LastColumnX, 0x1234);
  });
  const MachineOutcome o = run_both(h, t->entry, {.call_kind = kCallKindJsl});
  EXPECT_EQ(word(o, 0xD3), 0x8000);
  EXPECT_EQ(word(o, 0xD5), 0x8000 | kMapBank);
  EXPECT_EQ(word(o, 0x1B11), 0x0000);
  EXPECT_EQ(word(o, wram::Level_TilemapBase), 0x6800);
  std::vector<uint16_t> tilemap(0x8000);
  EXPECT_EQ(level_tilemap::sweep_columns(tilemap, 0x6800, 0xFEF8, 0x0100, 0), 0x00F8);
  EXPECT_EQ(word(o, wram::Tilemap_LastColumnX), 0x00F8);
  int retiled = 0;
  for (uint32_t i = 0; i < 2048; ++i) {
    const uint16_t w = tilemap[0x6800 + i];
    ASSERT_EQ(o.vram[0x6800 + i], w) << i;
    const bool high = (w & 0x03FF) >= 0x03F0;
    retiled += high;
    ASSERT_EQ(o.vram[0x7000 + i], high ? w ^ 0x0010 : w) << i;
    ASSERT_EQ(word(o, wram::Tilemap_CopyBuffer - 0x7E0000 + 2 * i), w) << i;
  }
  EXPECT_GT(retiled, 0);
  EXPECT_EQ(o.vram[0x7800], vram_before(0x7800));
  EXPECT_TRUE(logged(o).empty()) << "no stub is called";
  EXPECT_EQ(word(o, wram::Level_Type), t->type);
  EXPECT_EQ(o.s, 0x01FF);
}

// The inverted-colour initialiser with the real negative palette behind its
// last jump: the work copy of the ROM colours ($7F:2779, 1,784 words from
// $BC:81CC) is the complement of every colour, the 17 fixed colours (15
// light greys $6318, one white, one full red) complemented with them; the
// jump's return goes to the initialiser's caller, and the picture is the
// initialiser's own.
const qel_test::RoutineRow kPaletteMixRoutines[] = {
#include "game/fades/fades_palette_mixes.routine_rows.inc"
};

TEST_F(ThemeInitPictureTest, InvertedThemeWithTheRealNegativePalette) {
  qel_test::place_listings(h, {&qel_listing::fades_palette_mixes}, kPaletteMixRoutines);
  const auto rom_colour = [](uint32_t i) { return static_cast<uint16_t>(i * 0x2B3D + 0x0411); };
  for (uint32_t i = 0; i < 1784; ++i) h.rom().put16(0xBC81CC + 2 * i, rom_colour(i));
  const Theme* t = nullptr;
  for (const Theme& x : kThemes) {
    if (x.inverted) t = &x;
  }
  ASSERT_NE(t, nullptr);
  start(*t, 3, [](CpuState& c) {
    for (uint32_t i = 0; i < 2 * 1784 + 2; ++i) g_ram[0x12779 + i] = 0x5A;
    c.y = 0x0002;
    c.flag_c = 1;
  });
  const MachineOutcome o = run_both(h, t->entry, {.call_kind = kCallKindJsl});
  std::map<uint32_t, uint16_t> fixed;
  for (const uint32_t a : {0x7F2A63u, 0x7F29EBu, 0x7F2FE5u, 0x7F2F8Bu, 0x7F2D33u, 0x7F29CDu, 0x7F2ADBu, 0x7F2AF9u,
                           0x7F2B17u, 0x7F2B53u, 0x7F2D6Fu, 0x7F2C9Du, 0x7F3021u, 0x7F334Bu, 0x7F3387u}) {
    fixed[a] = 0x6318;
  }
  fixed[0x7F3549] = 0x7FFF;
  fixed[0x7F332B] = 0x001F;
  for (uint32_t i = 0; i < 1784; ++i) {
    const uint32_t at = 0x7F2779 + 2 * i;
    const auto f = fixed.find(at);
    const uint16_t colour = f == fixed.end() ? rom_colour(i) : f->second;
    ASSERT_EQ(qel_test::wram_word(o, at), static_cast<uint16_t>(colour ^ 0xFFFF)) << i;
  }
  EXPECT_EQ(qel_test::wram_word(o, 0x7F2779 + 2 * 1784), 0x5A5A) << "nothing after the copy";
  EXPECT_EQ(o.cgram, expected_cgram(*t));
  EXPECT_EQ(qel_test::read_tags(o.wram), std::vector<uint16_t>{0x8C66}) << "the layout alone is a stub";
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(o.pb, 0x80);
}

// Two ceiling-light initialisers with the real ceiling-light programme (and
// the real dimmed mix before it): the colour table it copies to $7E:2000
// (1,027 words) is chosen by the level type the initialiser stored before
// the call and by the level: $81:C3DD for type 2 in levels $34, $36, $37,
// $3D, $84 and $85, $81:BBD9 for other type-2 levels, $81:9BC9 for levels
// $2C and $2B of other types, else $81:B3D5; the alternate pair at $7E:2808
// from $81:ABD1; channel 1 on BG3HOFS from $7F:0200, channels 2 and 3 on
// CGADD/CGDATA from $7E:2000 and $7E:2402; 224 records $01 $01 $10 in both
// BG3 tables and their end words.
const qel_test::RoutineRow kCeilingRoutines[] = {
#include "game/fades/fades_hdma_programs.routine_rows.inc"
};

TEST_F(ThemeInitPictureTest, CeilingLightTableFollowsTheTypeTheInitialiserStored) {
  qel_test::place_listings(h, {&qel_listing::fades_palette_mixes, &qel_listing::fades_hdma_programs},
                           kPaletteMixRoutines);
  qel_test::add_routines(h, kCeilingRoutines);
  const auto rom_byte = [](uint32_t a) { return static_cast<uint8_t>(a * 41 + (a >> 8) * 11 + 9); };
  for (uint32_t a = 0x819B00; a < 0x81CC00; ++a) h.rom().put8(a, rom_byte(a));
  const auto rom16 = [&rom_byte](uint32_t a) { return static_cast<uint16_t>(rom_byte(a) | rom_byte(a + 1) << 8); };
  struct Case {
    uint32_t entry;
    uint16_t level;
    uint32_t table;
  };
  const Case cases[] = {
      {0xB98943, 0x34, 0x81C3DD}, {0xB98943, 0x85, 0x81C3DD}, {0xB98943, 0x2C, 0x81BBD9},
      {0xB98B7C, 0x2C, 0x819BC9}, {0xB98B7C, 0x2B, 0x819BC9}, {0xB98B7C, 0x34, 0x81B3D5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " level " << c.level);
    const Theme* t = nullptr;
    for (const Theme& x : kThemes) {
      if (x.entry == c.entry) t = &x;
    }
    ASSERT_NE(t, nullptr);
    start(*t, c.level, [](CpuState&) { qel_test::set_wram16(0x7E0000 + wram::Level_Type, 0x0007); });
    const MachineOutcome o = run_both(h, t->entry, {.call_kind = kCallKindJsl});
    for (uint32_t i = 0; i < 1027; ++i) {
      ASSERT_EQ(qel_test::wram_word(o, 0x7E2000 + 2 * i), rom16(c.table + 2 * i)) << i;
      ASSERT_EQ(qel_test::wram_word(o, 0x7E2808 + 2 * i), rom16(0x81ABD1 + 2 * i)) << i;
    }
    const std::vector<std::pair<int, std::vector<uint8_t>>> channels = {
        {1, {0x02, 0x11, 0x00, 0x02, 0x7F}}, {2, {0x03, 0x21, 0x00, 0x20, 0x7E}}, {3, {0x03, 0x21, 0x02, 0x24, 0x7E}}};
    for (const auto& [ch, regs] : channels) {
      EXPECT_EQ(std::vector<uint8_t>(o.dma_registers.begin() + 12 * ch, o.dma_registers.begin() + 12 * ch + 5), regs)
          << "channel " << ch;
      EXPECT_EQ(o.dma_registers[12 * ch + 7], 0x00) << "channel " << ch;
    }
    for (const uint32_t table : {0x10200u, 0x10500u}) {
      for (uint32_t k = 0; k < 224; ++k) {
        ASSERT_EQ(std::vector<uint8_t>(o.wram.begin() + table + 3 * k, o.wram.begin() + table + 3 * k + 3),
                  (std::vector<uint8_t>{0x01, 0x01, 0x10}))
            << std::hex << table << " " << k;
      }
      EXPECT_EQ(o.wram[table + 3 * 224], 0x00);
      EXPECT_EQ(o.wram[table + 3 * 224 + 1], 0x00);
    }
    EXPECT_EQ(word(o, wram::Level_Type), t->type);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

}  // namespace
