// A synthetic map screen played for over 600 frames: the map frame, the
// map-sprite engine with its movement helpers, the lead map character and
// the path dots all run as their bodies, each frame against the same image
// run wholly in the interpreter, and each frame starts from the work RAM the
// last one left. The pads play a recorded input: a direction held while the
// map opens, a direction with no open path, then walks back and forth along
// the open paths, one of them newly opened, and last a walk onto the next
// map screen.
//
// Expected from the map as laid out and the stated rules, not from the
// listings: input counts only from frame counter $00C0 on; a walk starts on
// the frame its direction is held while the lead stands, along an open path
// only, and lasts 64 frames (the speed is the distance x 32 in 1/2048 pixel
// steps); the lead stays on the straight line between its two locations;
// the screen change starts on the first frame the lead's X reaches 256; the
// newly opened path shows (counter >> 3) - 2 of its 16 dots, one more every
// 8 frames, while the other open paths are drawn whole.
#include "game/world_map/tests/map_frame_fixture.h"

#include "game/world_map/world_map_map_sprites.bodies.h"
#include "game/world_map/world_map_map_sprites.image.h"

namespace {

using namespace map_frame_fixture;

const qel_test::RoutineRow kSpriteRoutines[] = {
#include "game/world_map/world_map_map_sprites.routine_rows.inc"
};

constexpr uint8_t kA = 0x20, kB = 0x21, kC = 0x22, kE = 0x23, kD = 0x24;
// Screen 1: A with B to its right and C above it (the newly opened path),
// D below it (not open); B with E, on screen 2, to its right.
const std::vector<Location> kMap = {
    {kA, 1, 0x40, 0x20, kB, 0, kC, kD},
    {kB, 1, 0xC0, 0x20, kE, kA, 0, 0},
    {kC, 1, 0x40, 0xC0, 0, 0, 0, kA},
    {kD, 1, 0x40, 0x08, 0, 0, kA, 0},
    {kE, 2, 0x40, 0x20, 0, kB, 0, 0},
};

DotMap dot_map() {
  DotMap m;
  m.screen = 1;
  m.locations = kMap;
  m.list = {{kA, kC}, {kA, kB}, {kB, kE}, {kA, kD}};
  m.open = {{kA, {kC, kB}}, {kB, {kA, kE}}, {kC, {kA}}};
  m.fresh = {{kA, kC}};
  return m;
}

constexpr uint16_t kRight = 0x0100, kLeft = 0x0200, kDown = 0x0400, kUp = 0x0800;
struct Hold {
  int from, to;  // frames, inclusive
  uint16_t direction;
};
const Hold kInput[] = {{150, 185, kRight}, {200, 214, kDown}, {220, 225, kUp},    {300, 305, kDown},
                       {380, 385, kRight}, {460, 465, kLeft}, {530, 535, kRight}, {595, 600, kRight}};
uint16_t held_on(int frame) {
  for (const Hold& h : kInput) {
    if (frame >= h.from && frame <= h.to) return h.direction;
  }
  return 0;
}
bool pressed_on(int frame) {
  for (const Hold& h : kInput) {
    if (frame == h.from) return true;
  }
  return false;
}

// The walks the recorded input gives: the frame each starts and its end.
struct Walk {
  int frame;
  uint8_t to;
};
const Walk kWalks[] = {{220, kC}, {300, kA}, {380, kB}, {460, kA}, {530, kB}, {595, kE}};
// The last walk is 128 pixels at 2 pixels a frame: X reaches 256 after 32
// moves, the first made on the frame it starts.
constexpr int kScreenChange = 595 + 31;

const Location& place(uint8_t n) {
  for (const Location& l : kMap) {
    if (l.number == n) return l;
  }
  return kMap.front();
}
// A location's point in the lead's coordinates on screen 1.
int point_x(uint8_t n) { return place(n).x + (place(n).screen == 2 ? 0x100 : 0); }
int point_y(uint8_t n) { return 0x100 + place(n).y; }

std::string stand_ins() {
  std::string s = frame_callees();
  s += note_stub(0x80AF77);  // the fade step: nothing fades here
  s += anim_step_stub();  // the map animation step
  s += exit_stub(0x80E1F8);  // the world-map entry: the screen change
  s += "org $B8:8344\nRTL\norg $BB:A849\nRTL\n";  // the sort and the sprite layer draw nothing
  s += "org $80:A203\nLDX $8E\nhide: CPX #$0400; BEQ hidden; LDA #$F0FF; STA $00,X; INX; INX; INX; INX; BRA hide\n"
       "hidden: RTS\n";
  // The map-sprite mains' table: the lead's type only.
  s += "org $80:CF5F\ndw $D199\n";
  return s + dot_map().image();
}

void start_of_screen() {
  for (uint32_t a = 0x7EFBFC; a < 0x7F0000; ++a) set_wram8(a, 0);
  dot_map().prepare();
  for (uint16_t slot = 0; slot < 0x34; slot += 2) set_wram16(kType + slot, 0);
  set_wram16(kType, 0x10);
  set_wram16(kX, static_cast<uint16_t>(point_x(kA)));
  set_wram16(kY, static_cast<uint16_t>(point_y(kA)));
  set_wram16(kXSub, 0);
  set_wram16(kYSub, 0);
  set_wram16(kXSpeed, 0);
  set_wram16(kYSpeed, 0);
  set_wram16(kTargetX, static_cast<uint16_t>(point_x(kA)));
  set_wram16(kTargetY, static_cast<uint16_t>(point_y(kA)));
  set_wram16(kAttr, 0x3000);
  set_wram16(kAnimRequest, 0);
  set_wram16(kFollowDelay, 0);
  set_wram16(kLocation, kA);
  set_wram16(kDestination, 0x00FF);  // no neighbour: the opening presses nothing
  set_wram16(kFlags, 0x0010);
  set_wram16(kBrightness, 0x000F);
  set_wram16(kCounter, 0);
  set_wram16(kPressBuffer, 0);
  set_wram16(kPressCount, 0);
}

class MapScreenTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::world_map_map_frame);
    h.place(qel_listing::world_map_map_sprites);
    h.place(qel_listing::world_map_map_characters);
    h.place(qel_listing::world_map_path_dots);
    h.place(stand_ins());
    qel_test::add_routines(h, kFrameRoutines);
    qel_test::add_routines(h, kSpriteRoutines);
    qel_test::add_routines(h, kCharacterRoutines);
    qel_test::add_routines(h, kDotRoutines);
  }
};

TEST_F(MapScreenTest, LeadWalksTheOpenPathsAndNewPathIsRevealedOverSixHundredFrames) {
  std::vector<uint8_t> carried;
  std::vector<Walk> walks;
  uint8_t from = kA, at = kA;
  int change = -1;
  const DotMap dots = dot_map();
  for (int frame = 0; frame < 700 && change < 0; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    h.on_start([&carried, frame](CpuState& cpu) {
      cpu.db = kFrameDataBank;
      if (carried.empty()) {
        start_of_screen();
      } else {
        std::copy(carried.begin(), carried.end(), g_ram);
      }
      set_wram16(kLogIndex, 0);
      set_wram16(kPadHeld, held_on(frame));
      set_wram16(kPadNew, pressed_on(frame) ? held_on(frame) : 0);
    });
    const MachineOutcome o = both_ways(h, 0x80E6B1);
    carried = o.wram;
    const std::vector<uint16_t> calls = logged_calls(o);
    if (std::find(calls.begin(), calls.end(), 0xE1F8) != calls.end()) {
      change = frame;
      EXPECT_EQ(word(o, kDestination), kE);
      EXPECT_EQ(word(o, kFlags) & 0x0014, 0x0004);  // bit 2 set, bit 4 cleared
      for (uint32_t a : {kNewFrom, kNewFrom + 2, kOpenPaths, kOpenPaths + 2}) EXPECT_EQ(word(o, a & 0x1FFFF), 0);
      EXPECT_GE(word(o, kX), 0x0100);
      break;
    }
    ASSERT_EQ(word(o, kCounter), frame + 1);

    // The lead: a new location only along an open path; on the line between
    // the two locations; standing exactly on the location's point.
    const uint8_t now = static_cast<uint8_t>(word(o, kLocation));
    if (now != at) {
      walks.push_back({frame, now});
      from = at;
      at = now;
    }
    const int x = word(o, kX), y = word(o, kY);
    const int x0 = point_x(from), x1 = point_x(at), y0 = point_y(from), y1 = point_y(at);
    ASSERT_TRUE(x >= std::min(x0, x1) && x <= std::max(x0, x1) && y >= std::min(y0, y1) && y <= std::max(y0, y1))
        << std::hex << "lead at " << x << "," << y;
    if (x0 == x1) {
      EXPECT_EQ(x, x0);
    }
    if (y0 == y1) {
      EXPECT_EQ(y, y0);
    }
    if (word(o, kXSpeed) == 0 && word(o, kYSpeed) == 0) {
      EXPECT_EQ(x, x1);
      EXPECT_EQ(y, y1);
    }

    // The dots: the newly opened path first, revealed one dot per 8 frames,
    // then the two other open paths (8 dots, and 4 up to the screen's edge).
    const int counter = frame + 1;
    const int revealed = std::clamp((counter >> 3) - 2, 0, 16);
    const std::vector<Dot> want = dots.dots(static_cast<uint16_t>(counter), 0x0200);
    ASSERT_EQ(static_cast<int>(want.size()), revealed + 8 + 4);
    for (size_t i = 0; i < 128; ++i) {
      const uint16_t entry = static_cast<uint16_t>(0x0200 + 4 * i);
      if (i < want.size()) {
        ASSERT_EQ(o.wram[entry], want[i].x) << i;
        ASSERT_EQ(o.wram[entry + 1], want[i].y) << i;
        ASSERT_EQ(word(o, static_cast<uint16_t>(entry + 2)), 0x2C60) << i;
        if (i < static_cast<size_t>(revealed)) {
          // Up the screen from A in steps of 10 lines.
          ASSERT_EQ(want[i].x, 0x3C);
          ASSERT_EQ(want[i].y, 0xD3 - 10 * static_cast<int>(i + 1));
        }
      } else {
        ASSERT_EQ(word(o, entry), 0xF0FF) << i;
      }
    }
    EXPECT_EQ(word(o, 0x008E), 0x0200 + 4 * want.size());
  }
  ASSERT_EQ(walks.size(), std::size(kWalks));
  for (size_t i = 0; i < walks.size(); ++i) {
    EXPECT_EQ(walks[i].frame, kWalks[i].frame) << i;
    EXPECT_EQ(walks[i].to, kWalks[i].to) << i;
  }
  EXPECT_EQ(change, kScreenChange);
  EXPECT_GE(change, 600);
}

}  // namespace
