// The minecart's boarding test, jump button, leap out, cart jump and sign
// extension: each run through the bodies and the interpreter on the same
// machine (which must agree), and the stated effects worked out here.
#include <gtest/gtest.h>

#include <utility>

#include "game/ridden_objects/tests/minecart_track_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"
#include "testsupport/declared_changes.h"

namespace minecart_track {
namespace {

using namespace wram;

class MinecartJump : public MinecartFixture {
 protected:
  void SetUp() override { MinecartFixture::SetUp(); }
  // A ridden cart on the track, moving down onto it, with the lead as its
  // rider and the second character aboard; the lead's B pressed long ago.
  void ridden_cart() {
    cart(m, 3);
    aboard(m);
    m.set_field(Sprite_YSpeed, kCart, 0xFE00);
    m.set(FrameCounter, 0x0100);
    m.set(Player_BPressFrame, 0x0010);
  }
  // Player `current` (1 the lead, 2 the second character) in control, at X
  // `x` with Y speed `yspeed` and class bits `cls`; returns its slot.
  uint16_t boarding_player(uint16_t current, uint16_t yspeed, uint16_t x, uint16_t cls) {
    m.set(Game_CurrentPlayer, current);
    const uint16_t p = current == 2 ? kSecond : kLead;
    m.set_field(Sprite_YSpeed, p, yspeed);
    m.set_field(Sprite_XPos, p, x);
    m.set_field(Sprite_Var11A1, p, cls);
    return p;
  }
  // The boarding test: its carry says whether the player in `slot` boards,
  // and one that boards is left in DP $88.
  void expect_board_test(uint16_t slot, bool boards) {
    const MachineOutcome o = run({kBoardTest});
    EXPECT_EQ(o.flag_c, boards);
    if (boards) {
      EXPECT_EQ(m(Hitbox_ScanSlot), slot);
    }
  }
};

TEST_F(MinecartJump, SignExtensionOfTheLowByte) {
  build(kRealJump);
  struct Case {
    uint16_t in, out;
  };
  const Case cases[] = {{0x1280, 0xFF80}, {0x127F, 0x007F}, {0xFF00, 0x0000}, {0x00FF, 0xFFFF},
                        {0x7F01, 0x0001}, {0x0000, 0x0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const MachineOutcome o = run({kSignExtend, kCallKindJsr, -1, -1, c.in});
    EXPECT_EQ(o.a, c.out);
    EXPECT_EQ(o.flag_n, (c.out & 0x8000) != 0);
    EXPECT_EQ(o.flag_z, c.out == 0);
  }
}

// Carry set only when the player may board, falls (Y speed negative) and
// its box test with mask $0041 succeeds; DP $88 is then the player.
TEST_F(MinecartJump, BoardingTestNeedsAFallingPlayerOverTheCart) {
  build(kRealJump);
  struct Case {
    const char* what;
    uint16_t may_board, current, yspeed, x, cls;
    bool boards;
  };
  const Case cases[] = {
      {"falling onto the cart", 1, 1, 0xFF00, 0x0140, 0x0001, true},
      {"second character falling onto the cart", 1, 2, 0xFF00, 0x0148, 0x0040, true},
      {"may not board", 0, 1, 0xFF00, 0x0140, 0x0001, false},
      {"rising", 1, 1, 0x0100, 0x0140, 0x0001, false},
      {"standing", 1, 1, 0x0000, 0x0140, 0x0001, false},
      {"falling beside the cart", 1, 1, 0xFF00, 0x0149, 0x0001, false},
      {"falling, class outside the mask", 1, 1, 0xFF00, 0x0140, 0x0008, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 1);
    players(m);
    m.set(kMayBoard, c.may_board);
    expect_board_test(boarding_player(c.current, c.yspeed, c.x, c.cls), c.boards);
    const bool boxed = c.may_board && (c.yspeed & 0x8000);
    std::vector<Call> want = {{kTagMayBoard, 0, kCart}};
    if (boxed) {
      want.push_back({kTagHitbox, 0, kCart});
      want.push_back({kTagOverlap, 0x0041, kCart});
    }
    std::vector<Call> got = m.log();
    for (Call& call : got) {
      if (call.tag != kTagOverlap) call.value = 0;
    }
    EXPECT_EQ(got, want);
    // From the pattern: nothing changes but the box and the overlap test's
    // words ("the cart's box into Hitbox_Current", "dp $88 = the player").
    m = Machine{};
    m.fill_with_pattern();
    cart(m, 1);
    players(m);
    m.set(kMayBoard, c.may_board);
    boarding_player(c.current, c.yspeed, c.x, c.cls);
    const MachineOutcome p = run({kBoardTest});
    EXPECT_EQ(p.flag_c, c.boards);
    qel_test::DeclaredChanges declared;
    if (boxed) declared.results = {qel_test::dp_cells(0xA6, 6), qel_test::dp_cells(0xB6)};
    if (c.boards) declared.results.push_back(qel_test::dp_cells(0x88));
    qel_test::expect_declared_changes(h, p, declared);
  }
}

// The boarding test with the real player slot, box routine and player
// test on pose boxes (the boarding-state test stays a stub). The cart's
// box from its pose: 8 pixels each side, 32 above its Y (top $80); a
// player's 4 each side and 16 above its feet at $80: boxes that share an
// edge touch, one pixel further they do not.
TEST_F(MinecartJump, BoardingTestThroughTheRealBoxAndPlayerTest) {
  build(kRealJump);
  qel_test::place_real_box_routines(h);
  constexpr uint16_t kCartPose = 0x0040, kPlayerPose = 0x0008;
  qel_test::place_pose_boxes(h, {kCartPose, kPlayerPose}, {0xFFF8, 0xFFE0, 16, 32, 0xFFFC, 0xFFF0, 8, 16, 0, 0, 0, 0});
  struct Case {
    const char* what;
    uint16_t current, yspeed, x, y, cls;
    bool boards;
  };
  const Case cases[] = {
      {"falling onto the cart", 1, 0xFF00, 0x0140, 0x0080, 0x0001, true},
      {"right edges shared", 1, 0xFF00, 0x014C, 0x0080, 0x0001, true},
      {"one past the right", 1, 0xFF00, 0x014D, 0x0080, 0x0001, false},
      {"left edges shared", 1, 0xFF00, 0x0134, 0x0080, 0x0001, true},
      {"one past the left", 1, 0xFF00, 0x0133, 0x0080, 0x0001, false},
      {"feet one above the top", 1, 0xFF00, 0x0140, 0x0081, 0x0001, false},
      {"second character falling onto the cart", 2, 0xFF00, 0x0148, 0x0080, 0x0040, true},
      {"rising", 1, 0x0100, 0x0140, 0x0080, 0x0001, false},
      {"falling, class outside the mask", 1, 0xFF00, 0x0140, 0x0080, 0x0008, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 1);
    m.set_field(Sprite_Pose, kCart, kCartPose);
    players(m);
    m.set(kMayBoard, 1);
    m.set_field(Sprite_Pose, kLead, kPlayerPose);
    m.set_field(Sprite_Pose, kSecond, kPlayerPose);
    const uint16_t p = boarding_player(c.current, c.yspeed, c.x, c.cls);
    m.set_field(Sprite_XPos, kLead + kSecond - p, 0x0400);
    m.set_field(Sprite_YPos, p, c.y);
    expect_board_test(p, c.boards);
    if (c.yspeed & 0x8000) {
      EXPECT_EQ(m(0x00B6), kCart) << "the box's owner";
    }
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMayBoard}));
  }
}

// The request window: B newly pressed now, or its last new press 0 to 11
// frames ago (the difference signed). The jump kind selects the routine
// through the table, in whichever order the table holds them.
TEST_F(MinecartJump, JumpButtonRequestsWithinTwelveFramesThroughTheKindTable) {
  struct Case {
    const char* what;
    uint16_t pressed, frame, press_frame;
    bool requested;
  };
  const Case cases[] = {
      {"new press, stale record", 0x8000, 0x0200, 0x0010, true},
      {"press this frame", 0x0000, 0x0200, 0x0200, true},
      {"11 frames ago", 0x0000, 0x0200, 0x01F5, true},
      {"12 frames ago", 0x0000, 0x0200, 0x01F4, false},
      {"recorded in the future", 0x0000, 0x0200, 0x0201, false},
      {"$8000 frames ago", 0x0000, 0x8200, 0x0200, false},
      {"other buttons only", 0x7FFF, 0x0200, 0x0010, false},
  };
  build(kRealJump);
  for (const bool leap_first : {true, false}) {
    h.place(table_source(leap_first));
    for (const uint16_t kind : {0, 1}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " kind " << kind << " leap first " << leap_first);
        m = Machine{};
        ridden_cart();
        // The second character rides in the first link: index 2.
        m.set_field(Sprite_Var1375, kCart, kSecond);
        m.set_field(Sprite_Var13E9, kCart, kLead);
        m.set_field(Sprite_Var152D, kCart, kind);
        m.set(FrameCounter, c.frame);
        m.set(Player_PressedButtons + 2, c.pressed);
        m.set(Player_BPressFrame + 2, c.press_frame);
        m.set(Player_PressedButtons, 0x8000);
        m.set(Player_BPressFrame, c.frame);
        run({kJumpCheck});
        const bool leaps = c.requested && (kind == 0) == leap_first;
        const bool jumps = c.requested && !leaps;
        EXPECT_EQ(f(Sprite_State), leaps ? 2 : jumps ? 5 : 3);
        EXPECT_EQ(f(Sprite_YSpeed), jumps ? 0x0900 : 0xFE00);
        EXPECT_EQ(f(Sprite_Var1375), leaps ? 0 : kSecond);
        std::vector<uint16_t> want;
        if (leaps) want.push_back(kTagLeave);
        if (c.requested) want.push_back(kTagSound2);
        EXPECT_EQ(m.tags(), want);
      }
    }
  }
}

TEST_F(MinecartJump, LeapingOutClearsBothRiderLinks) {
  build(kRealJump);
  ridden_cart();
  const Machine before = m;
  const MachineOutcome o = run({kLeapOut});
  EXPECT_EQ(o.x, kCart);
  expect_writes(before, m,
                {{Sprite_State + kCart, 2},
                 {Sprite_Var1375 + kCart, 0},
                 {Sprite_Var13E9 + kCart, 0},
                 {Sprite_State + kLead, 0x002F},
                 {Sprite_YSpeed + kLead, 0x0800}});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagLeave, kTagSound2}));
  EXPECT_EQ(m.log().back().value, 0x005F);
}

TEST_F(MinecartJump, CartJumpsOnlyOnTheGroundWhileMovingDown) {
  build(kRealJump);
  struct Case {
    uint16_t gap, yspeed, target;
  };
  const Case cases[] = {{0, 0xFE00, 9},  {0, 0xFE00, 4},  {0, 0xFFFF, 6}, {0, 0xF800, 7},
                        {0, 0x8000, 0xFFF0}, {3, 0xFE00, 8}, {0, 0x0000, 8}, {0, 0x0300, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << " speed " << c.yspeed << " target " << c.target);
    m = Machine{};
    cart(m, 3);
    m.set_field(Sprite_SurfaceGap, kCart, c.gap);
    m.set_field(Sprite_YSpeed, kCart, c.yspeed);
    m.set_field(Sprite_Var11D5, kCart, c.target);
    m.set_field(Sprite_AnimSpeed, kCart, 0x0033);
    m.set_field(Sprite_Var1341, kCart, 0x0007);
    m.set_field(Sprite_Var145D, kCart, 0x0011);
    const Machine before = m;
    const MachineOutcome o = run({kCartJump});
    EXPECT_EQ(o.x, kCart);
    if (c.gap != 0 || !(c.yspeed & 0x8000)) {
      expect_writes(before, m, {});
      EXPECT_TRUE(m.log().empty());
      continue;
    }
    expect_writes(before, m,
                  {{Sprite_YSpeed + kCart, 0x0900},
                   {Sprite_State + kCart, 5},
                   {Sprite_AnimSpeed + kCart, 0},
                   {Sprite_Var11D5 + kCart, static_cast<uint16_t>(c.target <= 6 ? c.target : 6)},
                   {Sprite_Var1341 + kCart, 2},
                   {Sprite_Var145D + kCart, 0}});
    EXPECT_EQ(m.log(), (std::vector<Call>{{kTagSound2, 0x005F, kCart}}));
  }
}

// A buffered press keeps requesting: 3 pixels above the track nothing
// happens; on the first frame of the window on the ground the cart jumps.
TEST_F(MinecartJump, BufferedPressJumpsOnTheFirstFrameOnTheGround) {
  build(kRealJump, false);
  ridden_cart();
  m.set_field(Sprite_Var152D, kCart, 0);
  m.set(Player_BPressFrame, 0x0100);
  const uint16_t gaps[] = {3, 3, 2, 0};
  int frame = 0;
  for (const uint16_t gap : gaps) {
    SCOPED_TRACE(frame);
    m.set(FrameCounter, static_cast<uint16_t>(0x0100 + frame));
    m.set_field(Sprite_SurfaceGap, kCart, gap);
    run({kJumpCheck});
    EXPECT_EQ(f(Sprite_State), gap ? 3 : 5);
    EXPECT_EQ(m.tags(), gap ? std::vector<uint16_t>{} : std::vector<uint16_t>{kTagSound2});
    ++frame;
  }
}

// Done when: boarding, leaping off and the cart jump run natively. A
// struck cart is landed in by the falling player (the boarding test), its
// jump starts in the same frame (state 16); later, ridden again, a press
// of B leaps the rider out (state 2) or jumps the cart (state 5). Every
// step runs through the bodies and the interpreter, which must agree.
TEST_F(MinecartJump, BoardingLeapingOffAndTheCartJumpRunNatively) {
  build(kRealAll);
  cart(m, 15);
  players(m);
  m.set(kMayBoard, 1);
  m.set_field(Sprite_YSpeed, kLead, 0xFC00);
  m.set_field(Sprite_XPos, kLead, 0x0144);
  m.set_field(Sprite_Var11A1, kLead, 0x0001);
  m.set_field(Sprite_YSpeed, kCart, 0xFE00);
  run({kState15, kCallKindJsl});
  EXPECT_EQ(f(Sprite_State), 16);
  EXPECT_EQ(f(Sprite_State, kLead), 0x002E);
  EXPECT_EQ(f(Sprite_YSpeed), 0x0900);
  EXPECT_EQ(f(Sprite_Var1341), 2);
  // State 15 asks whether the cart may be taken, then the boarding test asks again.
  EXPECT_EQ(m.tags(),
            (std::vector<uint16_t>{kTagMayBoard, kTagMayBoard, kTagHitbox, kTagOverlap, kTagBoarding, kTagSound2}));

  for (const uint16_t kind : {1, 0}) {
    SCOPED_TRACE(kind);
    m.set_field(Sprite_State, kCart, 3);
    m.set_field(Sprite_Var1375, kCart, kLead);
    m.set_field(Sprite_Var13E9, kCart, kSecond);
    m.set_field(Sprite_SurfaceGap, kCart, 0);
    m.set_field(Sprite_YSpeed, kCart, 0xFE00);
    m.set_field(Sprite_Var152D, kCart, kind);
    m.set(Player_PressedButtons, 0x8000);
    run({kJumpCheck});
    EXPECT_EQ(f(Sprite_State), kind ? 5 : 2);
    EXPECT_EQ(f(Sprite_Var13E9), kind ? kSecond : 0);
  }
}

TEST_F(MinecartJump, DeadlineCutsEndAsTheWholeRun) {
  build(kRealJump);
  // Jump kind 1 jumps the cart, kind 0 leaps out; both play the sound.
  for (const auto& [kind, jump] : {std::pair<uint16_t, uint32_t>{1, kCartJump}, {0, kLeapOut}}) {
    SCOPED_TRACE(kind);
    m = Machine{};
    ridden_cart();
    m.set_field(Sprite_Var152D, kCart, kind);
    m.set(Player_PressedButtons, 0x8000);
    const std::vector<uint32_t> yields = cut_entry(h, m, {kJumpCheck});
    EXPECT_TRUE(has(yields, jump));
    EXPECT_TRUE(has(yields, kJumpSound));
  }
  m = Machine{};
  cart(m, 1);
  players(m);
  m.set(kMayBoard, 1);
  m.set_field(Sprite_YSpeed, kLead, 0xFC00);
  m.set_field(Sprite_XPos, kLead, 0x0140);
  m.set_field(Sprite_Var11A1, kLead, 0x0001);
  cut_entry(h, m, {kBoardTest});
}

}  // namespace
}  // namespace minecart_track
