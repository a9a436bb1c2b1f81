// The level animation engine with its opcodes and the call-routine entry:
// synthetic scripts stepped through the bodies and the interpreter, checked
// frame by frame against an independent model of the engine; the timing
// rules, the hook, the wait routines; deadline cuts at the given addresses.
#include "game/animation/tests/anim_model.h"
#include "testsupport/small_stack.h"

namespace {

using namespace anim_test;

constexpr uint16_t kActor = 2, kBuddy = 8, kHeld = 10, kLinked = 12;

// Anim 1 uses every opcode once on the way to a call that starts anim 2;
// anim 2 waits on the ground gap, calls the toggle (every second time it
// starts anim 1, otherwise it sets speed $0180) and restarts.
std::vector<uint16_t> place_every_opcode(Machines& m) {
  std::vector<uint16_t> entries;
  Script a(0x9000);
  a.op(kSetHook).l(kHook).frame(2, 0x0101);
  a.op(kSoundAlt).b(0x11).op(kSound).b(0x22).op(kSoundAlt2).b(0x33).frame(1, 0x0102);
  a.op(kBuddyFrame6).b(2).w(0x0103).w(0x0201);
  a.op(kBuddyFrame10).b(1).w(0x0104).w(0x0202).w(0x0011).w(0x0012);
  a.op(kBuddyFrame8).b(0).w(0x0105).w(0x0013).w(0x0014);
  a.op(kBuddyWords).w(0x0015).w(0x0016);
  a.op(kHeldFrame6).b(1).w(0x0106).w(0x0203);
  a.op(kHeldFrame10).b(2).w(0x0107).w(0x0204).w(0x0021).w(0x0022);
  a.op(kHeldFrame8).b(1).w(0x0108).w(0x0023).w(0x0024);
  a.op(kHeldWords).w(0x0025).w(0x0026).op(kLinkedWords).w(0x0031).w(0x0032);
  a.op(kCall).l(kEmptyCall).frame(3, 0x0109);
  a.op(kCode).w(static_cast<uint16_t>(kWhileFalling)).frame(1, 0x010A);
  a.op(kForeign).op(kCall).l(kWhileFalling).frame(1, 0x010B);
  a.op(kJump);
  const uint16_t jump_operand = a.here();
  a.w(0).frame(1, 0x01FF);
  a.patch(jump_operand, a.here());
  a.op(kCall).l(kStartTwo);
  Script b(0x9100);
  b.frame(2, 0x0301).op(kCode).w(static_cast<uint16_t>(kNearGround)).frame(1, 0x0302);
  b.op(kCall).l(kToggle).frame(1, 0x0303).op(kRestart);
  m.put(a);
  m.put(b);
  m.animation(1, a.start());
  m.animation(2, b.start());
  // Where each entry begins: walk the scripts by the entry lengths.
  for (const Script* sc : {&a, &b}) {
    size_t i = 0;
    while (i < sc->bytes().size()) {
      entries.push_back(static_cast<uint16_t>(sc->start() + i));
      const uint8_t first = sc->bytes()[i];
      if (first < 0x80) {
        i += 3;
        continue;
      }
      switch (kOpcodeOrder[first - 0x80]) {
        case kRestart: case kForeign: i += 1; break;
        case kSoundAlt: case kSound: case kSoundAlt2: i += 2; break;
        case kJump: case kCode: i += 3; break;
        case kCall: case kSetHook: i += 4; break;
        case kBuddyWords: case kHeldWords: case kLinkedWords: i += 5; break;
        case kBuddyFrame6: case kHeldFrame6: i += 6; break;
        case kBuddyFrame8: case kHeldFrame8: i += 8; break;
        default: i += 10; break;
      }
    }
  }
  return entries;
}

void actor_start_state(uint16_t anim, uint16_t frames) {
  set16(wram::Sprite_CurrentSlot, kActor);
  set16(kSoundCount, 0);
  set16(wram::Player_CharIndex, 0);
  set16(wram::Buddy_Slot1, kBuddy);
  set16(wram::Player_HeldActorSlot, kHeld);
  set_field(wram::Sprite_Var1375, kActor, kLinked);
  set_field(wram::Sprite_YSpeed, kActor, 0x0100);
  set_field(wram::Sprite_SurfaceGap, kActor, 0);
  for (const uint16_t p : {kBuddy, kHeld, kLinked}) set_field(wram::Sprite_AnimSpeed, p, 0x0100);
  set16(kDriverAnim, anim);
  set16(kDriverFrames, frames);
}

// The partners' words the partner opcodes write: pose, speed, $13E9, $145D.
std::vector<Cells> partner_words() {
  std::vector<Cells> out;
  for (const uint16_t p : {kBuddy, kHeld, kLinked}) {
    for (const uint16_t base : {wram::Sprite_Pose, wram::Sprite_AnimSpeed, wram::Sprite_Var13E9, wram::Sprite_Var145D}) {
      out.push_back(qel_test::field_cells(base, p));
    }
  }
  return out;
}

EngineModel model_for(Machines& m) {
  EngineModel e;
  e.rom16 = [&m](uint16_t a) { return m.rom16(0xBE0000u | a); };
  e.rom8 = [&m](uint16_t a) { return m.rom8(0xBE0000u | a); };
  e.y_speed = 0x0100;
  e.link = kLinked;
  return e;
}

// The driver's log row i (0 = after the start).
struct Row {
  uint16_t pose, timer, ptr;
};
Row row(const MachineOutcome& o, int i) {
  const uint32_t at = 0x10000u + 6u * static_cast<uint32_t>(i);
  return {w(o, at), w(o, at + 2), w(o, at + 4)};
}

TEST(AnimationScripts, EveryOpcodeStepsAlikeFor200FramesAndAsTheModelSays) {
  qel_test::reset_runtime();
  Machines m;
  place_every_opcode(m);
  m.on_start([](CpuState&) { actor_start_state(1, 200); });
  const MachineOutcome o = run_driver(m, kDriver);

  EngineModel e = model_for(m);
  for (int i = 0; i <= 200; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    if (i == 0) e.start(1);
    else e.advance();
    const Row r = row(o, i);
    EXPECT_EQ(r.pose, e.pose);
    EXPECT_EQ(r.timer, e.timer);
    EXPECT_EQ(r.ptr, e.ptr);
    if (r.pose != e.pose || r.ptr != e.ptr) break;
  }
  // What the opcodes did on the way.
  EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), e.anim);
  EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kActor), e.speed);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, kActor), e.y_speed);
  EXPECT_EQ(w(o, kHookRuns), e.hook_runs);
  EXPECT_EQ(w(o, kEmptyCalls), e.empty_calls);
  EXPECT_EQ(w(o, kToggleCount), e.toggles);
  EXPECT_EQ(w(o, kForeignRuns), e.foreign_runs);
  EXPECT_GT(e.toggles, 4);  // the script went round both animations several times
  ASSERT_EQ(w(o, kSoundCount), 2 * e.sounds.size());
  for (size_t i = 0; i < e.sounds.size(); ++i) EXPECT_EQ(w(o, kSoundLog + 2 * static_cast<uint16_t>(i)), e.sounds[i]);
  const std::pair<uint16_t, const Partner*> partners[] = {{kBuddy, &e.buddy}, {kHeld, &e.held}, {kLinked, &e.linked}};
  for (const auto& [slot, p] : partners) {
    SCOPED_TRACE(testing::Message() << "partner slot " << slot);
    EXPECT_EQ(field(o, wram::Sprite_Pose, slot), p->pose);
    EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, slot), p->speed);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, slot), p->w13e9);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, slot), p->w145d);
  }
  // Stated effects, independent of the model: the partner frames stopped the
  // buddy's and the held actor's own animations; the linked actor's speed
  // was never touched; the sound entries got their effect numbers in order.
  EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kBuddy), 0);
  EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kHeld), 0);
  EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, kLinked), 0x0100);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kLinked), 0x0031);
  EXPECT_EQ(w(o, kSoundLog), 0x0111);
  EXPECT_EQ(w(o, kSoundLog + 2), 0x0222);
  EXPECT_EQ(w(o, kSoundLog + 4), 0x0333);
}

TEST(AnimationScripts, TheFrameDriverCutByDeadlinesEndsTheSame) {
  qel_test::reset_runtime();
  Machines m;
  place_every_opcode(m);
  m.on_start([](CpuState&) { actor_start_state(1, 40); });
  // The driver runs in the interpreter, which may stop anywhere; the cuts
  // must only end as the uncut run.
  const std::set<uint32_t> yields = cut_everywhere(m.h, kDriver, long_call(), 97, false);
  EXPECT_FALSE(yields.empty());
}

// One advance from each entry of the two scripts (timer used up, a hook
// set, the actor rising or falling, on the ground or high above it): the
// bodies and the interpreter agree with each other and with the model, also
// when cut by a deadline, and every body yields only at known guest addresses.
TEST(AnimationScripts, OneAdvanceFromEveryEntry) {
  qel_test::reset_runtime();
  Machines m;
  const std::vector<uint16_t> entries = place_every_opcode(m);
  std::set<uint32_t> yields;
  for (const uint16_t entry : entries) {
    if (m.rom8(0xBE0000u | entry) == opcode_of(kForeign)) continue;  // interpreted: may stop anywhere
    for (const bool falling : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << "entry $" << entry << (falling ? " falling" : " rising"));
      const auto state = [=](bool hook) {
        return [=](CpuState&) {
        actor_start_state(1, 0);
        set_field(wram::Sprite_Animation, kActor, entry < 0x9100 ? 1 : 2);
        set_field(wram::Sprite_AnimTimer, kActor, 0x0100);
        set_field(wram::Sprite_AnimSpeed, kActor, 0x0100);
        set_field(wram::Sprite_AnimScript, kActor, entry);
        set_field(wram::Sprite_Var130D, kActor, hook ? 0x00C1 : 0);
        set_field(wram::Sprite_Var1341, kActor, 0x2000);
        set_field(wram::Sprite_YSpeed, kActor, falling ? 0xFF00 : 0x0100);
        set_field(wram::Sprite_SurfaceGap, kActor, falling ? 0xFF00 : 0x0000);
        };
      };
      m.on_start(state(true));
      const MachineOutcome o = run_all_ways(m, kAdvance);
      // From the pattern, an advance from any entry changes only what the
      // engine, its opcodes and the routines they reach write: the actor's
      // engine words and Y speed (the hook and the toggle), the partners'
      // pose, speed and placement words, the scratch the opcodes name (DP
      // $7A-$7C, whose high byte lands in DP $7D, and DP $8A), and the
      // stand-ins' counters and sound log.
      qel_test::expect_declared_changes(
          m.h, kAdvance,
          {.results = joined(joined(started_words(kActor),
                                    {qel_test::field_cells(wram::Sprite_Var1341, kActor),
                                     qel_test::field_cells(wram::Sprite_YSpeed, kActor), qel_test::wram_cells(kHookRuns),
                                     qel_test::wram_cells(kEmptyCalls), qel_test::wram_cells(kToggleCount),
                                     qel_test::wram_cells(kForeignRuns)}),
                             joined(partner_words(), sound_log(3))),
           .scratch = {qel_test::dp_cells(wram::Anim_ScratchPtr, 4), qel_test::dp_cells(wram::Anim_CallScriptPos)}},
          long_call());
      EngineModel e = model_for(m);
      e.anim = entry < 0x9100 ? 1 : 2;
      e.timer = 0x0100;
      e.speed = 0x0100;
      e.ptr = entry;
      e.hook_bank = 0x00C1;
      e.hook_addr = 0x2000;
      e.y_speed = falling ? 0xFF00 : 0x0100;
      e.gap = falling ? 0xFF00 : 0x0000;
      e.advance();
      EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), e.pose);
      EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kActor), e.timer);
      EXPECT_EQ(field(o, wram::Sprite_AnimScript, kActor), e.ptr);
      EXPECT_EQ(field(o, wram::Sprite_Var130D, kActor), e.hook_bank);
      EXPECT_EQ(w(o, kHookRuns), e.hook_runs);
      // The hook stub has no body: the interpreter that runs it goes on into
      // the code it returns to and may stop anywhere. The cuts run without
      // the hook, so that every yield is a body's.
      m.on_start(state(false));
      const std::set<uint32_t> y = cut_everywhere(m.h, kAdvance, long_call(), 3);
      yields.insert(y.begin(), y.end());
    }
  }
  // The cuts reached the yields that the handlers and the call entry give.
  expect_yields_at(yields, {0xBE80E1, 0xBE80F1, 0xBE80F6, 0xBE80FC, 0xBE8120, 0xBE812E, 0xBE8134, 0xBE813E,
                            0xBE815F, 0xBE810E, 0xBE81BC, 0xBE81CD, 0xBE81DE, 0xBE81FC, 0xBE823C, 0xBE8286,
                            0xBE82E2, 0xBE8322, 0xBE836C, 0xBE83B5, 0xBE83C2, 0xBE8186, 0xBE8513, 0xBE851B});
}

// What the caller of a step gets back when it ends in the hook step without
// a hook: A = 0, X = the slot (whatever X was on entry), Y = the new script
// position after a shown frame entry, else the caller's Y; data bank $BE
// after the script was read (always after a start), else the caller's. The
// caller enters with another bank, X and Y it does not expect back and the
// carry set.
TEST(AnimationScripts, WhatTheCallerOfAStepGetsBack) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t timer;  // before an advance
    uint16_t y, db;  // Y and the data bank afterwards
  };
  constexpr uint16_t kCallerY = 0x5555;
  const Case cases[] = {
      {"a start shows the first frame", kStart, 0, 0x9303, 0xBE},
      {"an advance whose frame goes on touches neither Y nor the bank", kAdvance, 0x0101, kCallerY, 0x7E},
      {"an advance that reads on shows the next frame", kAdvance, 0x0100, 0x9306, 0xBE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    Machines m;
    Script s(0x9300);
    s.frame(2, 0x0E01).frame(2, 0x0E02).op(kRestart);
    m.put(s);
    m.animation(5, 0x9300);
    m.on_start([c](CpuState& cpu) {
      actor_start_state(5, 0);
      set_field(wram::Sprite_Animation, kActor, 5);
      set_field(wram::Sprite_AnimTimer, kActor, c.timer);
      set_field(wram::Sprite_AnimSpeed, kActor, 0x0100);
      set_field(wram::Sprite_AnimScript, kActor, 0x9303);
      set_field(wram::Sprite_Var130D, kActor, 0);
      cpu.a = 5;
      cpu.x = 0x7777;
      cpu.y = kCallerY;
      cpu.db = 0x7E;
      cpu.flag_c = 1;
    });
    const MachineOutcome o = run_all_ways(m, c.entry);
    EXPECT_EQ(o.a, 0);
    EXPECT_EQ(o.x, kActor);
    EXPECT_EQ(o.y, c.y);
    EXPECT_EQ(o.db, c.db);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), c.entry == kStart ? 0x0E01 : c.timer == 0x0100 ? 0x0E02 : 0);
    // Nothing else changes: a start writes the engine's words but the hook
    // address ("Sprite_AnimHookAddr keeps its value"); an advance moves the
    // timer, and the pose and position when it shows a frame.
    qel_test::expect_declared_changes(
        m.h, c.entry,
        {.results = c.entry == kStart         ? started_words(kActor)
                    : c.timer == 0x0100       ? shown_words(kActor)
                                              : std::vector<Cells>{qel_test::field_cells(wram::Sprite_AnimTimer, kActor)}},
        long_call());
  }
}

// The start's table index is the number times 2 in 16 bits: n and n + $8000
// start the same script, while the actor's animation word keeps the number
// whole. A word past the table's bank, where a 17-bit index would land,
// names a script of its own that must not be shown. The reversible
// stepper's start takes the same steps.
TEST(AnimationScripts, NumbersApartBy8000ShareTheirScriptAndKeepTheirWholeNumber) {
  struct Case {
    uint32_t entry;
    uint16_t n;
  };
  for (const Case c : {Case{kStart, 0x0005}, {kStart, 0x8005}, {kRevStart, 0x0005}, {kRevStart, 0x8005}}) {
    const uint16_t n = c.n;
    SCOPED_TRACE(testing::Message() << std::hex << "start $" << c.entry << " animation $" << n);
    qel_test::reset_runtime();
    Machines m;
    Script s(0x9300), beyond(0x9310);
    s.frame(2, 0x0E05).op(kRestart);
    beyond.frame(2, 0x0EBF).op(kRestart);
    m.put(s);
    m.put(beyond);
    m.animation(5, s.start());
    m.put16(0xBF857C, beyond.start());
    m.on_start([n](CpuState& cpu) {
      actor_start_state(5, 0);
      set_field(wram::Sprite_Animation, kActor, 0x1234);
      cpu.a = n;
    });
    const MachineOutcome o = run_all_ways(m, c.entry);
    EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), n);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), 0x0E05);
    EXPECT_EQ(field(o, wram::Sprite_AnimScript, kActor), 0x9303);
  }
}

// Durations at speed $0100 and other speeds (the time rules): frames of
// durations 3, 1, 2 change on the 3rd, 4th and 6th advance; at $0200 a
// duration-1 frame after a lag is shown once; duration 0 after a lag is
// passed over; speed 0 holds; speeds of $8000 or more make the account grow.
struct TimingCase {
  const char* what;
  std::vector<std::pair<uint8_t, uint16_t>> frames;  // then a jump back to the first
  uint16_t speed;                                    // set after the start (through the toggle-free path: WRAM)
  int advances;
  std::vector<uint16_t> poses;  // after the start and each advance
};

TEST(AnimationScripts, TimeRules) {
  const TimingCase cases[] = {
      {"durations 3, 1, 2 at $0100", {{3, 0xA1}, {1, 0xA2}, {2, 0xA3}}, 0x0100, 7,
       {0xA1, 0xA1, 0xA1, 0xA2, 0xA3, 0xA3, 0xA1, 0xA1}},
      {"speed $0200: duration 1 after a lag of 256 shows once; duration 0 passed over",
       {{3, 0xB1}, {1, 0xB2}, {0, 0xB3}, {2, 0xB4}}, 0x0200, 5, {0xB1, 0xB1, 0xB2, 0xB4, 0xB1, 0xB2}},
      {"speed 0 holds the frame", {{2, 0xC1}, {1, 0xC2}}, 0x0000, 4, {0xC1, 0xC1, 0xC1, 0xC1, 0xC1}},
      {"speed $FF00 makes the account grow", {{1, 0xD1}, {1, 0xD2}}, 0xFF00, 3, {0xD1, 0xD1, 0xD1, 0xD1}},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    Machines m;
    Script s(0x9200);
    for (const auto& [d, pose] : c.frames) s.frame(d, pose);
    s.op(kJump).w(0x9200);
    m.put(s);
    m.animation(5, 0x9200);
    // The speed is set through a set-hook-free path: a call entry would move
    // nothing, so the test writes it between the start and the advances with
    // a driver of its own.
    const char* const driver = R"(org $C0:3000
      LDA #$0005; JSL $BE:80AF; JSR log
      LDA $1F20; LDX $82; STA $7E:1139,X
      LDA $1F32; STA $1F34
      loop: JSL $BE:80E1; JSR log; DEC $1F34; BNE loop
      RTL
      log: LDX $82; LDA $7E:0D11,X; LDX $1F2E; STA $7F:0000,X; INX; INX; TXA; STA $7E:1F2E; RTS)";
    m.h.place(driver);
    m.plain.place(driver);
    const TimingCase* cp = &c;
    m.on_start([cp](CpuState&) {
      actor_start_state(5, static_cast<uint16_t>(cp->advances));
      set16(0x1F20, cp->speed);
    });
    const MachineOutcome o = run_driver(m, 0xC03000);
    for (size_t i = 0; i < c.poses.size(); ++i) {
      EXPECT_EQ(w(o, 0x10000u + 2u * static_cast<uint32_t>(i)), c.poses[i]) << "after call " << i;
    }
  }
}

}  // namespace

namespace {

using namespace anim_test;

uint64_t g_fake_us = 0;
uint64_t fake_clock() { return g_fake_us += 1'000'000; }

// A script that jumps to itself never shows a frame: the engine trusts its
// scripts and has no end test, so the step runs until the runtime's
// watchdog abandons the frame (here after its first sample, with a clock
// that runs a second per look).
TEST(AnimationScripts, AScriptThatNeverShowsAFrameEndsAtTheWatchdog) {
  qel_test::reset_runtime();
  Machines m;
  Script s(0x9500);
  s.op(kJump).w(0x9500);
  m.put(s);
  m.animation(9, 0x9500);
  m.h.on_start([](CpuState& cpu) {
    set16(wram::Sprite_CurrentSlot, 2);
    set_field(wram::Sprite_Pose, 2, 0x1234);
    cpu.a = 9;
  });
  m.h.boot(kStart, kCallKindJsl);
  vexa_frame_counter = 5;
  watchdog_set_clock(fake_clock);
  WatchdogFrameStart();
  testing::internal::CaptureStderr();
  // In a small host stack: the script's jumps go through bodies for as long
  // as the frame runs, and must not leave a host frame per jump.
  volatile bool returned = false;
  ASSERT_TRUE(qel_test::run_in_small_stack([&] {
    if (setjmp(g_watchdog_jmp) == 0) {
      qel_test::call_native(Anim_Start_M0X0, kStart, kCallKindJsl);
      returned = true;
    }
  }));
  const std::string err = testing::internal::GetCapturedStderr();
  watchdog_set_clock(nullptr);
  EXPECT_FALSE(returned);
  EXPECT_EQ(g_watchdog_tripped, 1);
  EXPECT_NE(err.find("=== WATCHDOG"), std::string::npos);
  // The start's fields were written, and no frame was shown.
  EXPECT_EQ(g_ram[0x10D3] | g_ram[0x10D4] << 8, 9);
  EXPECT_EQ(g_ram[0x116F] | g_ram[0x1170] << 8, 0x9500);
  EXPECT_EQ(g_ram[0x0D13] | g_ram[0x0D14] << 8, 0x1234);
}

}  // namespace

namespace {

using namespace anim_test;

// The two wait routines of the engine reached from a jump-to-code entry:
// the ground gap from -71 to 0 and a falling actor go on (the next frame is
// shown); anything else waits on the entry with the timer at 0.
TEST(AnimationScripts, WaitRoutinesGoOnOrWait) {
  struct Case {
    uint32_t routine;
    uint16_t y_speed, gap;
    bool goes_on;
  };
  const Case cases[] = {
      {kNearGround, 0, 0x0000, true},  {kNearGround, 0, 0xFFB9, true},  {kNearGround, 0, 0xFFB8, false},
      {kNearGround, 0, 0x0001, false}, {kNearGround, 0, 0x8000, false}, {kNearGround, 0, 0x7FFF, false},
      {kWhileFalling, 0xFFFF, 0, true}, {kWhileFalling, 0x8000, 0, true}, {kWhileFalling, 0x0000, 0, false},
      {kWhileFalling, 0x7FFF, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "routine $" << c.routine << " y speed $" << c.y_speed << " gap $"
                                    << c.gap);
    qel_test::reset_runtime();
    Machines m;
    Script s(0x9600);
    s.op(kCode).w(static_cast<uint16_t>(c.routine)).frame(2, 0x0C01).op(kJump).w(0x9600);
    m.put(s);
    m.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, 2);
      set_field(wram::Sprite_AnimScript, 2, 0x9600);
      set_field(wram::Sprite_AnimTimer, 2, 0x0080);
      set_field(wram::Sprite_AnimSpeed, 2, 0x0100);
      set_field(wram::Sprite_Pose, 2, 0x00AA);
      set_field(wram::Sprite_YSpeed, 2, c.y_speed);
      set_field(wram::Sprite_SurfaceGap, 2, c.gap);
    });
    const MachineOutcome o = run_all_ways(m, kAdvance);
    EXPECT_EQ(field(o, wram::Sprite_Pose, 2), c.goes_on ? 0x0C01 : 0x00AA);
    EXPECT_EQ(field(o, wram::Sprite_AnimScript, 2), c.goes_on ? 0x9606 : 0x9600);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, 2), c.goes_on ? 0x0180 : 0x0000);
    cut_everywhere(m.h, kAdvance);
  }
}

}  // namespace
