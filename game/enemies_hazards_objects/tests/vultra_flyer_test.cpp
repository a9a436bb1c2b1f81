// The flying Vultra (type 0x4F) run through its type main in a synthetic
// level, frame by frame, the bodies against the interpreter every frame:
// its flight by the movement routine of its spawn data with the contact
// test and keep-alive check, the defeat by any hit event in the frame it is
// seen, the fall until it is freed outside the camera window, and frame
// deadlines at the given addresses. Expectations follow the stated
// behaviour.
#include "game/enemies_hazards_objects/enemies_hazards_objects_vultra_flyer.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_vultra_flyer.image.h"
#include "game/enemies_hazards_objects/tests/vultra_fixture.h"

namespace {

using namespace eho_vultra_test;

const RoutineRow kFlyerRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_vultra_flyer.routine_rows.inc"
};

constexpr uint32_t kMain = 0xBF8417, kBody = 0xB686CD, kFlying = 0xB686DC, kFallingState = 0xB686F5,
                   kDefeatTest = 0xB68705;
const std::set<uint32_t> kGiven = {kBody, kFlying, kFallingState, kDefeatTest};
constexpr uint16_t kRoute = 0x0012;  // the movement routine of its spawn data

class FlyingVultra : public ::testing::Test {
 protected:
  Level lv{qel_listing::enemies_hazards_objects_vultra_flyer, kFlyerRows};

  void SetUp() override {
    // The state table behind the body's jump.
    lv.h.rom().put16(0xB686D8, 0x86DC);
    lv.h.rom().put16(0xB686DA, 0x86F5);
  }

  void level(uint16_t state = 0, uint16_t event = 0) {
    const uint16_t s = lv.slot;
    lv.start([=] {
      only_player_and(s, 0x4F, state, event);
      set_field(wram::Sprite_Var152D, s, kRoute);
      set_field(wram::Sprite_XSpeed, s, 0x0123);
      set_field(wram::Sprite_YSpeed, s, 0xFF00);
      set_field(wram::Sprite_CurrentOamZ, s, 0x00C0);
      set_field(wram::Sprite_Var11A1, s, 0x0006);
      set_field(wram::Sprite_Animation, s, 0x0055);
    });
  }
};

const std::vector<uint16_t> kFlyFrame = {kMovement, kAnimAdvance, kContact, kKeepAlive};
const std::vector<uint16_t> kHitFrame = {kMovement, kAnimAdvance, kAnimStart, kSound};
const std::vector<uint16_t> kFallFrame = {kMovement, kAnimAdvance, kDespawn};

TEST_F(FlyingVultra, FlyingVultrasFlyTheirMovementRoutineAndFallWhenHit) {
  level();
  const uint16_t s = lv.slot;
  // A flying frame from the pattern: nothing changes but the animation
  // stand-in's step count.
  lv.expect_first_frame_changes(kMain, {qel_test::wram_cells(kAdvances)});
  for (int f = 0; f < 3; ++f) {
    const MachineOutcome o = lv.frame(kMain);
    EXPECT_EQ(callees(o), kFlyFrame) << "flying frame " << f;
    EXPECT_EQ(calls(o)[0], (Call{kMovement, kRoute}));
    EXPECT_EQ(field(o, wram::Sprite_State, s), 0);
  }
  // Another actor's hit: in that frame the flight and the step have run,
  // then the defeat; no contact test, no keep-alive check.
  lv.before_each([s] { set_field(wram::Sprite_HitEvent, s, 0x0001); });
  MachineOutcome o = lv.frame(kMain);
  lv.before_each(nullptr);
  EXPECT_EQ(callees(o), kHitFrame);
  EXPECT_EQ(calls(o)[0], (Call{kMovement, kRoute}));
  EXPECT_EQ(calls(o)[2], (Call{kAnimStart, 0x00FD}));
  EXPECT_EQ(calls(o)[3], (Call{kSound, 0x0067}));
  EXPECT_EQ(field(o, wram::Sprite_Animation, s), 0x00FD);  // started after the step: its first frame shows
  EXPECT_EQ(field(o, wram::Sprite_State, s), 1);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, s), 0);
  EXPECT_EQ(field(o, wram::Sprite_Var11A1, s), 0);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, s), 0x0600);
  EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, s), 0x00F4);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, s), 0x0123);  // kept
  // The fall: movement routine $64 and the despawn test, never flying again.
  for (int f = 0; f < 3; ++f) {
    o = lv.frame(kMain);
    EXPECT_EQ(callees(o), kFallFrame) << "fall frame " << f;
    EXPECT_EQ(calls(o)[0], (Call{kMovement, 0x0064}));
    EXPECT_EQ(field(o, wram::Sprite_State, s), 1);
    EXPECT_EQ(field(o, wram::Sprite_Type, s), 0x4F);
  }
  lv.before_each([] { set16(kOutside, 1); });
  o = lv.frame(kMain);
  EXPECT_EQ(callees(o), kFallFrame);
  EXPECT_EQ(field(o, wram::Sprite_Type, s), 0);
}

TEST_F(FlyingVultra, AnyNonZeroHitEventDefeatsItAndIsCleared) {
  for (const uint16_t event : {0x0001, 0x0020, 0x0004, 0x0002, 0x8000, 0xFFFF}) {
    SCOPED_TRACE(event);
    level(0, event);
    // From the pattern nothing changes but the defeat's five words, the
    // animation the start stand-in stores and its step count.
    std::vector<qel_test::Cells> defeat = {qel_test::wram_cells(kAdvances)};
    for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_State, wram::Sprite_Var11A1, wram::Sprite_YSpeed,
                                wram::Sprite_CurrentOamZ, wram::Sprite_Animation}) {
      defeat.push_back(qel_test::field_cells(base, lv.slot));
    }
    lv.expect_first_frame_changes(kMain, defeat);
    const MachineOutcome o = lv.frame(kMain);
    EXPECT_EQ(callees(o), kHitFrame);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, lv.slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_State, lv.slot), 1);
  }
}

TEST_F(FlyingVultra, TheDefeatTestReportsInTheCarry) {
  // Called near, as the flying state calls it: carry clear and nothing
  // touched without an event, carry set after a defeat.
  for (const uint16_t event : {0x0000, 0x0010}) {
    SCOPED_TRACE(event);
    level(0, event);
    const MachineOutcome o = qel_test::run_both(lv.h, kDefeatTest);
    EXPECT_EQ(o.flag_c, event != 0 ? 1 : 0);
    EXPECT_EQ(field(o, wram::Sprite_State, lv.slot), event != 0 ? 1 : 0);
    EXPECT_EQ(callees(o), event != 0 ? (std::vector<uint16_t>{kAnimStart, kSound}) : std::vector<uint16_t>{});
  }
}

TEST_F(FlyingVultra, FramesCutAtTheDeadlineYieldAtTheGivenAddresses) {
  struct Case {
    const char* what;
    uint16_t state, event;
    std::set<uint32_t> must;
  };
  const Case cases[] = {
      {"flying", 0, 0, {kBody, kFlying, kDefeatTest}},
      {"hit", 0, 0x0020, {kBody, kFlying, kDefeatTest}},
      {"falling", 1, 0, {kBody, kFallingState}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    level(k.state, k.event);
    lv.expect_cuts(kMain, kBody, 0xB68738, kGiven, k.must);
  }
}

TEST_F(FlyingVultra, EveryRoutineHasItsBodyAndRecordInTheGameTable) {
  qel_test::expect_m0x0_records(kFlyerRows);
  EXPECT_EQ(std::size(kFlyerRows), kGiven.size());
}

// The flight with the real callees: the animation engine shows a narrow
// and a wide pose in turn (one frame each), and the real contact test
// builds the Vultra's box from the pose just shown, so the player standing
// on the wide box's right edge (and, in the second run, one pixel past it)
// is hurt only in the frames of the wide pose: grounded, the stomp rule
// hurts it, and the contact effect comes from the template $B5:884B in the
// high slots through the real spawn. The keep-alive check follows the
// touch whatever it left in X, Y and the data bank. A hit event then
// defeats the Vultra through the real animation start and sound start
// (Level_Type 0: channel 5), and the real despawn frees it outside the
// camera window. Only the movement routines stay stubs.
TEST_F(FlyingVultra, FliesTouchesAndFallsThroughTheRealCallees) {
  DiffHarness& h = lv.h;
  place_real_callees(h);
  constexpr uint16_t kEffectType = 0x00E5, kEffectSlot = 0x001E, kPlayer = 0x0002;
  qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, kEffectType}});
  constexpr uint16_t kNarrow = qel_test::kNarrowPose, kWide = qel_test::kWidePose, kDefeatPose = 0x004C;
  anim_test::Script fly(0xF800), defeat(0xF880);
  for (int i = 0; i < 8; ++i) fly.frame(1, i % 2 ? kWide : kNarrow);
  fly.frame(0x7F, kNarrow);
  defeat.frame(0x7F, kDefeatPose);
  qel_test::put_animation_script(h, fly);
  qel_test::put_animation_script(h, defeat, 0xFD);

  const uint16_t edge = qel_test::wide_edge_player_x(kRealX);
  for (const uint16_t px : {edge, static_cast<uint16_t>(edge + 1)}) {
    SCOPED_TRACE(qel_test::hex_word(px));
    const bool touching = px == edge;
    level();
    const uint16_t s = lv.slot;
    lv.start([=] {
      only_player_and(s, 0x4F, 0, 0);
      set_field(wram::Sprite_Var152D, s, kRoute);
      real_window_picture(s, 0);
      set_field(wram::Sprite_AnimTimer, s, 0);
      set_field(wram::Sprite_AnimSpeed, s, 0x0100);
      set_field(wram::Sprite_AnimScript, s, static_cast<uint16_t>(fly.start() + 0));
      set_field(wram::Sprite_XPos, kPlayer, px);
      set_field(wram::Sprite_YPos, kPlayer, qel_test::wide_edge_player_y(kRealY));
      set_field(wram::Sprite_Pose, kPlayer, qel_test::kTouchPlayerPose);
      set_field(wram::Sprite_Var11A1, kPlayer, 0x0001);
      set_field(wram::Sprite_ContactFlags, kPlayer, 0x0101);  // grounded
      set16(wram::Game_CurrentPlayer, 0);
    });
    lv.before_each([=] {
      set_field(wram::Sprite_HitEvent, kPlayer, 0);
      set_field(wram::Sprite_Type, kEffectSlot, 0);
      set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 28), 0);
    });
    for (int f = 0; f < 6; ++f) {
      SCOPED_TRACE(f);
      const MachineOutcome o = lv.frame(kMain);
      const bool wide = f % 2 == 1, hurt = wide && touching;
      EXPECT_EQ(calls(o), (std::vector<Call>{{kMovement, kRoute}}));
      EXPECT_EQ(field(o, wram::Sprite_Pose, s), wide ? kWide : kNarrow);
      EXPECT_EQ(field(o, wram::Sprite_HitEvent, kPlayer), hurt ? 1 : 0);
      EXPECT_EQ(field(o, wram::Sprite_Type, kEffectSlot), hurt ? kEffectType : 0);
      EXPECT_EQ(word_at(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 28)), hurt ? kEffectSlot : 0);
      EXPECT_EQ(field(o, wram::Sprite_Type, s), 0x4F);
      EXPECT_EQ(field(o, wram::Sprite_State, s), 0);
    }
    lv.before_each([=] {
      set_field(wram::Sprite_HitEvent, s, 0x0020);
      set_field(wram::Sprite_HitEvent, kPlayer, 0);
    });
    const MachineOutcome o = lv.frame(kMain);
    lv.before_each(nullptr);
    expect_sound_sent(o, 0x0567);  // channel 5 x 256 | $67
    EXPECT_EQ(field(o, wram::Sprite_State, s), 1);
    EXPECT_EQ(field(o, wram::Sprite_Animation, s), 0x00FD);
    EXPECT_EQ(field(o, wram::Sprite_Pose, s), kDefeatPose);  // started after this frame's step
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, s), 0x0600);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kPlayer), 0);  // no contact test in the defeat frame
    expect_fall_to_despawn(lv, kMain, 0x4F);
  }
}

}  // namespace
