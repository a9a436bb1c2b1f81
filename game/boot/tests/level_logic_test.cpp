// The level frame-logic parts, run from their listing against the
// interpreter with recording stubs in place of every callee; the calls made,
// running and paused, are the member's step sequence as the original game has it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/boot/boot_level_logic.bodies.h"
#include "game/boot/boot_level_logic.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/tests/frame_callees.h"
#include "game/boot/tests/recording_stubs.h"
#include "game/bodies.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/boot/boot_level_logic.routine_rows.inc"
};

// The callees: each step letter and the address it reaches (a trailing j:
// the step is the member's final jump).
struct Step {
  const char* code;
  uint32_t target;
};
const Step kSteps[] = {
    {"O", 0xBDF8A2},   {"A", 0xBF8000},   {"K", 0x809BEC},   {"K2", 0x80C263},  {"K3", 0x80C47B},
    {"T", 0x818B60},   {"T2", 0x818B6B},  {"T3", 0x818CE7},  {"L", 0x819370},   {"H", 0x80A150},
    {"S", 0x80A7BE},   {"B", 0xB8B503},   {"E", 0x80A203},   {"F", 0x818F0E},   {"V", 0x80AFBA},
    {"Vj", 0x80AFBA},  {"W1", 0x80B788},  {"W1j", 0x80B788}, {"W2j", 0x80B891}, {"W3j", 0x80B4CA},
    {"Gj", 0x809ACD},  {"PX", 0x819489},  {"OT", 0xB8852C},  {"SPAWN", 0xB5801C}, {"SND", 0xBFFD09},
    {"CD", 0x81CDED},  {"SUS", 0xBF845A}, {"RES", 0xB882D9},
};
constexpr uint32_t kJoypadRead = 0x80A257;
constexpr uint32_t kPauseCheck = 0x809AFF;
constexpr uint32_t kAltSound = 0xBFFAF6;

const Step* find_step(const std::string& code) {
  for (const Step& s : kSteps) {
    if (code == s.code) return &s;
  }
  return nullptr;
}

// The callees that a step list calls, in order (P: the joypad read).
std::vector<uint16_t> calls_of(const std::string& steps) {
  std::vector<uint16_t> out;
  std::istringstream in(steps);
  std::string token;
  while (in >> token) {
    if (token == "P") {
      out.push_back(static_cast<uint16_t>(kJoypadRead));
    } else {
      const Step* s = find_step(token);
      if (s == nullptr) throw std::runtime_error("unknown step " + token);
      out.push_back(static_cast<uint16_t>(s->target));
    }
  }
  return out;
}

// Recording stubs for every callee. The band scroll (the final jump G) is
// code of the listing: its stub covers it in these tests, which check the
// calls only (the band scroll has its own test below).
std::vector<qel_test::Stub> stubs() {
  std::vector<qel_test::Stub> out = {stub_test::joypad_stub()};
  std::map<uint32_t, bool> seen;
  for (const Step& s : kSteps) {
    if (!seen[s.target]) out.push_back(stub_test::recording_stub(s.target));
    seen[s.target] = true;
  }
  out.push_back(stub_test::recording_stub(kPauseCheck));
  // The spawn in the high slot range, taking slot 30: "Carry clear: the
  // actor exists. dp $86 holds its slot offset. A = 0, D = 0, the data bank
  // is $B5"; X and Y hold nothing for the caller.
  for (qel_test::Stub& s : out) {
    if (s.at == 0xB5801C) {
      s.work = " LDA #$001E; STA $86; PEA $B5B5; PLB; PLB; LDA #$0000";
      s.spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kClearCarry;
    }
  }
  // The sound start: "X and Y hold their values from entry"; "DP $F5-$F6
  // hold the effect number".
  qel_test::Stub sound = stub_test::recording_stub(kAltSound, qel_test::kSoundStartWork);
  sound.spoils = qel_test::kSpoilA | qel_test::kSetCarry;
  out.push_back(sound);
  return out;
}

struct Member {
  const char* name;
  uint32_t entry, stub;
};
const Member kMembers[] = {
    {"CODE_809728", 0x809728, 0x809753}, {"CODE_809756", 0x809756, 0x809753}, {"CODE_80978C", 0x80978C, 0x809789},
    {"CODE_8097C1", 0x8097C1, 0x809789}, {"CODE_8097EC", 0x8097EC, 0x809813}, {"CODE_809821", 0x809821, 0x809813},
    {"CODE_809842", 0x809842, 0x809869}, {"CODE_80986C", 0x80986C, 0x809869}, {"CODE_809897", 0x809897, 0x809869},
    {"CODE_8098CC", 0x8098CC, 0x8098C9}, {"CODE_8098FC", 0x8098FC, 0x8098C9}, {"CODE_80992F", 0x80992F, 0x80992C},
    {"CODE_809964", 0x809964, 0x80992C}, {"CODE_809993", 0x809993, 0x809990}, {"CODE_8099B7", 0x8099B7, 0x809990},
    {"CODE_8099DB", 0x8099DB, 0x809990},
};

// A running frame of a member under one condition, with the calls expected.
struct Case {
  const char* member;
  const char* calls;  // step letters of the calls made
  uint16_t mode_1e15 = 0, gate_1e23 = 0, pending_fc = 0;
};
const Case kRunningCases[] = {
    {"CODE_809728", "P O A K T H S B E V F Gj"},
    {"CODE_809756", "P O A K T H S B E V W1j", 0x0000},
    {"CODE_809756", "P O A K T L H S B E V W1j", 0x0004},
    {"CODE_80978C", "P O A K2 T3 SPAWN H B E PX OT Vj", 0, 0x0000},
    {"CODE_80978C", "P O A K2 T3 H B E PX OT Vj", 0, 0x0001},
    {"CODE_8097C1", "P O A K T H S B E F V Gj"},
    {"CODE_8097EC", "P O A K T H S B E V W1j"},
    {"CODE_809821", "P O A K T2 H B E Vj"},
    {"CODE_809842", "P O A K T H B E V W1 W2j"},
    {"CODE_80986C", "P O A K T L H S B E V W3j", 0x0000},
    {"CODE_809897", "P O A K T H S B E SND V W1 W2j", 0, 0, 0x8000},
    {"CODE_809897", "P O A K T H S B E V W1 W2j", 0, 0, 0x0000},
    {"CODE_809897", "P O A K T H S B E V W1 W2j", 0, 0, 0x7FFF},
    {"CODE_8098CC", "P O A K T H S B E Vj", 0xFFFB},
    {"CODE_8098CC", "P O A K T L H S B E Vj", 0x0004},
    {"CODE_8098FC", "P O A K T H S B E Vj", 0x0000},
    {"CODE_8098FC", "P O A K T L H S B E Vj", 0x0004},
    {"CODE_80992F", "P O A K T3 H S B E CD Vj", 0x0020},
    {"CODE_80992F", "P O A K3 T3 H S B E CD Vj", 0x0000},
    {"CODE_809964", "P O A K T SUS H RES S B E Vj"},
    {"CODE_809993", "P O A K T H S B E Vj"},
    {"CODE_8099B7", "P O A K T H S B E Vj"},
    {"CODE_8099DB", "P O A K T H S B E Vj"},
};

const Member& member(const std::string& name) {
  for (const Member& m : kMembers) {
    if (name == m.name) return m;
  }
  throw std::runtime_error("no member " + name);
}

class LevelLogicTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    h.place(qel_listing::boot_level_logic);
    qel_test::place_stubs(h, stubs());
    for (const qel_test::RoutineRow& r : kRoutines) {
      if (r.address != 0x809ACD) h.add_routine(r.address, r.bodies[0]);
    }
  }
  void start(bool paused, uint16_t mode_1e15 = 0, uint16_t gate = 0, uint16_t fc = 0,
             std::function<void()> more = [] {}) {
    h.on_start([=](CpuState&) {
      qel_test::set_wram16(0x7E0579, paused ? 0x0240 : 0x0200);
      qel_test::set_wram16(0x7E1E15, mode_1e15);
      qel_test::set_wram16(0x7E1E23, gate);
      qel_test::set_wram16(0x7E00FC, fc);
      qel_test::set_wram16(0x7E1F00, 0);
      qel_test::set_wram16(0x7F3769, 0x0033);
      more();
    });
  }
};

TEST_F(LevelLogicTest, RunningMembersMakeTheirStepsInOrder) {
  for (const Case& c : kRunningCases) {
    SCOPED_TRACE(testing::Message() << c.member << " " << c.calls);
    const Member& m = member(c.member);
    start(false, c.mode_1e15, c.gate_1e23, c.pending_fc);
    const MachineOutcome o = boot_test::run_both(h, m.entry, {}, false);
    EXPECT_EQ(stub_test::logged_calls(o), calls_of(c.calls));
    EXPECT_EQ(o.s, 0x01FF);  // the final step's return went to the caller
    // A running member is its calls: it changes nothing of its own; a spawn
    // leaves its new slot in DP $86.
    qel_test::DeclaredChanges d;
    if (std::string(c.calls).find("SPAWN") != std::string::npos) d.results = {qel_test::dp_cells(0x86)};
    qel_test::expect_declared_changes(h, m.entry, d);
  }
}

TEST_F(LevelLogicTest, PausedMembersOnlyReadThePadsAndGoToThePauseCheck) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    start(true, 0x0004, 0x0000, 0x8000);
    const MachineOutcome o = boot_test::run_both(h, m.entry, {}, false);
    const bool silences = m.stub == 0x809813;
    std::vector<uint16_t> expected = {static_cast<uint16_t>(kJoypadRead)};
    if (silences) expected.push_back(static_cast<uint16_t>(kAltSound));
    expected.push_back(static_cast<uint16_t>(kPauseCheck));
    EXPECT_EQ(stub_test::logged_calls(o), expected);
    EXPECT_EQ(o.wram[0x13769] | o.wram[0x1376A] << 8, silences ? 0x0000 : 0x0033);
    EXPECT_EQ(o.s, 0x01FF);
    // Paused, only the minecart stub's word is cleared (and the sound
    // start leaves its effect number in DP $F5).
    qel_test::DeclaredChanges paused;
    if (silences) paused.results = {qel_test::wram_cells(0x7F3769), qel_test::dp_cells(0xF5)};
    qel_test::expect_declared_changes(h, m.entry, paused);
  }
}

// A deadline anywhere in a member: the yield resumes exactly.
TEST_F(LevelLogicTest, DeadlinesInsideAMemberResumeExactly) {
  for (const char* name : {"CODE_809756", "CODE_80992F", "CODE_809897"}) {
    SCOPED_TRACE(name);
    const Member& m = member(name);
    start(false, 0x0024, 0, 0x8000);
    boot_test::expect_each_cut_yields(h, m.entry, boot_test::offsets_every(56, 1600));
  }
}

// ---- with the callees themselves ----------------------------------------------

// The members with the joypad read, the pause check, the sound starts, the
// sprite-table build's start and end, the late-drawn actors, the
// palette-effect driver and the band scroll as listed; the placed objects,
// actors, camera, streaming, sprite layer and screen effects stay stubs
// (each a subsystem that needs a level), the sprite layer's drawing one
// entry.
class LevelLogicRealCalleesTest : public LevelLogicTest {
 protected:
  void SetUp() override {
    LevelLogicTest::SetUp();
    boot_test::place_real_frame_callees(h);
    qel_test::place_stubs(h, {boot_test::drawing_stub(0xB8B503)});
    h.place(qel_listing::boot_level_logic);  // the band scroll's code over its stub
    h.add_routine(0x809ACD, CODE_809ACD_M0X0);
  }
};

// A running frame: the pads read into their words, the sprite table started
// (the high table cleared, the pointer at its start) before the sprite
// layer draws and ended after it (the rest hidden), one brightness step,
// and the band bytes from the camera; the stubs' calls in the stated order
// with the build's passes between the streaming and the sprite layer.
TEST_F(LevelLogicRealCalleesTest, RunningFrameReadsThePadsBuildsTheSpriteTableAndStepsTheBrightness) {
  const boot_test::FrameState f{};
  start(false, 0, 0, 0, [f] {
    f.prepare();
    qel_test::set_wram16(0x7E0000 + wram::Camera_X, 0x0100);
    qel_test::set_wram16(0x7E1B29, 0x0000);  // no late-drawn actor
  });
  const MachineOutcome o = boot_test::run_both(h, 0x809728);
  std::vector<uint16_t> calls = {0xF8A2, 0x8000, 0x9BEC, 0x8B60};
  calls.insert(calls.end(), boot_test::kOamPassTags.begin(), boot_test::kOamPassTags.end());
  calls.insert(calls.end(), {0xB503, 0x8F0E});
  EXPECT_EQ(stub_test::logged_calls(o), calls);
  boot_test::FrameState::expect_pads(o, 0x0080);
  boot_test::FrameState::expect_sprite_table(o, 1);
  boot_test::FrameState::expect_brightness_stepped(o);
  const uint8_t bands[4] = {0x00, 0x10, 0x20, 0x30};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(o.wram[0x0698 + 3 * k], bands[k]) << k;
  EXPECT_EQ(o.s, 0x01FF);
}

// A paused frame of a minecart member, the pause's delay run out: the
// alternate channel's effect 0 goes out first, then, when the pad the reader
// read holds Start, the pause ends with effect $2D on the second alternate
// channel; without Start the pause goes on and nothing more is sent.
// What the sound command handshake logs: its tag, then X, the channel x 256
// OR the effect.
struct SoundCommand {
  uint16_t tag, x;
  bool operator==(const SoundCommand&) const = default;
};
QEL_TEST_PRINTABLE_ROW(SoundCommand)

TEST_F(LevelLogicRealCalleesTest, PausedMinecartFrameEndsOnTheStartThePadsRead) {
  for (const bool start_held : {true, false}) {
    SCOPED_TRACE(start_held);
    const boot_test::FrameState f{.pad1 = start_held ? static_cast<uint16_t>(kPadStart) : uint16_t{0}};
    start(true, 0, 0, 0, [f] {
      f.prepare();
      qel_test::set_wram16(0x7E1E33, 0x0000);
      qel_test::set_wram16(0x7E0028, 0x0100);
      qel_test::set_wram16(0x7E1E3D, 0x7777);
    });
    const MachineOutcome o = boot_test::run_both(h, 0x8097EC);
    std::vector<SoundCommand> sent = {{qel_test::kTagSoundCommand, static_cast<uint16_t>(qel_test::sound_channel(0xBFFAF6, 1) << 8)}};
    if (start_held) {
      sent.push_back({qel_test::kTagSoundCommand, static_cast<uint16_t>(qel_test::sound_channel(0xBFFB27, 1) << 8 | 0x2D)});
    }
    EXPECT_EQ(qel_test::read_rows<SoundCommand>(o.wram), sent);
    EXPECT_EQ(qel_test::word(o, 0x0510), start_held ? 0x1000 : 0x0000);
    EXPECT_EQ(qel_test::word(o, 0x0579), start_held ? 0x0200 : 0x0240);
    EXPECT_EQ(qel_test::word(o, 0x1E3D), start_held ? 0x0000 : 0x7777);
    EXPECT_EQ(qel_test::word(o, 0x1E33), 0xFFFF);
    EXPECT_EQ(qel_test::word(o, 0x0028), 0x00FF);
    EXPECT_EQ(o.wram[0x13769] | o.wram[0x1376A] << 8, 0x0000);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// ---- the band scroll and the empty routine -------------------------------------

TEST(BandScroll, WritesTheHighBytesOfFourBandsUnlessSuppressed) {
  DiffHarness h;
  h.place(qel_listing::boot_level_logic);
  h.add_routine(0x809ACC, CODE_809ACC_M0X0);
  h.add_routine(0x809ACD, CODE_809ACD_M0X0);
  struct Case {
    uint16_t state;
    uint8_t fraction;  // $088A; the word there is this byte and Camera_X's low byte
    uint16_t camera_x;
    uint8_t bytes[4];
    bool written;
  };
  const Case cases[] = {
      {0x0000, 0x00, 0x0100, {0x00, 0x10, 0x20, 0x30}, true},
      {0x0002, 0x80, 0x0123, {0x04, 0x16, 0x28, 0x3B}, true},
      {0x0001, 0x00, 0x0100, {0x99, 0x99, 0x99, 0x99}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera_x);
    h.on_start([c](CpuState&) {
      for (uint32_t a = 0x0698; a < 0x06A4; ++a) g_ram[a] = 0x99;
      qel_test::set_wram16(0x7E1DF1, c.state);
      g_ram[0x088A] = c.fraction;
      qel_test::set_wram16(0x7E088B, c.camera_x);
    });
    MachineOutcome interpreted = h.run(0x809ACD, {.way = RunWay::Interpreted});
    const MachineOutcome compiled = h.run(0x809ACD);
    // The body counts the loop's indexed store at 5 cycles, as the data sheet
    // does; the interpreter adds one while the index registers are 16 bits.
    if (c.written) {
      EXPECT_EQ(interpreted.cycles, compiled.cycles + 4);
      interpreted.cycles = compiled.cycles;
    }
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    qel_test::expect_same_when_entry_varied(h, 0x809ACD, compiled, {});
    for (int k = 0; k < 4; ++k) EXPECT_EQ(compiled.wram[0x0698 + 3 * k], c.bytes[k]) << k;
    EXPECT_EQ(compiled.wram[0x0699], c.written ? 0x00 : 0x99);  // the STZ's high byte
    EXPECT_EQ(compiled.wram[0x069C], 0x99);
  }
  const MachineOutcome interpreted = h.run(0x809ACC, {.way = RunWay::Interpreted});
  EXPECT_EQ(qel_test::outcome_diff(interpreted, h.run(0x809ACC)), "");
}

}  // namespace
