// The solid barrel body: the player under control lands on the block's top,
// bumps its head on the bottom or is pushed out sideways (the rest of an
// overlap under 4 pixels at once, else 4 pixels a frame) with its speed
// toward the block cancelled. Bodies against the interpreter on the same
// image; the player's fields against the stated steps, worked out here from
// the boxes.
#include "game/enemies/tests/enemy_contact_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"

namespace {

using namespace enemy_contact_test;

constexpr uint32_t kEntry = 0xB696D2, kSide = 0xB695E8, kVertical = 0xB69676;
constexpr uint16_t kBlock = 0x20, kPlayer = 0x02;
constexpr uint16_t kBlockX = 0x0200, kBlockY = 0x0100, kBlockW = 16, kBlockH = 32, kPW = 6, kPH = 24;

struct PlayerFields {
  uint16_t x, xsub, xspeed, y, yspeed, gap, contact;
  bool operator==(const PlayerFields&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PlayerFields& p) {
  return os << "{x " << hex4(p.x) << " sub " << hex4(p.xsub) << " xs " << hex4(p.xspeed) << " y " << hex4(p.y)
            << " ys " << hex4(p.yspeed) << " gap " << hex4(p.gap) << " flags " << hex4(p.contact) << "}";
}

bool n15(uint16_t v) { return (v & 0x8000) != 0; }
uint16_t centre(uint16_t low, uint16_t high) { return static_cast<uint16_t>(low + (static_cast<uint16_t>(high - low) >> 1)); }

// The stated contact resolution on overlapping boxes.
PlayerFields resolve(PlayerFields p) {
  const uint16_t bl = kBlockX - kBlockW, br = kBlockX + kBlockW, bb = kBlockY, bt = kBlockY + kBlockH;
  const uint16_t pl = static_cast<uint16_t>(p.x - kPW), pr = static_cast<uint16_t>(p.x + kPW), pb = p.y,
                 pt = static_cast<uint16_t>(p.y + kPH);
  // The vertical step: true = settled.
  const auto vertical = [&]() {
    if (!n15(static_cast<uint16_t>(centre(bb, bt) - centre(pb, pt)))) {
      const uint16_t gap = static_cast<uint16_t>(bb - pt);
      if (n15(static_cast<uint16_t>(gap + 8))) return false;
      p.y = static_cast<uint16_t>(p.y + gap);
      return true;
    }
    if (!n15(p.yspeed)) return true;
    const uint16_t depth = static_cast<uint16_t>(bt - pb);
    if (!n15(static_cast<uint16_t>(depth - 12))) return false;
    p.y = static_cast<uint16_t>(p.y + depth);
    p.yspeed = 0xFF00;
    p.gap = 0;
    p.contact |= 0x0010;
    return true;
  };
  const bool right = n15(static_cast<uint16_t>(centre(bl, br) - centre(pl, pr)));
  if (vertical()) return p;
  if (!right) {
    const uint16_t overlap = static_cast<uint16_t>(pr - bl);
    if (n15(static_cast<uint16_t>(overlap - 4))) {
      p.x = static_cast<uint16_t>(p.x + (overlap ^ 0xFFFF));
      p.xsub = 0xFFFF;
    } else {
      p.x = static_cast<uint16_t>(p.x - 4);
    }
    if (!n15(p.xspeed)) {
      p.xspeed = 0;
      p.contact |= 0x0020;
    }
  } else {
    const uint16_t overlap = static_cast<uint16_t>(br - pl);
    if (n15(static_cast<uint16_t>(overlap - 4))) {
      p.x = static_cast<uint16_t>(p.x + overlap + 1);
      p.xsub = 0;
    } else {
      p.x = static_cast<uint16_t>(p.x + 4);
    }
    if (n15(p.xspeed)) {
      p.xspeed = 0;
      p.contact |= 0x0020;
    }
  }
  return p;
}

bool overlapping(const PlayerFields& p) {
  const int l = static_cast<int16_t>(p.x - kPW), r = static_cast<int16_t>(p.x + kPW), b = static_cast<int16_t>(p.y),
            t = static_cast<int16_t>(p.y + kPH);
  return r >= kBlockX - kBlockW && l <= kBlockX + kBlockW && t >= kBlockY && b <= kBlockY + kBlockH;
}

class SolidBlockTest : public EnemyContactFixtureTest {
 protected:
  void world() override {
    m.set(kEnemyW, kBlockW);
    m.set(kEnemyH, kBlockH);
    m.set(kPlayerW, kPW);
    m.set(kPlayerH, kPH);
    m.set_field(wram::Sprite_Type, kBlock, 0x4C);
    m.set_field(wram::Sprite_XPos, kBlock, kBlockX);
    m.set_field(wram::Sprite_YPos, kBlock, kBlockY);
  }
  void put(const PlayerFields& p) {
    m.set_field(wram::Sprite_XPos, kPlayer, p.x);
    m.set_field(wram::Sprite_XSub, kPlayer, p.xsub);
    m.set_field(wram::Sprite_XSpeed, kPlayer, p.xspeed);
    m.set_field(wram::Sprite_YPos, kPlayer, p.y);
    m.set_field(wram::Sprite_YSpeed, kPlayer, p.yspeed);
    m.set_field(wram::Sprite_SurfaceGap, kPlayer, p.gap);
    m.set_field(wram::Sprite_ContactFlags, kPlayer, p.contact);
  }
  PlayerFields get() const {
    return {f(wram::Sprite_XPos, kPlayer),   f(wram::Sprite_XSub, kPlayer),       f(wram::Sprite_XSpeed, kPlayer),
            f(wram::Sprite_YPos, kPlayer),   f(wram::Sprite_YSpeed, kPlayer),     f(wram::Sprite_SurfaceGap, kPlayer),
            f(wram::Sprite_ContactFlags, kPlayer)};
  }
  // The second character (slot 4) is under control, at ($0214, $0104),
  // and the first at `first`, both touching the block: one frame. Only the
  // second is pushed out (to X $0217).
  void second_under_control_beside_first(const PlayerFields& first) {
    m.set(wram::Game_CurrentPlayer, 2);
    put(first);
    m.set_field(wram::Sprite_XPos, 4, 0x0214);
    m.set_field(wram::Sprite_YPos, 4, 0x0104);
    run(kEntry, kBlock, kCallKindJsr);
    EXPECT_EQ(get(), first);
    EXPECT_EQ(f(wram::Sprite_XPos, 4), 0x0217);
  }
  PlayerFields frame(const PlayerFields& p) {
    put(p);
    run(kEntry, kBlock, kCallKindJsr);
    return get();
  }
};

PlayerFields at(uint16_t x, uint16_t y, uint16_t xspeed = 0, uint16_t yspeed = 0) {
  return {x, 0x8000, xspeed, y, yspeed, 0x0033, 0x0101};
}

// Every player on a grid around the block (columns 3 pixels apart, rows 4),
// moving toward it, falling or not.
template <class Each>
void each_grid_player(Each each) {
  for (int dx = -24; dx <= 24; dx += 3) {
    for (int dy = -26; dy <= 34; dy += 4) {
      for (const uint16_t ys : {uint16_t{0xFF00}, uint16_t{0x0000}}) {
        const PlayerFields in = at(static_cast<uint16_t>(kBlockX + dx), static_cast<uint16_t>(kBlockY + dy),
                                   dx < 0 ? 0x0080 : 0xFF80, ys);
        SCOPED_TRACE(::testing::Message() << in);
        each(in);
      }
    }
  }
}

TEST_F(SolidBlockTest, SolidBlockLandsBumpsAndPushesThePlayerAsStated) {
  struct Case {
    const char* what;
    PlayerFields in, out;
  };
  const Case cases[] = {
      // Feet 11 pixels inside the top while falling: landed on the top.
      {"land", at(0x0200, 0x0115, 0x0100, 0xFE00), {0x0200, 0x8000, 0x0100, 0x0120, 0xFF00, 0, 0x0111}},
      // 12 pixels: no landing; equal centres count as the left side.
      {"deep feet", at(0x0200, 0x0114, 0x0100, 0xFE00), {0x01FC, 0x8000, 0, 0x0114, 0xFE00, 0x0033, 0x0121}},
      // Upper half, rising or still: nothing at all.
      {"rising", at(0x01F0, 0x0110, 0x0100, 0x0200), at(0x01F0, 0x0110, 0x0100, 0x0200)},
      {"still", at(0x01F0, 0x0110, 0x0100, 0x0000), at(0x01F0, 0x0110, 0x0100, 0x0000)},
      // Head 8 inside the bottom: pushed down; 9: pushed sideways.
      {"bump", at(0x0205, 0x00F0, 0xFF00, 0x0300), {0x0205, 0x8000, 0xFF00, 0x00E8, 0x0300, 0x0033, 0x0101}},
      {"deep head", at(0x0205, 0x00F1, 0xFF00, 0x0300), {0x0209, 0x8000, 0, 0x00F1, 0x0300, 0x0033, 0x0121}},
      // Left side, overlap 2: just short of the position minus the overlap.
      {"left 2", at(0x01EC, 0x0104, 0x0000), {0x01E9, 0xFFFF, 0, 0x0104, 0, 0x0033, 0x0121}},
      // Left side, overlap 4: 4 pixels, fraction kept; moving away keeps
      // its speed and gets no bit $0020.
      {"left 4 away", at(0x01EE, 0x0104, 0xFF80), {0x01EA, 0x8000, 0xFF80, 0x0104, 0, 0x0033, 0x0101}},
      // Right side, overlap 3: the overlap plus 1, fraction 0; still: no bit.
      {"right 3 still", at(0x0213, 0x0104, 0x0000), {0x0217, 0x0000, 0x0000, 0x0104, 0, 0x0033, 0x0101}},
      // Right side moving left: the speed cancelled, bit $0020.
      {"right 10 toward", at(0x020C, 0x0104, 0xFE00), {0x0210, 0x8000, 0, 0x0104, 0, 0x0033, 0x0121}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fresh_patterned();
    ASSERT_TRUE(overlapping(k.in));
    EXPECT_EQ(resolve(k.in), k.out) << "the worked figures agree with the stated steps";
    put(k.in);
    const MachineOutcome o = run(kEntry, kBlock, kCallKindJsr);
    EXPECT_EQ(get(), k.out);
    // Nothing else changes: the player's fields the steps name, DP $4C (the
    // centres' scratch) and what the box and overlap stand-ins write.
    std::vector<qel_test::Cells> player;
    for (const uint16_t base : {wram::Sprite_XPos, wram::Sprite_XSub, wram::Sprite_XSpeed, wram::Sprite_YPos,
                                wram::Sprite_YSpeed, wram::Sprite_SurfaceGap, wram::Sprite_ContactFlags}) {
      player.push_back(qel_test::field_cells(base, kPlayer));
    }
    qel_test::expect_declared_changes(
        h, o, {.results = joined(player, box_and_overlap()), .scratch = {qel_test::dp_cells(0x4C)}});
    EXPECT_EQ(m.ids(), ids({kHitbox, kOverlapRecord}));
    EXPECT_EQ(m.log()[1].a, 0x0040);
    EXPECT_EQ(m.log()[1].y, 0xA534);
  }
}

TEST_F(SolidBlockTest, SolidBlockResolvesEveryOverlapOnAGridAsStated) {
  each_grid_player([&](const PlayerFields& in) {
    fresh();
    EXPECT_EQ(frame(in), overlapping(in) ? resolve(in) : in);
  });
}

// The block with the real box routine and the real record overlap test in
// place of the stubs. The block's record is lopsided (10 pixels left of
// its X, 22 right; 32 high above it) and the block is mirrored both ways
// and placed so that its mirrored box is the one the stated resolution is
// worked out on: a box core that ignored a flip bit, or a pose lookup that
// did not halve the pose id (the word there names a far-off record),
// resolves another box. The player's box is the fixed record at $BB:A534.
// The side pushes move the actor in X as the overlap test leaves it: the
// player's slot, which only the real scan hands back.
TEST_F(SolidBlockTest, SolidBlockResolvesThroughTheRealBoxAndOverlapTests) {
  qel_test::place_real_box_routines(h);
  constexpr uint16_t kPose = 0x0010;
  h.place(qel_test::words_source(0xBB8000 + kPose / 2, {0x9000}));
  h.place(qel_test::words_source(0xBB8000 + kPose, {0x9010}));
  h.place(qel_test::words_source(0xBB9000, {0xFFF6, 0xFFE0, 32, 32}));
  h.place(qel_test::words_source(0xBB9010, {0x0000, 0x0000, 1, 1}));
  h.place(qel_test::words_source(0xBBA534, {static_cast<uint16_t>(-kPW), static_cast<uint16_t>(-kPH), 2 * kPW, kPH}));
  const auto block = [this] {
    m.set_field(wram::Sprite_Pose, kBlock, kPose);
    m.set_field(wram::Sprite_OamAttr, kBlock, 0xC000);
    m.set_field(wram::Sprite_XPos, kBlock, kBlockX + 6);   // mirrored: X - 22 .. X + 10
    m.set_field(wram::Sprite_YPos, kBlock, kBlockY + 32);  // mirrored: Y - 32 .. Y
  };
  each_grid_player([&](const PlayerFields& in) {
    fresh();
    block();
    EXPECT_EQ(frame(in), overlapping(in) ? resolve(in) : in);
    EXPECT_EQ(m.ids(), std::vector<uint16_t>{});
    EXPECT_EQ(m(0x00B6), kBlock);
    EXPECT_EQ(m(0x0088), overlapping(in) ? kPlayer : 0);
  });
  // The player under control is the second character (slot 4): the first,
  // touching too, is left alone; a current player of 3 stands for slot 2.
  const PlayerFields touching = at(0x01EC, 0x0104);
  fresh();
  block();
  second_under_control_beside_first(touching);
  fresh();
  block();
  m.set(wram::Game_CurrentPlayer, 2);
  put(touching);
  m.set_field(wram::Sprite_XPos, 4, 0x0240);
  run(kEntry, kBlock, kCallKindJsr);
  EXPECT_EQ(get(), touching) << "a hit on slot 2 is not the player under control";
  fresh();
  block();
  m.set(wram::Game_CurrentPlayer, 3);
  EXPECT_EQ(frame(touching), resolve(touching));
}

TEST_F(SolidBlockTest, SolidBlockLeavesAPlayerOutOfItsMaskOrApartAlone) {
  const PlayerFields touching = at(0x01EC, 0x0104);
  m.set_field(wram::Sprite_Var11A1, kPlayer, 0x0001);
  EXPECT_EQ(frame(touching), touching);
  fresh();
  const PlayerFields apart = at(0x0240, 0x0104);
  EXPECT_EQ(frame(apart), apart);
  // The second character is the one under control: the first is left alone.
  fresh();
  second_under_control_beside_first(touching);
}

// A scripted player walks right into the block, is held at its left side
// for some frames, jumps and lands on its top, then falls off the far side.
TEST_F(SolidBlockTest, SolidBlockAgainstAScriptedPlayerFrameByFrame) {
  PlayerFields p = at(0x01E0, 0x0100, 0x0200, 0x0000);
  p.contact = 0;
  for (int i = 0; i < 6; ++i) {  // walking right at 2 pixels a frame
    SCOPED_TRACE(i);
    p.x = static_cast<uint16_t>(p.x + 2);
    p.xspeed = 0x0200;
    const PlayerFields want = overlapping(p) ? resolve(p) : p;
    p = frame(p);
    EXPECT_EQ(p, want);
    EXPECT_LE(static_cast<int16_t>(p.x + kPW), kBlockX - kBlockW) << "never inside";
  }
  // A jump to above the top, then falling onto it.
  p.y = 0x0128;
  p.yspeed = 0xFD00;
  p.x = 0x01F8;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    p.y = static_cast<uint16_t>(p.y - 3);
    p = frame(p);
  }
  EXPECT_EQ(p.y, kBlockY + kBlockH);
  EXPECT_EQ(p.yspeed, 0xFF00);
  EXPECT_EQ(p.gap, 0);
  EXPECT_EQ(p.contact & 0x0010, 0x0010);
}

TEST_F(SolidBlockTest, SolidBlockCutAtTheFrameDeadlineEndsAsWhole) {
  for (const PlayerFields& p : {at(0x0200, 0x0115, 0, 0xFE00), at(0x01EC, 0x0104), at(0x0214, 0x0104)}) {
    fresh();
    put(p);
    const std::vector<uint32_t> y = cuts(kEntry, kBlock, kCallKindJsr);
    for (const uint32_t a : {kEntry, kSide, kVertical}) EXPECT_NE(std::find(y.begin(), y.end(), a), y.end()) << hex4(a);
  }
}

}  // namespace
