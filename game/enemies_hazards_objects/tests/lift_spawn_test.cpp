// The elevator-lift spawn routine: a high-slot spawn from template $8C87,
// then the new actor's Y speed, Y position and X position from the
// spawner's copied step-record words, carry clear; nothing written and
// carry set when no slot is free. Every run is the body against the
// interpreter on the same image; the expected fields are worked out here
// from the stated steps and the stub's template.
#include "game/enemies_hazards_objects/tests/timed_objects_fixture.h"

namespace timed_objects_test {
namespace {

constexpr uint32_t kLiftSpawn = 0xB687ED;
constexpr uint16_t kSpawner = 0x0008;

void spawner_words(uint16_t yspeed, uint16_t ypos, uint16_t xoffset) {
  set_field(wram::Sprite_YSpeed, kSpawner, yspeed);
  set_field(wram::Sprite_TargetXSpeed, kSpawner, ypos);
  set_field(wram::Sprite_XSpeed, kSpawner, xoffset);
  set_field(wram::Sprite_Var13E9, kSpawner, 0x0077);
}

TEST_F(TimedObjectsTest, LiftSpawnPlacesTheNewLiftByTheSpawnersWords) {
  struct Case {
    uint16_t new_slot, yspeed, ypos, xoffset;
  };
  const Case cases[] = {{0x001E, 0x0100, 0x0240, 0x0010},
                        {0x0032, 0xFF00, 0x0010, 0xFFF0},   // a negative offset: left of the template's X
                        {0x0028, 0x0000, 0xFFFF, 0xFC00}};  // the sum wraps at 16 bits
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << k.new_slot << " offset " << hex_word(k.xoffset));
    // The new lift's three words, and what the spawn stand-in writes (DP
    // $86, the template's words, its next slot).
    std::vector<qel_test::Cells> made = {qel_test::dp_cells(0x86), qel_test::wram_cells(kSpawnSlot)};
    for (const uint16_t base : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_XSpeed, wram::Sprite_YSpeed,
                                wram::Sprite_XSub, wram::Sprite_YSub, wram::Sprite_Type}) {
      made.push_back(word_of(base, k.new_slot));
    }
    const MachineOutcome o = run_checked(
        kLiftSpawn, kSpawner,
        [&] {
          spawner_words(k.yspeed, k.ypos, k.xoffset);
          set16(kSpawnSlot, k.new_slot);
        },
        made, kCallKindJsr);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(at(o, wram::Sprite_NewSlot), k.new_slot);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, k.new_slot), k.yspeed);
    EXPECT_EQ(field(o, wram::Sprite_YPos, k.new_slot), k.ypos);
    EXPECT_EQ(field(o, wram::Sprite_XPos, k.new_slot), static_cast<uint16_t>(kTplXPos + k.xoffset));
    // What only the template sets stays.
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, k.new_slot), kTplXSpeed);
    EXPECT_EQ(field(o, wram::Sprite_XSub, k.new_slot), kTplXSub);
    EXPECT_EQ(field(o, wram::Sprite_YSub, k.new_slot), kTplYSub);
    EXPECT_EQ(field(o, wram::Sprite_Type, k.new_slot), kTplType);
    // The spawner keeps its words.
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSpawner), k.yspeed);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kSpawner), k.xoffset);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kSpawner), k.ypos);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kSpawnHigh));
    EXPECT_EQ(log[0].y, 0x8C87);
  }
}

TEST_F(TimedObjectsTest, LiftSpawnWithNoFreeHighSlotWritesNothingAndSetsCarry) {
  const MachineOutcome o = run(
      kLiftSpawn, kSpawner,
      [] {
        spawner_words(0x0100, 0x0240, 0x0010);
        set16(kSpawnFails, 1);
        set16(wram::Sprite_NewSlot, 0x0030);
        set_field(wram::Sprite_XPos, 0x0030, 0x1234);
        set_field(wram::Sprite_YPos, 0x0030, 0x2345);
        set_field(wram::Sprite_YSpeed, 0x0030, 0x3456);
      },
      kCallKindJsr);
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(field(o, wram::Sprite_XPos, 0x0030), 0x1234);
  EXPECT_EQ(field(o, wram::Sprite_YPos, 0x0030), 0x2345);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, 0x0030), 0x3456);
  EXPECT_EQ(ids(calls(o)), ids({kSpawnHigh}));
}

// A spawner in the manner of the elevator-lift spawner: its step records
// in bank $B6 (a routine address, then the words it copies into its
// fields) run through an indirect near call; each step spawns one lift.
TEST_F(TimedObjectsTest, ElevatorLiftSpawnersWorkThroughTheirStepRecordsAndSpawnTheLifts) {
  add_image(
      "org $B6:A000\n"
      "  LDY #$A100\n"
      "step: STY $1F10; TYX; LDY $82\n"
      "  LDA $B6:0002,X; STA $0EF1,Y; LDA $B6:0004,X; STA $13E9,Y\n"
      "  LDA $B6:0006,X; STA $0E89,Y; LDA $B6:0008,X; STA $0F25,Y\n"
      "  JSR ($0000,X)\n"
      "  BCS stop\n"
      "  LDA $86; LDY $1F12; STA $1F20,Y; INY; INY; STY $1F12\n"
      "  LDA $1F10; CLC; ADC #$000A; TAY; CMP #$A11E; BNE step\n"
      "stop: RTL\n"
      "org $B6:A100\n"
      "  dw $87ED, $0100, $0040, $0000, $0300\n"
      "  dw $87ED, $FF80, $0040, $0040, $0280\n"
      "  dw $87ED, $0000, $0040, $FF80, $0200\n");
  struct Lift {
    uint16_t yspeed, ypos, xoffset;
  };
  const Lift lifts[] = {{0x0100, 0x0300, 0x0000}, {0xFF80, 0x0280, 0x0040}, {0x0000, 0x0200, 0xFF80}};
  const MachineOutcome o = run_driver(0xB6A000, kSpawner, [] {
    set16(0x1F12, 0);
    set16(kSpawnSlot, 0x001E);
  });
  const std::vector<Call> log = calls(o);
  ASSERT_EQ(ids(log), ids({kSpawnHigh, kSpawnHigh, kSpawnHigh}));
  for (const Call& c : log) EXPECT_EQ(c.y, 0x8C87);
  EXPECT_EQ(at(o, 0x1F12), 6);
  for (int i = 0; i < 3; ++i) {
    const auto lift = static_cast<uint16_t>(0x001E + 2 * i);
    SCOPED_TRACE(lift);
    EXPECT_EQ(at(o, static_cast<uint16_t>(0x1F20 + 2 * i)), lift);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, lift), lifts[i].yspeed);
    EXPECT_EQ(field(o, wram::Sprite_YPos, lift), lifts[i].ypos);
    EXPECT_EQ(field(o, wram::Sprite_XPos, lift), static_cast<uint16_t>(kTplXPos + lifts[i].xoffset));
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, lift), kTplXSpeed);
  }
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, kSpawner), lifts[2].xoffset);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kSpawner), 0x0040);
}

TEST_F(TimedObjectsTest, LiftSpawnEndsAsTheWholeRunWhenCut) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    expect_cuts(
        kLiftSpawn, kSpawner,
        [&] {
          spawner_words(0x0100, 0x0240, 0xFFF0);
          set16(kSpawnFails, fails ? 1 : 0);
        },
        fails ? std::vector<uint32_t>{0xB687ED, 0xB687F4, 0xB68811}
              : std::vector<uint32_t>{0xB687ED, 0xB687F4, 0xB687F6},
        kCallKindJsr);
  }
}

}  // namespace
}  // namespace timed_objects_test
