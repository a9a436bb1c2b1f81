// Boss group 7's handler with its real callee: the camera lean of group 2,
// and the lean's own callee, the slot offset of the player under control,
// both as their bodies over the stand-ins. The lean loads Y with the
// player's slot and must give the handler back X and Y as they were: the
// handler then reads the step word through Y. Every run is the body against
// the interpreter on the same image, with the entry flags clear and set.
#include "game/boss/boss_group2.bodies.h"
#include "game/boss/boss_group2.image.h"
#include "game/boss/tests/boss7_test.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"

namespace {

using namespace boss7_test;

const qel_test::RoutineRow kLeanRows[] = {
#include "game/boss/boss_group2.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
};

constexpr uint16_t kCameraLean = 0x1A69, kGameCurrentPlayer = 0x056F, kDistance = 0x0076;
// The probe the step table names for every step: it records the step word's
// slot (Y) and X, then returns to the actor loop.
constexpr uint32_t kProbe = 0xB6F100;
constexpr uint16_t kProbeX = 0x1E92, kProbeY = 0x1E94;

class Group7CameraLeanTest : public Boss7Test {
 protected:
  void SetUp() override {
    Boss7Test::SetUp();
    qel_test::place_listings(h, {&qel_listing::boss_group2, &qel_listing::camera_player_slot}, kLeanRows);
    std::string probe = "org " + hex6(kProbe) + "\nTXA; STA $7E:" + hex4(kProbeX) + "; TYA; STA $7E:" +
                        hex4(kProbeY) + "; RTL\norg $B6:E7EC\n";
    for (int n = 0; n < 21; ++n) probe += "dw $" + hex4(kProbe) + "\n";
    h.place(probe);
  }
};

// The lean from the stated rule: the distance player minus boss in DP $76,
// no lean below 112 pixels on either side, else 64 pixels toward the boss;
// the player is the one under control (slot 2 x Game_CurrentPlayer for 1
// and 2, else slot 2). The step table is reached with X = twice the step
// and Y = the running actor whatever the lean loaded.
TEST_F(Group7CameraLeanTest, RealLeanTowardTheBossKeepsTheHandlersRegisters) {
  struct Case {
    const char* what;
    uint16_t current, player_x, other_x;  // the player under control, the other player
    uint16_t lean, distance;
  };
  constexpr uint16_t kBossX = 0x0400;
  const Case cases[] = {
      {"on the boss", 0, 0x0400, 0x0000, 0x0000, 0x0000},
      {"111 pixels right", 0, 0x046F, 0x0000, 0x0000, 0x006F},
      {"112 pixels right", 0, 0x0470, 0x0000, 0xFFC0, 0x0070},
      {"111 pixels left", 0, 0x0391, 0x0000, 0x0000, 0xFF91},
      {"112 pixels left", 0, 0x0390, 0x0000, 0x0040, 0xFF90},
      {"far left", 0, 0x0010, 0x0400, 0x0040, 0xFC10},
      {"player 2 under control, far right", 2, 0x0600, 0x0400, 0xFFC0, 0x0200},
      {"player 1 under control, on the boss", 1, 0x0400, 0x0600, 0x0000, 0x0000},
      {"no such player: slot 2", 3, 0x0300, 0x0400, 0x0040, 0xFF00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const MachineOutcome o = run(kHandler, [&] {
      set16(wram::Sprite_Var152D + slot, 5);
      set16(wram::Sprite_Var1561 + control, 0);
      set16(wram::Sprite_XPos + slot, kBossX);
      set16(kGameCurrentPlayer, k.current);
      // Slot 2 is player 1 (and the only player of a one-player game), slot
      // 4 player 2.
      const bool second = k.current == 2;
      set16(wram::Sprite_XPos + 2, second ? k.other_x : k.player_x);
      set16(wram::Sprite_XPos + 4, second ? k.player_x : k.other_x);
      set16(kCameraLean, 0x1234);
    });
    EXPECT_EQ(at(o, kCameraLean), k.lean);
    EXPECT_EQ(at(o, kDistance), k.distance);
    EXPECT_EQ(at(o, kProbeX), 10);
    EXPECT_EQ(at(o, kProbeY), slot);
    EXPECT_TRUE(calls(o).empty());
  }
}

// A control actor that forbids the lean: the real lean does not run, the
// offset is left as it was.
TEST_F(Group7CameraLeanTest, ForbiddenLeanLeavesTheOffset) {
  const MachineOutcome o = run(kHandler, [&] {
    set16(wram::Sprite_Var152D + slot, 2);
    set16(wram::Sprite_Var1561 + control, 0x0001);
    set16(wram::Sprite_XPos + slot, 0x0400);
    set16(wram::Sprite_XPos + 2, 0x0100);
    set16(kCameraLean, 0x1234);
    set16(kDistance, 0x5555);
  });
  EXPECT_EQ(at(o, kCameraLean), 0x1234);
  EXPECT_EQ(at(o, kDistance), 0x5555);
  EXPECT_EQ(at(o, kProbeX), 4);
  EXPECT_EQ(at(o, kProbeY), slot);
}

}  // namespace
