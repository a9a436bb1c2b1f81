// Actor hitboxes: each routine against the interpreter on the listing's
// bytes, and the boxes against a model of the stated rules (record offsets
// from the actor, mirrored by each flip bit on its own axis, 16-bit wrap),
// for the worked example, the stated edge cases and a spread of values.
#include "game/sprites/tests/hitbox_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace sprites_hitbox_test;

constexpr uint16_t kSlot = 12;

struct BoxCase {
  const char* what;
  uint16_t x, y;
  Record r;
};
const BoxCase kBoxCases[] = {
    {"worked example", 0x0100, 0x0080, {0x0004, 0x0010, 0x000C, 0x0020}},
    {"empty record", 0x0200, 0x0300, {0x0000, 0x0000, 0x0000, 0x0000}},
    {"negative X offset centres the box", 0x0100, 0x0100, {0xFFF8, 0xFFF0, 0x0010, 0x0020}},
    {"left edge wraps", 0x0002, 0x0004, {0xFFF0, 0x0008, 0x0004, 0x0010}},
    {"right and bottom wrap", 0xFFFC, 0x0002, {0x0002, 0x0000, 0x0010, 0x0008}},
    {"large offsets", 0x8000, 0x7FFF, {0x7FFF, 0x8001, 0xFFFF, 0x1234}},
};
const uint16_t kAttrs[] = {0x0000, kFlipH, kFlipV, kFlipH | kFlipV, 0x3E31, 0x7FFF};

// The worked example's table, written out: the model must give it.
TEST(HitboxModel, GivesTheWorkedExample) {
  const Record r{0x0004, 0x0010, 0x000C, 0x0020};
  EXPECT_EQ(model_box(0x0100, 0x0080, 0, r), (Box{0x0104, 0x0070, 0x0110, 0x0050}));
  EXPECT_EQ(model_box(0x0100, 0x0080, kFlipH, r), (Box{0x00F0, 0x0070, 0x00FC, 0x0050}));
  EXPECT_EQ(model_box(0x0100, 0x0080, kFlipV, r), (Box{0x0104, 0x00B0, 0x0110, 0x0090}));
  EXPECT_EQ(model_box(0x0100, 0x0080, kFlipH | kFlipV, r), (Box{0x00F0, 0x00B0, 0x00FC, 0x0090}));
  // A negative X offset with width 16 centres the box whichever way it faces.
  for (const uint16_t attr : {uint16_t{0}, kFlipH}) {
    const Box b = model_box(0x0100, 0, attr, {0xFFF8, 0, 0x0010, 0});
    EXPECT_EQ(b.left, 0x00F8);
    EXPECT_EQ(b.right, 0x0108);
  }
  EXPECT_EQ(model_box(0x0002, 0, 0, {0xFFF0, 0, 0, 0}).left, 0xFFF2);
}

class HitboxBoxes : public HitboxTest {};

// The pose's box: the record named by the pose's table word, placed and
// mirrored; owner, X, Y, A (the edge stored last) and the caller's data
// bank as stated.
TEST_F(HitboxBoxes, PoseBoxFollowsTheRecordAndFlipBits) {
  patterned = true;
  // Poses 0, 4, 8 ...: pose $0C's word (index 3) names the record.
  data.pose_words = {0xC000, 0xC008, 0xC010, 0xC100, 0xC018};
  for (const BoxCase& c : kBoxCases) {
    data.records = {{0xC100, c.r}, {0xC010, {1, 2, 3, 4}}, {0xC018, {5, 6, 7, 8}}};
    for (const uint16_t attr : kAttrs) {
      SCOPED_TRACE(testing::Message() << c.what << std::hex << " attr " << attr);
      const MachineOutcome o = run(kComputePose, [&](CpuState& s) {
        set16(wram::Sprite_CurrentSlot, kSlot);
        put_actor({kSlot, 5, c.x, c.y, attr, 0x000C, 0});
        set16(wram::Hitbox_Owner, 0x0040);
        s.x = 0x0002;
        s.db = 0x7E;
      });
      // "dp $B6 := X; ... Hitbox_Current set"
      qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(wram::Hitbox_Current, 8),
                                                           qel_test::wram_cells(wram::Hitbox_Owner)}});
      const Box want = model_box(c.x, c.y, attr, c.r);
      EXPECT_EQ(current_box(o), want);
      EXPECT_EQ(word(o, wram::Hitbox_Owner), kSlot);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, 0xC100);
      EXPECT_EQ(o.a, (attr & kFlipV) ? want.top : want.bottom);
      EXPECT_EQ(o.db, 0x7E);
    }
  }
}

// Record n lies at $A428 + 8n; record 19 at $A4C0.
TEST_F(HitboxBoxes, NumberedRecordsLieEightBytesApart) {
  patterned = true;
  for (uint16_t n = 0; n < 20; ++n) {
    data.numbered.push_back({static_cast<uint16_t>(n), static_cast<uint16_t>(0x10 + n),
                             static_cast<uint16_t>(0x20 + 2 * n), static_cast<uint16_t>(3 * n)});
  }
  for (const uint16_t n : {0, 1, 7, 19}) {
    for (const uint16_t attr : {uint16_t{0}, uint16_t(kFlipH | kFlipV)}) {
      SCOPED_TRACE(testing::Message() << "record " << n << std::hex << " attr " << attr);
      const MachineOutcome o = run(kNumbered, [&](CpuState& s) {
        set16(wram::Sprite_CurrentSlot, kSlot);
        put_actor({kSlot, 5, 0x0345, 0x0123, attr, 0, 0});
        s.a = n;
        s.db = 0x80;
        s.flag_c = 1;  // the entry's carry does not reach the sum: the shift replaces it
      });
      qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(wram::Hitbox_Current, 8),
                                                           qel_test::wram_cells(wram::Hitbox_Owner)}});
      EXPECT_EQ(o.y, 0xA428 + 8 * n);
      if (n == 19) {
        EXPECT_EQ(o.y, 0xA4C0);
      }
      EXPECT_EQ(current_box(o), model_box(0x0345, 0x0123, attr, data.numbered[n]));
      EXPECT_EQ(word(o, wram::Hitbox_Owner), kSlot);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.db, 0x80);
    }
  }
}

// The core alone: the actor in X and the record in Y; the owner is left.
TEST_F(HitboxBoxes, CoreKeepsTheOwnerAndItsRegisters) {
  patterned = true;
  data.records = {{0xD000, {0x0004, 0x0010, 0x000C, 0x0020}}};
  const MachineOutcome o = run(kCore, [&](CpuState& s) {
    set16(wram::Sprite_CurrentSlot, 2);
    put_actor({kSlot, 5, 0x0100, 0x0080, kFlipH, 0, 0});
    set16(wram::Hitbox_Owner, 0x0022);
    s.x = kSlot;
    s.y = 0xD000;
    s.db = 0x7E;
  });
  // "writes dp $A6, $A8, $AA, $AC; does not touch dp $B6"
  qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(wram::Hitbox_Current, 8)}});
  EXPECT_EQ(current_box(o), (Box{0x00F0, 0x0070, 0x00FC, 0x0050}));
  EXPECT_EQ(word(o, wram::Hitbox_Owner), 0x0022);
  EXPECT_EQ(o.x, kSlot);
  EXPECT_EQ(o.y, 0xD000);
  EXPECT_EQ(o.db, 0x7E);
}

// The pose's record address in A and Y, the word index in X, and the data
// bank left at $BB.
TEST_F(HitboxBoxes, PoseRecordAddressLeavesTheDataBankAtBB) {
  patterned = true;
  data.pose_words = {0xC000, 0xC008, 0xC010, 0xC100, 0xC018};
  for (const uint16_t pose : {0x0000, 0x0004, 0x000C, 0x0010}) {
    const MachineOutcome o = run(kPoseRecord, [&](CpuState& s) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      put_actor({kSlot, 5, 0, 0, 0, pose, 0});
      s.db = 0x7E;
      s.x = 0x7777;  // the slot comes from DP $82, not X
      s.y = 0x5555;
    });
    qel_test::expect_declared_changes(h, o, {});  // registers only
    EXPECT_EQ(o.a, data.pose_words[pose / 4]);
    EXPECT_EQ(o.y, data.pose_words[pose / 4]);
    EXPECT_EQ(o.x, pose >> 1);
    EXPECT_EQ(o.db, 0xBB);
  }
}

// The length of the run of equal words ending at the current pose, against
// a count made here from the table; the first pose counts 0 (nothing lies
// before the table).
TEST_F(HitboxBoxes, PoseRunCountsEqualWordsBeforeThePose) {
  patterned = true;
  // The last three words match their neighbours in one byte only: whole
  // words are compared.
  data.pose_words = {0xC000, 0xC000, 0xC008, 0xC008, 0xC008, 0xC010, 0xC008, 0xC008, 0xC108, 0xC108, 0xD108};
  for (uint16_t i = 0; i < data.pose_words.size(); ++i) {
    uint16_t want = 0;
    for (int j = i - 1; j >= 0 && data.pose_words[j] == data.pose_words[i]; --j) ++want;
    SCOPED_TRACE(testing::Message() << "pose index " << i);
    const MachineOutcome o = run(kPoseRun, [&](CpuState& s) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      put_actor({kSlot, 5, 0, 0, 0, static_cast<uint16_t>(4 * i), 0});
      s.db = 0x7E;
      s.x = 0x7777;  // the slot comes from DP $82, not X
    });
    qel_test::expect_declared_changes(h, o, {});  // registers only
    EXPECT_EQ(o.a, want);
    EXPECT_EQ(o.y, want);
    EXPECT_EQ(o.db, 0x7E);
  }
  EXPECT_EQ(data.pose_words[4], 0xC008);  // the third of three: the stated case
}

TEST_F(HitboxBoxes, FrameDeadlinesEndAsTheWholeRun) {
  data.pose_words = {0xC000, 0xC100, 0xC100, 0xC100};
  data.records = {{0xC100, {0xFFF8, 0x0010, 0x0010, 0x0020}}};
  for (uint16_t n = 0; n < 20; ++n) data.numbered.push_back({n, n, n, n});
  const auto start = [](CpuState& s) {
    set16(wram::Sprite_CurrentSlot, kSlot);
    put_actor({kSlot, 5, 0x0100, 0x0200, kFlipH | kFlipV, 0x000C, 0});
    s.a = 19;
  };
  const std::vector<uint64_t> offsets = {1, 40, 90, 150, 220, 300, 400};
  for (const uint32_t entry : {kNumbered, kComputePose, kPoseRecord, kPoseRun}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cut(entry, start, offsets);
  }
}

TEST(HitboxDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kHitboxRoutines);
}

}  // namespace
