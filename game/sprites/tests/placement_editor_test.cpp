// The debug object placement editor: the controller and its sub-routines
// against the interpreter on the listing's bytes, and the selection, the
// positions and the write-back calls checked against the stated steps.
// The write-back routines of bank $BD are stand-ins that log the record
// word (2 = X, 4 = Y), A and X of each call and return Y = $ABCD.
#include <vector>

#include "game/sprites/sprites_placement_editor.bodies.h"
#include "game/sprites/sprites_placement_editor.image.h"
#include "game/actors/actors_placement_records.bodies.h"
#include "game/actors/actors_placement_records.image.h"
#include "game/sprites/tests/layer_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"

namespace {

using namespace qel_test::fixture_names;
using sprites_layer_test::set16;

const qel_test::RoutineRow kEditorRoutines[] = {
#include "game/sprites/sprites_placement_editor.routine_rows.inc"
};

constexpr uint32_t kEditor = 0xBCAC92;
// The placement-record writers: A (the new position) and X (the slot) come
// back as they went in, Y holds the record's address, DP $76 the list base;
// the carry is not stated. Each logs the record word it writes (+2 X, +4 Y
// as its tag), A and X.
std::vector<qel_test::Stub> writers() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::kLogX};
  return {
      Stub{.at = 0xBDF67D, .logs = logs, .work = " LDY #$ABCD", .spoils = qel_test::kSetCarry, .scratch = {0x76},
           .tag = 0x0002},
      Stub{.at = 0xBDF688, .logs = logs, .work = " LDY #$ABCD", .spoils = qel_test::kSetCarry, .scratch = {0x76},
           .tag = 0x0004},
  };
}

void place(DiffHarness& h) {
  h.place(qel_listing::sprites_placement_editor);
  qel_test::place_stubs(h, writers());
}

struct Call {
  uint16_t word, value, slot;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

struct World {
  uint16_t held = 0, pressed = 0, selected = 0;
  std::vector<uint16_t> debug_slots;  // slots holding type 3
  uint16_t x = 0x0100, y = 0x0080;    // of every slot
};

// The world in work RAM: type 7 at (w.x, w.y) in every slot, type 3 in the
// debug slots, the second pad's buttons and the selected slot.
void put_world(const World& w) {
  for (uint16_t s = 0; s < 52; s += 2) {
    set16(wram::Sprite_Type + s, 7);
    set16(wram::Sprite_XPos + s, w.x);
    set16(wram::Sprite_YPos + s, w.y);
  }
  for (uint16_t s : w.debug_slots) set16(wram::Sprite_Type + s, 3);
  set16(wram::Joypad2Held, w.held);
  set16(wram::Joypad2New, w.pressed);
  set16(wram::Debug_SelectedSlot, w.selected);
}

// The stated steps, run on a copy of the world.
struct Result {
  uint16_t selected;
  std::vector<uint16_t> xs, ys;
  std::vector<Call> calls;
};

Result model(const World& w) {
  std::vector<uint16_t> type(26, 7);
  for (uint16_t s : w.debug_slots) type[s / 2] = 3;
  Result r{w.selected, std::vector<uint16_t>(26, w.x), std::vector<uint16_t>(26, w.y), {}};
  const auto scan = [&](int step) {
    int x = r.selected;
    do {
      x = (x + step + 52) % 52;
      if (type[x / 2] == 3) {
        r.selected = static_cast<uint16_t>(x);
        return;
      }
    } while (x != r.selected);
  };
  const auto move = [&](std::vector<uint16_t>& pos, int delta, uint16_t record_word) {
    if (type[r.selected / 2] != 3) return;
    uint16_t& p = pos[r.selected / 2];
    p = static_cast<uint16_t>(p + delta);
    r.calls.push_back({record_word, p, r.selected});
  };
  if (w.pressed & 0x0020) scan(-2);
  if (w.pressed & 0x0010) scan(+2);
  if (w.held & 0x0200) move(r.xs, -1, 2);
  if (w.held & 0x0100) move(r.xs, +1, 2);
  if (w.held & 0x0800) move(r.ys, +1, 4);
  if (w.held & 0x0400) move(r.ys, -1, 4);
  return r;
}

struct Case {
  const char* what;
  World world;
  uint16_t expect_selected;  // as stated
};

const Case kCases[] = {
    {"nothing pressed", {0, 0, 6, {6}}, 6},
    {"no debug object: the scans find nothing", {0, 0x0030, 6, {}}, 6},
    {"the only debug object: the scan ends on it", {0, 0x0010, 6, {6}}, 6},
    {"next from 50 tries 0 first", {0, 0x0010, 50, {0, 2, 50}}, 0},
    {"next from 50 goes on from 0", {0, 0x0010, 50, {4, 50}}, 4},
    {"previous from 0 tries 50 first", {0, 0x0020, 0, {0, 48, 50}}, 50},
    {"previous steps down", {0, 0x0020, 20, {2, 10, 30}}, 10},
    {"L and R together: previous, then next from there", {0, 0x0030, 20, {10, 30}}, 30},
    {"left", {0x0200, 0, 8, {8}}, 8},
    {"right and up", {0x0900, 0, 8, {8}}, 8},
    {"left and right together", {0x0300, 0, 8, {8}}, 8},
    {"up and down together", {0x0C00, 0, 8, {8}}, 8},
    {"all four", {0x0F00, 0, 8, {8}}, 8},
    {"0 left and down wraps", {0x0600, 0, 8, {8}, 0x0000, 0x0000}, 8},
    {"$FFFF right and up wraps", {0x0900, 0, 8, {8}, 0xFFFF, 0xFFFF}, 8},
    {"the selected slot is no debug object: movers do nothing", {0x0F00, 0, 8, {12}}, 8},
    {"select then move the new pick", {0x0100, 0x0010, 8, {8, 14}}, 14},
    {"other buttons ignored", {0xF0FF & ~0x0030, 0xFFCF, 8, {8, 14}}, 8},
};

class PlacementEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

// The selected slot the run left, and every slot's position as the steps
// put it.
void expect_selection_and_positions(const MachineOutcome& o, const Result& r, uint16_t selected) {
  EXPECT_EQ(word(o, wram::Debug_SelectedSlot), selected);
  for (uint16_t s = 0; s < 52; s += 2) {
    EXPECT_EQ(word(o, wram::Sprite_XPos + s), r.xs[s / 2]) << s;
    EXPECT_EQ(word(o, wram::Sprite_YPos + s), r.ys[s / 2]) << s;
  }
}

TEST(PlacementEditorRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kEditorRoutines);
}

TEST_F(PlacementEditorTest, CasesAgainstTheInterpreterAndTheSteps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const World w = c.world;
    const MachineOutcome o = qel_test::run_fresh_against_plain_image(
        place, kEditorRoutines,
        [w](CpuState& cpu) {
          put_world(w);
          // The editor loads X itself; the movers set the carry themselves.
          cpu.x = 0x5555;
          cpu.y = 0x4444;
          cpu.flag_c = 1;
        },
        kEditor, {.call_kind = kCallKindJsl});
    const Result r = model(w);
    EXPECT_EQ(r.selected, c.expect_selected);
    expect_selection_and_positions(o, r, c.expect_selected);
    EXPECT_EQ(qel_test::read_rows<Call>(o.wram), r.calls);
    EXPECT_EQ(word(o, 0x007E), w.held);
    EXPECT_EQ(word(o, 0x0080), w.pressed);
    // From the pattern: "dp $7E and dp $80", the selection and the
    // selected object's position words; the write-backs are the stand-ins'.
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kEditorRoutines);
    h.on_start([w](CpuState& cpu) {
      put_world(w);
      cpu.flag_c = 1;
    });
    qel_test::expect_declared_changes(
        h, kEditor,
        {.results = {qel_test::dp_cells(0x7E), qel_test::dp_cells(0x80), qel_test::wram_cells(wram::Debug_SelectedSlot),
                     qel_test::field_cells(wram::Sprite_XPos, r.selected),
                     qel_test::field_cells(wram::Sprite_YPos, r.selected)}},
        {.call_kind = kCallKindJsl});
  }
}

// The stated wrap results, apart from the model.
TEST_F(PlacementEditorTest, PositionsWrapWithoutClamping) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kEditorRoutines);
  h.on_start([](CpuState&) {
    set16(wram::Sprite_Type + 8, 3);
    set16(wram::Sprite_XPos + 8, 0x0000);
    set16(wram::Sprite_YPos + 8, 0xFFFF);
    set16(wram::Joypad2Held, 0x0A00);  // left and up
    set16(wram::Debug_SelectedSlot, 8);
  });
  const MachineOutcome o = h.run(kEditor, {.call_kind = kCallKindJsl});
  EXPECT_EQ(word(o, wram::Sprite_XPos + 8), 0xFFFF);
  EXPECT_EQ(word(o, wram::Sprite_YPos + 8), 0x0000);
  EXPECT_EQ(qel_test::read_rows<Call>(o.wram), (std::vector<Call>{{2, 0xFFFF, 8}, {4, 0x0000, 8}}));
  EXPECT_EQ(o.x, 8);       // the slot offset after a move
}

TEST_F(PlacementEditorTest, CutAtTheGivenAddressesEndsTheSame) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kEditorRoutines);
  h.on_start([](CpuState&) {
    set16(wram::Sprite_Type + 8, 3);
    set16(wram::Sprite_Type + 30, 3);
    set16(wram::Joypad2Held, 0x0F00);
    set16(wram::Joypad2New, 0x0030);
    set16(wram::Debug_SelectedSlot, 8);
  });
  qel_test::expect_same_when_cut(h, kEditor, {0, 1, 20, 60, 200, 500, 900}, {.call_kind = kCallKindJsl});
}

// The movers with the placement-record writers themselves in place of
// their stubs: each move looks up the level's placement list (the word of
// $BD:8000 + 2 x Level_Number, left in DP $76) and the actor's record in it
// (Sprite_Source x 8), whose position words lie in ROM (the stores reach
// nothing); the actor's own position moves as the steps state, A coming
// back for the store.
const qel_test::RoutineRow kRecordRows[] = {
#include "game/actors/actors_placement_records.routine_rows.inc"
};

TEST_F(PlacementEditorTest, MovesWithTheRealRecordWriters) {
  const auto place_real = [](DiffHarness& h) {
    h.place(qel_listing::sprites_placement_editor);
    h.place(qel_listing::actors_placement_records);
    h.place(qel_test::words_source(0xBD8000 + 2 * 0x0023, {0xC000}));
    h.place(qel_test::words_source(0xBDC028, {0x1111, 0x2222, 0x3333, 0x4444}));
  };
  const Case cases[] = {
      {"left", {0x0200, 0, 8, {8}}, 8},
      {"right and up", {0x0900, 0, 8, {8}}, 8},
      {"all four", {0x0F00, 0, 8, {8}}, 8},
      {"select then move the new pick", {0x0100, 0x0010, 8, {8, 14}}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const World w = c.world;
    qel_test::reset_runtime();
    DiffHarness h;
    place_real(h);
    qel_test::add_routines(h, kEditorRoutines);
    qel_test::add_routines(h, kRecordRows);
    const MachineOutcome o = qel_test::run_against_plain_image(
        h, place_real,
        [w](CpuState& cpu) {
          put_world(w);
          for (uint16_t s = 0; s < 52; s += 2) set16(wram::Sprite_Source + s, 5);
          set16(wram::Level_Number, 0x0023);
          set16(0x0076, 0x7676);
          cpu.x = 0x5555;
          cpu.y = 0x4444;
          cpu.flag_c = 1;
        },
        kEditor, {.call_kind = kCallKindJsl});
    const Result r = model(w);
    expect_selection_and_positions(o, r, c.expect_selected);
    EXPECT_EQ(word(o, 0x0076), r.calls.empty() ? 0x7676 : 0xC000);
  }
}

}  // namespace
