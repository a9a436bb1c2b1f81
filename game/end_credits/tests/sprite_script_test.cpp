// The credits sprites' script reader: frames, timing by the 8.8 timer and
// speed, the commands and the hook, checked frame by frame against a model
// of the stated reading; the bodies against the interpreter on every frame,
// and cut by frame deadlines.
#include <map>

#include "game/end_credits/end_credits_script_commands.bodies.h"
#include "game/end_credits/end_credits_script_commands.image.h"
#include "game/end_credits/tests/credits_fixture.h"
#include "game/tests/real_callees.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace credits_run;

constexpr uint16_t kSlot = 6;     // the sprite's slot offset
constexpr uint16_t kBase = 0xE000;  // scripts of the tests in bank $81

// A script as bytes at an address of bank $81.
struct Script {
  uint16_t at;
  std::vector<uint8_t> bytes;
};
inline void frame(std::vector<uint8_t>& s, uint8_t d, uint16_t pose) {
  s.insert(s.end(), {d, static_cast<uint8_t>(pose), static_cast<uint8_t>(pose >> 8)});
}
inline void cmd(std::vector<uint8_t>& s, uint8_t c, std::initializer_list<uint8_t> operands = {}) {
  s.push_back(c);
  s.insert(s.end(), operands);
}
inline uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }
inline uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

// The reader as stated: a frame entry adds its duration x 256 to the timer
// and shows its pose unless the timer is still negative; restart, jump,
// sound, count and loop continue in the same step.
struct Model {
  std::map<uint16_t, uint8_t> rom;
  uint16_t start = 0, pos = 0, timer = 0, speed = 0x0100, hook = 0, pose = 0, count = 0;
  std::vector<LogEntry> sounds;

  uint8_t r8(uint16_t a) const { return rom.at(a); }
  uint16_t r16(uint16_t a) const { return static_cast<uint16_t>(r8(a) | r8(a + 1) << 8); }
  void read(uint16_t y) {
    for (int guard = 0; guard < 1000; ++guard) {
      const uint8_t b = r8(y);
      if (b >= 0x80) {
        switch (b) {
          case kRestart: y = start; pos = start; break;
          case kJump: y = r16(y + 1); break;
          case kSound: sounds.push_back({kTagSoundAlt, r8(y + 1), kSlot, static_cast<uint16_t>(y)}); y += 2; break;
          case kSoundB: sounds.push_back({kTagSound, r8(y + 1), kSlot, static_cast<uint16_t>(y)}); y += 2; break;
          case kSetCount: count = r8(y + 1); y += 2; break;
          case kLoop: {
            const uint16_t t = r16(y + 1);
            y += 3;
            if (--count != 0) y = t;
            break;
          }
          default: FAIL() << "command " << int(b) << " not modelled";
        }
        continue;
      }
      timer = static_cast<uint16_t>(timer + (b << 8));
      if ((timer & 0x8000) == 0) {
        pose = r16(y + 1);
        pos = static_cast<uint16_t>(y + 3);
        return;
      }
      y += 3;
    }
    FAIL() << "no frame";
  }
  void begin(uint16_t script) {
    start = pos = script;
    speed = 0x0100;
    timer = 0;
    hook = 0;
    read(script);
  }
  void advance() {
    timer = static_cast<uint16_t>(timer - speed);
    if (timer != 0 && (timer & 0x8000) == 0) return;
    read(pos);
  }
};

class CreditsScriptReader : public ::testing::Test {
 protected:
  DiffHarness h;
  Model m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::end_credits_sprite_script}, kScriptRoutines);
    h.place(other_code());
    put_command_table(h);
  }
  void put(const Script& s) {
    h.rom().put(0x810000u + s.at, s.bytes);
    for (size_t i = 0; i < s.bytes.size(); ++i) m.rom[static_cast<uint16_t>(s.at + i)] = s.bytes[i];
  }
  // The sprite's words as a frame leaves them, for the next frame's start.
  struct Words {
    uint16_t start, pos, timer, speed, hook, arg, pose, count;
  };
  static Words words_of(const MachineOutcome& o) {
    return {slot(o, kScriptStart, kSlot), slot(o, kPosition, kSlot), slot(o, kTimer, kSlot), slot(o, kSpeed, kSlot),
            slot(o, kHook, kSlot),        slot(o, wram::Sprite_Var1341, kSlot), slot(o, kPose, kSlot),
            slot(o, kCount, kSlot)};
  }
  void prepare(const Words& w, uint16_t a) {
    h.on_start([w, a](CpuState& c) {
      c.a = a;
      c.x = 0x5555;
      c.y = 0xAAAA;
      set16(wram::Sprite_CurrentSlot, kSlot);
      set16(kScriptStart + kSlot, w.start);
      set16(kPosition + kSlot, w.pos);
      set16(kTimer + kSlot, w.timer);
      set16(kSpeed + kSlot, w.speed);
      set16(kHook + kSlot, w.hook);
      set16(wram::Sprite_Var1341 + kSlot, w.arg);
      set16(kPose + kSlot, w.pose);
      set16(kCount + kSlot, w.count);
    });
  }
  static qel_test::DeclaredChanges script_changes() {
    qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x7A), qel_test::dp_cells(0x7C), qel_test::dp_cells(0x8A)},
                                .log_count = kCreditsPlaces.log_count,
                                .log_base = kCreditsPlaces.log_base};
    for (const uint16_t field : {kScriptStart, kPosition, kTimer, kSpeed, kHook, kHookArg, kPose, kCount}) {
      d.results.push_back(qel_test::field_cells(field, kSlot));
    }
    return d;
  }
  void expect_model(const MachineOutcome& o) {
    EXPECT_EQ(slot(o, kScriptStart, kSlot), m.start);
    EXPECT_EQ(slot(o, kPosition, kSlot), m.pos);
    EXPECT_EQ(slot(o, kTimer, kSlot), m.timer);
    EXPECT_EQ(slot(o, kSpeed, kSlot), m.speed);
    EXPECT_EQ(slot(o, kPose, kSlot), m.pose);
    EXPECT_EQ(o.x, kSlot);
  }
  // Starts `script` (frame 0), then advances it; each frame as a body
  // against the interpreter and against the model. Returns the poses.
  std::vector<uint16_t> play(uint16_t script, int frames, uint16_t speed = 0x0100,
                             std::vector<uint16_t>* timers = nullptr) {
    std::vector<uint16_t> poses;
    prepare({0x1111, 0x2222, 0x7777, 0x3333, 0x4444, 0, 0x9999, 0}, script);
    MachineOutcome o = qel_test::run_both(h, kStart, {.call_kind = kCallKindJsl});
    // From the pattern: the sprite's script words and DP $7A/$7C/$8A, the
    // reader's cells; what the stand-ins of called routines log or count.
    qel_test::expect_declared_changes(h, kStart, script_changes(), {.call_kind = kCallKindJsl});
    m.begin(script);
    expect_model(o);
    EXPECT_EQ(slot(o, kHook, kSlot), 0);  // the hook is cleared by the start
    poses.push_back(m.pose);
    if (timers) timers->push_back(m.timer);
    for (int f = 1; f < frames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      Words w = words_of(o);
      w.speed = speed;
      m.speed = speed;
      prepare(w, 0);
      o = qel_test::run_both(h, kAdvance, {.call_kind = kCallKindJsl});
      m.advance();
      expect_model(o);
      poses.push_back(m.pose);
      if (timers) timers->push_back(m.timer);
    }
    return poses;
  }
};

TEST_F(CreditsScriptReader, FrameOfThreeShowsAtOnceForThreeFramesThenReadsOn) {
  std::vector<uint8_t> s;
  frame(s, 3, 0x0101);
  frame(s, 2, 0x0102);
  cmd(s, kRestart);
  put({kBase, s});
  std::vector<uint16_t> timers;
  const auto poses = play(kBase, 8, 0x0100, &timers);
  // The restart shows the first pose again in the step that reads it.
  EXPECT_EQ(poses, (std::vector<uint16_t>{0x0101, 0x0101, 0x0101, 0x0102, 0x0102, 0x0101, 0x0101, 0x0101}));
  EXPECT_EQ(timers, (std::vector<uint16_t>{0x0300, 0x0200, 0x0100, 0x0200, 0x0100, 0x0300, 0x0200, 0x0100}));
}

TEST_F(CreditsScriptReader, FrameOfZeroShowsOnceAndTakesTheFrameFromTheNext) {
  std::vector<uint8_t> s;
  frame(s, 0, 0x0201);
  frame(s, 1, 0x0202);
  frame(s, 2, 0x0203);
  cmd(s, kJump, {lo(kBase + 3), hi(kBase + 3)});
  put({kBase, s});
  std::vector<uint16_t> timers;
  const auto poses = play(kBase, 4, 0x0100, &timers);
  // -$0100 + $0100 = 0: the frame of duration 1 shows at once with timer 0.
  EXPECT_EQ(poses, (std::vector<uint16_t>{0x0201, 0x0202, 0x0203, 0x0202}));
  EXPECT_EQ(timers, (std::vector<uint16_t>{0x0000, 0x0000, 0x0100, 0x0100}));
}

TEST_F(CreditsScriptReader, FasterSpeedPassesEveryThirdFrameOver) {
  std::vector<uint8_t> s;
  for (int i = 0; i < 12; ++i) frame(s, 1, static_cast<uint16_t>(0x0300 + i));
  cmd(s, kRestart);
  put({kBase, s});
  std::vector<uint16_t> timers;
  const auto poses = play(kBase, 10, 0x0180, &timers);
  // Shown with $0100, $0080, 0; one passed over; then $0080, 0, ...
  EXPECT_EQ(timers[0], 0x0100);
  EXPECT_EQ(timers[1], 0x0080);
  EXPECT_EQ(timers[2], 0x0000);
  EXPECT_EQ(timers[3], 0x0080);
  EXPECT_EQ(poses[3], 0x0304);  // entry 3 passed over
  EXPECT_EQ(poses[5], 0x0307);  // and entry 6
}

TEST_F(CreditsScriptReader, SoundCommandsPassTheLowByteAndContinueInTheSameStep) {
  std::vector<uint8_t> s;
  cmd(s, kSound, {0xFF});
  cmd(s, kSoundB, {0x80});
  cmd(s, kSound, {0x07});
  frame(s, 2, 0x0401);
  cmd(s, kSound, {0x12});
  frame(s, 1, 0x0402);
  cmd(s, kRestart);
  put({kBase, s});
  prepare({0, 0, 0, 0x0100, 0, 0, 0, 0}, kBase);
  const MachineOutcome o = qel_test::run_both(h, kStart, {.call_kind = kCallKindJsl});
  const std::vector<LogEntry> expected = {{kTagSoundAlt, 0x00FF, kSlot, kBase},
                                          {kTagSound, 0x0080, kSlot, kBase + 2},
                                          {kTagSoundAlt, 0x0007, kSlot, kBase + 4}};
  EXPECT_EQ(log_of(o), expected);
  EXPECT_EQ(slot(o, kPose, kSlot), 0x0401);
  EXPECT_EQ(slot(o, kPosition, kSlot), kBase + 9);
}

TEST_F(CreditsScriptReader, CountAndLoopRunAStretchThatManyTimes) {
  std::vector<uint8_t> s;
  cmd(s, kSetCount, {3});
  frame(s, 1, 0x0501);  // at kBase + 2
  frame(s, 1, 0x0502);
  cmd(s, kLoop, {lo(kBase + 2), hi(kBase + 2)});
  frame(s, 1, 0x0503);
  cmd(s, kJump, {lo(kBase + 11), hi(kBase + 11)});
  put({kBase, s});
  const auto poses = play(kBase, 9);
  EXPECT_EQ(poses, (std::vector<uint16_t>{0x0501, 0x0502, 0x0501, 0x0502, 0x0501, 0x0502, 0x0503, 0x0503, 0x0503}));
}

TEST_F(CreditsScriptReader, StartingAScriptClearsTheHookAndTheHookRunsWhileTheFrameLasts) {
  std::vector<uint8_t> s;
  frame(s, 3, 0x0601);
  frame(s, 3, 0x0602);
  put({kBase, s});
  // The hook routine logs DP $7A, X and Y and ends the step with RTL.
  h.place(credits_stub({.at = 0x81E700,
                        .logs = {qel_test::log_dp(0x7A), qel_test::kLogX, qel_test::kLogY},
                        .spoils = qel_test::kSpoilAll,
                        .tag = kTagHook}));
  // A start over a running script with an old hook: no hook runs.
  prepare({0x1111, 0x2222, 0x0000, 0x0100, 0xE700, 0x4242, 0, 0}, kBase);
  MachineOutcome o = qel_test::run_both(h, kStart, {.call_kind = kCallKindJsl});
  EXPECT_TRUE(log_of(o).empty());
  EXPECT_EQ(slot(o, kHook, kSlot), 0);
  // A hook set by the game: an advance that leaves the timer above zero runs
  // it with its argument in DP $7A.
  prepare({kBase, kBase + 3, 0x0300, 0x0100, 0xE700, 0x4242, 0x0601, 0}, 0);
  o = qel_test::run_both(h, kAdvance, {.call_kind = kCallKindJsl});
  EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{kTagHook, 0x4242, kSlot, 0xAAAA}}));
  EXPECT_EQ(word(o, 0x007C), 0xE700);
  EXPECT_EQ(slot(o, kTimer, kSlot), 0x0200);
  // And after a frame shown.
  prepare({kBase, kBase + 3, 0x0100, 0x0100, 0xE700, 0x4343, 0x0601, 0}, 0);
  o = qel_test::run_both(h, kAdvance, {.call_kind = kCallKindJsl});
  EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{kTagHook, 0x4343, kSlot, kBase + 6}}));
  EXPECT_EQ(slot(o, kPose, kSlot), 0x0602);
}

TEST_F(CreditsScriptReader, CallCommandReturnsThroughD911AndReadsOn) {
  std::vector<uint8_t> s;
  cmd(s, kCall, {0x34, 0x12, lo(0xE720), hi(0xE720)});
  frame(s, 1, 0x0701);
  put({kBase, s});
  // The called routine logs DP $7A, DP $8A and the return word it finds on the
  // stack, and returns with RTL.
  h.place(credits_stub({.at = 0x81E720,
                        .logs = {qel_test::log_dp(0x7A), qel_test::log_dp(0x8A), kReturnWord},
                        .spoils = qel_test::kSpoilAll,
                        .tag = kTagCalled}));
  prepare({0, 0, 0, 0x0100, 0, 0, 0, 0}, kBase);
  const MachineOutcome o = qel_test::run_both(h, kStart, {.call_kind = kCallKindJsl});
  EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{kTagCalled, 0x1234, kBase + 4, 0xD910}}));
  EXPECT_EQ(word(o, 0x007C), 0xE720);
  EXPECT_EQ(slot(o, kPose, kSlot), 0x0701);
  EXPECT_EQ(slot(o, kPosition, kSlot), kBase + 8);
}

TEST_F(CreditsScriptReader, InPlaceCommandKeepsThePositionOnItself) {
  std::vector<uint8_t> s;
  frame(s, 0, 0x0801);
  cmd(s, kInPlace, {lo(0xE740), hi(0xE740)});
  put({kBase, s});
  h.place(credits_stub({.at = 0x81E740,
                        .logs = {qel_test::log_dp(0x7A), qel_test::kLogY, qel_test::log_field(0x116D)},
                        .spoils = qel_test::kSpoilAll,
                        .tag = kTagInPlace}));
  // Every step arrives at the command again.
  for (int pass = 0; pass < 2; ++pass) {
    prepare({kBase, kBase + 3, 0, 0x0100, 0, 0, 0x0801, 0}, 0);
    const MachineOutcome o = qel_test::run_both(h, kAdvance, {.call_kind = kCallKindJsl});
    EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{kTagInPlace, 0xE740, kBase + 6, kBase + 3}}));
    EXPECT_EQ(slot(o, kPose, kSlot), 0x0801);
  }
}

TEST_F(CreditsScriptReader, UnknownCommandWordRunsInTheInterpreter) {
  std::vector<uint8_t> s;
  cmd(s, kStray);
  put({kBase, s});
  prepare({0, 0, 0, 0x0100, 0, 0, 0, 0}, kBase);
  const MachineOutcome o = qel_test::run_both(h, kStart, {.call_kind = kCallKindJsl});
  // A and X the table index, Y on the command byte.
  EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{kTagStray, 2 * (kStray - 0x80), kBase, 2 * (kStray - 0x80)}}));
}

TEST_F(CreditsScriptReader, StartOnTheNewSpriteKeepsTheCurrentSlot) {
  std::vector<uint8_t> s;
  frame(s, 4, 0x0901);
  put({kBase, s});
  h.on_start([](CpuState& c) {
    c.a = kBase;
    set16(wram::Sprite_CurrentSlot, 0x0010);
    set16(wram::Sprite_NewSlot, kSlot);
  });
  const MachineOutcome o = qel_test::run_both(h, kStartNew, {.call_kind = kCallKindJsl});
  EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), 0x0010);
  EXPECT_EQ(o.x, kSlot);
  EXPECT_EQ(slot(o, kPose, kSlot), 0x0901);
  EXPECT_EQ(slot(o, kScriptStart, kSlot), kBase);
  EXPECT_EQ(slot(o, kTimer, kSlot), 0x0400);
  EXPECT_EQ(slot(o, kSpeed, kSlot), 0x0100);
  EXPECT_EQ(slot(o, kPose, 0x0010), 0);
}

// Credits actors follow their animation scripts: a script of frames passed
// over and shown, jumps, restarts, sounds and a loop, at the three speeds
// the credits use, frame by frame through the bodies against the model.
TEST_F(CreditsScriptReader, CreditsActorsFollowTheirAnimationScripts) {
  std::vector<uint8_t> s;
  frame(s, 2, 0x0A01);
  cmd(s, kSound, {0x21});
  cmd(s, kSetCount, {2});
  frame(s, 1, 0x0A02);  // kBase + 7
  frame(s, 3, 0x0A03);
  frame(s, 0, 0x0A04);
  cmd(s, kLoop, {lo(kBase + 7), hi(kBase + 7)});
  cmd(s, kJump, {lo(kBase + 0x20), hi(kBase + 0x20)});
  put({kBase, s});
  std::vector<uint8_t> t;
  frame(t, 5, 0x0A05);
  frame(t, 1, 0x0A06);
  cmd(t, kRestart);
  put({kBase + 0x20, t});
  for (uint16_t speed : {0x0100, 0x0180, 0x01C0}) {
    SCOPED_TRACE(speed);
    m = Model{m.rom};
    const auto poses = play(kBase, 30, speed);
    EXPECT_EQ(poses.front(), 0x0A01);
  }
}

TEST_F(CreditsScriptReader, DeadlinesEndAsTheWholeRun) {
  std::vector<uint8_t> s;
  frame(s, 0, 0x0B01);
  cmd(s, kSound, {0x33});
  frame(s, 0x80 - 1, 0x0B02);
  cmd(s, kJump, {lo(kBase), hi(kBase)});
  put({kBase, s});
  prepare({0, 0, 0xC000, 0x0100, 0, 0, 0, 0}, kBase);
  std::vector<uint64_t> offsets = qel_test::offsets_every(53, 4000);
  const auto yields = qel_test::expect_same_when_cut(h, kStart, offsets, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kStart);
  prepare({kBase, kBase + 3, 0x0000, 0x0100, 0, 0, 0x0B01, 0}, 0);
  qel_test::expect_same_when_cut(h, kAdvance, offsets, {.call_kind = kCallKindJsl});
}

// The sound commands with the commands' own routines and the sound starts
// themselves behind them, in place of their stand-ins: only the handshake
// below the starts is a stub, logging the command word, Y and DP $F5. Each
// start sends the effect on the channel the level type picks, keeps Y (the
// script position the command goes on from) and leaves the effect in DP
// $F5; the step goes on reading in the same frame. The reader's own sound
// command calls with Y on the command byte, the command routine of the
// other start with Y on its operand.
const qel_test::RoutineRow kCommandRows[] = {
#include "game/end_credits/end_credits_script_commands.routine_rows.inc"
};

class CreditsScriptRealSoundTest : public CreditsScriptReader {
 protected:
  void SetUp() override {
    CreditsScriptReader::SetUp();
    qel_test::place_listings(h, {&qel_listing::end_credits_script_commands}, kCommandRows);
    qel_test::place_real_sound_starts(h, {qel_test::kLogX, qel_test::kLogY, qel_test::log_dp(0xF5)}, kCreditsPlaces);
  }
};

TEST_F(CreditsScriptRealSoundTest, SoundCommandsSendOnTheLevelTypesChannels) {
  std::vector<uint8_t> s;
  cmd(s, kSound, {0xFF});
  cmd(s, kSoundB, {0x80});
  cmd(s, kSound, {0x07});
  frame(s, 2, 0x0401);
  cmd(s, kRestart);
  put({kBase, s});
  for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(level_type);
    h.on_start([level_type](CpuState& c) {
      c.a = kBase;
      c.x = 0x5555;
      c.y = 0xAAAA;
      set16(wram::Sprite_CurrentSlot, kSlot);
      for (const uint16_t w : {kScriptStart, kPosition, kTimer, kHook, uint16_t{wram::Sprite_Var1341}, kPose, kCount})
        set16(static_cast<uint16_t>(w + kSlot), 0);
      set16(kSpeed + kSlot, 0x0100);
      set16(0x0032, level_type);
    });
    const MachineOutcome o = qel_test::run_both(h, kStart, {.call_kind = kCallKindJsl});
    const uint16_t alt = qel_test::sound_channel(0xBFFAF6, level_type) << 8,
                   plain = qel_test::sound_channel(0xBFFB09, level_type) << 8;
    const std::vector<LogEntry> expected = {{qel_test::kTagSoundCommand, static_cast<uint16_t>(alt | 0xFF), kBase, 0x00FF},
                                            // The command routine steps Y onto the operand before its call.
                                            {qel_test::kTagSoundCommand, static_cast<uint16_t>(plain | 0x80), kBase + 3, 0x0080},
                                            {qel_test::kTagSoundCommand, static_cast<uint16_t>(alt | 0x07), kBase + 4, 0x0007}};
    EXPECT_EQ(log_of(o), expected);
    EXPECT_EQ(slot(o, kPose, kSlot), 0x0401);
    EXPECT_EQ(slot(o, kPosition, kSlot), kBase + 9);
    EXPECT_EQ(o.x, kSlot);
  }
}

}  // namespace
