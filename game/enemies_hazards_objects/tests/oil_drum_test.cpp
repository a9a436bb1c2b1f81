// The oil drum and its fire: the fire's first frame spawns and links its
// drum and loads the first duration; while burning it hurts a falling
// player with all contact bits $1101 who touches a shown flame, takes its
// drum along when it leaves the window, and goes out when a thrown barrel's
// event $0020 reaches the drum, which then flies off. Every run is the body
// against the interpreter on the same image (the state tables placed where
// the bodies read them); the effects are checked against the stated values
// and call order.
#include "game/enemies_hazards_objects/tests/timed_objects_fixture.h"

namespace timed_objects_test {
namespace {

constexpr uint32_t kDrumBody = 0xB6C299, kFireBody = 0xB6C2D4, kFireHitCheck = 0xB6C361;
constexpr uint16_t kFire = 0x0020, kDrum = 0x0010, kPlayer = 0x0002;
constexpr uint16_t kFireType = 0x0028, kDrumType = 0x0025;

// The two state tables, and a duration list for the fire at $B6:A000.
const char* kTables =
    "org $B6:C2A4\n  dw $C2A8, $C2C4\n"
    "org $B6:C2DF\n  dw $C2E3, $C313\n"
    "org $B6:A000\n  dw $0006, $0004, $8000, $A000\n";

class OilDrumTest : public TimedObjectsTest {
 protected:
  void SetUp() override {
    TimedObjectsTest::SetUp();
    add_image(kTables);
  }
};

// A lit pair: the fire in state 1 linked to a standing drum, a player in
// slot 2 inside the window.
void lit_pair(uint16_t pose = 0x0041) {
  set_field(wram::Sprite_Type, kFire, kFireType);
  set_field(wram::Sprite_State, kFire, 1);
  set_field(wram::Sprite_Var1375, kFire, kDrum);
  set_field(wram::Sprite_Pose, kFire, pose);
  set_field(wram::Sprite_YPos, kFire, 0x0100);
  set_field(wram::Sprite_Type, kDrum, kDrumType);
  set_field(wram::Sprite_State, kDrum, 0);
  set_field(wram::Sprite_Var1375, kDrum, kFire);
  set_field(wram::Sprite_Var11A1, kDrum, 0x0003);
  set_field(wram::Sprite_YPos, kDrum, 0x0100);
  set_field(wram::Sprite_CurrentOamZ, kDrum, 0x00C0);
  set_field(wram::Sprite_YSpeed, kDrum, 0x0000);
  set_field(wram::Sprite_Type, kPlayer, 0x0001);
}

// An unlit fire: state 0 at Y $0100, its duration list at $B6:A000 and a
// stale countdown of 9.
void unlit_fire() {
  set_field(wram::Sprite_Type, kFire, kFireType);
  set_field(wram::Sprite_State, kFire, 0);
  set_field(wram::Sprite_Var13E9, kFire, 0xA000);
  set_field(wram::Sprite_Var145D, kFire, 0x0009);
  set_field(wram::Sprite_YPos, kFire, 0x0100);
}

TEST_F(OilDrumTest, UnlitFireSpawnsAndLinksItsDrumAndLoadsTheFirstDuration) {
  // The fire's state, duration, list position and link, the drum's link,
  // and what the spawn and animation start stand-ins write.
  std::vector<qel_test::Cells> changes = {qel_test::dp_cells(0x86), qel_test::wram_cells(kSpawnSlot)};
  for (const uint16_t base : {wram::Sprite_State, wram::Sprite_Var145D, wram::Sprite_Var13E9, wram::Sprite_Var1375,
                              wram::Sprite_Animation}) {
    changes.push_back(word_of(base, kFire));
  }
  for (const uint16_t base : {wram::Sprite_Var1375, wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_XSpeed,
                              wram::Sprite_YSpeed, wram::Sprite_XSub, wram::Sprite_YSub, wram::Sprite_Type}) {
    changes.push_back(word_of(base, kDrum));
  }
  const MachineOutcome o = run_checked(
      kFireBody, kFire,
      [] {
        unlit_fire();
        set16(kSpawnSlot, kDrum);
      },
      changes);
  EXPECT_EQ(field(o, wram::Sprite_State, kFire), 1);
  EXPECT_EQ(field(o, wram::Sprite_Var145D, kFire), 0x0006);  // the list's first duration at once
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kFire), 0xA002);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kFire), kDrum);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kDrum), kFire);
  EXPECT_EQ(field(o, wram::Sprite_Animation, kFire), 0x018B);
  const std::vector<Call> log = calls(o);
  ASSERT_EQ(ids(log), ids({kSpawnLow, kAnimStart}));
  EXPECT_EQ(log[0].y, 0x8933);
  EXPECT_EQ(log[1].a, 0x018B);
  EXPECT_EQ(log[1].slot, kFire);
}

TEST_F(OilDrumTest, UnlitFireWithoutAFreeSlotOnlyKeepsItselfAlive) {
  for (const uint16_t bottom : {0x0000, 0x0200}) {  // inside, then outside the window
    SCOPED_TRACE(hex_word(bottom));
    const MachineOutcome o = run(kFireBody, kFire, [&] {
      unlit_fire();
      set_field(wram::Sprite_Var1375, kFire, 0x0044);
      set16(kSpawnFails, 1);
      set16(kWindowBottom, bottom);
    });
    EXPECT_EQ(field(o, wram::Sprite_State, kFire), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, kFire), 0x0009);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, kFire), 0xA000);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kFire), 0x0044);
    EXPECT_EQ(field(o, wram::Sprite_Type, kFire), bottom ? 0 : kFireType);
    EXPECT_EQ(ids(calls(o)), ids({kSpawnLow, kKeepAlive}));
  }
}

TEST_F(OilDrumTest, OilDrumsBurnWithAFlameThatHurtsThePlayerOnItsOwnTiming) {
  struct Case {
    const char* what;
    uint16_t pose, overlap, contact, yspeed;  // the slot the overlap finds (0: none) and its words
    bool hurt;
  };
  constexpr uint16_t kSecond = 0x0004;  // the other player character
  const Case cases[] = {
      {"falling, all bits", 0x0041, kPlayer, 0x1101, 0xFF00, true},
      {"falling, more bits", 0x0001, kPlayer, 0xFFFF, 0x8000, true},
      {"rising", 0x0041, kPlayer, 0x1101, 0x0100, false},
      {"standing (speed 0)", 0x0041, kPlayer, 0x1101, 0x0000, false},
      {"bit $1000 missing", 0x0041, kPlayer, 0x0101, 0xFF00, false},
      {"bit $0100 missing", 0x0041, kPlayer, 0x1001, 0xFF00, false},
      {"bit $0001 missing", 0x0041, kPlayer, 0x1100, 0xFF00, false},
      {"no overlap", 0x0041, 0, 0x1101, 0xFF00, false},
      {"no flame (pose 0)", 0x0000, kPlayer, 0x1101, 0xFF00, false},
      // The character the overlap found counts, not the lead (which then
      // has the other answer).
      {"second character falling", 0x0041, kSecond, 0x1101, 0xFF00, true},
      {"second character rising", 0x0041, kSecond, 0x1101, 0x0100, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const uint16_t found = k.overlap != 0 ? k.overlap : kPlayer;
    // The found player's event, and DP $88, where the overlap stand-in answers.
    const MachineOutcome o = run_checked(
        kFireBody, kFire,
        [&] {
          lit_pair(k.pose);
          set16(kOverlapSlot, k.overlap);
          set_field(wram::Sprite_ContactFlags, found, k.contact);
          set_field(wram::Sprite_YSpeed, found, k.yspeed);
          set_field(wram::Sprite_HitEvent, found, 0);
          if (found != kPlayer) {
            set_field(wram::Sprite_ContactFlags, kPlayer, 0x1101);
            set_field(wram::Sprite_YSpeed, kPlayer, k.hurt ? 0x0100 : 0xFF00);
            set_field(wram::Sprite_HitEvent, kPlayer, 0);
          }
        },
        {word_of(wram::Sprite_HitEvent, found), qel_test::dp_cells(0x88)});
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, found), k.hurt ? 1 : 0);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kPlayer), found == kPlayer && k.hurt ? 1 : 0);
    std::vector<uint16_t> expected;
    if (k.pose == 0) {
      expected = ids({kAnimAdvance, kKeepAlive});
    } else if (k.hurt) {
      expected = ids({kHitbox, kOverlap, kHurt});  // no animation step, no keep-alive check
    } else {
      expected = ids({kHitbox, kOverlap, kAnimAdvance, kKeepAlive});
    }
    const std::vector<Call> log = calls(o);
    EXPECT_EQ(ids(log), expected);
    for (const Call& c : log) {
      if (c.tag == static_cast<uint16_t>(kOverlap)) {
        EXPECT_EQ(c.a, 0x0001);
      }
    }
    EXPECT_EQ(field(o, wram::Sprite_Type, kFire), kFireType);
    EXPECT_EQ(field(o, wram::Sprite_Type, kDrum), kDrumType);
    EXPECT_EQ(field(o, wram::Sprite_State, kDrum), 0);
  }
}

// The flame's timing: the phase callbacks step the fire's list and switch
// its animation on each new duration; only frames with a flame shown (a
// pose other than 0) can hurt. A driver plays that part: it runs the list
// step, shows a flame in the even phases and no flame in the odd ones, and
// runs the fire's body, each frame with a falling player in contact.
TEST_F(OilDrumTest, TheFlameHurtsOnlyInItsFlamePhases) {
  add_image(
      "org $C0:2000\n"
      "frame: LDA #$0020; STA $82\n"
      "  JSL $B6:C395; BCC same; LDA $1F04; INC A; STA $1F04\n"
      "same: LDA $1F04; AND #$0001; EOR #$0001; STA $7E:0D31\n"
      "  LDA #$0000; STA $7E:1597\n"
      "  JSL $B6:C2D4\n"
      "  LDX $1F00; LDA $7E:1597; STA $7E:1F10,X; INX; STX $1F00\n"
      "  CPX #$0018; BNE frame\n"
      "  RTL\n");
  const MachineOutcome o = run_driver(0xC02000, kFire, [] {
    lit_pair();
    set16(0x1F00, 0);
    set16(0x1F04, 0);
    set_field(wram::Sprite_Var13E9, kFire, 0xA000);
    set_field(wram::Sprite_Var145D, kFire, 1);
    set16(kOverlapSlot, kPlayer);
    set_field(wram::Sprite_ContactFlags, kPlayer, 0x1101);
    set_field(wram::Sprite_YSpeed, kPlayer, 0xFC00);
  });
  // Phases from the list 6, 4, 6, 4, ...: phase 1 (the first load) has a
  // flame in the driver's rule only when its number is even.
  int phase = 0, left = 1;
  for (int f = 0; f < 0x18; ++f) {
    SCOPED_TRACE(f);
    if (--left == 0) {
      ++phase;
      left = (phase % 2 == 1) ? 6 : 4;
    }
    const bool flame = phase % 2 == 0;
    EXPECT_EQ(o.wram[0x1F10 + f], flame ? 1 : 0);
  }
}

TEST_F(OilDrumTest, OilDrumsAreKnockedAwayByThrownBarrels) {
  const MachineOutcome o = run(kFireBody, kFire, [] {
    lit_pair();
    set_field(wram::Sprite_HitEvent, kDrum, 0x0020);
    set16(kOverlapSlot, kPlayer);
    set_field(wram::Sprite_ContactFlags, kPlayer, 0x1101);
    set_field(wram::Sprite_YSpeed, kPlayer, 0xFF00);
  });
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kDrum), 0);
  EXPECT_EQ(field(o, wram::Sprite_Var11A1, kDrum), 0);
  EXPECT_EQ(field(o, wram::Sprite_State, kDrum), 1);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, kDrum), 0x0600);
  EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kDrum), 0x00F4);
  EXPECT_EQ(field(o, wram::Sprite_Type, kDrum), kDrumType);
  EXPECT_EQ(field(o, wram::Sprite_Type, kFire), 0);  // the fire freed itself
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kPlayer), 0);  // and did nothing else
  const std::vector<Call> log = calls(o);
  ASSERT_EQ(ids(log), ids({kDespawn}));
  EXPECT_EQ(log[0].slot, kFire);

  // From the next frame the drum flies off under movement routine $0064 and
  // goes once outside the window.
  for (const uint16_t bottom : {0x0000, 0x0200}) {
    SCOPED_TRACE(hex_word(bottom));
    const MachineOutcome d = run(kDrumBody, kDrum, [&] {
      lit_pair();
      set_field(wram::Sprite_Type, kFire, 0);
      set_field(wram::Sprite_State, kDrum, 1);
      set16(kWindowBottom, bottom);
    });
    const std::vector<Call> dl = calls(d);
    ASSERT_EQ(ids(dl), ids({kMoveRoutine, kAnimAdvance, kOffscreenDespawn}));
    EXPECT_EQ(dl[0].a, 0x0064);
    EXPECT_EQ(field(d, wram::Sprite_Type, kDrum), bottom ? 0 : kDrumType);
  }
}

TEST_F(OilDrumTest, OtherEventsOnTheDrumStayAndChangeNothing) {
  for (const uint16_t event : {0x0001, 0x0004, 0x0021, 0x0000}) {
    SCOPED_TRACE(hex_word(event));
    const MachineOutcome o = run(kFireBody, kFire, [&] {
      lit_pair(0x0000);
      set_field(wram::Sprite_HitEvent, kDrum, event);
    });
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kDrum), event);
    EXPECT_EQ(field(o, wram::Sprite_State, kDrum), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kDrum), 0x0003);
    EXPECT_EQ(field(o, wram::Sprite_Type, kFire), kFireType);
    EXPECT_EQ(ids(calls(o)), ids({kAnimAdvance, kKeepAlive}));
  }
  // The hit check alone, near-called: carry clear for these, set after $0020.
  for (const uint16_t event : {0x0000, 0x0001, 0x0020}) {
    SCOPED_TRACE(hex_word(event));
    const MachineOutcome o = run(
        kFireHitCheck, kFire,
        [&] {
          lit_pair();
          set_field(wram::Sprite_HitEvent, kDrum, event);
        },
        kCallKindJsr);
    EXPECT_EQ(o.flag_c, event == 0x0020 ? 1 : 0);
  }
}

TEST_F(OilDrumTest, FireLeavingTheWindowTakesItsDrumWhateverItsState) {
  for (const uint16_t drum_state : {0, 1}) {
    SCOPED_TRACE(drum_state);
    const MachineOutcome o = run(kFireBody, kFire, [&] {
      lit_pair(0x0000);
      set_field(wram::Sprite_State, kDrum, drum_state);
      set_field(wram::Sprite_YPos, kFire, 0x0010);
      set16(kWindowBottom, 0x0080);
    });
    EXPECT_EQ(field(o, wram::Sprite_Type, kFire), 0);
    EXPECT_EQ(field(o, wram::Sprite_Type, kDrum), 0);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), kFire);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kFire), kDrum);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(ids(log), ids({kAnimAdvance, kKeepAlive, kDespawn}));
    EXPECT_EQ(log[2].slot, kDrum);
  }
}

TEST_F(OilDrumTest, StandingDrumIsSolidAndGoesOffScreenOnlyWithoutItsFire) {
  struct Case {
    const char* what;
    uint16_t fire_type, fire_link;
    bool checks_window;
  };
  const Case cases[] = {{"fire lives and links back", kFireType, kDrum, false},
                        {"fire slot freed", 0x0000, kDrum, true},
                        {"slot taken by another type", 0x0029, kDrum, true},
                        {"fire links elsewhere", kFireType, 0x0012, true}};
  for (const uint16_t bottom : {0x0000, 0x0200}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << " bottom " << hex_word(bottom));
      const MachineOutcome o = run(kDrumBody, kDrum, [&] {
        lit_pair();
        set_field(wram::Sprite_Type, kFire, k.fire_type);
        set_field(wram::Sprite_Var1375, kFire, k.fire_link);
        set16(kWindowBottom, bottom);
      });
      EXPECT_EQ(ids(calls(o)), k.checks_window ? ids({kSolidBlock, kOffscreenDespawn}) : ids({kSolidBlock}));
      EXPECT_EQ(field(o, wram::Sprite_Type, kDrum), (k.checks_window && bottom) ? 0 : kDrumType);
    }
  }
}

TEST_F(OilDrumTest, OilDrumAndFireEndAsTheWholeRunWhenCut) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t slot;
    std::function<void()> world;
    std::vector<uint32_t> points;
  };
  const Case cases[] = {
      {"fire lights", kFireBody, kFire,
       [] {
         set_field(wram::Sprite_State, kFire, 0);
         set_field(wram::Sprite_Var13E9, kFire, 0xA000);
         set16(kSpawnSlot, kDrum);
       },
       {0xB6C2D4, 0xB6C2E3, 0xB6C2EA, 0xB6C2F1, 0xB6C300, 0xB6C312}},
      {"fire without a slot", kFireBody, kFire,
       [] {
         set_field(wram::Sprite_State, kFire, 0);
         set16(kSpawnFails, 1);
       },
       {0xB6C2D4, 0xB6C2E3, 0xB6C2EA, 0xB6C2EC, 0xB6C2F0}},
      {"fire hurts", kFireBody, kFire,
       [] {
         lit_pair();
         set16(kOverlapSlot, kPlayer);
         set_field(wram::Sprite_ContactFlags, kPlayer, 0x1101);
         set_field(wram::Sprite_YSpeed, kPlayer, 0xFF00);
       },
       {0xB6C313, 0xB6C361, 0xB6C36B, 0xB6C316, 0xB6C318, 0xB6C31F, 0xB6C323, 0xB6C32A, 0xB6C32C, 0xB6C339,
        0xB6C33E, 0xB6C342}},
      {"fire, player rising", kFireBody, kFire,
       [] {
         lit_pair();
         set16(kOverlapSlot, kPlayer);
         set_field(wram::Sprite_ContactFlags, kPlayer, 0x1101);
         set_field(wram::Sprite_YSpeed, kPlayer, 0x0100);
       },
       {0xB6C339, 0xB6C343, 0xB6C347, 0xB6C34B, 0xB6C352}},
      {"fire leaves", kFireBody, kFire,
       [] {
         lit_pair(0x0000);
         set_field(wram::Sprite_HitEvent, kDrum, 0x0001);
         set_field(wram::Sprite_YPos, kFire, 0x0010);
         set16(kWindowBottom, 0x0080);
       },
       {0xB6C36D, 0xB6C372, 0xB6C343, 0xB6C347, 0xB6C34B, 0xB6C353, 0xB6C35D}},
      {"fire put out", kFireBody, kFire,
       [] {
         lit_pair();
         set_field(wram::Sprite_HitEvent, kDrum, 0x0020);
       },
       {0xB6C361, 0xB6C36D, 0xB6C374, 0xB6C393, 0xB6C316, 0xB6C342}},
      {"drum with its fire", kDrumBody, kDrum, [] { lit_pair(); },
       {0xB6C299, 0xB6C2A8, 0xB6C2AB, 0xB6C2B7, 0xB6C2BF}},
      {"drum alone", kDrumBody, kDrum,
       [] {
         lit_pair();
         set_field(wram::Sprite_Type, kFire, 0);
       },
       {0xB6C2A8, 0xB6C2AB, 0xB6C2B7, 0xB6C2C0}},
      {"drum unlinked", kDrumBody, kDrum,
       [] {
         lit_pair();
         set_field(wram::Sprite_Var1375, kFire, 0x0012);
       },
       {0xB6C2AB, 0xB6C2C0}},
      {"drum knocked away", kDrumBody, kDrum,
       [] {
         lit_pair();
         set_field(wram::Sprite_State, kDrum, 1);
       },
       {0xB6C299, 0xB6C2C4, 0xB6C2CB, 0xB6C2CF, 0xB6C2D3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    expect_cuts(k.entry, k.slot, k.world, k.points);
  }
}

}  // namespace
}  // namespace timed_objects_test
