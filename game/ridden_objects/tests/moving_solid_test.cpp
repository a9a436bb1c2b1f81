// The moving solid (type 0x21): the dispatch through its one-word state
// table, the animation speed taken from the vertical speed its movement
// routine leaves, the push-out of the player under control (onto the top
// for an overlap above the box centre, under the bottom for an airborne
// player below it, taken back when it would end below the terrain surface)
// and the keep-alive check. Every call runs through the bodies and the
// interpreter on the same machine, which must agree; the effects are
// checked against values worked out here from the stated steps.
#include "game/level_load/level_load_gameplay_helpers.bodies.h"
#include "game/level_load/level_load_gameplay_helpers.image.h"
#include "game/ridden_objects/ridden_objects_tyre_contact.bodies.h"
#include "game/ridden_objects/ridden_objects_tyre_contact.image.h"
#include "game/ridden_objects/tests/solid_effects_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace solid_effects_test;

constexpr uint16_t kSolid = 0x10, kPlayer = 0x04;

// The boxes of the tests (Y grows upward): the solid from $0100 (bottom) to
// $0120 (top), centre $0110.
constexpr uint16_t kTop = 0x0120, kBottom = 0x0100, kCentre = 0x0110;

class MovingSolidTest : public Rig {
 protected:
  // `patterned`: from work RAM filled with the pattern, the world's fields
  // set over it.
  void world(bool patterned = false) {
    m = Machine{};
    if (patterned) m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kSolid, 0x0021);
    m.set_field(wram::Sprite_State, kSolid, 0);
    m.set_field(wram::Sprite_Var152D, kSolid, 0x0017);
    m.set_field(wram::Sprite_AnimSpeed, kSolid, 0x0100);
    m.set_field(wram::Sprite_Type, kPlayer, 0x0002);
    m.set_field(wram::Sprite_YPos, kPlayer, 0x0110);
    m.set_field(wram::Sprite_YSpeed, kPlayer, 0xFE40);
    m.set_field(wram::Sprite_ContactFlags, kPlayer, 0x0303);
    m.set_field(wram::Sprite_State, kPlayer, 0x0007);
    m.set(0x00A8, kTop);
    m.set(0x00AC, kBottom);
    m.set(kSurface, 0xFFFF);  // no surface: its Y is far below
  }
  // The player's box around its Y: top Y + 8, bottom Y - 8.
  void player_box() {
    const uint16_t y = m.field(wram::Sprite_YPos, kPlayer);
    m.set(0x00B0, static_cast<uint16_t>(y + 8));
    m.set(0x00B4, static_cast<uint16_t>(y - 8));
  }
};

// The animation speed is |Y speed| after the movement routine, at least
// $00A0; the steps run in the stated order with the movement number in A.
TEST_F(MovingSolidTest, AnimationSpeedFollowsTheVerticalSpeed) {
  struct Case {
    uint16_t yspeed, anim;
  };
  const Case cases[] = {{0x0300, 0x0300}, {0xFFB0, 0x00A0}, {0x0000, 0x00A0}, {0x0050, 0x00A0},
                        {0xFC00, 0x0400}, {0x00A0, 0x00A0}, {0x009F, 0x00A0}, {0xFF5F, 0x00A1},
                        {0xFF60, 0x00A0}, {0x8000, 0x8000}, {0x7FFF, 0x7FFF}, {0x8001, 0x7FFF}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "Y speed " << k.yspeed);
    world();
    m.set_field(wram::Sprite_YSpeed, kSolid, 0x1234);  // what the movement routine replaces
    m.set(kMoveYSpeed, k.yspeed);
    frame(kSolidMain, kSolid);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kSolid), k.anim);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagAnim, kTagContact, kTagWindowB}));
    EXPECT_EQ(m.calls(kTagMove)[0].a, 0x0017);
    EXPECT_EQ(m.calls(kTagMove)[0].y, kSolid);
    EXPECT_EQ(m.calls(kTagAnim)[0].x, kSolid);
  }
  // Outside the window the keep-alive check removes it.
  world();
  m.set(kOutside, 1);
  frame(kSolidMain, kSolid);
  EXPECT_EQ(m.field(wram::Sprite_Type, kSolid), 0);
}

// The push-out's cases: the side by the midpoint against the centre, the
// gap rule of the lower half, the surface test.
TEST_F(MovingSolidTest, PushOutPutsThePlayerOnTopOrUnderneathUnlessBelowTheSurface) {
  struct Case {
    const char* what;
    uint16_t player_y, mid, gap, surface;
    bool pushed, ground_test;
  };
  const Case cases[] = {
      {"upper half, onto the top", 0x0110, 0x0118, 0x0000, 0xFFFF, true, true},
      {"just above the centre", 0x0118, kCentre + 1, 0x0000, 0x0000, true, true},
      {"midpoint on the centre: lower rule, on the ground", 0x0108, kCentre, 0x0000, 0x0000, false, false},
      {"lower half, gap -7", 0x00FE, 0x0104, 0xFFF9, 0x0000, true, true},
      {"lower half, gap -6", 0x00FE, 0x0104, 0xFFFA, 0x0000, false, false},
      {"lower half, gap 5", 0x00FE, 0x0104, 0x0005, 0x0000, false, false},
      {"lower half, gap -$200", 0x0104, 0x0102, 0xFE00, 0x00F0, true, true},
      {"upper half, below the surface: undone", 0x0110, 0x0118, 0x0000, 0x0130, false, true},
      {"upper half, pushed Y one under the surface: undone", 0x0110, 0x0118, 0x0000, 0x0129, false, true},
      {"upper half, pushed Y on the surface: stays", 0x0110, 0x0118, 0x0000, 0x0128, true, true},
      {"lower half, under the surface after the push: undone", 0x00FE, 0x0104, 0xFFF0, 0x00F9, false, true},
      {"lower half, pushed Y on the surface: stays", 0x00FE, 0x0104, 0xFFF0, 0x00F8, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    world();
    m.set_field(wram::Sprite_YPos, kPlayer, k.player_y);
    player_box();
    m.set_field(wram::Sprite_SurfaceGap, kPlayer, k.gap);
    m.set(kContact, kPlayer);
    m.set(kMidpoint, k.mid);
    m.set(kSurface, k.surface);
    m.set(0x0078, 0x5555);
    const MachineOutcome o = call(kPushOut, kSolid, {.call_kind = kCallKindJsr});
    (void)o;
    // Independently: above the centre the player's bottom (Y - 8) goes to
    // the top, else its top (Y + 8) to the bottom.
    const bool upper = static_cast<int16_t>(kCentre - k.mid) < 0;
    const uint16_t moved = upper ? static_cast<uint16_t>(kTop + 8) : static_cast<uint16_t>(kBottom - 8);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kPlayer), k.pushed ? moved : k.player_y);
    EXPECT_EQ(m(0x0076), k.player_y);
    std::vector<uint16_t> tags = {kTagContact, kTagMidpoint};
    if (k.ground_test) {
      tags.push_back(kTagSurface);
      EXPECT_EQ(m.calls(kTagSurface)[0].x, kPlayer);
      EXPECT_EQ(m(kSurfaceDp82), kPlayer);
      EXPECT_EQ(m(0x0078), static_cast<uint16_t>(k.surface - moved - 1));
    } else {
      EXPECT_EQ(m(0x0078), 0x5555);
    }
    EXPECT_EQ(m.tags(), tags);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kSolid);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kPlayer), 0xFE40);
    EXPECT_EQ(m.field(wram::Sprite_ContactFlags, kPlayer), 0x0303);
    EXPECT_EQ(m.field(wram::Sprite_State, kPlayer), 0x0007);
    // From the pattern: nothing else changes.
    world(true);
    m.set_field(wram::Sprite_YPos, kPlayer, k.player_y);
    player_box();
    m.set_field(wram::Sprite_SurfaceGap, kPlayer, k.gap);
    m.set(kContact, kPlayer);
    m.set(kMidpoint, k.mid);
    m.set(kSurface, k.surface);
    const MachineOutcome p = call(kPushOut, kSolid, {.call_kind = kCallKindJsr});
    EXPECT_EQ(m.field(wram::Sprite_YPos, kPlayer), k.pushed ? moved : k.player_y);
    qel_test::DeclaredChanges declared{.results = {
                                           qel_test::dp_cells(0x88),       // the contact test: "dp $88 = the player's slot"
                                           qel_test::wram_cells(0x1B09),   // the midpoint routine: "into $1B09"
                                           qel_test::dp_cells(0x76),       // "dp $76 := the player's Sprite_YPos"
                                       }};
    if (k.pushed) declared.results.push_back(qel_test::field_cells(wram::Sprite_YPos, kPlayer));
    if (k.ground_test) {
      // "dp $78 := surface Y - the player's new Sprite_YPos - 1"; the probe's
      // stub notes the DP $82 it saw.
      declared.results.push_back(qel_test::dp_cells(0x78));
      declared.results.push_back(qel_test::wram_cells(kSurfaceDp82));
      declared.scratch.push_back(qel_test::wram_cells(wram::Collision_ProbeSlot));  // the probe: "$08AB ... used as scratch"
      if (!k.pushed) declared.results.push_back(qel_test::field_cells(wram::Sprite_YPos, kPlayer));
    }
    qel_test::expect_declared_changes(h, p, declared);
  }
  // No contact: nothing but the test.
  world();
  m.set(kContact, 0);
  call(kPushOut, kSolid, {.call_kind = kCallKindJsr});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagContact}));
  EXPECT_EQ(m.field(wram::Sprite_YPos, kPlayer), 0x0110);
}

const qel_test::RoutineRow kContactChainRows[] = {
#include "game/level_load/level_load_gameplay_helpers.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_tyre_contact.routine_rows.inc"
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};

// The push-out with its real contact chain: the tyre contact test, the box
// from the solid's pose ($0100-$0120 about X $0200), the player test on
// the fixed record $BB:A534 (the player's box 8 pixels each side and
// above and below its Y) and the overlap midpoint Y into $1B09 (the
// middle of the inner edges, which uses DP $76 as scratch before the push
// keeps the player's Y there). The surface probe stays a stub (no
// collision map). The expected Y is worked out here from the boxes: the
// midpoint above the centre $0110 puts the player's bottom on the top,
// else an airborne player (gap below -6) goes under the bottom; a pushed
// Y below the surface is taken back. Shared edges touch.
TEST_F(MovingSolidTest, PushOutThroughTheRealContactBoxesAndMidpoint) {
  qel_test::place_listings(h, {&qel_listing::level_load_gameplay_helpers, &qel_listing::ridden_objects_tyre_contact,
                               &qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap},
                           kContactChainRows);
  constexpr uint16_t kPose = 0x0040;
  qel_test::place_pose_boxes(h, {kPose}, {0xFFF0, 0xFFE0, 32, 32, 0, 0, 0, 0});
  h.place(qel_test::words_source(0xBBA534, {0xFFF8, 0xFFF8, 16, 16}));
  struct Case {
    uint16_t y, gap, surface;
  };
  const Case cases[] = {
      {0x0111, 0x0000, 0xFFFF}, {0x0110, 0x0000, 0xFFFF}, {0x0128, 0x0000, 0xFFFF}, {0x0129, 0x0000, 0xFFFF},
      {0x0118, 0x0000, 0x0128}, {0x0118, 0x0000, 0x0129}, {0x00FE, 0xFFF9, 0x0000}, {0x00FE, 0xFFFA, 0x0000},
      {0x00F8, 0xFF00, 0x0000}, {0x00F7, 0xFF00, 0x0000}, {0x0104, 0xFE00, 0x00F0}, {0x00FE, 0xFFF0, 0x00F9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "Y " << k.y << " gap " << k.gap << " surface " << k.surface);
    world();
    m.set_field(wram::Sprite_XPos, kSolid, 0x0200);
    m.set_field(wram::Sprite_YPos, kSolid, kBottom);
    m.set_field(wram::Sprite_Pose, kSolid, kPose);
    m.set(wram::Game_CurrentPlayer, 2);
    m.set_field(wram::Sprite_Var11A1, kPlayer, 0x0080);
    m.set_field(wram::Sprite_XPos, kPlayer, 0x0208);
    m.set_field(wram::Sprite_YPos, kPlayer, k.y);
    m.set_field(wram::Sprite_SurfaceGap, kPlayer, k.gap);
    m.set(kSurface, k.surface);
    // The model.
    const int bottom = static_cast<int16_t>(k.y - 8), top = static_cast<int16_t>(k.y + 8);
    const bool touch = bottom <= kTop && top >= kBottom;
    const int inner_bottom = std::max<int>(kBottom, bottom), inner_top = std::min<int>(kTop, top);
    const int mid = inner_bottom + ((inner_top - inner_bottom) >> 1);
    const bool upper = mid > kCentre;
    const bool airborne = static_cast<int16_t>(k.gap) < -6;
    const bool tried = touch && (upper || airborne);
    const uint16_t moved = upper ? static_cast<uint16_t>(kTop + 8) : static_cast<uint16_t>(kBottom - 8);
    const bool stays = tried && static_cast<int16_t>(k.surface - moved - 1) < 0;
    call(kPushOut, kSolid, {.call_kind = kCallKindJsr});
    EXPECT_EQ(m.field(wram::Sprite_YPos, kPlayer), stays ? moved : k.y);
    EXPECT_EQ(m.tags(), tried ? std::vector<uint16_t>{kTagSurface} : std::vector<uint16_t>{});
    if (touch) {
      EXPECT_EQ(m(0x1B09), static_cast<uint16_t>(mid));
      EXPECT_EQ(m(0x0076), k.y) << "the player's Y before the push, after the midpoint's scratch use";
    }
    if (tried) {
      EXPECT_EQ(m(kSurfaceDp82), kPlayer);
    }
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kSolid);
  }
}

// Done when: the moving solid pushes the player out natively. Frame after
// frame, a player sinking into the solid's upper half (its own gravity
// here worked by the test) is put back onto the top each frame; the solid's
// own fields other than its animation speed are untouched.
TEST_F(MovingSolidTest, SolidKeepsThePlayerOnItsTopFrameAfterFrame) {
  world();
  m.set(kContact, kPlayer);
  m.set(kMoveYSpeed, 0xFE00);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    m.set_field(wram::Sprite_YPos, kPlayer, static_cast<uint16_t>(kTop + 8 - 3 - n));
    player_box();
    m.set(kMidpoint, static_cast<uint16_t>(kTop - 1));
    frame(kSolidMain, kSolid);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kPlayer), kTop + 8);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kSolid), 0x0200);
    EXPECT_EQ(m.field(wram::Sprite_Type, kSolid), 0x0021);
    EXPECT_EQ(m.tags(),
              (std::vector<uint16_t>{kTagMove, kTagAnim, kTagContact, kTagMidpoint, kTagSurface, kTagWindowB}));
  }
  // An airborne player under it is put under its bottom.
  m.set_field(wram::Sprite_YPos, kPlayer, 0x0100);
  player_box();
  m.set_field(wram::Sprite_SurfaceGap, kPlayer, 0xFF00);
  m.set(kMidpoint, 0x0102);
  m.set(kSurface, 0x0040);
  frame(kSolidMain, kSolid);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kPlayer), kBottom - 8);
}

// Frame deadlines anywhere in a frame end as the uncut frame: a push that
// stays and one that is taken back.
TEST_F(MovingSolidTest, FrameEndsTheSameWhenCutAnywhere) {
  for (const uint16_t surface : {0xFFFF, 0x0130}) {
    SCOPED_TRACE(surface);
    world();
    player_box();
    m.set(kContact, kPlayer);
    m.set(kMidpoint, 0x0118);
    m.set(kSurface, surface);
    m.set(kMoveYSpeed, 0xFD00);
    const std::vector<uint32_t> yields = cut(kSolidMain, kSolid, {.x = 0x21 * 4});
    EXPECT_FALSE(yields.empty());
  }
}

}  // namespace
