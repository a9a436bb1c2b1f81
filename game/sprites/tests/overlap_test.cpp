// Overlap tests and slot scans: each routine against the interpreter on the
// listing's bytes, and the answers against the stated rules: the four
// inclusive 16-bit edge tests (checked also against plain interval
// arithmetic where nothing wraps), slots 28 down to 2 only, free slots, the
// owner and the mask skipped, the first hit reported, resumption, and the
// player test answering yes only for the player's own slot.
#include "game/sprites/tests/hitbox_fixture.h"
#include "testsupport/cut_every.h"

namespace {

using namespace sprites_hitbox_test;

constexpr uint16_t kRecord = 0xC200;

// A box pair: the current box, and the candidate's box given as the actor
// position with an unflipped record at kRecord (left = x + xo, top = y - yo).
struct PairCase {
  const char* what;
  Box cur;
  uint16_t x, y;
  Record r;
};
const PairCase kPairs[] = {
    {"overlapping", {0x100, 0x100, 0x120, 0x0E0}, 0x110, 0x110, {0, 0, 0x20, 0x20}},
    {"candidate right edge on current left", {0x100, 0x100, 0x120, 0x0E0}, 0x0F0, 0x100, {0, 0, 0x10, 0x10}},
    {"one pixel left", {0x100, 0x100, 0x120, 0x0E0}, 0x0EF, 0x100, {0, 0, 0x10, 0x10}},
    {"candidate left edge on current right", {0x100, 0x100, 0x120, 0x0E0}, 0x120, 0x100, {0, 0, 0x10, 0x10}},
    {"one pixel right", {0x100, 0x100, 0x120, 0x0E0}, 0x121, 0x100, {0, 0, 0x10, 0x10}},
    {"candidate top on current bottom", {0x100, 0x100, 0x120, 0x0E0}, 0x108, 0x0E0, {0, 0, 0x4, 0x10}},
    {"one pixel below", {0x100, 0x100, 0x120, 0x0E0}, 0x108, 0x0DF, {0, 0, 0x4, 0x10}},
    {"candidate bottom on current top", {0x100, 0x100, 0x120, 0x0E0}, 0x108, 0x110, {0, 0, 0x4, 0x10}},
    {"one pixel above", {0x100, 0x100, 0x120, 0x0E0}, 0x108, 0x111, {0, 0, 0x4, 0x10}},
    {"corners touch", {0x100, 0x100, 0x120, 0x0E0}, 0x120, 0x0E0, {0, 0xFFF0, 0x10, 0x10}},
    {"candidate inside", {0x100, 0x100, 0x120, 0x0E0}, 0x108, 0x0F8, {0, 0, 0x4, 0x4}},
    {"current inside", {0x108, 0x0F8, 0x10C, 0x0F4}, 0x100, 0x100, {0, 0, 0x20, 0x20}},
    {"empty boxes at one point", {0x100, 0x100, 0x100, 0x100}, 0x100, 0x100, {0, 0, 0, 0}},
    {"negative coordinates", {0xFFF0, 0xFFF8, 0xFFFC, 0xFFE8}, 0xFFF8, 0xFFF0, {0, 0, 0x10, 0x10}},
    {"negative, apart", {0xFFF0, 0xFFF8, 0xFFFC, 0xFFE8}, 0xFFFD, 0xFFF0, {0, 0, 0x10, 0x10}},
    {"straddling zero", {0xFFF8, 0x0008, 0x0008, 0xFFF8}, 0x0000, 0x0000, {0, 0, 0x2, 0x2}},
    // Differences of $8000 or more read as negative: the rule works on the
    // circle of 65536 positions, not on signed intervals.
    {"wrap: boxes straddling $8000", {0x7FF0, 0x0100, 0x8008, 0x0000}, 0x8000, 0x0080, {0, 0, 0x4, 0x10}},
    {"wrap: $8000 apart", {0x0000, 0x0100, 0x0010, 0x0000}, 0x8010, 0x0080, {0, 0, 0x10, 0x10}},
    {"wrap: right edge wraps past zero", {0x0000, 0x0100, 0x0010, 0x0000}, 0xFFF8, 0x0080, {0, 0, 0x10, 0x10}},
    {"wrap: top wraps past zero", {0x0000, 0x0004, 0x0010, 0xFFF0}, 0x0008, 0x0010, {0, 0x0008, 0x4, 0x4}},
};

// Interval intersection in plain integers, for the pairs where no edge
// difference reaches $8000 (no wrap).
bool plain_overlap(const Box& a, const Box& b) {
  const auto s = [](uint16_t v) { return static_cast<int>(static_cast<int16_t>(v)); };
  return s(a.left) <= s(b.right) && s(b.left) <= s(a.right) && s(a.bottom) <= s(b.top) && s(b.bottom) <= s(a.top);
}

class OverlapTest : public HitboxTest {
 protected:
  void SetUp() override {
    HitboxTest::SetUp();
    // Pose $0010 names kRecord + 8; every other pose the record at kRecord.
    data.pose_words = {kRecord, kRecord, kRecord, kRecord, kRecord + 8};
  }
};

TEST_F(OverlapTest, EdgeRuleAgreesWithIntervalsWhereNothingWraps) {
  int plain = 0;
  for (const PairCase& c : kPairs) {
    if (std::string(c.what).rfind("wrap", 0) == 0) continue;
    const Box cand = model_box(c.x, c.y, 0, c.r);
    EXPECT_EQ(model_overlap(c.cur, cand), plain_overlap(c.cur, cand)) << c.what;
    ++plain;
  }
  EXPECT_GT(plain, 10);
  // The wrap cases answer by bit 15 of the differences, not by distance.
  EXPECT_TRUE(model_overlap(kPairs[16].cur, model_box(kPairs[16].x, kPairs[16].y, 0, kPairs[16].r)));
  EXPECT_FALSE(plain_overlap(kPairs[16].cur, model_box(kPairs[16].x, kPairs[16].y, 0, kPairs[16].r)));
}

// Every pair through both scans (the record scan with Y = kRecord, the pose
// scan through the candidate's pose), both flip states of the candidate.
TEST_F(OverlapTest, ScansAnswerEachBoxPairByTheEdgeRule) {
  patterned = true;
  data.records = {{kRecord, {}}};
  for (const PairCase& c : kPairs) {
    data.records[0].second = c.r;
    for (const uint16_t attr : {uint16_t{0}, uint16_t(kFlipH | kFlipV)}) {
      for (const uint32_t entry : {kScanRecord, kScanPose}) {
        SCOPED_TRACE(testing::Message() << c.what << std::hex << " attr " << attr << " entry " << entry);
        const MachineOutcome o = run(entry, [&](CpuState& s) {
          set_current_box(c.cur, 4);
          put_actor({10, 7, c.x, c.y, attr, 0x0004, 0x0041});
          s.a = 0x0040;
          s.y = kRecord;
          s.db = 0x7E;
          // X is the scan's own; the carry comes in set, the answer's other value.
          s.x = 0x7777;
          s.flag_c = 1;
        });
        // "dp $B8 := mask, dp $88 := 30 ... dp $AE-$B4 = its box"
        qel_test::expect_declared_changes(
            h, o,
            {.results = {qel_test::wram_cells(wram::Hitbox_ScanSlot), qel_test::wram_cells(wram::Hitbox_ScanMask),
                     qel_test::wram_cells(wram::Hitbox_Candidate, 8)}});
        const Box cand = model_box(c.x, c.y, attr, c.r);
        const bool hit = model_overlap(c.cur, cand);
        EXPECT_EQ(o.flag_c, hit ? 1 : 0);
        EXPECT_EQ(word(o, wram::Hitbox_ScanSlot), hit ? 10 : 0);
        EXPECT_EQ(word(o, wram::Hitbox_ScanMask), 0x0040);
        EXPECT_EQ(o.y, kRecord);
        EXPECT_EQ(o.db, 0x7E);
        EXPECT_EQ(current_box(o), c.cur);
        EXPECT_EQ(word(o, wram::Hitbox_Owner), 4);
        // The horizontal edges are built for every tested candidate, the
        // vertical ones only after both horizontal tests pass.
        EXPECT_EQ(word(o, wram::Hitbox_Candidate), cand.left);
        EXPECT_EQ(word(o, wram::Hitbox_Candidate + 4), cand.right);
        if (hit) {
          EXPECT_EQ(candidate_box(o), cand);
          EXPECT_EQ(o.x, 10);
        } else {
          EXPECT_EQ(o.x, 2);
        }
      }
    }
  }
}

// A table of actors, each overlapping the current box unless stated: which
// slot the scan reports first, and where a resumed scan goes on.
TEST_F(OverlapTest, ScanSkipsFreeOwnerMaskAndHighSlotsAndResumes) {
  data.records = {{kRecord, {0, 0, 0x10, 0x10}}, {kRecord + 8, {0x40, 0, 0x10, 0x10}}};
  const Box cur{0x100, 0x100, 0x110, 0x0F0};
  const auto start = [&](CpuState& s) {
    set_current_box(cur, 24);
    put_actor({50, 7, 0x100, 0x100, 0, 4, 0xFF});  // high slots are never tested
    put_actor({30, 7, 0x100, 0x100, 0, 4, 0xFF});
    put_actor({28, 0, 0x100, 0x100, 0, 4, 0xFF});  // free
    put_actor({26, 7, 0x100, 0x100, 0, 4, 0x00});  // no overlap bits
    put_actor({24, 7, 0x100, 0x100, 0, 4, 0xFF});  // the owner
    put_actor({22, 7, 0x100, 0x100, 0, 4, 0x80});  // another class
    put_actor({20, 7, 0x100, 0x100, 0, 0x10, 0x01});  // its pose's box lies right of the current one
    put_actor({18, 7, 0x100, 0x100, 0, 4, 0x03});
    put_actor({6, 7, 0x10F, 0x0F0, 0, 4, 0x01});
    put_actor({2, 7, 0x0F0, 0x110, 0, 4, 0x01});
    s.a = 0x0001;
    s.y = kRecord;
  };
  MachineOutcome o = run(kScanPose, start);
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(word(o, wram::Hitbox_ScanSlot), 18);
  EXPECT_EQ(o.x, 18);
  EXPECT_EQ(o.y, kRecord);  // the hit's pose record
  // With the record in Y for every candidate, slot 20 overlaps too.
  o = run(kScanRecord, start);
  EXPECT_EQ(word(o, wram::Hitbox_ScanSlot), 20);

  // Resuming the record scan after each hit: 18, then 6, then 2, then none.
  const uint16_t after[] = {20, 18, 6, 2};
  const uint16_t next[] = {18, 6, 2, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "resume after " << after[i]);
    o = run(kScanRecordLoop, [&](CpuState& s) {
      start(s);
      set16(wram::Hitbox_ScanMask, 0x0001);
      set16(wram::Hitbox_ScanSlot, after[i]);
    });
    EXPECT_EQ(o.flag_c, next[i] ? 1 : 0);
    EXPECT_EQ(word(o, wram::Hitbox_ScanSlot), next[i]);
  }
  // Mask 0 finds nothing.
  o = run(kScanRecord, [&](CpuState& s) {
    start(s);
    s.a = 0;
  });
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(word(o, wram::Hitbox_ScanSlot), 0);
}

// Entered with DP $88 = 2 the loops test nothing: carry clear, DP $88 = 0,
// X and Y as they came.
TEST_F(OverlapTest, LoopEnteredAtTheLastSlotTestsNothing) {
  for (const uint32_t entry : {kScanPoseLoop, kScanRecordLoop}) {
    const MachineOutcome o = run(entry, [&](CpuState& s) {
      set_current_box({0, 0, 0xFFFF, 0}, 0);
      put_actor({2, 7, 0, 0, 0, 4, 0xFF});
      set16(wram::Hitbox_ScanMask, 0xFFFF);
      set16(wram::Hitbox_ScanSlot, 2);
      s.x = 0x1234;
      s.y = 0x5678;
    });
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(word(o, wram::Hitbox_ScanSlot), 0);
    EXPECT_EQ(o.x, 0x1234);
    EXPECT_EQ(o.y, 0x5678);
  }
}

// The active player's slot offset for each value of the current player.
TEST_F(OverlapTest, ActivePlayerSlotFromTheCurrentPlayer) {
  patterned = true;
  for (const uint16_t p : {0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x7FFF, 0x8000, 0xFFFF}) {
    const uint16_t want =
        (p != 0 && (static_cast<uint16_t>(p - 3) & 0x8000)) ? static_cast<uint16_t>(2 * p) : uint16_t{2};
    const MachineOutcome o = run(
        kPlayerSlot,
        [&](CpuState& s) {
          set16(wram::Game_CurrentPlayer, p);
          s.x = 0x1111;
          s.y = 0x2222;
        },
        kCallKindJsr);
    qel_test::expect_declared_changes(h, o, {});  // "X and Y unchanged"; A only
    EXPECT_EQ(o.a, want) << std::hex << p;
    EXPECT_EQ(o.x, 0x1111);
    EXPECT_EQ(o.y, 0x2222);
  }
}

// The player tests: yes only for a hit on the active player's own slot.
struct PlayerCase {
  const char* what;
  uint16_t current_player, owner;
  bool p_overlaps, below_overlaps;
  bool yes;
  uint16_t slot_after;  // DP $88
};
const PlayerCase kPlayerCases[] = {
    {"player in slot 4 overlaps", 2, 30, true, true, true, 4},
    {"player in slot 4 apart, slot 2 overlaps", 2, 30, false, true, false, 2},
    {"player in slot 4 apart, nothing below", 2, 30, false, false, false, 0},
    {"player in slot 2 overlaps", 1, 30, true, false, true, 2},
    {"the box is the player's own", 2, 4, true, true, false, 2},
};

TEST_F(OverlapTest, PlayerTestAnswersOnlyForThePlayersSlot) {
  patterned = true;
  data.records = {{kRecord, {0, 0, 0x10, 0x10}}};
  const Box cur{0x100, 0x100, 0x110, 0x0F0};
  for (const PlayerCase& c : kPlayerCases) {
    for (const uint32_t entry : {kPlayerPose, kPlayerRecord}) {
      SCOPED_TRACE(testing::Message() << c.what << std::hex << " entry " << entry);
      const uint16_t p = static_cast<uint16_t>(2 * c.current_player);
      const MachineOutcome o = run(entry, [&](CpuState& s) {
        set_current_box(cur, c.owner);
        set16(wram::Game_CurrentPlayer, c.current_player);
        put_actor({p, 1, static_cast<uint16_t>(c.p_overlaps ? 0x108 : 0x200), 0x100, 0, 4, 0x01});
        if (p == 4) put_actor({2, 2, static_cast<uint16_t>(c.below_overlaps ? 0x0F8 : 0x300), 0x100, 0, 4, 0x01});
        s.a = 0x0001;
        s.y = kRecord;
      });
      // "dp $B8 = mask; with carry set also dp $88 = P, ... dp $AE-$B4 = P's box"
      qel_test::expect_declared_changes(
          h, o,
          {.results = {qel_test::wram_cells(wram::Hitbox_ScanSlot), qel_test::wram_cells(wram::Hitbox_ScanMask),
                     qel_test::wram_cells(wram::Hitbox_Candidate, 8)}});
      EXPECT_EQ(o.flag_c, c.yes ? 1 : 0);
      EXPECT_EQ(o.a, p);
      EXPECT_EQ(word(o, wram::Hitbox_ScanSlot), c.slot_after);
      EXPECT_EQ(word(o, wram::Hitbox_ScanMask), 0x0001);
      if (c.yes) {
        EXPECT_EQ(o.x, p);
        EXPECT_EQ(o.y, kRecord);
        EXPECT_EQ(candidate_box(o), model_box(0x108, 0x100, 0, {0, 0, 0x10, 0x10}));
      }
    }
  }
}

TEST_F(OverlapTest, FrameDeadlinesEndAsTheWholeRun) {
  data.records = {{kRecord, {0, 0, 0x10, 0x10}}, {kRecord + 8, {0x40, 0, 0x10, 0x10}}};
  const auto start = [](CpuState& s) {
    set_current_box({0x100, 0x100, 0x110, 0x0F0}, 24);
    set16(wram::Game_CurrentPlayer, 2);
    put_actor({28, 7, 0x100, 0x100, 0, 0x10, 0x01});
    put_actor({24, 7, 0x100, 0x100, 0, 4, 0x01});
    put_actor({8, 7, 0x100, 0x100, 0, 0x10, 0x01});
    put_actor({4, 1, 0x200, 0x100, kFlipH, 4, 0x01});
    put_actor({2, 7, 0x108, 0x108, kFlipV, 4, 0x01});
    s.a = 0x0001;
    s.y = kRecord;
  };
  std::vector<uint64_t> offsets = qel_test::offsets_every(97, 3000, 1);
  for (const uint32_t entry : {kPlayerPose, kScanPose, kPlayerRecord, kScanRecord}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cut(entry, start, offsets);
  }
}

}  // namespace
