// The flying rock and barrel piece body: gravity $0040 per frame with the
// downward limit $0800, the velocity step, the animation step and the
// off-screen despawn in that order, the X speed untouched. Every run is the
// body against the interpreter on the same image; the speeds expected are
// worked out here from the stated rule.
#include <algorithm>

#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/enemies_hazards_objects/tests/timed_objects_fixture.h"
#include "game/tests/velocity_add.h"

namespace timed_objects_test {
namespace {

const qel_test::RoutineRow kVelocityRows[] = {
#include "game/actors/actors_velocity_b6.routine_rows.inc"
};

constexpr uint32_t kPiece = 0xB6C212;

// One frame's speed as stated: minus $0040; a negative result below $F800
// (unsigned) is held at $F800.
uint16_t next_speed(uint16_t speed) {
  const auto a = static_cast<uint16_t>(speed - 0x0040);
  return ((a & 0x8000) && a < 0xF800) ? 0xF800 : a;
}

TEST_F(TimedObjectsTest, FlyingPieceGainsGravityUpToTheDownwardLimit) {
  struct Case {
    uint16_t before, after;
  };
  const Case cases[] = {{0x0000, 0xFFC0}, {0x0300, 0x02C0}, {0xF810, 0xF800}, {0xF800, 0xF800},
                        {0xF840, 0xF800}, {0xF841, 0xF801}, {0x0040, 0x0000}, {0x0020, 0xFFE0},
                        {0x8000, 0x7FC0} /* the sum wraps to a positive value: kept */, {0x7FFF, 0x7FBF}};
  for (const uint16_t slot : {0x0010, 0x0032}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " speed " << hex_word(k.before));
      ASSERT_EQ(next_speed(k.before), k.after);
      // The Y speed, and the position the velocity stand-in moves.
      const MachineOutcome o = run_checked(
          kPiece, slot,
          [&] {
            set_field(wram::Sprite_YSpeed, slot, k.before);
            set_field(wram::Sprite_XSpeed, slot, 0xFE80);
            set_field(wram::Sprite_Type, slot, 0x002E);
            set_field(wram::Sprite_YPos, slot, 0x0100);
            set16(kWindowBottom, 0x0080);
          },
          {word_of(wram::Sprite_YSpeed, slot), word_of(wram::Sprite_YPos, slot), word_of(wram::Sprite_YSub, slot)});
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), k.after);
      EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0xFE80);
      EXPECT_EQ(field(o, wram::Sprite_Type, slot), 0x002E);
      const std::vector<Call> log = calls(o);
      EXPECT_EQ(ids(log), ids({kVelocity, kAnimAdvance, kOffscreenDespawn}));
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
    }
  }
}

// Frame after frame from a throw upward: the speed follows the stated rule,
// the piece rises, falls past its start and disappears once the off-screen
// despawn finds it below the window.
TEST_F(TimedObjectsTest, FlyingRocksAndBarrelPiecesFallAndDisappear) {
  add_image(
      "org $C0:2000\n"
      "frame: LDA #$0000; STA $7F:7FFE; INC $1F00\n"
      "  JSL $B6:C212\n"
      "  LDX $82; LDA $0D45,X; BEQ done\n"
      "  LDA $1F00; CMP #$0040; BNE frame\n"
      "done: RTL\n");
  for (const uint16_t type : {0x002E, 0x002A}) {
    SCOPED_TRACE(hex_word(type));
    constexpr uint16_t slot = 0x0014;
    const MachineOutcome o = run_driver(0xC02000, slot, [&] {
      set16(0x1F00, 0);
      set_field(wram::Sprite_Type, slot, type);
      set_field(wram::Sprite_YSpeed, slot, 0x0300);
      set_field(wram::Sprite_XSpeed, slot, 0x0180);
      set_field(wram::Sprite_YPos, slot, 0x00A0);
      set_field(wram::Sprite_YSub, slot, 0x0000);
      set16(kWindowBottom, 0x0080);
    });
    // The model: 16.16 position moved by the sign-extended speed each frame.
    uint16_t speed = 0x0300;
    int64_t pos = int64_t{0x00A0} << 16;
    int frames = 0;
    int64_t top = pos;
    while (frames < 0x40) {
      ++frames;
      speed = next_speed(speed);
      pos += int64_t{static_cast<int16_t>(speed)} << 8;
      top = std::max(top, pos);
      if ((pos >> 16) < 0x0080) break;
    }
    ASSERT_LT(frames, 0x40);
    EXPECT_GT(top, int64_t{0x00A0} << 16);  // it rose first
    EXPECT_EQ(at(o, 0x1F00), frames);
    EXPECT_EQ(field(o, wram::Sprite_Type, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), speed);
    EXPECT_EQ(field(o, wram::Sprite_YPos, slot), static_cast<uint16_t>(pos >> 16));
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0x0180);
  }
}

// With the real velocity step in place of its stub: both 16.16 positions
// move by their sign-extended speeds (the Y speed after this frame's
// gravity), the X speed is left as it was, and the data bank the piece was
// entered with stays.
TEST_F(TimedObjectsTest, FlyingPieceMovesByBothSpeedsThroughTheRealVelocityStep) {
  place_both(qel_listing::actors_velocity_b6);
  qel_test::add_routines(h, kVelocityRows);
  struct Case {
    uint16_t xspeed, yspeed;
  };
  for (const Case& k : {Case{0xFE80, 0x0300}, Case{0x0180, 0xF810}, Case{0x0000, 0x0040}, Case{0x7FFF, 0x8000}}) {
    SCOPED_TRACE(testing::Message() << hex_word(k.xspeed) << " " << hex_word(k.yspeed));
    constexpr uint16_t slot = 0x0012;
    const MachineOutcome o = run_driver(kPiece, slot, [&] {
      // The velocity frames the boot leaves in the direct page.
      set16(0x0020, 0x0000);
      set16(0x0022, 0xFF00);
      set16(0x0024, 0x0000);
      set16(0x0026, 0x0000);
      set_field(wram::Sprite_Type, slot, 0x002E);
      set_field(wram::Sprite_XSpeed, slot, k.xspeed);
      set_field(wram::Sprite_YSpeed, slot, k.yspeed);
      set_field(wram::Sprite_XPos, slot, 0x0400);
      set_field(wram::Sprite_XSub, slot, 0x4000);
      set_field(wram::Sprite_YPos, slot, 0x0100);
      set_field(wram::Sprite_YSub, slot, 0xC000);
      set16(kWindowBottom, 0x0080);
    });
    const uint16_t vy = next_speed(k.yspeed);
    const uint32_t x = qel_test::moved(0x0400u << 16 | 0x4000u, k.xspeed);
    const uint32_t y = qel_test::moved(0x0100u << 16 | 0xC000u, vy);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), vy);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), k.xspeed);
    EXPECT_EQ(field(o, wram::Sprite_XPos, slot), static_cast<uint16_t>(x >> 16));
    EXPECT_EQ(field(o, wram::Sprite_XSub, slot), static_cast<uint16_t>(x));
    EXPECT_EQ(field(o, wram::Sprite_YPos, slot), static_cast<uint16_t>(y >> 16));
    EXPECT_EQ(field(o, wram::Sprite_YSub, slot), static_cast<uint16_t>(y));
    EXPECT_EQ(ids(calls(o)), ids({kAnimAdvance, kOffscreenDespawn}));
  }
}

TEST_F(TimedObjectsTest, FlyingPieceEndsAsTheWholeRunWhenCut) {
  for (const uint16_t speed : {0x0300, 0xF810}) {
    SCOPED_TRACE(hex_word(speed));
    const std::vector<uint32_t> points =
        speed == 0x0300 ? std::vector<uint32_t>{0xB6C212, 0xB6C225, 0xB6C22B, 0xB6C22F}
                        : std::vector<uint32_t>{0xB6C212, 0xB6C21D, 0xB6C222, 0xB6C225, 0xB6C22B, 0xB6C22F};
    expect_cuts(
        kPiece, 0x0010,
        [&] {
          set_field(wram::Sprite_YSpeed, 0x0010, speed);
          set_field(wram::Sprite_Type, 0x0010, 0x002A);
          set_field(wram::Sprite_YPos, 0x0010, 0x0050);
          set16(kWindowBottom, 0x0080);
        },
        points);
  }
}

}  // namespace
}  // namespace timed_objects_test
