// The world-map animation engine: timed and indexed scripts, loop and chain
// markers, code entries (modes 0, 1, 2) through the code-entry dispatcher,
// stepped call by call through the body and the interpreter and checked
// against a model of the rules; deadline cuts at the entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "game/animation/animation_map_callbacks.bodies.h"
#include "game/animation/animation_map_callbacks.image.h"
#include "game/animation/animation_map_engine.bodies.h"
#include "game/animation/animation_map_engine.image.h"
#include "game/animation/tests/animation_fixture.h"

namespace {

using namespace anim_test;

const RoutineRow kMapRoutines[] = {
#include "game/animation/animation_map_engine.routine_rows.inc"
};
const RoutineRow kCallbackRoutines[] = {
#include "game/animation/animation_map_callbacks.routine_rows.inc"
};

constexpr uint32_t kMapEngine = 0xBCEF9A;
constexpr uint16_t kSlot = 6;
// Code-entry routines (stubs, bank $BC): count the calls; the second also
// clears the sprite's countdown.
constexpr uint16_t kCount = 0xE000, kClearCountdown = 0xE010;
constexpr uint16_t kCalls = 0x1F50, kClears = 0x1F52;

struct Entry {
  uint16_t routine, mode, duration, pose;
};
using MapScript = std::vector<Entry>;

struct MapMachines {
  DiffHarness h, plain;
  std::map<uint16_t, uint16_t> scripts;  // animation -> address
  MapMachines() {
    for (DiffHarness* d : {&h, &plain}) {
      d->place(qel_listing::animation_map_engine);
      d->place(R"(org $BC:E000
                  INC $1F50; RTS
                  org $BC:E010
                  INC $1F52; STZ $10D1,X; RTS)");
    }
    qel_test::add_routines(h, kMapRoutines);
  }
  void script(uint16_t animation, uint16_t at, const MapScript& s) {
    scripts[animation] = at;
    for (DiffHarness* d : {&h, &plain}) {
      d->rom().put16(0xBCC388u + animation, at);
      for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t e = 0xBC0000u + at + 8u * static_cast<uint32_t>(i);
        d->rom().put16(e, s[i].routine);
        d->rom().put16(e + 2, s[i].mode);
        d->rom().put16(e + 4, s[i].duration);
        d->rom().put16(e + 6, s[i].pose);
      }
    }
  }
  uint16_t rom16(uint32_t a) {
    return static_cast<uint16_t>(h.rom().get8(a) | h.rom().get8(a + 1) << 8);
  }
  // One call of the engine from `start`: as bodies, against the engine
  // interpreted with the callees' bodies and against everything interpreted.
  MachineOutcome run(const std::function<void(CpuState&)>& start) {
    h.on_start(start);
    plain.on_start(start);
    const MachineOutcome out = qel_test::run_both(h, kMapEngine, long_call());
    qel_test::run_both(plain, h, kMapEngine, long_call());
    return out;
  }
};

// What a call may change (a run from the pattern): the sprite's four
// animation words and its pose, DP $6C, $7A and $7C ("changed" by the
// engine as scratch), and what the code entries' stand-ins count.
std::vector<qel_test::Cells> map_words(std::vector<qel_test::Cells> more = {}) {
  for (const uint16_t base : {0x0D11, 0x1105, 0x1139, 0x116D, 0x10D1}) more.push_back(qel_test::field_cells(base, kSlot));
  return more;
}
const std::vector<qel_test::Cells> kMapScratch = {qel_test::dp_cells(0x6C), qel_test::dp_cells(0x7A),
                                                  qel_test::dp_cells(0x7C)};

// The original game's call of the engine on one sprite.
struct MapModel {
  MapMachines* m;
  uint16_t request = 0, current = 0, pos = 0, countdown = 0, pose = 0;
  int calls = 0, clears = 0;
  uint16_t word(uint16_t script, uint16_t off) { return m->rom16(0xBC0000u | static_cast<uint16_t>(script + off)); }
  void run_code(uint16_t routine) {
    if (routine == kCount) ++calls;
    else if (routine == kClearCountdown) {
      ++clears;
      countdown = 0;
    }
  }
  void call() {
    for (int guard = 0; guard < 100; ++guard) {
      bool started = false;
      uint16_t script;
      bool enter = false;
      uint16_t offset = 0;
      if (request != current) {
        pos = 0;
        current = request;
        script = m->rom16(0xBCC388u + request);
        if (word(script, 4) == 0) {
          if (indexed(script, started)) continue;
          return;
        }
        enter = true;
      } else {
        script = m->rom16(0xBCC388u + current);
        if (word(script, 4) == 0) {
          if (indexed(script, started)) continue;
          return;
        }
        countdown = static_cast<uint16_t>(countdown - 1);
        if (countdown & 0x8000) {
          enter = true;
          offset = static_cast<uint16_t>(pos + 8);
        }
      }
      for (;;) {
        if (enter) {
          pos = offset;
          countdown = word(script, static_cast<uint16_t>(offset | 4));
          started = true;
        }
        uint16_t e = pos & 0x0FF8;
        if (word(script, static_cast<uint16_t>(e + 4)) < 0xFFFE) pose = word(script, static_cast<uint16_t>(e + 6));
        const uint16_t mode = word(script, static_cast<uint16_t>(e + 2));
        if (mode == 2 || (mode == 1 && started)) run_code(word(script, e));
        e = pos & 0x0FF8;
        const uint16_t d = word(script, static_cast<uint16_t>(e + 4));
        if (d == 0xFFFE) {
          enter = true;
          offset = 0;
          continue;
        }
        if (d == 0xFFFF) {
          request = word(script, static_cast<uint16_t>(e + 6));
          break;  // a new pass
        }
        return;
      }
    }
    throw std::runtime_error("runaway");
  }
  // Returns true when a chain asks for a new pass.
  bool indexed(uint16_t script, bool started) {
    uint16_t e = static_cast<uint16_t>(pos * 8) & 0x0FF8;
    const uint16_t mode = word(script, static_cast<uint16_t>(e + 2));
    if (mode == 2 || (mode == 1 && started)) run_code(word(script, e));
    e = static_cast<uint16_t>(pos * 8) & 0x0FF8;
    const uint16_t d = word(script, static_cast<uint16_t>(e + 4));
    if (d == 0xFFFE) {
      countdown = 0;
      pos = 0;
      pose = word(script, 6);
      return false;
    }
    if (d == 0xFFFF) {
      request = word(script, static_cast<uint16_t>(e + 6));
      return true;
    }
    pose = word(script, static_cast<uint16_t>(e + 6));
    return false;
  }
};

// One step of a scenario: optional writes before the call.
struct Step {
  int request = -1;  // a new MapSprite_AnimRequest
  int pos = -1;      // a new position (indexed scripts)
};

TEST(MapAnimation, ScriptsStepAsTheRulesSay) {
  qel_test::reset_runtime();
  MapMachines m;
  // 2: timed, entry 0 with a mode-1 routine, a mode-2 entry, a loop marker
  //    whose own routine runs first.
  m.script(2, 0xD000, {{kCount, 1, 0, 0x0201}, {kCount, 2, 3, 0x0202}, {kCount, 0, 1, 0x0203},
                       {kCount, 2, 0xFFFE, 0x02FF}});
  // 4: timed, chains to 6 after two entries; its second entry's routine
  //    clears the countdown.
  m.script(4, 0xD100, {{0, 0, 2, 0x0401}, {kClearCountdown, 1, 5, 0x0402}, {0, 0, 0xFFFF, 6}});
  // 6: chains to itself: no restart, the entry after the marker follows.
  m.script(6, 0xD200, {{kCount, 1, 1, 0x0601}, {0, 0, 0xFFFF, 6}, {0, 0, 2, 0x0603}, {0, 0, 0xFFFE, 0}});
  // 8: indexed: mode 2 runs, mode 1 never does; a loop marker; a chain to 2.
  m.script(8, 0xD300, {{kCount, 2, 0, 0x0801}, {kCount, 1, 9, 0x0802}, {0, 0, 0xFFFE, 0x08FF},
                       {0, 0, 0xFFFF, 2}, {kCount, 2, 4, 0x0805}});
  std::vector<Step> steps;
  for (int i = 0; i < 14; ++i) steps.push_back({i == 0 ? 2 : -1, -1});
  steps.push_back({2, -1});  // the same number: nothing restarts
  steps.push_back({4, -1});
  for (int i = 0; i < 16; ++i) steps.push_back({});
  steps.push_back({8, -1});
  for (const int p : {0, 1, 4, 512 + 4, 2, 1, 3}) steps.push_back({-1, p});
  for (int i = 0; i < 4; ++i) steps.push_back({});

  MapModel model{&m};
  model.request = 0x00EE;  // the sprite starts on a number it never plays
  model.current = 0x00EE;
  // Start state: the current animation is a timed script that holds.
  m.script(0xEE, 0xD400, {{0, 0, 0x7000, 0x0EE1}});
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i);
    const Step s = steps[i];
    if (s.request >= 0) model.request = static_cast<uint16_t>(s.request);
    if (s.pos >= 0) model.pos = static_cast<uint16_t>(s.pos);
    const MapModel before = model;
    const auto start = [&before](CpuState& cpu) {
      cpu.x = kSlot;
      set_field(0x1105, kSlot, before.request);
      set_field(0x1139, kSlot, before.current);
      set_field(0x116D, kSlot, before.pos);
      set_field(0x10D1, kSlot, before.countdown);
      set_field(0x0D11, kSlot, before.pose);
      set16(kCalls, static_cast<uint16_t>(before.calls));
      set16(kClears, static_cast<uint16_t>(before.clears));
    };
    const MachineOutcome out = m.run(start);
    qel_test::expect_declared_changes(
        m.h, kMapEngine,
        {.results = map_words({qel_test::wram_cells(kCalls), qel_test::wram_cells(kClears)}), .scratch = kMapScratch},
        long_call());
    if (i % 5 == 0) qel_test::expect_same_when_cut(m.h, kMapEngine, {0, 40, 200, 400}, long_call());
    model.call();
    EXPECT_EQ(field(out, 0x0D11, kSlot), model.pose);
    EXPECT_EQ(field(out, 0x1105, kSlot), model.request);
    EXPECT_EQ(field(out, 0x1139, kSlot), model.current);
    EXPECT_EQ(field(out, 0x116D, kSlot), model.pos);
    EXPECT_EQ(field(out, 0x10D1, kSlot), model.countdown);
    EXPECT_EQ(w(out, kCalls), model.calls);
    EXPECT_EQ(w(out, kClears), model.clears);
    EXPECT_EQ(out.x, kSlot);
    EXPECT_EQ(out.db, 0x80);  // the caller's data bank restored
  }
}

// Stated effects, independent of the model: a new animation shows entry 0
// in the same call and runs its mode-1 routine; duration 3 is shown on four
// calls; a loop marker shows entry 0 again in the call that reaches it.
TEST(MapAnimation, TheStatedTimings) {
  qel_test::reset_runtime();
  MapMachines m;
  m.script(2, 0xD000, {{kCount, 1, 3, 0x0201}, {0, 0, 0, 0x0202}, {0, 0, 0xFFFE, 0x02FF}});
  const uint16_t expected[] = {0x0201, 0x0201, 0x0201, 0x0201, 0x0202, 0x0201, 0x0201};
  uint16_t pos = 0, countdown = 0, current = 0, pose = 0, calls = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i);
    m.h.on_start([=](CpuState& cpu) {
      cpu.x = kSlot;
      set_field(0x1105, kSlot, 2);
      set_field(0x1139, kSlot, current);
      set_field(0x116D, kSlot, pos);
      set_field(0x10D1, kSlot, countdown);
      set_field(0x0D11, kSlot, pose);
      set16(kCalls, calls);
    });
    const MachineOutcome o = qel_test::run_both(m.h, kMapEngine, long_call());
    EXPECT_EQ(field(o, 0x0D11, kSlot), expected[i]);
    pos = field(o, 0x116D, kSlot);
    countdown = field(o, 0x10D1, kSlot);
    current = field(o, 0x1139, kSlot);
    pose = field(o, 0x0D11, kSlot);
    calls = w(o, kCalls);
  }
  EXPECT_EQ(calls, 2);  // entry 0's mode-1 routine: on the start and after the loop
}

// The countdown is signed: an entry stays while the decremented countdown
// has bit 15 clear, so $0001 and $8000 stay ($0000, $7FFF) and $0000, $8001
// and $FFFF move on (an unsigned reading, "stays while above 0", would keep
// $8001 and $FFFF); the next entry is entered with its duration word as the
// countdown, $8001 and $FFFD too.
TEST(MapAnimation, TheCountdownIsSignedAndOnlyTheMarkersKeepThePose) {
  struct Case {
    uint16_t countdown;  // before the call, on entry 0
    uint16_t next;       // entry 1's duration word
    bool moves_on;
    uint16_t pose, pos, countdown_after;
  };
  const Case cases[] = {
      {0x0001, 0x0005, false, 0x0201, 0, 0x0000}, {0x0000, 0x0005, true, 0x0202, 8, 0x0005},
      {0x8000, 0x0005, false, 0x0201, 0, 0x7FFF}, {0x8001, 0x0005, true, 0x0202, 8, 0x0005},
      {0xFFFF, 0x0005, true, 0x0202, 8, 0x0005},  {0x0000, 0xFFFD, true, 0x0202, 8, 0xFFFD},
      {0x0000, 0x8001, true, 0x0202, 8, 0x8001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "countdown $" << c.countdown << " next $" << c.next);
    qel_test::reset_runtime();
    MapMachines m;
    m.script(2, 0xD000, {{0, 0, 3, 0x0201}, {0, 0, c.next, 0x0202}});
    const MachineOutcome o = m.run([c](CpuState& cpu) {
      cpu.x = kSlot;
      cpu.db = 0x7E;  // a caller's bank other than the usual one, and the carry set
      cpu.flag_c = 1;
      set_field(0x1105, kSlot, 2);
      set_field(0x1139, kSlot, 2);
      set_field(0x116D, kSlot, 0);
      set_field(0x10D1, kSlot, c.countdown);
      set_field(0x0D11, kSlot, 0x0201);
    });
    EXPECT_EQ(field(o, 0x0D11, kSlot), c.pose);
    EXPECT_EQ(field(o, 0x116D, kSlot), c.pos);
    EXPECT_EQ(field(o, 0x10D1, kSlot), c.countdown_after);
    EXPECT_EQ(o.db, 0x7E) << "the caller's data bank restored";
    EXPECT_EQ(o.x, kSlot);
    qel_test::expect_declared_changes(m.h, kMapEngine, {.results = map_words(), .scratch = kMapScratch}, long_call());
  }
  // The edge of the marker test: an entry of duration $FFFD shows its pose,
  // a loop marker ($FFFE) leaves the pose before it, as the marker's own
  // mode-2 routine (which records the pose) sees before the loop shows
  // entry 0 again.
  constexpr uint16_t kSeenPose = 0x1F54;
  for (const uint16_t d : {0xFFFD, 0xFFFE}) {
    SCOPED_TRACE(testing::Message() << std::hex << "duration $" << d);
    qel_test::reset_runtime();
    MapMachines m;
    for (DiffHarness* h : {&m.h, &m.plain}) h->place("org $BC:E020\nLDA $0D11,X; STA $1F54; RTS\n");
    m.script(2, 0xD000, {{0, 0, 1, 0x0201}, {0xE020, 2, d, 0x0202}, {0, 0, 7, 0x0203}});
    const MachineOutcome o = m.run([](CpuState& cpu) {
      cpu.x = kSlot;
      set_field(0x1105, kSlot, 2);
      set_field(0x1139, kSlot, 2);
      set_field(0x116D, kSlot, 0);
      set_field(0x10D1, kSlot, 0);
      set_field(0x0D11, kSlot, 0x0201);
      set16(kSeenPose, 0);
    });
    EXPECT_EQ(w(o, kSeenPose), d == 0xFFFD ? 0x0202 : 0x0201);
    EXPECT_EQ(field(o, 0x0D11, kSlot), d == 0xFFFD ? 0x0202 : 0x0201);
    EXPECT_EQ(field(o, 0x116D, kSlot), d == 0xFFFD ? 8 : 0);
  }
}

// A code entry that names one of the map callbacks reaches its body through
// the dispatcher: here the one that stops the sprite ($0E89,X := 0).
TEST(MapAnimation, CodeEntriesReachTheCallbacks) {
  qel_test::reset_runtime();
  MapMachines m;
  for (DiffHarness* d : {&m.h, &m.plain}) d->place(qel_listing::animation_map_callbacks);
  qel_test::add_routines(m.h, kCallbackRoutines);
  m.script(2, 0xD000, {{0xC454, 1, 3, 0x0201}});
  const auto start = [](CpuState& cpu) {
    cpu.x = kSlot;
    set_field(0x1105, kSlot, 2);
    set_field(0x1139, kSlot, 0);
    set_field(0x0E89, kSlot, 0x0777);
  };
  const MachineOutcome out = m.run(start);
  EXPECT_EQ(field(out, 0x0E89, kSlot), 0);
  EXPECT_EQ(field(out, 0x0D11, kSlot), 0x0201);
  qel_test::expect_same_when_cut(m.h, kMapEngine, {0, 40, 120, 200}, long_call());
}

// The engine lies in front of its dispatcher at $BC:F0A9 and leaves the
// 128 wave bytes from $BC:F0AC to the picture screen; both of its calls of
// the dispatcher (a timed and an indexed script) push a return address in
// the engine, right behind a JSR $F0A9.
TEST(MapAnimation, TheEngineEndsInFrontOfTheDispatcherAndTheWaveTable) {
  qel_test::reset_runtime();
  uint32_t first = 0xFFFFFF, last = 0;
  qel_listing::animation_map_engine.each_byte([&](uint32_t a, uint8_t) {
    first = std::min(first, a);
    last = std::max(last, a);
  });
  EXPECT_EQ(first, kMapEngine);
  EXPECT_EQ(last, 0xBCF0ABu) << std::hex << last;  // the dispatcher's JMP ($007C) ends there
  MapMachines m;
  constexpr uint16_t kReturn = 0x1F54;
  for (DiffHarness* d : {&m.h, &m.plain}) d->place("org $BC:E020\nLDA $01,S; STA $1F54; RTS\n");
  m.script(2, 0xD000, {{0xE020, 2, 5, 0x0201}});
  m.script(4, 0xD100, {{0, 0, 0, 0x0401}, {0xE020, 2, 0, 0x0402}});
  std::vector<uint32_t> returns;
  for (const uint16_t animation : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "animation " << animation);
    const auto start = [animation](CpuState& cpu) {
      cpu.x = kSlot;
      set_field(0x1105, kSlot, animation);
      set_field(0x1139, kSlot, animation == 4 ? 4 : 0);  // the timed one starts, the indexed one goes on
      set_field(0x116D, kSlot, animation == 4 ? 1 : 0);
      set16(kReturn, 0);
    };
    const uint32_t back = 0xBC0000u + w(m.run(start), kReturn) + 1u;  // where the routine's RTS goes
    EXPECT_GE(back, kMapEngine + 3u) << std::hex << back;
    EXPECT_LT(back, 0xBCF0A9u) << std::hex << back;
    EXPECT_EQ(m.rom16(back - 3), 0xA920u);  // JSR $F0A9
    EXPECT_EQ(m.h.rom().get8(back - 1), 0xF0u);
    returns.push_back(back);
  }
  EXPECT_NE(returns[0], returns[1]);
}

}  // namespace
