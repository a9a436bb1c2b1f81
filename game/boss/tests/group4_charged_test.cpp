// Boss group 4 after a knock-back: the one-frame recovery, the flashing
// pause and the charged phase with its turns, its contact pose, its
// flashing and its end with the partner's growth. Body against the
// interpreter on the same image, frame by frame where the routine counts
// frames; palettes, counts and speeds from the stated steps.
#include <algorithm>

#include "game/boss/tests/group4_fixture.h"

namespace {

using namespace boss4_test;

constexpr uint16_t kChargedPalette = 0x838C, kNormalPalette = 0x836E;

void partner_params() {
  set16(wram::Sprite_XPos + kPartner, 0x0300);
  set16(wram::Sprite_YPos + kPartner, 0x0100);
  set16(wram::Sprite_XSub + kPartner, 0x4040);
  set16(wram::Sprite_YSub + kPartner, 0x2020);
  set16(kHitXSpeed + kPartner, 0x0200);
  set16(kHitYSpeed + kPartner, 0x0180);
  set16(kChargeLen + kPartner, 0x0078);
  set16(kPauseLen + kPartner, 0x0006);
  set16(kHitsLeft + kPartner, 3);
  set16(kBaseSpeed + kPartner, 0x0100);
  set16(kGrowBase + kPartner, 0x0010);
  set16(kGrowX + kPartner, 0x0020);
  set16(kGrowY + kPartner, 0x0030);
  set16(kGrowCharge + kPartner, 0x0040);
  set16(wram::Camera_MinX, 0x0100);
  set16(wram::Camera_MaxX, 0x0600);
}

TEST_F(Boss4Test, RecoveryTakesTheChargedSpeedsAndPhaseLengthsFromThePartner) {
  const MachineOutcome o = handler(kRecovery, [] {
    partner_params();
    set16(kSub + kBoss, 4);
    set16(wram::Sprite_HitEvent + kBoss, 1);
  });
  EXPECT_EQ(field(o, wram::Sprite_HitEvent), 0);
  EXPECT_EQ(field(o, kSub), 5);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, kPartner), 0x0200);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, kPartner), 0x0180);
  EXPECT_EQ(field(o, kChargeLeft), 0x0078);
  EXPECT_EQ(field(o, kFlashLeft), 0x0006);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kAdvance}));
  // From the pattern: the hit event thrown away, the sub-state, the
  // partner's two speeds and the boss's two phase counts, nothing else.
  using qel_test::field_cells;
  handler_declared(kRecovery,
                   [] {
                     partner_params();
                     set16(kSub + kBoss, 4);
                     set16(wram::Sprite_HitEvent + kBoss, 1);
                   },
                   {.results = {field_cells(wram::Sprite_HitEvent, kBoss), field_cells(kSub, kBoss),
                                field_cells(wram::Sprite_XSpeed, kPartner), field_cells(wram::Sprite_YSpeed, kPartner),
                                field_cells(kChargeLeft, kBoss), field_cells(kFlashLeft, kBoss)}});
}

// The frames of the pause from a recovery, through the bodies and the
// interpreter: the palette asked for in each frame (0 = none).
std::vector<uint16_t> pause_palettes(DiffHarness& h, Machine& m, int frames) {
  std::vector<uint16_t> out;
  for (int n = 0; n < frames; ++n) {
    SCOPED_TRACE(n);
    m.clear_log();
    m.set_field(wram::Sprite_HitEvent, kBoss, 1);  // thrown away every frame
    const MachineOutcome o = run_frame(h, m, kPause, 10);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent), 0);
    const std::vector<uint16_t> log = logged(o);
    out.push_back(value_of(log, kPalette) == 0xDEAD ? 0 : value_of(log, kPalette));
  }
  return out;
}

Machine pause_machine(uint16_t pause_len) {
  Machine m;
  m.set(wram::Sprite_CurrentSlot, kBoss);
  m.set_field(wram::Sprite_Type, kBoss, 0x70);
  m.set_field(kLink, kBoss, kPartner);
  m.set_field(kSub, kBoss, 5);
  m.set_field(kFlashLeft, kBoss, pause_len);
  m.set_field(kSoundTimer, kBoss, 0x40);
  m.set_field(wram::Sprite_XPos, kBoss, 0x0300);
  m.set_field(wram::Sprite_YPos, kBoss, 0x0100);
  m.set_field(wram::Sprite_OamAttr, kBoss, 0x3000);
  m.set_field(wram::Sprite_XPos, kPartner, 0x0300);
  m.set_field(wram::Sprite_YPos, kPartner, 0x0100);
  m.set_field(wram::Sprite_XSub, kPartner, 0x4040);
  m.set_field(wram::Sprite_YSub, kPartner, 0x2020);
  m.set_field(wram::Sprite_XSpeed, kPartner, 0x0200);
  m.set_field(wram::Sprite_YSpeed, kPartner, 0x0180);
  m.set(wram::Camera_MinX, 0x0100);
  m.set(wram::Camera_MaxX, 0x0600);
  return m;
}

TEST_F(Boss4Test, FlashingPauseShowsTheNormalPaletteOneFrameInFourThenStartsTheChargedPhase) {
  Machine m = pause_machine(6);
  const std::vector<uint16_t> palettes = pause_palettes(h, m, 7);
  // Counts 6, 5, 4, 3, 2, 1 before each decrement: the normal palette where
  // the two low bits are 0; the last counted frame shows the charged one.
  std::vector<uint16_t> expect;
  for (uint16_t before = 6; before >= 1; --before) expect.push_back((before & 3) == 0 ? kNormalPalette : kChargedPalette);
  expect.push_back(kChargedPalette);  // the end of the pause
  EXPECT_EQ(palettes, expect);
  EXPECT_EQ(m.field(kSub), 6);
  EXPECT_EQ(m.field(kFlashLeft), 90);
  EXPECT_EQ(m.field(kRunFlags), 0x0003);
  EXPECT_EQ(m.field(kEndXWord), 0x0340);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed), 0x0200);
  // The vertical run by the height the bobbing left the boss at.
  const bool up = m.field(wram::Sprite_YPos) <= 0x0100;
  EXPECT_EQ(m.field(kEndYWord), up ? 0x0120 : 0x00E0);
  EXPECT_EQ(m.field(kTargetY), up ? 0x0180 : 0xFE80);
  // No animation step in the frame that ends the pause.
  EXPECT_EQ(marks(m.log()), (std::vector<uint16_t>{kPalette}));
}

TEST_F(Boss4Test, FlashingPauseOfZeroFramesEndsAtOnceWithoutFlashing) {
  Machine m = pause_machine(0);
  const std::vector<uint16_t> palettes = pause_palettes(h, m, 1);
  EXPECT_EQ(palettes, (std::vector<uint16_t>{kChargedPalette}));
  EXPECT_EQ(m.field(kSub), 6);
}

TEST_F(Boss4Test, ChargedPhaseCountdownFollowsTheHitsStillNeeded) {
  for (const uint16_t hits : {0x0000, 0x0003, 0x8002}) {
    SCOPED_TRACE(hits);
    const MachineOutcome o = handler(kCharged, [hits] {
      partner_params();
      set16(kHitsLeft + kPartner, hits);
      set16(kSoundTimer + kBoss, 0);
      set16(kRandWord, 0x00F7);
      set16(kRandCarry, 1);
      set16(kChargeLeft + kBoss, 0x0100);
    });
    const uint16_t base = static_cast<uint16_t>(((hits << 1) & 0xFFFF) + 0x000F + (hits >> 15));
    EXPECT_EQ(field(o, kSoundTimer), (0x00F7 & 0x000F) + base + 1);
    EXPECT_EQ(value_of(logged(o), kSound), 0x000E);
  }
}

TEST_F(Boss4Test, ChargedPhaseEndAddsThePartnersGrowthAndSwitchesBackToSubStateZero) {
  const MachineOutcome o = handler(kCharged, [] {
    partner_params();
    set16(kSub + kBoss, 6);
    set16(kChargeLeft + kBoss, 1);  // a length of 1 ends in its first frame
    set16(wram::Sprite_HitEvent + kBoss, 0x20);
    set16(kBaseSpeed + kPartner, 0xFFF8);  // the additions are 16-bit and wrap
  });
  EXPECT_EQ(field(o, kSub), 0);
  EXPECT_EQ(field(o, kChargeLeft), 0);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent), 0);
  EXPECT_EQ(field(o, kBaseSpeed, kPartner), 0x0008);
  EXPECT_EQ(field(o, kHitXSpeed, kPartner), 0x0220);
  EXPECT_EQ(field(o, kHitYSpeed, kPartner), 0x01B0);
  EXPECT_EQ(field(o, kChargeLen, kPartner), 0x00B8);
  EXPECT_EQ(marks(logged(o)), (std::vector<uint16_t>{kPalette}));
  EXPECT_EQ(value_of(logged(o), kPalette), kNormalPalette);
}

TEST_F(Boss4Test, ChargedPhaseOfZeroWrapsTheCountdownAndGoesOn) {
  const MachineOutcome o = handler(kCharged, [] {
    partner_params();
    set16(kSub + kBoss, 6);
    set16(kChargeLeft + kBoss, 0);
  });
  EXPECT_EQ(field(o, kChargeLeft), 0xFFFF);
  EXPECT_EQ(field(o, kSub), 6);
}

TEST_F(Boss4Test, ChargedPhaseTurnsTowardThePlayerOnCrossingTheHeightAndAtEachNewRun) {
  struct Case {
    const char* what;
    uint16_t boss_y, y_speed, flags, player_x;
    int lookups;  // calls of the player-slot lookup
    uint16_t attr, target_x;
  };
  // The boss faces higher X at X $0300; the partner's cruise speed is $0200
  // and its extents $40 either way.
  const Case cases[] = {
      {"no crossing, runs under way", 0x0110, 0x0000, 0x0003, 0x0200, 0, 0x3000, 0x0200},
      // The crossing turns the boss (the player is on the lower-X side) and
      // cancels the run; a new one starts the other way in the same frame,
      // and its check finds the boss facing the player.
      {"crossing upward through the height", 0x00FF, 0x0200, 0x0003, 0x0200, 2, 0x7000, 0xFE00},
      {"crossing downward", 0x0101, 0xFE00, 0x0003, 0x0200, 2, 0x7000, 0xFE00},
      // A run started in this frame is checked once; the player is ahead.
      {"a new horizontal run", 0x0110, 0x0000, 0x0002, 0x0400, 1, 0x3000, 0x0200},
      {"a new run away from the player: cancelled", 0x0110, 0x0000, 0x0002, 0x0200, 1, 0x7000, 0x0000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = handler(kCharged, [&] {
      partner_params();
      set16(wram::Sprite_XSpeed + kPartner, 0x0200);
      set16(kSub + kBoss, 6);
      set16(kChargeLeft + kBoss, 0x0100);
      set16(wram::Sprite_XPos + kBoss, 0x0300);
      set16(wram::Sprite_YPos + kBoss, k.boss_y);
      set16(wram::Sprite_YSpeed + kBoss, k.y_speed);
      set16(kTargetY + kBoss, k.y_speed);
      set16(kEndYWord + kBoss, k.y_speed & 0x8000 ? 0x0000 : 0x0200);
      set16(wram::Sprite_OamAttr + kBoss, 0x3000);
      set16(kRunFlags + kBoss, k.flags);
      set16(kEndXWord + kBoss, 0x0340);
      set16(wram::Sprite_TargetXSpeed + kBoss, k.flags & 1 ? 0x0200 : 0x0000);
      set16(wram::Sprite_XSpeed + kBoss, 0x0200);
      set16(wram::Sprite_XPos + kPlayer, k.player_x);
    });
    const std::vector<uint16_t> m = marks(logged(o));
    EXPECT_EQ(std::count(m.begin(), m.end(), kPlayerSlot), k.lookups);
    EXPECT_EQ(field(o, kPrevY), k.boss_y);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr), k.attr);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed), k.target_x);
    EXPECT_EQ(field(o, kRunFlags) & 1, k.target_x != 0 ? 1 : 0);
  }
}

TEST_F(Boss4Test, ChargedPhaseContactRestoresAZeroPoseWhateverTheCollisionClass) {
  struct Case {
    uint16_t touch, pose, left, klass;
    bool restores, flashes;
  };
  const Case cases[] = {
      {1, 0x0000, 0x0100, 0, true, false},   // contact, zero pose: restored, frame ends
      {1, 0x0042, 0x0050, 7, false, true},   // contact, a pose shown: the animation step, flashing below 90
      {0, 0x0000, 0x005A, 7, false, true},   // no contact, 89 left after the decrement: flashing
      {0, 0x0000, 0x005B, 7, false, false},  // 90 left: not yet
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.touch << " " << hex4(k.pose) << " " << hex4(k.left));
    const MachineOutcome o = handler(kCharged, [&] {
      partner_params();
      set16(kSub + kBoss, 6);
      set16(kTouchOn, k.touch);
      set16(kClass + kBoss, k.klass);
      set16(wram::Sprite_Pose + kBoss, k.pose);
      set16(kSavedPose + kBoss, 0x0077);
      set16(kChargeLeft + kBoss, k.left);
      set16(kFlashLeft + kBoss, 0x0010);
      set16(wram::Sprite_XPos + kBoss, 0x0300);
      set16(wram::Sprite_YPos + kBoss, 0x0110);
      set16(kRunFlags + kBoss, 0x0003);
      set16(kEndXWord + kBoss, 0x0340);
      set16(kEndYWord + kBoss, 0x0200);
      set16(wram::Sprite_TargetXSpeed + kBoss, 0x0100);
      set16(kTargetY + kBoss, 0x0100);
    });
    const std::vector<uint16_t> m = marks(logged(o));
    EXPECT_EQ(field(o, wram::Sprite_Pose), k.restores ? 0x0077 : k.pose);
    EXPECT_EQ(m.back(), k.flashes ? kPalette : kAdvance);
    EXPECT_EQ(field(o, kFlashLeft), k.flashes ? 0x000F : 0x0010);
    // The touch test is made in every case.
    EXPECT_EQ(std::count(m.begin(), m.end(), kTouch), 1);
    const bool below_90 = static_cast<uint16_t>(k.left - 1) < 0x005A;
    EXPECT_EQ(k.flashes, below_90 && !k.restores);
  }
}

TEST_F(Boss4Test, RecoveryPauseAndChargedPhaseEndAsTheWholeRunWhenCutAtTheFrameDeadline) {
  const auto world = [](uint16_t sub, uint16_t flash, uint16_t left) {
    return [=] {
      partner_params();
      set16(kSub + kBoss, sub);
      set16(kFlashLeft + kBoss, flash);
      set16(kChargeLeft + kBoss, left);
      set16(kSoundTimer + kBoss, 0);
      set16(wram::Sprite_YPos + kBoss, 0x00FF);
      set16(wram::Sprite_YSpeed + kBoss, 0x0200);
      set16(kTargetY + kBoss, 0x0200);
      set16(kEndYWord + kBoss, 0x0100);
      set16(kRunFlags + kBoss, 0x0002);
    };
  };
  struct Cut {
    uint32_t entry;
    uint16_t sub, flash, left;
    std::vector<uint32_t> at;
  };
  const Cut cuts_[] = {
      {kRecovery, 4, 0, 0, {kRecovery}},
      {kPause, 5, 4, 0, {kPause, 0xB6E030, 0xB6E036, 0xB6E03A}},
      {kPause, 5, 0, 0, {kPause, 0xB6E04A, 0xB6E04D, 0xB6E056}},
      {kCharged, 6, 0x10, 0x0040, {kCharged, 0xB6E0B2, 0xB6E0E6, 0xB6E0FD, 0xB6E105, 0xB6E108}},
      {kCharged, 6, 0x10, 0x0001, {kCharged, 0xB6E067, 0xB6E0A5}},
      {kCharged, 6, 0x10, 0x0100, {kCharged, 0xB6E0B2, 0xB6E0C6, 0xB6E0C9, 0xB6E0D3, 0xB6E0DC, 0xB6E0E2}},
  };
  for (const Cut& c : cuts_) {
    SCOPED_TRACE(hex4(c.entry));
    h.on_start(start(world(c.sub, c.flash, c.left), static_cast<uint16_t>(2 * c.sub), static_cast<uint16_t>(2 * c.sub)));
    const std::vector<uint32_t> y = cuts(c.entry, kCallKindJsl);
    for (const uint32_t a : c.at) EXPECT_TRUE(boss_test::has(y, a)) << hex4(a);
  }
  h.on_start(start(world(6, 8, 0), 0, kBoss));
  EXPECT_TRUE(boss_test::has(cuts(kFlash, kCallKindJsr), kFlash));
}

}  // namespace
