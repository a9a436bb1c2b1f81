// The player hanging on the swinging rope: the lookup's accumulator kept in
// the active-slot word; the placement's pose from the rope's pose (mirrored
// for a flipped rope), the hand tables' X and Y offsets, the slide down the
// hand-hold line; the rope that is not held placing nobody; the partner in
// state $33; and, frame after frame through the rope's bodies, the hanging
// player following the rope's angle.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/rope_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace rope_tests;

// The placement as the hanging step states it, from the rope's fields and
// the hand tables of this image (or a patched entry).
struct Placed {
  uint16_t pose, x, y;
  uint16_t d, base;
};
struct HandBytes {
  uint8_t x, y;
};
HandBytes hand(uint16_t slot, int i) {
  return slot == 2 ? HandBytes{hand_x2(i), hand_y2(i)} : HandBytes{hand_xo(i), hand_yo(i)};
}
Placed expected_placement(uint16_t slot, uint16_t rope_pose, bool flip, uint16_t rope_x, uint16_t rope_y,
                          uint16_t slide, uint16_t hold, uint16_t player_y, HandBytes b) {
  Placed p{};
  p.base = slot == 2 ? 0x063C : 0x0E38;
  p.d = static_cast<uint16_t>(rope_pose - 0x2670);
  if (flip) p.d = static_cast<uint16_t>(0x78 - p.d);
  p.pose = static_cast<uint16_t>(p.base + (slide ? 0x78 : p.d));
  const int sx = static_cast<int8_t>(b.x);
  if (slide) {
    p.x = hold;
    p.y = static_cast<uint16_t>(player_y + slide);
  } else {
    p.x = static_cast<uint16_t>(rope_x - sx - 0x16);
    p.y = static_cast<uint16_t>(rope_y + b.y - 0x100);
  }
  return p;
}

class RopeHangTest : public RopeRig {
 protected:
  void rope_at(uint16_t pose, uint16_t attr, uint16_t slide = 0, uint16_t hold = 0x0777) {
    m.set_rope(wram::Sprite_Type, 0x31);
    m.set_rope(wram::Sprite_State, 1);
    m.set_rope(wram::Sprite_XPos, 0x0480);
    m.set_rope(wram::Sprite_YPos, 0x0300);
    m.set_rope(wram::Sprite_Pose, pose);
    m.set_rope(wram::Sprite_OamAttr, attr);
    m.set_rope(wram::Sprite_Var1491, slide);
    m.set_rope(wram::Sprite_Var14C5, hold);
    m.set(wram::Rope_HeldSlot, kRope);
  }
  // Replaces entry i of the hand tables of `slot` in the image.
  void patch_hand(uint16_t slot, int i, HandBytes b) {
    const uint32_t xt = slot == 2 ? 0xBF958A : 0xBF95C8, yt = slot == 2 ? 0xBF95A9 : 0xBF95E7;
    h.place("org " + qel_test::long_address(xt + static_cast<uint32_t>(i)) + "\n db $" + qel_test::hex_byte(b.x) +
            "\norg " + qel_test::long_address(yt + static_cast<uint32_t>(i)) + "\n db $" + qel_test::hex_byte(b.y) +
            "\n");
  }
};

// One placement, Y = the player: pose base + d (base + $78 while sliding),
// X = rope X - sx - $16 and Y = rope Y + y byte - $100, or sliding: Y moved by
// the slide step and X the hand-hold. The scratch words and the data bank
// as stated.
TEST_F(RopeHangTest, PlacementPosesAndPlacesThePlayerFromTheHandTables) {
  struct Case {
    uint16_t slot, pose, attr, slide;
    int patch;  // table entry to patch, -1 none
    HandBytes bytes;
  };
  const Case cases[] = {
      {2, 0x2670, 0x4000, 0, -1, {}},           // flipped d = 0: base + $78, index 30
      {2, 0x26E8, 0x0000, 0, -1, {}},           // the same pose and index unflipped
      {4, 0x2670, 0x4000, 0, -1, {}},           {4, 0x26A0, 0x3000, 0, -1, {}},
      {2, 0x2694, 0xF000, 0, -1, {}},           {2, 0x2680, 0x0000, 0, 4, {0x00, 0xFF}},
      {4, 0x2680, 0x0000, 0, 4, {0x80, 0x00}},  {2, 0x26B0, 0x0000, 0, 16, {0x7F, 0x01}},
      {4, 0x26B0, 0x4000, 0, 14, {0x01, 0x80}}, {2, 0x26B0, 0x0000, 0xFFFC, -1, {}},
      {4, 0x2678, 0x4000, 0xFFFC, -1, {}},      {2, 0x26C0, 0x0000, 0x0010, -1, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "slot " << k.slot << " pose " << k.pose << " attr " << k.attr
                                      << " slide " << k.slide);
    start_with_players();
    rope_at(k.pose, k.attr, k.slide, 0x0555);
    m.set_field(wram::Sprite_YPos, k.slot, 0x02A0);
    const bool flip = (k.attr & 0x4000) != 0;
    const uint16_t d = flip ? static_cast<uint16_t>(0x78 - (k.pose - 0x2670)) : static_cast<uint16_t>(k.pose - 0x2670);
    const int i = d >> 2;
    if (k.patch >= 0) {
      ASSERT_EQ(k.patch, i);
      patch_hand(k.slot, i, k.bytes);
    }
    const HandBytes b = k.patch >= 0 ? k.bytes : hand(k.slot, i);
    const MachineOutcome o = near(kPlace, kRope, {.y = k.slot, .db = 0xB6});
    if (HasFatalFailure()) return;
    const Placed p = expected_placement(k.slot, k.pose, flip, 0x0480, 0x0300, k.slide, 0x0555, 0x02A0, b);
    EXPECT_EQ(m.field(wram::Sprite_Pose, k.slot), p.pose);
    EXPECT_EQ(m.field(wram::Sprite_XPos, k.slot), p.x);
    EXPECT_EQ(m.field(wram::Sprite_YPos, k.slot), p.y);
    EXPECT_EQ(m(0x004C), p.d);
    EXPECT_EQ(m(0x0052), p.base);
    EXPECT_EQ(m(0x0076) & 0xFF, b.y);
    EXPECT_EQ(m(0x0078), k.slot);
    EXPECT_EQ(o.db, 0xBF);
    const uint16_t other = k.slot == 2 ? 4 : 2;
    EXPECT_EQ(m.field(wram::Sprite_Pose, other), other == 2 ? 0x0111 : 0x0222);
    if (k.patch >= 0) patch_hand(k.slot, i, hand(k.slot, i));  // the image's entry back
  }
}

// The stated edge cases in numbers: a Y byte of $FF places the player one
// pixel below the rope's Y, 0 places it 256 below; an X byte of 0 puts it at
// rope X - $16, $80 and above to the right of that, $01-$7F to the left.
TEST_F(RopeHangTest, HandOffsetsPlaceThePlayerAroundTheRope) {
  struct Case {
    HandBytes b;
    int dx, dy;  // from rope X - $16 and from rope Y
  };
  const Case cases[] = {{{0x00, 0xFF}, 0, -1}, {{0x00, 0x00}, 0, -256}, {{0x80, 0x10}, 128, -240},
                        {{0xFF, 0x10}, 1, -240}, {{0x01, 0x10}, -1, -240}, {{0x7F, 0x10}, -127, -240}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "x " << int(k.b.x) << " y " << int(k.b.y));
    start_with_players();
    rope_at(0x2680, 0x0000);
    patch_hand(2, 4, k.b);
    near(kPlace, kRope, {.y = kLead});
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.field(wram::Sprite_XPos, kLead), static_cast<uint16_t>(0x0480 - 0x16 + k.dx));
    EXPECT_EQ(m.field(wram::Sprite_YPos, kLead), static_cast<uint16_t>(0x0300 + k.dy));
  }
}

// A rope that is not the held one writes nothing of the player and leaves
// the data bank; only the slot and pose base scratch words are written.
TEST_F(RopeHangTest, RopeThatIsNotHeldPlacesNobody) {
  place_players(m);
  rope_at(0x2690, 0x0000);
  m.set(wram::Rope_HeldSlot, kOtherRope);
  Machine before = m;
  const MachineOutcome o = near(kPlace, kRope, {.y = kSecond, .db = 0xB6});
  if (HasFatalFailure()) return;
  EXPECT_EQ(o.db, 0xB6);
  before.set(0x0078, kSecond);
  before.set(0x0052, 0x0E38);
  before.set(wram::Sprite_CurrentSlot, kRope);
  qel_test::expect_low_ram_as(m, before, 0x1E00);
}

// The entry keeps the lookup's A in $1923: 2 x Game_CurrentPlayer for 1 and
// 2, the word itself for 0 (the active player is then slot 2 and the
// partner test reads slot 6). The active player in state $26 is placed,
// then the partner with $1271 bit 15 set in state $33, after the rope's
// slide step was cleared.
TEST_F(RopeHangTest, EntryKeepsTheLookupAndPlacesTheActivePlayerAndThePartner) {
  struct Case {
    uint16_t current, stored, active, partner;
  };
  const Case cases[] = {{1, 2, 2, 4}, {2, 4, 4, 2}, {0, 0, 2, 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "player " << k.current);
    start_with_players();
    m.set(wram::Game_CurrentPlayer, k.current);
    rope_at(0x26A0, 0x0000, 0xFFFC, 0x0456);
    m.set_field(wram::Sprite_State, k.active, 0x26);
    m.set_field(wram::Sprite_YPos, k.active, 0x0290);
    m.set_field(wram::Sprite_State, k.partner, 0x33);
    m.set_field(wram::Sprite_Var1271, k.partner, 0x8001);
    near(kHang);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m(wram::Player_ActiveSlot), k.stored);
    // The active player slides (the rope reported the slide step) ...
    const Placed a = expected_placement(k.active, 0x26A0, false, 0x0480, 0x0300, 0xFFFC, 0x0456, 0x0290,
                                        hand(k.active, 12));
    EXPECT_EQ(m.field(wram::Sprite_Pose, k.active), a.pose);
    EXPECT_EQ(m.field(wram::Sprite_XPos, k.active), a.x);
    EXPECT_EQ(m.field(wram::Sprite_YPos, k.active), 0x028C);
    // ... and the partner hangs by the tables, the slide step cleared first.
    const Placed p = expected_placement(k.partner, 0x26A0, false, 0x0480, 0x0300, 0, 0, 0, hand(k.partner, 12));
    EXPECT_EQ(m.field(wram::Sprite_Pose, k.partner), p.pose);
    EXPECT_EQ(m.field(wram::Sprite_XPos, k.partner), p.x);
    EXPECT_EQ(m.field(wram::Sprite_YPos, k.partner), p.y);
    EXPECT_EQ(m.rope(wram::Sprite_Var1491), 0);
    EXPECT_EQ(m(0x0078), k.partner);
  }
  // From the pattern, player 2 under control and both placed: the step
  // changes only `Player_ActiveSlot`, the two players' pose and place, the
  // rope's cleared slide step and its scratch words.
  m = Machine{};
  m.fill_with_pattern();
  place_players(m);
  m.set(wram::Game_CurrentPlayer, 2);
  rope_at(0x26A0, 0x0000, 0xFFFC, 0x0456);
  m.set_field(wram::Sprite_State, kSecond, 0x26);
  m.set_field(wram::Sprite_YPos, kSecond, 0x0290);
  m.set_field(wram::Sprite_State, kLead, 0x33);
  m.set_field(wram::Sprite_Var1271, kLead, 0x8001);
  const MachineOutcome o = near(kHang);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kSecond), 0x028C);
  qel_test::DeclaredChanges declared{.results = {qel_test::wram_cells(wram::Player_ActiveSlot),
                                                 qel_test::field_cells(wram::Sprite_Var1491, kRope)}};
  for (const uint16_t who : {kLead, kSecond}) {
    for (const uint16_t field : {wram::Sprite_Pose, wram::Sprite_XPos, wram::Sprite_YPos}) {
      declared.results.push_back(qel_test::field_cells(field, who));  // "written on the player being placed"
    }
  }
  // "Scratch words: dp $4C (pose offset), dp $52 (pose base), dp $76
  // (Y-offset byte), dp $78 (the placed player's slot)."
  declared.scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x52), qel_test::dp_cells(0x76),
                      qel_test::dp_cells(0x78)};
  qel_test::expect_declared_changes(h, o, declared);
}

// Nobody is placed while the active player does not hang on a rope; a
// partner whose $1271 bit 15 is clear or whose state is not $33 is left as
// it is, and the slide step stays.
TEST_F(RopeHangTest, PlayersNotHangingAreLeftAlone) {
  struct Case {
    uint16_t active_state, partner_state, partner_flags;
    bool active_placed;
  };
  const Case cases[] = {{0x25, 0x33, 0x8000, false}, {0x00, 0x33, 0x8000, false}, {0x26, 0x33, 0x7FFF, true},
                        {0x26, 0x26, 0x8000, true},  {0x26, 0x32, 0xFFFF, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "active " << k.active_state << " partner " << k.partner_state
                                      << " flags " << k.partner_flags);
    start_with_players();
    rope_at(0x26A0, 0x0000, 0xFFFC, 0x0456);
    m.set_field(wram::Sprite_State, kLead, k.active_state);
    m.set_field(wram::Sprite_State, kSecond, k.partner_state);
    m.set_field(wram::Sprite_Var1271, kSecond, k.partner_flags);
    const MachineOutcome o = near(kHang, kRope, {.db = 0xB6});
    if (HasFatalFailure()) return;
    EXPECT_EQ(m(wram::Player_ActiveSlot), 2);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kLead), k.active_placed ? 0x063C + 0x78 : 0x0111);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kSecond), 0x0280);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kSecond), 0x0100);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kSecond), 0x0222);
    EXPECT_EQ(m.rope(wram::Sprite_Var1491), 0xFFFC);
    EXPECT_EQ(o.db, k.active_placed ? 0xBF : 0xB6);
  }
}

// Deadline cuts through both placements end as the whole call.
TEST_F(RopeHangTest, HangingStepCutAtTheDeadlineEndsAsTheWholeCall) {
  place_players(m);
  rope_at(0x26A0, 0x4000, 0xFFFC, 0x0456);
  m.set_field(wram::Sprite_State, kLead, 0x26);
  m.set_field(wram::Sprite_State, kSecond, 0x33);
  m.set_field(wram::Sprite_Var1271, kSecond, 0x8000);
  const std::vector<uint32_t> yields = cut(kHang, kRope, {.call_kind = kCallKindJsr});
  if (HasFatalFailure()) return;
  EXPECT_TRUE(has(yields, kHang));
  EXPECT_TRUE(has(yields, kHangPair));
  EXPECT_TRUE(has(yields, kPlace));
}

// Done when: a player hanging on a swinging rope is posed and placed
// natively. The rope swings through its main's bodies with the lead
// character hanging (and, for a stretch, sliding) and the second character
// hanging as partner: every frame both take their pose and place from the
// rope's new pose and X.
TEST_F(RopeHangTest, HangingPlayerIsPosedAndPlacedNatively) {
  place_players(m);
  rope_at(0x2670, 0x0000);
  m.set_rope(wram::Sprite_Var1375, 0x0480);
  m.set_field(wram::Sprite_State, kLead, 0x26);
  m.set_field(wram::Sprite_State, kSecond, 0x33);
  m.set_field(wram::Sprite_Var1271, kSecond, 0x8000);
  m.set_field(wram::Sprite_YPos, kLead, 0x0280);
  uint16_t counter = 0x0031;
  for (int f = 0; f < 24; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    ++counter;
    const bool sliding = f >= 8 && f < 14;
    m.set(wram::FrameCounter, counter);
    m.set(kReach, 1);
    m.set(kSlide, sliding ? 0xFFFC : 0);
    m.set(kHold, static_cast<uint16_t>(0x0470 + f));
    const uint16_t lead_y = m.field(wram::Sprite_YPos, kLead);
    frame_native(kSwingMain);
    if (HasFatalFailure()) return;
    const uint16_t pose = m.rope(wram::Sprite_Pose), x = m.rope(wram::Sprite_XPos);
    const bool flip = (m.rope(wram::Sprite_OamAttr) & 0x4000) != 0;
    const uint16_t d = flip ? static_cast<uint16_t>(0x78 - (pose - 0x2670)) : static_cast<uint16_t>(pose - 0x2670);
    const Placed a = expected_placement(kLead, pose, flip, x, 0x0300, sliding ? 0xFFFC : 0,
                                        static_cast<uint16_t>(0x0470 + f), lead_y, hand(kLead, d >> 2));
    ASSERT_EQ(m.field(wram::Sprite_Pose, kLead), a.pose);
    ASSERT_EQ(m.field(wram::Sprite_XPos, kLead), a.x);
    ASSERT_EQ(m.field(wram::Sprite_YPos, kLead), a.y);
    const Placed p = expected_placement(kSecond, pose, flip, x, 0x0300, 0, 0, 0, hand(kSecond, d >> 2));
    ASSERT_EQ(m.field(wram::Sprite_Pose, kSecond), p.pose);
    ASSERT_EQ(m.field(wram::Sprite_XPos, kSecond), p.x);
    ASSERT_EQ(m.field(wram::Sprite_YPos, kSecond), p.y);
  }
}

// Done when: a player hanging on the swinging rope follows the rope's angle,
// frame after frame with the rope's steps and the hanging steps as bodies,
// identical through bodies and interpreter. Over more than half a swing the
// lead character's pose is its hanging base plus the rope's mirrored pose
// offset, and its place moves with the rope's X (sway included) by the
// hand tables; the rope turns over at phase $20 and the player with it.
TEST_F(RopeHangTest, HangingPlayerFollowsTheRopesAngleThroughTheSwing) {
  place_players(m);
  rope_at(0x2670, 0x0000);
  m.set_rope(wram::Sprite_Var1375, 0x0480);
  m.set_rope(wram::Sprite_Var14F9, 0x0003);
  m.set_field(wram::Sprite_State, kLead, 0x26);
  uint16_t counter = 0x0100;
  std::vector<uint16_t> poses;
  bool flipped = false, unflipped = false;
  for (int f = 0; f < 76; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    ++counter;
    m.set(wram::FrameCounter, counter);
    frame_native(kSwingMain);
    if (HasFatalFailure()) return;
    const int p = phase(counter, 3);
    const bool flip = (p & 0x20) != 0;
    (flip ? flipped : unflipped) = true;
    const uint16_t rope_pose = swing_pose(p);
    ASSERT_EQ(m.rope(wram::Sprite_Pose), rope_pose);
    const uint16_t rope_x = static_cast<uint16_t>(0x0480 + x_offset(rope_pose, flip) + ((counter & 1) ? swing_sway(p) : 0));
    ASSERT_EQ(m.rope(wram::Sprite_XPos), rope_x);
    const uint16_t d = flip ? static_cast<uint16_t>(0x78 - 4 * swing_index(p)) : static_cast<uint16_t>(4 * swing_index(p));
    ASSERT_EQ(m.field(wram::Sprite_Pose, kLead), 0x063C + d);
    const int sx = static_cast<int8_t>(hand_x2(d >> 2));
    ASSERT_EQ(m.field(wram::Sprite_XPos, kLead), static_cast<uint16_t>(rope_x - sx - 0x16));
    ASSERT_EQ(m.field(wram::Sprite_YPos, kLead), static_cast<uint16_t>(0x0300 + hand_y2(d >> 2) - 0x100));
    poses.push_back(m.field(wram::Sprite_Pose, kLead));
  }
  // Both halves of the cycle show: poses of the unflipped and the mirrored
  // rope alike, most of the character's 31 hanging poses.
  std::sort(poses.begin(), poses.end());
  EXPECT_GE(std::unique(poses.begin(), poses.end()) - poses.begin(), 24);
  EXPECT_TRUE(flipped && unflipped);
}

}  // namespace
