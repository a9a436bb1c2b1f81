// The reversible stepper (forward or backward by the sign of the speed,
// 3-byte jumps, no hook) against a model of its rules, and the swing pose
// from the frame counter and the phase.
#include "game/animation/tests/animation_fixture.h"

namespace {

using namespace anim_test;

constexpr uint16_t kSlot = 6;

// A looping script: a jump in front of the first frame (to the last), the
// frames, a jump behind the last (to the first).
struct Loop {
  uint16_t at = 0x9400;
  std::vector<std::pair<uint8_t, uint16_t>> frames;
  uint16_t first() const { return static_cast<uint16_t>(at + 3); }
  uint16_t last() const { return static_cast<uint16_t>(first() + 3 * (frames.size() - 1)); }
  void place(Machines& m) const {
    Script s(at);
    s.b(0x80).w(last());
    for (const auto& [d, p] : frames) s.frame(d, p);
    s.b(0xFF).w(first());
    m.put(s);
    m.animation(0x011A, first());
  }
};

// The model: the forward and backward readers over the same bytes.
struct RevModel {
  Machines* m;
  uint16_t timer = 0, speed = 0x0100, ptr = 0, pose = 0;
  uint16_t r16(uint16_t a) { return m->rom16(0xBE0000u | a); }
  uint8_t r8(uint16_t a) { return m->rom8(0xBE0000u | a); }
  void read(uint16_t e, bool forward) {
    for (int guard = 0; guard < 1000; ++guard) {
      if (r8(e) >= 0x80) {
        e = r16(static_cast<uint16_t>(e + 1));
        continue;
      }
      timer = static_cast<uint16_t>(timer + (r8(e) << 8));
      if (!(timer & 0x8000)) {
        pose = r16(static_cast<uint16_t>(e + 1));
        ptr = static_cast<uint16_t>(forward ? e + 3 : e - 3);
        return;
      }
      e = static_cast<uint16_t>(forward ? e + 3 : e - 3);
    }
    throw std::runtime_error("runaway script");
  }
  void start(uint16_t first) {
    timer = 0;
    speed = 0x0100;
    read(first, true);
  }
  void advance() {
    const bool backward = speed & 0x8000;
    timer = static_cast<uint16_t>(backward ? timer + speed : timer - speed);
    if (timer != 0 && !(timer & 0x8000)) return;
    read(ptr, !backward);
  }
};

struct Case {
  const char* what;
  std::vector<std::pair<uint8_t, uint16_t>> frames;
  std::vector<uint16_t> speeds;  // the speed before each advance
};

TEST(ReversibleStepper, PlaysForwardAndBackwardAsTheRulesSay) {
  const std::vector<std::pair<uint8_t, uint16_t>> four = {{2, 0xF1}, {1, 0xF2}, {3, 0xF3}, {1, 0xF4}};
  const Case cases[] = {
      {"forward at $0100", four, std::vector<uint16_t>(12, 0x0100)},
      {"backward at $FF00, through the jump in front", four, std::vector<uint16_t>(12, 0xFF00)},
      {"reversal after a forward frame", four, {0x0100, 0x0100, 0x0100, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00}},
      {"speed 0 holds", four, {0x0100, 0x0100, 0, 0, 0, 0}},
      {"fast backward passes frames over", {{1, 0xE1}, {0, 0xE2}, {3, 0xE3}, {1, 0xE4}},
       std::vector<uint16_t>(10, 0xFD80)},
      {"fast forward passes frames over", {{1, 0xE1}, {0, 0xE2}, {3, 0xE3}, {1, 0xE4}},
       std::vector<uint16_t>(10, 0x0280)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    Machines m;
    Loop loop;
    loop.frames = c.frames;
    loop.place(m);
    // A driver: the start, then per advance the speed from a list at $1E00.
    const std::string driver = R"(org $C0:4000
        LDA #$011A; JSL $BE:83F1; JSR log
        LDA $1F32; STA $1F34; LDA #$0000; STA $7E:1F24
        loop: LDA $7E:1F24; TAX; LDA $7E:1E00,X; LDX $82; STA $7E:1139,X
        JSL $BE:8414; JSR log
        LDA $7E:1F24; INC A; INC A; STA $7E:1F24; DEC $1F34; BNE loop
        RTL
        log: LDX $82; LDA $7E:0D11,X; PHA; LDA $7E:116D,X; PHA; LDA $7E:1105,X
        LDX $1F2E; STA $7F:0004,X; PLA; STA $7F:0002,X; PLA; STA $7F:0000,X
        TXA; CLC; ADC #$0006; STA $7E:1F2E; RTS)";
    m.h.place(driver);
    m.plain.place(driver);
    const Case* cp = &c;
    m.on_start([cp](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set16(kDriverFrames, static_cast<uint16_t>(cp->speeds.size()));
      for (size_t i = 0; i < cp->speeds.size(); ++i) set16(static_cast<uint16_t>(0x1E00 + 2 * i), cp->speeds[i]);
      set_field(wram::Sprite_Var130D, kSlot, 0x00C1);  // a hook bank: cleared, never run
      set_field(wram::Sprite_Var1341, kSlot, 0x2000);
    });
    const MachineOutcome o = run_driver(m, 0xC04000);
    RevModel model{&m};
    for (size_t i = 0; i <= c.speeds.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "call " << i);
      if (i == 0) {
        model.start(loop.first());
      } else {
        model.speed = c.speeds[i - 1];
        model.advance();
      }
      const uint32_t at = 0x10000u + 6u * static_cast<uint32_t>(i);
      EXPECT_EQ(w(o, at), model.pose);
      EXPECT_EQ(w(o, at + 2), model.ptr);
      EXPECT_EQ(w(o, at + 4), model.timer);
    }
    EXPECT_EQ(field(o, wram::Sprite_Var130D, kSlot), 0);
    EXPECT_EQ(w(o, kHookRuns), 0);
    EXPECT_EQ(field(o, wram::Sprite_Animation, kSlot), 0x011A);
  }
}

TEST(ReversibleStepper, TheStatedSequences) {
  // Independent of the model: durations 2, 1, 3, 1 forward and backward.
  qel_test::reset_runtime();
  Machines m;
  Loop loop;
  loop.frames = {{2, 0xF1}, {1, 0xF2}, {3, 0xF3}, {1, 0xF4}};
  loop.place(m);
  struct Step {
    uint32_t entry;
    uint16_t speed, timer, ptr;
    uint16_t pose_after, ptr_after;
  };
  const uint16_t f1 = loop.first(), f2 = f1 + 3, f3 = f1 + 6, f4 = f1 + 9;
  const Step steps[] = {
      {kRevAdvance, 0x0100, 0x0100, f2, 0xF2, f3},          // forward: the next frame
      {kRevAdvance, 0x0100, 0x0100, static_cast<uint16_t>(f4 + 3), 0xF1, f2},  // the jump behind the last
      {kRevAdvance, 0xFF00, 0x0100, f3, 0xF3, f2},          // backward: shown, the pointer on the one before
      {kRevAdvance, 0xFF00, 0x0100, static_cast<uint16_t>(f1 - 3), 0xF4, f3},  // the jump in front of the first
      {kRevAdvance, 0x0000, 0x0000, f2, 0xF2, f3},          // speed 0 at timer 0 reads forward
      {kRevAdvance, 0x0100, 0x0300, f2, 0x00AA, f2},        // the frame goes on
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << "speed $" << s.speed << " ptr $" << s.ptr);
    m.on_start([s](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_AnimSpeed, kSlot, s.speed);
      set_field(wram::Sprite_AnimTimer, kSlot, s.timer);
      set_field(wram::Sprite_AnimScript, kSlot, s.ptr);
      set_field(wram::Sprite_Pose, kSlot, 0x00AA);
    });
    const MachineOutcome o = run_all_ways(m, s.entry);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kSlot), s.pose_after);
    EXPECT_EQ(field(o, wram::Sprite_AnimScript, kSlot), s.ptr_after);
    // Nothing else changes: the timer, and the pose and position of a shown frame.
    qel_test::expect_declared_changes(m.h, s.entry, {.results = shown_words(kSlot)}, long_call());
    cut_everywhere(m.h, s.entry);
  }
  m.on_start([](CpuState&) { set16(wram::Sprite_CurrentSlot, kSlot); });
  m.h.on_start([](CpuState& cpu) {
    set16(wram::Sprite_CurrentSlot, kSlot);
    cpu.a = 0x011A;
  });
  m.plain.on_start([](CpuState& cpu) {
    set16(wram::Sprite_CurrentSlot, kSlot);
    cpu.a = 0x011A;
  });
  const MachineOutcome o = run_all_ways(m, kRevStart);
  EXPECT_EQ(field(o, wram::Sprite_Pose, kSlot), 0xF1);
  EXPECT_EQ(field(o, wram::Sprite_AnimScript, kSlot), f2);
  EXPECT_EQ(o.db, 0xBE);
  // The start's words, as Anim_Start's steps 1 to 6 write them, and the first frame.
  qel_test::expect_declared_changes(m.h, kRevStart, {.results = started_words(kSlot)}, long_call());
  cut_everywhere(m.h, kRevStart);
}

// The swing pose: entry ((counter >> 1) + phase) AND 63 of the table at
// $BE:D826; entries 32-63 mirrored; only bit 14 of the attribute changes.
TEST(SwingPose, FollowsTheFrameCounterAndThePhase) {
  struct Case {
    uint16_t counter, phase, attr;
    int entry;
    bool flipped;
  };
  const Case cases[] = {
      {0, 0, 0x0000, 0, false},      {64, 0, 0x0000, 32, true},  {127, 0, 0x0000, 63, true},
      {128, 0, 0x4000, 0, false},    {2, 31, 0xBE3F, 32, true},  {0xFFFF, 0, 0xFFFF, 63, true},
      {10, 0x0104, 0x8E00, 9, false},
  };
  qel_test::reset_runtime();
  Machines m;
  for (uint32_t i = 0; i < 64; ++i) {
    m.put16(0xBED826 + 4 * i, static_cast<uint16_t>(0x5000 + i));
    m.put16(0xBED828 + 4 * i, static_cast<uint16_t>(0x0700 + i));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "counter " << c.counter << " phase " << c.phase);
    m.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set16(wram::FrameCounter, c.counter);
      set_field(wram::Sprite_Var14F9, kSlot, c.phase);
      set_field(wram::Sprite_OamAttr, kSlot, c.attr);
    });
    const MachineOutcome o = run_all_ways(m, kSwing);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, kSlot), 0x5000 + c.entry);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kSlot), 0x0700 + c.entry);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, kSlot), (c.attr & ~0x4000) | (c.flipped ? 0x4000 : 0));
    EXPECT_EQ(o.y, 4 * c.entry);
    EXPECT_EQ(o.db, 0x80);  // the caller's data bank kept
    // Nothing else changes: the per-step value, the pose and the attribute word.
    qel_test::expect_declared_changes(m.h, kSwing,
                                      {.results = {qel_test::field_cells(wram::Sprite_Var145D, kSlot),
                                                   qel_test::field_cells(wram::Sprite_Pose, kSlot),
                                                   qel_test::field_cells(wram::Sprite_OamAttr, kSlot)}},
                                      long_call());
    cut_everywhere(m.h, kSwing);
  }
}

}  // namespace
