// The ledge-ahead probes: a drop of 48 pixels or more 15 pixels ahead of a
// standing, not rising actor answers carry set. The gates (rising speed,
// the two speed tests, the ground bits, level $68 for the callbacks' probe),
// the probe point by the facing and the drop limits, each case the body
// against the interpreter on the same image and the answer, the probed X
// and the unchanged slot checked against the stated values.
#include "game/player_callbacks/player_callbacks_stand_walk_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_stand_walk_choice.image.h"
#include "game/player_states/player_states_ground_states.bodies.h"
#include "game/player_states/player_states_ground_states.image.h"
#include "game/player_states/player_states_ledge_probe.bodies.h"
#include "game/player_states/player_states_ledge_probe.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/physics/tests/terrain_fixture.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"
#include "testsupport/plain_image_run.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_ledge_probe.routine_rows.inc"
};
const qel_test::RoutineRow kAskingRoutines[] = {
#include "game/player_callbacks/player_callbacks_stand_walk_choice.routine_rows.inc"
#include "game/player_states/player_states_ground_states.routine_rows.inc"
};

constexpr uint32_t kStill = 0xBFAC00, kSlow = 0xBFAC45;

struct Actor {
  uint16_t y_speed = 0, x_speed = 0, target = 0, contact = 0x0101, attr = 0, x = 0x0100, y = 0x0080, level = 1;
  uint16_t surface = 0x0080;  // the probe's answer
};

class LedgeProbeTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_ledge_probe});
    stubs = probe_stub();
  }

  MachineOutcome probe(uint32_t entry, uint16_t slot, const Actor& a) { return run(entry, at_probe(slot, a)); }

  static std::function<void(CpuState&)> at_probe(uint16_t slot, const Actor& a) {
    return [slot, a](CpuState& st) {
      select_player(slot);
      set_field(wram::Sprite_YSpeed, slot, a.y_speed);
      set_field(wram::Sprite_XSpeed, slot, a.x_speed);
      set_field(wram::Sprite_TargetXSpeed, slot, a.target);
      set_field(wram::Sprite_ContactFlags, slot, a.contact);
      set_field(wram::Sprite_OamAttr, slot, a.attr);
      set_field(wram::Sprite_XPos, slot, a.x);
      set_field(wram::Sprite_YPos, slot, a.y);
      set16(wram::Level_Number, a.level);
      set16(kProbeFirst, a.surface);
      set16(kProbeOther, a.surface);
      set16(kProbeXFirst, 0xFFFF);
      st.x = st.y = 0x3333;
      st.db = 0x7E;
    };
  }
};

// Each row: the routine, the actor, the answer and whether the probe ran
// (at which X). Both routines share the gates that are not speed tests.
TEST_F(LedgeProbeTest, AnswersAsTheStatedTests) {
  struct Row {
    const char* what;
    uint32_t entry;
    Actor a;
    bool yes;
    int probed_x;  // -1: no probe
  };
  const int none = -1;
  const Row rows[] = {
      {"flat floor", kStill, {}, false, 0x010F},
      {"drop of 48", kStill, {.surface = 0x0050}, true, 0x010F},
      {"drop of 47", kStill, {.surface = 0x0051}, false, 0x010F},
      {"drop of 48, slow probe", kSlow, {.surface = 0x0050}, true, 0x010F},
      {"drop of 47, slow probe", kSlow, {.surface = 0x0051}, false, 0x010F},
      {"wall far above", kStill, {.surface = 0x7F00}, false, 0x010F},
      {"wall just above", kSlow, {.surface = 0x0081}, false, 0x010F},
      {"facing left", kStill, {.attr = 0x4000, .surface = 0x0000}, true, 0x00F1},
      {"facing left, other bits", kSlow, {.attr = 0xF000, .surface = 0x0000}, true, 0x00F1},
      {"only bit 15 of the attributes", kSlow, {.attr = 0x8000, .surface = 0x0000}, true, 0x010F},
      {"rising by 1", kStill, {.y_speed = 1, .surface = 0}, false, none},
      {"rising by 1, slow probe", kSlow, {.y_speed = 1, .surface = 0}, false, none},
      {"speed $8000", kSlow, {.y_speed = 0x8000, .surface = 0}, false, none},
      {"falling", kStill, {.y_speed = 0xFF90, .surface = 0}, true, 0x010F},
      {"target speed 1", kStill, {.target = 1, .surface = 0}, false, none},
      {"X speed ignored by the still probe", kStill, {.x_speed = 0x0400, .surface = 0}, true, 0x010F},
      {"target ignored by the slow probe", kSlow, {.target = 0x0400, .surface = 0}, true, 0x010F},
      {"X speed -$0110", kSlow, {.x_speed = 0xFEF0, .surface = 0}, false, none},
      {"X speed +$0110", kSlow, {.x_speed = 0x0110, .surface = 0}, false, none},
      {"X speed -$010F", kSlow, {.x_speed = 0xFEF1, .surface = 0}, true, 0x010F},
      {"X speed +$010F", kSlow, {.x_speed = 0x010F, .surface = 0}, true, 0x010F},
      {"X speed $8000", kSlow, {.x_speed = 0x8000, .surface = 0}, false, none},
      {"contact $E1E1", kStill, {.contact = 0xE1E1, .surface = 0}, true, 0x010F},
      {"contact $0001", kStill, {.contact = 0x0001, .surface = 0}, false, none},
      {"contact $0111", kSlow, {.contact = 0x0111, .surface = 0}, false, none},
      {"contact $1101", kStill, {.contact = 0x1101, .surface = 0}, false, none},
      {"contact $F1F1", kSlow, {.contact = 0xF1F1, .surface = 0}, false, none},
      {"level $68", kStill, {.level = 0x68, .surface = 0}, false, 0x010F},
      {"level $68, slow probe", kSlow, {.level = 0x68, .surface = 0}, true, 0x010F},
      {"column answer $FFC0, Y $FFF0", kStill, {.y = 0xFFF0, .surface = 0xFFC0}, true, 0x010F},
      {"column answer $FFC0, Y $7FBF", kSlow, {.y = 0x7FBF, .surface = 0xFFC0}, true, 0x010F},
      {"column answer $FFC0, Y $7FC0", kSlow, {.y = 0x7FC0, .surface = 0xFFC0}, false, 0x010F},
      {"column answer $0800, Y $082F", kStill, {.y = 0x082F, .surface = 0x0800}, false, 0x010F},
      {"column answer $0800, Y $0830", kStill, {.y = 0x0830, .surface = 0x0800}, true, 0x010F},
      {"probe wraps at X 0", kSlow, {.attr = 0x4000, .x = 0x0005, .surface = 0}, true, 0xFFF6},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = probe(r.entry, slot, r.a);
      EXPECT_EQ(o.flag_c, r.yes ? 1 : 0);
      EXPECT_EQ(o.x, slot);
      const std::vector<Call> log = calls(o);
      if (r.probed_x < 0) {
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(o.db, 0x7E);
      } else {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].a, r.probed_x);
        EXPECT_EQ(log[0].slot, slot);
        EXPECT_EQ(log[0].char_index, slot);  // the probe's X
        EXPECT_EQ(o.db, 0x81);
        EXPECT_EQ(at(o, 0x0076), r.a.surface);
      }
      // No slot field is written.
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), r.a.x);
      EXPECT_EQ(at(o, wram::Sprite_YPos, slot), r.a.y);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), r.a.x_speed);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), r.a.y_speed);
      // From the pattern: "dp $76 receives the surface height" alone.
      run_declared(r.entry, at_probe(slot, r.a), {.results = {qel_test::dp_cells(0x76)}});
    }
  }
}

TEST_F(LedgeProbeTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint32_t entry : {kStill, kSlow}) {
    for (const uint16_t surface : {0x0000, 0x0080}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " surface " << surface);
      expect_cuts(entry, [surface](CpuState&) {
        select_player(4);
        set_field(wram::Sprite_ContactFlags, 4, 0x0101);
        set_field(wram::Sprite_YPos, 4, 0x0080);
        set_field(wram::Sprite_XPos, 4, 0x0200);
        set16(kProbeFirst, surface);
        set16(kProbeOther, surface);
      });
    }
  }
}

// The askers through their bodies and the probes' bodies: the player's
// ledge stop stops a character standing 15 pixels before a drop of 48
// pixels and hands back the answer, and the callbacks' ledge choice asks
// for the ledge animation there. The terrain answers the drop only at the
// column 15 pixels ahead in the facing, flat ground anywhere else.
TEST_F(LedgeProbeTest, PlayerCodeAndCallbacksAskAboutTheDropAhead) {
  use(kAskingRoutines);
  images.push_back(&qel_listing::player_states_ground_states);
  images.push_back(&qel_listing::player_callbacks_stand_walk_choice);
  stubs += anim_start_stub(0xBE80A4, "PHA; LDY $84; STA $16AD,Y; PLA");
  constexpr uint32_t kLedgeStop = 0xBF902B, kLedgeChoice = 0xBEA514;
  constexpr uint16_t kX = 0x0240, kY = 0x00A0;
  struct Row {
    const char* what;
    uint16_t attr, drop, target, level, state_flags;
    bool behind;  // the drop lies 15 pixels behind the back, flat ground ahead
  };
  const Row rows[] = {
      {"a drop of 48 ahead to the right", 0x0000, 0x30, 0, 1, 0, false},
      {"a drop of 48 ahead to the left", 0x4000, 0x30, 0, 1, 0, false},
      {"a drop of 47", 0x0000, 0x2F, 0, 1, 0, false},
      {"a drop of 48 behind the back", 0x4000, 0x30, 0, 1, 0, true},
      {"a drop of 64 in level $68", 0x0000, 0x40, 0, 0x68, 0, false},
      {"a target speed held", 0x0000, 0x30, 0x0100, 1, 0, false},
      {"the partner", 0x0000, 0x30, 0, 1, 0x8000, false},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const bool left = (r.attr & 0x4000) != 0;
      const uint16_t drop_column = static_cast<uint16_t>(left != r.behind ? kX - 15 : kX + 15);
      const auto scene = [slot, r, drop_column](CpuState& st) {
        select_player(slot);
        set_field(wram::Sprite_YSpeed, slot, 0);
        set_field(wram::Sprite_XSpeed, slot, 0x0080);
        set_field(wram::Sprite_TargetXSpeed, slot, r.target);
        set_field(wram::Sprite_ContactFlags, slot, 0x0101);
        set_field(wram::Sprite_OamAttr, slot, r.attr);
        set_field(wram::Sprite_XPos, slot, kX);
        set_field(wram::Sprite_YPos, slot, kY);
        set_field(wram::Sprite_StateFlags, slot, r.state_flags);
        set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + slot - 2), 0x0003);
        set16(wram::Level_Number, r.level);
        set16(kProbeXFirst, drop_column);
        set16(kProbeFirst, static_cast<uint16_t>(kY - r.drop));
        set16(kProbeOther, kY);
        st.x = slot;
        st.db = 0xBE;
      };
      const bool drop = !r.behind && r.drop >= 0x30;
      const uint16_t probed = static_cast<uint16_t>(left ? kX - 15 : kX + 15);

      // The ledge stop asks the probe that wants |X speed| below $0110.
      const MachineOutcome stop = run(kLedgeStop, scene, kCallKindJsr);
      EXPECT_EQ(stop.flag_c, drop ? 1 : 0);
      EXPECT_EQ(at(stop, wram::Sprite_XSpeed, slot), drop ? 0 : 0x0080);
      EXPECT_EQ(at(stop, wram::Sprite_TargetXSpeed, slot), drop ? 0 : r.target);
      ASSERT_EQ(calls(stop).size(), 1u);
      EXPECT_EQ(calls(stop)[0].a, probed);

      // The ledge choice asks the probe that wants the target speed 0 and
      // answers no in level $68; the partner does not ask.
      const MachineOutcome choice = run(kLedgeChoice, scene);
      const bool asks = r.state_flags == 0;
      const bool ledge = asks && drop && r.target == 0 && r.level != 0x68;
      std::vector<uint16_t> want;
      if (asks && r.target == 0) want.push_back(0x8003);
      if (ledge) want.push_back(0x80A4);
      EXPECT_EQ(ids(calls(choice)), want);
      EXPECT_EQ(at(choice, wram::Player_RequestedAnimation, static_cast<uint16_t>(slot - 2)), ledge ? 0x0A : 0x03);
      EXPECT_EQ(at(choice, wram::Sprite_XSpeed, slot), 0x0080);
    }
  }
}

TEST_F(LedgeProbeTest, ListingKeepsToItsStretch) {
  states_fixture::expect_within(qel_listing::player_states_ledge_probe, kStill, 0xBFACA0);
}

// Both ledge tests with the real terrain probe (and the real slope shapes
// behind it) in place of its stand-in, on a map whose column 8 (X
// $100-$11F) is full from row 10 down (surface $BF), column 9 has a
// 15-high cell in row 11 over full cells (surface $8F), column 7 is full
// from row 11 (surface $9F) and the rest from row 13 ($5F). A grounded,
// still character standing on column 8 (Y $BF) probes 15 pixels ahead of
// its facing: a ledge (carry set) when the surface there lies $30 or more
// below its feet: $30 to the right of X $118, $20 to the left of X $108,
// none straight ahead inside its own column; level $68 has no ledge for
// the first test. The second test allows X speeds below $0110 either way.
const qel_test::RoutineRow kRealProbeLedgeRoutines[] = {
#include "game/player_states/player_states_ledge_probe.routine_rows.inc"
};

TEST(LedgeProbeWithRealTerrainTest, LedgeWhereTheSurfaceAheadLiesThirtyTwoOrMoreBelow) {
  terrain_probe_test::Level map;
  map.metatiles = 0x20;
  map.metatile(1, 0x01, 0x01);
  map.metatile(3, 0x05, 0x05);
  for (int col = 0; col < 32; ++col) {
    const int top = col == 8 ? 10 : col == 9 || col == 7 ? 11 : 13;
    for (int row = top; row < 16; ++row) {
      map.cell(terrain_probe_test::Level::column_offset(col, row), col == 9 && row == 11 ? 3 : 1);
    }
  }
  terrain_probe_test::ColumnModel model(map);
  ASSERT_EQ(model.probe(0x0110, 0x00BF).a, 0x00BF);
  ASSERT_EQ(model.probe(0x0127, 0x00BF).a, 0x008F);
  ASSERT_EQ(model.probe(0x00F9, 0x00BF).a, 0x009F);
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t x, attr, level, xspeed;
    bool ledge;
  };
  const Case cases[] = {
      {"right, $30 below", 0xBFAC00, 0x0118, 0x0000, 0x01, 0, true},
      {"left, $20 below", 0xBFAC00, 0x0108, 0x4000, 0x01, 0, false},
      {"right, inside its own column", 0xBFAC00, 0x0108, 0x0000, 0x01, 0, false},
      {"right, $30 below in level $68", 0xBFAC00, 0x0118, 0x0000, 0x68, 0, false},
      {"second test, X speed -$010F", 0xBFAC45, 0x0118, 0x0000, 0x68, 0xFEF1, true},
      {"second test, X speed $0110", 0xBFAC45, 0x0118, 0x0000, 0x01, 0x0110, false},
  };
  qel_test::each_case_and_entry_state(cases, [&map](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    const auto place = [](DiffHarness& d) {
      d.place(qel_listing::player_states_ledge_probe);
      terrain_probe_test::place_probe_with_real_shapes(d);
    };
    place(h);
    qel_test::add_routines(h, kRealProbeLedgeRoutines);
    qel_test::add_routines(h, terrain_probe_test::kRealShapeRoutines);
    constexpr uint16_t kPlayer = 4;
    const auto prepare = qel_test::entered(e, [&map, &c](CpuState&) {
      map.install();
      set16(wram::Sprite_CurrentSlot, kPlayer);
      set16(wram::Level_Number, c.level);
      set_field(wram::Sprite_XPos, kPlayer, c.x);
      set_field(wram::Sprite_YPos, kPlayer, 0x00BF);
      set_field(wram::Sprite_YSpeed, kPlayer, 0);
      set_field(wram::Sprite_XSpeed, kPlayer, c.xspeed);
      set_field(wram::Sprite_TargetXSpeed, kPlayer, 0);
      set_field(wram::Sprite_ContactFlags, kPlayer, 0x0101);
      set_field(wram::Sprite_OamAttr, kPlayer, c.attr);
    });
    const MachineOutcome o = qel_test::run_against_plain_image(h, place, prepare, c.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.flag_c, c.ledge ? 1 : 0);
    EXPECT_EQ(at(o, wram::Sprite_XPos, kPlayer), c.x) << "the probe point is not the character's";
  });
}

}  // namespace
}  // namespace moves_fixture
