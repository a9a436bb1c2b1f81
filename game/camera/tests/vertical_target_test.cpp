// The vertical camera target: the value each case hands the region clamp,
// Camera_ActorDownY, the 24.8 target with its fraction and sign bytes, the
// registers and data bank the bridge to bank $BC restores (Y and X crosswise),
// and the per-frame vertical step running into the follow filter. The clamp
// is a recording stub first, then the region routines themselves.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kTarget = 0x809F9A;
constexpr uint32_t kStep = 0x80A05B;
constexpr uint32_t kBridge = 0x80A144;
constexpr uint16_t kSlot = 4;
constexpr uint16_t kYBase = 0x0300;
constexpr uint16_t kCameraY = 0x0100;

// The clamp: keeps the value it was given at $1F10, leaves the data bank at
// $BC as the region clamp does, changes X and Y, and returns the word at
// $1F12.
const char* kClampStub = R"(
  org $BC:B069
  STA $1F10; PHK; PLB; LDX #$7777; LDY #$8888; LDA $1F12; RTL
)";

void actor_at(uint16_t down_y, uint16_t ground = 0x0000, uint16_t gap = 0x0010) {
  set16(wram::Level_YBase, kYBase);
  set16(wram::Camera_Y, kCameraY);
  set16(static_cast<uint16_t>(wram::Sprite_YPos + kSlot), static_cast<uint16_t>(kYBase - down_y));
  set16(static_cast<uint16_t>(wram::Sprite_GroundY + kSlot), ground);
  set16(static_cast<uint16_t>(wram::Sprite_SurfaceGap + kSlot), gap);
}

class VerticalTargetStubTest : public ListingTest {
 protected:
  void SetUp() override {
    load(qel_listing::camera_vertical_target, kVerticalTarget);
    m.place(kClampStub);
  }
};

struct ReferenceCase {
  const char* what;
  uint16_t flags, down_y, ground, gap;
  uint16_t to_clamp, actor_down_y;
};
const ReferenceCase kReferenceCases[] = {
    {"bit 3: the actor itself", 0x0008, 0x01B0, 0x0000, 0x0010, 0x0110, 0x01B0},
    {"bit 3: the surface gap is not read", 0x0008, 0x0120, 0x0000, 0x7FFF, 0x0080, 0x0120},
    {"ground negative: the actor itself", 0x0000, 0x01B0, 0x8000, 0x0010, 0x0110, 0x01B0},
    {"47 below the top: Camera_Y", 0x0000, kCameraY + 0x2F, 0x0000, 0x0010, 0x0060, kCameraY},
    {"at the top: Camera_Y", 0x0010, kCameraY, 0x0000, 0x0010, 0x0060, kCameraY},
    {"48 below the top: the surface", 0x0000, kCameraY + 0x30, 0x0000, 0x0010, 0x0080, kCameraY + 0x30},
    {"above the view: the surface (unsigned band test)", 0x0000, kCameraY - 0x20, 0x0000, 0x0010, 0x0030,
     kCameraY - 0x20},
    {"a negative gap", 0x0000, 0x01B0, 0x0000, 0xFFF0, 0x0120, 0x01B0},
};

TEST_F(VerticalTargetStubTest, TheValueHandedToTheClampForEachCase) {
  for (const ReferenceCase& c : kReferenceCases) {
    for (const uint16_t clamped : {0x0010, 0xFFF0, 0x8000, 0x7FFF}) {
      SCOPED_TRACE(testing::Message() << c.what << std::hex << ", clamped to $" << clamped);
      m.on_start([c, clamped](CpuState& cpu) {
        cpu.y = kSlot;
        cpu.x = 0x9999;
        actor_at(c.down_y, c.ground, c.gap);
        set16(wram::Level_StatusFlags, c.flags);
        set16(0x1F12, clamped);
        set32(wram::Camera_TargetY, 0x5A5A5A5A);
      });
      const MachineOutcome o = run_all_ways(m, kTarget);
      EXPECT_EQ(w(o, 0x1F10), c.to_clamp);
      EXPECT_EQ(w(o, wram::Camera_ActorDownY), c.actor_down_y);
      // The target: fraction $80, the whole pixels, the sign byte.
      EXPECT_EQ(d(o, wram::Camera_TargetY), (clamped & 0x8000 ? 0xFF000000u : 0u) | uint32_t{clamped} << 8 | 0x80);
      EXPECT_EQ(o.a, clamped);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, kSlot);
      EXPECT_EQ(o.db, 0x80);
      EXPECT_EQ(w(o, wram::Sprite_CurrentSlot), kSlot);
      EXPECT_EQ(w(o, wram::Camera_Y), kCameraY);
    }
  }
}

TEST_F(VerticalTargetStubTest, TheBridgeSwapsXAndYAndRestoresTheDataBank) {
  m.on_start([](CpuState& cpu) {
    cpu.a = 0x0042;
    cpu.x = 0x1111;
    cpu.y = 0x2222;
    set16(0x1F12, 0x0123);
  });
  const MachineOutcome o = run_all_ways(m, kBridge);
  EXPECT_EQ(w(o, 0x1F10), 0x0042);
  EXPECT_EQ(o.a, 0x0123);
  EXPECT_EQ(o.y, 0x1111);
  EXPECT_EQ(o.x, 0x2222);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(o.s, 0x01FF);
}

TEST_F(VerticalTargetStubTest, DeadlinesYieldAtTheStepsAndResume) {
  struct Path {
    uint16_t down_y, flags;  // the actor's place (actor_at) and Level_StatusFlags
    uint16_t clamped;        // what the clamp stub returns
    std::vector<uint32_t> steps;
  };
  const Path paths[] = {
      {kCameraY + 0x10, 0x0000, 0x0010,
       {kTarget, 0x809FAE, 0x809FB3, 0x809FC5, 0x809FD9, kBridge, 0x80A14A, 0x809FE0, 0x809FE8}},
      {kCameraY + 0x40, 0x0000, 0x0010, {0x809FD2, 0x809FD9}},
      {0x0100, 0x0008, 0xFFF0, {0x809FEC, 0x809FD9, 0x809FE0, 0x809FE5, 0x809FE8}},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(testing::Message() << std::hex << "down y $" << p.down_y << " flags $" << p.flags);
    m.on_start([&p](CpuState& cpu) {
      cpu.y = kSlot;
      actor_at(p.down_y);
      set16(wram::Level_StatusFlags, p.flags);
      set16(0x1F12, p.clamped);
    });
    expect_yields_at(cut_everywhere(m.h, kTarget), p.steps);
  }
}

// ---- with the region routines ------------------------------------------------------------

class VerticalTargetTest : public ::testing::Test {
 protected:
  Machines m;
  Level level;
  void SetUp() override {
    qel_test::reset_runtime();
    place_listings(m.h);
    place_listings(m.plain);
    level.regions = {{0x0000, 0x0040, 0x0180, 0}, {0x0400, 0x0100, 0x0120, 1}};
    level.place(m);
    add_all_routines(m.h);
  }
  void start(uint16_t x, uint16_t down_y, uint16_t flags) {
    const uint16_t number = level.number;
    m.on_start([=](CpuState& cpu) {
      cpu.y = kSlot;
      set16(wram::Level_Number, number);
      set16(wram::Camera_RegionIndex, 0);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + kSlot), x);
      actor_at(down_y);
      set16(wram::Level_StatusFlags, flags);
      set32(wram::Camera_FollowY, fixed(0x00C0, 0x80));
      set16(wram::Camera_AccelShiftY, 3);
      set16(wram::Camera_StepShiftY, 4);
    });
  }
};

// The target clamped by the actor's region, or capped at $011F.
TEST_F(VerticalTargetTest, TargetsClampedByTheRegion) {
  struct Case {
    uint16_t x, down_y, flags, target;
  };
  const Case cases[] = {
      {0x0100, 0x01B0, 0x0000, 0x0100},  // $01A0 - $A0 = $0100 inside $40..$180
      {0x0100, 0x0300, 0x0008, 0x0180},  // above the maximum
      {0x0100, 0x0020, 0x0008, 0x0040},  // below the minimum (negative before the clamp)
      {0x0500, 0x01B0, 0x0000, 0x0100},  // the second region
      {0x0500, 0x0300, 0x0008, 0x0120},
      {0x0500, 0x0300, 0x0018, 0x011F},  // bit 4: only the cap
      {0x0500, 0x0020, 0x0018, 0xFF80},  // no lower limit: the sign byte $FF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "x $" << c.x << " down-Y $" << c.down_y << " flags $" << c.flags);
    start(c.x, c.down_y, c.flags);
    const auto rom = rom_of(m.h);
    const MachineOutcome o = run_against_model(
        m, kTarget, [&rom](camera_model::Ram& r) { camera_model::vertical_target(r, rom, kSlot); });
    EXPECT_EQ(w(o, 0x1A50), c.target);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.y, kSlot);
    EXPECT_EQ(o.db, 0x80);
  }
}

// The per-frame vertical step: the target, then the follow filter, whose
// return goes to the step's caller.
TEST_F(VerticalTargetTest, TheStepRunsOnIntoTheFollowFilter) {
  for (const uint16_t flags : {0x0000, 0x0008, 0x0010}) {
    SCOPED_TRACE(flags);
    start(0x0500, 0x0180, flags);
    const auto rom = rom_of(m.h);
    const MachineOutcome o = run_against_model(m, kStep, [&rom](camera_model::Ram& r) {
      camera_model::vertical_target(r, rom, kSlot);
      camera_model::vertical_follow(r);
    });
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_NE(d(o, wram::Camera_FollowY), fixed(0x00C0, 0x80));  // the filter moved
    EXPECT_LE(o.interpreted_instructions, 3u);
  }
  start(0x0500, 0x0180, 0);
  expect_yields_at(cut_everywhere(m.h, kStep), {kStep, kTarget, kBridge, 0xBCB069, 0x80A14A, 0x809FE0, 0x80A05E,
                                              0x80A081, 0x80A0A6, 0x80A0D6});
}

}  // namespace
