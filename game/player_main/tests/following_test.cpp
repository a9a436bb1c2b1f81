// The following state: the watch of the other character's state with its
// distance tests ($26 below 24, $25 below 12, $29 below 32 and 16), the
// forced advance for $29, $2F and $40, one or two playback steps, the trail
// animation table, animation 7 from the trail flag, the animation speed, the
// motion step, the follow flags' bits 0 and 1 cleared, and the grounded
// exit. Every run is the body against the interpreter on the same image; the
// effects are checked against a model written from the stated steps.
#include "game/player_main/tests/follow_fixture.h"

namespace {

using namespace follow_fixture;

constexpr uint32_t kFollow = 0xBF8984, kXDistance = 0xBF8A5D, kYDistance = 0xBF8A6B, kTrailAnim = 0xBF8A79;

// The playback step's stand-in for the runs here: the follower is put on
// the trail point at the read index and the index moves on by one entry.
const char* const kPlaybackStandIn =
    "LDX $1811; LDY $82; LDA $1815,X; STA $0B19,Y; LDA $1855,X; STA $0BC1,Y; INX; INX; STX $1811";

struct Scene {
  uint16_t slot = 4;
  uint16_t other_state = 0x0001;
  int dx = 40, dy = 0;  // the other character's position less the own
  uint16_t follow_anim = 0x0003, trail_flags = 0x0000, follow_flags = 0x00C3;
  uint16_t gap = 0x0004, status = 0x0000;
  uint16_t other() const { return u16(slot ^ 6); }
  uint16_t ci() const { return u16(slot - 2); }
};

constexpr uint16_t kOwnX = 0x0500, kOwnY = 0x0200;

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set16(u16(wram::Sprite_State + s.slot), 0x0007);
  set16(u16(wram::Sprite_State + s.other()), s.other_state);
  set16(u16(wram::Sprite_Var1271 + s.slot), 0x0010);  // bit 0 clear: only bit 15 may be added
  set16(u16(wram::Sprite_XPos + s.slot), kOwnX);
  set16(u16(wram::Sprite_YPos + s.slot), kOwnY);
  set16(u16(wram::Sprite_XPos + s.other()), u16(kOwnX + s.dx));
  set16(u16(wram::Sprite_YPos + s.other()), u16(kOwnY + s.dy));
  set16(u16(wram::Sprite_AnimSpeed + s.slot), 0x0180);
  set16(u16(wram::Sprite_SurfaceGap + s.slot), s.gap);
  set16(u16(kTrailFlags + s.ci()), s.trail_flags);
  set16(kFollowFlags, s.follow_flags);
  set16(kFollowAnim, s.follow_anim);
  set16(wram::Level_StatusFlags, s.status);
  set16(kTrailReadIndex, 0x0004);
  for (uint16_t i = 0; i < 64; i += 2) {
    set16(u16(kTrailX + i), u16(0x0400 + i * 3));
    set16(u16(kTrailY + i), u16(0x0100 + i));
  }
}

uint16_t distance(int d) {
  const uint16_t v = u16(d);
  return negative(v) ? u16(-v) : v;
}

struct After {
  uint16_t state = 0x0007, x = kOwnX, y = kOwnY, follow_flags, anim_speed = 0x0180, trail_flags;
  uint16_t scratch = 0x7777, read_index = 0x0004;
  std::vector<Call> calls;
};

After model(const Scene& s) {
  After a;
  a.follow_flags = s.follow_flags;
  a.trail_flags = s.trail_flags;
  const auto call = [&](uint32_t id, uint16_t acc) { a.calls.push_back({u16(id), acc, s.slot, s.ci()}); };
  const uint16_t dx = distance(s.dx), dy = distance(s.dy);
  int steps = 1;
  switch (s.other_state) {
    case 0x26:
      if (dx < 24) {
        a.state = 0x33;
        return a;
      }
      steps = 2;
      break;
    case 0x25:
      if (dx < 12) {
        a.state = 0x34;
        return a;
      }
      steps = 2;
      break;
    case 0x29:
      if (dx < 32 && dy < 16) {
        a.x = u16(kOwnX + s.dx);
        a.y = u16(kOwnY + s.dy);
        call(kTrailReset, 0);
        // The reset's own scratch, "$4C, $4E (the leader-minus-follower
        // differences)", is left as the reset leaves it.
        a.scratch = qel_test::kSpoiledScratch;
        a.state = 0x35;
        return a;
      }
      a.follow_flags |= 0x0020;
      break;
    case 0x2F:
    case 0x40: a.follow_flags |= 0x0020; break;
    default: break;
  }
  for (int i = 0; i < steps; ++i) call(kPlayback, 0);
  a.read_index = u16(0x0004 + 2 * steps);
  a.x = u16(0x0400 + (a.read_index - 2) * 3);
  a.y = u16(0x0100 + a.read_index - 2);
  call(kTurn, 0);
  a.scratch = s.follow_anim;
  switch (s.follow_anim) {
    case 0x17:
    case 0x08: call(kStartAnim, 0x17); break;
    case 0x57:
    case 0x56:
    case 0x5A: call(kStartAnim, s.follow_anim); break;
    default: break;
  }
  if (s.trail_flags & 1) {
    a.trail_flags &= 0xFFFE;
    call(kSetAnimation, 7);
  }
  a.anim_speed = 0x0100;
  call(kAnimAdvance, 0);
  call(kMotion, 0);
  a.follow_flags &= 0xFFFC;
  model_grounded_exit(s.gap, s.status, a.state, call);
  return a;
}

using Case = contact_fixture::SceneCase<Scene>;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"other in a state not watched: one step", [](Scene&) {}},
      {"$26 at 23: state $33", [](Scene& s) {
         s.other_state = 0x26;
         s.dx = 23;
       }},
      {"$26 at 24: two steps", [](Scene& s) {
         s.other_state = 0x26;
         s.dx = 24;
       }},
      {"$26 at -23 from the lead slot: state $33", [](Scene& s) {
         s.slot = 2;
         s.other_state = 0x26;
         s.dx = -23;
       }},
      {"$26 at $8000: two steps", [](Scene& s) {
         s.other_state = 0x26;
         s.dx = 0x8000;
       }},
      {"$25 at 11: state $34", [](Scene& s) {
         s.other_state = 0x25;
         s.dx = -11;
       }},
      {"$25 at 12: two steps", [](Scene& s) {
         s.other_state = 0x25;
         s.dx = 12;
       }},
      {"$29 at 31 and 15: onto the other, reset, state $35", [](Scene& s) {
         s.other_state = 0x29;
         s.dx = 31;
         s.dy = -15;
       }},
      {"$29 at 31 and 16: forced step", [](Scene& s) {
         s.other_state = 0x29;
         s.dx = -31;
         s.dy = 16;
       }},
      {"$29 at 32: forced step", [](Scene& s) {
         s.other_state = 0x29;
         s.dx = 32;
         s.follow_flags = 0;
       }},
      {"$2F: forced step", [](Scene& s) { s.other_state = 0x2F; }},
      {"$40: forced step", [](Scene& s) {
         s.other_state = 0x40;
         s.dx = 0;
       }},
      {"trail animation 8 starts $17", [](Scene& s) { s.follow_anim = 0x08; }},
      {"trail animation $17", [](Scene& s) { s.follow_anim = 0x17; }},
      {"trail animation $57", [](Scene& s) { s.follow_anim = 0x57; }},
      {"trail animation $56", [](Scene& s) { s.follow_anim = 0x56; }},
      {"trail animation $5A", [](Scene& s) { s.follow_anim = 0x5A; }},
      {"trail animation $58 starts nothing", [](Scene& s) { s.follow_anim = 0x58; }},
      {"trail flag bit 0: animation 7 after the trail animation", [](Scene& s) {
         s.trail_flags = 0x8005;
         s.follow_anim = 0x56;
       }},
      {"grounded exit with bit 13", [](Scene& s) {
         s.gap = 0;
         s.status = 0x2000;
         s.trail_flags = 0x0001;
       }},
      {"no grounded exit in the air", [](Scene& s) { s.status = 0x2000; }},
  };
  return table;
}

class FollowingTest : public FollowTest {
 protected:
  void SetUp() override {
    FollowTest::SetUp();
    stubs = callee_stubs(kPlaybackStandIn);
  }
};

TEST_F(FollowingTest, FrameFollowsTheStatedSteps) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.change(s);
    const MachineOutcome o = run(kFollow, [s](CpuState& st) {
      apply(s);
      set16(wram::Scratch4C, 0x7777);
      st.y = s.slot;
      st.x = 0x6666;
    });
    const After a = model(s);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_State, s.other()), s.other_state);
    EXPECT_EQ(at(o, wram::Sprite_Var1271, s.slot), 0x8010);
    EXPECT_EQ(at(o, wram::Sprite_XPos, s.slot), a.x);
    EXPECT_EQ(at(o, wram::Sprite_YPos, s.slot), a.y);
    EXPECT_EQ(at(o, kFollowFlags), a.follow_flags);
    EXPECT_EQ(at(o, kTrailFlags, s.ci()), a.trail_flags);
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, s.slot), a.anim_speed);
    EXPECT_EQ(at(o, wram::Scratch4C), a.scratch);
    EXPECT_EQ(at(o, kTrailReadIndex), a.read_index);
    EXPECT_EQ(stated_calls(o), a.calls);
    // From the pattern: the own state, state flags, position, animation
    // speed and trail flags, `Player_FollowFlags`, "Direct page $4C:
    // scratch of `CODE_BF8A79`", and the read index the playback stand-in
    // moves.
    run_declared(kFollow, [s](CpuState& st) {
      apply(s);
      states_fixture::enter_as_dispatched(st, s.slot);
    }, with_stub_results(s.slot, {qel_test::field_cells(wram::Sprite_State, s.slot),
                                  qel_test::field_cells(wram::Sprite_Var1271, s.slot),
                                  qel_test::field_cells(wram::Sprite_AnimSpeed, s.slot),
                                  qel_test::wram_cells(kTrailFlags + s.ci()), qel_test::wram_cells(kFollowFlags),
                                  qel_test::wram_cells(kTrailReadIndex)},
                         {qel_test::dp_cells(0x4C)}));
  }
}

// The distance pair: |word(Y) - word(X)| with X and Y kept, up to $8000.
TEST_F(FollowingTest, DistancePair) {
  struct Row {
    uint16_t own, other, expected;
  };
  for (const uint32_t routine : {kXDistance, kYDistance}) {
    const uint16_t base = routine == kXDistance ? wram::Sprite_XPos : wram::Sprite_YPos;
    for (const Row r : {Row{0x0100, 0x0100, 0}, Row{0x0100, 0x0140, 0x40}, Row{0x0140, 0x0100, 0x40},
                        Row{0x0000, 0x8000, 0x8000}, Row{0xFFF0, 0x0010, 0x20}, Row{0x0010, 0xFFF0, 0x20}}) {
      SCOPED_TRACE(testing::Message() << std::hex << routine << " " << r.own << " " << r.other);
      const MachineOutcome o = run(
          routine,
          [r, base](CpuState& st) {
            set16(u16(base + 2), r.own);
            set16(u16(base + 4), r.other);
            set16(u16((base == wram::Sprite_XPos ? wram::Sprite_YPos : wram::Sprite_XPos) + 4), 0x7000);
            st.x = 2;
            st.y = 4;
          },
          kCallKindJsr);
      EXPECT_EQ(o.a, r.expected);
      EXPECT_EQ(o.x, 2);
      EXPECT_EQ(o.y, 4);
    }
  }
}

// The trail animation alone: the table's animation goes to the start that
// skips a requested one, in A; other values return without a call.
TEST_F(FollowingTest, TrailAnimationTable) {
  struct Row {
    uint16_t follow_anim, started;  // 0: no call
  };
  for (const Row r : {Row{0x17, 0x17}, Row{0x08, 0x17}, Row{0x57, 0x57}, Row{0x56, 0x56}, Row{0x5A, 0x5A}, Row{0, 0},
                      Row{0x16, 0}, Row{0x5B, 0}, Row{0x0117, 0}}) {
    SCOPED_TRACE(r.follow_anim);
    const MachineOutcome o = run(
        kTrailAnim,
        [r](CpuState&) {
          set16(wram::Sprite_CurrentSlot, 2);
          set16(wram::Player_CharIndex, 0);
          set16(kFollowAnim, r.follow_anim);
        },
        kCallKindJsr);
    EXPECT_EQ(at(o, wram::Scratch4C), r.follow_anim);
    if (r.started) {
      EXPECT_EQ(stated_calls(o), (std::vector<Call>{{u16(kStartAnim), r.started, 2, 0}}));
    } else {
      EXPECT_TRUE(calls(o).empty());
    }
  }
}

// Frames in a row through a driver: the leader hangs on the swinging rope
// at a fixed place; the follower walks its recorded path two entries a
// frame (the stand-in playback puts it on each entry) and takes state $33
// in the first frame that starts within 24 pixels of the leader.
TEST_F(FollowingTest, FollowsThePathUntilCloseToTheLeaderOnTheRope) {
  stubs += frames_driver(kFollow, "$1029", "LDA $1029,Y; CMP #$0007; BEQ frame\nRTL\n");
  const MachineOutcome o = run(kFramesDriver, [](CpuState&) {
    Scene s;
    s.other_state = 0x26;
    apply(s);
    set16(u16(wram::Sprite_XPos + 2), 0x0480);  // the leader
    set16(kTrailReadIndex, 0);
    for (uint16_t i = 0; i < 64; i += 2) set16(u16(kTrailX + i), u16(0x0400 + i * 2));  // 4 pixels an entry
  });
  // The model: each frame that starts 24 or more pixels away takes entries
  // 2k and 2k+1 and ends on the second.
  uint16_t x = kOwnX;
  int frame = 0;
  uint16_t index = 0;
  while (true) {
    SCOPED_TRACE(frame);
    const bool close = distance(0x0480 - x) < 24;
    if (!close) {
      index = u16(index + 4);
      x = u16(0x0400 + (index - 2) * 2);
    }
    EXPECT_EQ(word(o, 0x10000u + 2 * frame), x);
    EXPECT_EQ(word(o, 0x10100u + 2 * frame), close ? 0x0033 : 0x0007);
    ++frame;
    if (close || frame > 40) break;
  }
  EXPECT_LT(frame, 40);
  EXPECT_EQ(word(o, 0x1E80), 2 * frame);
  EXPECT_EQ(at(o, kTrailReadIndex), index);
}

TEST_F(FollowingTest, DeadlineCutsEndAsTheWholeRun) {
  for (const char* name : {"$29 at 31 and 15: onto the other, reset, state $35", "$26 at 24: two steps",
                           "grounded exit with bit 13", "trail flag bit 0: animation 7 after the trail animation"}) {
    SCOPED_TRACE(name);
    const Scene s = scene_named(cases(), name);
    expect_cuts(kFollow, [s](CpuState& st) {
      apply(s);
      st.y = s.slot;
    });
  }
  expect_cuts(
      kXDistance, [](CpuState& st) { st.x = 2; st.y = 4; }, kCallKindJsr);
  expect_cuts(
      kYDistance, [](CpuState& st) { st.x = 4; st.y = 2; }, kCallKindJsr);
  expect_cuts(
      kTrailAnim, [](CpuState&) { set16(kFollowAnim, 0x08); }, kCallKindJsr);
}

}  // namespace
