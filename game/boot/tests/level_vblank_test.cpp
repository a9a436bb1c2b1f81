// The level vertical-blank upload parts and the BG2 moving layer, each against
// the interpreter running the same listing, with stubs for the upload
// services, and the values the original game defines for the scroll registers,
// clamps, animations and band tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "game/boot/boot_level_vblank.bodies.h"
#include "game/boot/boot_level_vblank.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/tests/recording_stubs.h"
#include "game/boot/tests/vblank_services.h"
#include "game/bodies.h"
#include "game/tests/fixture_names.h"
#include "runtime/cpu_memory.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;
using qel_test::RegisterWrite;

// The VRAM upload service notes A, X and Y ($2060-$2065) and $2116 is kept.
const char* const kUploadWork = " STA $7E:2060; PHA; TXA; STA $7E:2062; TYA; STA $7E:2064; PLA";

struct Member {
  uint32_t entry;
  RecompBody body;
};
const Member kMembers[] = {
    {0x80905C, CODE_80905C_M0X0}, {0x8090C3, CODE_8090C3_M0X0}, {0x809137, CODE_809137_M0X0},
    {0x809196, CODE_809196_M0X0}, {0x8091F5, CODE_8091F5_M0X0}, {0x809326, CODE_809326_M0X0},
    {0x8093B5, CODE_8093B5_M0X0}, {0x809446, CODE_809446_M0X0}, {0x8094CC, CODE_8094CC_M0X0},
    {0x809543, CODE_809543_M0X0}, {0x8095B6, CODE_8095B6_M0X0}, {0x809604, CODE_809604_M0X0},
    {0x8096C4, CODE_8096C4_M0X0},
};

struct Scene {
  uint16_t camera_x = 0x0123, camera_y = 0x0045, counter = 0;
  uint8_t fraction = 0x00;
  uint16_t shake = 0, layer_x = 0, layer_y = 0, two_colour = 0;
};

class LevelVblankTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    h.place(qel_listing::boot_level_vblank);
    std::vector<qel_test::Stub> stubs = {stub_test::recording_stub(0xB999AD, kUploadWork)};
    for (uint32_t t : {0x818CB0u, 0x81883Fu, 0x8188A8u, 0x818A6Fu, 0x818AE9u, 0x80A2CDu, 0x80B749u, 0x80B206u,
                       0x80B38Bu, 0x80B375u}) {
      stubs.push_back(stub_test::recording_stub(t));
      // The colour upload "leaves X and Y unchanged".
      if (t == 0x80B749u) stubs.back().spoils = qel_test::kSpoilA | qel_test::kSetCarry;
      // The fixed colour "Returns with X = the fixed-colour value ($00FE or
      // $00E4)", $00E4 while bit 9 of Level_StateFlags is set.
      if (t == 0x80B375u) {
        stubs.back().work = " LDX #$00FE; LDA $0579; AND #$0200; BEQ done; LDX #$00E4";
        stubs.back().spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
      }
    }
    qel_test::place_stubs(h, stubs);
    for (int i = 0; i < 128; ++i) h.rom().put8(0x808BA8 + i, static_cast<uint8_t>(i * 3 + 1));  // wave table
    for (const Member& m : kMembers) h.add_routine(m.entry, m.body);
    h.add_routine(0x809278, CODE_809278_M0X0);
  }
  // The scene's words, then whatever `more` adds.
  void scene(const Scene& s, std::function<void(CpuState&)> more = [](CpuState&) {}) {
    h.on_start([s, more](CpuState& c) {
      c.db = 0x80;  // "On entry ... the data bank is $80": the wave table is read through it
      qel_test::set_wram16(0x7E1B03, 0x0201);
      qel_test::set_wram16(0x7E051A, 0x000F);
      g_ram[0x088A] = s.fraction;
      qel_test::set_wram16(0x7E088B, s.camera_x);
      qel_test::set_wram16(0x7E0895, s.camera_y);
      qel_test::set_wram16(0x7E0028, s.counter);
      qel_test::set_wram16(0x7E1AF7, s.shake);
      qel_test::set_wram16(0x7E00DD, s.layer_x);
      qel_test::set_wram16(0x7E00DF, s.layer_y);
      qel_test::set_wram16(0x7E1DF5, 0x0C00);
      qel_test::set_wram16(0x7E1DF9, 0x0177);
      qel_test::set_wram16(0x7E1DFB, 0x0188);
      qel_test::set_wram16(0x7F36BD, s.two_colour);
      for (int i = 0; i < 4; ++i) g_ram[0x136BF + i] = static_cast<uint8_t>(0xA0 + i);
      for (int i = 0; i < 32; ++i) g_ram[0x10000 + i] = static_cast<uint8_t>(0x40 + i);
      qel_test::set_wram16(0x7E2064, 0xFFFF);
      for (uint32_t a = 0x0687; a < 0x068D; ++a) g_ram[a] = 0x99;
      more(c);
    });
  }
};

// What a member may change besides the registers every member writes (the
// transfer start, the brightness and the scroll registers): "the other
// members only read WRAM, apart from the line-table words named above and
// direct page $4C"; the VRAM service's notes ($2060-$2065) are its stub's.
qel_test::DeclaredChanges member_changes(uint32_t entry) {
  using qel_test::dp_cells;
  using qel_test::wram_cells;
  qel_test::DeclaredChanges d{.io = {0x420B, 0x420C, 0x2100, 0x210D, 0x210E, 0x210F, 0x2110, 0x2111, 0x2112}};
  switch (entry) {
    case 0x809326:  // the tile animation's scratch and VRAM address, the moving layer's band table
      d.scratch = {dp_cells(0x4C)};
      d.results = {wram_cells(0x0687, 6), wram_cells(0x2060, 6)};
      d.io.insert(d.io.end(), {0x2116, 0x2117});
      break;
    case 0x8093B5:  // channel 5's table address, the 16 colours by channel 0
      d.io.insert(d.io.end(), {0x4352, 0x4353, 0x4300, 0x4301, 0x4302, 0x4303, 0x4304, 0x4305, 0x4306, 0x2121, 0x2122});
      break;
    case 0x8095B6:  // the two value words of the line table
      d.results = {wram_cells(0x0688), wram_cells(0x068B)};
      break;
    case 0x809604:  // the wave: the line count, DP $4C, Camera_Y, the shake used up, $0688
      d.scratch = {dp_cells(0x4C)};
      d.results = {wram_cells(0x7F0400), wram_cells(wram::Camera_Y), wram_cells(0x1AF7), wram_cells(0x0688)};
      break;
    case 0x8096C4:  // the two colours
      d.io.insert(d.io.end(), {0x2121, 0x2122});
      break;
    default: break;
  }
  return d;
}

TEST_F(LevelVblankTest, EveryMemberMatchesTheInterpreterAndEndsBlankingFirst) {
  const Scene scenes[] = {
      {},
      {.camera_x = 0x0000, .camera_y = 0x0000, .fraction = 0x80},
      {.camera_x = 0xFFFF, .camera_y = 0x0300, .counter = 0x0104, .fraction = 0x7F, .shake = 0xFFF0},
      {.camera_x = 0x0456, .camera_y = 0x00F0, .counter = 0x007C, .shake = 0x0040, .two_colour = 0x0011},
  };
  for (const Scene& s : scenes) {
    for (const Member& m : kMembers) {
      SCOPED_TRACE(testing::Message() << std::hex << m.entry << " x=" << s.camera_x << " y=" << s.camera_y);
      scene(s);
      const MachineOutcome o = boot_test::run_both(h, m.entry, {}, false);
      // $420B/$420C from DMA_EnableMasks, then the brightness after every
      // picture-memory transfer.
      EXPECT_EQ(o.s, 0x01FF);
      EXPECT_EQ(o.flag_m, 0);
      EXPECT_EQ(writes_to(o, 0x2100), std::vector<uint8_t>{0x0F});
      qel_test::expect_declared_changes(h, m.entry, member_changes(m.entry));
    }
  }
}

// The member table: each part's services in the order of their call sites,
// and the scroll registers its own block writes, computed here from the
// camera as the table states them.
enum class Value { X, Y, HalfX, HalfY, QuarterX, Y8Max31, TwiceXH, YMinus180By8, Bg3X, Bg3Y, Zero };
enum class Form { None, Both, LowZero, Skip };  // not written; low then high byte; low byte then 0; not checked here
struct Reg {
  Form form = Form::None;
  Value value = Value::X;
};
struct MemberTable {
  uint32_t entry;
  std::vector<uint16_t> calls;
  Reg r210D, r210E, r210F, r2110, r2111, r2112;
};

uint16_t value_of(Value v, const Scene& s) {
  const uint16_t x = s.camera_x, y = s.camera_y;
  switch (v) {
    case Value::X: return x;
    case Value::Y: return y;
    case Value::HalfX: return x >> 1;
    case Value::HalfY: return y >> 1;
    case Value::QuarterX: return x >> 2;
    case Value::Y8Max31: return (y >> 3) >= 31 ? 31 : y >> 3;
    case Value::TwiceXH: return static_cast<uint16_t>(x << 1 | (s.fraction >> 7));
    case Value::YMinus180By8: return static_cast<uint16_t>(y - 0x0180) >> 3;
    case Value::Bg3X: return 0x0177;
    case Value::Bg3Y: return 0x0188;
    case Value::Zero: return 0;
  }
  return 0;
}

TEST_F(LevelVblankTest, EveryMemberCallsItsServicesAndWritesItsScrollValues) {
  constexpr uint16_t Q = 0x8CB0, C1 = 0x883F, C2 = 0x88A8, R1 = 0x8A6F, R2 = 0x8AE9, PQ = 0xA2CD, CB = 0xB749,
                     WG = 0xB206, FC = 0xB38B, F2 = 0xB375, VU = 0x99AD;
  const Reg none{}, skip{Form::Skip};
  auto both = [](Value v) { return Reg{Form::Both, v}; };
  auto low0 = [](Value v) { return Reg{Form::LowZero, v}; };
  const MemberTable table[] = {
      {0x80905C, {Q, C1, R1, PQ, CB}, both(Value::X), both(Value::Y), both(Value::HalfX), both(Value::Y8Max31), none, none},
      {0x8090C3, {Q, C2, R2, C1, R1, PQ}, both(Value::X), both(Value::Y), both(Value::X), both(Value::Y),
       both(Value::HalfX), both(Value::HalfY)},
      {0x809137, {Q, C1, R1, PQ, WG, CB}, both(Value::X), both(Value::Y), both(Value::HalfX), low0(Value::HalfY), none, none},
      {0x809196, {Q, C1, R1, PQ, FC, CB}, both(Value::X), both(Value::Y), both(Value::HalfX), low0(Value::HalfY), none, none},
      {0x8091F5, {Q, C1, R1, PQ}, both(Value::TwiceXH), both(Value::Y), both(Value::X), both(Value::Y),
       both(Value::HalfX), both(Value::Y8Max31)},
      // Counter 0: the part's own tile animation, none of the moving layer's.
      {0x809326, {Q, C1, R1, PQ, VU}, both(Value::X), both(Value::Y), skip, skip, both(Value::HalfX), both(Value::Y8Max31)},
      {0x8093B5, {Q, C1, R1, PQ}, both(Value::X), low0(Value::Y), both(Value::HalfX), low0(Value::HalfY),
       low0(Value::Bg3X), low0(Value::Bg3Y)},
      {0x809446, {Q, C1, R1, PQ, F2}, both(Value::TwiceXH), both(Value::Y), both(Value::X), both(Value::Y),
       both(Value::HalfX), both(Value::Y8Max31)},
      {0x8094CC, {Q, C1, R1, PQ}, both(Value::X), both(Value::Y), low0(Value::HalfX), low0(Value::Y8Max31),
       low0(Value::QuarterX), low0(Value::Zero)},
      {0x809543, {Q, C1, R1, PQ}, both(Value::X), both(Value::Y), low0(Value::HalfX), low0(Value::YMinus180By8),
       low0(Value::QuarterX), low0(Value::Zero)},
      {0x8095B6, {Q, C1, R1, PQ}, both(Value::X), both(Value::Y), none, none, none, none},
      {0x809604, {Q, PQ}, both(Value::X), both(Value::Y), none, none, skip, skip},
      {0x8096C4, {Q, PQ}, both(Value::X), skip, none, none, none, none},
  };
  const Scene scenes[] = {{}, {.camera_x = 0x0123, .camera_y = 0x01F0, .fraction = 0x88},
                          {.camera_x = 0xFFFF, .camera_y = 0x0000, .fraction = 0x7F}};
  for (const Scene& s : scenes) {
    for (const MemberTable& m : table) {
      SCOPED_TRACE(testing::Message() << std::hex << m.entry << " x=" << s.camera_x << " y=" << s.camera_y);
      scene(s);
      const MachineOutcome o = boot_test::run_both(h, m.entry, {}, false);
      EXPECT_EQ(stub_test::logged_calls(o), m.calls);
      EXPECT_EQ(g_vexarecomp_last_hdmaen, 0x02);  // the high byte of DMA_EnableMasks
      const std::pair<uint16_t, Reg> regs[] = {{0x210D, m.r210D}, {0x210E, m.r210E}, {0x210F, m.r210F},
                                               {0x2110, m.r2110}, {0x2111, m.r2111}, {0x2112, m.r2112}};
      for (const auto& [address, r] : regs) {
        SCOPED_TRACE(address);
        const uint16_t v = value_of(r.value, s);
        switch (r.form) {
          case Form::None: EXPECT_TRUE(writes_to(o, address).empty()); break;
          case Form::Both:
            EXPECT_EQ(writes_to(o, address), (std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}));
            break;
          case Form::LowZero: EXPECT_EQ(writes_to(o, address), (std::vector<uint8_t>{static_cast<uint8_t>(v), 0})); break;
          case Form::Skip: break;
        }
      }
      if (m.entry == 0x8095B6) {
        EXPECT_EQ(word(o, 0x0688), value_of(Value::HalfX, s));
        EXPECT_EQ(word(o, 0x068B), value_of(Value::TwiceXH, s));
      }
    }
  }
}

TEST_F(LevelVblankTest, VerticalValueOfAnEighthIsHeldAtThirtyOne) {
  struct Case {
    uint16_t y;
    uint8_t value;
  };
  for (const Case& c : {Case{0x00F0, 30}, Case{0x0100, 31}, Case{0x0F00, 31}, Case{0xFFFF, 31}, Case{0x0000, 0}}) {
    SCOPED_TRACE(c.y);
    scene({.camera_y = c.y});
    const MachineOutcome o = boot_test::run_both(h, 0x80905C, {}, false);
    EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{c.value, 0}));
  }
}

TEST_F(LevelVblankTest, VerticalValueBelow180WrapsInTheSecondLowByteMember) {
  scene({.camera_y = 0x0000});
  const MachineOutcome o = boot_test::run_both(h, 0x809543, {}, false);
  EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{0xD0, 0x00}));
  EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST_F(LevelVblankTest, TwiceXTakesTheHalfPixelBit) {
  for (uint8_t fraction : {uint8_t{0x88}, uint8_t{0x7F}}) {
    scene({.camera_x = 0x0123, .fraction = fraction});
    const MachineOutcome o = boot_test::run_both(h, 0x8091F5, {}, false);
    EXPECT_EQ(writes_to(o, 0x210D), (std::vector<uint8_t>{static_cast<uint8_t>(fraction & 0x80 ? 0x47 : 0x46), 0x02}));
  }
}

TEST_F(LevelVblankTest, TileAnimationUploadsEveryFourthFrame) {
  for (uint16_t counter = 0; counter < 0x24; ++counter) {
    SCOPED_TRACE(counter);
    scene({.counter = counter});
    const MachineOutcome o = boot_test::run_both(h, 0x809326, {}, false);
    const bool own = counter % 4 == 0;
    const bool layer = counter % 4 == 3;  // the moving layer's own frames
    EXPECT_EQ(word(o, 0x2064) == 0x00C0, own);
    EXPECT_EQ(word(o, 0x2064) == 0x0380, layer);
    if (own) {
      EXPECT_EQ(word(o, 0x2060), 0xC0 * ((counter >> 2) & 7));
      EXPECT_EQ(word(o, 0x2062), 0x00D3);
    }
  }
  scene({.counter = 0x001C});
  EXPECT_EQ(word(boot_test::run_both(h, 0x809326, {}, false), 0x2060), 0x0540);  // the eighth frame
}

TEST_F(LevelVblankTest, WaveSetsTheLineCountCameraYAndUsesUpTheShake) {
  struct Case {
    uint16_t counter, shake;
  };
  for (const Case& c : {Case{0x0000, 0}, Case{0x007E, 0}, Case{0x0080, 0}, Case{0x0104, 0}, Case{0x0000, 0xFF00},
                        Case{0x0000, 0x0100}}) {
    SCOPED_TRACE(testing::Message() << c.counter << " " << c.shake);
    scene({.counter = c.counter, .shake = c.shake});
    const MachineOutcome o = boot_test::run_both(h, 0x809604, {}, false);
    EXPECT_EQ(o.wram[0x10400], 0x5C + ((c.counter >> 2) & 7));
    EXPECT_EQ(o.wram[0x10401], 0x00);
    unsigned t = (c.counter >> 1) & 0x7F;
    if (t & 0x40) t ^= 0x7F;
    uint16_t w = static_cast<uint16_t>(((t * 3 + 1) | ((t + 1) * 3 + 1) << 8) >> 3);
    if (c.counter & 0x100) w = static_cast<uint16_t>(-w);
    const uint16_t v = static_cast<uint16_t>(w + 0x10);
    const int sum = static_cast<int16_t>((v >> 1) + (v & 1) + 0x0F + c.shake);
    EXPECT_EQ(word(o, 0x0895), sum < 0 ? 0 : std::min(sum, 31));
    EXPECT_EQ(word(o, 0x1AF7), 0x0000);
    EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{static_cast<uint8_t>(v), 0}));
  }
}

TEST_F(LevelVblankTest, TwoColoursOnlyWhenAnIndexIsSet) {
  scene({.two_colour = 0x0000});
  MachineOutcome o = boot_test::run_both(h, 0x8096C4, {}, false);
  EXPECT_TRUE(writes_to(o, 0x2122).empty());
  EXPECT_TRUE(writes_to(o, 0x2121).empty());
  scene({.two_colour = 0x0011});
  o = boot_test::run_both(h, 0x8096C4, {}, false);
  EXPECT_EQ(writes_to(o, 0x2121), std::vector<uint8_t>{0x11});
  EXPECT_EQ(writes_to(o, 0x2122), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(writes_to(o, 0x210E), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(LevelVblankTest, EffectMemberSendsSixteenColoursAndTheBg3Words) {
  scene({});
  const MachineOutcome o = boot_test::run_both(h, 0x8093B5, {}, false);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(o.cgram[i], (0x40 + 2 * i) | (0x41 + 2 * i) << 8) << i;
  EXPECT_EQ(writes_to(o, 0x2111), (std::vector<uint8_t>{0x77, 0x00}));
  EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{0x88, 0x00}));
  // The BG3 writes come before the brightness.
  const auto bg3 = std::find(o.bbus_writes.begin(), o.bbus_writes.end(), RegisterWrite{0x2112, 0x88});
  const auto bright = std::find(o.bbus_writes.begin(), o.bbus_writes.end(), RegisterWrite{0x2100, 0x0F});
  EXPECT_LT(bg3, bright);
}

// ---- the BG2 moving layer ---------------------------------------------------

TEST_F(LevelVblankTest, MovingLayerAnimatesBackwardsOnFramesThreeModFour) {
  const uint16_t sources[4] = {0x65DE, 0x625E, 0x5EDE, 0x5B5E};
  for (uint16_t counter = 0; counter < 16; ++counter) {
    SCOPED_TRACE(counter);
    scene({.counter = counter});
    const MachineOutcome o = boot_test::run_both(h, 0x809278, {}, false);
    if (counter % 4 == 3) {
      EXPECT_EQ(word(o, 0x2060), sources[counter / 4]);
      EXPECT_EQ(word(o, 0x2062), 0x00F9);
      EXPECT_EQ(word(o, 0x2064), 0x0380);
    } else {
      EXPECT_EQ(word(o, 0x2064), 0xFFFF);
    }
  }
}

TEST_F(LevelVblankTest, MovingLayerHorizontalBoundaries) {
  struct Case {
    uint16_t h, written;
  };
  for (const Case& c :
       {Case{0x00BF, 0x00BF}, Case{0x00C0, 0x0100}, Case{0xFF3F, 0x0100}, Case{0xFF40, 0xFF40}, Case{0x0000, 0x0000}}) {
    SCOPED_TRACE(c.h);
    scene({.camera_x = static_cast<uint16_t>(c.h - 0x80), .counter = 0, .layer_x = 0});
    const MachineOutcome o = boot_test::run_both(h, 0x809278, {}, false);
    EXPECT_EQ(writes_to(o, 0x210F),
              (std::vector<uint8_t>{static_cast<uint8_t>(c.written), static_cast<uint8_t>(c.written >> 8)}));
  }
}

TEST_F(LevelVblankTest, MovingLayerBandTableByTheVerticalValue) {
  struct Case {
    uint16_t w;
    uint16_t first, second, third;  // $0687, $0689, $068B
  };
  const uint16_t kUnwritten = 0x9999;
  const Case cases[] = {
      {0xFF1F, 0x1501, 0x0000, kUnwritten}, {0xFF20, 0x1570, 0x1701, 0x0000},     {0xFF7F, 0x1570, 0x1701, 0x0000},
      {0xFF80, 0x1701, 0x0000, kUnwritten}, {0xFFFF, 0x1701, 0x0000, kUnwritten}, {0x0000, 0x1770, 0x1501, 0x0000},
      {0x007F, 0x1770, 0x1501, 0x0000},     {0x0080, 0x1501, 0x0000, kUnwritten}, {0x8000, 0x1501, 0x0000, kUnwritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    scene({.camera_y = 0x0000, .counter = 0, .layer_y = static_cast<uint16_t>(c.w + 0x01C0)});
    const MachineOutcome o = boot_test::run_both(h, 0x809278, {}, false);
    EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{static_cast<uint8_t>(c.w), static_cast<uint8_t>(c.w >> 8)}));
    EXPECT_EQ(word(o, 0x0687), c.first);
    EXPECT_EQ(word(o, 0x0689), c.second);
    EXPECT_EQ(word(o, 0x068B), c.third);
  }
}

TEST_F(LevelVblankTest, DeadlinesInsideAMemberResumeExactly) {
  for (uint32_t entry : {0x809326u, 0x809604u, 0x8096C4u}) {
    SCOPED_TRACE(entry);
    scene({.counter = 0x0004, .two_colour = 0x0011});
    qel_test::expect_same_when_cut(h, entry, boot_test::offsets_every(64, 2400));
  }
}

// ---- with the services themselves ---------------------------------------------

// The members with the services as listed in place of the stubs (the BG2
// moving layer is the listing's own): a frame's queues as the logic left
// them, level type 2 (the colour block's types) with the lights on and the
// light far left of the view.
class LevelVblankRealServicesTest : public LevelVblankTest {
 protected:
  void SetUp() override {
    LevelVblankTest::SetUp();
    boot_test::place_real_vblank_services(h);
    std::vector<uint8_t> frames(0xC0);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = tile_byte(i);
    h.place(qel_test::bytes_source(0xD30000, frames));
  }
  static uint8_t tile_byte(size_t i) { return static_cast<uint8_t>(i * 5 + 2); }
  // The word the scene puts at $7F:0000 + `at`.
  static uint16_t scene_word(int at) { return static_cast<uint16_t>((0x40 + at) | (0x41 + at) << 8); }
};

// Every member drains the queues in the order the text gives (the sprite
// table first by the start store, the second stream set before the first,
// the column before the row), and its own service leaves its colours,
// layers, fixed colour or tile frame; the tile animation's transfer relies
// on the port step that the column upload put back.
TEST_F(LevelVblankRealServicesTest, EveryMemberDrainsTheQueuesThroughTheServices) {
  using Own = std::function<void(const MachineOutcome&)>;
  const Own colour_block = [](const MachineOutcome& o) {
    for (int c = 17; c < 32; ++c) EXPECT_EQ(o.cgram[c], scene_word(2 + 2 * (c - 17))) << "colour " << c;
  };
  const Own nothing = [](const MachineOutcome&) {};
  struct Case {
    uint32_t entry;
    bool streams, second;
    Own own;
  };
  const Case cases[] = {
      {0x80905C, true, false, colour_block},
      {0x8090C3, true, true, nothing},
      {0x809137, true, false,
       [&](const MachineOutcome& o) {
         colour_block(o);
         for (int c = 0; c < 16; ++c) EXPECT_EQ(o.cgram[c], 0x0060) << "gradient colour " << c;
         EXPECT_EQ(writes_to(o, 0x212C), std::vector<uint8_t>{0x00});  // the light is far: $1300
         EXPECT_EQ(writes_to(o, 0x212D), std::vector<uint8_t>{0x13});
       }},
      {0x809196, true, false,
       [&](const MachineOutcome& o) {
         colour_block(o);
         EXPECT_EQ(writes_to(o, 0x2132), std::vector<uint8_t>{0xE9});
         EXPECT_EQ(writes_to(o, 0x212C), std::vector<uint8_t>{0x13});
       }},
      {0x8091F5, true, false, nothing},
      {0x809326, true, false,
       [](const MachineOutcome& o) {
         for (int i = 0; i < 0x60; ++i) {
           EXPECT_EQ(o.vram[0x3160 + i], tile_byte(2 * i) | tile_byte(2 * i + 1) << 8) << "tile word " << i;
         }
         EXPECT_EQ(o.vram[0x31C0], 0x0000);
       }},
      {0x8093B5, true, false,
       [](const MachineOutcome& o) {
         for (int c = 0; c < 16; ++c) EXPECT_EQ(o.cgram[c], scene_word(2 * c)) << "colour " << c;
       }},
      {0x809446, true, false, [](const MachineOutcome& o) { EXPECT_EQ(writes_to(o, 0x2132), std::vector<uint8_t>{0xFE}); }},
      {0x8094CC, true, false, nothing},
      {0x809543, true, false, nothing},
      {0x8095B6, true, false, nothing},
      {0x809604, false, false, nothing},
      {0x8096C4, false, false, nothing},
  };
  const Scene s{};
  const boot_test::VblankQueues q{.camera_x = s.camera_x, .camera_y = s.camera_y};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    scene(s, [q](CpuState& cpu) {
      q.prepare(cpu);
      qel_test::set_wram16(0x7E0000u + wram::Level_Type, 0x0002);
    });
    const MachineOutcome o = boot_test::run_both(h, c.entry);
    q.expect_drained(o, c.streams, c.second);
    q.expect_queued_colours(o);
    EXPECT_EQ(writes_to(o, 0x2100), std::vector<uint8_t>{0x0F});
    EXPECT_EQ(o.s, 0x01FF);
    c.own(o);
  }
}

}  // namespace
