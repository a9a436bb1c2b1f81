// Placed-actor prefetch guard: phase records and the stock window (wrapping
// included), the WRAM transaction and its report, the kind-5 child retry,
// and the guard inside a recompiled actor loop.
#include <gtest/gtest.h>

#include <string>

#include "host/prefetch_guard.h"
#include "host/tests/host_fixture.h"
#include "host/video_host_state.h"
#include "host/ws_cells.h"
#include "host/ws_hook_sites.h"
#include "host/ws_view.h"
#include "runtime/body_kit.h"
#include "testsupport/diff_harness.h"

namespace {

using host_test::HostTest;
using namespace qel1_cells;

constexpr uint16_t kEntrance = 5;
constexpr uint16_t kList = 0x9000;

void set_word(uint16_t offset, uint16_t value) { set_wram16(g_ram, offset, value); }

// A placement record of the entrance's list.
void put_placement(qel_test::RomImage& rom, uint16_t source, uint16_t kind, uint16_t x) {
  rom.put16(kPlacementTable + 2 * kEntrance, kList);
  const uint32_t rec = 0xBD0000 | static_cast<uint16_t>(kList + 8 * source);
  rom.put16(rec, kind);
  rom.put16(rec + 2, x);
}

class PrefetchGuardTest : public HostTest {
 protected:
  void start() {
    boot();
    qel_test::native_cpu();
    set_word(wram::Level_Number, kEntrance);
  }
  // 16:9 (extra 43), terrain ready, the scanner's window for camera X 1000:
  // 925..1331, so the stock window is 968..1288 at bias 0.
  void ready_view(int32_t bias = 0) {
    Qel1VideoSetAspect(kQel1Aspect16x9);
    Qel1VideoSetTerrainReady(1);
    Qel1VideoSetPresentationBias(bias);
    window(925, 1331);
  }
  void window(uint16_t left, uint16_t right) {
    set_word(wram::Scanner_WindowLeft, left);
    set_word(wram::Scanner_WindowRight, right);
  }
  void actor(uint16_t slot, uint16_t id, uint16_t source) {
    set_word(wram::Sprite_Type + slot, id);
    set_word(wram::Sprite_Source + slot, source);
  }
  int judge(uint16_t slot) {
    set_word(wram::Sprite_CurrentSlot, slot);
    return Qel1VideoShouldRunPlacedActor(&g_cpu);
  }
  const Qel1PlacedActorPhase& phase(uint16_t slot) { return g_qel1_placed_actors.phases[(slot - 2) / 2]; }
};

TEST_F(PrefetchGuardTest, WidescreenOffRunsEveryActorAndTouchesNoRecord) {
  put_placement(rom, 3, 1, 1500);
  start();
  actor(4, 0x30, 3);
  EXPECT_EQ(judge(4), 1);
  EXPECT_EQ(phase(4).id, 0);
  EXPECT_EQ(g_qel1_placed_actors.context_valid, 0);
  EXPECT_EQ(Qel1VideoShouldRunPlacedActor(nullptr), 1);
}

TEST_F(PrefetchGuardTest, ActorsPresentAtTheBaselineAreStockAndFreedSlotsAreForgotten) {
  start();
  actor(2, 0x11, 0);
  Qel1VideoObserveActorPool(g_ram);
  EXPECT_EQ(phase(2).id, 0x11);
  EXPECT_EQ(phase(2).may_run, 1);
  EXPECT_EQ(phase(4).may_run, 0);
  EXPECT_EQ(g_qel1_placed_actors.baseline_taken, 1);
  EXPECT_EQ(g_qel1_placed_actors.context_entrance, kEntrance);
  actor(2, 0, 0);
  Qel1VideoObserveActorPool(g_ram);
  EXPECT_EQ(phase(2).id, 0);
  EXPECT_EQ(phase(2).may_run, 0);
  // Another scene: every record is forgotten and a new baseline taken.
  actor(6, 0x12, 1);
  Qel1VideoObserveActorPool(g_ram);
  set_word(wram::Level_Number, kEntrance + 1);
  actor(6, 0, 0);
  actor(8, 0x13, 2);
  Qel1VideoObserveActorPool(g_ram);
  EXPECT_EQ(phase(6).id, 0);
  EXPECT_EQ(phase(8).may_run, 1);
  EXPECT_EQ(g_qel1_placed_actors.context_entrance, kEntrance + 1);
}

TEST_F(PrefetchGuardTest, MarginActorIsHeldUntilItReachesTheStockWindow) {
  put_placement(rom, 1, 1, 1100);  // inside the stock window
  put_placement(rom, 3, 1, 1300);  // in the right margin
  start();
  ready_view();
  actor(2, 0x30, 1);
  EXPECT_EQ(judge(2), 1);  // stock identity
  actor(4, 0x31, 3);
  EXPECT_EQ(judge(4), 0);  // prefetch candidate, suppressed
  EXPECT_EQ(phase(4).suppression_reported, 1);
  EXPECT_EQ(judge(4), 0);
  window(945, 1351);  // the camera moved 20 right: stock 988..1308
  EXPECT_EQ(judge(4), 1);
  window(925, 1331);
  EXPECT_EQ(judge(4), 1);  // once released, always released
  // A new occupant of the slot is judged afresh.
  actor(4, 0x32, 3);
  EXPECT_EQ(judge(4), 0);
  EXPECT_EQ(phase(4).id, 0x32);
  // The presentation bias shifts the stock window: at bias -20 it is
  // 988..1308.
  Qel1VideoSetPresentationBias(-20);
  EXPECT_EQ(judge(4), 1);
}

TEST_F(PrefetchGuardTest, StockWindowWrapsPastFFFF) {
  put_placement(rom, 1, 1, 10);
  put_placement(rom, 2, 1, 30);
  put_placement(rom, 3, 1, 0xFFF5);
  start();
  ready_view();
  window(0xFFC5, 63);  // stock window $FFF0..20
  actor(2, 0x30, 1);
  actor(4, 0x30, 2);
  actor(6, 0x30, 3);
  EXPECT_EQ(judge(2), 1);
  EXPECT_EQ(judge(4), 0);
  EXPECT_EQ(judge(6), 1);
}

TEST_F(PrefetchGuardTest, ActorsNotFromAKindOnePlacementRun) {
  put_placement(rom, 1, 5, 1300);  // a kind-5 group
  put_placement(rom, 3, 1, 1300);
  start();
  ready_view();
  actor(2, 0x30, 0x8000);  // not from the list
  actor(4, 0x30, 1);
  actor(6, 0, 3);  // free slot
  actor(8, 0x30, 3);
  EXPECT_EQ(judge(2), 1);
  EXPECT_EQ(judge(4), 1);
  EXPECT_EQ(judge(6), 1);
  set_word(wram::Level_Number, 230);
  EXPECT_EQ(judge(8), 1);
  // Slot offsets outside 2..50 are not judged.
  EXPECT_EQ(judge(3), 1);
  EXPECT_EQ(judge(52), 1);
}

TEST_F(PrefetchGuardTest, BeforeTheViewIsReadyNewActorsRunAndHeldOnesUseTheCurrentWindow) {
  put_placement(rom, 3, 1, 1300);
  start();
  Qel1VideoSetAspect(kQel1Aspect16x9);
  window(925, 1250);
  actor(2, 0x30, 3);
  EXPECT_EQ(judge(2), 1);  // judged while the view is not ready: stock
  Qel1VideoSetTerrainReady(1);
  actor(4, 0x30, 3);
  window(925, 1331);
  EXPECT_EQ(judge(4), 0);
  Qel1VideoSetTerrainReady(0);
  window(925, 1250);
  EXPECT_EQ(judge(4), 0);
  EXPECT_EQ(phase(4).fallback_reported, 1);
  window(925, 1300);
  EXPECT_EQ(judge(4), 1);
}

class PrefetchTransactionTest : public PrefetchGuardTest {
 protected:
  void SetUp() override {
    PrefetchGuardTest::SetUp();
    put_placement(rom, 1, 1, 1100);
    put_placement(rom, 3, 1, 1300);
    put_placement(rom, 4, 1, 1310);
    start();
    ready_view();
    actor(2, 0x30, 1);
    actor(4, 0x31, 3);
    actor(6, 0x32, 4);
  }
  int begin(uint16_t slot) {
    set_word(wram::Sprite_CurrentSlot, slot);
    return Qel1VideoBeginPlacedActorDispatch(&g_cpu);
  }
  // What an actor's routine writes: `count` bytes from $0400 on.
  static void scribble(int count, uint8_t value = 0xA5) {
    for (int i = 0; i < count; ++i) g_ram[0x0400 + i] = value;
  }
};

TEST_F(PrefetchTransactionTest, HeldActorsLeaveNoTraceInWram) {
  setenv("QEL1_PREFETCH_PHASE_GUARD", "1", 1);
  EXPECT_EQ(begin(4), 1);
  scribble(3);
  set_word(wram::Sprite_State + 4, 7);
  Qel1VideoEndPlacedActorDispatch(&g_cpu);
  EXPECT_EQ(g_ram[0x0400], 0);
  EXPECT_EQ(g_ram[wram::Sprite_State + 4], 0);
  EXPECT_EQ(g_qel1_placed_actors.pending_snapshot, 0);
  // A stock actor runs for real.
  EXPECT_EQ(begin(2), 0);
  scribble(3);
  Qel1VideoEndPlacedActorDispatch(&g_cpu);
  EXPECT_EQ(g_ram[0x0400], 0xA5);
}

TEST_F(PrefetchTransactionTest, WithoutTheGuardNothingIsJudgedOrRolledBack) {
  EXPECT_EQ(begin(4), 0);
  EXPECT_EQ(phase(4).id, 0);  // the loop's hook did not touch the record
  scribble(1);
  Qel1VideoEndPlacedActorDispatch(&g_cpu);
  EXPECT_EQ(g_ram[0x0400], 0xA5);
}

// An actor that unwound never reached the end hook: the next begin drops the
// snapshot without restoring it.
TEST_F(PrefetchTransactionTest, AnUnwoundTransactionIsDroppedByTheNextBegin) {
  setenv("QEL1_PREFETCH_PHASE_GUARD", "1", 1);
  ASSERT_EQ(begin(4), 1);
  scribble(1);
  EXPECT_EQ(begin(2), 0);
  Qel1VideoEndPlacedActorDispatch(&g_cpu);
  EXPECT_EQ(g_ram[0x0400], 0xA5);
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(PrefetchTransactionTest, ReportListsAtMost128OffsetsOncePerSlot) {
  setenv("QEL1_PREFETCH_PHASE_GUARD", "1", 1);
  setenv("QEL1_PREFETCH_TRANSACTION_DEBUG", "1", 1);
  set_word(wram::Sprite_DisplayedPose + 4, 0x0011);
  set_word(wram::OAM_WritePointer, 0x0220);
  testing::internal::CaptureStderr();
  ASSERT_EQ(begin(4), 1);
  scribble(127);
  set_word(wram::Sprite_DisplayedPose + 4, 0x0012);  // the 128th changed byte
  set_word(wram::OAM_WritePointer, 0x0224);               // the 129th
  Qel1VideoEndPlacedActorDispatch(&g_cpu);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("QEL1 prefetch transaction: actor=$0004 id=$0031 source=$0003 changed=129 "
                      "pose=$0011->$0012 current=$0000->$0000 state=$0000->$0000 anim=$0000->$0000 "
                      "gfx=$0000->$0000 oam=$0220->$0224\n",
                      0),
            0u)
      << err;
  EXPECT_EQ(count_of(err, "QEL1 prefetch changed offsets:"), 1u);
  EXPECT_EQ(count_of(err, ">"), 128u + 6u);  // 128 offsets, six before/after pairs
  EXPECT_NE(err.find(" 0008E:20>24 00400:00>A5"), std::string::npos) << err;
  EXPECT_NE(err.find(" ...\n"), std::string::npos);

  // The same slot again: the summary line only.
  testing::internal::CaptureStderr();
  ASSERT_EQ(begin(4), 1);
  scribble(1);
  Qel1VideoEndPlacedActorDispatch(&g_cpu);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "QEL1 prefetch transaction:"), 1u);
  EXPECT_EQ(count_of(err, "changed offsets"), 0u);

  // Another slot with exactly 128 changed bytes: all listed, no " ...".
  testing::internal::CaptureStderr();
  ASSERT_EQ(begin(6), 1);
  scribble(128);
  Qel1VideoEndPlacedActorDispatch(&g_cpu);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, " 00"), 128u);
  EXPECT_EQ(err.find("..."), std::string::npos);
  EXPECT_EQ(err.back(), '\n');
}

// ---- kind-5 child retry ----

class ChildRetryTest : public HostTest {
 protected:
  static constexpr uint16_t kGroupSmall = 0xA000, kGroup256 = 0xA008, kGroup257 = 0xA010, kGroup300 = 0xA018;

  // A group record whose fourth word points at a child list of n children:
  // the first at X first_x, the others at last_x.
  void group(uint16_t record, uint16_t list, int n, uint16_t first_x, uint16_t last_x) {
    rom.put16(0xBD0000 | (record + 6), list);
    for (int i = 0; i < n; ++i) {
      const uint32_t child = 0xBD0000 | static_cast<uint16_t>(list + 8 + 8 * i);
      rom.put16(child, 1);
      rom.put16(child + 2, i == 0 ? first_x : last_x);
    }
    rom.put16(0xBD0000 | static_cast<uint16_t>(list + 8 + 8 * n), 0);
  }
  void SetUp() override {
    HostTest::SetUp();
    group(kGroupSmall, 0xB000, 3, 1300, 1320);
    group(kGroup256, 0xC000, 256, 1300, 1320);
    group(kGroup257, 0xD000, 257, 1300, 1320);
    group(kGroup300, 0xE000, 300, 1300, 1320);
    boot();
    qel_test::native_cpu();
    g_cpu.db = 0xBD;
    Qel1VideoSetAspect(kQel1Aspect16x9);
    Qel1VideoSetTerrainReady(1);
    set_word(wram::Camera_X, 1000);  // right edge 1331, left edge 925
    set_word(wram::Scanner_RecordIndex, 7);
    g_ram[wram::Level_PlacementLink + 7] = 1;
  }
  int retry(uint16_t record) {
    g_cpu.y = record;
    return Qel1VideoPrepareType5ChildRetry(&g_cpu);
  }
};

TEST_F(ChildRetryTest, RepointsTheScannerAtTheChildren) {
  const uint16_t s = g_cpu.s;
  ASSERT_EQ(retry(kGroupSmall), 1);
  EXPECT_EQ(wram16(g_ram, wram::Scanner_ListPointer), kGroupSmall);
  EXPECT_EQ(wram16(g_ram, wram::Scanner_ListNext), 0xB008);
  EXPECT_EQ(g_cpu.s, static_cast<uint16_t>(s - 2));
  EXPECT_EQ(wram16(g_ram, static_cast<uint16_t>(s - 1)), 7);  // the group's index, pulled by the loop
  EXPECT_EQ(wram16(g_ram, wram::Scanner_RecordIndex), 7 + (0xB008 - kGroupSmall) / 8);
  EXPECT_EQ(g_cpu.y, 0xB008);
}

TEST_F(ChildRetryTest, GroupsOfMoreThan256ChildrenAreNotRetried) {
  EXPECT_EQ(retry(kGroup256), 1);
  set_word(wram::Scanner_RecordIndex, 7);
  const uint16_t s = g_cpu.s;
  EXPECT_EQ(retry(kGroup257), 0);
  EXPECT_EQ(retry(kGroup300), 0);
  EXPECT_EQ(g_cpu.s, s);
  EXPECT_EQ(g_cpu.y, kGroup300);
  EXPECT_EQ(wram16(g_ram, wram::Scanner_RecordIndex), 7);
}

TEST_F(ChildRetryTest, RangeTestsAndConditions) {
  set_word(wram::Camera_X, 900);  // right edge 1231: the first child lies beyond it
  EXPECT_EQ(retry(kGroupSmall), 0);
  set_word(wram::Camera_X, 1400);  // left edge 1325: the last child lies left of it
  EXPECT_EQ(retry(kGroupSmall), 0);
  set_word(wram::Camera_X, 1000);
  g_ram[wram::Level_PlacementLink + 7] = 0;
  EXPECT_EQ(retry(kGroupSmall), 0);
  g_ram[wram::Level_PlacementLink + 7] = 1;
  Qel1VideoSetTerrainReady(0);
  EXPECT_EQ(retry(kGroupSmall), 0);
  Qel1VideoSetTerrainReady(1);
  EXPECT_EQ(Qel1VideoPrepareType5ChildRetry(nullptr), 0);
  EXPECT_EQ(retry(kGroupSmall), 1);
}

TEST_F(ChildRetryTest, MarginProxiesKeepTheNativeHandler) {
  setenv("QEL1_MARGIN_PROXIES", "1", 1);
  EXPECT_EQ(retry(kGroupSmall), 0);
}

// ---- the guard inside a recompiled actor loop ----

// Runs the type routine at $BF:9000 for slots 2 and 4, bracketed as the
// game's actor loop brackets each actor.
uint32_t ActorLoop_M0X0(CpuState* st) {
  BODY("ActorLoop_M0X0", 0xBF8000);
  RUN(0xBF8000, 3);
  b.ldx_imm(0x0002);  // LDX #$0002
loop:
  LOOP_HEAD();
  RUN(0xBF8003, 4);
  b.stx(b.dp(0x82));  // STX $82
  qel1_site::BeginPlacedActorDispatch(st);
  RUN(0xBF8005, 8);
  CALL_JSL(0xBF8005, 0xBF9000);  // JSL $BF:9000
  qel1_site::EndPlacedActorDispatch(st);
  RUN(0xBF8009, 13);
  b.ldx(b.dp(0x82));  // LDX $82
  b.inx();            // INX
  b.inx();            // INX
  b.cpx_imm(0x0006);  // CPX #$0006
  if (b.ne()) {       // BNE $8003
    b.branch_taken();
    goto loop;
  }
  RUN(0xBF8012, 6);
  return b.rts(0xBF8012);
}

TEST(PrefetchGuardActorLoop, HeldActorsRunButTheirWritesVanish) {
  qel_test::DiffHarness h;
  put_placement(h.rom(), 1, 1, 1100);
  put_placement(h.rom(), 3, 1, 1300);
  h.place(R"(org $BF:9000
             LDX $82
             LDA #$1234
             STA $1029,X
             INC $0300
             RTL)");
  h.add_routine(0xBF8000, ActorLoop_M0X0);
  h.on_start([](CpuState&) {
    setenv("QEL1_PREFETCH_PHASE_GUARD", "1", 1);
    Qel1VideoSetAspect(kQel1Aspect16x9);
    Qel1VideoSetTerrainReady(1);
    set_word(wram::Level_Number, kEntrance);
    set_word(wram::Scanner_WindowLeft, 925);
    set_word(wram::Scanner_WindowRight, 1331);
    set_word(wram::Sprite_Type + 2, 0x30);
    set_word(wram::Sprite_Source + 2, 1);
    set_word(wram::Sprite_Type + 4, 0x31);
    set_word(wram::Sprite_Source + 4, 3);
  });
  const qel_test::MachineOutcome o = h.run(0xBF8000);
  ASSERT_TRUE(o.finished);
  auto word_at = [&](uint16_t a) { return static_cast<uint16_t>(o.wram[a] | o.wram[a + 1] << 8); };
  EXPECT_EQ(word_at(wram::Sprite_State + 2), 0x1234);  // the stock actor ran
  EXPECT_EQ(word_at(wram::Sprite_State + 4), 0);       // the margin actor's run was rolled back
  EXPECT_EQ(o.wram[0x0300], 1);
  EXPECT_EQ(g_qel1_placed_actors.phases[1].suppression_reported, 1);
  unsetenv("QEL1_PREFETCH_PHASE_GUARD");
}

}  // namespace
