// The resume step of a sprite pass and the velocity integrator of bank
// $B6: each against the interpreter and against what the original game defines
// (the saved types back in X 6-50 and nothing else; 16.16 positions moved
// by the velocities as a 32-bit sum), and cut by deadlines.
#include <random>

#include "game/actors/actors_resume_step.bodies.h"
#include "game/actors/actors_resume_step.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/actors/tests/actors_fixture.h"
#include "testsupport/cut_every.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kRoutines[] = {
#include "game/actors/actors_resume_step.routine_rows.inc"
#include "game/actors/actors_velocity_b6.routine_rows.inc"
};

constexpr uint32_t kResume = 0xB882D9, kVelocity = 0xB69390;

class ResumeVelocityTest : public ActorRoutineTest {
 protected:
  void SetUp() override {
    ActorRoutineTest::SetUp();
    qel_test::place_listings(h, {&qel_listing::actors_resume_step, &qel_listing::actors_velocity_b6}, kRoutines);
  }
};

// ---- resume ------------------------------------------------------------------------

uint16_t type_before(uint16_t slot) { return static_cast<uint16_t>(0x0100 + slot); }
uint16_t saved(uint16_t slot) { return static_cast<uint16_t>(0x0200 + slot); }

void set_types(uint16_t flags) {
  set16(wram::Level_StatusFlags, flags);
  for (uint16_t slot = 0; slot < 116; slot += 2) set_field(wram::Sprite_Type, slot, type_before(slot));
  for (uint16_t slot = 0; slot <= 50; slot += 2) set_field(wram::Sprite_SavedType, slot, saved(slot));
  // Released between the two steps: type and source 0.
  set_field(wram::Sprite_Type, 20, 0);
  set_field(wram::Sprite_Source, 20, 0);
}

TEST_F(ResumeVelocityTest, ResumeWritesTheSavedTypesOfSlots6To50Back) {
  h.on_start([](CpuState& c) {
    set_types(0x0040 | 0x0100 | 0x8000);  // every bit but bit 9
    c.x = 0x7770;
    c.y = 0x6660;
  });
  const MachineOutcome o = qel_test::run_both(h, kResume, {.call_kind = kCallKindJsl, .patterned = true});
  // "copies Sprite_SavedType $1665,X back into Sprite_Type $0D45,X for X =
  // 6, 8, ..., 50"
  qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(wram::Sprite_Type + 6, 46)}});
  for (uint16_t slot = 0; slot < 116; slot += 2) {
    const bool restored = slot >= 6 && slot <= 50;
    EXPECT_EQ(field(o, wram::Sprite_Type, slot), restored ? saved(slot) : type_before(slot)) << slot;
  }
  EXPECT_EQ(field(o, wram::Sprite_Source, 20), 0);
  EXPECT_EQ(o.x, 52);
  EXPECT_EQ(o.a, saved(50));
  EXPECT_EQ(o.y, 0x6660);
}

TEST_F(ResumeVelocityTest, ResumeDoesNothingWhileActorsAreSuspended) {
  h.on_start([](CpuState& c) {
    set_types(0xFFFF);
    c.x = 0x7770;
    c.y = 0x6660;
  });
  const MachineOutcome o = qel_test::run_both(h, kResume, {.call_kind = kCallKindJsl, .patterned = true});
  qel_test::expect_declared_changes(h, o, {});  // "does nothing while bit 9 ($0200) of $0579 is set"
  for (uint16_t slot = 0; slot < 116; slot += 2) {
    EXPECT_EQ(field(o, wram::Sprite_Type, slot), slot == 20 ? 0 : type_before(slot)) << slot;
  }
  EXPECT_EQ(o.a, 0x0200);
  EXPECT_EQ(o.x, 0x7770);
}

// ---- velocity ----------------------------------------------------------------------

constexpr uint16_t kSlot = 30;

struct Motion {
  uint16_t x, xsub, xspeed, y, ysub, yspeed;
};

void set_motion(const Motion& m) {
  // The boot's constant frames, with other words in the middle.
  set16(0x0020, 0x3300);
  set16(0x0022, 0xFF44);
  set16(0x0024, 0x5500);
  set16(0x0026, 0x0066);
  set16(wram::Sprite_CurrentSlot, kSlot);
  set_field(wram::Sprite_XPos, kSlot, m.x);
  set_field(wram::Sprite_XSub, kSlot, m.xsub);
  set_field(wram::Sprite_XSpeed, kSlot, m.xspeed);
  set_field(wram::Sprite_YPos, kSlot, m.y);
  set_field(wram::Sprite_YSub, kSlot, m.ysub);
  set_field(wram::Sprite_YSpeed, kSlot, m.yspeed);
}

// The 16.16 position plus the velocity x 256, sign extended, modulo 2^32;
// the carry of the integer word's addition is the 32-bit sum's carry.
struct Moved {
  uint16_t pos, sub;
  bool carry;
};
Moved move(uint16_t pos, uint16_t sub, uint16_t speed) {
  const uint64_t p = (uint64_t{pos} << 16) | sub;
  const uint64_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(speed)) * 256);
  const uint64_t sum = p + v;
  return {static_cast<uint16_t>(sum >> 16), static_cast<uint16_t>(sum), sum > 0xFFFFFFFFu};
}

TEST_F(ResumeVelocityTest, VelocityMovesTheFixedPointPositions) {
  std::vector<Motion> cases = {
      {0x0100, 0x8000, 0x0180, 0x0050, 0x0000, 0x0000},  // 1.5 pixels plus the half: X + 2, Y unchanged
      {0x0010, 0x0000, 0xFF80, 0x0050, 0x1234, 0x0100},  // -0.5: X $000F, fraction $8000
      {0x0200, 0x0000, 0x8000, 0x0000, 0x0000, 0xFF00},  // -128 pixels; Y wraps below 0
      {0xFFFF, 0xFF00, 0x0001, 0xFFFF, 0xFFFF, 0x7FFF},  // both wrap at the top
  };
  std::mt19937 rng(0xB69390);
  for (int i = 0; i < 40; ++i) {
    auto r = [&rng] { return static_cast<uint16_t>(rng()); };
    cases.push_back({r(), r(), r(), r(), r(), r()});
  }
  for (const Motion& m : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << m.x << "." << m.xsub << " +" << m.xspeed << ", " << m.y << "."
                                    << m.ysub << " +" << m.yspeed);
    h.on_start([m](CpuState& c) {
      set_motion(m);
      c.x = 0x7770;
      c.y = 0x6660;
      c.db = 0xB6;
    });
    const MachineOutcome o = qel_test::run_both(h, kVelocity, {.patterned = true});
    // "the four position words updated"; "the velocity routines write only
    // the middle words" dp $21-$22 and $25-$26.
    qel_test::expect_declared_changes(
        h, o,
        {.results = {qel_test::field_cells(wram::Sprite_XPos, kSlot), qel_test::field_cells(wram::Sprite_XSub, kSlot),
                     qel_test::field_cells(wram::Sprite_YPos, kSlot), qel_test::field_cells(wram::Sprite_YSub, kSlot)},
         .scratch = {qel_test::dp_cells(0x21), qel_test::dp_cells(0x25)}});
    const Moved mx = move(m.x, m.xsub, m.xspeed), my = move(m.y, m.ysub, m.yspeed);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSlot), mx.pos);
    EXPECT_EQ(field(o, wram::Sprite_XSub, kSlot), mx.sub);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSlot), my.pos);
    EXPECT_EQ(field(o, wram::Sprite_YSub, kSlot), my.sub);
    EXPECT_EQ(o.a, my.pos);
    EXPECT_EQ(o.flag_c, my.carry ? 1 : 0);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.y, 0x6660);
    EXPECT_EQ(o.db, 0xB6);
    // The constant bytes stay; the middle words hold the last velocity of
    // each sign (the Y one when both have the same sign).
    EXPECT_EQ(o.wram[0x20], 0x00);
    EXPECT_EQ(o.wram[0x23], 0xFF);
    EXPECT_EQ(o.wram[0x24], 0x00);
    EXPECT_EQ(o.wram[0x27], 0x00);
    const bool xneg = m.xspeed & 0x8000, yneg = m.yspeed & 0x8000;
    const uint16_t neg = yneg ? m.yspeed : xneg ? m.xspeed : 0x4433;
    const uint16_t pos = !yneg ? m.yspeed : !xneg ? m.xspeed : 0x6655;
    EXPECT_EQ(word(o, 0x0021), neg);
    EXPECT_EQ(word(o, 0x0025), pos);
  }
}

TEST_F(ResumeVelocityTest, DeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState& c) {
    set_types(0);
    set_motion({0x0100, 0x8000, 0xFF80, 0x0200, 0x4000, 0x0180});
    c.db = 0xB6;
  });
  std::vector<uint64_t> cuts = qel_test::offsets_every(23, 1500);
  EXPECT_EQ(expect_same_when_cut(h, kResume, cuts, {.call_kind = kCallKindJsl})[0], kResume);
  EXPECT_EQ(expect_same_when_cut(h, kVelocity, {0, 10, 30, 60, 100})[0], kVelocity);
}

}  // namespace
