// The per-frame actor loop: the passes chosen by Sprite_FreezeMode against a
// model of the stated passes (which slots run, in which order, with which
// registers, the light slots, the end step and the aged words), the same
// through the bodies as in the interpreter alone, over single frames and 120
// frames in a row; a main that moves DP $82 or unwinds; the integration's
// hooks around the mains of the normal and bit-1 passes; deadline cuts.
#include <algorithm>
#include <cstdlib>

#include "game/actors/tests/actor_frame_fixture.h"
#include "testsupport/declared_changes.h"
#include "host/prefetch_guard.h"
#include "host/video_host_state.h"
#include "host/ws_view.h"
#include "testsupport/cut_every.h"

namespace {

using namespace actor_frame_test;

class ActorLoopTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override { qel_test::reset_runtime(); }

  // The loop entered by JSL, through the bodies and in a harness without
  // bodies; both must agree.
  MachineOutcome run_frame(const World& w, uint32_t entry = kLoop, RunOptions options = {}) {
    place_frame_code(h, w.flags);
    add_frame_routines(h);
    options.call_kind = kCallKindJsl;
    return boot_test::run_against_code(
        h, [&w](DiffHarness& r) { place_frame_code(r, w.flags); }, [w](CpuState& c) { apply(w, c); }, entry, options);
  }
};

void expect_as_model(const MachineOutcome& o, const Model& m) {
  const World& w = m.world();
  EXPECT_EQ(logged(o), m.log);
  EXPECT_EQ(word(o, wram::Sprite_FreezeMode), w.freeze);
  EXPECT_EQ(word(o, wram::Debug_Mode), w.debug);
  EXPECT_EQ(word(o, wram::Sprite_PlatformSlots), w.platform);
  EXPECT_EQ(word(o, wram::Level_StatusFlags), w.status);
  EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), w.dp82);
  EXPECT_EQ(word(o, wram::Player_CharIndex), w.dp84);
  EXPECT_EQ(word(o, kFixedDrawSlot), w.dd);
  EXPECT_EQ(o.y, w.y);
  for (const auto& [slot, y] : m.ypos) EXPECT_EQ(word(o, wram::Sprite_YPos + slot), y) << slot;
}

struct PassCase {
  const char* name;
  uint16_t freeze;
};
const PassCase kPasses[] = {
    {"normal", 0x0000},          {"normal, bits 0 and 2", 0x0005}, {"normal, bits 5 and 14", 0x4020},
    {"bit 1", 0x0002},           {"bits 1 and 3", 0x000A},         {"bits 1 and 4", 0x0012},
    {"bits 3 and 4", 0x0018},    {"bit 3", 0x0008},                {"bit 4", 0x0010},
    {"frozen $8000", 0x8000},    {"frozen $FFFE", 0xFFFE},         {"frozen $FFFF", 0xFFFF},
};

// Each mode with each active player (Game_CurrentPlayer 1, 2 and 0, which
// counts as the lead) and Debug_Mode 2, 0 and 3.
TEST_F(ActorLoopTest, EachModeRunsTheStatedSlotsInOrder) {
  for (const PassCase& p : kPasses) {
    for (const auto& [player, debug] : {std::pair<uint16_t, uint16_t>{1, 2}, {2, 0}, {0, 3}}) {
      SCOPED_TRACE(testing::Message() << p.name << " player " << player << " debug " << debug);
      World w = twenty_actors();
      w.freeze = p.freeze;
      w.player = player;
      w.debug = debug;
      Model m(w);
      m.frame();
      const MachineOutcome o = run_frame(w, kLoop, {.patterned = true});
      expect_as_model(o, m);
      // From the pattern: the freeze mode (counted up while frozen), the
      // debug mode (2 becomes 1), the platform slots, the status flags, the
      // active player's slot, dp $82, $84 and $DD, the type 0x75 actors'
      // vertical positions, and the mains' log.
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Sprite_FreezeMode),
                                              qel_test::wram_cells(wram::Debug_Mode),
                                              qel_test::wram_cells(wram::Sprite_PlatformSlots),
                                              qel_test::wram_cells(wram::Level_StatusFlags),
                                              qel_test::wram_cells(wram::Player_ActiveSlot),
                                              qel_test::dp_cells(0x82), qel_test::dp_cells(0x84),
                                              qel_test::wram_cells(kFixedDrawSlot)},
                                  .log_count = kLogCount,
                                  .log_base = kLog};
      for (const auto& [slot, y] : m.ypos) d.results.push_back(qel_test::field_cells(wram::Sprite_YPos, slot));
      qel_test::expect_declared_changes(h, o, d);
      {
        SCOPED_TRACE("native");
        DiffHarness native;
        place_frame_code(native, w.flags);
        add_frame_routines(native);
        const NativeRun n = run_native_frames(native, w, {{p.freeze, debug, player}});
        EXPECT_EQ(n.results, std::vector<uint32_t>{0});
        expect_as_model(n.machine, m);
        EXPECT_EQ(n.machine.s, 0x01FF);
      }
      EXPECT_EQ(word(o, wram::Sprite_PlatformSlots), 0x3400);
      EXPECT_EQ(word(o, wram::Level_StatusFlags), 0xEFFF);
      if ((p.freeze & 0x8000) == 0 && (p.freeze & 0x0018) != 0) {
        EXPECT_EQ(word(o, wram::Player_ActiveSlot), player == 2 ? 4 : 2);
      }
    }
  }
}

// Spot checks of the stated picks, independent of the model.
TEST_F(ActorLoopTest, RestrictedPassesPickTheStatedSlots) {
  // Slots of the main runs in a log: the word after each main's id.
  const auto slots_run = [](const std::vector<uint16_t>& log) {
    std::vector<uint16_t> slots;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
      if (log[i] == 0xF886 || log[i] == 0xC341) continue;
      slots.push_back(log[i + 1]);
      i += log[i] == 0x84A8 ? 4 : log[i] == 0x80E1 ? 7 : 3;
    }
    return slots;
  };
  const std::vector<uint16_t> light = {52, 60, 114};  // 100 is type 0x75: no log
  struct Case {
    uint16_t freeze, player;
    std::vector<uint16_t> full;
  };
  const Case cases[] = {
      // Bit 1: the player slots, type $17, type $26 in state 3 only.
      {0x0002, 1, {2, 4, 6, 8}},
      // Bit 4: the active player and type $45; the partner does not run.
      {0x0010, 1, {2, 14}},
      {0x0010, 2, {4, 14}},
      // Bit 3: flag bit 7, never the active player; type 0x54 shares 0x53's
      // body but not its flag byte; $26 has the bit here.
      {0x0008, 1, {4, 8, 10, 12, 16, 20, 26, 30, 50}},
      {0x0008, 2, {2, 8, 10, 12, 16, 20, 26, 30, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.freeze << " player " << c.player);
    World w = twenty_actors();
    w.freeze = c.freeze;
    w.player = c.player;
    std::vector<uint16_t> expected = light;
    expected.insert(expected.end(), c.full.begin(), c.full.end());
    EXPECT_EQ(slots_run(logged(run_frame(w))), expected);
  }
}

// In the bit-1 pass a type $26 actor runs with Y = its state.
TEST_F(ActorLoopTest, Bit1PassRunsType26WithYHoldingItsState) {
  World w = twenty_actors();
  w.freeze = 0x0002;
  const std::vector<uint16_t> log = logged(run_frame(w));
  const uint16_t id = static_cast<uint16_t>(kNoneWords + 4 * 0x26);
  const std::vector<uint16_t> run = {id, 8, 4 * 0x26, 3};
  EXPECT_NE(std::search(log.begin(), log.end(), run.begin(), run.end()), log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), id), 1);
}

// The ageing of the two per-frame words: $1AFB's low byte into its high
// byte (the old high byte, odd here, gone entirely), bit 12 of $0579 alone
// cleared.
TEST_F(ActorLoopTest, EmptyTableStillRunsTheEndStep) {
  struct Case {
    uint16_t platform, status, platform_after, status_after;
  };
  for (const Case& c : {Case{0x00FF, 0x1000, 0xFF00, 0x0000}, Case{0x01FE, 0xFFFF, 0xFE00, 0xEFFF}}) {
    SCOPED_TRACE(testing::Message() << std::hex << "platform $" << c.platform);
    World w;
    w.debug = 2;
    w.platform = c.platform;
    w.status = c.status;
    const MachineOutcome o = run_frame(w);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{0xF886, 0xC341}));
    EXPECT_EQ(word(o, wram::Debug_Mode), 1);
    EXPECT_EQ(word(o, wram::Sprite_PlatformSlots), c.platform_after);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), c.status_after);
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), 2);
    EXPECT_EQ(word(o, wram::Player_CharIndex), 0);
  }
}

// Frames driven by the schedule at $C2:0000 (freeze mode, Debug_Mode, player
// per frame; $4000 keeps the word as the last frame left it).
std::string schedule_source(const std::vector<Frame>& frames) {
  std::string s = "org $C2:0000\n";
  for (const Frame& f : frames) s += "dw " + hex16(f.freeze) + ", " + hex16(f.debug) + ", " + hex16(f.player) + "\n";
  s += "org $C2:FFFE\ndw " + hex16(static_cast<uint32_t>(6 * frames.size())) + "\n";
  return s;
}

MachineOutcome run_frames(DiffHarness& h, const World& w, const std::vector<Frame>& frames, RunOptions options = {}) {
  const std::string schedule = schedule_source(frames);
  const auto place = [&](DiffHarness& r) {
    place_frame_code(r, w.flags);
    r.place(schedule);
  };
  place(h);
  add_frame_routines(h);
  options.call_kind = kCallKindJsl;
  return boot_test::run_against_code(h, place, [w](CpuState& c) { apply(w, c); }, kDriver, options);
}

// $FFFE: two frozen frames (light slots, no end step), then the normal pass.
TEST_F(ActorLoopTest, FreezeFFFEGivesTwoFrozenFrames) {
  const World w = twenty_actors();
  const std::vector<Frame> frames = {{0xFFFE, 2, 1}, {kKeep, kKeep, 1}, {kKeep, kKeep, 1}};
  int end_steps = 0;
  const Model m = run_model(w, frames, &end_steps);
  EXPECT_EQ(end_steps, 1);
  const MachineOutcome o = run_frames(h, w, frames);
  expect_as_model(o, m);
  EXPECT_EQ(word(o, wram::Sprite_FreezeMode), 0);
  EXPECT_EQ(word(o, wram::Debug_Mode), 1);
  const std::vector<uint16_t> log = logged(o);
  EXPECT_EQ(std::count(log.begin(), log.end(), 0xC341), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), 0xF886), 3);
}

// 120 frames of a level with the twenty actors: the modes change from frame
// to frame as the schedule says, the frozen runs count up, Debug_Mode 2 is
// set now and then; bodies and interpreter agree, and the log is the
// model's, frame after frame.
TEST_F(ActorLoopTest, TwentyActorsOver120Frames) {
  const Frame cycle[] = {
      {0x0000, 0, 1},      {0x0000, 2, 1},      {0x0002, kKeep, 2}, {0x0012, kKeep, 2}, {0x000A, kKeep, 1},
      {0x0018, 2, 0},      {0xFFFE, kKeep, 1},  {kKeep, kKeep, 1},  {kKeep, kKeep, 1},  {0x0010, kKeep, 1},
      {0x0008, kKeep, 2},  {0x0005, 2, 2},      {0xFFFF, kKeep, 2}, {kKeep, 0, 1},      {0x0002, 3, 1},
  };
  std::vector<Frame> frames;
  for (int i = 0; i < 120; ++i) frames.push_back(cycle[i % std::size(cycle)]);
  const World w = twenty_actors();
  int end_steps = 0;
  const Model m = run_model(w, frames, &end_steps);
  const MachineOutcome o = run_frames(h, w, frames);
  expect_as_model(o, m);
  EXPECT_EQ(end_steps, 120 - 3 * 8);
  const std::vector<uint16_t> log = logged(o);
  EXPECT_EQ(std::count(log.begin(), log.end(), 0xF886), 120);

  // The same frames with the loop's body called by the frame logic: the
  // loop and the dispatch native, the stubs of the mains interpreted.
  DiffHarness native;
  place_frame_code(native, w.flags);
  add_frame_routines(native);
  const NativeRun n = run_native_frames(native, w, frames);
  EXPECT_EQ(n.results, std::vector<uint32_t>(120, 0));
  expect_as_model(n.machine, m);
  EXPECT_LT(n.interpreted, o.interpreted_instructions);
}

// A main that leaves 48 in DP $82 makes the pass go on with slot 50.
TEST_F(ActorLoopTest, PassGoesOnAfterTheSlotDp82Names) {
  World w;
  w.actors = {{4, 0x03}, {10, 0x29}, {12, 0x03}, {48, 0x03}, {50, 0x03}};
  const auto place = [&w](DiffHarness& r) {
    place_frame_code(r, w.flags);
    r.place("org $BF:C792\nJML $C3:0000\norg $C3:0000\nLDA #$0030; STA $82; RTL\n");
  };
  place(h);
  add_frame_routines(h);
  const MachineOutcome o = boot_test::run_against_code(h, place, [w](CpuState& c) { apply(w, c); }, kLoop,
                                                       {.call_kind = kCallKindJsl});
  const uint16_t x = 4 * 0x03;
  // Slot 50's main finds Y as slot 4's left it.
  EXPECT_EQ(logged(o),
            (std::vector<uint16_t>{0xF886, 0xC63E, 4, x, 0x7777, 0xC63E, 50, x, qel_test::kSpoiledY, 0xC341}));
}

// A main that drops the dispatch's return frame and returns to the loop's
// caller ends the loop: the slots after it and the end step do not run.
TEST_F(ActorLoopTest, UnwindingMainEndsTheFrame) {
  World w;
  w.debug = 2;
  w.actors = {{4, 0x03}, {10, 0x29}, {12, 0x03}, {50, 0x03}, {56, 0x03}};
  const auto place = [&w](DiffHarness& r) {
    place_frame_code(r, w.flags);
    // Type 0x29's main logs $0AAA and unwinds: it drops its own return
    // address and returns to the loop's caller.
    qel_test::place_stubs(r, {{.at = 0xBFC792, .work = "PLA; PLB; RTL", .tag = 0x0AAA}}, kPlaces);
  };
  place(h);
  add_frame_routines(h);
  const MachineOutcome o = boot_test::run_against_code(h, place, [w](CpuState& c) { apply(w, c); }, kLoop,
                                                       {.call_kind = kCallKindJsl});
  const uint16_t x = 4 * 0x03;
  // Slot 4's main finds Y as the light slot's left it.
  EXPECT_EQ(logged(o),
            (std::vector<uint16_t>{0xF886, 0xC63E, 56, x, 0x7777, 0xC63E, 4, x, qel_test::kSpoiledY, 0x0AAA}));
  EXPECT_EQ(word(o, wram::Debug_Mode), 2);
}

// Deadlines anywhere in a frame of each pass end as the uncut frame; the
// bodies yield at the step addresses.
TEST_F(ActorLoopTest, DeadlinesEndAsTheWholeFrame) {
  const std::vector<uint32_t> steps = {
      0xBF8000, 0xBF8017, 0xBF801B, 0xBF8020, 0xBF8025, 0xBF8028, 0xBF802D, 0xBF8033, 0xBF8035, 0xBF803C,
      0xBF8044, 0xBF8047, 0xBF804A, 0xBF804B, 0xBF8050, 0xBF8053, 0xBF8058, 0xBF805D, 0xBF8062, 0xBF8067,
      0xBF806D, 0xBF806F, 0xBF8076, 0xBF8078, 0xBF8080, 0xBF8085, 0xBF8087, 0xBF808A, 0xBF808D, 0xBF8091,
      0xBF8096, 0xBF809A, 0xBF80A0, 0xBF80A5, 0xBF80AA, 0xBF80AF, 0xBF80B5, 0xBF80B7, 0xBF80BE, 0xBF80C1,
      0xBF80C5, 0xBF80CB, 0xBF80D0, 0xBF80D5, 0xBF80E0, 0xBF80E4, 0xBF80E6, 0xBF80ED, 0xBF8159, 0xBF815C,
      0xBF8161, 0xBF8167, 0xBF8169, 0xBF8170, 0xBF8171};
  std::vector<uint64_t> offsets = qel_test::offsets_every(97, 12000);
  for (const uint16_t freeze : {0x0000, 0x0002, 0x0010, 0x0008, 0x8000}) {
    SCOPED_TRACE(testing::Message() << std::hex << freeze);
    qel_test::reset_runtime();
    DiffHarness cut;
    World w = twenty_actors();
    w.freeze = freeze;
    w.debug = 2;
    place_frame_code(cut, w.flags);
    add_frame_routines(cut);
    cut.on_start([w](CpuState& c) { apply(w, c); });
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(cut, kLoop, offsets, {.call_kind = kCallKindJsl});
    // (Once a main without a body has been handed to the interpreter, the
    // rest of that frame's loop runs there and may stop at any instruction.)
    int at_steps = 0;
    for (const uint32_t y : yields) at_steps += std::find(steps.begin(), steps.end(), y) != steps.end();
    EXPECT_GT(at_steps, 5);
  }
}

// ---- the integration's hooks ----------------------------------------------------------

// With the prefetch guard on, an actor of a placement still outside the
// stock window runs inside a transaction that the End hook rolls back: in
// the normal and bit-1 passes its main leaves no trace (its log entries
// vanish with the rest of its writes); in the bit-4 pass and in the light
// slots, which call no hooks, it runs for real.
class ActorLoopHookTest : public ActorLoopTest {
 protected:
  void SetUp() override {
    ActorLoopTest::SetUp();
    setenv("QEL1_PREFETCH_PHASE_GUARD", "1", 1);
    prefetch_guard_reset_process_state_for_tests();
  }
  void TearDown() override {
    unsetenv("QEL1_PREFETCH_PHASE_GUARD");
    prefetch_guard_reset_process_state_for_tests();
    // The widened view is process-wide: later tests in this process expect
    // the native one.
    Qel1VideoSetAspect(kQel1Aspect4x3);
  }

  MachineOutcome run_guarded(const World& w) {
    place_frame_code(h, w.flags);
    add_frame_routines(h);
    put_guarded_placements(h.rom());
    h.on_start([w](CpuState& c) {
      apply(w, c);
      Qel1VideoSetAspect(kQel1Aspect16x9);
      Qel1VideoSetTerrainReady(1);
      set16(wram::Level_Number, kGuardedEntrance);
      set16(wram::Scanner_WindowLeft, 925);
      set16(wram::Scanner_WindowRight, 1331);
      for (const auto& [slot, source] : kGuardedSources) set16(wram::Sprite_Source + slot, source);
    });
    h.boot(kLoop, kCallKindJsl);
    EXPECT_EQ(qel_test::call_native(CODE_BF8000_M0X0, kLoop, kCallKindJsl), 0u);
    return qel_test::capture_machine();
  }
};

TEST_F(ActorLoopHookTest, HeldActorLeavesNoTraceInTheNormalAndBit1PassesOnly) {
  // Slot 4 (the second character) and slot 14 (type $45) are held; slot 6
  // runs for real; slot 52 is a light slot of a held placement.
  const World w = guarded_world();
  struct Case {
    uint16_t freeze, player;
    std::vector<uint16_t> slots;
  };
  const Case cases[] = {
      {0x0000, 1, {52, 2, 6}},      // normal: 4 and 14 rolled back
      {0x0002, 2, {52, 2, 6}},      // bit 1: 2, 4 and 6 run, 4 rolled back
      {0x0010, 2, {52, 4, 14}},     // bit 4: no hooks, both run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.freeze);
    qel_test::reset_runtime();
    h = DiffHarness();
    const MachineOutcome o = run_guarded(with_freeze(w, c.freeze, c.player));
    EXPECT_EQ(slots_logged(o), c.slots);
  }
}

}  // namespace
