// Group 8's return with group 4's real camera-range clamp: the move and
// arrival test calls the clamp by JSR at $B6:F01C, the clamp moves the boss
// (the velocity stub) and pulls it back inside [Camera_MinX, Camera_MaxX +
// $0100), overwriting DP $4C on that path, and the arrival test reads the
// clamped position and DP $4C as the clamp left them. Every frame of the
// slide runs through the bodies and the interpreter; the whole slide runs
// once with the clamp interpreted (no body listed) and once as a body, and
// both must leave the same machines and clocks. The return frames are
// checked against a model of the stated steps written here.
#include <gtest/gtest.h>

#include "game/boss/boss_group4_entry.bodies.h"
#include "game/boss/boss_group4_entry.image.h"
#include "game/boss/tests/group5_fixture.h"

namespace {

using namespace hover_test;

const qel_test::RoutineRow kGroup4Entry[] = {
#include "game/boss/boss_group4_entry.routine_rows.inc"
};

constexpr uint32_t kClamp = 0xB6E15F, kLock = 0xB6FC74;
constexpr uint16_t kB = 0x0C, kP = 0x10, kHomeX = 0x0500;
constexpr uint16_t kSub = wram::Sprite_Var152D, kHome = wram::Sprite_Var0FC1, kAccelWord = wram::Sprite_Var145D,
                   kTarget = wram::Sprite_Var1491, kFrames = wram::Sprite_Var14C5;
constexpr uint16_t kDp4C = 0x004C;

// The camera-range clamp as stated: an X below Camera_MinX, or at least
// $0100 and with X - $0100 at or above Camera_MaxX, goes to Camera_MinX or
// to Camera_MaxX + $0100, whichever is nearer (Camera_MinX on a tie); DP
// $4C then holds |Camera_MinX - X|. Returns whether it clamped.
bool camera_clamp(uint16_t& x, uint16_t min, uint16_t max, uint16_t& dp4c) {
  const bool inside = x >= min && (x < 0x0100 || static_cast<uint16_t>(x - 0x0100) < max);
  if (inside) return false;
  const auto magnitude = [](int v) { return static_cast<uint16_t>(v < 0 ? -v : v); };
  const uint16_t high = static_cast<uint16_t>(max + 0x0100);
  dp4c = magnitude(static_cast<int16_t>(static_cast<uint16_t>(min - x)));
  const uint16_t to_high = magnitude(static_cast<int16_t>(static_cast<uint16_t>(high - x)));
  x = to_high >= dp4c ? min : high;
  return true;
}

struct ReturnFrame {
  uint16_t x, speed, frames, sub, dp4c;
  bool clamped, arrived;
};

// One return frame as stated, from the machine it starts on: the
// acceleration step, the count down, the side remembered in bit 15 of DP
// $4C, the move, the clamp, the arrival answer, and on arrival the snap
// home.
ReturnFrame model_return(const Machine& w) {
  const auto f = [&](uint16_t base) { return w.field(base, kB); };
  uint16_t speed = f(wram::Sprite_XSpeed);
  const uint16_t target = f(kTarget), x0 = f(wram::Sprite_XPos), home = f(kHome);
  const bool facing = f(wram::Sprite_OamAttr) & 0x4000;
  if ((target >= x0) == facing) speed = static_cast<uint16_t>(speed + f(kAccelWord) + ((target >> 1) & 1));
  uint16_t dp4c = static_cast<uint16_t>((w(kDp4C) >> 1) | (x0 >= home ? 0x8000 : 0));
  uint16_t x = x0, fraction = f(wram::Sprite_XSub);
  qel_test::add_velocity(x, fraction, speed);
  const bool clamped = camera_clamp(x, w(wram::Camera_MinX), w(wram::Camera_MaxX), dp4c);
  const bool arrived = x == home || ((x > home) != bool(dp4c & 0x8000));
  ReturnFrame r{x, speed, static_cast<uint16_t>(f(kFrames) - 1), 2, dp4c, clamped, arrived};
  if (arrived) {
    r.x = home;
    r.frames = 0;
    r.sub = 3;
  }
  return r;
}

class Group8WithClamp : public HoverTest {
 protected:
  void SetUp() override {
    HoverTest::SetUp();
    // Group 4's listing over the clamp stub of the fixture.
    h.place(qel_listing::boss_group4_entry);
  }
  void boss8(uint16_t facing, uint16_t partner_speed, uint16_t min, uint16_t max) {
    m = Machine{};
    m.set_field(wram::Sprite_Type, kB, 0x0070);
    m.set_field(wram::Sprite_State, kB, 12);
    m.set_field(wram::Sprite_Var0DED, kB, kP);
    m.set_field(wram::Sprite_OamAttr, kB, static_cast<uint16_t>(0x0321 | facing));
    m.set_field(wram::Sprite_XPos, kB, kHomeX);
    m.set_field(wram::Sprite_YPos, kB, 0x0080);
    m.set_field(wram::Sprite_Animation, kB, 0x01B3);
    m.set_field(wram::Sprite_Type, kP, 0x0070);
    m.set_field(wram::Sprite_XSpeed, kP, partner_speed);
    m.set(wram::Camera_MinX, min);
    m.set(wram::Camera_MaxX, max);
  }
  struct Slide {
    std::vector<std::vector<uint8_t>> rams;
    std::vector<uint64_t> cycles;
  };
  // The whole slide from the start frame to the rest, every frame through
  // the bodies and the interpreter; the return frames against the model.
  Slide slide(int& clamped_frames) {
    Slide s;
    clamped_frames = 0;
    for (int n = 0; m.field(kSub, kB) != 3; ++n) {
      if (n >= 400) {
        ADD_FAILURE() << "no arrival";
        break;
      }
      SCOPED_TRACE(n);
      const bool returning = m.field(kSub, kB) == 2;
      const uint16_t min = m(wram::Camera_MinX), high = static_cast<uint16_t>(m(wram::Camera_MaxX) + 0x0100);
      const ReturnFrame want = returning ? model_return(m) : ReturnFrame{};
      const MachineOutcome o = run_frame(h, m, kEntry8, kB);
      s.rams.push_back(m.ram);
      s.cycles.push_back(o.cycles);
      if (!returning) continue;
      clamped_frames += want.clamped;
      EXPECT_EQ(m.field(wram::Sprite_XPos, kB), want.x);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kB), want.speed);
      EXPECT_EQ(m.field(kFrames, kB), want.frames);
      EXPECT_EQ(m.field(kSub, kB), want.sub);
      EXPECT_EQ(m(kDp4C), want.dp4c);
      // Held inside the camera's range while it returns.
      if (!want.arrived) {
        EXPECT_GE(m.field(wram::Sprite_XPos, kB), min);
        EXPECT_LE(m.field(wram::Sprite_XPos, kB), high);
        EXPECT_EQ(m.log().size(), 2u);
      } else {
        EXPECT_EQ(m.log(), (std::vector<Call>{{kTagAnimStart, 0x01B3, kB}}));
      }
    }
    return s;
  }
};

struct Case {
  const char* what;
  uint16_t facing, camera_x, min, max;  // camera_x not 0: the limits come from group 4's camera lock
  int clamped;                          // return frames on which the clamp moved the boss
  uint16_t first_return_x;              // where the first return frame leaves it
};

// Done when: the shared camera clamp serves group 8, whose boss slides out
// at its partner's speed, brakes by the multiplier's distance and returns
// home natively, held inside the camera's horizontal range.
TEST_F(Group8WithClamp, Group8ReturnsHomeInsideTheCameraRangeThroughGroup4sClamp) {
  // The slide at partner speed $0400 reaches 66 pixels beyond home without
  // the clamp (the outward phase does not clamp).
  const Case cases[] = {
      // Left of Camera_MinX on the way back: pulled onto it (below home, so
      // not arrived), then home by crossing it.
      {"held at the left limit", 0x4000, 0, 0x04D0, 0x0480, 1, 0x04D0},
      // Right of Camera_MaxX + $0100: pulled onto it, which lies above home
      // with DP $4C's bit 15 clear: counted as arrived, snapped home.
      {"pulled onto the right end above home", 0x0000, 0, 0x0400, 0x0420, 1, kHomeX},
      // The camera locked at $04D8 by group 4's lock: the range
      // [$04D8, $05D8) holds the boss on the way back just the same.
      {"held by a locked camera", 0x4000, 0x04D8, 0, 0, 1, 0x04D8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh harness for each case: the clamp interpreted again at first.
    h = DiffHarness{};
    SetUp();
    boss8(k.facing, 0x0400, k.min, k.max);
    if (k.camera_x) {
      // The lock's body alone (the clamp stays interpreted for now).
      for (const qel_test::RoutineRow& r : kGroup4Entry) {
        if (r.address == kLock) h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
      }
      m.set(wram::Camera_X, k.camera_x);
      prepare(h, m, kB);
      const MachineOutcome o = qel_test::run_both(h, kLock, {.call_kind = kCallKindJsl});
      m.ram = o.wram;
      ASSERT_EQ(m(wram::Camera_MinX), k.camera_x);
      ASSERT_EQ(m(wram::Camera_MaxX), k.camera_x);
    }
    const Machine start = m;
    // First with the clamp interpreted under group 8's bodies, then with
    // its body: the same machines frame by frame, the same clocks.
    int clamped_interpreted = 0, clamped = 0;
    const Slide interpreted = slide(clamped_interpreted);
    qel_test::add_routines(h, kGroup4Entry);
    m = start;
    const Slide native = slide(clamped);
    ASSERT_EQ(native.rams.size(), interpreted.rams.size());
    for (size_t n = 0; n < native.rams.size(); ++n) {
      EXPECT_TRUE(native.rams[n] == interpreted.rams[n]) << "frame " << n;
      EXPECT_EQ(native.cycles[n], interpreted.cycles[n]) << "frame " << n;
    }
    EXPECT_EQ(clamped, k.clamped);
    EXPECT_EQ(clamped_interpreted, k.clamped);
    // Home exactly at the end, the camera's limits untouched.
    EXPECT_EQ(m.field(wram::Sprite_XPos, kB), kHomeX);
    EXPECT_EQ(m(wram::Camera_MinX), start(wram::Camera_MinX));
    EXPECT_EQ(m(wram::Camera_MaxX), start(wram::Camera_MaxX));
    // The first return frame's position, from the run's own record.
    size_t first = 0;
    while (first < native.rams.size() && get(native.rams[first], kSub + kB) != 2) ++first;
    ASSERT_LT(first + 1, native.rams.size());
    EXPECT_EQ(get(native.rams[first + 1], wram::Sprite_XPos + kB), k.first_return_x);
  }
}

// Deadline cuts through the return frame on which the clamp pulls the boss
// back (and, above home, on which it then arrives) end as the whole frame;
// the body yields at the return's entry, at the move and arrival test that
// calls the clamp from $B6:F01C, at the clamp's entry, behind its velocity
// call ($B6:E162) and at the arrival test's return ($B6:F02B).
TEST_F(Group8WithClamp, Group8ClampedReturnFrameEndsAsTheWholeFrameWhenCutAroundTheClampCall) {
  qel_test::add_routines(h, kGroup4Entry);
  for (const uint16_t facing : {0x4000, 0x0000}) {
    SCOPED_TRACE(facing);
    boss8(facing, 0x0400, facing ? 0x04D0 : 0x0400, facing ? 0x0480 : 0x0420);
    // Up to the first return frame.
    for (int n = 0; m.field(kSub, kB) != 2 && n < 100; ++n) run_frame(h, m, kEntry8, kB);
    ASSERT_EQ(m.field(kSub, kB), 2);
    const ReturnFrame want = model_return(m);
    ASSERT_TRUE(want.clamped);
    Machine cut = m;
    const std::vector<uint32_t> yields = cut_frame(h, cut, kEntry8, kB);
    for (const uint32_t a : {kReturn, kArrive, kClamp, 0xB6E162u, 0xB6F02Bu}) EXPECT_TRUE(has(yields, a)) << hex4(a);
    run_frame(h, m, kEntry8, kB);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kB), want.x);
    EXPECT_EQ(m.field(kSub, kB), want.sub);
  }
}

}  // namespace
