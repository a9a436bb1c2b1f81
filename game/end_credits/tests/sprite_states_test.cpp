// The credits sprite states: the walks' fade control and free thresholds,
// the set-up states, the pause and the walk back, the sprite pair's
// sub-states, the freeing of a sprite, the closing countdown and the end
// state; and the whole closing of the credits run frame by frame, body
// against interpreter and cut by frame deadlines, up to the game's restart.
#include <algorithm>
#include <optional>

#include "game/end_credits/tests/sprite_states_model.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace credits_script;

constexpr uint16_t kSlot = 8;
constexpr uint16_t kSentinelStep = 0x5555, kSentinelAttr = 0x00FF;

enum class Fade { None, In, Out };

struct Frame {
  Fade fade;
  bool freed;
};

// The stated effect of one frame of a walking state at X = x (speed 0).
Frame stated_walk(uint16_t routine, uint16_t x) {
  const bool negative = x & 0x8000;
  switch (routine) {
    case 0xD605:
      if (x < 0x00E0) return {Fade::None, true};
      return {x <= 0x0120 ? Fade::Out : Fade::In, false};
    case 0xD623:
      if (negative) return {Fade::None, false};
      if (x >= 0x0238) return {Fade::None, true};
      if (x < 0x0120) return {Fade::None, false};
      return {x < 0x01E0 ? Fade::In : Fade::Out, false};
    case 0xD63C:
      if (negative) return {Fade::None, false};
      if (x >= 0x0238) return {Fade::None, true};
      return {x >= 0x0120 && x < 0x01E0 ? Fade::In : Fade::None, false};
    case 0xD657:
      return {Fade::None, !negative && x >= 0x0238};
    case 0xD665:
      if (negative) return {Fade::None, false};
      if (x >= 0x0238) return {Fade::None, true};
      return {x >= 0x01E0 ? Fade::Out : Fade::None, false};
    case 0xD692:
      return {!negative && x >= 0x00E8 ? Fade::In : Fade::None, false};
  }
  return {Fade::None, false};
}

void single_sprite_image(DiffHarness& h, bool bodies = true) {
  place_all(h, bodies);
  place_state_stubs(h);
  h.set_caller_bank(0xC2);
}

// The sprite in kSlot with its graphics id in block 1 (offset 2) and the
// font's marks behind it; palette 3.
void prepare_sprite(uint16_t state, uint16_t x, uint16_t speed, uint16_t attr = 0x0620) {
  put_actor(kSlot, state, x, speed, attr);
  put(wram::Sprite_CurrentSlot, kSlot);
  put(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2), 0x0044);
  for (uint16_t o = 26; o <= 30; o += 2) put(static_cast<uint16_t>(wram::Sprite_GfxSlots + o), 0xFFFE);
  put_word(kFadeStep, kSentinelStep);
  put_word(kTextAttr, kSentinelAttr);
}

Fade fade_of(const MachineOutcome& o) {
  const uint16_t step = word_at(o, kFadeStep), attr = word_at(o, kTextAttr);
  if (step == 0x0001 && attr == kSentinelAttr) return Fade::In;
  if (step == 0xFFFF && attr == (kSentinelAttr & 0xFFCF)) return Fade::Out;
  EXPECT_EQ(step, kSentinelStep);
  EXPECT_EQ(attr, kSentinelAttr);
  return Fade::None;
}

bool freed_of(const MachineOutcome& o) {
  const std::vector<uint16_t> log = logged(o);
  return std::find(log.begin(), log.end(), kSlotClear) != log.end();
}

RunOptions state_call() { return {.call_kind = kCallKindJsl}; }

TEST(CreditsSpriteStates, WalksFadeTheTextAndFreeTheSpriteAtTheirThresholds) {
  const struct {
    uint16_t routine;
    std::vector<uint16_t> xs;
  } walks[] = {
      {0xD605, {0x00DF, 0x00E0, 0x0120, 0x0121, 0x0300, 0x8000, 0xFFF0}},
      {0xD623, {0x011F, 0x0120, 0x01DF, 0x01E0, 0x0237, 0x0238, 0x7FFF, 0x8000}},
      {0xD63C, {0x011F, 0x0120, 0x01DF, 0x01E0, 0x0237, 0x0238, 0x8000}},
      {0xD657, {0x0000, 0x0120, 0x0237, 0x0238, 0x8000}},
      {0xD665, {0x011F, 0x0120, 0x01DF, 0x01E0, 0x0237, 0x0238, 0xC000}},
      {0xD692, {0x00E7, 0x00E8, 0x0117, 0x8000}},
  };
  for (const auto& w : walks) {
    for (const uint16_t x : w.xs) {
      SCOPED_TRACE(testing::Message() << std::hex << "$" << w.routine << " at X $" << x);
      qel_test::reset_runtime();
      DiffHarness h;
      single_sprite_image(h);
      h.on_start([&](CpuState& c) {
        prepare_sprite(state_of(w.routine), x, 0);
        c.y = kSlot;
        c.x = c.a = static_cast<uint16_t>(state_of(w.routine) * 2);
      });
      const MachineOutcome o = run_both(h, 0x810000 | w.routine, state_call());
      const Frame stated = stated_walk(w.routine, x);
      EXPECT_EQ(fade_of(o), stated.fade);
      EXPECT_EQ(freed_of(o), stated.freed);
      // The walk step: a script frame, then movement routine $6D.
      const std::vector<uint16_t> log = logged(o);
      ASSERT_GE(log.size(), 3u);
      EXPECT_EQ(log[0], kScriptFrame);
      EXPECT_EQ(log[1], kMove);
      EXPECT_EQ(log[2], 0x006D);
      EXPECT_EQ(slot_word(o, kMoveNumber, kSlot), 0x006D);
      if (stated.freed) {
        // Block 1's id released (the font's mark stops the run), one
        // palette reference with the attribute word, the slot cleared.
        EXPECT_EQ(low(o, wram::Sprite_GfxSlots + 2), 0);
        EXPECT_EQ(low(o, wram::Sprite_GfxSlots + 4), 0);
        EXPECT_EQ(slot_word(o, wram::Sprite_Type, kSlot), 0);
        EXPECT_EQ(std::count(log.begin(), log.end(), kPaletteRelease), 1);
      } else {
        EXPECT_EQ(slot_word(o, wram::Sprite_Type, kSlot), 0x0077);
        EXPECT_EQ(low(o, wram::Sprite_GfxSlots + 2), 0x0044);
      }
      const bool flips = w.routine == 0xD605 || w.routine == 0xD692;
      EXPECT_EQ((slot_word(o, wram::Sprite_OamAttr, kSlot) & 0x4000) != 0, flips);
      // From the pattern: the fade words, the movement number, the
      // attribute's flip, and on a free the graphics ids (and the slot-clear
      // stand-in's type and source words).
      qel_test::DeclaredChanges d{
          .results = {qel_test::wram_cells(kFadeStep), qel_test::wram_cells(kTextAttr),
                      qel_test::field_cells(kMoveNumber, kSlot), qel_test::field_cells(wram::Sprite_OamAttr, kSlot),
                      qel_test::field_cells(wram::Sprite_Type, kSlot), qel_test::field_cells(wram::Sprite_Source, kSlot),
                      qel_test::wram_cells(wram::Sprite_GfxSlots, 32)}};
      qel_test::expect_declared_changes(h, 0x810000 | w.routine, d, state_call());
    }
  }
}

TEST(CreditsSpriteStates, SetUpStatesSetTheScriptSpeedAndWalkInTheSameFrame) {
  const struct {
    uint16_t routine, speed, state, walk;
  } setups[] = {
      {0xD6EC, 0x0180, 4, 0xD605}, {0xD6FB, 0x01C0, 6, 0xD63C}, {0xD70A, 0x0180, 7, 0xD657},
      {0xD719, 0x0180, 8, 0xD665}};
  for (const auto& s : setups) {
    for (const uint16_t x : {0x00D0, 0x0150, 0x01F0, 0x0240}) {
      SCOPED_TRACE(testing::Message() << std::hex << "$" << s.routine << " at X $" << x);
      qel_test::reset_runtime();
      DiffHarness h;
      single_sprite_image(h);
      h.on_start([&](CpuState& c) {
        prepare_sprite(state_of(s.routine), x, 0);
        put_slot(kScriptSpeed, kSlot, 0x0100);
        c.y = kSlot;
        c.x = c.a = static_cast<uint16_t>(state_of(s.routine) * 2);
      });
      const MachineOutcome o = run_both(h, 0x810000 | s.routine, state_call());
      EXPECT_EQ(slot_word(o, kScriptSpeed, kSlot), s.speed);
      EXPECT_EQ(slot_word(o, wram::Sprite_State, kSlot), s.state);
      EXPECT_EQ(state_of(s.walk), s.state);  // the state table names the walk under that number
      const Frame stated = stated_walk(s.walk, x);
      EXPECT_EQ(fade_of(o), stated.fade);
      EXPECT_EQ(freed_of(o), stated.freed);
    }
  }
}

// Runs the single sprite through the driver for `frames` frames, logging
// per frame the fade step (reset to the sentinel by the hook), $1491, the
// X speed and the X position.
struct PauseFrame {
  uint16_t step, pause, speed, x, state;
};
std::vector<PauseFrame> pause_frames(const MachineOutcome& o) {
  std::vector<PauseFrame> out;
  const std::vector<uint16_t> log = logged(o);
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] != kFrameEnd) continue;
    out.push_back({log[i + 1], log[i + 2], log[i + 3], log[i + 4], log[i + 5]});
  }
  return out;
}

void pause_image(DiffHarness& h, bool bodies) {
  single_sprite_image(h, bodies);
  const uint32_t slot = 0x7E0000 + kSlot;
  qel_test::place_stubs(h, {frame_hook({kFadeStep, slot + kPause, slot + kXSpeed, slot + wram::Sprite_XPos,
                                        slot + wram::Sprite_State},
                                       "LDA #$5555\nSTA $7F:36B9\nLDA #$0000\nSTA $7F:36B7")});
}

TEST(CreditsSpriteStates, WalkInPausesSixtyFramesFadingInThenOutAndWalksBack) {
  const uint16_t speed = 0x0400;
  const MachineOutcome o = run_both_ways(
      [&](DiffHarness& h, bool bodies) {
        pause_image(h, bodies);
        h.on_start([&](CpuState&) {
          prepare_sprite(state_of(0xD692), 0x00E0, speed);
          put_word(kFramesLeft, 110);
        });
      },
      kDriver, state_call());
  const std::vector<PauseFrame> frames = pause_frames(o);
  ASSERT_FALSE(frames.empty());
  // The model: walk in by 4 a frame from $E0 (moved before the tests), stop
  // at $0118 with $1491 = 60, count down; fade in above 30, out from 30;
  // negative: the kept speed reversed, freed left of $00C8.
  int x = 0xE0, pause = 0, v = speed >> 8;
  uint16_t state = state_of(0xD692);
  bool freed = false;
  size_t f = 0;
  for (; f < frames.size() && !freed; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    uint16_t step = kSentinelStep;
    x += v;
    if (state == state_of(0xD692)) {
      if (x >= 0xE8) step = 1;
      if (x >= 0x118) {
        v = 0;
        pause = 60;
        ++state;
      }
    } else {
      --pause;
      if (pause >= 0) {
        step = pause > 30 ? 0x0001 : 0xFFFF;
      } else {
        v = -(speed >> 8);
        if (x < 0xC8) freed = true;
      }
    }
    EXPECT_EQ(frames[f].step, step);
    EXPECT_EQ(frames[f].x, static_cast<uint16_t>(x));
    EXPECT_EQ(frames[f].state, state);
    if (state == state_of(0xD6C7)) {
      EXPECT_EQ(frames[f].pause, static_cast<uint16_t>(pause));
    }
    EXPECT_EQ(frames[f].speed, static_cast<uint16_t>(v << 8));
  }
  EXPECT_TRUE(freed);
  EXPECT_LT(f, frames.size());
  EXPECT_EQ(slot_word(o, wram::Sprite_Type, kSlot), 0);
  EXPECT_EQ(slot_word(o, kKeptSpeed, kSlot), speed);
  // 29 frames of fade-in and 31 of fade-out over the pause.
  int in = 0, out = 0;
  for (const PauseFrame& p : frames) {
    if (p.state != state_of(0xD6C7) || p.pause >= 60) continue;  // the hand-over frame, then the count
    (p.step == 1 ? in : out) += 1;
  }
  EXPECT_EQ(in, 29);
  EXPECT_EQ(out, 31);
}

// One frame of a pair sub-state at X = x.
struct PairCase {
  uint16_t routine;  // the state routine (D728 or D810)
  uint16_t sub;      // $1561
  uint16_t x;
  bool hands_over;
  uint16_t script;  // started at the hand-over
  Fade fade;
  bool freed;
};

TEST(CreditsSpriteStates, SpritePairRunsItsSubStatesInOrderAndSwapsDepthsOnce) {
  const PairCase cases[] = {
      {0xD728, 0, 0x011F, false, 0, Fade::None, false}, {0xD728, 0, 0x0120, false, 0, Fade::In, false},
      {0xD728, 0, 0x01BF, false, 0, Fade::In, false},   {0xD728, 0, 0x01C0, true, 0xE834, Fade::None, false},
      {0xD728, 1, 0x0180, false, 0, Fade::Out, false},  {0xD728, 1, 0x017F, true, 0xE89F, Fade::Out, false},
      {0xD728, 2, 0x0120, false, 0, Fade::None, false}, {0xD728, 2, 0x011F, true, 0xE834, Fade::None, false},
      {0xD728, 3, 0x0173, false, 0, Fade::None, false}, {0xD728, 3, 0x0174, true, 0xEC54, Fade::None, false},
      {0xD728, 4, 0x021F, false, 0, Fade::None, false}, {0xD728, 4, 0x0220, false, 0, Fade::None, true},
      {0xD810, 0, 0x01A0, false, 0, Fade::None, false}, {0xD810, 0, 0x019F, true, 0xEABD, Fade::None, false},
      {0xD810, 1, 0x021F, false, 0, Fade::None, false}, {0xD810, 1, 0x0220, false, 0, Fade::None, true},
  };
  constexpr uint16_t kPartner = 12;
  for (const PairCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << c.routine << " sub " << c.sub << " X $" << c.x);
    qel_test::reset_runtime();
    DiffHarness h;
    single_sprite_image(h);
    const uint16_t speed = 0xFD00;  // moving left: the second sprite faces left
    // The movement stub moves by the speed; the stated thresholds are for
    // the position after the move, so start one move to the right of it.
    h.on_start([&, prev = c](CpuState& cpu) {
      prepare_sprite(state_of(prev.routine), static_cast<uint16_t>(prev.x + 3), 0);
      put_slot(kXSpeed, kSlot, speed);
      put_slot(kSubState, kSlot, prev.sub);
      put_slot(kMoveNumber, kSlot, 0x006D);
      put_slot(kDepth, kSlot, 0x00D0);
      put_slot(kDepth, kPartner, 0x00C0);
      const bool first = prev.routine == 0xD728;
      put_word(first ? kPairSecond : kPairFirst, kPartner);
      put_word(first ? kPairFirst : kPairSecond, prev.sub == 0 ? 0x0000 : kSlot);
      cpu.y = kSlot;
      cpu.x = cpu.a = static_cast<uint16_t>(state_of(prev.routine) * 2);
    });
    const MachineOutcome o = run_both(h, 0x810000 | c.routine, state_call());
    EXPECT_EQ(slot_word(o, wram::Sprite_XPos, kSlot), c.x);
    EXPECT_EQ(fade_of(o), c.fade);
    EXPECT_EQ(freed_of(o), c.freed);
    EXPECT_EQ(slot_word(o, kSubState, kSlot), c.sub + (c.hands_over ? 1 : 0));
    if (!c.freed) {
      EXPECT_EQ(slot_word(o, kXSpeed, kSlot), c.hands_over ? 0 : speed);
    }
    const std::vector<uint16_t> log = logged(o);
    // The first sub-states run the script frame before the movement, the
    // later ones the movement first; a hand-over starts its script after.
    const bool script_first = c.sub == 0;
    ASSERT_GE(log.size(), 3u);
    if (script_first) {
      EXPECT_EQ(log[0], kScriptFrame);
      EXPECT_EQ(log[1], kMove);
    } else {
      EXPECT_EQ(log[0], kMove);
      EXPECT_EQ(log[2], kScriptFrame);
    }
    const auto start = std::find(log.begin(), log.end(), kScriptStart);
    if (c.hands_over) {
      ASSERT_NE(start, log.end());
      EXPECT_EQ(*(start + 1), c.script);
    } else {
      EXPECT_EQ(start, log.end());
    }
    // The first sub-state of each stores its slot in its pair word.
    if (c.sub == 0) {
      EXPECT_EQ(word_at(o, c.routine == 0xD728 ? kPairFirst : kPairSecond), kSlot);
    }
    // Depths change places only at the fourth sub-state's hand-over.
    const bool swapped = c.routine == 0xD728 && c.sub == 3 && c.hands_over;
    EXPECT_EQ(slot_word(o, kDepth, kSlot), swapped ? 0x00C0 : 0x00D0);
    EXPECT_EQ(slot_word(o, kDepth, kPartner), swapped ? 0x00D0 : 0x00C0);
    // The second sprite faces its motion in its first sub-state.
    if (c.routine == 0xD810 && c.sub == 0) {
      EXPECT_NE(slot_word(o, wram::Sprite_OamAttr, kSlot) & 0x4000, 0);
    }
  }
}

TEST(CreditsSpriteStates, FreeingReleasesTheRunOfBlocksAndOnePaletteReference) {
  const struct {
    const char* name;
    std::vector<uint16_t> blocks;  // offsets 8, 10, 12, ...
    int cleared;
  } cases[] = {
      {"one block, another id behind it", {0x0031, 0x0032, 0x0031}, 1},
      {"two blocks of the id", {0x0031, 0x0031, 0x0032}, 2},
      {"three blocks, then the font's mark", {0x0031, 0x0031, 0x0031, 0xFFFE}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    single_sprite_image(h);
    const uint16_t attr = 0x0A80 | 0x2000;  // block 4 (offset 8), palette 5
    h.on_start([&, blocks = c.blocks](CpuState& cpu) {
      prepare_sprite(state_of(0xD657), 0x0238, 0, attr);
      for (size_t i = 0; i < blocks.size(); ++i)
        put(static_cast<uint16_t>(wram::Sprite_GfxSlots + 8 + 2 * i), blocks[i]);
      cpu.y = kSlot;
    });
    const MachineOutcome o = run_both(h, 0x81D657, state_call());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const uint16_t expected = static_cast<int>(i) < c.cleared ? 0 : c.blocks[i];
      EXPECT_EQ(low(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 8 + 2 * i)), expected) << "block " << i;
    }
    const std::vector<uint16_t> log = logged(o);
    const auto release = std::find(log.begin(), log.end(), kPaletteRelease);
    ASSERT_NE(release, log.end());
    EXPECT_EQ(*(release + 1), attr);
    EXPECT_EQ(std::count(log.begin(), log.end(), kPaletteRelease), 1);
    EXPECT_EQ(log.back(), kSlotClear);
    EXPECT_EQ(slot_word(o, wram::Sprite_Type, kSlot), 0);
    EXPECT_EQ(slot_word(o, wram::Sprite_Source, kSlot), 0);
  }
}

TEST(CreditsSpriteStates, CountdownStartsTheClosingRollAndTheEndStateWaitsForIt) {
  for (const uint16_t count : {0x0000, 0x0001, 0x0078}) {
    SCOPED_TRACE(count);
    qel_test::reset_runtime();
    DiffHarness h;
    single_sprite_image(h);
    h.on_start([&](CpuState& c) {
      prepare_sprite(2, 0x0100, 0);
      put_slot(kCountdown, kSlot, count);
      put_word(kTextAttr, 0x0B01);
      put_word(kTextPointer, 0x1234);
      c.y = kSlot;
    });
    const MachineOutcome o = run_both(h, 0x81D5AD, state_call());
    EXPECT_EQ(slot_word(o, kCountdown, kSlot), static_cast<uint16_t>(count - 1));
    if (count == 0) {
      EXPECT_EQ(slot_word(o, wram::Sprite_State, kSlot), 3);
      EXPECT_EQ(word_at(o, kRollPointer), 0xF071);
      EXPECT_EQ(word_at(o, kTextPointer), 0xF071);
      EXPECT_EQ(word_at(o, kRollY), 0xDFFD);
      EXPECT_EQ(word_at(o, kRollEnd), 0xF3E7);
      EXPECT_EQ(word_at(o, kFadeStep), 0x0001);
      EXPECT_EQ(word_at(o, kFadeLevel), 0x003F);
      EXPECT_EQ(word_at(o, kTextAttr), 0x010B | 0x3080);
    } else {
      EXPECT_EQ(slot_word(o, wram::Sprite_State, kSlot), 2);
      EXPECT_EQ(word_at(o, kTextPointer), 0x1234);
      EXPECT_EQ(word_at(o, kTextAttr), 0x0B01);
      EXPECT_EQ(word_at(o, kFadeStep), kSentinelStep);
    }
  }
  for (const uint16_t pointer : {0xF071, 0x0001, 0x0000}) {
    SCOPED_TRACE(pointer);
    qel_test::reset_runtime();
    DiffHarness h;
    single_sprite_image(h);
    h.on_start([&](CpuState& c) {
      prepare_sprite(3, 0x0100, 0);
      put_word(kTextPointer, pointer);
      put(wram::Level_Number, 0x0031);
      put(wram::Level_Previous, 0x0032);
      put(wram::Level_ReturnNumber, 0x0033);
      put(wram::Level_FlowNumber, 0x0034);
      c.y = kSlot;
    });
    const MachineOutcome o = run_both(h, 0x81D5EA, state_call());
    const bool restarts = pointer == 0;
    EXPECT_EQ(low(o, wram::Level_Number), restarts ? 0 : 0x0031);
    EXPECT_EQ(low(o, wram::Level_Previous), restarts ? 0 : 0x0032);
    EXPECT_EQ(low(o, wram::Level_ReturnNumber), restarts ? 0 : 0x0033);
    EXPECT_EQ(low(o, wram::Level_FlowNumber), restarts ? 0x0016 : 0x0034);
    EXPECT_EQ(logged(o), restarts ? std::vector<uint16_t>{kRestart} : std::vector<uint16_t>{});
    if (restarts) {
      EXPECT_EQ(o.flag_m, 0);
      EXPECT_EQ(o.flag_x, 0);
    }
  }
}

// ---- The whole closing of the credits ----

// The long closing text at $81:F071-$81:F3E7: lines that fill the 886
// bytes exactly, each mostly spaces so that a frame draws few sprites.
std::vector<std::vector<uint8_t>> closing_lines() {
  std::vector<std::vector<uint8_t>> lines;
  const int lengths[] = {120, 126, 126, 126, 126, 126, 128};  // 878, three blank lines, then spaces up to 886
  for (int i = 0; i < 7; ++i) {
    std::vector<uint8_t> l(static_cast<size_t>(lengths[i]), 0x20);
    l[0] = static_cast<uint8_t>('A' + i);
    l.back() = static_cast<uint8_t>(('a' + i) | 0x80);
    lines.push_back(l);
  }
  return lines;
}
std::vector<uint8_t> closing_text() {
  std::vector<uint8_t> text;
  const auto lines = closing_lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    text.insert(text.end(), lines[i].begin(), lines[i].end());
    if (i == 1 || i == 3 || i == 4) text.insert(text.end(), {0x00});  // blank lines
  }
  while (text.size() < 0xF3E7 - 0xF071) text.insert(text.end() - static_cast<long>(lines.back().size()), 0x20);
  // Behind the end address: a one-space line (not a blank) and a double 0,
  // where the drawing of the last frames stops.
  text.insert(text.end(), {0xA0, 0x00, 0x00});
  return text;
}

// The frames from the roll's start until it stores 0, as stated: the
// position word $DFFD loses $0100 on odd frames; when that borrows, the top
// line drops (24 rows back, 24 more for a blank line); a drop that reaches
// the end address is followed by one more call that ends the roll.
int roll_frames(const std::vector<uint8_t>& text, uint16_t first_counter) {
  uint32_t pos = 0xDFFD;
  size_t top = 0;
  uint16_t counter = first_counter;
  for (int frame = 1;; ++frame, ++counter) {
    if (top == 0xF3E7 - 0xF071) return frame;
    if (counter & 1) {
      const uint32_t old = pos;
      pos = (pos - 0x0100) & 0xFFFF;
      if (old < 0x0100) {
        while (!(text[top] & 0x80)) ++top;
        ++top;
        if (text[top] == 0) {
          ++top;
          pos = (pos + 0x1800) & 0xFFFF;
        }
        pos = (pos + 0x1800) & 0xFFFF;
      }
    }
  }
}

struct Cast {
  uint16_t slot, state, x, speed;
};
const Cast kCast[] = {
    {8, 11, 0x0180, 0xFC00},   // set-up, then the left walk of $D605
    {10, 5, 0x0100, 0x0600},   // $D623
    {12, 9, 0x0080, 0x0400},   // walk in, pause, walk back
    {14, 12, 0x0110, 0x0500},  // set-up, then $D63C
};
constexpr uint16_t kController = 6, kCountdownStart = 130, kFirstCounter = 0x0010;

// The frame in which each cast member is freed, by the stated thresholds
// (positions after each frame's move).
int freed_frame(const Cast& c) {
  int x = c.x, v = static_cast<int16_t>(c.speed) >> 8, pause = -1;
  uint16_t routine = kStateTable[c.state];
  for (int frame = 1; frame < 2000; ++frame) {
    if (routine == 0xD6EC) routine = 0xD605;
    if (routine == 0xD6FB) routine = 0xD63C;
    x += v;
    if (routine == 0xD692) {
      if (x >= 0x118) {
        v = 0;
        pause = 60;
        routine = 0xD6C7;
      }
    } else if (routine == 0xD6C7) {
      if (--pause < 0) {
        v = -(static_cast<int16_t>(c.speed) >> 8);
        if (x < 0xC8) return frame;
      }
    } else if (stated_walk(routine, static_cast<uint16_t>(x)).freed) {
      return frame;
    }
  }
  return -1;
}

void sequence_image(DiffHarness& h, bool bodies = true) {
  single_sprite_image(h, bodies);
  h.rom().put(0x81F071, closing_text());
  qel_test::place_stubs(h, {frame_hook({})});
}

void prepare_sequence() {
  put_actor(kController, 2, 0x0000, 0, 0x0000);
  put_slot(kCountdown, kController, kCountdownStart);
  for (size_t i = 0; i < std::size(kCast); ++i) {
    const Cast& c = kCast[i];
    put_actor(c.slot, c.state, c.x, c.speed, static_cast<uint16_t>(0x0020 * (i + 1)));
    put(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * (i + 1)), static_cast<uint16_t>(0x0040 + i));
  }
  for (uint16_t o = 26; o <= 30; o += 2) put(static_cast<uint16_t>(wram::Sprite_GfxSlots + o), 0xFFFE);
  put_word(kTextAttr, 0x0003);
  put(wram::FrameCounter, kFirstCounter);
  put(wram::Level_Number, 0x00FF);
  put_word(kFramesLeft, 2000);
}

int frame_of_event(const std::vector<uint16_t>& log, size_t event_index) {
  return static_cast<int>(std::count(log.begin(), log.begin() + static_cast<long>(event_index), kFrameEnd)) + 1;
}

TEST(CreditsSpriteStates, WholeCreditsSequenceRunsNativelyAndRestartsTheGameAtItsEnd) {
  const MachineOutcome o = run_both_ways(
      [](DiffHarness& h, bool bodies) {
        sequence_image(h, bodies);
        h.on_start([](CpuState&) { prepare_sequence(); });
      },
      kDriver, state_call());
  const std::vector<uint16_t> log = logged(o);

  // Every cast member walks off and is freed in the frame its thresholds say.
  std::vector<int> frees;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == kSlotClear) frees.push_back(frame_of_event(log, i));
  std::vector<int> expected_frees;
  for (const Cast& c : kCast) expected_frees.push_back(freed_frame(c));
  std::sort(expected_frees.begin(), expected_frees.end());
  EXPECT_EQ(frees, expected_frees);
  for (const Cast& c : kCast) EXPECT_EQ(slot_word(o, wram::Sprite_Type, c.slot), 0) << c.slot;

  // The countdown of 130 starts the roll in frame 131; the roll runs until
  // the top line reaches $F3E7; the frame after, the end state restarts.
  const auto restart = std::find(log.begin(), log.end(), kRestart);
  ASSERT_NE(restart, log.end());
  const int roll_start = kCountdownStart + 1;
  const uint16_t counter_at_roll = static_cast<uint16_t>(kFirstCounter + roll_start - 1);
  const int restart_frame = roll_start + roll_frames(closing_text(), counter_at_roll);
  EXPECT_EQ(frame_of_event(log, static_cast<size_t>(restart - log.begin())), restart_frame);
  EXPECT_EQ(word_at(o, kTextPointer), 0);
  EXPECT_EQ(word_at(o, kRollPointer), 0xF3E7);
  EXPECT_EQ(slot_word(o, wram::Sprite_State, kController), 3);
  EXPECT_EQ(word_at(o, kTextAttr), 0x0300 | 0x3080);
  EXPECT_EQ(low(o, wram::Level_Number), 0);
  EXPECT_EQ(low(o, wram::Level_FlowNumber), 0x0016);
  EXPECT_EQ(word_at(o, kRestarted), 1);
}

TEST(CreditsSpriteStates, DeadlineCutsInTheCreditsStatesEndAsTheWholeRun) {
  // Cuts over the first frames of the cast's walks and over the closing
  // countdown's last frames with the roll's first frame.
  const std::vector<uint32_t> yields = cuts_against_interpreter(
      [](DiffHarness& h, bool bodies) {
        sequence_image(h, bodies);
        h.on_start([](CpuState&) {
          prepare_sequence();
          put_word(kFramesLeft, 6);
          put_slot(kCountdown, kController, 2);
        });
      },
      kDriver, offsets_up_to(240000, 997), state_call());
  // Some cuts land in the states' bodies.
  int in_states = 0;
  for (const uint32_t y : yields)
    for (const qel_test::RoutineRow& r : kRoutines)
      if (y == r.address) ++in_states;
  EXPECT_GT(in_states, 0);
}

}  // namespace
