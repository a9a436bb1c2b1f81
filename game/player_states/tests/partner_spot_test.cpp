// The place beside the other character: the distance window, the other
// character at rest, the surface gaps, the two spots in the order the
// other's facing gives, the height window of each spot, the commit (target
// X, speeds, state 5, the frame mark, the trail words, flag bit 3) and the
// animation by the trail's animation word. Each case runs the body against
// the interpreter on the same image; the effects are checked against the
// stated values.
#include <algorithm>

#include "game/player_states/player_states_partner_spot.bodies.h"
#include "game/player_states/player_states_partner_spot.image.h"
#include "game/player_states/tests/moves_fixture.h"
#include "game/physics/tests/terrain_fixture.h"
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_guard.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace moves_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_partner_spot.routine_rows.inc"
};

constexpr uint32_t kLoneReturn = 0xBFA8B4, kSpot = 0xBFA8B5, kAnimUnlessRequested = 0xBFA9B3;
constexpr uint16_t kOwnX = 0x0400, kOwnY = 0x0120, kFlags = 0x1234, kMark = 0x0042, kTrailWrite = 0x0016,
                   kOwnSpeed = 0x0155, kOwnYSpeed = 0xFF00, kState = 0x0003;

struct Scene {
  int16_t dx = 0;  // other X - own X
  uint16_t other_target = 0, other_speed = 0, own_gap = 0, other_gap = 0, other_attr = 0;
  int16_t first_h = 0, second_h = 0;  // the probes' answers minus the own Y
  uint16_t trail_anim = 0;
};

class PartnerSpotTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_partner_spot});
    stubs = probe_stub() + stub(kAnimUnlessRequested, false);
  }

  static void scene(uint16_t slot, const Scene& s) {
    const uint16_t other = slot ^ 6;
    select_player(slot);
    set_field(wram::Sprite_XPos, slot, kOwnX);
    set_field(wram::Sprite_YPos, slot, kOwnY);
    set_field(wram::Sprite_SurfaceGap, slot, s.own_gap);
    set_field(wram::Sprite_XSpeed, slot, kOwnSpeed);
    set_field(wram::Sprite_TargetXSpeed, slot, kOwnSpeed);
    set_field(wram::Sprite_YSpeed, slot, kOwnYSpeed);
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_StateFlags, slot, kMark);
    const uint16_t ox = static_cast<uint16_t>(kOwnX + s.dx);
    set_field(wram::Sprite_XPos, other, ox);
    set_field(wram::Sprite_YPos, other, 0x0999);
    set_field(wram::Sprite_TargetXSpeed, other, s.other_target);
    set_field(wram::Sprite_XSpeed, other, s.other_speed);
    set_field(wram::Sprite_SurfaceGap, other, s.other_gap);
    set_field(wram::Sprite_OamAttr, other, s.other_attr);
    // The first spot the stated order gives answers first_h, the other
    // spot second_h.
    const uint16_t first = static_cast<uint16_t>(ox + ((s.other_attr & 0x4000) ? 0x1C : -0x1C));
    set16(kProbeXFirst, first);
    set16(kProbeFirst, static_cast<uint16_t>(kOwnY + s.first_h));
    set16(kProbeOther, static_cast<uint16_t>(kOwnY + s.second_h));
    set16(wram::PartnerTrail_WriteIndex, kTrailWrite);
    set16(wram::Player_FollowAnim, s.trail_anim);
    set16(wram::PartnerTrail_SavedWriteIndex, 0x7777);
    set16(wram::PartnerTrail_StepTimer, 0x0009);
    set_field(wram::Player_CharFlags, static_cast<uint16_t>(slot - 2), kFlags);
    set_field(wram::Player_SwapTargetX, static_cast<uint16_t>(slot - 2), 0x6666);
  }
};

// Each row: the scene, then the probed X values in order, the chosen spot
// (0: none) and the animation asked for.
TEST_F(PartnerSpotTest, ChoosesTheStatedSpot) {
  struct Row {
    const char* what;
    Scene s;
    std::vector<int> probes;  // offsets from the other's X
    int spot;                 // offset from the other's X; 0x7FFF: no commit
    uint16_t anim;
  };
  const int no = 0x7FFF;
  const Row rows[] = {
      {"same X, facing right", {}, {-0x1C}, -0x1C, 3},
      {"same X, facing left", {.other_attr = 0x4000}, {0x1C}, 0x1C, 3},
      {"|dx| $1B", {.dx = 0x1B}, {}, no, 0},
      {"|dx| $1C", {.dx = 0x1C}, {}, no, 0},
      {"|dx| $1D", {.dx = -0x1D}, {}, no, 0},
      {"|dx| $1C to the left", {.dx = -0x1C}, {}, no, 0},
      {"|dx| $1A", {.dx = 0x1A}, {-0x1C}, -0x1C, 3},
      {"|dx| $1E", {.dx = -0x1E}, {-0x1C}, -0x1C, 3},
      {"far apart", {.dx = 0x0300, .other_attr = 0x7000}, {0x1C}, 0x1C, 3},
      {"other speed $1F", {.other_speed = 0x1F}, {-0x1C}, -0x1C, 3},
      {"other speed -$1F", {.other_speed = 0xFFE1}, {-0x1C}, -0x1C, 3},
      {"other speed $20", {.other_speed = 0x20}, {}, no, 0},
      {"other speed -$20", {.other_speed = 0xFFE0}, {}, no, 0},
      {"other target 1", {.other_target = 1}, {}, no, 0},
      {"own surface gap", {.own_gap = 1}, {}, no, 0},
      {"other surface gap", {.other_gap = 0x8000}, {}, no, 0},
      {"first spot $1B above", {.first_h = 0x1B}, {-0x1C}, -0x1C, 3},
      {"first spot $1B below", {.first_h = -0x1B}, {-0x1C}, -0x1C, 3},
      {"first $1C above, second taken", {.first_h = 0x1C, .second_h = -0x1B}, {-0x1C, 0x1C}, 0x1C, 3},
      {"first $1C below, second taken", {.other_attr = 0x4000, .first_h = -0x1C, .second_h = 0}, {0x1C, -0x1C}, -0x1C, 3},
      {"both rejected", {.first_h = 0x1C, .second_h = -0x1C}, {-0x1C, 0x1C}, no, 0},
      {"both far off", {.first_h = 0x4000, .second_h = -0x4000}, {-0x1C, 0x1C}, no, 0},
      {"trail animation $5A", {.trail_anim = 0x5A}, {-0x1C}, -0x1C, 0x5A},
      {"trail animation $56", {.trail_anim = 0x56}, {-0x1C}, -0x1C, 0x5A},
      {"trail animation $57", {.trail_anim = 0x57}, {-0x1C}, -0x1C, 0x5A},
      {"trail animation $58", {.trail_anim = 0x58}, {-0x1C}, -0x1C, 3},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = run(kSpot, [slot, &r](CpuState& st) {
        scene(slot, r.s);
        st.x = st.y = 0x2222;
      }, kCallKindJsr);
      const uint16_t ox = static_cast<uint16_t>(kOwnX + r.s.dx);
      const uint16_t ci = static_cast<uint16_t>(slot - 2);
      // From the pattern: what the routine writes "when it commits to a
      // spot" alone, with "scratch: dp $76 and dp $78".
      std::vector<qel_test::Cells> committed = {qel_test::wram_cells(wram::Player_SwapTargetX + ci),
                                                qel_test::wram_cells(wram::PartnerTrail_SavedWriteIndex),
                                                qel_test::wram_cells(wram::PartnerTrail_StepTimer),
                                                qel_test::wram_cells(wram::Player_CharFlags + ci)};
      for (const uint16_t base : {wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed,
                                  wram::Sprite_State, wram::Sprite_StateFlags}) {
        committed.push_back(qel_test::field_cells(base, slot));
      }
      run_declared(kSpot, [slot, &r](CpuState& st) {
        scene(slot, r.s);
        st.x = st.y = 0x2222;
      }, {.results = r.spot == no ? std::vector<qel_test::Cells>{} : committed,
          .scratch = {qel_test::dp_cells(0x76, 4)}}, kCallKindJsr);
      std::vector<Call> log = calls(o);
      std::vector<Call> probes, anims;
      for (const Call& c : log) (c.id == static_cast<uint16_t>(kProbe) ? probes : anims).push_back(c);
      ASSERT_EQ(probes.size(), r.probes.size());
      for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].a, static_cast<uint16_t>(ox + r.probes[i]));
        EXPECT_EQ(probes[i].char_index, slot);  // the probe's X: the own slot
      }
      if (r.spot == no) {
        EXPECT_TRUE(anims.empty());
        EXPECT_EQ(at(o, wram::Player_SwapTargetX, ci), 0x6666);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), kOwnSpeed);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), kOwnSpeed);
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kOwnYSpeed);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
        EXPECT_EQ(at(o, wram::Sprite_StateFlags, slot), kMark);
        EXPECT_EQ(at(o, wram::PartnerTrail_SavedWriteIndex), 0x7777);
        EXPECT_EQ(at(o, wram::PartnerTrail_StepTimer), 0x0009);
        EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kFlags);
        if (r.probes.size() == 2) {
          // Only the scratch words tell: the offset and the second spot.
          EXPECT_EQ(at(o, 0x0076), static_cast<uint16_t>(r.s.other_attr & 0x4000 ? 0x1C : -0x1C));
          EXPECT_EQ(at(o, 0x0078), static_cast<uint16_t>(ox + r.probes[1]));
        }
        continue;
      }
      EXPECT_EQ(at(o, wram::Player_SwapTargetX, ci), static_cast<uint16_t>(ox + r.spot));
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), 5);
      EXPECT_EQ(at(o, wram::Sprite_StateFlags, slot), kMark | 0x8000);
      EXPECT_EQ(at(o, wram::PartnerTrail_SavedWriteIndex), kTrailWrite);
      EXPECT_EQ(at(o, wram::PartnerTrail_StepTimer), 3);
      EXPECT_EQ(at(o, wram::Player_CharFlags, ci), kFlags | 0x0008);
      // The position is left; the other character is untouched.
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), kOwnX);
      EXPECT_EQ(at(o, wram::Sprite_YPos, slot), kOwnY);
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot ^ 6), ox);
      ASSERT_EQ(anims.size(), 1u);
      EXPECT_EQ(anims[0].a, r.anim);
      EXPECT_EQ(anims[0].slot, slot);
      EXPECT_EQ(anims[0].char_index, ci);
    }
  }
}

// The lone return changes nothing.
TEST_F(PartnerSpotTest, LoneReturnDoesNothing) {
  const MachineOutcome o = run(kLoneReturn, [](CpuState& st) {
    scene(2, {});
    st.a = 0x1111;
    st.x = 0x2222;
    st.y = 0x3333;
  }, kCallKindJsr);
  EXPECT_TRUE(calls(o).empty());
  EXPECT_EQ(o.a, 0x1111);
  EXPECT_EQ(o.x, 0x2222);
  EXPECT_EQ(o.y, 0x3333);
  EXPECT_EQ(at(o, wram::Sprite_State, 2), kState);
}

TEST_F(PartnerSpotTest, DeadlineCutsEndAsTheWholeRun) {
  const Scene scenes[] = {{}, {.dx = 0x1C}, {.first_h = 0x1C, .second_h = 0}, {.first_h = 0x1C, .second_h = 0x1C}};
  for (const Scene& s : scenes) {
    expect_cuts(kSpot, [&s](CpuState&) { scene(4, s); }, kCallKindJsr);
  }
  expect_cuts(kLoneReturn, [](CpuState&) { scene(2, {}); }, kCallKindJsr);
}

// With the real terrain probe (and the real slope shapes behind it), the
// real animation guard, request and engine in place of their stand-ins (no
// stub is left), on ground whose surface is at $5F everywhere but in the
// columns the case raises to $BF. The other character stands at X $1F0
// facing left (bit 14 set), so the first spot tried is $1C to its right
// ($20C), then $1C to its left ($1D4); a spot counts when its ground lies
// less than $1C from the character's own height ($5F). On finding one the
// character takes it as its target X, stops, takes state 5 and starts
// animation 3 ($5A after trail animation $56) in its own numbering.
const qel_test::RoutineRow kRealSpotRoutines[] = {
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
#include "game/player_states/player_states_partner_spot.routine_rows.inc"
};

TEST(PartnerSpotWithRealTerrainTest, TakesTheFirstSpotWhoseGroundIsNearItsOwnHeight) {
  struct Case {
    const char* name;
    uint16_t char_index, trail_anim;
    std::vector<int> raised;  // columns of 32 pixels at $BF
    uint16_t spot;            // 0: none
    uint16_t animation;
  };
  const Case cases[] = {
      {"flat: the right spot", 0, 0x0000, {}, 0x020C, 0x03},
      {"right spot raised: the left one", 2, 0x0056, {0x10}, 0x01D4, 0x5A},
      {"both raised: none", 0, 0x0000, {0x0E, 0x10}, 0, 0},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    terrain_probe_test::Level map;
    map.metatiles = 0x20;
    map.metatile(1, 0x01, 0x01);
    for (int col = 0; col < 32; ++col) {
      const bool raised = std::find(c.raised.begin(), c.raised.end(), col) != c.raised.end();
      for (int row = raised ? 10 : 13; row < 16; ++row) map.cell(terrain_probe_test::Level::column_offset(col, row), 1);
    }
    qel_test::RealAnimationScene r({0x03, 0x5A, 0x6B, 0xC2});
    r.place({&qel_listing::player_states_partner_spot, &qel_listing::player_states_anim_guard}, kRealSpotRoutines);
    terrain_probe_test::place_probe_with_real_shapes(r.m.h);
    terrain_probe_test::place_probe_with_real_shapes(r.m.plain);
    qel_test::add_routines(r.m.h, terrain_probe_test::kRealShapeRoutines);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2), other = static_cast<uint16_t>(slot ^ 6);
    const MachineOutcome o = r.run(kSpot, qel_test::entered(e, [&](CpuState&) {
      map.install();
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(0x1921, c.trail_anim);
      for (const uint16_t s : {slot, other}) {
        set_field(wram::Sprite_SurfaceGap, s, 0);
        set_field(wram::Sprite_YPos, s, 0x005F);
        set_field(wram::Sprite_TargetXSpeed, s, 0);
        set_field(wram::Sprite_XSpeed, s, 0x0010);
      }
      set_field(wram::Sprite_XPos, slot, 0x0100);
      set_field(wram::Sprite_XPos, other, 0x01F0);
      set_field(wram::Sprite_OamAttr, other, 0x4000);
      set_field(wram::Sprite_State, slot, 0x0001);
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + c.char_index), 0x0001);
    }), {.call_kind = kCallKindJsr});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(f(wram::Sprite_XPos, slot), 0x0100) << "it does not move";
    if (c.spot == 0) {
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x0001);
      EXPECT_EQ(f(wram::Sprite_XSpeed, slot), 0x0010);
      return;
    }
    EXPECT_EQ(f(0x16B9, c.char_index), c.spot);
    EXPECT_EQ(f(wram::Sprite_State, slot), 0x0005);
    EXPECT_EQ(f(wram::Sprite_XSpeed, slot), 0);
    EXPECT_EQ(f(wram::Player_RequestedAnimation, c.char_index), c.animation);
    EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(c.animation, c.char_index));
  });
}

}  // namespace
}  // namespace moves_fixture
