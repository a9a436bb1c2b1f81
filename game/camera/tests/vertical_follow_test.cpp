// The vertical camera follow: the pair of shift counts chosen from the
// actor's place in the view and its fall, the error's dropped residue, the
// shake offset, the step limit of the low word, shift counts of 0, and
// values across the sign boundary. Every case is also held to the
// reference model.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

// Runs the routine at kFollow from prepared work RAM and compares the outcome with literal values
// and with camera_model::vertical_follow. A Start record describes one situation, apply writes it
// to RAM, and run enters the routine and returns registers and memory for the tests to read. The
// expected numbers follow one filter: the velocity gains (error - velocity) >> accel, the step is
// the velocity >> step count plus the shake, and the limited step is added to the position. Two
// tables cover the choice of shift counts and the arithmetic; the last test cuts the run at
// deadlines.
constexpr uint32_t kFollow = 0x80A05E;
// Added to Sprite_YSpeed as a byte offset and also stored in Sprite_CurrentSlot; the two must
// agree, or the fall speed set here is not the one the follow reads.
constexpr uint16_t kSlot = 8;
constexpr uint16_t kCameraY = 0x0100;

struct Start {
  // d is the actor's distance below Camera_Y and wraps at 16 bits, so $FFF0 means 16 pixels above
  // the view. fall is signed with 8 fraction bits and negative when falling: $FA00 is -$0600, 6
  // pixels a frame.
  uint16_t flags = 0, d = 0x0080, fall = 0x0000, type = 1;
  // Shift counts that take effect only when neither bit 3 of flags nor the fast fall selects a
  // fixed pair.
  uint16_t accel = 4, step = 1;  // the region pair
  // 24.8 values held as unsigned 32-bit words, negatives in two's complement. By default the
  // target lies $100, one pixel, past the position.
  uint32_t target = fixed(0x0101), position = fixed(0x0100), velocity = 0;
  // Signed, in 1/256 pixel: $0300 moves the view 3 pixels and $FE00 moves it -2.
  uint16_t shake = 0;
};

// The follow's inputs in work RAM; the fall speed only where it is asked for.
void apply(const Start& s, bool with_fall) {
  set16(wram::Level_StatusFlags, s.flags);
  set16(wram::Camera_Y, kCameraY);
  set16(wram::Camera_ActorDownY, static_cast<uint16_t>(kCameraY + s.d));
  set16(wram::Sprite_CurrentSlot, kSlot);
  // Without with_fall the speed cell is left as it was, so a .fall given in a Start has no effect
  // there.
  if (with_fall) set16(static_cast<uint16_t>(wram::Sprite_YSpeed + kSlot), s.fall);
  set16(wram::Level_Type, s.type);
  set16(wram::Camera_AccelShiftY, s.accel);
  set16(wram::Camera_StepShiftY, s.step);
  set32(wram::Camera_TargetY, s.target);
  set32(wram::Camera_FollowY, s.position);
  set32(wram::Camera_FollowVelY, s.velocity);
  set16(wram::Camera_ShakeOffsetY, s.shake);
}

class VerticalFollowTest : public ListingTest {
 protected:
  void SetUp() override { load(qel_listing::camera_vertical_follow, kVerticalFollow); }
  // Every other run enters with the carry and overflow set: the follow sets
  // up its own borrows and carries.
  MachineOutcome run(const Start& s) {
    // Toggled once per run and outside the lambda, so repeated starts within one run would all see
    // the same flags. A new fixture begins at 0, which makes the first run of each test enter with
    // both flags set.
    const uint8_t flags = entry_flags_ ^= 1;
    m.on_start([s, flags](CpuState& c) {
      // Marker values: Y must come back as $3333 unless the fast pair was used, and X must be
      // overwritten with the shake's sign word.
      c.x = 0x2222;
      c.y = 0x3333;
      c.flag_c = flags;
      c.flag_v = flags;
      apply(s, true);
    });
    // The model works on RAM alone, so the registers are checked only by the expectations in the
    // tests.
    return run_against_model(m, kFollow, [](camera_model::Ram& r) { camera_model::vertical_follow(r); });
  }
  uint8_t entry_flags_ = 0;
};

// From rest, one pixel away: the velocity becomes $100 >> a and the step
// that >> s, which tells the pair apart: (1, 2) $80/$20, (3, 4) $20/$2,
// (2, 3) $40/$8, the region pair (4, 1) $10/$8.
struct RateCase {
  const char* what;
  Start start;
  uint32_t velocity, step;
  bool fast;  // through the fixed pair of the fast fall (Y ends 0)
};
// The thresholds go by the sign of a 16-bit difference. A fall of $F9FF less $FA00 is -1 and
// counts as fast, while $FA00 itself gives 0 and does not; $7FFF less $FA00 wraps to $85FF,
// negative, so it is fast too. Likewise d = $8010 less $40 is $7FD0, positive, so the actor is not
// taken to be in the top lines.
const RateCase kRateCases[] = {
    {"bit 3 set", {.flags = 0x0008, .d = 0x0010}, 0x80, 0x20, false},
    {"bit 3 set, low in the view and falling", {.flags = 0x0008, .d = 0x00E0, .fall = 0xF000}, 0x80, 0x20, false},
    {"in the top 64 lines ($3F)", {.d = 0x003F, .fall = 0xF000}, 0x10, 0x08, false},
    {"line $40, slow", {.d = 0x0040}, 0x10, 0x08, false},
    {"line $CF, slow", {.d = 0x00CF, .fall = 0xFA00}, 0x10, 0x08, false},
    {"line $D0", {.d = 0x00D0}, 0x20, 0x02, true},
    {"line $D0 in level type 9", {.d = 0x00D0, .type = 9}, 0x40, 0x08, true},
    {"above the view", {.d = 0xFFF0, .fall = 0xF000}, 0x10, 0x08, false},
    {"falling 6 pixels a frame", {.d = 0x0080, .fall = 0xFA00}, 0x10, 0x08, false},
    {"falling faster", {.d = 0x0080, .fall = 0xF9FF}, 0x20, 0x02, true},
    {"falling faster in level type 9", {.d = 0x0080, .fall = 0xF9FF, .type = 9}, 0x40, 0x08, true},
    {"rising 4 pixels a frame", {.d = 0x0080, .fall = 0x0400}, 0x10, 0x08, false},
    {"rising at $7FFF: the difference overflows and counts as a fall", {.d = 0x0080, .fall = 0x7FFF}, 0x20, 0x02, true},
    {"far below: the difference from $40 is positive", {.d = 0x8010}, 0x20, 0x02, true},
};

TEST_F(VerticalFollowTest, RatesByTheActorsPlaceAndFall) {
  for (const RateCase& c : kRateCases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = run(c.start);
    EXPECT_EQ(d(o, wram::Camera_FollowVelY), c.velocity);
    EXPECT_EQ(d(o, wram::Camera_FollowY), fixed(0x0100) + c.step);
    // Tells which branch ran even where the numbers agree: bit 3 is decided first, so with it set
    // Y survives although the actor is low and falling.
    EXPECT_EQ(o.y, c.fast ? 0x0000 : 0x3333);
    EXPECT_EQ(o.x, 0x0000);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

struct FilterCase {
  const char* what;
  Start start;
  // error is the value after small residues are dropped; step is the final one, after the shake
  // and the limit, as left in Camera_Work.
  uint32_t error, velocity, step;
  uint16_t scroll;
};
constexpr uint32_t kP = fixed(0x0100, 0x40);
// The limit looks at the low word as a signed number and leaves the high word alone. A step of
// $00009000 has the low word $9000, below -$0800, so it becomes $0000F800, a positive 248 pixels;
// $00010400 has $0400 and passes. A shift count of 0 yields only the sign, -1 or 0, not the
// unshifted value: with accel 0 a change of -$100 adds -1 to the velocity. Starting with velocity
// equal to error makes the change 0, which isolates the second shift.
const FilterCase kFilterCases[] = {
    {"at rest on the target", {.target = kP, .position = kP}, 0, 0, 0, 0x0000},
    {"an error of $1F is dropped", {.accel = 1, .target = kP + 0x1F, .position = kP}, 0, 0, 0, 0x0000},
    {"an error of $20 stays", {.accel = 1, .step = 1, .target = kP + 0x20, .position = kP}, 0x20, 0x10, 0x08, 0x0000},
    {"an error of -1 stays: velocity and step -1", {.flags = 0x0008, .target = kP - 1, .position = kP}, 0xFFFFFFFF,
     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF},
    {"a step of $0801 after the shake", {.target = kP + 0x1000, .position = kP, .velocity = 0x1000, .shake = 0x0001},
     0x1000, 0x1000, 0x0800, 0x0008},
    {"a step of -$0801 after the shake",
     {.target = kP - 0x1000, .position = kP, .velocity = 0xFFFFF000, .shake = 0xFFFF}, 0xFFFFF000, 0xFFFFF000,
     0xFFFFF800, 0xFFF8},
    {"a step of $0800 passes", {.target = kP + 0x1000, .position = kP, .velocity = 0x1000}, 0x1000, 0x1000, 0x0800,
     0x0008},
    {"a step of -$0800 passes", {.target = kP - 0x1000, .position = kP, .velocity = 0xFFFFF000}, 0xFFFFF000,
     0xFFFFF000, 0xFFFFF800, 0xFFF8},
    {"a step of $0000 9000 becomes $0000 F800 (248 pixels)",
     {.target = kP + 0x12000, .position = kP, .velocity = 0x12000}, 0x12000, 0x12000, 0xF800, 0x00F8},
    {"a step of $0001 0400 passes (260 pixels)", {.target = kP + 0x20800, .position = kP, .velocity = 0x20800},
     0x20800, 0x20800, 0x10400, 0x0104},
    {"a shake of 3 pixels moves a resting view", {.target = kP, .position = kP, .shake = 0x0300}, 0, 0, 0x0300, 0x0003},
    {"a shake up", {.target = kP, .position = kP, .shake = 0xFE00}, 0, 0, 0xFFFFFE00, 0xFFFE},
    {"region pair 0, 0: a negative change is -1", {.accel = 0, .step = 0, .target = kP - 0x100, .position = kP},
     0xFFFFFF00, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF},
    {"region pair 0, 0: a positive change is 0",
     {.accel = 0, .step = 0, .target = kP + 0x5000, .position = kP, .velocity = 0x5000}, 0x5000, 0x5000, 0, 0x0000},
    // Across the sign boundary: the borrow and carry between the words.
    {"from -16 pixels toward +16", {.flags = 0x0008, .target = fixed(16), .position = fixed(-16)}, 0x2000, 0x1000,
     0x0400, 0x0004},
    {"from +16 pixels toward -16", {.flags = 0x0008, .target = fixed(-16), .position = fixed(16)}, 0xFFFFE000,
     0xFFFFF000, 0xFFFFFC00, 0xFFFC},
    {"the position carried over 0", {.target = fixed(1, 0xF0), .position = fixed(-1, 0xF0), .velocity = 0x200},
     0x200, 0x200, 0x100, 0x0001},
    {"the position borrowed under 0", {.target = fixed(-2, 0x10), .position = fixed(0, 0x10), .velocity = 0xFFFFFE00},
     0xFFFFFE00, 0xFFFFFE00, 0xFFFFFF00, 0xFFFF},
    // A high word of exactly $8000 keeps its sign through each pair's shifts.
    {"bit 3: a difference of -$80000000", {.flags = 0x0008, .target = 0x80000000, .position = 0}, 0x80000000,
     0xC0000000, 0xF0000000, 0x0000},
    {"bit 3: a velocity of -$80000000",
     {.flags = 0x0008, .target = 0x80000000, .position = 0, .velocity = 0x80000000}, 0x80000000, 0x80000000,
     0xE0000000, 0x0000},
    {"fast pair: a difference of -$80000000", {.d = 0x00D0, .target = 0x80000000, .position = 0}, 0x80000000,
     0xF0000000, 0xFF000000, 0x0000},
    {"fast pair: a velocity of -$80000000",
     {.d = 0x00D0, .target = 0x80000000, .position = 0, .velocity = 0x80000000}, 0x80000000, 0x80000000,
     0xF8000000, 0x0000},
    {"region pair: a difference of -$80000000", {.accel = 1, .step = 1, .target = 0x80000000, .position = 0},
     0x80000000, 0xC0000000, 0xE0000000, 0x0000},
    {"region pair: a velocity of -$80000000",
     {.accel = 1, .step = 1, .target = 0x80000000, .position = 0, .velocity = 0x80000000}, 0x80000000, 0x80000000,
     0xC0000000, 0x0000},
};

TEST_F(VerticalFollowTest, FilterSteps) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = run(c.start);
    EXPECT_EQ(d(o, wram::Camera_ErrorY), c.error);
    EXPECT_EQ(d(o, wram::Camera_FollowVelY), c.velocity);
    EXPECT_EQ(d(o, wram::Camera_Work), c.step);
    // Unsigned 32-bit addition wraps, as the cases across zero need: -$10 + $100 gives $F0.
    EXPECT_EQ(d(o, wram::Camera_FollowY), c.start.position + c.step);
    EXPECT_EQ(w(o, wram::Camera_Y), static_cast<uint16_t>((c.start.position + c.step) >> 8));
    // This is bits 8-23 of the step, not the change in Camera_Y. A step of -1 from $00010040
    // leaves Camera_Y at $0100 but gives $FFFF here.
    EXPECT_EQ(w(o, wram::Camera_ScrollDirY), c.scroll);
    // The shake is used up by one run, so it must be written again for each frame that shakes.
    EXPECT_EQ(w(o, wram::Camera_ShakeOffsetY), 0x0000);
    EXPECT_EQ(o.a, c.scroll);
    // X ends as the high word of the sign-extended shake.
    EXPECT_EQ(o.x, (c.start.shake & 0x8000) ? 0xFFFF : 0x0000);
  }
}

TEST_F(VerticalFollowTest, DeadlinesYieldAtTheStepsAndResume) {
  struct Path {
    Start start;
    // Addresses at which a yield must be seen when the run is cut; each path lists those its own
    // branches reach.
    std::vector<uint32_t> steps;
  };
  // In order: region pair with a negative shake and the positive limit ($1000 - 1 becomes $0800);
  // an error of $10 that is dropped; bit 3 with the negative limit (low word $B800 becomes $F800);
  // the fast pair of level type 9.
  const Path paths[] = {
      {{.d = 0x0010, .step = 2, .target = kP + 0x4000, .position = kP, .velocity = 0x4000, .shake = 0xFFFF},
       {kFollow, 0x80A066, 0x80A081, 0x80A0F3, 0x80A117, 0x80A084, 0x80A118, 0x80A087, 0x80A08A, 0x80A093,
        0x80A12A, 0x80A098, 0x80A09B, 0x80A0A4, 0x80A0A6, 0x80A0AE, 0x80A0AF, 0x80A0C0, 0x80A0C5, 0x80A0D6}},
      {{.d = 0x0080, .target = kP + 0x10, .position = kP},
       {0x80A072, 0x80A077, 0x80A081, 0x80A111, 0x80A117}},
      {{.flags = 0x0008, .target = kP - 0x12000, .position = kP, .velocity = 0xFFFEE000},
       {0x80A004, 0x80A007, 0x80A00A, 0x80A015, 0x80A0A6, 0x80A0AF, 0x80A0CC, 0x80A0D1, 0x80A0D6}},
      {{.d = 0x00E0, .type = 9, .target = kP - 0x1000, .position = kP},
       {0x80A026, 0x80A033, 0x80A039, 0x80A03C, 0x80A03F, 0x80A048, 0x80A04D, 0x80A056, 0x80A0A6, 0x80A0CC,
        0x80A0D6}},
  };
  for (const Path& p : paths) {
    const Start s = p.start;
    m.on_start([s](CpuState&) {
      apply(s, false);
    });
    expect_yields_at(cut_everywhere(m.h, kFollow), p.steps);
  }
}

}  // namespace
