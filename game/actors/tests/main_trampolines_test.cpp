// Sprite mains behind the table: each trampoline enters its behaviour body
// (interpreted, and natively when the body has one) with the actor's slot in
// DP $82, PB the body's bank and the dispatch caller's return context, the
// shared bodies from each of their types; the type 0x75 main's stores; the
// sign's animation step and keep-alive check, its unwinding and its two
// resume points; a bare-return body; deadlines at a trampoline's entry.
#include "game/actors/tests/actor_frame_fixture.h"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives_display.image.h"
#include "game/tests/real_callees.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace actor_frame_test;

constexpr uint16_t kSlot = 34;

class MainTrampolineTest : public FrameCodeTest {
 protected:
  // The main of `type` entered by JSL, as the dispatch hands it over: X =
  // type x 4.
  void start(uint8_t type) {
    h.on_start([type](CpuState& c) {
      World w;
      w.dp82 = kSlot;
      w.actors = {{kSlot, type}};
      apply(w, c);
      c.x = static_cast<uint16_t>(4 * type);
      c.a = 0x2468;
    });
  }
  static uint32_t main_of(const TypeEntry& t) { return 0xBF0000u | t.main; }
};

TEST_F(MainTrampolineTest, EachTrampolineEntersItsBehaviourBody) {
  std::map<uint32_t, std::vector<uint8_t>> types_of_target;
  int trampolines = 0;
  for (const TypeEntry& t : kTypes) {
    if (t.kind != Main::Trampoline) continue;
    ++trampolines;
    types_of_target[t.target].push_back(t.type);
    SCOPED_TRACE(testing::Message() << std::hex << "type " << int(t.type));
    start(t.type);
    const MachineOutcome o = qel_test::run_both(h, main_of(t), {.call_kind = kCallKindJsl, .patterned = true});
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{static_cast<uint16_t>(t.target), kSlot, static_cast<uint16_t>(4 * t.type), 0x7777}));
    EXPECT_EQ(o.s, 0x01FF);
    // A trampoline only enters its body: nothing but the body's log changes.
    qel_test::expect_declared_changes(h, o, {.log_count = kLogCount, .log_base = kLog});
  }
  EXPECT_EQ(trampolines, 59);
  // The shared bodies.
  EXPECT_EQ(types_of_target[0xB6A93B], (std::vector<uint8_t>{0x53, 0x54, 0x55}));
  EXPECT_EQ(types_of_target[0xB685C0], (std::vector<uint8_t>{0x46, 0x78}));
  EXPECT_EQ(types_of_target[0xB6C212], (std::vector<uint8_t>{0x2A, 0x2E}));
  EXPECT_EQ(types_of_target[0xB6B087], (std::vector<uint8_t>{0x59, 0x62}));
  EXPECT_EQ(types_of_target[0x81D307], (std::vector<uint8_t>{0x77}));
  EXPECT_EQ(types_of_target[0xBDF500], (std::vector<uint8_t>{0x44}));
}

// With bodies at the targets, each trampoline runs its target's body with
// PB = the target's bank and nothing interpreted beyond the caller.
TEST_F(MainTrampolineTest, TrampolinesReachTheirBodiesNatively) {
  add_probes(h);
  start(0x75);
  const uint64_t baseline = h.run(0xBF8443, {.call_kind = kCallKindJsl}).interpreted_instructions;
  int banks[256] = {};
  for (const TypeEntry& t : kTypes) {
    if (t.kind != Main::Trampoline) continue;
    SCOPED_TRACE(testing::Message() << std::hex << "type " << int(t.type));
    start(t.type);
    const MachineOutcome o = h.run(main_of(t), {.call_kind = kCallKindJsl});
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{static_cast<uint16_t>(t.target), kSlot, static_cast<uint16_t>(4 * t.type),
                                                static_cast<uint16_t>(t.target >> 16)}));
    EXPECT_EQ(o.interpreted_instructions, baseline);
    EXPECT_EQ(o.s, 0x01FF);
    ++banks[t.target >> 16];
  }
  EXPECT_EQ(banks[0xB6], 57);
  EXPECT_EQ(banks[0x81], 1);
  EXPECT_EQ(banks[0xBD], 1);
}

// Type 0x75: DP $DD := the slot, Sprite_YPos := $5000; A = $5000, X = the
// slot, Y kept, N and Z clear.
TEST_F(MainTrampolineTest, Type75MarksItsSlotAndPinsItsY) {
  for (const uint16_t slot : {2, 34, 50, 52, 114}) {
    SCOPED_TRACE(slot);
    h.on_start([slot](CpuState& c) {
      World w;
      w.dp82 = slot;
      w.dd = 0x0BAD;
      apply(w, c);
      set16(wram::Sprite_YPos + slot, 0x1234);
      c.x = 4 * 0x75;
    });
    const MachineOutcome o = qel_test::run_both(h, 0xBF8443, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, kFixedDrawSlot), slot);
    EXPECT_EQ(word(o, wram::Sprite_YPos + slot), 0x5000);
    EXPECT_EQ(o.a, 0x5000);
    EXPECT_EQ(o.x, slot);
    EXPECT_EQ(o.y, 0x7777);
    EXPECT_EQ(o.flag_n, 0);
    EXPECT_EQ(o.flag_z, 0);
    EXPECT_TRUE(logged(o).empty());
  }
}

// The sign: the animation step by long call, then the keep-alive check,
// whose RTL ends the main.
TEST_F(MainTrampolineTest, SignAnimatesThenRunsTheKeepAliveCheck) {
  start(0x73);
  const MachineOutcome o = qel_test::run_both(h, 0xBF844E, {.call_kind = kCallKindJsl});
  EXPECT_EQ(logged(o), stub_log(0x73, kSlot, 0x7777));
  EXPECT_EQ(o.s, 0x01FF);

  add_probes(h);
  const MachineOutcome native = h.run(0xBF844E, {.call_kind = kCallKindJsl});
  const uint16_t x = 4 * 0x73;
  EXPECT_EQ(logged(native), (std::vector<uint16_t>{0x80E1, kSlot, x, 0xBE, 0xF4EE, kSlot, x, 0xBD}));
  // The animation step's return address is $BF:8451: the probe saw it on the
  // stack below the caller's frame.
  EXPECT_EQ(native.wram[0x01FC], 0xBF);
  EXPECT_EQ(native.wram[0x01FB], 0x84);
  EXPECT_EQ(native.wram[0x01FA], 0x51);
}

// An unwind count n from the animation step makes the sign return n - 1 at
// once: the keep-alive check does not run.
TEST_F(MainTrampolineTest, SignUnwindsWithoutTheKeepAliveCheck) {
  add_probes(h);
  start(0x73);
  h.boot(0xBF844E, kCallKindJsl);
  g_probe_result = 3;
  EXPECT_EQ(qel_test::call_native(QEL1_NorSpr73_Sign_Main_M0X0, 0xBF844E, kCallKindJsl), 2u);
  g_probe_result = 0;
  EXPECT_EQ(g_ram[kLogCount], 10);  // the animation step's entry only: its count and four words
  EXPECT_EQ(g_ram[(kLog & 0xFFFF) + 2] | g_ram[(kLog & 0xFFFF) + 3] << 8, 0x80E1);
}

// Cut anywhere, the sign ends as a whole run; its yields fall on $BF:844E
// (before the call) or $BF:8452 (after it).
TEST_F(MainTrampolineTest, SignResumesBeforeOrAfterItsCall) {
  start(0x73);
  std::vector<uint64_t> offsets = qel_test::offsets_every(8, 1200);
  const std::vector<uint32_t> yields =
      qel_test::expect_same_when_cut(h, 0xBF844E, offsets, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields[0], 0xBF844Eu);
  EXPECT_NE(std::find(yields.begin(), yields.end(), 0xBF8452u), yields.end());
  for (const uint32_t y : yields) {
    if ((y >> 16) == 0xBF) {
      EXPECT_TRUE(y == 0xBF844E || y == 0xBF8452) << std::hex << y;
    }
  }
}

// Type 0x60's body is a bare long return: the actor does nothing and the
// dispatch's caller sees a plain return.
TEST_F(MainTrampolineTest, BareReturnBodyDoesNothing) {
  h.place("org $B6:BD0D\nRTL\n");
  start(0x60);
  const MachineOutcome o = qel_test::run_both(h, 0xBF83CF, {.call_kind = kCallKindJsl});
  EXPECT_TRUE(logged(o).empty());
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(o.pb, 0xBF);
}

// A deadline at a trampoline's entry yields there; the resumed run makes
// the jump.
TEST_F(MainTrampolineTest, DeadlineAtATrampolineYieldsAtItsEntry) {
  for (const uint8_t type : {0x78, 0x77, 0x44, 0x53}) {
    const TypeEntry& t = kTypes[type];
    SCOPED_TRACE(int(type));
    start(type);
    EXPECT_EQ(qel_test::expect_same_when_cut(h, main_of(t), {0, 16, 64}, {.call_kind = kCallKindJsl})[0], main_of(t));
  }
}

// The lives counter's trampoline with the display's own frame behind it and
// the animation engine behind that, in place of the target's stub: the
// display in its count state takes its slot from DP $82, counts its timer
// down and steps its animation, which reads the first frame entry of its
// script through bank $BE; the display's RTL comes back to the dispatch's
// caller with the data bank the engine left.
const qel_test::RoutineRow kDisplayRows[] = {
#include "game/lives_and_assorted/lives_and_assorted_lives_display.routine_rows.inc"
};

TEST_F(MainTrampolineTest, LivesCounterTrampolineRunsTheDisplaysFrame) {
  qel_test::place_listings(h, {&qel_listing::lives_and_assorted_lives_display}, kDisplayRows);
  h.place(qel_test::words_source(0xB6A88A, {0xA895, 0xA8B6, 0xA901}));
  qel_test::place_real_animation_engine(h);
  qel_test::place_real_sound_starts(h, {qel_test::kLogX}, kPlaces);
  const std::vector<qel_test::AnimFrame> frames = {{0x20, 0x4321}, {0x20, 0x8765}};
  h.place(qel_test::frame_script_source(0xBEC000, frames));
  for (const uint16_t timer : {uint16_t{5}, uint16_t{0}}) {
    SCOPED_TRACE(timer);
    h.on_start([timer](CpuState& c) {
      World w;
      w.dp82 = kSlot;
      w.actors = {{kSlot, 0x69, 1}};
      apply(w, c);
      set16(static_cast<uint16_t>(wram::Sprite_Var145D + kSlot), timer);
      set16(static_cast<uint16_t>(wram::Sprite_Var1375 + kSlot), 1);
      set16(static_cast<uint16_t>(wram::Sprite_Var13E9 + kSlot), 0);
      set16(static_cast<uint16_t>(wram::Sprite_Var14F9 + kSlot), 0);
      set16(static_cast<uint16_t>(wram::Sprite_AnimTimer + kSlot), 0x0000);
      set16(static_cast<uint16_t>(wram::Sprite_AnimSpeed + kSlot), 0x0100);
      set16(static_cast<uint16_t>(wram::Sprite_AnimScript + kSlot), 0xC000);
      set16(static_cast<uint16_t>(wram::Sprite_Var130D + kSlot), 0);
      set16(wram::HUD_LivesShown, 3);
      set16(0x0032, 0);
      c.x = 4 * 0x69;
      c.a = 0x2468;
      c.db = 0x80;
    });
    const MachineOutcome o = qel_test::run_both(h, 0xBF83AF, {.call_kind = kCallKindJsl});
    // Timer 5 counts down to 4; timer 0 goes below 0 and a life is counted
    // with sound $2F, sent on channel 6 (level type 0).
    const bool counted = timer == 0;
    EXPECT_EQ(logged(o), counted ? (std::vector<uint16_t>{qel_test::kTagSoundCommand, 0x062F}) : std::vector<uint16_t>{});
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_Var145D + kSlot)), counted ? 0xFFFF : timer - 1);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_Var1375 + kSlot)), counted ? 0 : 1);
    EXPECT_EQ(word(o, wram::HUD_LivesShown), counted ? 4 : 3);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_Pose + kSlot)), 0x4321);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_AnimTimer + kSlot)), 0x1F00);
    EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_AnimScript + kSlot)), 0xC003);
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(o.db, 0xBE);
  }
}

}  // namespace
