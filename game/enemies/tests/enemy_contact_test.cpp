// The shared contact routines: the hit-consume test takes defeating hits
// (1 and $0020) with the defeat sound and drops any other event; the touch
// tests hurt the player under control (event 1 on its slot, the contact
// effect from $B5:884B) or spare it by the stomp rules and the height test.
// Every run is the body against the interpreter on the same image; the
// outcomes are checked against the rules as stated, worked out here.
#include "game/enemies/tests/enemy_contact_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"

namespace {

using namespace enemy_contact_test;

constexpr uint16_t kEnemy = 0x0A;
constexpr uint16_t kEnemyX = 0x0300, kEnemyY = 0x0100;

// A player character for the stomp rules.
struct Player {
  uint16_t flags, anim, contact;
  int d;  // enemy box top minus player box bottom
};

class EnemyContactTest : public EnemyContactFixtureTest {
 protected:
  void world() override {
    m.set_field(wram::Sprite_Type, kEnemy, 0x05);
    m.set_field(wram::Sprite_XPos, kEnemy, kEnemyX);
    m.set_field(wram::Sprite_YPos, kEnemy, kEnemyY);
  }
  // The player under control (slot 2 or 4) placed so that its box bottom
  // lies `d` pixels below the enemy's box top (d = enemy top - player
  // bottom); `touching` false puts it far away.
  // The character in `player` (2 or 4) as `p`: its box, flags, requested
  // animation and contact word; the other character's words would decide
  // the other way.
  void put_player(uint16_t player, const Player& p) {
    place_player(player, p.d);
    const uint16_t index = player - 2, other = 2 - index;
    m.set(wram::Player_CharFlags + index, p.flags);
    m.set(wram::Player_RequestedAnimation + index, p.anim);
    m.set_field(wram::Sprite_ContactFlags, player, p.contact);
    m.set(wram::Player_CharFlags + other, p.flags ^ 0x0080);
    m.set(wram::Player_RequestedAnimation + other, p.anim == 23 ? 0 : 23);
  }
  void place_player(uint16_t slot, int d, bool touching = true) {
    m.set(wram::Game_CurrentPlayer, slot / 2);
    const uint16_t top = kEnemyY + 16;
    m.set_field(wram::Sprite_XPos, slot, touching ? kEnemyX + 4 : kEnemyX + 0x80);
    m.set_field(wram::Sprite_YPos, slot, static_cast<uint16_t>(top - d));
  }
  bool hurt(uint16_t slot) const { return f(wram::Sprite_HitEvent, slot) == 1; }
};

// ---- hit consume ----

TEST_F(EnemyContactTest, HitConsumeTakesEvents1And20AndDropsAnyOther) {
  struct Case {
    uint16_t event;
    bool defeats;
  };
  const Case cases[] = {{0x0000, false}, {0x0001, true},  {0x0020, true},  {0x0004, false},
                        {0x0008, false}, {0x0040, false}, {0x8001, false}, {0x0021, false}};
  for (const uint32_t entry : {0xBFC6CDu, 0xBFC6C9u}) {
    for (const Case k : cases) {
      SCOPED_TRACE(hex4(entry) + " event " + hex4(k.event));
      fresh_patterned();
      m.set_field(wram::Sprite_HitEvent, kEnemy, k.event);
      const MachineOutcome o = run(entry, kEnemy, entry == 0xBFC6C9 ? kCallKindJsl : kCallKindJsr);
      // Nothing changes but the event.
      qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_HitEvent, kEnemy)}});
      EXPECT_EQ(o.flag_c, k.defeats ? 1 : 0);
      EXPECT_EQ(f(wram::Sprite_HitEvent, kEnemy), 0);
      // X is the current slot on every return, the sound started or not.
      EXPECT_EQ(o.x, kEnemy);
      if (k.defeats) {
        ASSERT_EQ(m.ids(), ids({kDefeatSound}));
        EXPECT_EQ(m.log()[0].slot, kEnemy);
        EXPECT_EQ(m.log()[0].event, 0) << "the event is cleared before the sound";
      } else {
        EXPECT_TRUE(m.log().empty());
      }
    }
  }
}

// ---- touch and outcome ----

TEST_F(EnemyContactTest, TouchHurtsThePlayerUnderControlAndSpawnsTheContactEffect) {
  struct Case {
    uint32_t entry;
    uint8_t kind;
    uint16_t player;
    bool touching, spawn_fails;
  };
  const Case cases[] = {
      {0xBFC6F2, kCallKindJsr, 2, true, false}, {0xBFC6EE, kCallKindJsl, 4, true, false},
      {0xBFC6F2, kCallKindJsr, 2, true, true},  {0xBFC6F2, kCallKindJsr, 2, false, false},
      {0xBFC6EE, kCallKindJsl, 4, false, false},
  };
  for (const Case k : cases) {
    SCOPED_TRACE(hex4(k.entry) + " player " + std::to_string(k.player) + (k.touching ? " touching" : " apart") +
                 (k.spawn_fails ? " no free slot" : ""));
    fresh_patterned();
    m.set(kSpawnFails, k.spawn_fails);
    m.set_field(wram::Sprite_Type, kEffectSlot, 0);  // the effect's slot is free
    place_player(k.player, 12, k.touching);
    m.set_field(wram::Sprite_HitEvent, 2, 0);
    m.set_field(wram::Sprite_HitEvent, 4, 0);
    const MachineOutcome o = run(k.entry, kEnemy, k.kind);
    // Nothing changes but the hurt player's event and what the box, overlap
    // and spawn stand-ins write.
    qel_test::expect_declared_changes(
        h, o, {.results = joined(joined(box_and_overlap(), contact_effect()),
                                 {qel_test::field_cells(wram::Sprite_HitEvent, k.player)})});
    const std::vector<Call> log = m.log();
    EXPECT_EQ(o.flag_c, k.touching ? 1 : 0);
    EXPECT_EQ(hurt(k.player), k.touching);
    EXPECT_EQ(f(wram::Sprite_HitEvent, 6 - k.player), 0) << "the other character is never touched";
    if (!k.touching) {
      EXPECT_EQ(m.ids(), ids({kHitbox, kOverlap}));
      continue;
    }
    ASSERT_EQ(m.ids(), ids({kHitbox, kOverlap, kSpawnHigh}));
    EXPECT_EQ(log[1].a, 1) << "collision mask 1";
    EXPECT_EQ(log[2].y, kEffectTemplate);
    EXPECT_EQ(f(wram::Sprite_Type, kEffectSlot), k.spawn_fails ? 0 : kEffectType);
  }
}

TEST_F(EnemyContactTest, ContactOutcomeHurtsTheTouchedSlotAndAlwaysSetsTheCarry) {
  for (const uint32_t entry : {0xBFC745u, 0xBFC756u}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(hex4(entry) + (fails ? " no free slot" : ""));
      fresh();
      m.set(kSpawnFails, fails);
      m.set(wram::Hitbox_ScanSlot, 4);
      const MachineOutcome o = run(entry, kEnemy, entry == 0xBFC756 ? kCallKindJsl : kCallKindJsr);
      EXPECT_EQ(o.flag_c, 1);
      EXPECT_TRUE(hurt(4));
      EXPECT_FALSE(hurt(2));
      ASSERT_EQ(m.ids(), ids({kSpawnHigh}));
      EXPECT_EQ(m.log()[0].y, kEffectTemplate);
    }
  }
}

// ---- the stomp rules ----

// The height test: bit 15 of (D - 10) clear hurts.
bool height_hurts(int d) { return ((static_cast<uint16_t>(d) - 10) & 0x8000) == 0; }
// The stomp-aware touch on an overlap.
bool stomp_aware_hurts(const Player& p) {
  if (p.flags & 0x0080) return false;
  if (p.anim == 23) return false;
  if (p.anim == 22) return height_hurts(p.d);
  if ((p.contact & 0x0101) == 0x0101) return true;
  return height_hurts(p.d);
}
// The touch with the animation-23 exception on an overlap.
bool anim23_hurts(const Player& p) { return p.anim == 23 ? height_hurts(p.d) : true; }

std::string describe(const Player& p) {
  return "flags " + hex4(p.flags) + " anim " + std::to_string(p.anim) + " contact " + hex4(p.contact) + " d " +
         std::to_string(p.d);
}

const Player kPlayers[] = {
    {0x0000, 0, 0x0101, 0},   {0x0000, 0, 0x0101, 12},  {0x0080, 0, 0x0101, 12},  {0x0080, 23, 0x0000, 12},
    {0x0080, 23, 0x0000, 9},  {0xFF7F, 0, 0x0000, 9},   {0x0000, 23, 0x0101, 12}, {0x0000, 23, 0x0101, 10},
    {0x0000, 22, 0x0101, 9},  {0x0000, 22, 0x0101, 10}, {0x0000, 22, 0x0000, 14}, {0x0000, 0, 0x0001, 9},
    {0x0000, 0, 0x0001, 10},  {0x0000, 0, 0x0100, 9},   {0x0000, 5, 0x0000, 3},   {0x0000, 5, 0x0000, 16},
    {0x0000, 24, 0x0101, 0},  {0x0000, 0x0117, 0x0000, 2},
    // Every flag but bit 7, grounded: hurt (only bit 7 spares).
    {0xFF7F, 0, 0x0101, 0},
};

TEST_F(EnemyContactTest, StompAwareTouchesFollowTheStompRulesForEitherCharacter) {
  struct Entry {
    uint32_t address;
    uint8_t kind;
    bool anim23_only, record;
  };
  const Entry entries[] = {{0xBFC70F, kCallKindJsr, false, false}, {0xBFC703, kCallKindJsl, false, false},
                           {0xBFC707, kCallKindJsl, false, true},  {0xBFC76A, kCallKindJsr, true, false},
                           {0xBFC766, kCallKindJsl, true, false}};
  for (const Entry e : entries) {
    for (const uint16_t player : {uint16_t{2}, uint16_t{4}}) {
      for (const Player& p : kPlayers) {
        SCOPED_TRACE(hex4(e.address) + " slot " + std::to_string(player) + " " + describe(p));
        fresh_patterned();
        put_player(player, p);
        m.set_field(wram::Sprite_HitEvent, 2, 0);
        m.set_field(wram::Sprite_HitEvent, 4, 0);
        const MachineOutcome o = run(e.address, kEnemy, e.kind);
        qel_test::expect_declared_changes(
            h, o, {.results = joined(joined(box_and_overlap(), contact_effect()),
                                     {qel_test::field_cells(wram::Sprite_HitEvent, player)})});
        const bool expect = e.anim23_only ? anim23_hurts(p) : stomp_aware_hurts(p);
        EXPECT_EQ(hurt(player), expect);
        EXPECT_EQ(o.flag_c, expect ? 1 : 0);
        const std::vector<uint16_t> calls = m.ids();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], id(e.record ? kHitboxRecord : kHitbox));
        EXPECT_EQ(calls[1], id(kOverlap));
        EXPECT_EQ(calls.size(), expect ? 3u : 2u) << "the effect spawns only with the hurt";
        if (e.record) {
          EXPECT_EQ(m.log()[0].a, 0x5A5A) << "the record number is the A it was entered with";
        }
      }
    }
  }
}

// The stomp-aware touches on pose boxes with the real box routine and the
// real player test in place of the stubs (the spawn of the contact effect
// and the defeat sound stay stubs). Both boxes come from the pose table
// at $BB:8000 (word pose / 2): the enemy's 8 pixels each side and 16 above
// its Y, a player's 6 each side and 24 above its feet, so the height test
// reads the top and bottom the real routines leave in DP $A8 and $B4.
// Boxes that share an edge touch (d = 0: feet on the top; d = 40: head on
// the bottom); one pixel further they do not, and nothing is hurt.
TEST_F(EnemyContactTest, StompAwareTouchesThroughTheRealBoxAndPlayerTest) {
  qel_test::place_real_box_routines(h);
  constexpr uint16_t kEnemyPose = 0x0040, kPlayerPose = 0x0008;
  qel_test::place_pose_boxes(h, {kEnemyPose, kPlayerPose}, {0xFFF8, 0xFFF0, 16, 16, 0xFFFA, 0xFFE8, 12, 24, 0, 0, 0, 0});
  std::vector<Player> players(std::begin(kPlayers), std::end(kPlayers));
  for (const Player& p : std::vector<Player>{{0x0000, 0, 0x0101, -1},
                                             {0x0000, 0, 0x0101, 40},
                                             {0x0000, 0, 0x0101, 41},
                                             {0x0000, 23, 0x0000, 40},
                                             {0x0000, 22, 0x0000, 41}}) {
    players.push_back(p);
  }
  const struct {
    uint32_t address;
    uint8_t kind;
    bool anim23_only;
  } entries[] = {{0xBFC70F, kCallKindJsr, false},
                 {0xBFC703, kCallKindJsl, false},
                 {0xBFC76A, kCallKindJsr, true},
                 {0xBFC766, kCallKindJsl, true}};
  for (const auto& e : entries) {
    for (const uint16_t player : {uint16_t{2}, uint16_t{4}}) {
      for (const Player& p : players) {
        SCOPED_TRACE(hex4(e.address) + " slot " + std::to_string(player) + " " + describe(p));
        fresh();
        m.set_field(wram::Sprite_Pose, kEnemy, kEnemyPose);
        m.set_field(wram::Sprite_Pose, 2, kPlayerPose);
        m.set_field(wram::Sprite_Pose, 4, kPlayerPose);
        put_player(player, p);
        const MachineOutcome o = run(e.address, kEnemy, e.kind);
        const bool overlap = p.d >= 0 && p.d <= 40;
        const bool expect = overlap && (e.anim23_only ? anim23_hurts(p) : stomp_aware_hurts(p));
        EXPECT_EQ(hurt(player), expect);
        EXPECT_EQ(o.flag_c, expect ? 1 : 0);
        EXPECT_EQ(m.ids(), expect ? ids({kSpawnHigh}) : std::vector<uint16_t>{});
        EXPECT_EQ(m(0x00B6), kEnemy) << "the box's owner";
        if (overlap) {
          EXPECT_EQ(m(wram::Hitbox_ScanSlot), player);
        }
      }
    }
  }
}

TEST_F(EnemyContactTest, NoOverlapSparesWithTheCarryClear) {
  for (const uint32_t entry : {0xBFC70Fu, 0xBFC76Au}) {
    SCOPED_TRACE(hex4(entry));
    fresh();
    place_player(2, 12, false);
    const MachineOutcome o = run(entry, kEnemy, kCallKindJsr);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_FALSE(hurt(2));
    EXPECT_EQ(m.ids(), ids({kHitbox, kOverlap}));
  }
  // A player whose collision word lacks bit 0 is never found.
  fresh();
  place_player(2, 12);
  m.set_field(wram::Sprite_Var11A1, 2, 0x0040);
  run(0xBFC70F, kEnemy, kCallKindJsr);
  EXPECT_FALSE(hurt(2));
}

TEST_F(EnemyContactTest, HeightTestHurtsFromTenPixelsDownAndSparesAboveWithWrap) {
  // D beyond the screen wraps: from 9 down to -32758 spared, -32759 hurts.
  for (const int d : {10, 9, 11, 0, -1, -40, 0x7FF0, -32758, -32759, -32768}) {
    SCOPED_TRACE(d);
    fresh();
    m.set(wram::Hitbox_ScanSlot, 2);
    m.set(wram::Hitbox_Current + 2, 0x0400);
    m.set(wram::Hitbox_Candidate + 6, static_cast<uint16_t>(0x0400 - d));
    const MachineOutcome o = run(0xBFC75A, kEnemy, kCallKindJsr);
    EXPECT_EQ(o.flag_c, height_hurts(d) ? 1 : 0);
    EXPECT_EQ(hurt(2), height_hurts(d));
  }
}

// ---- deadlines ----

TEST_F(EnemyContactTest, ContactRoutinesCutAtTheFrameDeadlineEndAsWhole) {
  struct Case {
    uint32_t entry;
    uint8_t kind;
    uint16_t event;
  };
  const Case cases[] = {{0xBFC6C9, kCallKindJsl, 1}, {0xBFC6CD, kCallKindJsr, 0x20}, {0xBFC6EE, kCallKindJsl, 0},
                        {0xBFC703, kCallKindJsl, 0}, {0xBFC707, kCallKindJsl, 0},    {0xBFC756, kCallKindJsl, 0},
                        {0xBFC766, kCallKindJsl, 0}};
  for (const Case k : cases) {
    SCOPED_TRACE(hex4(k.entry));
    fresh();
    place_player(2, 12);
    m.set(wram::Player_RequestedAnimation, 22);
    m.set(wram::Hitbox_ScanSlot, 2);
    m.set_field(wram::Sprite_HitEvent, kEnemy, k.event);
    const std::vector<uint32_t> yields = cuts(k.entry, kEnemy, k.kind);
    EXPECT_NE(std::find(yields.begin(), yields.end(), k.entry), yields.end());
  }
}

}  // namespace
