// The light-switch barrel: a touch by the active player withdraws the light
// request and loads the lit time, the next frame raises the request, then
// the barrel rests 33 frames and until the player has left it. Its look
// follows bit 8 of $0579 and the level number.
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/enemies_hazards_objects/tests/lights_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"

namespace {

using namespace lights_test;

void barrel(Machine& m, uint16_t slot, uint16_t lit_time) {
  m.set(wram::Sprite_CurrentSlot, slot);
  m.set_field(wram::Sprite_Type, slot, 0x63);
  m.set_field(kLitTime, slot, lit_time);
  m.set_field(wram::Sprite_Type, kPlayer, 0x01);
}

// The look as the level and bit 8 choose it: (pose, palette id).
struct Look {
  uint16_t pose, palette;
};
Look expected_look(uint16_t level, bool requested) {
  const bool second = level == 0x31 || level == 0x3C || level == 0x82 || level == 0x83 || level == 0xCD;
  if (second) return requested ? Look{0x185C, 0x8D0A} : Look{0x1858, 0x8CEC};
  return requested ? Look{0x1860, 0x8CCE} : Look{0x1864, 0x8CB0};
}

class LightSwitchBarrelTest : public LightsTest {};

// The touch, the switching frame and the rest, frame by frame, the player
// leaving the barrel after 40 frames.
TEST_F(LightSwitchBarrelTest, LightSwitchBarrelReactsToTouchByRaisingTheLightRequestAndSettingTheLitTime) {
  Machine m;
  barrel(m, kBarrelSlot, 0x0258);
  m.set(kFlags, kRequest | kLightsOn | 0x0001);
  m.set(kTimeLeft, 0x0010);
  // Untouched and idle: the touch test, the look, the keep-alive check.
  MachineOutcome o = run_frame(m, kBarrel);
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 0);
  EXPECT_EQ(word(o, kFlags), kRequest | kLightsOn | 0x0001);
  EXPECT_EQ(word(o, kTimeLeft), 0x0010);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kHitbox, kOverlap, 0x0041, kPalette, 0x8CCE, kBarrelSlot, kKeepAlive}));
  // The touch: request withdrawn, the lit time loaded, rest countdown $20.
  m.set(kScriptTouch, 1);
  o = run_frame(m, kBarrel);
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 2);
  EXPECT_EQ(field(o, kRest, kBarrelSlot), 0x0020);
  EXPECT_EQ(word(o, kFlags), kLightsOn | 0x0001);
  EXPECT_EQ(word(o, kTimeLeft), 0x0258);
  EXPECT_EQ(field(o, wram::Sprite_Pose, kBarrelSlot), 0x1864);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kHitbox, kOverlap, 0x0041, kPalette, 0x8CB0, kBarrelSlot, kKeepAlive}));
  // The next frame raises the request again, with no touch test.
  o = run_frame(m, kBarrel);
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 1);
  EXPECT_EQ(word(o, kFlags), kRequest | kLightsOn | 0x0001);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPalette, 0x8CCE, kBarrelSlot}));
  // 33 frames of rest ($20 down to $FFFF) without a touch test; then the
  // player still on it keeps it resting.
  for (int frame = 0; frame < 33; ++frame) {
    SCOPED_TRACE(frame);
    o = run_frame(m, kBarrel);
    EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 1);
    EXPECT_EQ(field(o, kRest, kBarrelSlot), static_cast<uint16_t>(0x001F - frame));
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPalette, 0x8CCE, kBarrelSlot}));
  }
  for (int frame = 0; frame < 7; ++frame) {
    o = run_frame(m, kBarrel);
    EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 1);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kHitbox, kOverlap, 0x0041, kPalette, 0x8CCE, kBarrelSlot}));
  }
  // The touch from work RAM filled with the pattern: nothing changes but
  // the state, the rest countdown, the flags, the lit time and the pose.
  {
    Machine p;
    p.fill_with_pattern();
    barrel(p, kBarrelSlot, 0x0258);
    p.set_field(wram::Sprite_State, kBarrelSlot, 0);
    p.set(wram::Level_Number, 0x0001);
    p.set(kFlags, kRequest | kLightsOn | 0x0001);
    p.set(kScriptTouch, 1);
    const MachineOutcome touched = run_frame(p, kBarrel);
    EXPECT_EQ(field(touched, wram::Sprite_State, kBarrelSlot), 2);
    qel_test::expect_declared_changes(
        h, touched,
        {.results = {qel_test::field_cells(wram::Sprite_State, kBarrelSlot), qel_test::field_cells(kRest, kBarrelSlot),
                     qel_test::wram_cells(kFlags), qel_test::wram_cells(kTimeLeft),
                     qel_test::field_cells(wram::Sprite_Pose, kBarrelSlot)}});
  }
  // The player leaves: idle again; the next touch counts anew.
  m.set(kScriptTouch, 0);
  o = run_frame(m, kBarrel);
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 0);
  m.set(kTimeLeft, 0x0003);
  m.set(kScriptTouch, 1);
  o = run_frame(m, kBarrel);
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 2);
  EXPECT_EQ(word(o, kTimeLeft), 0x0258);
  EXPECT_EQ(word(o, kFlags), kLightsOn | 0x0001);
}

// The look in each level kind, with and without the request, and the same
// look run for another actor (the controller) acting on that actor.
TEST_F(LightSwitchBarrelTest, LookShowsTheRequestWithTheSecondPairInFiveLevels) {
  for (const uint16_t level : {uint16_t{0x0031}, uint16_t{0x003C}, uint16_t{0x0082}, uint16_t{0x0083},
                               uint16_t{0x00CD}, uint16_t{0x0001}, uint16_t{0x0032}, uint16_t{0x00CC},
                               uint16_t{0x0131}}) {
    for (const bool requested : {false, true}) {
      for (const uint16_t slot : {kBarrelSlot, kControllerSlot}) {
        SCOPED_TRACE(testing::Message() << std::hex << level << " " << requested << " " << slot);
        Machine m;
        m.fill_with_pattern();
        m.set(wram::Sprite_CurrentSlot, slot);
        m.set(wram::Level_Number, level);
        m.set(kFlags, requested ? kRequest : 0);
        m.clear_log();
        h.on_start([&m](CpuState&) { std::memcpy(g_ram, m.ram.data(), m.ram.size()); });
        const MachineOutcome o = qel_test::run_both(h, kLook, {.call_kind = kCallKindJsr});
        const Look look = expected_look(level, requested);
        EXPECT_EQ(field(o, wram::Sprite_Pose, slot), look.pose);
        // From the pattern nothing changes but the pose.
        qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_Pose, slot)}});
        EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPalette, look.palette, slot}));
      }
    }
  }
}

// Two barrels touched in one frame: both load the lit time, the higher slot
// runs later and its time stays.
TEST_F(LightSwitchBarrelTest, TwoBarrelsTouchedInOneFrameLeaveTheHigherSlotsTime) {
  set_actors({{kBarrelSlot, kBarrel, 0x63}, {kBarrel2Slot, kBarrel, 0x63}});
  Machine m;
  barrel(m, kBarrelSlot, 0x0100);
  barrel(m, kBarrel2Slot, 0x0044);
  m.set(kFlags, kRequest);
  m.set(kScriptTouch, 1);
  MachineOutcome o = run_frame(m, kFrameDriver);
  EXPECT_EQ(word(o, kTimeLeft), 0x0044);
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), 2);
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrel2Slot), 2);
  EXPECT_EQ(word(o, kFlags), 0);
  o = run_frame(m, kFrameDriver);
  EXPECT_EQ(word(o, kFlags), kRequest);
}

// A state beyond the three reads the image's next word (the first bytes of
// state 0's code, JSL $BB:A4D5: $D522) and the runtime runs it in bank $B6.
TEST_F(LightSwitchBarrelTest, StateBeyondTheTableRunsTheWordThereInTheRuntime) {
  for (DiffHarness* each : {&h, &plain}) {
    qel_test::place_stubs(*each, {qel_test::Stub{.at = 0xB6D522, .logs = {qel_test::kLogY}, .work = " TYA"}});
  }
  Machine m;
  barrel(m, kBarrelSlot, 0x0010);
  m.set_field(wram::Sprite_State, kBarrelSlot, 3);
  const MachineOutcome o = run_frame(m, kBarrel);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{0xD522, kBarrelSlot}));
}

TEST_F(LightSwitchBarrelTest, DeadlinesEndAsTheWholeRunAtTheGivenBlocks) {
  struct Case {
    uint16_t state, touch, rest;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {
      {0, 1, 0, {0xB6BFD2, 0xB6BFD6, 0xB6BFDD, 0xB6BFDF, 0xB6C001, 0xB6C004, 0xB6C046, 0xB6C04B, 0xB6C080, 0xB6C098, 0xB6C0A5}},
      {0, 0, 0, {0xB6BFDD, 0xB6C001}},
      {1, 0, 0x0005, {0xB6C008, 0xB6C00F, 0xB6C026, 0xB6C029}},
      {1, 0, 0xFFFF, {0xB6C014, 0xB6C018, 0xB6C01F, 0xB6C021, 0xB6C026}},
      {2, 0, 0, {0xB6C02A, 0xB6C03E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.touch << " " << std::hex << c.rest);
    h.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kBarrelSlot);
      set_field(wram::Sprite_Type, kBarrelSlot, 0x63);
      set_field(wram::Sprite_State, kBarrelSlot, c.state);
      set_field(kRest, kBarrelSlot, c.rest);
      set_field(kLitTime, kBarrelSlot, 0x0077);
      set16(kScriptTouch, c.touch);
      set16(wram::Level_Number, 0x0082);
    });
    const std::vector<uint32_t> yields = cut_every_block(h, kBarrel);
    for (const uint32_t block : c.blocks) EXPECT_TRUE(has(yields, block)) << std::hex << block;
  }
}

const qel_test::RoutineRow kRealCalleeRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};

// The idle barrel with its real callees: the box from its pose, the player
// test on pose boxes under the mask $0041, and the keep-alive check on the
// camera window (Camera_X - 32 < X <= Camera_X + 288). The palette stays a
// stub, and so do the keep-alive check's own callees (the off-screen
// despawn, the forced release). The pose table at $BB:8000 (pose / 2)
// gives the barrel 12 pixels each side and 24 above its feet in either of
// its idle poses, a character 4 pixels each side and 8 above: boxes that
// share an edge touch. A touch withdraws the request and loads the lit
// time whichever of the two players is under control; a barrel on the
// window's left edge or one past its right one is handed to the despawn.
TEST_F(LightSwitchBarrelTest, IdleBarrelThroughTheRealBoxOverlapAndKeepAlive) {
  for (DiffHarness* x : {&h, &plain}) {
    x->place(qel_listing::actors_keep_alive);
    x->place(qel_listing::sprites_hitboxes);
    x->place(qel_listing::sprites_overlap);
    place_stubs_but(*x, {0xBBA4D5, 0xBBA574, 0xBDF4DF});
    constexpr uint16_t kCharacterPose = 0x0008;
    x->place(qel_test::words_source(0xBB8000 + 0x1860 / 2, {0x9100, 0x0000, 0x9100}));  // poses $1860, $1864
    x->place(qel_test::words_source(0xBB8000 + kCharacterPose / 2, {0x9108}));
    x->place(qel_test::words_source(0xBB9100, {0xFFF4, 0xFFE8, 24, 24, 0xFFFC, 0xFFF8, 8, 8}));
  }
  qel_test::add_routines(h, kRealCalleeRows);
  struct Case {
    const char* what;
    uint16_t player, barrel_x, player_x, player_y;
    bool touched;
    std::vector<uint16_t> log;  // after the palette call
  };
  constexpr uint16_t kCamera = 0x0200, kY = 0x0100;
  const Case cases[] = {
      {"inside", 0, 0x0250, 0x0250, kY, true, {}},
      {"right edges shared", 0, 0x0250, 0x0260, kY, true, {}},
      {"one past the right", 0, 0x0250, 0x0261, kY, false, {}},
      {"left edges shared", 0, 0x0250, 0x0240, kY, true, {}},
      {"one past the left", 0, 0x0250, 0x023F, kY, false, {}},
      {"feet on its top", 0, 0x0250, 0x0250, kY + 24, true, {}},
      {"feet one above", 0, 0x0250, 0x0250, kY + 25, false, {}},
      {"player 2 touching", 2, 0x0250, 0x0250, kY, true, {}},
      {"window's left edge", 0, kCamera - 32, 0x0500, kY, false, {kDespawnTag, kBarrelSlot}},
      {"one inside the left", 0, kCamera - 31, 0x0500, kY, false, {}},
      {"window's right edge", 0, kCamera + 288, 0x0500, kY, false, {}},
      {"one past the right edge", 0, kCamera + 289, 0x0500, kY, false, {kDespawnTag, kBarrelSlot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    barrel(m, kBarrelSlot, 0x0258);
    m.set_field(wram::Sprite_XPos, kBarrelSlot, c.barrel_x);
    m.set_field(wram::Sprite_YPos, kBarrelSlot, kY);
    m.set_field(wram::Sprite_Pose, kBarrelSlot, 0x1860);
    m.set(kFlags, kRequest | 0x0001);
    m.set(kTimeLeft, 0x0010);
    m.set(wram::Camera_X, kCamera);
    m.set(wram::Level_YBase, kY - 0x20);  // the barrel on the reference row
    m.set(wram::Camera_Y, 0xFF80);
    m.set(wram::Game_CurrentPlayer, c.player);
    const uint16_t active = c.player == 2 ? 4 : 2, other = c.player == 2 ? 2 : 4;
    for (const uint16_t p : {active, other}) {
      m.set_field(wram::Sprite_Type, p, 0x01);
      m.set_field(wram::Sprite_Var11A1, p, 0x0041);
      m.set_field(wram::Sprite_Pose, p, 0x0008);
      m.set_field(wram::Sprite_YPos, p, c.player_y);
    }
    m.set_field(wram::Sprite_XPos, active, c.player_x);
    m.set_field(wram::Sprite_XPos, other, 0x0700);
    const MachineOutcome o = run_frame(m, kBarrel);
    std::vector<uint16_t> want = {kPalette, static_cast<uint16_t>(c.touched ? 0x8CB0 : 0x8CCE), kBarrelSlot};
    want.insert(want.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(logged(o), want);
    EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), c.touched ? 2 : 0);
    EXPECT_EQ(word(o, kFlags), c.touched ? 0x0001 : kRequest | 0x0001);
    EXPECT_EQ(word(o, kTimeLeft), c.touched ? 0x0258 : 0x0010);
    EXPECT_EQ(field(o, wram::Sprite_Type, kBarrelSlot), c.log.empty() ? 0x63 : 0);
    EXPECT_EQ(word(o, 0x00B6), kBarrelSlot) << "the box's owner";
  }
}

}  // namespace
