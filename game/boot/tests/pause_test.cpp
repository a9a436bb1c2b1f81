// The pause and exit check frame by frame: the settling delay, Start, Select
// with its refusals and the way out to the world map, each frame against the
// interpreter running the same listing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "game/boot/boot_pause.bodies.h"
#include "game/boot/boot_pause.image.h"
#include "game/bodies.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/real_callees.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/boot/boot_pause.routine_rows.inc"
};

// What the stubs log: the tag, then A at the sound start (the effect number).
struct Call {
  uint16_t tag, a;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

// The callees of other families. The sound start "returns (RTL); the
// caller uses no result"; on its return "X and Y hold their values from
// entry", A and the flags do not, and "DP $F5-$F6 hold the effect number". The world-map entry never returns to the
// check, and its stub ends the frame by RTS.
std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  return {
      Stub{.at = 0xBFFB27, .logs = {qel_test::kLogA}, .work = qel_test::kSoundStartWork,
           .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0x80E1F8, .near = true, .spoils = qel_test::kSpoilAll},
  };
}

// What a paused frame may change: the frame counter, the delay, the pause
// flag, $1E3D, and on the way out $0512-$0518, $0559-$0561, $0537 and the
// current and previous level numbers.
const qel_test::DeclaredChanges kCheckChanges{
    .results = {qel_test::dp_cells(0x28), qel_test::wram_cells(0x1E33), qel_test::wram_cells(0x0579),
                qel_test::wram_cells(0x1E3D), qel_test::wram_cells(0x0512, 8), qel_test::wram_cells(0x0559, 10),
                qel_test::wram_cells(0x0537), qel_test::dp_cells(0x3E), qel_test::dp_cells(0x40)}};

constexpr uint16_t kStart = 0x1000;
constexpr uint16_t kSelect = 0x2000;

uint16_t word(const std::vector<uint8_t>& ram, uint32_t at) {
  return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
}
void put(std::vector<uint8_t>& ram, uint32_t at, uint16_t v) {
  ram[at] = static_cast<uint8_t>(v);
  ram[at + 1] = static_cast<uint8_t>(v >> 8);
}

class PauseTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::vector<uint8_t> ram = std::vector<uint8_t>(kWramSize, 0);
  qel_test::DeclaredChanges changes = kCheckChanges;

  // Work RAM starts from the pattern, so that every frame shows what it
  // changes; the words the check reads are set.
  void SetUp() override {
    qel_test::place_listings(h, {&qel_listing::boot_pause}, kRoutines);
    qel_test::place_stubs(h, stubs());
    qel_test::fill_with_pattern(ram.data(), ram.size());
    put(ram, 0x1E15, 0x0000);
    put(ram, 0x0032, 0x0000);
    // The Start handler's two writes: pause flag and a delay of $20.
    qel_test::clear_log(ram);
    put(ram, 0x0579, 0x0240);
    put(ram, 0x1E33, 0x0020);
    put(ram, 0x0028, 0x0100);
    put(ram, 0x1E3D, 0x7777);
    put(ram, 0x3E, 0x0005);
    put(ram, 0x0563, 0x0007);
    put(ram, 0x0583 + 7, 0x0001);  // level 7 finished
    for (uint32_t a : {0x0512, 0x0514, 0x0516, 0x0518, 0x0537, 0x0559, 0x055B, 0x055D, 0x055F, 0x0561})
      put(ram, a, 0x4444);
  }

  bool paused() const { return (word(ram, 0x0579) & 0x0040) != 0; }
  std::vector<Call> calls() const { return qel_test::read_rows<Call>(ram); }
  bool left() const { return !qel_test::with_tag(calls(), 0xE1F8).empty(); }

  // One paused frame with `pressed` newly pressed, both ways; the work RAM
  // goes on to the next frame.
  MachineOutcome frame(uint16_t pressed) {
    put(ram, 0x0510, pressed);
    h.on_start([this](CpuState&) { std::copy(ram.begin(), ram.end(), g_ram); });
    const MachineOutcome compiled = qel_test::run_both(h, 0x809AFF);
    // A frame that starts the sound leaves its effect number in DP $F5.
    qel_test::DeclaredChanges d = changes;
    if (!qel_test::with_tag(qel_test::read_rows<Call>(compiled.wram), 0xFB27).empty()) {
      d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
    }
    qel_test::expect_declared_changes(h, compiled, d);
    ram = compiled.wram;
    return compiled;
  }

  // Runs up to `count` paused frames; returns the frame (1-based) on which
  // the pause ended or the level was left, 0 when it went on.
  int frames(const std::function<uint16_t(int)>& pressed_on, int count = 40) {
    for (int f = 1; f <= count; ++f) {
      frame(pressed_on(f));
      if (!paused() || left()) return f;
    }
    return 0;
  }
};

TEST_F(PauseTest, StartIsHonouredOnTheThirtyThirdPausedFrame) {
  // The delay of $20 runs out on the 33rd paused frame; Start then ends it.
  EXPECT_EQ(frames([](int f) { return f == 33 ? kStart : 0; }), 33);
  EXPECT_EQ(word(ram, 0x0028), 0x0100 - 33);
  EXPECT_EQ(word(ram, 0x1E33), 0xFFFF);
  EXPECT_EQ(word(ram, 0x1E3D), 0x0000);
  EXPECT_EQ(calls(), (std::vector<Call>{{0xFB27, 0x002D}}));  // one sound start, effect $2D
  EXPECT_EQ(word(ram, 0x0579), 0x0200);
  EXPECT_FALSE(left());
}

TEST_F(PauseTest, StartOnTheThirtySecondFrameOnlyRestartsTheDelay) {
  EXPECT_EQ(frames([](int f) { return f == 32 ? kStart : 0; }), 0);
  EXPECT_TRUE(paused());
  // A press while settling: honoured on the 17th paused frame after it.
  SetUp();
  EXPECT_EQ(frames([](int f) { return (f == 10 || f == 27) ? kStart : 0; }), 27);
}

TEST_F(PauseTest, StartBeatsSelect) {
  EXPECT_EQ(frames([](int f) { return f == 33 ? static_cast<uint16_t>(kStart | kSelect) : 0; }), 33);
  EXPECT_FALSE(paused());
  EXPECT_FALSE(left());
  EXPECT_EQ(word(ram, 0x3E), 0x0005);
}

TEST_F(PauseTest, SelectLeavesAFinishedLevelForTheWorldMap) {
  EXPECT_EQ(frames([](int f) { return f >= 33 ? kSelect : 0; }), 33);
  EXPECT_TRUE(left());
  EXPECT_FALSE(paused());
  EXPECT_EQ(word(ram, 0x3E), 0x0007);
  EXPECT_EQ(word(ram, 0x40), 0x0007);
  for (uint32_t a : {0x0512, 0x0514, 0x0516, 0x0518, 0x0537, 0x0559, 0x055B, 0x055D, 0x055F, 0x0561}) {
    EXPECT_EQ(word(ram, a), 0x0000) << std::hex << a;
  }
  EXPECT_EQ(word(ram, 0x1E3D), 0x7777);  // only the Start path clears it
}

TEST_F(PauseTest, SelectIsRefusedWhereTheLevelDoesNotAllowTheExit) {
  struct Refusal {
    const char* why;
    std::function<void(std::vector<uint8_t>&)> set;
  };
  const Refusal refusals[] = {
      {"level $68", [](std::vector<uint8_t>& r) { put(r, 0x3E, 0x0068); }},
      {"level $E0", [](std::vector<uint8_t>& r) { put(r, 0x3E, 0x00E0); }},
      {"level $FFFF", [](std::vector<uint8_t>& r) { put(r, 0x3E, 0xFFFF); }},
      {"bit 10 of $1E15", [](std::vector<uint8_t>& r) { put(r, 0x1E15, 0x0400); }},
      {"level not finished", [](std::vector<uint8_t>& r) { put(r, 0x0583 + 7, 0xFFFE); }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.why);
    SetUp();
    refusal.set(ram);
    put(ram, 0x1E33, 0x0002);  // two settling frames left
    const uint16_t level = word(ram, 0x3E);
    EXPECT_EQ(frames([](int) { return kSelect; }, 8), 0);
    EXPECT_TRUE(paused());
    EXPECT_FALSE(left());
    EXPECT_EQ(word(ram, 0x3E), level);
    EXPECT_EQ(word(ram, 0x0028), 0x0100 - 8);
    EXPECT_EQ(word(ram, 0x1E33), 0xFFFF);
    EXPECT_EQ(word(ram, 0x0512), 0x4444);
  }
  // Next to each refusal Select leaves: the levels beside $68 and below $E0,
  // every bit of $1E15 but bit 10.
  const Refusal allowed[] = {
      {"level $67", [](std::vector<uint8_t>& r) { put(r, 0x3E, 0x0067); }},
      {"level $69", [](std::vector<uint8_t>& r) { put(r, 0x3E, 0x0069); }},
      {"level $DF", [](std::vector<uint8_t>& r) { put(r, 0x3E, 0x00DF); }},
      {"$1E15 without bit 10", [](std::vector<uint8_t>& r) { put(r, 0x1E15, 0xFBFF); }},
  };
  for (const Refusal& a : allowed) {
    SCOPED_TRACE(a.why);
    ram.assign(kWramSize, 0);
    SetUp();
    a.set(ram);
    put(ram, 0x1E33, 0x0000);  // runs out on the first frame
    EXPECT_EQ(frames([](int) { return kSelect; }), 1);
    EXPECT_TRUE(left());
  }
}

TEST_F(PauseTest, LevelEAUsesProgressIndexOne) {
  put(ram, 0x1E33, 0x0000);  // runs out on the first frame
  put(ram, 0x0563, 0x00EA);
  put(ram, 0x0583 + 0xEA, 0x0000);
  put(ram, 0x0584, 0x0001);
  put(ram, 0x0028, 0x0000);
  EXPECT_EQ(frames([](int) { return kSelect; }), 1);
  EXPECT_TRUE(left());
  EXPECT_EQ(word(ram, 0x3E), 0x00EA);
  EXPECT_EQ(word(ram, 0x40), 0x00EA);
}

TEST_F(PauseTest, EachPausedFrameDecrementsTheFrameCounterWithWrap) {
  put(ram, 0x0028, 0x0000);
  frame(0);
  EXPECT_EQ(word(ram, 0x0028), 0xFFFF);
  EXPECT_EQ(word(ram, 0x1E33), 0x001F);
}

// The progress word's load costs one more cycle when $0583 + X lies in the
// next page (the interpreter charges loads no page-crossing cycle).
TEST_F(PauseTest, ProgressWordAcrossAPageCostsOneCycleMore) {
  put(ram, 0x1E33, 0x0000);
  put(ram, 0x0510, kSelect);
  for (uint16_t index : {0x0007, 0x007D}) {
    SCOPED_TRACE(index);
    put(ram, 0x0563, index);
    h.on_start([this](CpuState&) { std::copy(ram.begin(), ram.end(), g_ram); });
    MachineOutcome interpreted = h.run(0x809AFF, {.way = RunWay::Interpreted});
    const MachineOutcome compiled = h.run(0x809AFF);
    EXPECT_EQ(compiled.cycles, interpreted.cycles + (index == 0x007D ? 1 : 0));
    interpreted.cycles = compiled.cycles;
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  }
}

// Start with the sound start itself in place of its stub (its listing over
// the stub's entry; only the handshake below it logs): effect $2D goes out
// on channel 6, or channel 5 in level type 5, once, on the frame the pause
// ends; the frame's other effects are those of the stub-based run.
TEST_F(PauseTest, StartSendsItsSoundOnTheLevelTypesChannel) {
  for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}, uint16_t{6}}) {
    SCOPED_TRACE(level_type);
    SetUp();
    qel_test::place_real_sound_starts(h, {qel_test::kLogX});
    changes.results.push_back(qel_test::dp_cells(0xF5));  // where the start keeps the effect number
    changes.results.push_back(qel_test::sound_command_token_cells());  // the handshake's new token
    put(ram, 0x0032, level_type);
    EXPECT_EQ(frames([](int f) { return f == 33 ? kStart : 0; }), 33);
    EXPECT_EQ(calls(), (std::vector<Call>{{qel_test::kTagSoundCommand,
                                           static_cast<uint16_t>(qel_test::sound_channel(0xBFFB27, level_type) << 8 | 0x2D)}}));
    EXPECT_EQ(word(ram, 0x00F5), 0x002D);
    EXPECT_EQ(word(ram, 0x0579), 0x0200);
    EXPECT_EQ(word(ram, 0x1E3D), 0x0000);
  }
}

}  // namespace
