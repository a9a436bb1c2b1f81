// The whole line-guide platform on a synthetic track: the body and its
// states with the real path follower, rider, fuel and gauge helpers, the
// real platform step (only its movement routine, the hitbox and the overlap
// scans are stubs) and a real fuel can on the way. The player stands on the
// platform; the platform wakes, takes the rider, rides a point list of three
// legs, is refuelled by the can, runs dry, shakes and is released, and at
// last the keep-alive check removes it. Every call runs interpreted and
// through the bodies, which must agree, and each frame is checked against a
// model of the stated behaviour written here: legs, speeds, fuel, gauge and
// states.
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.image.h"
#include "game/lives_and_assorted/tests/line_guide_fixture.h"
#include "game/ridden_objects/ridden_objects_platform_landing.bodies.h"
#include "game/ridden_objects/ridden_objects_platform_landing.image.h"

namespace {

using namespace line_guide;

const qel_test::RoutineRow kMoreRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_platform_landing.routine_rows.inc"
};

constexpr uint32_t kFuelCan = 0xB6B054;
constexpr uint16_t kCan = 0x10;  // the fuel can's slot
constexpr uint16_t kList = 0x9000;
constexpr uint16_t kCanAmount = 0x2000, kCanX = 0x0440;
constexpr uint16_t kStartX = 0x0400, kStartY = 0x0100;

// The route, absolute points: speed $0200, then three legs, then the end.
const std::vector<uint16_t> kRoute = {0xFFFE, 0x0200, 0x0480, 0x0120, 0x04E4, 0x01A4,
                                      0x0480, 0x0208, 0xFFFF, 0x0000};

// The legs with the follower's stated speeds (X-major each, the minor
// speed q = minor x (speed >> 4) / major shifted left five places): 128
// right and 32 up at $0200 gives X $0200 and Y $0100 (q = 8); 100 right and
// 100 up gives X $0200 and Y $0400 (q = 32; the leg ends 200 pixels up,
// past its Y); 100 left and 0 up gives -$0200 and 0.
struct Leg {
  uint16_t tx, ty, xs, ys;
};
const Leg kLegs[] = {
    {0x0480, 0x0120, 0x0200, 0x0100},
    {0x04E4, 0x01A4, 0x0200, 0x0400},
    {0x0480, 0x0208, 0xFE00, 0x0000},
};

std::string route_source() {
  std::string s = "org $B6:" + qel_test::hex_word(kList) + "\n dw";
  for (size_t i = 0; i < kRoute.size(); ++i) s += std::string(i ? "," : "") + " $" + qel_test::hex_word(kRoute[i]);
  return s + "\n";
}

// The movement routine moves the platform by the whole pixels of its
// speeds; the boxes and scans as the platform tests use them (platform box
// X-16..X+15 by Y-8..Y, a candidate X-4..X+4 by Y..Y+16, edges inclusive);
// the can's contact test is the player's X inside the can's box.
// The box test and the scan the stubs share (plain code, no log).
const std::string& kBoxCode = qel_test::kCandidateScanSource;

// The callees keep no register the text names (the hitbox leaves X = DP
// $82): the stubs spoil A, X and Y, and the carry where they answer nothing.
std::vector<qel_test::Stub> real_step_stubs() {
  using qel_test::Stub;
  using enum qel_test::Spoil;
  return {
      Stub{.at = 0xBFF179, .near = true, .logs = kLogAXY,
           .work = qel_test::kWholePixelsWork,
           .spoils = qel_test::kSpoilAll},
      Stub{.at = 0xBBA4D5, .logs = kLogAXY,
           .work = " LDX $82; STX $B6\n"
                   " LDA $0B19,X; SEC; SBC #$0010; STA $A6; CLC; ADC #$001F; STA $AA\n"
                   " LDA $0BC1,X; STA $A8; SEC; SBC #$0008; STA $AC",
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      Stub{.at = 0xBBA663, .logs = kLogAXY, .work = " STA $B8; LDA #$001E; STA $88; JSL $C3:E100",
           .spoils = qel_test::kSpoilAXY},
      Stub{.at = 0xBBA66A, .logs = kLogAXY, .work = " JSL $C3:E100", .spoils = qel_test::kSpoilAXY},
      Stub{.at = 0xBBA574, .logs = kLogAXY,
           .work = " LDA $0B1B; CMP $A6; BCC cn_no; CMP $AA; BEQ cn_yes; BCS cn_no\n"
                   "cn_yes: SEC; BRA done\ncn_no: CLC",
           .spoils = qel_test::kSpoilAXY},
  };
}

class LineGuideJourneyTest : public Rig {
 public:
  using Rig::call;
  using Rig::frame;

 protected:
  void place_more() override {
    h.place(qel_listing::ridden_objects_platform_landing);
    h.place(qel_listing::lives_and_assorted_fuel_can);
    h.place(kBoxCode);
    qel_test::place_stubs(h, real_step_stubs());
    h.place(route_source());
  }
  void add_more() override { qel_test::add_routines(h, kMoreRoutines); }
  // No dip offsets: the player (who has no gravity here) stays on.
  std::vector<uint16_t> dip_table() const override { return {0, 0, 0, 0, 0x8000}; }
};

// The gauge as the fuel step is stated: level of the reserve, shown level and timers.
struct Gauge {
  uint16_t shown = 0, cool = 0, blink = 0;
  static uint16_t level(uint16_t f) {
    const uint16_t g = static_cast<uint16_t>(static_cast<uint16_t>(f + 0x1FD8) >> 13);
    return g >= 6 ? 5 : g;
  }
  // One fuel step: burn, follow the level, run the timers. Returns
  // {shown level, blink running}.
  std::pair<uint16_t, bool> step(uint16_t& reserve, uint16_t use) {
    if (reserve != 0) reserve = reserve >= use ? static_cast<uint16_t>(reserve - use) : 0;
    const uint16_t g = level(reserve);
    if (g < shown) {
      --shown;
      blink = 0x27;
      cool = 0;
    } else if (g > shown && cool == 0) {
      ++shown;
      cool = 0x10;
      blink = 0;
    }
    if (cool != 0) --cool;
    if (blink != 0) --blink;
    return {shown, blink != 0};
  }
};

int16_t pixels(uint16_t speed) { return static_cast<int8_t>(speed >> 8); }

// What a journey came to, besides the per-frame checks.
struct Journey {
  std::vector<uint16_t> states_seen;
  std::vector<int> legs_done;  // the ride frame at the end of each leg
  int refill_frame = -1, dry_frame = -1, shake_frames = 0, animated = 0;
};

// Runs the platform (fuel use `use`) and the can frame by frame until the
// platform is removed, each frame checked against the model.
Journey ride(LineGuideJourneyTest& t, Machine& m, uint16_t use) {
  // The platform at rest; the player standing on it; the can on
  // the first leg.
  m.setf(wram::Sprite_XPos, kStartX);
  m.setf(wram::Sprite_YPos, kStartY);
  m.setf(wram::Sprite_Var1375, kList);
  m.setf(wram::LineGuide_FuelUse, use);
  m.setf(wram::LineGuide_MoveRoutine, 0x0021);
  m.set_field(wram::Sprite_Type, kLead, 0x0001);
  m.set_field(wram::Sprite_Var11A1, kLead, 0x0040);
  m.set_field(wram::Sprite_YSpeed, kLead, 0xFF00);
  m.player(kStartX, kStartY);
  m.set_field(wram::Sprite_Type, kCan, 0x005C);
  m.set_field(wram::Sprite_XPos, kCan, kCanX);
  m.set_field(wram::Sprite_YPos, kCan, 0x0300);
  m.set_field(wram::Sprite_Var1375, kCan, kCanAmount);

  // The model.
  uint16_t state = 0, x = kStartX, y = kStartY, px = kStartX, amplitude = 0, reserve = 0;
  Gauge gauge;
  int leg = -1;  // the leg the follower has read; -1 before the first call
  bool route_over = false, can_here = true;
  uint16_t xs = 0, ys = 0;
  Journey j;
  j.states_seen = {0};
  int ride_frame = 0, release_frame = -1;
  uint16_t pose = 0;

  // The follower and the move of one riding step.
  const auto riding_step = [&]() {
    ++ride_frame;
    if (!route_over) {
      const bool read = leg < 0 || x == kLegs[leg].tx ||
                        ((kLegs[leg].tx > x) == ((kLegs[leg].xs & 0x8000) != 0));
      if (read) {
        if (leg >= 0) j.legs_done.push_back(ride_frame);
        ++leg;
        if (leg == 3) {
          route_over = true;
          xs = ys = 0;
        } else {
          xs = kLegs[leg].xs;
          ys = kLegs[leg].ys;
        }
      }
    }
    x = static_cast<uint16_t>(x + pixels(xs));
    y = static_cast<uint16_t>(y + pixels(ys));
    px = static_cast<uint16_t>(px + pixels(xs));  // the rider is carried
  };

  for (int f = 1; f <= 260 && m.f(wram::Sprite_Type) != 0; ++f) {
    SCOPED_TRACE(f);
    m.set(wram::FrameCounter, static_cast<uint16_t>(f));
    if (state == 4 && f >= release_frame + 4) m.set(kOutside, 1);
    t.frame();
    // The model's frame.
    switch (state) {
      case 0:
        state = 1;
        if (use != 0) {
          gauge = {3, 0, 1};
          reserve = 0x4000;
        }
        break;
      case 1:
        reserve = 0x4000;
        if (use != 0) gauge.step(reserve, use);
        state = 2;
        break;
      case 2: {
        if (route_over) {
          reserve = 0;
          state = 4;
          release_frame = f;
          break;
        }
        if (use == 0) {
          // Without fuel the step animates a moving platform and reports 1.
          if (xs != 0 || ys != 0) ++pose;
        } else {
          const auto [shown, blinking] = gauge.step(reserve, use);
          if (shown == 0 && !blinking) {
            amplitude = 0x0100;
            state = 3;
            j.dry_frame = f;
            break;
          }
        }
        riding_step();
        break;
      }
      case 3: {
        riding_step();
        ++j.shake_frames;
        const int s = amplitude >> 8;
        x = static_cast<uint16_t>(x + ((f & 2) ? -s : s));
        if (amplitude + 0x10 >= 0x0480) {
          state = 4;
          release_frame = f;
          break;
        }
        amplitude = static_cast<uint16_t>(amplitude + 0x10);
        if (gauge.step(reserve, use).first > 0) state = 2;
        break;
      }
      default:  // released: the movement routine moves by the speeds left
        x = static_cast<uint16_t>(x + pixels(xs));
        y = static_cast<uint16_t>(y + pixels(ys));
        px = static_cast<uint16_t>(px + pixels(xs));
        break;
    }
    EXPECT_EQ(m.f(wram::Sprite_State), state);
    EXPECT_EQ(m.f(wram::Sprite_XPos), x);
    EXPECT_EQ(m.f(wram::Sprite_YPos), y);
    EXPECT_EQ(m.f(wram::Sprite_XSpeed), xs);
    EXPECT_EQ(m.f(wram::Sprite_YSpeed), ys);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kLead), px);
    if (use != 0 && state >= 1 && state <= 3) {
      EXPECT_EQ(m.f(wram::Sprite_AnimScript), gauge.shown);
      EXPECT_EQ(m.f(wram::Sprite_AnimSpeed), gauge.blink);
    }
    if (use == 0) {
      EXPECT_EQ(m.f(wram::Sprite_Pose), pose);
    }
    if (state == 4) {
      EXPECT_EQ(m.f(wram::LineGuide_MoveRoutine), f > release_frame ? 0x0069 : 0x0021);
    }
    if (j.states_seen.back() != state) j.states_seen.push_back(state);
    // The fuel can, touched when the player reaches its box.
    if (can_here) {
      t.call(kFuelCan, {.x = 0x7777, .y = 0x3333, .slot = kCan});
      const bool touched = px >= kCanX - 16 && px <= kCanX + 15;
      if (touched) {
        reserve = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{reserve} + kCanAmount, 0xA000));
        can_here = false;
        j.refill_frame = ride_frame;
      }
      EXPECT_EQ(m.field(wram::Sprite_Type, kCan), touched ? 0 : 0x005C);
    }
    EXPECT_EQ(m(wram::Platform_Fuel), reserve);
  }
  j.animated = pose;
  return j;
}

TEST_F(LineGuideJourneyTest, RidesItsLegsBurnsFuelRefuelsRunsDryShakesAndIsReleased) {
  const Journey j = ride(*this, m, 0x0100);
  // The journey in broad strokes: every state in order, the legs of the
  // given lengths (128, 100 and 100 pixels at 2 a frame), the refill on the
  // first leg, the dry platform shaking 56 frames, the removal at last.
  EXPECT_EQ(j.states_seen, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(j.legs_done.size(), 3u);
  EXPECT_EQ(j.legs_done[0], 65);
  EXPECT_EQ(j.legs_done[1], 115);
  EXPECT_EQ(j.refill_frame, 24);
  EXPECT_GT(j.dry_frame, 0);
  EXPECT_EQ(j.shake_frames, 56);
  EXPECT_EQ(m.f(wram::Sprite_Type), 0);
  EXPECT_EQ(m(wram::Player_StateRequest), 0);
  // The route ran to its end: the last leg came back to its X.
  EXPECT_EQ(m.f(wram::Sprite_Var1375), 0);
}

// Without fuel use the platform never runs dry: it rides the whole route
// (its animation stepping on every moving frame), is released when the
// route has ended, with the reserve emptied, and is removed.
TEST_F(LineGuideJourneyTest, WithoutFuelRidesTheWholeRouteAndIsReleasedAtItsEnd) {
  const Journey j = ride(*this, m, 0x0000);
  EXPECT_EQ(j.states_seen, (std::vector<uint16_t>{0, 1, 2, 4}));
  ASSERT_EQ(j.legs_done.size(), 3u);
  EXPECT_EQ(j.legs_done, (std::vector<int>{65, 115, 165}));
  EXPECT_EQ(j.refill_frame, 24);
  EXPECT_EQ(j.dry_frame, -1);
  EXPECT_EQ(j.shake_frames, 0);
  EXPECT_EQ(j.animated, 64 + 50 + 50);
  EXPECT_EQ(m.f(wram::Sprite_Type), 0);
}

}  // namespace
