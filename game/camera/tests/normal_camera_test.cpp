// The per-frame normal camera: the screen shake, the hold while actors are
// frozen, the actor followed, the speed ramp, the order of the target calls
// and the clamp and commit of Camera_X and Camera_Y. The horizontal and
// vertical targets are recording stubs here (they run in the interpreter);
// the shake, the frame, the clamp and the slot of the character under
// control run as bodies.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kShake = 0x809BB0;
constexpr uint32_t kFrame = 0x809BEC;
constexpr uint32_t kClamp = 0x809C8F;

// Stubs for the two targets: each appends (its address, Y) to a log at
// $1F02 (byte count at $1F00). The horizontal target keeps Y, as the real
// one does, and changes X; the vertical one changes Y.
const char* kTargetStubs = R"(
  org $80:9CD0
  LDX $1F00; LDA #$9CD0; STA $1F02,X; TYA; STA $1F04,X; INX; INX; INX; INX; STX $1F00; LDX #$DDDD; RTS
  org $80:A05B
  LDX $1F00; LDA #$A05B; STA $1F02,X; TYA; STA $1F04,X; INX; INX; INX; INX; STX $1F00; LDY #$CCCC; RTS
)";

struct Call {
  uint16_t target, y;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> out;
  for (uint16_t i = 0; i < w(o, 0x1F00); i += 4) {
    out.push_back({w(o, static_cast<uint16_t>(0x1F02 + i)), w(o, static_cast<uint16_t>(0x1F04 + i))});
  }
  return out;
}

class NormalCameraTest : public ::testing::Test {
 protected:
  Machines m;
  Level level;
  void SetUp() override {
    qel_test::reset_runtime();
    m.place(qel_listing::camera_normal_camera);
    m.place(qel_listing::camera_player_slot);
    m.place(kTargetStubs);
    // A pair of its own in every entry, so that the entry read shows.
    for (size_t n = 0; n < level.ramp.size(); ++n) {
      level.ramp[n] = {static_cast<uint16_t>(0x0100 + n), static_cast<uint16_t>(0x0200 + n)};
    }
    level.place(m);
    add_routine_lists(m.h, kNormalCamera, kPlayerSlot);
  }
};

// ---- the shake -----------------------------------------------------------------------

struct ShakeCase {
  uint16_t frame, amplitude, phase;
  uint16_t offset;  // both offsets afterwards ($7777: untouched)
  uint16_t amplitude_after, phase_after;
};
const ShakeCase kShakeCases[] = {
    {0x0005, 5, 0x0000, 0x7777, 5, 0x0000},   // not a fourth frame: nothing
    {0x0001, 5, 0xFFFF, 0x7777, 5, 0xFFFF},
    {0x0008, 5, 0x0000, 0x0005, 5, 0xFFFF},   // +amplitude, the phase flips
    {0x000C, 5, 0xFFFF, 0xFFFB, 3, 0x0000},   // -amplitude, then 5 - 2
    {0x0000, 2, 0xFFFF, 0xFFFE, 1, 0x0000},   // 2 - 1
    {0x0004, 1, 0xFFFF, 0xFFFF, 0, 0x0000},   // half of 1 is 0: the amplitude ends
    {0x0010, 0, 0x0000, 0x0000, 0, 0xFFFF},   // amplitude 0 keeps writing 0
    {0x0010, 0, 0xFFFF, 0x0000, 0, 0x0000},
    {0x0010, 0x8001, 0xFFFF, 0x7FFF, 0x4001, 0x0000},  // $8001 - $4000
    {0x0010, 7, 0x1234, 0x0007, 7, 0xEDCB},   // any phase with bit 15 clear counts as 0
};

TEST_F(NormalCameraTest, ShakeOffsetsEveryFourthFrame) {
  for (const ShakeCase& c : kShakeCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "frame $" << c.frame << " amplitude $" << c.amplitude << " phase $"
                                    << c.phase);
    m.on_start([c](CpuState& cpu) {
      set16(wram::FrameCounter, c.frame);
      set16(wram::ScreenShake_Amplitude, c.amplitude);
      set16(wram::ScreenShake_Phase, c.phase);
      set16(wram::Camera_ShakeOffsetY, 0x7777);
      set16(wram::ScreenShake_Y, 0x7777);
      cpu.x = 0x1111;
      cpu.y = 0x2222;
    });
    const MachineOutcome o = run_all_ways(m, kShake, {.patterned = true});
    // The two offsets, the amplitude and the phase, nothing else.
    qel_test::expect_declared_changes(
        m.h, o,
        {.results = {qel_test::wram_cells(wram::Camera_ShakeOffsetY), qel_test::wram_cells(wram::ScreenShake_Y),
                     qel_test::wram_cells(wram::ScreenShake_Amplitude), qel_test::wram_cells(wram::ScreenShake_Phase)}});
    EXPECT_EQ(w(o, wram::Camera_ShakeOffsetY), c.offset);
    EXPECT_EQ(w(o, wram::ScreenShake_Y), c.offset);
    EXPECT_EQ(w(o, wram::ScreenShake_Amplitude), c.amplitude_after);
    EXPECT_EQ(w(o, wram::ScreenShake_Phase), c.phase_after);
    EXPECT_EQ(o.x, 0x1111);
    EXPECT_EQ(o.y, 0x2222);
  }
}

// A shake of 5 from phase 0, called on every frame: offsets change only on
// the fourth frames, and the amplitude falls 5, 3, 2, 1, 0 after each
// negative offset.
TEST_F(NormalCameraTest, AShakeDiesDownOverFrames) {
  std::vector<uint8_t> ram = start_wram(m.h, kShake);
  set16(wram::ScreenShake_Amplitude, 5);
  ram.assign(g_ram, g_ram + kWramSize);
  std::vector<int16_t> offsets;
  for (uint16_t frame = 8; frame < 8 + 4 * 10; ++frame) {
    m.on_start([&ram, frame](CpuState&) {
      std::copy(ram.begin(), ram.end(), g_ram);
      set16(wram::FrameCounter, frame);
    });
    const MachineOutcome o = run_all_ways(m, kShake);
    ram = o.wram;
    if (frame % 4 == 0) offsets.push_back(static_cast<int16_t>(w(o, wram::Camera_ShakeOffsetY)));
  }
  EXPECT_EQ(offsets, (std::vector<int16_t>{5, -5, 3, -3, 2, -2, 1, -1, 0, 0}));
}

// ---- the frame -----------------------------------------------------------------------

struct FrameStart {
  uint16_t freeze = 0, override_slot = 0, flags = 0, ramp = 0, player = 0;
};

void prepare_frame(Machines& m, const FrameStart& s) {
  m.on_start([s](CpuState&) {
    set16(wram::Sprite_FreezeMode, s.freeze);
    set16(wram::Camera_FollowSlotOverride, s.override_slot);
    set16(wram::Level_StatusFlags, s.flags);
    set16(wram::Camera_RampStep, s.ramp);
    set16(wram::Game_CurrentPlayer, s.player);
    set16(wram::Camera_AccelShiftX, 0x0099);
    set16(wram::Camera_StepShiftX, 0x0099);
    set16(wram::FrameCounter, 0x0008);
    set16(wram::ScreenShake_Amplitude, 4);
    set16(wram::Camera_X, 0x0100);
    set16(wram::Camera_Y, 0x0080);
    set16(wram::Camera_MinX, 0x0000);
    set16(wram::Camera_MaxX, 0x0400);
    set16(wram::Level_Type, 1);  // read by the clamp
    set16(0x1F00, 0);
  });
}

// While the actors are frozen (the mode negative or odd) the frame runs only
// the shake: no target, no ramp step, the override and the request kept.
TEST_F(NormalCameraTest, FrozenActorsHoldTheCamera) {
  for (const uint16_t freeze : {0xFFFE, 0x8000, 0x0001, 0x0003}) {
    SCOPED_TRACE(freeze);
    prepare_frame(m, {.freeze = freeze, .override_slot = 0x0004, .flags = 0x0080, .ramp = 6});
    const MachineOutcome o = run_all_ways(m, kFrame);
    EXPECT_TRUE(calls(o).empty());
    EXPECT_EQ(w(o, wram::Camera_RampStep), 6);
    EXPECT_EQ(w(o, wram::Camera_AccelShiftX), 0x0099);
    EXPECT_EQ(w(o, wram::Camera_FollowSlotOverride), 0x0004);
    EXPECT_EQ(w(o, wram::Level_StatusFlags), 0x0080);
    EXPECT_EQ(w(o, wram::Camera_X), 0x0100);
    EXPECT_EQ(w(o, wram::Camera_ShakeOffsetY), 4);  // the shake ran
  }
  prepare_frame(m, {.freeze = 0x0002});
  const MachineOutcome o = run_all_ways(m, kFrame);
  EXPECT_EQ(calls(o), (std::vector<Call>{{0x9CD0, 2}, {0xA05B, 2}}));
}

// The ramp: each frame with the request steps it (the request consumed, the
// other flags kept) and loads the entry's pair; a frame without it, or one
// that follows an override, goes back to step 0 with 3 and 5.
struct RampCase {
  const char* what;
  FrameStart start;
  uint16_t ramp_after;
  int entry;  // the ramp entry loaded, -1: the built-in pair 3, 5
  uint16_t flags_after, followed;
};
const RampCase kRampCases[] = {
    {"request at step 0", {.flags = 0x0080, .ramp = 0}, 1, 1, 0x0000, 2},
    {"request keeps other flags", {.flags = 0x02C8, .ramp = 4}, 5, 5, 0x0248, 2},
    {"request at step 14", {.flags = 0x0080, .ramp = 14}, 15, 15, 0x0000, 2},
    {"request at the top", {.flags = 0x0080, .ramp = 15}, 15, 15, 0x0000, 2},
    {"no request at step 9", {.flags = 0x0048, .ramp = 9}, 0, -1, 0x0048, 2},
    {"override with a request", {.override_slot = 0x0004, .flags = 0x0080, .ramp = 6}, 0, -1, 0x0080, 4},
    {"second player", {.player = 2}, 0, -1, 0x0000, 4},
    {"override in a two-player game", {.override_slot = 0x0010, .player = 1}, 0, -1, 0x0000, 0x10},
};

TEST_F(NormalCameraTest, SpeedRampAndFollowedSlot) {
  for (const RampCase& c : kRampCases) {
    SCOPED_TRACE(c.what);
    prepare_frame(m, c.start);
    const MachineOutcome o = run_all_ways(m, kFrame, {.patterned = true});
    // From the pattern: the shake's four words, the ramp and its pair, the
    // consumed request, the override, the clamped camera with the words the
    // clamp clears, and the targets' log; nothing else.
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(0x1F00, 2 + 4 * 2)}};
    for (const uint16_t a : {wram::Camera_ShakeOffsetY, wram::ScreenShake_Y, wram::ScreenShake_Amplitude,
                             wram::ScreenShake_Phase, wram::Camera_RampStep, wram::Camera_AccelShiftX,
                             wram::Camera_StepShiftX, wram::Level_StatusFlags, wram::Camera_FollowSlotOverride,
                             wram::Camera_X, wram::Camera_XFractionWord, wram::Camera_Y, wram::Camera_Y2}) {
      d.results.push_back(qel_test::wram_cells(a));
    }
    qel_test::expect_declared_changes(m.h, o, d);
    const auto pair = c.entry < 0 ? std::pair<uint16_t, uint16_t>{3, 5} : level.ramp[static_cast<size_t>(c.entry)];
    EXPECT_EQ(w(o, wram::Camera_RampStep), c.ramp_after);
    EXPECT_EQ(w(o, wram::Camera_AccelShiftX), pair.first);
    EXPECT_EQ(w(o, wram::Camera_StepShiftX), pair.second);
    EXPECT_EQ(w(o, wram::Level_StatusFlags), c.flags_after);
    EXPECT_EQ(w(o, wram::Camera_FollowSlotOverride), 0);
    EXPECT_EQ(calls(o), (std::vector<Call>{{0x9CD0, c.followed}, {0xA05B, c.followed}}));
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// The frame after an override: the pending request is consumed then.
TEST_F(NormalCameraTest, ARequestLeftByAnOverrideIsTakenOnTheNextFrame) {
  prepare_frame(m, {.override_slot = 0x0004, .flags = 0x0080, .ramp = 6});
  const MachineOutcome first = run_all_ways(m, kFrame);
  m.on_start([&first](CpuState&) {
    std::copy(first.wram.begin(), first.wram.end(), g_ram);
    set16(0x1F00, 0);
  });
  const MachineOutcome second = run_all_ways(m, kFrame);
  EXPECT_EQ(w(second, wram::Camera_RampStep), 1);
  EXPECT_EQ(w(second, wram::Camera_AccelShiftX), level.ramp[1].first);
  EXPECT_EQ(w(second, wram::Level_StatusFlags), 0x0000);
  EXPECT_EQ(calls(second), (std::vector<Call>{{0x9CD0, 2}, {0xA05B, 2}}));
}

// ---- the clamp and commit ----------------------------------------------------------------

struct ClampCase {
  const char* what;
  uint16_t min_x, max_x, x, y, type;
  uint16_t x_after, y_after;
  bool x_fraction_cleared, y2_cleared;
};
const ClampCase kClampCases[] = {
    {"inside", 0x0000, 0x0400, 0x0100, 0x0080, 1, 0x0100, 0x0080, false, false},
    {"at the left limit", 0x0040, 0x0400, 0x0040, 0x0080, 1, 0x0040, 0x0080, true, false},
    {"left of the left limit", 0x0040, 0x0400, 0x0010, 0x0080, 1, 0x0040, 0x0080, true, false},
    {"more than $8000 right of the left limit", 0x0000, 0x0400, 0x9000, 0x0080, 1, 0x0000, 0x0080, true, false},
    {"at the right limit", 0x0000, 0x0400, 0x0400, 0x0080, 1, 0x0400, 0x0080, false, false},
    {"right of the right limit", 0x0000, 0x0400, 0x0401, 0x0080, 1, 0x0400, 0x0080, true, false},
    {"limits crossed, camera left of both", 0x0300, 0x0100, 0x0200, 0x0080, 1, 0x0300, 0x0080, true, false},
    {"limits crossed, camera right of both", 0x0300, 0x0100, 0x0310, 0x0080, 1, 0x0100, 0x0080, true, false},
    {"above the level", 0x0000, 0x0400, 0x0100, 0xFFF0, 1, 0x0100, 0x0000, false, true},
    {"below $0200", 0x0000, 0x0400, 0x0100, 0x0201, 1, 0x0100, 0x0200, false, true},
    {"below $0200 in level type 9", 0x0000, 0x0400, 0x0100, 0x0201, 9, 0x0100, 0x0201, false, false},
    {"at $0200", 0x0000, 0x0400, 0x0100, 0x0200, 1, 0x0100, 0x0200, false, false},
    {"above the level in type 9", 0x0000, 0x0400, 0x0100, 0x8000, 9, 0x0100, 0x0000, false, true},
};

TEST_F(NormalCameraTest, ClampAndCommit) {
  for (const ClampCase& c : kClampCases) {
    SCOPED_TRACE(c.what);
    m.on_start([c](CpuState& cpu) {
      set16(wram::Camera_MinX, c.min_x);
      set16(wram::Camera_MaxX, c.max_x);
      set16(wram::Camera_XFractionWord, 0xAB00);
      set16(wram::Camera_X, c.x);
      set16(wram::Camera_Y, c.y);
      set16(wram::Camera_Y2, 0x5A5A);
      set16(wram::Level_Type, c.type);
      cpu.x = 0x0123;
      cpu.y = 0x0456;
    });
    const MachineOutcome o = run_all_ways(m, kClamp);
    EXPECT_EQ(w(o, wram::Camera_X), c.x_after);
    EXPECT_EQ(w(o, wram::Camera_Y), c.y_after);
    EXPECT_EQ(w(o, wram::Camera_XFractionWord), c.x_fraction_cleared ? 0x0000 : 0xAB00);
    EXPECT_EQ(w(o, wram::Camera_Y2), c.y2_cleared ? 0x0000 : 0x5A5A);
    EXPECT_EQ(o.x, 0x0123);
    EXPECT_EQ(o.y, 0x0456);
  }
}

// ---- deadlines -------------------------------------------------------------------------

TEST_F(NormalCameraTest, DeadlinesYieldAtTheStepsAndResume) {
  prepare_frame(m, {.flags = 0x0080, .ramp = 3});
  expect_yields_at(cut_everywhere(m.h, kFrame), {kFrame, kShake, 0x809BB8, 0x809BC4, 0x809BEF, 0x809BF4, 0x809BF9,
                                               0x809BA0, 0x809BFC, 0x809C07, 0x809C0F, 0x809C1D, 0x809C21, 0x809C47,
                                               0x809C4B, kClamp, 0x809C9F, 0x809CAD, 0x809CBA, 0x809CC1, 0x809CCF,
                                               0x809C4E});
  prepare_frame(m, {.override_slot = 0x0006, .ramp = 15});
  expect_yields_at(cut_everywhere(m.h, kFrame), {0x809C01, 0x809C34, 0x809C47});
  prepare_frame(m, {.flags = 0x0080, .ramp = 15});
  expect_yields_at(cut_everywhere(m.h, kFrame), {0x809C0F, 0x809C21});
  prepare_frame(m, {.freeze = 0xFFFF});
  expect_yields_at(cut_everywhere(m.h, kFrame), {0x809BEF, 0x809C4E});
  m.on_start([](CpuState&) {
    set16(wram::FrameCounter, 4);
    set16(wram::ScreenShake_Phase, 0xFFFF);
    set16(wram::ScreenShake_Amplitude, 3);
  });
  expect_yields_at(cut_everywhere(m.h, kShake), {kShake, 0x809BB8, 0x809BC0, 0x809BC4, 0x809BD6, 0x809BDC});
  m.on_start([](CpuState&) {
    set16(wram::Camera_MinX, 0x0100);
    set16(wram::Camera_X, 0x0000);
    set16(wram::Camera_Y, 0xFFFF);
  });
  expect_yields_at(cut_everywhere(m.h, kClamp), {kClamp, 0x809C97, 0x809CAD, 0x809CB2, 0x809CCF});
  m.on_start([](CpuState&) {
    set16(wram::Camera_MinX, 0x0000);
    set16(wram::Camera_MaxX, 0x0010);
    set16(wram::Camera_X, 0x0020);
    set16(wram::Camera_Y, 0x0300);
    set16(wram::Level_Type, 1);
  });
  expect_yields_at(cut_everywhere(m.h, kClamp), {0x809C9F, 0x809CA7, 0x809CBA, 0x809CC1, 0x809CC9});
}

}  // namespace
