// The bank-$B8 gameplay helpers: the contact point of two hit boxes, the
// banana-count digits, the item-cache kind choice and the start state of a
// new actor, interpreted and as bodies, against the stated results.
#include "game/animation/animation_engine.bodies.h"
#include "game/animation/animation_engine.image.h"
#include "game/animation/animation_start_variants.bodies.h"
#include "game/animation/animation_start_variants.image.h"
#include "game/level_load/tests/helpers_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace helpers_test;

constexpr uint32_t kContact = 0xB89797, kContactX = 0xB8979B, kContactY = 0xB897BA, kContactYLong = 0xB897DA,
                   kDigits = 0xB8994E, kItemKind = 0xB88166, kNewActor = 0xB8999B;

class GameplayHelpersTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
  }
};

// The middle of the inner edges, from the stated rule (larger / smaller by
// the sign of the 16-bit difference, half a difference rounded down).
int16_t signed16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
uint16_t larger(uint16_t p, uint16_t q) { return signed16(p - q) >= 0 ? p : q; }
uint16_t smaller(uint16_t p, uint16_t q) { return signed16(p - q) < 0 ? p : q; }
uint16_t middle(uint16_t lo, uint16_t hi) {
  const int16_t d = signed16(hi - lo);
  return static_cast<uint16_t>(lo + (d >> 1));
}

struct Boxes {
  const char* name;
  uint16_t cur[4];   // left, top, right, bottom
  uint16_t cand[4];
  uint16_t x, y;     // the stated point where the case states it, else 0
};

void put_boxes(const Boxes& b) {
  const uint16_t cur_at[4] = {0xA6, 0xA8, 0xAA, 0xAC}, cand_at[4] = {0xAE, 0xB0, 0xB2, 0xB4};
  for (int i = 0; i < 4; ++i) {
    qel_test::set_wram16(0x7E0000 + cur_at[i], b.cur[i]);
    qel_test::set_wram16(0x7E0000 + cand_at[i], b.cand[i]);
  }
}

TEST_F(GameplayHelpersTest, ContactPointIsTheMiddleOfTheInnerEdges) {
  const std::vector<Boxes> cases = {
      // The current box wholly inside the candidate: its own centre.
      {"inside", {100, 80, 140, 40}, {50, 200, 300, 10}, 120, 60},
      {"candidate inside", {0, 500, 1000, 0}, {300, 260, 321, 241}, 310, 250},
      // Apart: a point between them (no overlap test).
      {"apart", {0, 20, 10, 0}, {30, 60, 50, 40}, 20, 30},
      {"odd span rounds down", {10, 13, 21, 0}, {0, 100, 100, 0}, 15, 6},
      {"negative coordinates", {0xFFF0, 0x0008, 0x0010, 0xFFF8}, {0xFF00, 0x0100, 0x0100, 0xFF00}, 0, 0},
      {"difference past bit 15", {0x0010, 0x9000, 0x9000, 0x0010}, {0x0000, 0xA000, 0xA000, 0x0000}, 0, 0},
      {"inverted inner span", {200, 50, 100, 150}, {0, 400, 400, 0}, 0, 0},
      // Halving a difference of exactly $8000 keeps bit 15; $7FFF does not.
      {"inner span of $8000", {0x0000, 0x8000, 0x8000, 0x0000}, {0x0000, 0x8000, 0x8000, 0x0000}, 0xC000, 0xC000},
      {"inner span of $7FFF", {0x0001, 0x8000, 0x8000, 0x0001}, {0x0001, 0x8000, 0x8000, 0x0001}, 0x4000, 0x4000},
      // Edges $8000 apart: the larger and the smaller by bit 15, not unsigned.
      {"left and bottom edges $8000 apart", {0x8000, 0x0100, 0x0100, 0x8000}, {0x0000, 0x0100, 0x0100, 0x0000}, 0x0080,
       0x0080},
      {"right and top edges $8000 apart", {0x0000, 0x8000, 0x8000, 0x0000}, {0x0000, 0x0000, 0x0000, 0x0000}, 0xC000,
       0xC000},
  };
  for (const Boxes& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      put_boxes(c);
      qel_test::set_wram16(0x7E1B07, 0x5555);
      qel_test::set_wram16(0x7E1B09, 0x6666);
      qel_test::set_wram16(0x7E0076, 0x4444);
      cpu.flag_c = cpu.flag_v = 1;
      cpu.db = 0x80;
    });
    const uint16_t x = middle(larger(c.cur[0], c.cand[0]), smaller(c.cur[2], c.cand[2]));
    const uint16_t y = middle(larger(c.cur[3], c.cand[3]), smaller(c.cur[1], c.cand[1]));
    if (c.x != 0 || c.y != 0) {
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
    }
    struct Entry {
      uint32_t at;
      uint8_t kind;
      bool sets_x;
    };
    for (const Entry e : {Entry{kContact, kCallKindJsl, true}, Entry{kContactX, kCallKindJsr, true},
                          Entry{kContactY, kCallKindJsr, false}, Entry{kContactYLong, kCallKindJsl, false}}) {
      SCOPED_TRACE(testing::Message() << std::hex << e.at);
      const MachineOutcome o = run_both(h, e.at, {.call_kind = e.kind});
      EXPECT_EQ(word(o, 0x1B07), e.sets_x ? x : 0x5555);
      EXPECT_EQ(word(o, 0x1B09), y);
      EXPECT_EQ(o.s, 0x01FF);
      // The contact point (or its Y) and DP $76, "scratch word of the
      // contact-point routines".
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(0x1B09)}, .scratch = {qel_test::dp_cells(0x76)}};
      if (e.sets_x) d.results.push_back(qel_test::wram_cells(0x1B07));
      qel_test::expect_declared_changes(h, e.at, d, {.call_kind = e.kind});
    }
  }
  h.on_start([&cases](CpuState& cpu) {
    put_boxes(cases[0]);
    cpu.db = 0x80;
  });
  for (const uint32_t at : {kContact, kContactYLong}) {
    const std::vector<uint32_t> yields = expect_same_when_cut(h, at, {0, 40, 100, 200}, {.call_kind = kCallKindJsl});
    EXPECT_EQ(yields.front(), at);
  }
}

// Hundreds (the quotient's low byte), tens and units of the banana count.
TEST_F(GameplayHelpersTest, BananaDigits) {
  struct Case {
    uint16_t count;
    uint8_t units, tens, hundreds;
  };
  const std::vector<Case> cases = {{0, 0, 0, 0},       {99, 9, 9, 0},      {100, 0, 0, 1},   {7, 7, 0, 0},
                                   {305, 5, 0, 3},     {999, 9, 9, 9},     {1000, 0, 0, 10}, {4321, 1, 2, 43},
                                   {65535, 5, 3, 0x8F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    h.on_start([&c](CpuState& cpu) {
      qel_test::set_wram16(0x7E057B, c.count);
      g_ram[0x052B] = g_ram[0x052C] = g_ram[0x052D] = 0xEE;
      g_ram[0x052E] = 0x77;
      cpu.x = 0x1234;
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kDigits, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.wram[0x052B], c.units);
    EXPECT_EQ(o.wram[0x052C], c.tens);
    EXPECT_EQ(o.wram[0x052D], c.hundreds);
    EXPECT_EQ(o.wram[0x052E], 0x77);
    EXPECT_EQ(o.x, 0x0000);
    EXPECT_EQ(o.flag_m, 0);
    // The three digit bytes, through the divider.
    qel_test::expect_declared_changes(h, kDigits,
                                      {.results = {qel_test::wram_cells(0x052B, 3)}, .io = {0x4204, 0x4205, 0x4206}},
                                      {.call_kind = kCallKindJsl});
  }
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kDigits, {0, 40, 120}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kDigits);
}

// The item kind: letters already collected become ordinary items, every
// eighth ordinary item becomes kind $15 (X = $2A) and the count restarts;
// kinds 5 and more are left alone. The caller's data bank is not $B8.
TEST_F(GameplayHelpersTest, ItemCacheKindChoice) {
  // The letter masks of kinds 1 to 4 (the word of kind 0 is never read).
  h.rom().put16(0xB88197, 0x0010);
  h.rom().put16(0xB88199, 0x0400);
  h.rom().put16(0xB8819B, 0x0002);
  h.rom().put16(0xB8819D, 0x8000);
  // Code follows the table: words that kinds 5 and 6 would read as masks.
  h.rom().put16(0xB8819F, 0xFFFF);
  h.rom().put16(0xB881A1, 0xFFFF);
  constexpr uint16_t kSlot = 0x0012;
  struct Case {
    const char* name;
    uint16_t kind, letters, count;
    uint16_t x, count_after, kind_after;
  };
  const std::vector<Case> cases = {
      {"ordinary item counted", 0, 0xFFFF, 3, 0x0000, 4, 0x00EE},
      {"eighth ordinary item", 0, 0, 7, 0x002A, 0, 0x0015},
      {"letter 3 not yet collected", 3, 0x7FFD, 5, 0x0006, 5, 0x00EE},
      {"letter 3 collected", 3, 0x0002, 5, 0x0000, 6, 0x0000},
      {"letter 1 collected, eighth", 1, 0x0010, 7, 0x002A, 0, 0x0015},
      {"letter 4 collected", 4, 0x8000, 0, 0x0000, 1, 0x0000},
      {"letter 2 with another letter's bit", 2, 0x0010, 2, 0x0004, 2, 0x00EE},
      {"kind 5", 5, 0xFFFF, 7, 0x000A, 7, 0x00EE},
      {"kind 6", 6, 0xFFFF, 3, 0x000C, 3, 0x00EE},
      {"kind $15", 0x15, 0xFFFF, 7, 0x002A, 7, 0x00EE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      qel_test::set_wram16(0x7E057F, c.letters);
      qel_test::set_wram16(0x7E0683, c.count);
      qel_test::set_wram16(0x7E0082, kSlot);
      qel_test::set_wram16(0x7E1375 + kSlot, 0x00EE);
      cpu.a = cpu.x = static_cast<uint16_t>(2 * c.kind);
      cpu.flag_z = c.kind == 0;  // the caller's TAX
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kItemKind, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.x, c.x);
    EXPECT_EQ(word(o, 0x0683), c.count_after);
    EXPECT_EQ(word(o, 0x1375 + kSlot), c.kind_after);
    if (c.x == 0x002A && c.kind < 5) {
      EXPECT_EQ(o.a, 0x002A);
    }
    // The count of ordinary items and the actor's kind.
    qel_test::expect_declared_changes(
        h, kItemKind, {.results = {qel_test::wram_cells(0x0683), qel_test::field_cells(0x1375, kSlot)}},
        {.call_kind = kCallKindJsl});
  }
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kItemKind, {0, 20, 60}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kItemKind);
}

// The new actor's start by bit 9 of $0579: state, the kept bit 6 of $11A1,
// $109D cleared and the animation started on it with the caller's data bank
// restored afterwards (the stub leaves DB = $7F).
TEST_F(GameplayHelpersTest, NewActorStartByFlag) {
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xBE802F,
                                           .logs = {qel_test::kLogA, qel_test::log_dp(0x86)},
                                           .work = " PEA $7F7F; PLB; PLB",
                                           .spoils = qel_test::kSpoilAll}});
  constexpr uint16_t kSlot = 0x0016;
  for (const uint16_t flags : {uint16_t{0xFDFF}, uint16_t{0x0200}, uint16_t{0x0000}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(flags);
    h.on_start([flags](CpuState& cpu) {
      qel_test::set_wram16(0x7E0579, flags);
      qel_test::set_wram16(0x7E0086, kSlot);
      qel_test::set_wram16(0x7E1029 + kSlot, 0x0033);
      qel_test::set_wram16(0x7E11A1 + kSlot, 0xFFFF);
      qel_test::set_wram16(0x7E109D + kSlot, 0x4444);
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kNewActor, {.call_kind = kCallKindJsl});
    const bool set = flags & 0x0200;
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{0x802F, static_cast<uint16_t>(set ? 0x0188 : 0x0185), kSlot}));
    EXPECT_EQ(word(o, 0x1029 + kSlot), set ? 1 : 0);
    EXPECT_EQ(word(o, 0x11A1 + kSlot), 0x0040);
    EXPECT_EQ(word(o, 0x109D + kSlot), 0x0000);
    EXPECT_EQ(o.db, 0x80);
    // The new actor's three fields.
    qel_test::expect_declared_changes(h, kNewActor,
                                      {.results = {qel_test::field_cells(0x1029, kSlot),
                                                   qel_test::field_cells(0x11A1, kSlot),
                                                   qel_test::field_cells(0x109D, kSlot)}},
                                      {.call_kind = kCallKindJsl});
  }
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kNewActor, {0, 40, 200}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kNewActor);
}

// The new actor's start with the real new-actor wrapper and the real start
// of the animation engine: the animation number lands on the actor in DP
// $86, not on the current one in DP $82, with speed $0100, the hook flag
// cleared and the script run to its first frame (its pose, its duration x
// 256 in the timer, the script at the next entry); DP $82 and DP $86 come
// back as they were, and the data bank the start leaves at $BE is the
// caller's again.
const qel_test::RoutineRow kAnimationRoutines[] = {
#include "game/animation/animation_engine.routine_rows.inc"
#include "game/animation/animation_start_variants.routine_rows.inc"
};

TEST_F(GameplayHelpersTest, NewActorStartRunsTheAnimationToItsFirstFrame) {
  qel_test::place_listings(h, {&qel_listing::animation_engine, &qel_listing::animation_start_variants},
                           kAnimationRoutines);
  // The script table ($BE:8572, a word per number) and one frame entry per
  // script: duration, pose.
  constexpr uint32_t kScriptTable = 0xBE8572;
  h.rom().put(kScriptTable + 2 * 0x0185, {0x00, 0xF0});
  h.rom().put(kScriptTable + 2 * 0x0188, {0x10, 0xF0});
  h.rom().put(0xBEF000, {0x05, 0x34, 0x12});
  h.rom().put(0xBEF010, {0x07, 0x78, 0x56});
  constexpr uint16_t kSlot = 0x0016, kCurrent = 0x0008;
  struct Case {
    uint16_t flags, state, animation, pose, timer, script;
  };
  const Case cases[] = {
      {0xFDFF, 0, 0x0185, 0x1234, 0x0500, 0xF003},
      {0x0200, 1, 0x0188, 0x5678, 0x0700, 0xF013},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    h.on_start([&c](CpuState& cpu) {
      qel_test::set_wram16(0x7E0579, c.flags);
      qel_test::set_wram16(0x7E0082, kCurrent);
      qel_test::set_wram16(0x7E0086, kSlot);
      for (const uint16_t slot : {kSlot, kCurrent}) {
        for (const uint16_t field : {wram::Sprite_Animation, wram::Sprite_AnimSpeed, wram::Sprite_AnimTimer,
                                     wram::Sprite_AnimScript, wram::Sprite_Pose, wram::Sprite_Var130D}) {
          qel_test::set_wram16(0x7E0000u + field + slot, 0x4444);
        }
      }
      qel_test::set_wram16(0x7E1029 + kSlot, 0x0033);
      qel_test::set_wram16(0x7E11A1 + kSlot, 0xFFFF);
      cpu.x = cpu.y = kCurrent;
      cpu.flag_c = 1;
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kNewActor, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Sprite_Animation + kSlot), c.animation);
    EXPECT_EQ(word(o, wram::Sprite_AnimSpeed + kSlot), 0x0100);
    EXPECT_EQ(word(o, wram::Sprite_AnimTimer + kSlot), c.timer);
    EXPECT_EQ(word(o, wram::Sprite_Var130D + kSlot), 0);
    EXPECT_EQ(word(o, wram::Sprite_Pose + kSlot), c.pose);
    EXPECT_EQ(word(o, wram::Sprite_AnimScript + kSlot), c.script);
    EXPECT_EQ(word(o, 0x1029 + kSlot), c.state);
    EXPECT_EQ(word(o, 0x11A1 + kSlot), 0x0040);
    for (const uint16_t field : {wram::Sprite_Animation, wram::Sprite_Pose, wram::Sprite_AnimScript}) {
      EXPECT_EQ(word(o, field + kCurrent), 0x4444) << "the current actor is not started";
    }
    EXPECT_EQ(word(o, 0x82), kCurrent);
    EXPECT_EQ(word(o, 0x86), kSlot);
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.s, 0x01FF);
  }
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kNewActor, {0, 40, 120}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kNewActor);
}

}  // namespace
