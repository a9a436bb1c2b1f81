// The dropping boss (group 3): one drop cycle frame by frame (the player's
// X taken once, the sink, the hover, the fall, one landing with its shake,
// debris and sounds, the rise exactly home), the edge cases of the drop
// count and the hover, the landing count and the rise speed, the volley
// script with its records read from 19 down, its sounds and child pairs,
// the end-of-volley wait over the slots $34 to $02, the cycle count and the
// last drop with its pause up to top state 4, the volley's fields taken at
// twice the sub-state, and the whole fight on a synthetic arena with a
// moving player. Every frame runs through the bodies and the interpreter on
// the same machine, which must agree; the effects are checked against a
// model written from the stated steps and against values worked out here.
#include <gtest/gtest.h>

#include "game/boss/tests/drop_bounce_fixture.h"
#include "game/boss/tests/group3_model.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/player_callbacks/player_callbacks_screen_shake.bodies.h"
#include "game/player_callbacks/player_callbacks_screen_shake.image.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"

namespace {

using namespace drop_bounce_test;

constexpr uint16_t kBoss = 0x0A;  // twice the volley's sub-state, as the volley handler needs
constexpr uint16_t kPlayer = 0x02;
constexpr uint16_t kHomeYPos = 0x00C0, kHomeXPos = 0x0400;

// The script of the fight: read from record 19 down.
std::vector<Record> fight_script() {
  std::vector<Record> r(20, Record{0x0000, 0x01});  // one frame each without movement
  r[19] = {0x0200, 0x03};                           // up two pixels a frame for three frames
  r[18] = {0x0000, 0x00};                           // sound $19
  r[17] = {0xFE00, 0x83};                           // down for three frames: bit 7 adds nothing
  r[16] = {0x0100, 0x80};                           // a mirrored pair
  r[15] = {0x0300, 0x00};                           // a pair
  r[0] = {0xFF00, 0x00};                            // a pair last
  return r;
}

class Group3Test : public DropBounceTest {
 protected:
  std::vector<Record> script = fight_script();

  void SetUp() override {
    DropBounceTest::SetUp();
    h.place(script_source(script));
  }
  void use_script(const std::vector<Record>& s) {
    script = s;
    h.place(script_source(script));
  }

  // The boss as its spawn data leaves it, the player in slot 2.
  void boss(uint16_t sub, uint16_t per_cycle, uint16_t hover, uint16_t slot = kBoss) {
    m.set_field(wram::Sprite_Type, kPlayer, 0x0001);
    m.set_field(wram::Sprite_XPos, kPlayer, 0x0300);
    m.set_field(wram::Sprite_Type, slot, 0x0070);
    m.set_field(wram::Sprite_State, slot, 6);
    m.set_field(kSub, slot, sub);
    m.set_field(kPerCycle, slot, per_cycle);
    m.set_field(kGrowth, slot, 1);
    m.set_field(kHover, slot, hover);
    m.set_field(kShrink, slot, 1);
    m.set_field(kListOffset, slot, 4);
    m.set_field(kLastType, slot, 0x5555);
    m.set_field(wram::Sprite_XPos, slot, kHomeXPos);
    m.set_field(wram::Sprite_YPos, slot, kHomeYPos);
    m.set_field(wram::Sprite_OamAttr, slot, 0x3200);
  }

  // One frame through the machine and the model; they must agree.
  void frame(Model& model, uint16_t slot, int n) {
    run_frame(h, m, kGroup3, slot);
    model.frame3(slot);
    expect_same_world(m, model.w, n);
    ASSERT_EQ(normalised(m.log()), normalised(model.calls)) << "frame " << n;
  }
  Model model() { return Model{m, {}, script}; }
};

bool any_of_tag(const std::vector<Call>& log, uint16_t tag) {
  for (const Call& c : log)
    if (c.tag == tag) return true;
  return false;
}

// Done when: the boss drops onto the player's position, lands with its
// screen shake and debris and rises back home.
TEST_F(Group3Test, Group3DropCycleDropsOntoThePlayerLandsWithShakeAndDebrisAndRisesHome) {
  boss(0, 1, 3);
  Model mod = model();
  int n = 0;
  frame(mod, kBoss, n++);  // start of the cycle, on into the next drop
  EXPECT_EQ(m.field(kHomeY, kBoss), kHomeYPos);
  EXPECT_EQ(m.field(kHomeX, kBoss), kHomeXPos);
  EXPECT_EQ(m.field(kSub, kBoss), 2);
  EXPECT_EQ(m.field(kCount, kBoss), 0x11);
  EXPECT_EQ(m.field(kDrops, kBoss), 0);

  // Over the player on the first frame only; it does not follow while it sinks.
  m.set_field(wram::Sprite_XPos, kPlayer, 0x0280);
  mod.w.set_field(wram::Sprite_XPos, kPlayer, 0x0280);
  frame(mod, kBoss, n++);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kBoss), 0x0280);
  for (int i = 0; i < 15; ++i) {
    m.set_field(wram::Sprite_XPos, kPlayer, static_cast<uint16_t>(0x0290 + i));
    mod.w.set_field(wram::Sprite_XPos, kPlayer, static_cast<uint16_t>(0x0290 + i));
    frame(mod, kBoss, n++);
  }
  EXPECT_EQ(m.field(wram::Sprite_XPos, kBoss), 0x0280);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kBoss), kHomeYPos - 30);
  EXPECT_EQ(m.field(kSub, kBoss), 2);
  frame(mod, kBoss, n++);  // the 17th frame: the hover starts
  EXPECT_EQ(m.field(kSub, kBoss), 3);
  EXPECT_EQ(m.field(kCount, kBoss), 3);

  // The hover lasts its length plus one frame, then the fall starts.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.field(kSub, kBoss), 3);
    frame(mod, kBoss, n++);
  }
  EXPECT_EQ(m.field(kSub, kBoss), 4);
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBoss), 0xFFFF);
  EXPECT_EQ(m.field(kCount, kBoss), 0xFFFF);

  // Fall, one landing with its effects in their order, the rise, home.
  int landings = 0;
  while (m.field(kSub, kBoss) == 4 && n < 200) {
    frame(mod, kBoss, n++);
    const std::vector<Call> log = m.log();
    if (any_of_tag(log, kTagShake)) {
      ++landings;
      ASSERT_GE(log.size(), 4u);
      EXPECT_EQ(log[0], (Call{kTagShake, 0x0400, kBoss}));
      EXPECT_EQ(log[1].tag, kTagSpawnLow);
      EXPECT_EQ(log[1].value, 0x8985);
      EXPECT_EQ(log[2], (Call{kTagSfxAlt, 0x0002, kBoss}));
      EXPECT_EQ(log[3], (Call{kTagSfx, 0x0034, kBoss}));
      EXPECT_EQ(m.field(wram::Sprite_Type, 0x04), 0x8985);  // the debris
    }
    EXPECT_EQ(log.back().tag, kTagTouch);  // the touch test on every frame of the fall
  }
  EXPECT_EQ(landings, 1);
  EXPECT_EQ(m.field(kSub, kBoss), 1);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kBoss), kHomeYPos);  // exactly home

  // No drop left: home X again and on to the volley.
  frame(mod, kBoss, n++);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kBoss), kHomeXPos);
  EXPECT_EQ(m.field(kSub, kBoss), 5);
  EXPECT_EQ(m.field(kDrops, kBoss), 0x13);
  EXPECT_EQ(m.field(kCount, kBoss), 0);
  EXPECT_EQ(m.field(kDone, kBoss), 2);

  // The first frame once more from the pattern: only the home position, the
  // drops, the frame counter, the sub-state and the contact flags.
  m = Machine{};
  m.fill_with_pattern();
  boss(0, 1, 3);
  const MachineOutcome o = run_frame(h, m, kGroup3, kBoss);
  EXPECT_EQ(m.field(kSub, kBoss), 2);
  using qel_test::field_cells;
  qel_test::expect_declared_changes(
      h, o, {.results = {field_cells(kHomeY, kBoss), field_cells(kHomeX, kBoss), field_cells(kDrops, kBoss),
                         field_cells(kCount, kBoss), field_cells(kSub, kBoss),
                         field_cells(wram::Sprite_ContactFlags, kBoss)}});
}

// No drop in the cycle; hovers of length 0 and negative last one frame.
TEST_F(Group3Test, DropCountAndHoverLengthEdges) {
  {
    SCOPED_TRACE("no drops: straight to the volley");
    boss(0, 0, 3);
    m.set_field(wram::Sprite_XPos, kBoss, 0x0123);
    Model mod = model();
    frame(mod, kBoss, 0);
    EXPECT_EQ(m.field(kSub, kBoss), 5);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBoss), 0x0123);
    EXPECT_EQ(m.field(kDrops, kBoss), 0x13);
  }
  for (const uint16_t hover : {0x0000, 0xFFFE, 0x0002}) {
    SCOPED_TRACE(hex4(hover));
    boss(3, 1, hover);
    m.set_field(kCount, kBoss, hover);
    Model mod = model();
    const int frames = (hover & 0x8000) ? 1 : hover + 1;
    for (int i = 0; i < frames; ++i) frame(mod, kBoss, i);
    EXPECT_EQ(m.field(kSub, kBoss), 4);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBoss), 0xFFFF);
  }
}

// The landing count and the rise speed on single frames of the fall
// handler: effects only when the count goes from $FFFF to 0, the speed
// zeroed from the count 4 on, the rise speed $0800 only more than $3C below
// home with a speed that is not negative, and a pass of home put exactly
// there.
TEST_F(Group3Test, LandingCountAndRiseSpeed) {
  struct Case {
    const char* what;
    uint16_t contact, count, speed, y;
    uint16_t count_after;
    bool effects;
    uint16_t speed_before_move;  // the speed the movement routine is stated to find
  };
  const Case cases[] = {
      {"first contact", 1, 0xFFFF, 0x0000, kFloor, 0x0000, true, 0x0800},
      {"second contact", 1, 0x0000, 0x0000, kFloor, 0x0001, false, 0x0800},
      {"count 3 keeps a falling speed", 1, 0x0002, 0xFF00, 0x00A0, 0x0003, false, 0xFF00},
      {"count 4 zeroes it", 1, 0x0003, 0xFF00, 0x0082, 0x0004, false, 0x0800},
      {"no contact keeps the count", 0, 0x0005, 0xFF00, 0x00A0, 0x0005, false, 0xFF00},
      {"within $3C of home: no rise speed", 1, 0x0006, 0x0000, kHomeYPos - 0x3C, 0x0007, false, 0x0000},
      {"just more than $3C below home", 0, 0x0006, 0x0100, kHomeYPos - 0x3D, 0x0006, false, 0x0800},
      {"a falling speed more than $3C below home", 0, 0x0006, 0xFF00, 0x0083, 0x0006, false, 0xFF00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    boss(4, 1, 3);
    m.set_field(kHomeY, kBoss, kHomeYPos);
    m.set_field(wram::Sprite_ContactFlags, kBoss, k.contact);
    m.set_field(kCount, kBoss, k.count);
    m.set_field(wram::Sprite_YSpeed, kBoss, k.speed);
    m.set_field(wram::Sprite_YPos, kBoss, k.y);
    Model mod = model();
    frame(mod, kBoss, 0);
    EXPECT_EQ(m.field(kCount, kBoss), k.count_after);
    EXPECT_EQ(any_of_tag(m.log(), kTagShake), k.effects);
    // The movement stub took gravity $40 off the speed it found (unless it
    // then stood the boss on the floor).
    if (m.field(wram::Sprite_ContactFlags, kBoss) == 0) {
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBoss), static_cast<uint16_t>(k.speed_before_move - 0x40));
    }
  }
  {
    SCOPED_TRACE("a rise past home by any amount ends exactly there");
    boss(4, 1, 3);
    m.set_field(kHomeY, kBoss, kHomeYPos);
    m.set_field(wram::Sprite_YPos, kBoss, kHomeYPos - 2);
    m.set_field(wram::Sprite_YSpeed, kBoss, 0x2000);
    Model mod = model();
    frame(mod, kBoss, 0);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBoss), kHomeYPos);
    EXPECT_EQ(m.field(kSub, kBoss), 1);
  }
}

// The volley: records from 19 down, moves of their duration with routine
// $6D, sound $19 for an action with speed 0, a pair and sound $26 for one
// with a speed, the pose $1838 every frame, then the wait while an actor of
// the latest child type is left, then $1830 and the next cycle.
TEST_F(Group3Test, VolleyScriptReadsRecordsDownwardWithSoundsAndPairs) {
  boss(5, 1, 3);
  m.set_field(kDrops, kBoss, 0x13);
  m.set_field(kCycles, kBoss, 2);
  m.set_field(wram::Sprite_YPos, kBoss, 0x0100);
  Model mod = model();
  std::vector<Call> all;
  int n = 0;
  std::vector<uint16_t> ys;
  while (!(m.field(kDrops, kBoss) & 0x8000) || m.field(kCount, kBoss) != 0) {
    frame(mod, kBoss, n++);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kBoss), 0x1838);
    ys.push_back(m.field(wram::Sprite_YPos, kBoss));
    for (const Call& c : m.log()) all.push_back(c);
    ASSERT_LT(n, 100);
  }
  // 3 + 1 + 3 + 1 + 1 frames, 14 one-frame records, the last pair.
  EXPECT_EQ(n, 3 + 1 + 3 + 1 + 1 + 14 + 1);
  const std::vector<uint16_t> first_ys(ys.begin(), ys.begin() + 7);
  EXPECT_EQ(first_ys, (std::vector<uint16_t>{0x0102, 0x0104, 0x0106, 0x0106, 0x0104, 0x0102, 0x0100}));
  // The sounds in their order and the pairs' templates.
  std::vector<Call> sounds, spawns;
  for (const Call& c : all) {
    if (c.tag == kTagSfx || c.tag == kTagSfxAlt) sounds.push_back(c);
    if (c.tag == kTagSpawnLow) spawns.push_back(c);
  }
  EXPECT_EQ(sounds, (std::vector<Call>{{kTagSfxAlt, 0x19, kBoss}, {kTagSfx, 0x26, kBoss}, {kTagSfx, 0x26, kBoss},
                                       {kTagSfx, 0x26, kBoss}}));
  const uint16_t second = list_word(2, 4);
  ASSERT_EQ(spawns.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(spawns[i].value, 0x8B83);
    EXPECT_EQ(spawns[i + 1].value, second);
  }
  EXPECT_EQ(m.field(kLastType, kBoss), second);
  // Slots 4/6 hold the first pair (mirrored), 8/$0C the second, $0E/$10 the last.
  for (const uint16_t s : {0x06, 0x0C, 0x10}) {
    EXPECT_EQ(m.field(wram::Sprite_Type, s), second);
    EXPECT_EQ(m.field(wram::Sprite_XPos, s), kHomeXPos);
  }
  EXPECT_EQ(m.field(wram::Sprite_YPos, 0x06), 0x0100);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, 0x06), static_cast<uint16_t>(-kSpawnTargetSpeed));
  EXPECT_EQ(m.field(wram::Sprite_OamAttr, 0x06), kSpawnAttr ^ 0x4000);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, 0x0C), kSpawnTargetSpeed);
  EXPECT_EQ(m.field(wram::Sprite_OamAttr, 0x0C), kSpawnAttr);
  EXPECT_EQ(m.field(wram::Sprite_XPos, 0x04), 0);  // the first actor gets no position
  // The speed word of the last pair stays.
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBoss), 0xFF00);

  // The wait holds while a child of the latest type is left.
  for (int i = 0; i < 3; ++i) frame(mod, kBoss, n++);
  EXPECT_EQ(m.field(kSub, kBoss), 5);
  EXPECT_EQ(m.field(wram::Sprite_Pose, kBoss), 0x1838);
  for (const uint16_t s : {0x06, 0x0C}) {
    m.set_field(wram::Sprite_Type, s, 0);
    mod.w.set_field(wram::Sprite_Type, s, 0);
  }
  frame(mod, kBoss, n++);
  EXPECT_EQ(m.field(kSub, kBoss), 5);
  m.set_field(wram::Sprite_Type, 0x10, 0);
  mod.w.set_field(wram::Sprite_Type, 0x10, 0);
  frame(mod, kBoss, n++);
  EXPECT_EQ(m.field(wram::Sprite_Pose, kBoss), 0x1830);
  EXPECT_EQ(m.field(kSub, kBoss), 0);
  EXPECT_EQ(m.field(kCycles, kBoss), 3);
  EXPECT_EQ(m.field(kHover, kBoss), 2);
  EXPECT_EQ(m.field(kPerCycle, kBoss), 2);
}

// The wait looks at offsets $34 down to $02; the cycle count ends the
// cycles at 5 or more.
TEST_F(Group3Test, EndOfVolleyWaitAndCycleCount) {
  struct Case {
    uint16_t child_slot, cycles;
    bool waits;
    uint16_t sub_after, cycles_after;
  };
  const Case cases[] = {
      {0x34, 0, true, 5, 0},  {0x36, 0, false, 0, 1}, {0x02, 4, true, 5, 4},  {0x00, 4, false, 0, 5},
      {0x00, 5, false, 6, 5}, {0x00, 7, false, 6, 7}, {0x72, 1, false, 0, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << hex4(k.child_slot) << " cycles " << k.cycles);
    m = Machine{};
    boss(5, 1, 3);
    m.set_field(kDrops, kBoss, 0xFFFF);
    m.set_field(kCycles, kBoss, k.cycles);
    m.set_field(kLastType, kBoss, 0x7A7A);
    if (k.child_slot) m.set_field(wram::Sprite_Type, k.child_slot, 0x7A7A);
    Model mod = model();
    frame(mod, kBoss, 0);
    EXPECT_EQ(m.field(kSub, kBoss), k.sub_after);
    EXPECT_EQ(m.field(kCycles, kBoss), k.cycles_after);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kBoss), k.waits ? 0x1838 : 0x1830);
    EXPECT_TRUE(m.log().empty());
  }
}

// The volley handler addresses its fields at twice its sub-state: a boss in
// another slot writes the pose and reads the counters of slot $0A; only the
// latest child type goes to its own slot.
TEST_F(Group3Test, VolleyFieldsAreTakenAtTwiceTheSubState) {
  const uint16_t other = 0x14;
  boss(5, 1, 3, other);
  m.set_field(kDrops, 0x0A, 0x0010);  // record 16: the mirrored pair
  m.set_field(kCycles, 0x0A, 1);
  m.set_field(kCycles, other, 3);
  m.set_field(wram::Sprite_XPos, other, 0x0777);
  Model mod = model();
  frame(mod, other, 0);
  EXPECT_EQ(m.field(wram::Sprite_Pose, 0x0A), 0x1838);
  EXPECT_EQ(m.field(wram::Sprite_Pose, other), 0);
  EXPECT_EQ(m.field(kDrops, 0x0A), 0x000F);
  EXPECT_EQ(m.field(kDrops, other), 0);
  // The pair itself is the current actor's: its cycle count picks the list,
  // its position goes to the second actor, whose type the boss records.
  const uint16_t second = list_word(3, 4);
  EXPECT_EQ(m.field(kLastType, other), second);
  EXPECT_EQ(m.field(kLastType, 0x0A), 0);
  EXPECT_EQ(m.field(wram::Sprite_XPos, 0x06), 0x0777);
}

// The last drop falls with routine $70, lands with the shake and three
// spawns, pauses $5A frames and hands the actor to top state 4 on the 91st
// frame of the pause.
TEST_F(Group3Test, LastDropAndPauseHandTheBossToTopStateFour) {
  boss(6, 1, 3);
  Model mod = model();
  int n = 0;
  while (m.field(kSub, kBoss) == 6 && n < 100) frame(mod, kBoss, n++);
  const std::vector<Call> log = m.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], (Call{kTagShake, 0x0400, kBoss}));
  EXPECT_EQ((std::vector<uint16_t>{log[1].tag, log[1].value, log[2].tag, log[2].value, log[3].tag, log[3].value}),
            (std::vector<uint16_t>{kTagSpawnLow, 0x8985, kTagSpawnPlain, 0xF993, kTagSpawnPlain, 0xF96B}));
  EXPECT_EQ(m.field(kCount, kBoss), 0x5A);
  EXPECT_EQ(m.field(kSub, kBoss), 7);
  for (int i = 1; i <= 91; ++i) {
    EXPECT_EQ(m.field(wram::Sprite_State, kBoss), 6) << i;
    frame(mod, kBoss, n++);
    const std::vector<Call> step = m.log();
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].tag, kTagAnim);
  }
  EXPECT_EQ(m.field(wram::Sprite_State, kBoss), 4);
}

// The pair routine on its own: Y = the second actor, X = the boss, the data
// bank the spawn's; the mirror flag in bit 15 of A.
TEST_F(Group3Test, PairRoutineReturnsTheSecondActorAndMirrorsOnBit15) {
  for (const uint16_t a : {0x8001, 0x7FFF}) {
    SCOPED_TRACE(hex4(a));
    m = Machine{};
    boss(5, 1, 3);
    m.set_field(kCycles, kBoss, 4);
    m.set_field(wram::Sprite_XPos, kBoss, 0x0345);
    m.set_field(wram::Sprite_YPos, kBoss, 0x0123);
    m.set_field(wram::Sprite_Type, 0x04, 0x0001);
    const std::vector<uint8_t> start = m.ram;
    const auto at_entry = [start, a](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = a;
      c.x = 0x0A;
      c.y = 0;
      g_ram[0x82] = kBoss;
    };
    const MachineOutcome o = qel_test::expect_same_whatever_the_entry_flags(h, kPair, at_entry);
    EXPECT_EQ(o.y, 0x08);
    EXPECT_EQ(o.x, kBoss);
    EXPECT_EQ(o.db, 0xB5);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_Type + 0x06), 0x8B83);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_Type + 0x08), list_word(4, 4));
    EXPECT_EQ(qel_test::word(o, wram::Sprite_XPos + 0x08), 0x0345);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_YPos + 0x08), 0x0123);
    const bool mirrored = a & 0x8000;
    EXPECT_EQ(qel_test::word(o, wram::Sprite_TargetXSpeed + 0x08),
              mirrored ? static_cast<uint16_t>(-kSpawnTargetSpeed) : kSpawnTargetSpeed);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_OamAttr + 0x08), mirrored ? kSpawnAttr ^ 0x4000 : kSpawnAttr);
  }
}

// A sub-state word that names none of the handlers runs through the
// runtime's dispatch, entered with Y = the slot and A = X = sub-state x 2.
TEST_F(Group3Test, UnknownSubStateWordRunsThroughTheDispatch) {
  h.place("org $B6:DC0C\n dw $F700\norg $B6:F700\n STA $1E00; STX $1E02; STY $1E04; RTL\n");
  boss(4, 1, 3);
  run_frame(h, m, kGroup3, kBoss);
  EXPECT_EQ(m(0x1E00), 8);
  EXPECT_EQ(m(0x1E02), 8);
  EXPECT_EQ(m(0x1E04), kBoss);
  EXPECT_TRUE(m.log().empty());
}

// Frame deadlines all through a landing frame, a pair frame, a last-drop
// landing frame and a frame that takes the player's X end as the whole
// frames; the body yields at the entry and behind the given calls.
TEST_F(Group3Test, DeadlineCutsEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint16_t sub, contact, count, drops;
    std::vector<uint32_t> at;
  };
  const Case cases[] = {
      {"landing", 4, 1, 0xFFFF, 0, {0xB6DC92, 0xB6DCA8, 0xB6DCAF, 0xB6DCB6, 0xB6DCBD, 0xB6DCE8}},
      {"pair", 5, 0, 0, 0x0F, {0xB6DCFE, 0xB6DE12, 0xB6DE1A, 0xB6DE33, 0xB6DE59}},
      {"last drop", 6, 1, 0, 0, {0xB6DD90, 0xB6DD9E, 0xB6DDA5, 0xB6DDAC, 0xB6DDB3}},
      {"over the player", 2, 0, 0x11, 0, {0xB6DC58, 0xB6DC6D, 0xB6DC71}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    boss(k.sub, 1, 3);
    m.set_field(kHomeY, kBoss, kHomeYPos);
    m.set_field(wram::Sprite_ContactFlags, kBoss, k.contact);
    m.set_field(kCount, kBoss, k.count);
    m.set_field(kDrops, kBoss, k.drops);
    const std::vector<uint32_t> yields = cut_frame(h, m, kGroup3, kBoss);
    EXPECT_TRUE(has(yields, kGroup3));
    for (const uint32_t a : k.at) EXPECT_TRUE(has(yields, a)) << hex4(a);
  }
}

// Done when: the fight runs to its end: drop cycles of 1 to 6 drops with
// hovers from 3 down to negative (whose landings are silent), six volleys with their pairs (the cycle
// count 0 to 5), the last drop and top state 4; the player moves every
// frame, and the children are cleared three frames into each wait.
TEST_F(Group3Test, Group3FightOnASyntheticArenaRunsThroughVolleysAndFinaleFrameByFrame) {
  boss(0, 1, 3);
  Model mod = model();
  int n = 0, drops = 0, shakes = 0, volleys = 0, waited = 0, pairs = 0;
  std::vector<uint16_t> drops_per_cycle;
  int drops_this_cycle = 0;
  while (m.field(wram::Sprite_State, kBoss) != 4) {
    ASSERT_LT(n, 3000);
    // The arena: the player walks, effects last one frame, the children
    // are cleared three frames into the wait.
    const uint16_t px = static_cast<uint16_t>(0x0300 + (n * 5) % 0x200);
    for (Machine* w : {&m, &mod.w}) {
      w->set_field(wram::Sprite_XPos, kPlayer, px);
      for (uint16_t s = 4; s <= 0x1C; s = static_cast<uint16_t>(s + 2)) {
        const uint16_t t = w->field(wram::Sprite_Type, s);
        if (t == 0x8985 || t == 0x8B83 || t == 0xF993 || t == 0xF96B) w->set_field(wram::Sprite_Type, s, 0);
        if ((t & 0xF000) == 0xA000 && waited >= 3) w->set_field(wram::Sprite_Type, s, 0);
      }
    }
    const uint16_t sub_before = m.field(kSub, kBoss);
    const bool waiting = sub_before == 5 && (m.field(kDrops, kBoss) & 0x8000) && m.field(kCount, kBoss) == 0;
    waited = waiting ? waited + 1 : 0;
    frame(mod, kBoss, n++);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<Call> log = m.log();
    if (sub_before == 4 && any_of_tag(log, kTagShake)) ++shakes;
    if (sub_before == 4 && m.field(kSub, kBoss) == 1) ++drops, ++drops_this_cycle;
    for (const Call& c : log)
      if (c.tag == kTagSfx && c.value == 0x26) ++pairs;
    if (sub_before == 5 && m.field(kSub, kBoss) != 5) {
      ++volleys;
      drops_per_cycle.push_back(static_cast<uint16_t>(drops_this_cycle));
      drops_this_cycle = 0;
    }
  }
  EXPECT_EQ(volleys, 6);
  EXPECT_EQ(drops_per_cycle, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(drops, 21);
  // A negative hover leaves the counter at $FFFE, so the increments on the
  // ground never pass from $FFFF to 0 and the drops of the last two cycles
  // land without their effects.
  EXPECT_EQ(shakes, 1 + 2 + 3 + 4);
  EXPECT_EQ(pairs, 18);
  EXPECT_EQ(m.field(kCycles, kBoss), 5);
  EXPECT_EQ(m.field(kHover, kBoss), 0xFFFE);
  EXPECT_EQ(m.field(kSub, kBoss), 7);
}

const qel_test::RoutineRow kGroup3Callees[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_screen_shake.routine_rows.inc"
};

// The landing, the child pairs and the follow step with their real callees
// over the stand-ins: the screen shake, the spawn entries (slot allocators,
// graphics block claim, template interpreter), the sound-effect starts (the
// command handshake stubbed: it logs the command word in X) and the active
// player's slot. The movement routine and the touch test stay stubs (the
// movement needs a collision map and the touch test the player's boxes).
// A spawn takes the lowest free slot of 2-28 and the highest free block of
// 4-14 and leaves X, A and the data bank its own, so the landing's speed
// and the pair's fields come out as stated only where the handler reloads
// X from DP $82 and takes the second actor from DP $86.
TEST_F(Group3Test, LandingPairsAndFollowThroughTheRealShakeSpawnsSoundsAndPlayerSlot) {
  qel_test::place_real_spawns(h);
  qel_test::place_real_sound_starts(h, {qel_test::kLogX, qel_test::log_dp(0x82)});
  qel_test::place_listings(h, {&qel_listing::player_callbacks_screen_shake, &qel_listing::camera_player_slot},
                           kGroup3Callees);
  constexpr uint16_t kDebris = 0x0090, kFirst = 0x0091, kSecond = 0x0092, kAttrBefore = 0x3000;
  qel_test::put_spawn_template(h.rom(), 0x8985, {{wram::Sprite_Type, kDebris}});
  qel_test::put_spawn_template(h.rom(), 0x8B83, {{wram::Sprite_Type, kFirst}, {wram::Sprite_TargetXSpeed, 0x0180}});
  qel_test::put_spawn_template(h.rom(), list_word(0, 4),
                               {{wram::Sprite_Type, kSecond}, {wram::Sprite_TargetXSpeed, 0x0180}});
  const auto free_slots_attr = [this] {
    for (uint16_t s = 0x04; s <= 0x1C; s = static_cast<uint16_t>(s + 2)) {
      if (s != kBoss) m.set_field(wram::Sprite_OamAttr, s, kAttrBefore);
    }
  };
  constexpr uint16_t kCommand = qel_test::kTagSoundCommand;
  for (const uint16_t level_type : {0, 5}) {
    SCOPED_TRACE(level_type);
    // The first frame of ground contact: shake, debris, two sounds, then the
    // rise speed, the movement and the touch test for the boss.
    m = Machine{};
    boss(4, 1, 3);
    free_slots_attr();
    m.set(0x0032, level_type);
    m.set(0x1B0B, 0x0123);
    m.set(0x1B0D, 0xFFFF);
    m.set_field(kHomeY, kBoss, kHomeYPos);
    m.set_field(wram::Sprite_ContactFlags, kBoss, 1);
    m.set_field(kCount, kBoss, 0xFFFF);
    m.set_field(wram::Sprite_YPos, kBoss, kFloor);
    run_frame(h, m, kGroup3, kBoss);
    const uint16_t alt = qel_test::sound_channel(0xBFFAF6, level_type), plain = qel_test::sound_channel(0xBFFB09, level_type);
    EXPECT_EQ(normalised(m.log()), (std::vector<Call>{{kCommand, static_cast<uint16_t>(alt << 8 | 0x02), kBoss},
                                                      {kCommand, static_cast<uint16_t>(plain << 8 | 0x34), kBoss},
                                                      {kTagMove, 0x0070, kBoss},
                                                      {kTagTouch, 0, kBoss}}));
    EXPECT_EQ(m(0x1B0B), 0x0400);
    EXPECT_EQ(m(0x1B0D), 0);
    EXPECT_EQ(m.field(wram::Sprite_Type, 0x04), kDebris);
    EXPECT_EQ(m.field(wram::Sprite_Source, 0x04), 0x8000);
    EXPECT_EQ(m(wram::Sprite_GfxSlots + 0x1C), 0x04);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, 0x04), kAttrBefore | 0x1C << 4);
    EXPECT_EQ(m.field(kCount, kBoss), 0);
    // The rise speed $0800 less the movement stub's gravity, on the boss.
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBoss), 0x07C0);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kBoss), kFloor + 7);
    EXPECT_EQ(m.field(kSub, kBoss), 4);
  }
  {
    SCOPED_TRACE("a mirrored pair, then a plain one");
    m = Machine{};
    boss(5, 1, 3);
    free_slots_attr();
    std::vector<Record> s = fight_script();
    s[19] = {0x0100, 0x80};
    s[18] = {0x0300, 0x00};
    use_script(s);
    m.set_field(kDrops, kBoss, 0x13);
    m.set_field(wram::Sprite_XPos, kBoss, 0x0345);
    m.set_field(wram::Sprite_YPos, kBoss, 0x0123);
    struct Pair {
      uint16_t first, second, first_block, second_block;
      bool mirrored;
    };
    for (const Pair& p : {Pair{0x04, 0x06, 0x1C, 0x1A, true}, Pair{0x08, 0x0C, 0x18, 0x16, false}}) {
      SCOPED_TRACE(p.second);
      run_frame(h, m, kGroup3, kBoss);
      EXPECT_EQ(m.log(), (std::vector<Call>{{kCommand, static_cast<uint16_t>(5 << 8 | 0x26), kBoss}}));
      EXPECT_EQ(m.field(wram::Sprite_Type, p.first), kFirst);
      EXPECT_EQ(m.field(wram::Sprite_Type, p.second), kSecond);
      EXPECT_EQ(m(wram::Sprite_GfxSlots + p.first_block), p.first);
      EXPECT_EQ(m(wram::Sprite_GfxSlots + p.second_block), p.second);
      EXPECT_EQ(m.field(wram::Sprite_XPos, p.first), 0);
      EXPECT_EQ(m.field(wram::Sprite_XPos, p.second), 0x0345);
      EXPECT_EQ(m.field(wram::Sprite_YPos, p.second), 0x0123);
      EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, p.first), 0x0180);
      EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, p.second), p.mirrored ? 0xFE80 : 0x0180);
      EXPECT_EQ(m.field(wram::Sprite_OamAttr, p.second),
                (kAttrBefore | p.second_block << 4) ^ (p.mirrored ? 0x4000 : 0));
      EXPECT_EQ(m.field(kLastType, kBoss), kSecond);
      EXPECT_EQ(m(wram::Sprite_NewSlot), p.second);
    }
  }
  {
    SCOPED_TRACE("the follow step over the player under control");
    struct Case {
      uint16_t current, player;
    };
    for (const Case& k : {Case{0, 0x02}, Case{2, 0x04}, Case{3, 0x02}}) {
      SCOPED_TRACE(k.current);
      m = Machine{};
      boss(2, 1, 3);
      m.set_field(kCount, kBoss, 0x11);
      m.set(wram::Game_CurrentPlayer, k.current);
      m.set_field(wram::Sprite_XPos, 0x02, 0x0222);
      m.set_field(wram::Sprite_XPos, 0x04, 0x0444);
      run_frame(h, m, kGroup3, kBoss);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kBoss), m.field(wram::Sprite_XPos, k.player));
      EXPECT_EQ(m.field(kCount, kBoss), 0x10);
      EXPECT_TRUE(m.log().empty());
    }
  }
}

}  // namespace
