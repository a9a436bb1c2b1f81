// The variant's per-frame actor loop: every actor's main runs directly each
// frame, with nothing around it, in every pass that the freeze mode picks;
// checked against the model of the stated passes, through the variant's
// bodies and in the interpreter, with the placed-actor guard switched on in
// the environment and a widened view, and cut by frame deadlines.
#include <cstdlib>

#include "game/actors/tests/actor_frame_fixture.h"
#include "host/prefetch_guard.h"
#include "host/ws_view.h"
#include "variant/tests/variant_fixture.h"

namespace {

using namespace actor_frame_test;

class VariantActorLoop : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    setenv("QEL1_PREFETCH_PHASE_GUARD", "1", 1);
    setenv("QEL1_PREFETCH_TRANSACTION_DEBUG", "1", 1);
    prefetch_guard_reset_process_state_for_tests();
  }
  void TearDown() override {
    unsetenv("QEL1_PREFETCH_PHASE_GUARD");
    unsetenv("QEL1_PREFETCH_TRANSACTION_DEBUG");
    prefetch_guard_reset_process_state_for_tests();
    Qel1VideoSetTerrainReady(0);
    Qel1VideoSetAspect(kQel1Aspect4x3);
  }
  void place(DiffHarness& d, const World& w) {
    place_frame_code(d, w.flags);
    add_frame_routines(d);
    variant_test::route_to_variant(d);
  }
};

// Each mode: the slots the model of the stated passes runs, in its order,
// with its registers, through the variant's bodies and in the interpreter.
TEST_F(VariantActorLoop, EveryActorRunsDirectlyInEachPass) {
  const uint16_t modes[] = {0x0000, 0x0001, 0x0002, 0x000A, 0x0012, 0x0018, 0x0008, 0x0010, 0x8000, 0xFFFF};
  for (const uint16_t freeze : modes) {
    SCOPED_TRACE(testing::Message() << std::hex << freeze);
    qel_test::reset_runtime();
    h = DiffHarness();
    World w = twenty_actors();
    w.freeze = freeze;
    w.player = 1;
    Model m(w);
    m.frame();
    place(h, w);
    const MachineOutcome o = boot_test::run_against_code(
        h, [&w](DiffHarness& r) { place_frame_code(r, w.flags); }, [w](CpuState& c) { apply(w, c); }, kLoop,
        {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), m.log);
    EXPECT_EQ(word(o, wram::Sprite_FreezeMode), m.world().freeze);
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), m.world().dp82);
  }
}

// The game's guard would hold the actors of placements outside the stock
// window here (a widened view, the guard switched on) and roll their work
// back; the variant runs every one of them and keeps what it did, and says
// nothing on standard error.
TEST_F(VariantActorLoop, PlacedActorGuardNeverHoldsAnActor) {
  const World w = guarded_world();
  struct Case {
    uint16_t freeze, player;
    std::vector<uint16_t> slots;
  };
  const Case cases[] = {
      {0x0000, 1, {52, 2, 4, 6, 14}},
      {0x0002, 2, {52, 2, 4, 6}},
      {0x0010, 2, {52, 4, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.freeze);
    qel_test::reset_runtime();
    h = DiffHarness();
    const World now = with_freeze(w, c.freeze, c.player);
    place(h, now);
    put_guarded_placements(h.rom());
    h.on_start([now](CpuState& cpu) {
      apply(now, cpu);
      Qel1VideoSetAspect(kQel1Aspect16x9);
      Qel1VideoSetTerrainReady(1);
      set16(wram::Level_Number, kGuardedEntrance);
      set16(wram::Camera_X, 1000);
      for (const auto& [slot, source] : kGuardedSources) set16(wram::Sprite_Source + slot, source);
    });
    h.boot(kLoop, kCallKindJsl);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qel_test::call_native(qel_variant::CODE_BF8000_M0X0, kLoop, kCallKindJsl), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const MachineOutcome o = qel_test::capture_machine();
    EXPECT_EQ(slots_logged(o), c.slots);
  }
}

TEST_F(VariantActorLoop, FrameDeadlinesEndAsTheWholeFrame) {
  for (const uint16_t freeze : {0x0000, 0x0002}) {
    SCOPED_TRACE(freeze);
    qel_test::reset_runtime();
    h = DiffHarness();
    World w = twenty_actors();
    w.freeze = freeze;
    place(h, w);
    h.on_start([w](CpuState& c) { apply(w, c); });
    std::vector<uint64_t> cuts;
    for (uint64_t c = 0; c < 6000; c += 97) cuts.push_back(c);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kLoop, cuts, {.call_kind = kCallKindJsl});
    EXPECT_EQ(yields[0], kLoop);
  }
}

}  // namespace
