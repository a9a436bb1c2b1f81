// The horizontal handlers and steps: facing, target and start speeds of
// every step against a model written from the stated rules (mirrored for
// the Right side), the wall test's thresholds with a stub terrain probe,
// the walk step's speed from the walking speed choice, the rows chosen by
// the input mode, and the dispatch running the real handlers. Every run is
// the body against the interpreter.
#include "game/player_input/tests/player_input_fixture.h"

namespace {

using namespace player_input_test;

// Every left entry lies below $B6C5, the first of the right ones; `model` and `check` tell the
// side of a step by that comparison alone, so the address of a step matters beyond being the place
// to run.
constexpr uint16_t kLeftHandler = 0xB5AE, kLeftFixed = 0xB5B6, kLeftPlain = 0xB5D1, kLeftAway = 0xB5DA,
                   kLeftMomentum = 0xB5E4, kFaceLeft = 0xB634, kFaceLeftWalk = 0xB640, kLeftWalk = 0xB64B;
constexpr uint16_t kRightHandler = 0xB6C5, kRightFixed = 0xB6CD, kRightPlain = 0xB6E8, kRightAway = 0xB6F1,
                   kRightMomentum = 0xB6FB, kFaceRight = 0xB743, kFaceRightWalk = 0xB74F, kRightWalk = 0xB75A;
// The stop and empty steps compare as right-side addresses, which has no effect because their
// cases in `model` never use the side.
constexpr uint16_t kNeitherHandler = 0xC18A, kStop = 0xC192, kEmpty = 0xBA39, kWallTest = 0xB801;
constexpr uint16_t kProbeArg = 0x1F72, kProbeHeight = 0x1F70, kProbeCalls = 0x1F74;
// The sentinel is preset in the target and dash speeds; it differs from every speed the steps
// choose, so finding it afterwards shows the word was not written. The facing bit is set for left
// and clear for right.
constexpr uint16_t kSentinel = 0x1234, kFacing = 0x4000;

uint32_t bf(uint16_t a) { return 0xBF0000u | a; }

// The defaults describe a walker that nothing stops: ground contact, slope class 2 under a limit
// of 6, and a surface $10 less than its Y position, so the wall test does not block. A case
// changes just the fields it is about.
struct Actor {
  uint16_t slot = 2, char_index = 0, oam = 0x3A21, target = kSentinel, xspeed = 0x0777, contact = 0x0001;
  uint16_t slope = 0x0002, gap = 0x0000, anim = 0x0010, mode = 3, riding = 0, held = 0, level_flags = 0;
  uint16_t limit = 6, xpos = 0x0400, ypos = 0x0100, surface = 0x00F0, pad = 0x0000, state_flags = 0xFFFF;
};

// Sprite words are indexed by the slot and `Player_` words by the character index, so the two must
// be changed together. State 3 and cleared character flags are fixed here because `walking_speed`
// models that situation only.
void apply(const Actor& a) {
  set16(wram::Sprite_CurrentSlot, a.slot);
  set16(wram::Player_CharIndex, a.char_index);
  set16(wram::Sprite_OamAttr + a.slot, a.oam);
  set16(wram::Sprite_TargetXSpeed + a.slot, a.target);
  set16(wram::Sprite_XSpeed + a.slot, a.xspeed);
  set16(wram::Sprite_ContactFlags + a.slot, a.contact);
  set16(wram::Sprite_SlopeFlags + a.slot, a.slope);
  set16(wram::Sprite_SurfaceGap + a.slot, a.gap);
  set16(wram::Sprite_XPos + a.slot, a.xpos);
  set16(wram::Sprite_YPos + a.slot, a.ypos);
  set16(wram::Sprite_StateFlags + a.slot, a.state_flags);
  set16(wram::Sprite_State + a.slot, 0x0003);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + a.char_index), a.anim);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + a.char_index), a.riding);
  set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + a.char_index), a.held);
  set16(static_cast<uint16_t>(wram::Player_DashSpeed + a.char_index), kSentinel);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + a.char_index), 0);
  set16(wram::Player_InputMode, a.mode);
  set16(wram::Level_Flags, a.level_flags);
  set16(wram::Level_SteepSlopeLimit, a.limit);
  set16(wram::Player_PadHeld, a.pad);
  set16(kProbeHeight, a.surface);
}

// What a step leaves, from the stated rules.
struct After {
  uint16_t oam, target, xspeed, dash;
  bool probed;
};

// Only the low three bits are the slope class; bit 7 tells the side and is ignored here. The limit
// itself counts as steep: with limit 6, $86 gives 0 and is steep, $85 gives -1 and is not.
bool steep(const Actor& a) { return static_cast<int16_t>((a.slope & 7) - a.limit) >= 0; }

// Slot 4 gets an eighth more unless level flag $0400 is set: $0200 becomes $0240, and $0300 with Y
// held becomes $0360.
uint16_t walking_speed(const Actor& a) {  // on foot, state 3, slot 2 or 4, no riding in these cases
  const uint16_t s = (a.pad & 0x4000) ? 0x0300 : 0x0200;
  return (a.slot == 4 && !(a.level_flags & 0x0400)) ? static_cast<uint16_t>(s + (s >> 3)) : s;
}

// Starts from the unchanged words and applies the one step, so anything a case leaves alone is
// expected to survive. `probed` also predicts whether the terrain probe is reached, which `check`
// compares with the call count.
After model(uint16_t step, const Actor& a) {
  After r{a.oam, a.target, a.xspeed, kSentinel, false};
  const bool left = step < 0xB6C5;
  auto face = [&] { r.oam = left ? (r.oam | kFacing) : (r.oam & ~kFacing); };
  // The order matters: the steep-slope stop comes first and leaves the facing alone, then the turn
  // for certain animations, then the wall test, and only an unblocked walk gets a new target
  // speed.
  auto walk = [&] {
    const bool slope_side = (a.slope & 0x80) != 0;
    // Bit 7 of the slope set stops a walk to the left, clear a walk to the right. The stop also
    // needs contact bit 0 without bit 12, and a gap that is not negative as a signed word: $7FFF
    // still stops, $FFFF does not.
    if (static_cast<int16_t>(a.gap) >= 0 && (a.contact & 0x1001) == 0x0001 && slope_side == left && steep(a)) {
      r.target = 0;
      return;
    }
    if (a.anim == 0x4D || a.anim == 0x52 || a.anim == 0x05) face();
    // Mode 1, riding and holding each skip the wall test as a whole, so the probe must not be
    // called and the speed is set even against a wall.
    if (!(a.mode == 1 || a.riding || a.held)) {
      bool blocked = false;
      // Without ground contact or on a steep slope the wall test answers "not blocked" before it
      // probes. A steep slope gets this far when the stop above did not apply, for example with a
      // gap of $FFFF.
      if ((a.contact & 1) && !steep(a)) {
        r.probed = true;
        const int16_t d = static_cast<int16_t>(a.surface - a.ypos);
        // The difference is signed and 8 is the first blocking value: with Y $0100, surface $0108
        // blocks and $0107 does not. Surface $8200 gives $8100, which is negative and therefore
        // does not block.
        blocked = d >= 0 && static_cast<int16_t>(d - 8) >= 0;
      }
      // A blocked walker turns towards the wall but keeps its old target speed; it is not set to
      // zero as on the steep slope.
      if (blocked) {
        face();
        return;
      }
    }
    const uint16_t s = walking_speed(a);
    // Left speeds are the two's complement of the right ones: $0200 becomes $FE00.
    r.target = left ? static_cast<uint16_t>(-s) : s;
  };
  switch (step) {
    case kLeftFixed: r.target = (a.level_flags & 0x0400) ? 0xFD00 : 0xFE00; break;
    case kRightFixed: r.target = (a.level_flags & 0x0400) ? 0x0300 : 0x0200; break;
    case kLeftPlain: r.target = 0xFE00; break;
    case kRightPlain: r.target = 0x0200; break;
    case kFaceLeft: case kFaceRight: face(); break;
    // The turn comes before the walk, so it holds even when the steep slope then sets the target
    // to zero.
    case kFaceLeftWalk: case kFaceRightWalk: face(); walk(); break;
    case kLeftWalk: case kRightWalk: walk(); break;
    // These steps walk only while the facing is opposite to the direction of the step; otherwise
    // nothing changes, not even the target speed.
    case kLeftAway: if (!(a.oam & kFacing)) walk(); break;
    case kRightAway: if (a.oam & kFacing) walk(); break;
    case kLeftMomentum: case kRightMomentum: {
      // Unlike the walk's stop, this one ignores slope bit 7 and the gap, so a steep slope on
      // either side ends the step with facing and speeds unchanged.
      if ((a.contact & 1) && steep(a)) break;
      face();
      const int16_t t = static_cast<int16_t>(a.target);
      const int sign = left ? -1 : 1;
      // From rest, actual speed, target and dash speed all start at $0200 in the step's direction.
      // Animation $19 prevents that start, but the turn has already been made.
      if (t == 0) {
        if (a.anim == 0x19) break;
        r.xspeed = r.target = r.dash = left ? 0xFE00 : 0x0200;
      } else if (t * sign < 0) {
        // A target against the direction is reversed at its own size, without the minimum below:
        // $0180 becomes $FE80 for the left step.
        r.target = static_cast<uint16_t>(-t);
      } else {
        // A target already in the step's direction is raised to at least $0300 and kept if larger:
        // for left, $FF00 becomes $FD00 while $FB00 stays. The size is an `int` because $8000 has
        // the magnitude 32768, which a signed word cannot hold.
        int m = t * sign;
        if (m < 0x0300) m = 0x0300;
        r.target = static_cast<uint16_t>(m * sign);
      }
      break;
    }
    case kStop: r.target = 0; break;
    default: break;  // the empty step
  }
  return r;
}

class HorizontalTest : public PlayerInputTest {
 protected:
  void SetUp() override {
    PlayerInputTest::SetUp();
    stubs = recording_stub(kEmpty, kEmpty) +
            "org $81:8003\nSTA $" + hex4(kProbeArg) + "; INC $" + hex4(kProbeCalls) +
            "; PEA $8181; PLB; PLB; LDA $" + hex4(kProbeHeight) + "; RTL\n";
  }
  void check(uint16_t step, const Actor& a, const MachineOutcome& o) {
    const After m = model(step, a);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, a.slot), m.oam);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, a.slot), m.target);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, a.slot), m.xspeed);
    EXPECT_EQ(field(o, wram::Player_DashSpeed, a.char_index), m.dash);
    EXPECT_EQ(word(o, kProbeCalls), m.probed ? 1 : 0);
    // The probe looks 5 to the side of the walker: from X $0400 it is asked about $03FB for left
    // and $0405 for right. The argument cell has a meaning only if the probe ran.
    if (m.probed) { EXPECT_EQ(word(o, kProbeArg), static_cast<uint16_t>(a.xpos + (step < 0xB6C5 ? -5 : 5))); }
    // The state flags are not part of `After`: the stop step clears bit 0 and the others keep the
    // word. The literals assume the default of $FFFF in `Actor`.
    EXPECT_EQ(field(o, wram::Sprite_StateFlags, a.slot), step == kStop ? 0xFFFE : 0xFFFF);
  }
  void expect(uint16_t step, const Actor& a) {
    SCOPED_TRACE(testing::Message() << std::hex << "step " << step);
    check(step, a, run_scene(step, a));
    run_scene_declared(step, a, changes(a));
  }
  // What the steps may write: the facing bit, the target and start speeds,
  // the dash speed, bit 0 of the state flags (the stop step); the walking
  // speed choice's DP $4C, running bit and stamps; the probe stand-in's
  // cells; "DP $76 scratch word: the wall test's X offset".
  static qel_test::DeclaredChanges changes(const Actor& a) {
    // One list serves every step, so it is an upper bound; which of these words a given step
    // really changes is settled by `check`.
    std::vector<qel_test::Cells> results = {
        qel_test::wram_cells(wram::Player_DashSpeed + a.char_index), qel_test::dp_cells(0x4C),
        qel_test::wram_cells(wram::Player_CharFlags + a.char_index), qel_test::wram_cells(wram::Player_RunStamp + a.char_index),
        qel_test::wram_cells(wram::Player_PrevRunStamp + a.char_index), qel_test::wram_cells(kProbeArg),
        qel_test::wram_cells(kProbeCalls)};
    for (const uint16_t base : {wram::Sprite_OamAttr, wram::Sprite_TargetXSpeed, wram::Sprite_XSpeed,
                                wram::Sprite_StateFlags}) {
      results.push_back(qel_test::field_cells(base, a.slot));
    }
    return {.results = results, .scratch = {qel_test::dp_cells(0x76)}};
  }
};

// The fixed, plain and facing steps and the stop step.
TEST_F(HorizontalTest, FixedPlainFacingAndStopSteps) {
  // $FBFF has every bit but $0400 set, which shows that no other level flag selects the faster
  // fixed speed. The attribute words $FFFF and $BFFF likewise show that turning keeps the other
  // bits.
  for (const uint16_t lf : {0x0000, 0x0400, 0xFBFF}) {
    for (const uint16_t oam : {0x0000, 0x4000, 0xFFFF, 0xBFFF}) {
      SCOPED_TRACE(testing::Message() << std::hex << "flags " << lf << " oam " << oam);
      Actor a;
      a.level_flags = lf;
      a.oam = oam;
      for (const uint16_t s : {kLeftFixed, kLeftPlain, kFaceLeft, kRightFixed, kRightPlain, kFaceRight, kStop}) {
        expect(s, a);
      }
    }
  }
}

// The momentum steps: the stated cases on both sides, from rest, and the
// too-steep slope that stops them before they turn.
TEST_F(HorizontalTest, MomentumSteps) {
  struct Case {
    uint16_t target, anim, contact, slope;
  };
  // Each target runs through both sides, so one row covers two branches: $0180 is reversed by the
  // left step and raised to $0300 by the right one. The later rows vary slope and contact; $FFFE
  // has all contact bits but bit 0, so its steep slope does not count.
  const Case cases[] = {
      {0x0180, 0x10, 1, 2},    {0xFF00, 0x10, 1, 2},    {0xFB00, 0x10, 1, 2},    {0x0000, 0x19, 1, 2},
      {0x0000, 0x10, 1, 2},    {0xFE80, 0x10, 1, 2},    {0x0100, 0x10, 1, 2},    {0x0500, 0x10, 1, 2},
      {0x0300, 0x10, 1, 2},    {0xFD00, 0x10, 1, 2},    {0x8000, 0x10, 1, 2},    {0x7FFF, 0x10, 1, 2},
      {0x0180, 0x10, 1, 0x06}, {0x0180, 0x10, 1, 0x87}, {0x0180, 0x10, 1, 0x85}, {0x0180, 0x10, 0, 0x07},
      {0x0000, 0x10, 1, 0x86}, {0x0180, 0x10, 0xFFFE, 0x07},
  };
  for (const Case& c : cases) {
    for (const uint16_t oam : {0x0000, 0x4000}) {
      SCOPED_TRACE(testing::Message() << std::hex << "target " << c.target << " slope " << c.slope << " oam " << oam);
      Actor a;
      a.target = c.target;
      a.anim = c.anim;
      a.contact = c.contact;
      a.slope = c.slope;
      a.oam = oam;
      // The facing is paired with the character, so both slots are covered without another loop;
      // the slot stays the character index plus 2.
      a.char_index = oam ? 2 : 0;
      a.slot = oam ? 4 : 2;
      expect(kLeftMomentum, a);
      expect(kRightMomentum, a);
    }
  }
  // The stated figures, directly.
  Actor a;
  // Literal results here do not pass through `model`, so a mistake in the model's arithmetic
  // cannot hide itself: reversed, raised to the minimum, and started from rest.
  a.target = 0x0180;
  EXPECT_EQ(field(run_scene(kLeftMomentum, a), wram::Sprite_TargetXSpeed, 2), 0xFE80);
  a.target = 0xFF00;
  EXPECT_EQ(field(run_scene(kLeftMomentum, a), wram::Sprite_TargetXSpeed, 2), 0xFD00);
  a.target = 0x0000;
  const MachineOutcome o = run_scene(kLeftMomentum, a);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, 2), 0xFE00);
  EXPECT_EQ(field(o, wram::Player_DashSpeed, 0), 0xFE00);
}

// The walk steps (and the steps that run on into them): steep-slope stop,
// turning for the jump animations, the wall test and the speed choice.
TEST_F(HorizontalTest, WalkSteps) {
  struct Case {
    const char* what;
    std::function<void(Actor&)> set;
  };
  // Cases that differ by one stand on both sides of a threshold, such as surface $0108 and $0107
  // or slope $86 and $85. Those with a slope bit 7 stop one side only, and the other side is
  // expected to walk on.
  const Case cases[] = {
      {"open ground", [](Actor&) {}},
      {"Y held: running speed", [](Actor& a) { a.pad = 0x4000; }},
      {"second character", [](Actor& a) { a.slot = 4; a.char_index = 2; }},
      {"second character, raised level", [](Actor& a) { a.slot = 4; a.char_index = 2; a.level_flags = 0x0400; }},
      {"steep, slope bit 7", [](Actor& a) { a.slope = 0x86; }},
      {"steep, slope bit 7 clear", [](Actor& a) { a.slope = 0x06; }},
      {"steeper, bit 7", [](Actor& a) { a.slope = 0x87; }},
      {"one class less, bit 7", [](Actor& a) { a.slope = 0x85; }},
      {"steep, limit 5", [](Actor& a) { a.slope = 0x85; a.limit = 5; }},
      {"steep, above ground", [](Actor& a) { a.slope = 0x86; a.gap = 0xFFFF; }},
      {"steep, contact bit 12", [](Actor& a) { a.slope = 0x86; a.contact = 0x1001; }},
      {"steep, off ground", [](Actor& a) { a.slope = 0x86; a.contact = 0x0100; }},
      {"steep, gap $7FFF", [](Actor& a) { a.slope = 0x06; a.gap = 0x7FFF; }},
      {"jump animation $4D", [](Actor& a) { a.anim = 0x4D; }},
      {"jump animation $52", [](Actor& a) { a.anim = 0x52; }},
      {"jump animation $05", [](Actor& a) { a.anim = 0x05; }},
      {"wall 8 above", [](Actor& a) { a.surface = 0x0108; }},
      {"wall 7 above", [](Actor& a) { a.surface = 0x0107; }},
      {"wall far above", [](Actor& a) { a.surface = 0x0300; }},
      {"surface below", [](Actor& a) { a.surface = 0x00F8; }},
      {"wall, not on ground", [](Actor& a) { a.surface = 0x0200; a.contact = 0; }},
      {"wall, steep slope", [](Actor& a) { a.surface = 0x0200; a.slope = 0x06; a.gap = 0xFFFF; }},
      {"wall, mode 1", [](Actor& a) { a.surface = 0x0200; a.mode = 1; }},
      {"wall, riding", [](Actor& a) { a.surface = 0x0200; a.riding = 0x20; }},
      {"wall, holding", [](Actor& a) { a.surface = 0x0200; a.held = 0x18; }},
      {"wall, difference $8000 and more", [](Actor& a) { a.surface = 0x8200; }},
      {"wall and jump animation", [](Actor& a) { a.surface = 0x0200; a.anim = 0x52; a.target = 0x0000; }},
  };
  for (const Case& c : cases) {
    for (const uint16_t oam : {0x0000, 0x4000}) {
      Actor a;
      a.oam = oam;
      c.set(a);
      if (a.riding) set16(wram::Sprite_Type + a.riding, 0);  // the ridden buddy's type: another buddy
      SCOPED_TRACE(testing::Message() << c.what << " oam " << std::hex << oam);
      for (const uint16_t s : {kLeftWalk, kRightWalk, kFaceLeftWalk, kFaceRightWalk, kLeftAway, kRightAway}) {
        if (a.riding) continue;  // riding speeds belong to the speed choice's own test
        expect(s, a);
      }
    }
  }
}

// Riding skips the wall test; the speed comes from the buddy's table.
TEST_F(HorizontalTest, RidingWalkSkipsTheWallTest) {
  Actor a;
  a.surface = 0x0200;
  a.riding = 0x20;
  // Run directly because `model` knows only speeds on foot. The surface would block a walker on
  // foot, so the new target and the zero probe count together show that the test was skipped.
  const MachineOutcome o = run(bf(kLeftWalk), [a](CpuState&) {
    apply(a);
    set16(wram::Sprite_Type + 0x20, 0x000A);
  });
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 2), 0xFD00);  // -$0300, buddy type $0A walking
  EXPECT_EQ(word(o, kProbeCalls), 0);
}

// The wall test on its own: carry, X = slot, data bank $81.
TEST_F(HorizontalTest, WallTestReturnsCarryXAndBank) {
  struct Case {
    uint16_t offset, surface, contact, slope;
    bool blocked;
  };
  // Slope 5 is the last class that is still probed under the default limit of 6. The missing
  // contact and the slope of 6 both return carry clear although the surface is high enough to
  // block.
  const Case cases[] = {{0xFFFB, 0x0108, 1, 0, true}, {0x0005, 0x0107, 1, 0, false}, {0x0005, 0x00FF, 1, 0, false},
                        {0x0005, 0x0108, 0, 0, false}, {0xFFFB, 0x0108, 1, 6, false}, {0x0005, 0x0108, 1, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.offset << " " << c.surface);
    Actor a;
    a.slot = 6;
    a.surface = c.surface;
    a.contact = c.contact;
    a.slope = c.slope;
    const MachineOutcome o = run(bf(kWallTest), [a, c](CpuState& st) {
      apply(a);
      st.a = c.offset;
      // X starts at a value other than the slot, so finding 6 on return shows that the routine
      // loads it itself.
      st.x = 0;
    }, kCallKindJsl);
    EXPECT_EQ(o.flag_c, c.blocked ? 1 : 0);
    EXPECT_EQ(o.x, 6);
    // The bank becomes $81 only through the probe; when the contact or slope check returns early
    // it is still $80.
    EXPECT_EQ(o.db, c.contact && (c.slope & 7) < 6 ? 0x81 : 0x80);
  }
}

// Each handler follows its row by the input mode.
TEST_F(HorizontalTest, HandlersJumpThroughTheirRowsByMode) {
  struct Handler {
    uint16_t entry, row;
    std::vector<uint16_t> steps;
  };
  const Handler handlers[] = {
      {kLeftHandler, 0xC1C5,
       {kLeftFixed, kLeftPlain, kLeftAway, kLeftMomentum, kFaceLeft, kFaceLeftWalk, kLeftWalk, kStop, kEmpty}},
      {kRightHandler, 0xC1EB,
       {kRightFixed, kRightPlain, kRightAway, kRightMomentum, kFaceRight, kFaceRightWalk, kRightWalk, kStop, kEmpty}},
      {kNeitherHandler, 0xC2F5, {kStop, kEmpty}},
  };
  // All rows are added before the first run, so each handler runs with the other handlers' rows
  // present too.
  for (const Handler& hd : handlers) stubs += mode_row(hd.row, hd.steps);
  for (const Handler& hd : handlers) {
    // The expected step repeats with the length of the list: for the left handler mode 9 is again
    // the fixed step, and 19 modes go through its nine steps twice and begin a third round. The
    // neither handler alternates between stop and empty.
    for (uint16_t mode = 0; mode < 19; ++mode) {
      const uint16_t step = hd.steps[mode % hd.steps.size()];
      Actor a;
      a.mode = mode;
      a.oam = mode & 1 ? 0x4000 : 0;
      a.target = mode & 2 ? 0xFF00 : 0x0100;
      SCOPED_TRACE(testing::Message() << std::hex << "handler " << hd.entry << " mode " << mode);
      const MachineOutcome o = run_scene(hd.entry, a);
      // The handler's address is what runs, but the model is given the step the row should select;
      // that step's address also decides the side.
      check(step, a, o);
      // Only the empty step is a recording stub. The other steps are the real code and leave no
      // entry, so an empty log is right for them.
      EXPECT_EQ(call_log(o), step == kEmpty ? std::vector<uint16_t>{kEmpty} : std::vector<uint16_t>{});
      run_scene_declared(hd.entry, a, changes(a));
    }
  }
}

// Frame deadlines anywhere in a handler, its walk step, the speed choice and
// the wall test end as the whole run.
TEST_F(HorizontalTest, SameWhenCutByDeadlines) {
  // The row holds a single step, so the default mode 3 leads to the turning walk. With the default
  // ground and surface that walk goes through the probe and on to the speed choice, giving the
  // cuts the longest path.
  stubs += mode_row(0xC1EB, {kFaceRightWalk});
  place_all(h);
  h.on_start([](CpuState&) {
    Actor a;
    a.pad = 0x4000;
    apply(a);
  });
  qel_test::expect_same_when_cut(h, bf(kRightHandler), {0, 1, 30, 100, 200, 400, 800, 1500});
}

}  // namespace
