// The controller's row set-up: the row children stand at the controller's X
// plus the running offset, take the row's speed (the flip cleared for a
// speed of 0 or to the right) and the controller's parameters, the offset is
// reflected at the limit with spacing and speed changing sign, and only a
// count of exactly 0 ends the row. The cases are the stated examples; each
// against the interpreter and cut by deadlines.
#include "game/minigame/tests/minigame_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minigame_test;

constexpr uint16_t kX = 0x0200;            // the controller's X
constexpr uint16_t kRowTemplate = 0xF4A0;  // its $11D5
constexpr uint16_t kParam0E21 = 0x1234;    // handed to every row child's $14C5
constexpr uint16_t kGameBefore = 0x0007;   // $152D before the set-up, handed to every row child
constexpr uint16_t kFlipped = 0x4A00;      // the row children's attribute words as their template left them

struct RowChild {
  int16_t offset;
  uint16_t speed;
};

struct RowCase {
  const char* what;
  uint8_t length, spacing;
  uint16_t limit_word;  // $0DB9: low byte the limit
  uint16_t speed;
  std::vector<RowChild> children;
  uint16_t end_offset;  // DP $50 afterwards
};

const std::vector<RowCase>& row_cases() {
  static const std::vector<RowCase> c = {
      {"one child", 1, 16, 100, 0x0100, {{0, 0x0100}}, 16},
      {"three, no reflection", 3, 32, 100, 0x0080, {{0, 0x0080}, {32, 0x0080}, {64, 0x0080}}, 96},
      {"four, the fourth reflected", 4, 40, 100, 0x0100, {{0, 0x0100}, {40, 0x0100}, {80, 0x0100}, {80, 0xFF00}}, 40},
      // The whole word of $0DB9 goes into the reflection: 100 + $0164 - 120;
      // behind the fourth, $150 - 40 = $128 reflects again to 100 + $164 - $128.
      {"reflection with a high byte", 4, 40, 0x0164, 0x0100,
       {{0, 0x0100}, {40, 0x0100}, {80, 0x0100}, {0x150, 0xFF00}}, 160},
      // Length 0 and lengths above 4 make four children.
      {"length 0", 0, 10, 200, 0xFFC0, {{0, 0xFFC0}, {10, 0xFFC0}, {20, 0xFFC0}, {30, 0xFFC0}}, 40},
      {"length 6", 6, 10, 200, 0x0000, {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, 40},
      // Spacing 0 at limit 0: every step reflects, the speed flips each time.
      {"spacing 0, limit 0", 4, 0, 0, 0x0100, {{0, 0x0100}, {0, 0xFF00}, {0, 0x0100}, {0, 0xFF00}}, 0},
      // Below the controller's X the offset is never compared again.
      {"reflected below the origin", 4, 90, 100, 0x0100, {{0, 0x0100}, {90, 0x0100}, {20, 0xFF00}, {-70, 0xFF00}},
       static_cast<uint16_t>(-160)},
  };
  return c;
}

// careless: entered as careless_entry says.
void prepare(DiffHarness& h, const RowCase& t, bool careless = false) {
  h.on_start([t, careless](CpuState& c) {
    set16(wram::Sprite_CurrentSlot, kController);
    set_field(wram::Sprite_Type, kController, 0x6C);
    set_field(wram::Sprite_State, kController, 6);
    set_field(wram::Sprite_XPos, kController, kX);
    set_field(wram::Sprite_Var11D5, kController, kRowTemplate);
    set_field(wram::Sprite_Var14F9, kController, static_cast<uint16_t>(t.spacing << 8 | t.length));
    set_field(wram::Sprite_TargetXSpeed, kController, t.speed);
    set_field(wram::Sprite_XSub, kController, t.limit_word);
    set_field(wram::Sprite_YSub, kController, kParam0E21);
    set_field(kGame, kController, kGameBefore);
    set_field(kSubState, kController, 0x5555);
    for (const uint16_t f : {kLink1, kLink2, kLink3, kLink4, kLink5}) set_field(f, kController, 0xA5A5);
    for (uint16_t s = 2; s <= 28; s += 2) {
      if (s != kController) set_field(wram::Sprite_Type, s, 0);
    }
    for (uint16_t s = 2; s <= 8; s += 2) set_field(wram::Sprite_OamAttr, s, kFlipped);
    c.y = kController;
    c.x = c.a = 12;
    if (careless) careless_entry(c);
  });
}

TEST_F(MinigameSetupTest, RowSetupPlacesItsChildren) {
  const uint16_t links[4] = {kLink1, kLink2, kLink3, kLink4};
  const uint16_t routines[4] = {kLinkFirst, kLinkSecond, kLinkThird, kLinkFourth};
  for (size_t run = 0; run < 2 * row_cases().size(); ++run) {
    const RowCase& t = row_cases()[run / 2];
    const bool careless = run % 2 == 1;
    SCOPED_TRACE(t.what);
    SCOPED_TRACE(careless ? "careless entry" : "handed entry");
    prepare(h, t, careless);
    const MachineOutcome o = qel_test::run_both(h, kRow, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.s, 0x01FF);
    std::vector<uint16_t> calls;
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      if (k >= t.children.size()) {
        EXPECT_EQ(field(o, links[k], kController), 0);
        continue;
      }
      const uint16_t child = static_cast<uint16_t>(2 + 2 * k);
      const RowChild& want = t.children[k];
      calls.insert(calls.end(), {routines[k], kRowTemplate});
      EXPECT_EQ(field(o, links[k], kController), child);
      EXPECT_EQ(field(o, kLink1, child), kController);
      EXPECT_EQ(field(o, wram::Sprite_Type, child), kRowTemplate);
      EXPECT_EQ(field(o, wram::Sprite_XPos, child), static_cast<uint16_t>(kX + want.offset));
      EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, child), want.speed);
      EXPECT_EQ(field(o, wram::Sprite_XSpeed, child), want.speed);
      EXPECT_EQ(field(o, wram::Sprite_Var145D, child), want.speed);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, child), (want.speed & 0x8000) ? kFlipped : (kFlipped & ~0x4000));
      EXPECT_EQ(field(o, kGame, child), kGameBefore);
      EXPECT_EQ(field(o, wram::Sprite_Var14C5, child), kParam0E21);
      EXPECT_EQ(field(o, wram::Sprite_Var13E9, child), t.limit_word);
    }
    EXPECT_EQ(logged(o), calls);
    EXPECT_EQ(word(o, 0x50), t.end_offset);
    EXPECT_EQ(word(o, 0x4C), static_cast<uint16_t>(t.length - t.children.size()));
    EXPECT_EQ(field(o, kLink5, kController), 1);
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, kController), 9);
    EXPECT_EQ(field(o, wram::Sprite_State, kController), 0);
    EXPECT_EQ(field(o, kGame, kController), 2);
    EXPECT_EQ(field(o, kSubState, kController), 0);
    if (careless) continue;
    // From the pattern: only the controller's links, $14F9, state, game
    // and sub-state, each row child's stated fields and what its spawn
    // wrote (its type, its back link, DP $86), and the handler's scratch
    // words DP $4C-$52 (children left, spacing, offset, speed).
    prepare(h, t);
    using qel_test::field_cells;
    qel_test::DeclaredChanges d{.results = {qel_test::dp_cells(0x86)},
                                .scratch = {qel_test::dp_cells(0x4C, 8)}};
    for (const uint16_t f : {kLink1, kLink2, kLink3, kLink4, kLink5, wram::Sprite_Var14F9, wram::Sprite_State, kGame,
                             kSubState}) {
      d.results.push_back(field_cells(f, kController));
    }
    for (size_t k = 0; k < t.children.size(); ++k) {
      const uint16_t child = static_cast<uint16_t>(2 + 2 * k);
      for (const uint16_t f : {wram::Sprite_Type, kLink1, wram::Sprite_XPos, wram::Sprite_TargetXSpeed,
                               wram::Sprite_XSpeed, wram::Sprite_Var145D, wram::Sprite_OamAttr, kGame,
                               wram::Sprite_Var14C5, wram::Sprite_Var13E9}) {
        d.results.push_back(field_cells(f, child));
      }
    }
    qel_test::expect_declared_changes(h, kRow, d, {.call_kind = kCallKindJsl});
  }
}

// Through the controller's body (state 6 naming the row set-up): the same
// row, natively.
TEST_F(MinigameSetupTest, BodyRunsTheRowSetup) {
  const RowCase& t = row_cases()[2];
  h.place(state_table_source(6, kRow));
  prepare(h, t);
  const MachineOutcome o = qel_test::run_both(h, kBody, {.call_kind = kCallKindJsl});
  EXPECT_EQ(field(o, wram::Sprite_XPos, 8), kX + 80);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, 8), 0xFF00);
  EXPECT_EQ(field(o, kGame, kController), 2);
}

// One row child on its own (JSR with X = the controller, Y = the child and
// the scratch words set): Z reports the count reaching 0.
TEST_F(MinigameSetupTest, RowChildReportsTheCountInZ) {
  for (const uint16_t count : {uint16_t{1}, uint16_t{2}, uint16_t{0}}) {
    SCOPED_TRACE(count);
    h.on_start([count](CpuState& c) {
      set_field(wram::Sprite_XPos, kController, kX);
      set_field(wram::Sprite_XSub, kController, 0x0030);
      set16(0x4C, count);
      set16(0x4E, 0x0020);
      set16(0x50, 0x0018);
      set16(0x52, 0xFE00);
      set_field(wram::Sprite_OamAttr, 6, kFlipped);
      c.x = kController;
      c.y = 6;
    });
    const MachineOutcome o = qel_test::run_both(h, kRowChild);
    EXPECT_EQ(o.flag_z, count == 1 ? 1 : 0);
    EXPECT_EQ(o.x, kController);
    EXPECT_EQ(field(o, wram::Sprite_XPos, 6), kX + 0x18);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, 6), kFlipped);  // a speed to the left keeps the flip
    // $18 + $20 = $38 is not below the limit $30: reflected to $30 + $30 - $38.
    EXPECT_EQ(word(o, 0x50), 0x0028);
    EXPECT_EQ(word(o, 0x4E), 0xFFE0);
    EXPECT_EQ(word(o, 0x52), 0x0200);
  }
}

TEST_F(MinigameSetupTest, RowSetupCutByDeadlines) {
  for (const size_t i : {size_t{2}, size_t{7}}) {
    const RowCase& t = row_cases()[i];
    SCOPED_TRACE(t.what);
    prepare(h, t);
    const std::vector<uint32_t> yields = cut_all_through(h, kRow, kCallKindJsl);
    EXPECT_TRUE(has(yields, kRow));
    EXPECT_TRUE(has(yields, 0xB6C80E));  // after the first spawn
    EXPECT_TRUE(has(yields, kRowChild));
  }
  h.on_start([](CpuState& c) {
    set16(0x4C, 3);
    set16(0x4E, 0x0020);
    c.x = kController;
    c.y = 6;
  });
  EXPECT_TRUE(has(cut_all_through(h, kRowChild, kCallKindJsr), kRowChild));
}

}  // namespace
