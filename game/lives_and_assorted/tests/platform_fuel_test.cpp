// The line-guide platform's fuel step, its animation while moving and its
// gauge palette: bodies against the interpreter, whole and cut by frame
// deadlines, and the stated effects worked out here by a model of the
// rules (reserve burnt but never below 0, the gauge level of a reserve, the
// shown level one step towards it, the cool-down and the blink with its
// sound and poses, the palette of the shown level).
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/lives_and_assorted/tests/platform_fuel_fixture.h"
#include "game/tests/real_callees.h"

namespace {

using namespace platform_fuel;

// The stated rules, frame by frame, independent of the listing.
struct Gauge {
  uint16_t fuel, use, shown, cool, blink;
};
struct StepResult {
  Gauge g;
  uint16_t pose, a;
  bool carry;
  int sounds;
  std::vector<uint16_t> palettes;  // palette ids switched to, in order
};

uint16_t level_of(uint16_t f) {
  const uint16_t top = static_cast<uint16_t>(static_cast<uint16_t>(f + 0x1FD8) >> 13);
  return top >= 6 ? 5 : top;
}

StepResult model_step(Gauge g) {
  StepResult r{};
  if (g.fuel != 0) g.fuel = g.fuel >= g.use ? static_cast<uint16_t>(g.fuel - g.use) : 0;
  const uint16_t level = level_of(g.fuel);
  if (level < g.shown) {
    g.shown--;
    r.sounds++;
    g.blink = 0x27;
    g.cool = 0;
  } else if (level > g.shown && g.cool == 0) {
    g.shown++;
    g.cool = 0x10;
    g.blink = 0;
    r.palettes.push_back(palette_id(g.shown));
  }
  if (g.cool != 0) g.cool--;
  const uint16_t t = g.blink;
  if (t != 0) {
    g.blink--;
    if (t <= 3) r.palettes.push_back(palette_id(g.shown));
  }
  const uint16_t phase = (t >> 2) & 1;
  if (g.shown == 0 && phase == 1) r.sounds++;
  r.pose = static_cast<uint16_t>(0x2184 + 4 * (g.shown + phase));
  r.a = g.shown;
  r.carry = g.blink != 0;
  r.g = g;
  return r;
}

class PlatformFuelTest : public Rig {
 protected:
  void gauge(const Gauge& g) {
    m.set(wram::Platform_Fuel, g.fuel);
    m.setf(wram::Sprite_Var14F9, g.use);
    m.setf(wram::Sprite_AnimScript, g.shown);
    m.setf(wram::Sprite_AnimTimer, g.cool);
    m.setf(wram::Sprite_AnimSpeed, g.blink);
    m.setf(wram::Sprite_OamAttr, 0x3400);
  }
  Gauge read() const {
    return {m(wram::Platform_Fuel), m.f(wram::Sprite_Var14F9), m.f(wram::Sprite_AnimScript),
            m.f(wram::Sprite_AnimTimer), m.f(wram::Sprite_AnimSpeed)};
  }
  // The gauge, the pose, A, the carry and X that a fuel step left, against
  // the model's step `want`.
  void expect_step_as_modelled(const MachineOutcome& o, const StepResult& want) {
    const Gauge got = read();
    EXPECT_EQ(got.fuel, want.g.fuel);
    EXPECT_EQ(got.shown, want.g.shown);
    EXPECT_EQ(got.cool, want.g.cool);
    EXPECT_EQ(got.blink, want.g.blink);
    EXPECT_EQ(m.f(wram::Sprite_Pose), want.pose);
    EXPECT_EQ(o.a, want.a);
    EXPECT_EQ(o.flag_c, want.carry ? 1 : 0);
    EXPECT_EQ(o.x, kPlatform);
  }
  // Work RAM the pattern: every call after it checks what it changed.
  void patterned() {
    m.fill_with_pattern();
    check_changes_ = true;
  }
  // What a fuel step may change: the reserve, the shown level, the
  // cool-down, the blink timer and the pose.
  static qel_test::DeclaredChanges step_changes() {
    return {.results = {qel_test::wram_cells(wram::Platform_Fuel), qel_test::field_cells(wram::Sprite_AnimScript, kPlatform),
                        qel_test::field_cells(wram::Sprite_AnimTimer, kPlatform),
                        qel_test::field_cells(wram::Sprite_AnimSpeed, kPlatform),
                        qel_test::field_cells(wram::Sprite_Pose, kPlatform)}};
  }
  bool check_changes_ = false;
  // One fuel step both ways, checked against the model.
  StepResult step() {
    const StepResult want = model_step(read());
    const MachineOutcome o = call(kFuelStep);
    if (check_changes_) {
      // A step that sounds leaves the effect number in DP $F5.
      qel_test::DeclaredChanges d = step_changes();
      for (const LoggedCall& c : m.log()) {
        if (c.tag == kTagSfx7) d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
      }
      qel_test::expect_declared_changes(h, o, d);
    }
    expect_step_as_modelled(o, want);
    EXPECT_EQ(o.flag_z, want.a == 0 ? 1 : 0);
    EXPECT_EQ(static_cast<int>(m.calls(kTagSfx7).size()), want.sounds);
    for (const LoggedCall& c : m.calls(kTagSfx7)) EXPECT_EQ(c.a, 0x002C);
    std::vector<uint16_t> palettes;
    for (const LoggedCall& c : m.calls(kTagPalette)) palettes.push_back(c.a);
    EXPECT_EQ(palettes, want.palettes);
    EXPECT_TRUE(m.calls(kTagAnim).empty());
    return want;
  }
};

TEST_F(PlatformFuelTest, GaugeLevelOfTheReserveAndOneStepOfTheShownLevel) {
  struct Case {
    const char* what;
    Gauge g;
    uint16_t fuel_after, shown_after;
  };
  const Case cases[] = {
      {"reserve 0 stays 0, level 0", {0x0000, 0x0100, 0, 0, 0}, 0x0000, 0},
      {"burnt to 0, never below", {0x0080, 0x0100, 1, 0, 0}, 0x0000, 0},
      {"$0027 is level 0", {0x0127, 0x0100, 0, 0, 0}, 0x0027, 0},
      {"$0028 is level 1", {0x0128, 0x0100, 1, 0, 0}, 0x0028, 1},
      {"$2027 is level 1", {0x2127, 0x0100, 1, 0, 0}, 0x2027, 1},
      {"$2028 is level 2", {0x2128, 0x0100, 2, 0, 0}, 0x2028, 2},
      {"$4026 is level 2", {0x4027, 0x0001, 2, 0, 0}, 0x4026, 2},
      {"$4028 is level 3", {0x4029, 1, 3, 0, 0}, 0x4028, 3},
      {"$6028 is level 4", {0x6029, 1, 4, 0, 0}, 0x6028, 4},
      {"$8028 is level 5", {0x8029, 1, 5, 0, 0}, 0x8028, 5},
      {"$E027 is still 5 (top bits 7)", {0xE028, 1, 5, 0, 0}, 0xE027, 5},
      {"$A000, the fuel can's ceiling, is 5", {0xA001, 1, 5, 0, 0}, 0xA000, 5},
      {"$E028 wraps to level 0: the shown level drops", {0xE029, 1, 5, 0, 0}, 0xE028, 4},
      {"$FFFF wraps to level 0", {0xFFFF, 0xFFFF, 0, 0, 0}, 0x0000, 0},
      {"drop from 3 to 2 at the rider's landing", {0x4000, 0x0100, 3, 0, 1}, 0x3F00, 2},
      {"drop by one step only", {0x0100, 0x0100, 5, 0x0009, 0}, 0x0000, 4},
      {"rise one step, no cool-down", {0x8000, 0x0010, 2, 0, 0x0012}, 0x7FF0, 3},
      {"rise blocked by the cool-down", {0x8000, 0x0010, 2, 0x0005, 0}, 0x7FF0, 2},
      {"equal level, the blink runs down through its palette frames", {0x3000, 0x0010, 2, 0, 0x0003}, 0x2FF0, 2},
      {"use of $FFFF burns everything", {0x9000, 0xFFFF, 4, 0, 0}, 0x0000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    patterned();
    gauge(c.g);
    step();
    EXPECT_EQ(m(wram::Platform_Fuel), c.fuel_after);
    EXPECT_EQ(m.f(wram::Sprite_AnimScript), c.shown_after);
  }
}

// Done when: the platform's fuel is used up per frame and its gauge shows
// the level with its blink and sound. A ride from the landing to an empty
// reserve, each frame both ways and against the model.
TEST_F(PlatformFuelTest, FuelIsUsedUpPerFrameAndTheGaugeShowsTheLevelWithItsBlinkAndSound) {
  // The platform as it wakes: level 3 shown, cool-down 0, blink 1; the
  // rider's landing sets the reserve to $4000 again.
  patterned();
  gauge({0x4000, 0x0100, 3, 0, 1});
  StepResult r = step();
  EXPECT_EQ(m(wram::Platform_Fuel), 0x3F00);
  EXPECT_EQ(m.f(wram::Sprite_AnimScript), 2);
  EXPECT_EQ(r.sounds, 1);
  EXPECT_TRUE(r.carry);
  int frames = 1, drop_to_1 = -1, drop_to_0 = -1, empty = -1;
  int level0_sounds = 0;
  std::vector<uint16_t> poses_after_last_drop;
  while (frames < 140) {
    ASSERT_FALSE(HasFailure()) << "frame " << frames;
    const uint16_t before = m.f(wram::Sprite_AnimScript);
    r = step();
    ++frames;
    const uint16_t after = m.f(wram::Sprite_AnimScript);
    if (before == 2 && after == 1) {
      drop_to_1 = frames;
      EXPECT_LE(m(wram::Platform_Fuel), 0x2027);
      EXPECT_GT(m(wram::Platform_Fuel) + 0x0100, 0x2027);
    }
    if (before == 1 && after == 0) {
      drop_to_0 = frames;
      EXPECT_LE(m(wram::Platform_Fuel), 0x0027);
      EXPECT_EQ(r.sounds, 2);  // the drop and the first blink frame ($27 has bit 2 set)
    }
    if (drop_to_0 >= 0) {
      poses_after_last_drop.push_back(m.f(wram::Sprite_Pose));
      if (frames > drop_to_0) level0_sounds += r.sounds;
    }
    if (empty < 0 && m(wram::Platform_Fuel) == 0) empty = frames;
    if (drop_to_0 >= 0 && !r.carry) break;
  }
  EXPECT_GT(drop_to_1, 0);
  EXPECT_GT(drop_to_0, drop_to_1);
  EXPECT_GT(empty, 0);
  EXPECT_EQ(m(wram::Platform_Fuel), 0);
  // 39 blink frames at level 0, the pose alternating with the level-1 pose
  // in runs of four, a sound on every frame that shows level 1.
  ASSERT_EQ(poses_after_last_drop.size(), 39u);
  int ones = 0;
  for (size_t i = 0; i < poses_after_last_drop.size(); ++i) {
    const uint16_t t = static_cast<uint16_t>(0x27 - i);
    const uint16_t want = (t & 4) ? 0x2188 : 0x2184;
    EXPECT_EQ(poses_after_last_drop[i], want) << "blink frame " << i;
    if (i > 0 && (t & 4)) ++ones;
  }
  EXPECT_EQ(level0_sounds, ones);
  EXPECT_EQ(r.a, 0);
  EXPECT_FALSE(r.carry);
}

TEST_F(PlatformFuelTest, RefillRisesOneStepEverySixteenFramesAndCancelsTheBlink) {
  patterned();
  gauge({0x0100, 0x0100, 1, 0, 0});
  step();  // drop to 0, blink starts
  EXPECT_EQ(m.f(wram::Sprite_AnimSpeed), 0x26);
  step();
  m.set(wram::Platform_Fuel, 0xA000);  // a fuel can
  m.setf(wram::Sprite_Var14F9, 0x0001);
  StepResult r = step();
  EXPECT_EQ(m.f(wram::Sprite_AnimScript), 1);
  EXPECT_EQ(m.f(wram::Sprite_AnimSpeed), 0);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.palettes, std::vector<uint16_t>{palette_id(1)});
  std::vector<int> rises;
  for (int frame = 1; frame <= 70; ++frame) {
    const uint16_t before = m.f(wram::Sprite_AnimScript);
    step();
    ASSERT_FALSE(HasFailure()) << "frame " << frame;
    if (m.f(wram::Sprite_AnimScript) != before) rises.push_back(frame);
  }
  EXPECT_EQ(rises, (std::vector<int>{16, 32, 48, 64}));
  EXPECT_EQ(m.f(wram::Sprite_AnimScript), 5);
}

TEST_F(PlatformFuelTest, WithoutFuelUseOnlyTheAnimationStepsAndOnlyWhileMoving) {
  struct Case {
    uint16_t xs, ys;
    bool animates;
  };
  for (const Case c : {Case{0, 0, false}, Case{0x0001, 0, true}, Case{0, 0x8000, true}, Case{0xFF00, 0x0100, true}}) {
    SCOPED_TRACE(testing::Message() << c.xs << "," << c.ys);
    for (uint32_t entry : {kFuelStep, kAnimWhileMoving}) {
      m.fill_with_pattern();
      m.set(wram::Platform_Fuel, 0x1234);
      m.setf(wram::Sprite_Var14F9, 0);  // no fuel use
      m.setf(wram::Sprite_XSpeed, c.xs);
      m.setf(wram::Sprite_YSpeed, c.ys);
      m.setf(wram::Sprite_AnimScript, 0x8765);
      m.setf(wram::Sprite_Pose, 0x0100);
      const MachineOutcome o = call(entry);
      // Only the animation step's work (the pose).
      qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_Pose, kPlatform)}});
      EXPECT_EQ(o.a, 1);
      EXPECT_EQ(o.flag_z, 0);
      EXPECT_EQ(m(wram::Platform_Fuel), 0x1234);
      EXPECT_EQ(m.f(wram::Sprite_AnimScript), 0x8765);
      EXPECT_EQ(m.calls(kTagAnim).size(), c.animates ? 1u : 0u);
      EXPECT_EQ(m.f(wram::Sprite_Pose), c.animates ? 0x0101 : 0x0100);
      EXPECT_EQ(m.tags().size(), c.animates ? 1u : 0u);
    }
  }
}

TEST_F(PlatformFuelTest, GaugePaletteKeepsAAndXAndLeavesTheDataBankAtB6) {
  for (uint16_t level = 0; level <= 5; ++level) {
    m.fill_with_pattern();
    m.setf(wram::Sprite_AnimScript, level);
    const MachineOutcome o = call(kGaugePalette, {.a = 0xBEEF});
    qel_test::expect_declared_changes(h, o, {});  // the switch's own work aside
    EXPECT_EQ(o.a, 0xBEEF);
    EXPECT_EQ(o.x, kPlatform);
    EXPECT_EQ(o.db, 0xB6);
    // The switch gets the level's palette id for the platform (DP $82).
    const std::vector<LoggedCall> want = {{kTagPalette, palette_id(level), kPlatform, 0}};
    EXPECT_EQ(m.log(), want);
  }
}

TEST_F(PlatformFuelTest, FrameDeadlinesAnywhereEndAsTheWholeCall) {
  {
    SCOPED_TRACE("a drop at level 1 to 0 with its sounds");
    gauge({0x0100, 0x0100, 1, 0, 0});
    EXPECT_FALSE(cut(kFuelStep).empty());
  }
  {
    SCOPED_TRACE("a rise with the palette");
    m = Machine{};
    gauge({0x9000, 0x0100, 2, 0, 0x0002});
    EXPECT_FALSE(cut(kFuelStep).empty());
  }
  {
    SCOPED_TRACE("no fuel, moving");
    m = Machine{};
    m.setf(wram::Sprite_XSpeed, 0x0040);
    EXPECT_FALSE(cut(kFuelStep, {}, 12).empty());
  }
  {
    SCOPED_TRACE("the palette alone");
    m = Machine{};
    m.setf(wram::Sprite_AnimScript, 4);
    EXPECT_FALSE(cut(kGaugePalette, {}, 12).empty());
  }
}

// The gauge with the sound start on channel 7 and the palette switch
// running as they are (the other stubs stay: the fuel step reaches no other
// callee). The fuel step goes on with X and A after both: the sound keeps
// X, the gauge palette saves A and X around the switch, which queues the
// level's palette for the platform's palette slot and keeps its count.
const qel_test::RoutineRow kPaletteSlotRows[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
};

class PlatformFuelRealCalleesTest : public PlatformFuelTest {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_platform_fuel);
    qel_test::place_stubs(h, qel_test::stubs_except(stubs(), {0xBFFB3A, 0xBDF254}));
    h.place(palette_table_source());
    qel_test::add_routines(h, kFuelRoutines);
    qel_test::place_listings(h, {&qel_listing::actors_palette_slots}, kPaletteSlotRows);
    qel_test::place_real_sound_starts(h, qel_test::kLogsX);  // the command word in X
  }
};

// A drop to level 0 with its blink, then a refill that rises a level every
// 16 frames: each frame's gauge, pose and result as the model has them; the
// warning sound's command word $072C whatever the level type; each palette
// the model switches to queued in order for palette slot 2 (the attribute
// $3400): its id from bank $BC, colours from $A1, the write index stepped,
// the slot's id the last palette and its count kept.
TEST_F(PlatformFuelRealCalleesTest, DropBlinkAndRefillQueueTheGaugePalettes) {
  gauge({0x0100, 0x0100, 1, 0, 0});
  m.set(0x0032, 0x0005);
  m.set(wram::Level_Flags, 0x0000);
  m.set(wram::Palette_QueueWrite, 0x000E);
  m.set(static_cast<uint16_t>(wram::Sprite_PaletteIds + 4), 0x7777);
  m.set(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 4), 0x0003);
  std::vector<uint16_t> palettes;
  int sounds = 0;
  for (int frame = 1; frame <= 110; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    if (frame == 45) {
      m.set(wram::Platform_Fuel, 0xA000);  // a fuel can
      m.setf(wram::Sprite_Var14F9, 0x0001);
    }
    const StepResult want = model_step(read());
    const MachineOutcome o = call(kFuelStep);
    expect_step_as_modelled(o, want);
    ASSERT_FALSE(HasFailure());
    int frame_sounds = 0;
    for (const LoggedCall& c : m.log()) {
      ASSERT_EQ(c.tag, qel_test::kTagSoundCommand);
      EXPECT_EQ(c.x, 0x072C);
      ++frame_sounds;
    }
    ASSERT_EQ(frame_sounds, want.sounds);
    sounds += frame_sounds;
    palettes.insert(palettes.end(), want.palettes.begin(), want.palettes.end());
  }
  EXPECT_EQ(m.f(wram::Sprite_AnimScript), 5);
  ASSERT_EQ(palettes.size(), 8u);  // three blink ends, then five rises
  EXPECT_GT(sounds, 1);
  for (size_t n = 0; n < palettes.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "queued palette " << n);
    const uint16_t at = static_cast<uint16_t>(wram::Palette_UploadQueue + 4 * ((0x0E + n) & 0x0F));
    EXPECT_EQ(m(at), palettes[n]);
    EXPECT_EQ(m(static_cast<uint16_t>(at + 2)), 0xA1BC);
  }
  EXPECT_EQ(m(wram::Palette_QueueWrite), (0x0E + palettes.size()) & 0x0F);
  EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_PaletteIds + 4)), palettes.back());
  EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 4)), 0x0003);
}

}  // namespace
