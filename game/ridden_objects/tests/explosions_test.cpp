// The explosion spawner (type 0x35) and the idle types 0x2D and 0x33: the
// spawner's counters (hit delay, frames to the next piece, pieces left),
// each piece's placement by the offset table with its flips, its halved
// vertical speed on odd counts and half the spawner's horizontal speed, the
// sound, the slot cleared when the count runs out, the blast hit test that
// never hits a player, and the knock-away speed by the screen's centre
// line. Every call runs through the bodies and the interpreter on the same
// machine, which must agree; the effects are checked against values worked
// out here from the stated steps.
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_random.image.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "game/ridden_objects/tests/solid_effects_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace solid_effects_test;

constexpr uint16_t kSpawner = 0x10, kVictim = 0x12;
constexpr uint16_t kSpawnerX = 0x0400, kSpawnerY = 0x0200;

class ExplosionsTest : public Rig {
 protected:
  // `patterned`: from work RAM filled with the pattern, with the hit delay
  // not run out (the blast's scan stays out of the frame).
  void spawner(uint16_t pieces, uint16_t interval = 2, bool patterned = false) {
    m = Machine{};
    if (patterned) m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kSpawner, 0x0035);
    m.set_field(wram::Sprite_XPos, kSpawner, kSpawnerX);
    m.set_field(wram::Sprite_YPos, kSpawner, kSpawnerY);
    m.set_field(wram::Sprite_XSpeed, kSpawner, 0xFFFD);
    m.set_field(wram::Sprite_Var1491, kSpawner, 0x0100);
    m.set_field(wram::Sprite_Var1375, kSpawner, 0);
    m.set_field(wram::Sprite_Var14C5, kSpawner, interval);
    m.set_field(wram::Sprite_Var145D, kSpawner, pieces);
    m.set_field(wram::Sprite_Var13E9, kSpawner, 0);
    m.set_field(wram::Sprite_Source, kSpawner, 0x0123);
    m.set(kTemplateYSpeed, 0xFE00);
    m.set(kTemplateAttr, 0x3021);
  }
  // Where a piece with offset entry i stands and how it is flipped.
  void expect_piece(uint16_t piece, int i, uint16_t yspeed, uint16_t xspeed) const {
    EXPECT_EQ(m.field(wram::Sprite_XPos, piece), static_cast<uint16_t>(kSpawnerX + piece_dx(i)));
    EXPECT_EQ(m.field(wram::Sprite_YPos, piece), static_cast<uint16_t>(kSpawnerY + piece_dy(i)));
    const uint16_t attr = (0x3021 & 0x3FFF) | (piece_dx(i) < 0 ? 0x4000 : 0) | (piece_dy(i) < 0 ? 0x8000 : 0);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, piece), attr);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, piece), yspeed);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, piece), xspeed);
  }
};

// Done when: explosions throw their pieces natively. Three pieces, the
// first at the first frame, the others interval + 1 = 3 frames apart, at
// counts 2, 1 and 0 (the odd one with its vertical speed halved, unsigned:
// $FE00 becomes $7F00), offset entries 1, 2, 3, each announced by sound
// $14; the fourth due frame clears the spawner's slot.
TEST_F(ExplosionsTest, SpawnerThrowsItsPiecesAndThenClearsItsSlot) {
  spawner(3);
  const uint16_t slots[3] = {0x24, 0x26, 0x28};
  int thrown = 0;
  for (int f = 0; f < 10; ++f) {
    SCOPED_TRACE(f);
    const bool due = f % 3 == 0;
    m.set(kFreeSlot, thrown < 3 ? slots[thrown] : 0x2A);
    frame(kSpawnerMain, kSpawner);
    if (!due) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity}));
      continue;
    }
    if (thrown == 3) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagClear}));
      EXPECT_EQ(m.field(wram::Sprite_Type, kSpawner), 0);
      EXPECT_EQ(m.field(wram::Sprite_Source, kSpawner), 0);
      break;
    }
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagSpawn, kTagSound}));
    EXPECT_EQ(m.calls(kTagSpawn)[0].y, 0x8B83);
    EXPECT_EQ(m.calls(kTagSound)[0].a, 0x0014);
    const uint16_t count = static_cast<uint16_t>(2 - thrown);
    EXPECT_EQ(m.field(wram::Sprite_Var145D, kSpawner), count);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kSpawner), 2);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSpawner), thrown + 1);
    expect_piece(slots[thrown], thrown + 1, (count & 1) != 0 ? 0x7F00 : 0xFE00, 0xFFFE);
    ++thrown;
  }
  EXPECT_EQ(thrown, 3);
  EXPECT_EQ(m.field(wram::Sprite_Type, kSpawner), 0);
  // From the pattern: a due frame changes only the stated writes.
  spawner(3, 2, true);
  m.set(kFreeSlot, 0x24);
  const MachineOutcome p = frame(kSpawnerMain, kSpawner);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagSpawn, kTagSound}));
  // "$1491,X := $1491,X - 1", "$1375,X := $14C5,X", "$145D,X := $145D,X - 1",
  // "$13E9,X := ($13E9,X + 1) AND 7".
  qel_test::DeclaredChanges declared;
  for (const uint16_t f : {wram::Sprite_Var1491, wram::Sprite_Var1375, wram::Sprite_Var145D, wram::Sprite_Var13E9}) {
    declared.results.push_back(qel_test::field_cells(f, kSpawner));
  }
  // The new piece: the spawn's (its type, place, template speed and
  // attributes, "the new slot in dp $86") and the main's placement, flips
  // and speeds.
  declared.results.push_back(qel_test::dp_cells(0x86));
  for (const uint16_t f : {wram::Sprite_Type, wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_OamAttr,
                           wram::Sprite_YSpeed, wram::Sprite_XSpeed}) {
    declared.results.push_back(qel_test::field_cells(f, 0x24));
  }
  qel_test::expect_declared_changes(h, p, declared);
}

// The offset index wraps: from 6 the pieces use entries 7, 0, 1. Every
// entry's signs flip the piece, the other attribute bits kept.
TEST_F(ExplosionsTest, OffsetEntriesFollowInTurnAndWrap) {
  for (const int start : {6, 2, 3, 4}) {
    SCOPED_TRACE(start);
    spawner(5, 0);
    m.set_field(wram::Sprite_Var13E9, kSpawner, static_cast<uint16_t>(start));
    for (int n = 0; n < 3; ++n) {
      const uint16_t slot = static_cast<uint16_t>(0x24 + 2 * n);
      m.set(kFreeSlot, slot);
      frame(kSpawnerMain, kSpawner);
      const int i = (start + n + 1) % 8;
      EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSpawner), i);
      const uint16_t count = static_cast<uint16_t>(4 - n);
      expect_piece(slot, i, (count & 1) != 0 ? 0x7F00 : 0xFE00, 0xFFFE);
    }
  }
}

// The piece's X speed is half the spawner's, rounded toward minus infinity;
// a positive template Y speed on an odd count is halved too.
TEST_F(ExplosionsTest, PieceSpeedsFromTheSpawnerAndTheTemplate) {
  struct Case {
    uint16_t spawner_x, piece_x, count, template_y, piece_y;
  };
  const Case cases[] = {{0xFFFD, 0xFFFE, 2, 0x0300, 0x0300}, {0x0201, 0x0100, 1, 0x0301, 0x0180},
                        {0x8000, 0xC000, 3, 0xFFFF, 0x7FFF}, {0x0001, 0x0000, 0, 0x8000, 0x8000},
                        {0xFFFF, 0xFFFF, 5, 0x0001, 0x0000}, {0x7FFF, 0x3FFF, 4, 0x1234, 0x1234}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.spawner_x << " count " << k.count);
    spawner(static_cast<uint16_t>(k.count + 1));
    m.set_field(wram::Sprite_XSpeed, kSpawner, k.spawner_x);
    m.set(kTemplateYSpeed, k.template_y);
    m.set(kFreeSlot, 0x30);
    frame(kSpawnerMain, kSpawner);
    EXPECT_EQ(m.field(wram::Sprite_Var145D, kSpawner), k.count);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, 0x30), k.piece_x);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, 0x30), k.piece_y);
  }
}

// No pieces at the start: the hit test never runs (even with the hit delay
// run out) and the first due frame clears the slot without a spawn. Without
// a free slot a piece is skipped: count and interval spent, the offset
// index kept, no sound.
TEST_F(ExplosionsTest, NoPiecesOrNoFreeSlot) {
  spawner(0);
  m.set_field(wram::Sprite_Var1491, kSpawner, 0);
  m.set_field(wram::Sprite_Var1375, kSpawner, 1);
  m.set(kScanHit, kVictim);
  m.set_field(wram::Sprite_Var11A1, kVictim, 0x0001);
  frame(kSpawnerMain, kSpawner);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity}));
  frame(kSpawnerMain, kSpawner);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagClear}));
  EXPECT_EQ(m.field(wram::Sprite_Type, kSpawner), 0);
  EXPECT_EQ(m.field(wram::Sprite_HitEvent, kVictim), 0);

  spawner(2, 4);
  m.set_field(wram::Sprite_Var13E9, kSpawner, 5);
  m.set(kFreeSlot, 0);
  frame(kSpawnerMain, kSpawner);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagSpawn}));
  EXPECT_EQ(m.field(wram::Sprite_Var145D, kSpawner), 1);
  EXPECT_EQ(m.field(wram::Sprite_Var1375, kSpawner), 4);
  EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSpawner), 5);
  EXPECT_EQ(m.field(wram::Sprite_Type, kSpawner), 0x0035);
}

// Done when: explosions knock actors away natively. From the frame in
// which the hit delay goes negative, while pieces remain, the blast box
// (record 11) hits the first actor of class bit 0 or 5 that the scan finds:
// event $20, a knock-away speed, the effect from template $884B. A player
// character found by the scan is never hit.
TEST_F(ExplosionsTest, BlastHitsTheFirstOverlappingActorButNoPlayer) {
  struct Case {
    uint16_t found, cls;
    bool hit;
  };
  const Case cases[] = {{kVictim, 0x0001, true}, {kVictim, 0x0020, true}, {0x2E, 0x0021, true},
                        {kVictim, 0x0002, false}, {0x0004, 0x0021, false}, {0x0002, 0x0001, false},
                        {0x0000, 0x0001, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "found " << k.found << " class " << k.cls);
    spawner(2);
    m.set_field(wram::Sprite_Var1491, kSpawner, 0);
    m.set_field(wram::Sprite_Var1375, kSpawner, 5);
    m.set(kScanHit, k.found);
    m.set_field(wram::Sprite_Var11A1, k.found, k.cls);
    m.set_field(wram::Sprite_XPos, k.found, 0x0150);
    m.set(wram::Camera_X, 0x0100);
    m.set(kRandom, 0x12AB);
    m.set(kFreeSlot, 0x2C);
    frame(kSpawnerMain, kSpawner);
    std::vector<uint16_t> tags = {kTagVelocity, kTagRecordBox, kTagScan};
    if (k.hit) tags.insert(tags.end(), {kTagRandom, kTagSpawn});
    EXPECT_EQ(m.tags(), tags);
    EXPECT_EQ(m.calls(kTagRecordBox)[0].a, 0x000B);
    EXPECT_EQ(m.calls(kTagScan)[0].a, 0x0021);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, k.found), k.hit ? 0x0020 : 0);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, k.found), k.hit ? 0x03AB : 0);
    if (k.hit) {
      EXPECT_EQ(m.calls(kTagSpawn)[0].y, 0x884B);
    }
    // The hit test's own result.
    m.set_field(wram::Sprite_HitEvent, k.found, 0);
    const MachineOutcome o = call(kBlastTest, kSpawner, {.call_kind = kCallKindJsr});
    EXPECT_EQ(o.flag_c, k.hit ? 1 : 0);
  }
  // The hit test runs from the frame in which the delay goes negative while
  // pieces remain; it stops once the last piece is thrown (count 0).
  spawner(1, 0);
  m.set_field(wram::Sprite_Var1491, kSpawner, 1);
  m.set_field(wram::Sprite_Var1375, kSpawner, 2);
  m.set(kScanHit, 0);
  const std::vector<std::vector<uint16_t>> expected = {
      {kTagVelocity},
      {kTagVelocity, kTagRecordBox, kTagScan},
      {kTagVelocity, kTagRecordBox, kTagScan, kTagSpawn, kTagSound},
      {kTagVelocity, kTagClear}};
  m.set(kFreeSlot, 0x2C);
  for (const auto& tags : expected) {
    frame(kSpawnerMain, kSpawner);
    EXPECT_EQ(m.tags(), tags);
  }
}

// The knock-away speed: rightward $0300 + the random low byte for an actor
// left of Camera_X + $80 (also left of the camera), else leftward $FC00 +
// the low byte; one random word each, X kept.
TEST_F(ExplosionsTest, KnockAwaySpeedByTheScreensCentreLine) {
  struct Case {
    uint16_t camera, x, random, speed;
  };
  const Case cases[] = {{0x0100, 0x017F, 0x12AB, 0x03AB}, {0x0100, 0x0180, 0x12AB, 0xFCAB},
                        {0x0100, 0x00FF, 0xFFFF, 0x03FF}, {0x0100, 0x0100, 0x0000, 0x0300},
                        {0x0000, 0x7FFF, 0x00FF, 0xFCFF}, {0x0000, 0x8000, 0x0001, 0x0301},
                        {0xFF00, 0x0000, 0x5500, 0xFC00}, {0x0200, 0x0290, 0x8001, 0xFC01}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "camera " << k.camera << " x " << k.x);
    m = Machine{};
    m.set(wram::Camera_X, k.camera);
    m.set_field(wram::Sprite_XPos, kVictim, k.x);
    m.set(kRandom, k.random);
    const MachineOutcome o = call(kKnockAway, kSpawner, {.x = kVictim, .call_kind = kCallKindJsr});
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kVictim), k.speed);
    EXPECT_EQ(o.x, kVictim);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagRandom}));
    // From the pattern: the hit actor's Sprite_XSpeed is all that changes.
    m = Machine{};
    m.fill_with_pattern();
    m.set(wram::Camera_X, k.camera);
    m.set_field(wram::Sprite_XPos, kVictim, k.x);
    m.set(kRandom, k.random);
    const MachineOutcome p = call(kKnockAway, kSpawner, {.x = kVictim, .call_kind = kCallKindJsr});
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kVictim), k.speed);
    qel_test::expect_declared_changes(h, p, {.results = {qel_test::field_cells(wram::Sprite_XSpeed, kVictim)}});
  }
}

const qel_test::RoutineRow kMotionRows[] = {
#include "game/movement/movement_random.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
};

// The spawner with the real velocity step and the real word generator over
// the stand-ins. The velocity step adds each speed (1/256 pixel) to the
// position and its fraction word through the position-add bytes DP $20-$27
// (as the reset leaves them: $FF in $23, 0 in the rest), so the spawner
// drifts before each piece is placed, and the piece stands at the offset
// from where the spawner is that frame. A blast hit knocks the actor away
// at $0300 (or $FC00 right of the centre line) plus the low byte of the
// generator's next word from DP $34/$36.
TEST_F(ExplosionsTest, SpawnerDriftsAndKnocksAwayThroughTheRealVelocityAndGenerator) {
  qel_test::place_listings(h, {&qel_listing::physics_velocity, &qel_listing::movement_random}, kMotionRows);
  const auto adders = [this] {
    for (uint16_t a = 0x20; a < 0x28; a += 2) m.set(a, 0);
    m.set(0x22, 0xFF00);
  };
  spawner(3, 0);
  adders();
  m.set_field(wram::Sprite_XSub, kSpawner, 0x0100);
  m.set_field(wram::Sprite_YSpeed, kSpawner, 0x0180);
  m.set_field(wram::Sprite_YSub, kSpawner, 0xC000);
  // Position and fraction as one 32-bit number of 1/65536 pixels.
  int64_t x = int64_t{kSpawnerX} * 65536 + 0x0100, y = int64_t{kSpawnerY} * 65536 + 0xC000;
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const uint16_t slot = static_cast<uint16_t>(0x24 + 2 * n);
    m.set(kFreeSlot, slot);
    frame(kSpawnerMain, kSpawner);
    x += -3 * 256;
    y += 0x0180 * 256;
    EXPECT_EQ(m.field(wram::Sprite_XPos, kSpawner), static_cast<uint16_t>(x >> 16));
    EXPECT_EQ(m.field(wram::Sprite_XSub, kSpawner), static_cast<uint16_t>(x));
    EXPECT_EQ(m.field(wram::Sprite_YPos, kSpawner), static_cast<uint16_t>(y >> 16));
    EXPECT_EQ(m.field(wram::Sprite_YSub, kSpawner), static_cast<uint16_t>(y));
    const int i = n + 1;
    EXPECT_EQ(m.field(wram::Sprite_XPos, slot), static_cast<uint16_t>((x >> 16) + piece_dx(i)));
    EXPECT_EQ(m.field(wram::Sprite_YPos, slot), static_cast<uint16_t>((y >> 16) + piece_dy(i)));
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagSpawn, kTagSound}));
  }

  // The knock-away with the generator's word: the state steps once.
  struct Case {
    uint16_t x, s34, s36;
    uint16_t base;
  };
  const Case cases[] = {{0x017F, 0x1234, 0x5678, 0x0300}, {0x0180, 0x1234, 0x5678, 0xFC00},
                        {0x0100, 0x8001, 0xFFFF, 0x0300}, {0x0290, 0x00FF, 0x8000, 0xFC00}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "x " << k.x << " state " << k.s34 << " " << k.s36);
    m = Machine{};
    m.set(wram::Camera_X, 0x0100);
    m.set_field(wram::Sprite_XPos, kVictim, k.x);
    m.set(0x34, k.s34);
    m.set(0x36, k.s36);
    const MachineOutcome o = call(kKnockAway, kSpawner, {.x = kVictim, .call_kind = kCallKindJsr});
    const uint16_t t = static_cast<uint16_t>((k.s36 << 1) | (k.s34 >> 15));
    const uint16_t word = static_cast<uint16_t>((((k.s34 >> 8) | (k.s36 << 8)) & 0xFFFF) ^ t);
    EXPECT_EQ(m(0x34), word);
    EXPECT_EQ(m(0x36), k.s34);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kVictim), static_cast<uint16_t>(k.base + (word & 0x00FF)));
    EXPECT_EQ(o.x, kVictim);
    EXPECT_TRUE(m.tags().empty());
  }
}

// Type 0x2D only runs the keep-alive check; type 0x33 animates first.
TEST_F(ExplosionsTest, IdleTypesRunTheKeepAliveCheck) {
  for (const uint32_t main : {kIdleMain, kAnimatedMain}) {
    SCOPED_TRACE(main);
    for (const uint16_t outside : {0, 1}) {
      m = Machine{};
      m.set_field(wram::Sprite_Type, kVictim, main == kIdleMain ? 0x2D : 0x33);
      m.set(kOutside, outside);
      frame(main, kVictim);
      if (main == kIdleMain) {
        EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagWindow}));
      } else {
        EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim, kTagWindow}));
      }
      EXPECT_EQ(m.field(wram::Sprite_Type, kVictim) == 0, outside != 0);
    }
  }
}

// Frame deadlines anywhere in a spawner frame (a hit and a piece) and in
// the knock-away end as the uncut calls.
TEST_F(ExplosionsTest, FramesEndTheSameWhenCutAnywhere) {
  spawner(2);
  m.set_field(wram::Sprite_Var1491, kSpawner, 0);
  m.set(kScanHit, kVictim);
  m.set_field(wram::Sprite_Var11A1, kVictim, 0x0001);
  m.set(kFreeSlot, 0x2C);
  EXPECT_FALSE(cut(kSpawnerMain, kSpawner, {.x = 0x35 * 4}).empty());
  spawner(0);
  cut(kSpawnerMain, kSpawner, {.x = 0x35 * 4});
  m = Machine{};
  m.set_field(wram::Sprite_Type, kVictim, 0x33);
  cut(kAnimatedMain, kVictim, {.x = 0x33 * 4});
}

}  // namespace
