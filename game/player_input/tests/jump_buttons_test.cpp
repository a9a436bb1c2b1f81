// The A and B buttons: the handlers through synthetic input-mode rows, the
// press record, the jump step's press buffer, mode and ground gates and its
// four kinds of jump, the buddy jump-off, the side jump, the dismount, the
// flag clear and the B-released handler. Every run is the body against the
// interpreter; the effects are checked against a model written from the
// stated values. A last group runs the input dispatch over several frames
// with every input body, for the press buffer and the jump gravity.
#include "game/player_input/tests/jump_fixture.h"

namespace {

using namespace jump_buttons_test;

constexpr uint16_t kAHandler = 0xB830, kAStep = 0xB838, kBHandler = 0xB8DD, kPressRecord = 0xB8E5, kJump = 0xB8F7;
constexpr uint16_t kJumpOff = 0xBA3A, kSideJump = 0xBA6F, kClearBit4 = 0xBEC5, kBReleased = 0xC1B9;
constexpr uint16_t kEmpty = 0xBA39, kStroke = 0xBBAF, kRidingPress = 0xBC53, kLevelNumber = 0xBF54;
constexpr uint16_t kBuddy = 0x0020;  // slot of the ridden buddy

// The situation a step starts from.
struct Scene {
  uint16_t slot = 2;
  uint16_t pressed = 0, held = 0x8000, frame = 0x0200, b_press = 0x0100, mode = 0;
  uint16_t state = 0x0003, gap = 0, slope = 0x0002, limit = 6, tyre = 0;
  uint16_t riding = 0, buddy_type = 0x000A, held_actor = 0, contact = 0x0000, y_speed = 0x0100;
  uint16_t flags = 0x0090, marks = 0x0000, level_type = 0, level_flags = 0, status = 0x0100, word145d = 0;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

void apply(const Scene& s) {
  const uint16_t ci = s.ci();
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, ci);
  set16(wram::Player_PadPressed, s.pressed);
  set16(wram::Player_PadHeld, s.held);
  set16(wram::FrameCounter, s.frame);
  set16(wram::Player_InputMode, s.mode);
  set16(wram::Level_SteepSlopeLimit, s.limit);
  set16(wram::Player_FrameFlags, s.tyre);
  set16(wram::Level_Type, s.level_type);
  set16(wram::Level_Flags, s.level_flags);
  set16(wram::Level_StatusFlags, s.status);
  set16(wram::Sound_ContactCounter, 0x0004);
  set16(wram::Sprite_State + s.slot, s.state);
  set16(wram::Sprite_SurfaceGap + s.slot, s.gap);
  set16(wram::Sprite_SlopeFlags + s.slot, s.slope);
  set16(wram::Sprite_ContactFlags + s.slot, s.contact);
  set16(wram::Sprite_YSpeed + s.slot, s.y_speed);
  set16(wram::Sprite_YPos + s.slot, 0x0180);
  set16(wram::Sprite_Var11A1 + s.slot, 0x0001);
  set16(wram::Sprite_Var145D + s.slot, s.word145d);
  set16(wram::Sprite_Type + kBuddy, s.buddy_type);
  set16(wram::Sprite_Type + 0, 0x0000);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + ci), s.riding);
  set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + ci), s.held_actor);
  set16(static_cast<uint16_t>(wram::Player_BPressFrame + ci), s.b_press);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), s.flags);
  set16(static_cast<uint16_t>(wram::Player_JumpMarks + ci), s.marks);
  set16(static_cast<uint16_t>(wram::Player_Gravity + ci), 0xFF90);
  set16(static_cast<uint16_t>(wram::Player_AttackWord + ci), 0x0003);
}

// What the jump step leaves, from the stated steps.
struct After {
  uint16_t flags, b_press, state, y_speed, y_pos, gravity, phase, klass, counter, status, marks, word145d;
  std::vector<Call> calls;
};

After jump_model(const Scene& s) {
  const uint16_t ci = s.ci();
  After a{s.flags, s.b_press, s.state, s.y_speed, 0x0180, 0xFF90, 0x0003, 0x0001, 0x0004, s.status, s.marks,
          s.word145d, {}};
  if (s.pressed & 0x8000) {
    a.b_press = s.frame;
  } else {
    a.flags |= 1;
    const uint16_t d = static_cast<uint16_t>(s.frame - s.b_press);
    if (d & 0x8000) return a;
    if (!(static_cast<uint16_t>(d - 12) & 0x8000)) return a;
  }
  if (s.mode == 1) return a;
  if (s.mode == 12) {
    const uint16_t type = s.riding == kBuddy ? s.buddy_type : 0;
    if (!(s.pressed & 0x8000) || (s.contact & 1) || type != 0x000A || static_cast<int16_t>(s.y_speed) >= 0x0200) return a;
    a.word145d |= 0x8000;
    if (s.state == 0x002C) return a;
    a.state = 0x002C;
    a.word145d = 0x800C;
    a.y_speed = 0x0400;
    a.y_pos = 0x0198;
    a.calls = {{0x8092, 0x0043, s.slot, ci}};
    return a;
  }
  if (s.state != 0x12 && s.state != 0x13 && s.state != 0x19) {
    if (s.gap != 0) return a;
    if (!(static_cast<uint16_t>((s.slope & 7) - s.limit) & 0x8000)) return a;
  }
  a.flags = static_cast<uint16_t>((a.flags | 0x0003) & ~0x0090);
  a.marks |= 1;
  a.gravity = ci == 0 ? 0xFFB8 : 0xFFA6;
  a.phase = 0;
  a.klass = 0x00C1;
  a.counter = 0;
  if (s.tyre & 1) {
    a.y_speed = 0x0A00;
    a.status |= 0x1008;
    a.gravity = 0xFFB0;
    a.calls = {{0xA13B, 0, s.slot, ci}, {0xFB2B, 0x0001, s.slot, ci}};
  } else if (s.riding) {
    a.state = 0x0015;
    a.gravity = 0xFFB8;
    a.calls = {{0x8092, 0x002E, s.slot, ci}};
  } else if (s.held_actor) {
    a.state = 0x001A;
    a.gravity = 0xFFB8;
    a.calls = {{0x80A4, 0x004D, s.slot, ci}};
  } else {
    a.state = 0x0001;
    a.calls = {{0x80A4, 0x0005, s.slot, ci}};
  }
  return a;
}

class JumpButtonsTest : public JumpTest {
 protected:
  void expect_jump(const MachineOutcome& o, const Scene& s) {
    const After a = jump_model(s);
    const uint16_t ci = s.ci();
    EXPECT_EQ(field(o, wram::Player_CharFlags, ci), a.flags);
    EXPECT_EQ(field(o, wram::Player_BPressFrame, ci), a.b_press);
    EXPECT_EQ(field(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, s.slot), a.y_speed);
    EXPECT_EQ(field(o, wram::Sprite_YPos, s.slot), a.y_pos);
    EXPECT_EQ(field(o, wram::Player_Gravity, ci), a.gravity);
    EXPECT_EQ(field(o, wram::Player_AttackWord, ci), a.phase);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, s.slot), a.klass);
    EXPECT_EQ(word(o, wram::Sound_ContactCounter), a.counter);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), a.status);
    EXPECT_EQ(field(o, wram::Player_JumpMarks, ci), a.marks);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, s.slot), a.word145d);
    // The tyre jump's state routine is a stub: the A it gets is whatever the
    // set-up left, so only its order and the sound number are compared.
    std::vector<Call> got = calls(o);
    for (Call& c : got) {
      if (c.id == 0xA13B) c.a = 0;
    }
    EXPECT_EQ(got, a.calls);
  }
  // The jump step from the pattern: the character's flags, press frame,
  // jump marks, gravity and action phase; the slot's state, Y speed and
  // position, collision class and word $145D; the chain count $1E17 and
  // `Level_StatusFlags`.
  void jump_declared(const Scene& s) {
    const uint16_t ci = s.ci();
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Sound_ContactCounter),
                                            qel_test::wram_cells(wram::Level_StatusFlags)};
    for (const uint16_t base : {wram::Player_CharFlags, wram::Player_BPressFrame, wram::Player_JumpMarks,
                                wram::Player_Gravity, wram::Player_AttackWord}) {
      results.push_back(qel_test::wram_cells(base + ci));
    }
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_YSpeed, wram::Sprite_YPos, wram::Sprite_Var11A1,
                                wram::Sprite_Var145D}) {
      results.push_back(qel_test::field_cells(base, s.slot));
    }
    run_scene_declared(kJump, s, {.results = results});
  }
};

// Each handler follows its row by the input mode to its step; every step
// is a logging stub here.
class JumpHandlersTest : public JumpButtonsTest {
 protected:
  std::vector<uint32_t> stubbed() const override {
    return {bf(kAStep), bf(kPressRecord), bf(kJump), bf(kSideJump), bf(kEmpty)};
  }
};

TEST_F(JumpHandlersTest, HandlersJumpThroughTheirRowsByMode) {
  const std::vector<uint16_t> a_steps = {kAStep, kEmpty};
  const std::vector<uint16_t> b_steps = {kPressRecord, kJump, kSideJump, kEmpty, kStroke, kRidingPress, kLevelNumber};
  stubs = mode_row(0xC25D, a_steps) + mode_row(0xC283, b_steps);
  for (const uint16_t a : {kStroke, kRidingPress, kLevelNumber}) stubs += logging_stub(bf(a), false);
  std::string own;  // stubs in place of the steps of these listings, away from their code
  uint16_t spare = 0xE000;
  for (const uint16_t a : {kAStep, kPressRecord, kJump, kSideJump, kEmpty}) {
    own += logging_stub(bf(spare), false);
    stubs += "org $BF:" + hex4(a) + "\nJMP $" + hex4(spare) + "\n";
    spare = static_cast<uint16_t>(spare + 0x40);
  }
  stubs += own;
  const auto stub_id = [](uint16_t step) -> uint16_t {
    const uint16_t order[] = {kAStep, kPressRecord, kJump, kSideJump, kEmpty};
    for (int i = 0; i < 5; ++i) {
      if (order[i] == step) return static_cast<uint16_t>(0xE000 + 0x40 * i);
    }
    return step;
  };
  struct Handler {
    uint16_t entry;
    const std::vector<uint16_t>& steps;
  };
  for (const Handler& hd : {Handler{kAHandler, a_steps}, Handler{kBHandler, b_steps}}) {
    for (uint16_t mode = 0; mode < 19; ++mode) {
      SCOPED_TRACE(testing::Message() << std::hex << "handler " << hd.entry << " mode " << mode);
      Scene s;
      s.mode = mode;
      s.slot = mode & 1 ? 4 : 2;
      const MachineOutcome o = run_scene(hd.entry, s);
      const std::vector<Call> got = calls(o);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].id, stub_id(hd.steps[mode % hd.steps.size()]));
      EXPECT_EQ(got[0].slot, s.slot);
    }
  }
}

// The press record stamps a new press of B and nothing else.
TEST_F(JumpButtonsTest, PressRecordStampsNewPressesOnly) {
  for (const uint16_t pressed : {0x8000, 0xFFFF, 0x0000, 0x7FFF}) {
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(testing::Message() << std::hex << pressed << " slot " << slot);
      Scene s;
      s.slot = slot;
      s.pressed = pressed;
      const MachineOutcome o = run_scene(kPressRecord, s);
      EXPECT_EQ(field(o, wram::Player_BPressFrame, s.ci()), pressed & 0x8000 ? s.frame : s.b_press);
      EXPECT_EQ(field(o, wram::Player_CharFlags, s.ci()), s.flags);
      EXPECT_EQ(field(o, wram::Sprite_State, slot), s.state);
      EXPECT_EQ(o.x, slot);
      EXPECT_EQ(o.y, s.ci());
      EXPECT_TRUE(calls(o).empty());
    }
  }
}

// The jump step's gates: the press (new, or held within 11 frames of the
// press frame), the mode (1 never, 12 only the buddy jump-off) and the
// ground (three states skip it; a surface gap or a slope at the limit
// stops it). Where everything passes, a plain jump starts.
TEST_F(JumpButtonsTest, JumpStepGates) {
  struct Press {
    const char* what;
    uint16_t pressed, b_press;  // frame is $0200
  };
  const Press presses[] = {{"new", 0x8000, 0x0100},        {"held d=0", 0x0000, 0x0200},
                           {"held d=11", 0x0000, 0x01F5},  {"held d=12", 0x0000, 0x01F4},
                           {"held d=$7FFF", 0x0000, 0x8201}, {"held d=$8000", 0x0000, 0x8200},
                           {"held d=$FFFF", 0x0000, 0x0201}, {"new, other bits", 0xFFFF, 0x0200}};
  struct Ground {
    const char* what;
    uint16_t state, gap, slope, limit;
  };
  const Ground grounds[] = {
      {"flat", 0x0003, 0, 0x0000, 6},        {"class 5, limit 6", 0x0003, 0, 0x0005, 6},
      {"class 6, limit 6", 0x0003, 0, 0x0006, 6}, {"class 5, limit 5", 0x0003, 0, 0x0005, 5},
      {"class 4, limit 5", 0x0003, 0, 0xFFFC, 5}, {"class 7 high bits", 0x0003, 0, 0x00F7, 6},
      {"in the air", 0x0003, 1, 0x0000, 6},  {"gap negative", 0x0003, 0xFFFF, 0x0000, 6},
      {"state $12 in the air", 0x0012, 5, 0x0007, 5}, {"state $13", 0x0013, 5, 0x0006, 6},
      {"state $19", 0x0019, 0x8000, 0x0006, 6}, {"state $14", 0x0014, 5, 0x0000, 6},
  };
  for (const uint16_t mode : {0, 1, 12, 7}) {
    for (const Press& p : presses) {
      for (const Ground& g : grounds) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << p.what << ", " << g.what);
        Scene s;
        s.slot = mode == 7 ? 4 : 2;
        s.mode = mode;
        s.pressed = p.pressed;
        s.b_press = p.b_press;
        s.state = g.state;
        s.gap = g.gap;
        s.slope = g.slope;
        s.limit = g.limit;
        s.contact = 1;  // standing: mode 12 never jumps off here
        expect_jump(run_scene(kJump, s), s);
      }
    }
  }
}

// The kinds of jump: the tyre request wins over riding and holding; riding
// over holding; the second character's plain jump has its own gravity.
TEST_F(JumpButtonsTest, JumpStepKinds) {
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t tyre : {0x0000, 0x0001, 0xFFFE, 0x0003}) {
      for (const uint16_t riding : {uint16_t{0}, kBuddy}) {
        for (const uint16_t holding : {0, 0x0012}) {
          SCOPED_TRACE(testing::Message() << std::hex << "slot " << slot << " tyre " << tyre << " riding " << riding
                                          << " holding " << holding);
          Scene s;
          s.slot = slot;
          s.pressed = 0x8000;
          s.tyre = tyre;
          s.riding = riding;
          s.held_actor = holding;
          s.status = 0x0240;
          s.marks = 0x4002;
          s.flags = 0xFFFC;
          expect_jump(run_scene(kJump, s), s);
          jump_declared(s);
        }
      }
    }
  }
  // The gravities as stated, independently of the model.
  Scene s;
  s.pressed = 0x8000;
  s.slot = 4;
  EXPECT_EQ(field(run_scene(kJump, s), wram::Player_Gravity, 2), 0xFFA6);
  s.slot = 2;
  EXPECT_EQ(field(run_scene(kJump, s), wram::Player_Gravity, 0), 0xFFB8);
}

// Mode 12: only a new press in the air on a buddy of type $0A rising
// slower than $0200 jumps off; in state $2C a press only sets bit 15.
TEST_F(JumpButtonsTest, BuddyJumpOff) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
  };
  const Case cases[] = {
      {"jumps off", [](Scene&) {}},
      {"second character", [](Scene& s) { s.slot = 4; }},
      {"falling fast", [](Scene& s) { s.y_speed = 0x8000; }},
      {"rising $01FF", [](Scene& s) { s.y_speed = 0x01FF; }},
      {"rising $0200", [](Scene& s) { s.y_speed = 0x0200; }},
      {"rising $7FFF", [](Scene& s) { s.y_speed = 0x7FFF; }},
      {"held press", [](Scene& s) { s.pressed = 0; s.b_press = s.frame; }},
      {"standing", [](Scene& s) { s.contact = 0x0101; }},
      {"other contact bits", [](Scene& s) { s.contact = 0xFFFE; }},
      {"buddy type $0B", [](Scene& s) { s.buddy_type = 0x000B; }},
      {"no buddy", [](Scene& s) { s.riding = 0; }},
      {"already $2C", [](Scene& s) { s.state = 0x002C; s.word145d = 0x0005; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.mode = 12;
    s.pressed = 0x8000;
    s.riding = kBuddy;
    s.contact = 0x0000;
    s.y_speed = 0xFF00;
    s.word145d = 0x0123;
    c.change(s);
    const MachineOutcome o = run_scene(kJump, s);
    expect_jump(o, s);
    jump_declared(s);
    if (std::string(c.what) == "jumps off") {
      EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x002C);
      EXPECT_EQ(field(o, wram::Sprite_Var145D, 2), 0x800C);
      EXPECT_EQ(field(o, wram::Sprite_YPos, 2), 0x0180 + 0x18);
    }
    if (std::string(c.what) == "already $2C") {
      EXPECT_EQ(field(o, wram::Sprite_Var145D, 2), 0x8005);
    }
  }
}

// The side jump: with Left or Right and a new press of B, $0700 upward,
// the side-jump flag, gravity $FFB8, state 1, animation $52 and facing the
// held way (Right wins when both are held); without Left or Right, the
// attached Up step unless Up or Down is held.
TEST_F(JumpButtonsTest, SideJump) {
  // Bits beside Left and Right ($0001, the low byte's buttons) are neither.
  for (const uint16_t held : {0x0000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0300, 0x0A00, 0x8000, 0x4080, 0x0001, 0x00F1}) {
    for (const uint16_t pressed : {0x8000, 0x0000}) {
      for (const uint16_t slot : {2, 4}) {
        SCOPED_TRACE(testing::Message() << std::hex << "held " << held << " pressed " << pressed << " slot " << slot);
        Scene s;
        s.slot = slot;
        s.held = held;
        s.pressed = pressed;
        s.flags = 0x0090;
        const uint16_t ci = s.ci();
        for (const uint16_t attr : {0x0000, 0x4000}) {
          const MachineOutcome o = run(bf(kSideJump), [&](CpuState&) {
            apply(s);
            set16(wram::Sprite_OamAttr + slot, static_cast<uint16_t>(attr | 0x0E21));
          });
          const bool lr = held & 0x0300, jumps = lr && (pressed & 0x8000);
          const bool attached = !lr && !(held & 0x0C00);
          const uint16_t facing = !jumps ? attr : (held & 0x0100) ? 0x0000 : 0x4000;
          EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), facing | 0x0E21);
          EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), jumps ? 0x0700 : s.y_speed);
          EXPECT_EQ(field(o, wram::Sprite_State, slot), jumps ? 1 : s.state);
          EXPECT_EQ(field(o, wram::Player_CharFlags, ci), jumps ? 0x0203 : 0x0090);
          EXPECT_EQ(field(o, wram::Player_JumpMarks, ci), jumps ? 1 : 0);
          EXPECT_EQ(field(o, wram::Player_Gravity, ci), jumps ? 0xFFB8 : 0xFF90);
          EXPECT_EQ(field(o, wram::Player_AttackWord, ci), jumps ? 0 : 3);
          EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), jumps ? 0x00C1 : 0x0001);
          EXPECT_EQ(word(o, wram::Sound_ContactCounter), 4);  // untouched by the side jump
          std::vector<Call> want;
          if (jumps) want = {{0x80A4, 0x0052, slot, ci}};
          if (attached) want = {{kAttachedUp, 0x0000, slot, ci}};
          std::vector<Call> got = calls(o);
          for (Call& c : got) {
            if (c.id == kAttachedUp) c.a = 0;  // whatever the held test left
          }
          EXPECT_EQ(got, want);
        }
      }
    }
  }
}

// The A step: nothing with bit $0400 of the level flags or without a new
// press of A; the switch step without a ridden buddy; else the dismount.
TEST_F(JumpButtonsTest, AStepDismountsOrSwitches) {
  struct Case {
    uint16_t slot, level_flags, pressed, riding, level_type;
  };
  const Case cases[] = {
      {2, 0x0000, 0x0080, kBuddy, 0},  {4, 0x0000, 0x0080, kBuddy, 0}, {2, 0xFBFF, 0xFFFF, kBuddy, 3},
      {4, 0x0000, 0x0080, kBuddy, 3},  {2, 0x0400, 0x0080, kBuddy, 0}, {2, 0x0000, 0xFF7F, kBuddy, 0},
      {2, 0x0000, 0x0080, 0, 0},       {4, 0x0000, 0x8080, 0, 3},      {4, 0x0400, 0x0080, 0, 0},
  };
  constexpr uint16_t kPlayerAttr = 0x4A35, kBuddyAttr = 0x8421;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "slot " << c.slot << " flags " << c.level_flags << " pressed "
                                    << c.pressed << " riding " << c.riding << " type " << c.level_type);
    Scene s;
    s.slot = c.slot;
    s.level_flags = c.level_flags;
    s.pressed = c.pressed;
    s.riding = c.riding;
    s.level_type = c.level_type;
    const uint16_t ci = s.ci();
    const auto start = [&](CpuState&) {
      apply(s);
      set16(wram::LevelExit_Word0516, 0x1111);
      set16(wram::LevelExit_Word0518, 0x2222);
      set16(wram::Sprite_OamAttr + c.slot, kPlayerAttr);
      set16(wram::Sprite_OamAttr + kBuddy, kBuddyAttr);
      set16(wram::Sprite_XPos + c.slot, 0x0345);
      set16(wram::Sprite_YPos + c.slot, 0x0234);
      set16(wram::Sprite_XPos + kBuddy, 0x0111);
      set16(wram::Sprite_YPos + kBuddy, 0x0222);
      set16(wram::Sprite_CurrentOamZ + c.slot, 0x0011);
      set16(wram::Sprite_CurrentOamZ + kBuddy, 0x0022);
      set16(wram::Sprite_HitEvent + kBuddy, 0x0000);
      set16(wram::Sprite_TargetYSpeed + c.slot, 0x0300);
    };
    const MachineOutcome o = run(bf(kAStep), start);
    // From the pattern: the dismount's words (the ridden-buddy word, $0516,
    // $0518; the buddy's event, position, attribute word and depth; the
    // player's attribute word, depth, speeds, class and state) alone.
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Player_RiddenBuddySlot + ci),
                                            qel_test::wram_cells(wram::LevelExit_Word0516),
                                            qel_test::wram_cells(wram::LevelExit_Word0518)};
    for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_OamAttr, wram::Sprite_XPos, wram::Sprite_YPos,
                                wram::Sprite_CurrentOamZ}) {
      results.push_back(qel_test::field_cells(base, kBuddy));
    }
    for (const uint16_t base : {wram::Sprite_OamAttr, wram::Sprite_CurrentOamZ, wram::Sprite_YSpeed,
                                wram::Sprite_TargetYSpeed, wram::Sprite_Var11A1, wram::Sprite_State}) {
      results.push_back(qel_test::field_cells(base, c.slot));
    }
    run_declared(bf(kAStep), start, {.results = results});
    const bool acts = !(c.level_flags & 0x0400) && (c.pressed & 0x0080);
    const bool dismount = acts && c.riding, switches = acts && !c.riding, t3 = c.level_type == 3;
    std::vector<Call> want;
    if (switches) want = {{kSwitchStep, 0x0000, c.slot, ci}};
    if (dismount) want = {{0x80A4, static_cast<uint16_t>(t3 ? 0x0065 : 0x0008), c.slot, ci}};
    std::vector<Call> got = calls(o);
    for (Call& g : got) {
      if (g.id == kSwitchStep) g.a = 0;  // whatever the buddy test left
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(field(o, wram::Player_RiddenBuddySlot, ci), dismount ? 0 : c.riding);
    EXPECT_EQ(word(o, wram::LevelExit_Word0516), dismount ? 0 : 0x1111);
    EXPECT_EQ(word(o, wram::LevelExit_Word0518), dismount ? 0 : 0x2222);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kBuddy), dismount ? 8 : 0);
    // Palette bits 9-11 exchanged, every other bit kept.
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, c.slot), dismount ? 0x4435 : kPlayerAttr);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, kBuddy), dismount ? 0x8A21 : kBuddyAttr);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kBuddy), dismount ? 0x0345 : 0x0111);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kBuddy), dismount ? 0x0234 : 0x0222);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, c.slot), dismount ? 0x00E4 : 0x0011);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kBuddy), dismount ? 0x00D0 : 0x0022);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, c.slot), !dismount ? s.y_speed : t3 ? 0x0400 : 0x0600);
    EXPECT_EQ(field(o, wram::Sprite_TargetYSpeed, c.slot), dismount && t3 ? 0 : 0x0300);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, c.slot), dismount && t3 ? 0x00C1 : 0x0001);
    EXPECT_EQ(field(o, wram::Sprite_State, c.slot), !dismount ? s.state : t3 ? 0x002B : 0x0000);
  }
}

// The flag clear of the jump set-up, and the B-released handler.
TEST_F(JumpButtonsTest, FlagClearsKeepOtherBits) {
  for (const uint16_t flags : {0xFFFF, 0x0013, 0x0000, 0x8203}) {
    for (const uint16_t ci : {0, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << flags << " index " << ci);
      const auto start = [&](CpuState& st) {
        set16(wram::Player_CharIndex, ci);
        set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), flags);
        set16(static_cast<uint16_t>(wram::Player_CharFlags + (ci ^ 2)), 0xFFFF);
        st.x = 0x4444;
        st.y = 0x5555;
      };
      const MachineOutcome c = run(bf(kClearBit4), start);
      EXPECT_EQ(field(c, wram::Player_CharFlags, ci), flags & 0xFFEF);
      EXPECT_EQ(field(c, wram::Player_CharFlags, ci ^ 2), 0xFFFF);
      EXPECT_EQ(c.x, 0x4444);
      EXPECT_EQ(c.y, ci);
      const MachineOutcome r = run(bf(kBReleased), start);
      EXPECT_EQ(field(r, wram::Player_CharFlags, ci), flags & 0xFFFC);
      EXPECT_EQ(field(r, wram::Player_CharFlags, ci ^ 2), 0xFFFF);
    }
  }
}

// Frame deadlines anywhere in a handler and its step end as the whole run.
TEST_F(JumpButtonsTest, SameWhenCutByDeadlines) {
  stubs += mode_row(0xC25D, {kAStep}) + mode_row(0xC283, {kJump, kSideJump, kPressRecord});
  place_all(h);
  struct Start {
    uint16_t entry, mode;
    Scene scene;
  };
  Scene tyre;
  tyre.pressed = 0x8000;
  tyre.tyre = 1;
  Scene riding = tyre;
  riding.tyre = 0;
  riding.riding = kBuddy;
  riding.pressed = 0x8080;
  riding.level_type = 3;
  Scene side = tyre;
  side.held = 0x8100;
  Scene off = riding;
  off.mode = 12;
  off.contact = 0;
  off.y_speed = 0x0100;
  const Start starts[] = {{kBHandler, 0, tyre},      {kBHandler, 0, riding}, {kBHandler, 1, side},
                          {kBHandler, 2, side},      {kAHandler, 0, riding}, {kJump, 12, off},
                          {kBReleased, 0, riding},   {kClearBit4, 0, side}};
  for (const Start& st : starts) {
    SCOPED_TRACE(testing::Message() << std::hex << st.entry << " mode " << st.mode);
    Scene s = st.scene;
    s.mode = st.mode;
    h.on_start([s](CpuState&) { apply(s); });
    qel_test::expect_same_when_cut(h, bf(st.entry), {0, 1, 12, 40, 100, 200, 400});
  }
}

// ---- over several frames, through the input dispatch ----

// The input dispatch with every input body; the handlers of other buttons
// are stubs, and the rows lead B to the jump step and A to the A step.
class JumpFramesTest : public JumpButtonsTest {
 protected:
  std::vector<uint32_t> stubbed() const override { return {}; }

  void SetUp() override {
    JumpButtonsTest::SetUp();
    all_input_code = true;
    stubs = set_animation_stub() + riding_animation_stub() +
            logging_stub(bf(kSwitchStep), false);
    // The handlers lie closer together than a stub is long: each jumps to
    // its stub further on in the bank.
    uint16_t spare = 0xE000;
    for (const uint16_t a : {0xBBF4, 0xBC4B, 0xBC06, 0xBF86, 0xBEEC}) {
      stubs += "org $BF:" + hex4(a) + "\nJMP $" + hex4(spare) + "\n" + logging_stub(bf(spare), false, "", a);
      spare = static_cast<uint16_t>(spare + 0x40);
    }
    stubs += "org $BF:BEE8\nBRA $BF00\n" + logging_stub(0xBFBF00, false, "", 0xBEE8);  // two bytes apart
    stubs += "org $BF:BEEA\nBRA $BF40\n" + logging_stub(0xBFBF40, false, "", 0xBEEA);
    stubs += player_input_test::mode_row(0xC25D, {kAStep});
    stubs += player_input_test::mode_row(0xC283, {kJump});
    // Up, Down, Left, Right and the neither rows: the empty step.
    for (const uint16_t row : {0xC1C5, 0xC1EB, 0xC211, 0xC237, 0xC2F5, 0xC31B}) {
      stubs += player_input_test::mode_row(row, {kEmpty});
    }
  }

  // One frame: the dispatch with the pad words, from the state the previous
  // frame left (or `first` on the first frame); `between` changes the
  // world before the frame (landing, a screen load).
  MachineOutcome frame(uint16_t number, uint16_t held, uint16_t pressed, const std::function<void()>& first,
                       const std::function<void()>& between = {}) {
    return carried_frame(0xBFB27C, 0, first, [&] {
      if (between) between();
      set16(jump_buttons_test::kLogIndex, 0);
      set16(wram::FrameCounter, number);
      set16(wram::Joypad1Held, held);
      set16(wram::Joypad1New, pressed);
    });
  }
};

void airborne_lead() {
  Scene s;
  s.gap = 8;
  s.state = 0x0003;
  s.flags = 0;
  s.b_press = 0x7000;
  apply(s);
  set16(wram::PlayMode, 0);
}

// B pressed in the air and held: the jump starts on the landing frame when
// that is within 11 frames of the press, never later; the jump gravity stays
// in force while B is held and goes on the first frame B is up.
TEST_F(JumpFramesTest, BufferedPressJumpsOnLandingWithinElevenFrames) {
  for (const uint16_t land : {1, 6, 11, 12, 15}) {
    SCOPED_TRACE(testing::Message() << "landing on frame " << land);
    carried.clear();
    const uint16_t press = 0x0100;
    int started = -1;
    for (uint16_t f = 0; f <= 20 && !HasFailure(); ++f) {
      const uint16_t n = static_cast<uint16_t>(press + f);
      const bool b = f <= 16;  // B held through frame 16
      const MachineOutcome o = frame(n, b ? 0x8000 : 0x0000, f == 0 ? 0x8000 : 0x0000, airborne_lead, [&] {
        if (f == land) set16(wram::Sprite_SurfaceGap + 2, 0);
      });
      const uint16_t flags = field(o, wram::Player_CharFlags, 0);
      if (started < 0 && field(o, wram::Sprite_State, 2) == 1) started = f;
      EXPECT_EQ(field(o, wram::Player_BPressFrame, 0), press);
      if (started >= 0 && b) {
        EXPECT_EQ(flags & 3, 3) << "frame " << f;
        EXPECT_EQ(field(o, wram::Player_Gravity, 0), 0xFFB8);
      }
      if (!b) { EXPECT_EQ(flags & 3, 0) << "frame " << f; }
      if (b && started < 0 && f > 0) { EXPECT_EQ(flags & 3, 1) << "frame " << f; }
    }
    EXPECT_EQ(started, land < 12 ? land : -1);
  }
}

// A screen load that resets the frame counter after the press cancels the
// buffered press.
TEST_F(JumpFramesTest, CounterResetCancelsTheBufferedPress) {
  carried.clear();
  frame(0x0100, 0x8000, 0x8000, airborne_lead);
  const MachineOutcome o = frame(0x0003, 0x8000, 0x0000, airborne_lead, [] { set16(wram::Sprite_SurfaceGap + 2, 0); });
  EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x0003);
  EXPECT_EQ(field(o, wram::Player_CharFlags, 0), 0x0001);
  EXPECT_EQ(calls(o), (std::vector<Call>{{0xBC06, 0x0000, 2, 0}}));  // only the Y-not-held stub
}

// A and B newly pressed together while riding: the A step dismounts first,
// so the jump step of the same frame makes a plain jump.
TEST_F(JumpFramesTest, AAndBTogetherDismountThenJumpPlain) {
  carried.clear();
  const MachineOutcome o = frame(0x0100, 0x8080, 0x8080, [] {
    Scene s;
    s.riding = kBuddy;
    s.flags = 0;
    apply(s);
    set16(wram::PlayMode, 0);
  });
  EXPECT_EQ(field(o, wram::Player_RiddenBuddySlot, 0), 0);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kBuddy), 8);
  EXPECT_EQ(field(o, wram::Sprite_State, 2), 1);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0600);
  EXPECT_EQ(field(o, wram::Player_Gravity, 0), 0xFFB8);
  EXPECT_EQ(calls(o), (std::vector<Call>{{0x80A4, 0x0008, 2, 0}, {0x80A4, 0x0005, 2, 0}, {0xBC06, 0x0000, 2, 0}}));
}

}  // namespace
