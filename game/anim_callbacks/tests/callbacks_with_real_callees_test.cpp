// The motion, one-step, Stonegat, launch, flip and linked-boss callbacks
// with the real callees of other families registered: the slot offset of
// the character under control, the animation start, the camera-window test,
// the sound-effect starts, the screen shake and the turn. The effects are
// the stated ones, each depending on what the real callee leaves: the slot
// it picks, the window edges, the channel, the registers it keeps.
#include "game/anim_callbacks/tests/real_callees_fixture.h"

#include <functional>
#include <vector>

namespace {

using namespace real_callees_fixture;
using anim_test::kSoundStart;
using anim_test::kSoundStartAlt2;
using anim_test::sound_command;

// One case of a callback run: `scene` writes the WRAM that sets the case apart, `check` reads the
// outcome. The rows run after the code that built them, so a lambda that needs a loop variable
// must hold it by value, while a capture by reference may only name something that lives until
// `run_rows` returns.
struct Row {
  const char* what;
  uint32_t entry;
  std::function<void()> scene;
  std::function<void(const MachineOutcome&)> check;
};

// Calls each row's entry on the same machines. The start state is `common` plus the row's own
// scene, so a row lists just what differs from the shared defaults. `SCOPED_TRACE` puts the row's
// text on a failure, which matters where many rows share one check.
void run_rows(RealCalleeMachines& m, const std::vector<Row>& rows, const std::function<void()>& common) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const MachineOutcome o = m.call(r.entry, [&] {
      // The defaults must come before the scene, which overrides some of them. The leap rows, for
      // example, set the countdown to 0 where the common state has 5; in the other order they
      // would run with 5.
      common();
      r.scene();
    });
    r.check(o);
    // Whatever a row is about, the callback has to come back with X at the actor's slot, also
    // after a real callee has used X for its own work.
    EXPECT_EQ(o.x, kSlot);
  }
}

uint16_t at(const MachineOutcome& o, uint16_t address) { return w(o, address); }
uint16_t of(const MachineOutcome& o, uint16_t base) { return field(o, base, kSlot); }

// The character under control is in slot 2 x Game_CurrentPlayer for the
// players 1 and 2, else in slot 2; the other slots hold decoys that would
// give another answer.
TEST(MotionCallbacksWithRealCallees, TheyFollowTheCharacterUnderControlAndStartTheirAnimations) {
  qel_test::reset_runtime();
  // The numbers given to the machines are the animations that the rows below expect to see
  // started.
  RealCalleeMachines m({0x0138, 0x013B, 0x0193});
  constexpr uint32_t kLeap = 0xBED589, kSteer = 0xBED652, kFacingCheck = 0xBEE5C0;
  constexpr uint16_t kCountdown = 0x14C5, kMagnitude = 0x145D, kTarget = 0x0F25, kHookBank = 0x130D;
  auto player = [](uint16_t current) { set16(wram::Game_CurrentPlayer, current); };
  const std::vector<Row> rows = {
      {"leap toward player 2 in slot 4, on the right", kLeap,
       [&] { player(2); set_field(kCountdown, kSlot, 0); set_field(wram::Sprite_OamAttr, kSlot, 0x4000); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(of(o, wram::Sprite_OamAttr), 0x0000);
         // The first speed points away from the player and the target speed toward him: -$0080
         // now, +$0120 (the magnitude field) as the target. The next row has the mirrored pair,
         // +$0080 and $FEE0 = -$0120.
         EXPECT_EQ(of(o, wram::Sprite_XSpeed), 0xFF80);
         EXPECT_EQ(of(o, kTarget), 0x0120);
         EXPECT_EQ(of(o, wram::Sprite_YSpeed), 0x0300);
         EXPECT_EQ(of(o, kCountdown), 0x00C0);
         EXPECT_TRUE(started(o, 0x0138));
         EXPECT_EQ(of(o, kHookBank), 0) << "the start replaces the hook";
       }},
      {"leap toward the one-player slot 2, on the left", kLeap, [&] { player(0); set_field(kCountdown, kSlot, 0); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(of(o, wram::Sprite_OamAttr), 0x4000);
         EXPECT_EQ(of(o, wram::Sprite_XSpeed), 0x0080);
         EXPECT_EQ(of(o, kTarget), 0xFEE0);
         EXPECT_TRUE(started(o, 0x0138));
       }},
      {"Game_CurrentPlayer 3 is slot 2", kLeap, [&] { player(3); set_field(kCountdown, kSlot, 0); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(of(o, wram::Sprite_OamAttr), 0x4000);
         EXPECT_TRUE(started(o, 0x0138));
       }},
      {"steer toward player 2 far on the right, count down", kSteer,
       [&] { player(2); set_field(kTarget, kSlot, 0xFF00); set_field(wram::Sprite_OamAttr, kSlot, 0x4000); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(of(o, kTarget), 0x0100);
         EXPECT_EQ(of(o, wram::Sprite_OamAttr), 0x0000);
         EXPECT_EQ(of(o, kCountdown), 4);
         EXPECT_TRUE(nothing_started(o));
       }},
      {"player 2 only 55 pixels on: no steering", kSteer,
       [&] { player(2); set_field(wram::Sprite_XPos, 4, 0x04B7); set_field(kTarget, kSlot, 0xFF00); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(of(o, kTarget), 0xFF00);
         // The facing follows the sign of the target even without steering: the common state faces
         // right (0), the target $FF00 points left, so bit $4000 gets set.
         EXPECT_EQ(of(o, wram::Sprite_OamAttr), 0x4000);
       }},
      {"player 2 56 pixels on: steering", kSteer,
       [&] { player(2); set_field(wram::Sprite_XPos, 4, 0x04B8); set_field(kTarget, kSlot, 0xFF00); },
       [](const MachineOutcome& o) { EXPECT_EQ(of(o, kTarget), 0x0100); }},
      {"steer toward player 1 on the left; the count runs out: the halt", kSteer,
       [&] { player(1); set_field(kTarget, kSlot, 0x0100); set_field(kCountdown, kSlot, 0); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(of(o, wram::Sprite_OamAttr), 0x4000) << "faced the steered way before the halt";
         EXPECT_EQ(of(o, kTarget), 0);
         EXPECT_EQ(of(o, wram::Sprite_XSpeed), 0);
         EXPECT_EQ(of(o, wram::Sprite_State), 3);
         EXPECT_EQ(of(o, kCountdown), 0x0060);
         // The common state puts $FFFF here, so $FFFC shows the two low bits gone and the others
         // still set.
         EXPECT_EQ(of(o, 0x109D), 0xFFFC);
         EXPECT_TRUE(started(o, 0x013B));
       }},
      {"player 2 faces the other way", kFacingCheck, [&] { player(2); },
       [](const MachineOutcome& o) { EXPECT_TRUE(started(o, 0x0193)); }},
      {"player 1 faces the same way", kFacingCheck, [&] { player(1); },
       [](const MachineOutcome& o) { EXPECT_TRUE(nothing_started(o)); }},
  };
  run_rows(m, rows, [&] {
    set16(wram::Camera_X, 0x0400);
    set_field(wram::Sprite_XPos, kSlot, 0x0480);
    set_field(wram::Sprite_OamAttr, kSlot, 0x0000);
    set_field(kMagnitude, kSlot, 0x0120);
    set_field(kCountdown, kSlot, 0x0005);
    set_field(kTarget, kSlot, 0);
    // A value no row expects as a result: a speed of 0 after the halt must have been written by
    // the callback. The state 9 and the hook bank $C1 below serve the same way.
    set_field(wram::Sprite_XSpeed, kSlot, 0x1111);
    set_field(wram::Sprite_State, kSlot, 0x0009);
    set_field(0x109D, kSlot, 0xFFFF);
    set_field(kHookBank, kSlot, 0x00C1);
    // The three candidate slots differ in side or facing: slot 2 is left of the actor and
    // unflipped, slots 4 and 6 are right of it and flipped. Picking the wrong slot therefore
    // changes the expected facing, speed or start.
    set_field(wram::Sprite_XPos, 2, 0x0100);
    set_field(wram::Sprite_OamAttr, 2, 0x0000);
    set_field(wram::Sprite_XPos, 4, 0x0600);
    set_field(wram::Sprite_OamAttr, 4, 0x4000);
    set_field(wram::Sprite_XPos, 6, 0x0700);
    set_field(wram::Sprite_OamAttr, 6, 0x4000);
  });
}

// The camera the keep-alive test's window is taken from: at ($0400, 0), with
// Level_YBase $0200.
void camera_at_0400() {
  set16(wram::Camera_X, 0x0400);
  set16(wram::Camera_Y, 0x0000);
  // With this base and Camera_Y 0 the row is $0200 - Y. Y = $0180 gives row 128, well inside; Y =
  // $0100 gives 256 and Y = $021F gives -31, the last rows that still count.
  set16(wram::Level_YBase, 0x0200);
}

// The camera window of the keep-alive test: Camera_X - 32 < X <= Camera_X +
// 288, and the rows from -31 to 256 (the reference Level_YBase + 32 - Y
// against Camera_Y); the sounds go out on the channel Level_Type picks.
TEST(OneStepAndStonegatCallbacksWithRealCallees, SoundsOnlyInsideTheCameraWindow) {
  qel_test::reset_runtime();
  RealCalleeMachines m({0x0189});
  constexpr uint32_t kDeferred33 = 0xBEE33D, kSound59 = 0xBEDCE4, kLaunch = 0xBEDFD9, kLivesDown = 0xBEE474;
  struct Place {
    uint16_t x, y;
    bool inside;
  };
  // Pairs on both sides of each edge. The first line moves X at a fixed inner Y: $0400 - 32 =
  // $03E0 is out and $0400 + 288 = $0520 is in. The second moves Y at a fixed inner X, where a
  // larger Y is a higher row on the screen.
  const Place places[] = {
      {0x03E0, 0x0180, false}, {0x03E1, 0x0180, true},  {0x0520, 0x0180, true},  {0x0521, 0x0180, false},
      {0x0480, 0x00FF, false}, {0x0480, 0x0100, true},  {0x0480, 0x021F, true},  {0x0480, 0x0220, false},
  };
  std::vector<Row> rows;
  for (const Place& p : places) {
    for (const uint16_t level_type : {0x0000, 0x0005}) {
      // Captured by value, since the rows run only after both loops have ended and `p` and
      // `level_type` are gone.
      auto place = [p, level_type] {
        set16(wram::Level_Type, level_type);
        set_field(wram::Sprite_XPos, kSlot, p.x);
        set_field(wram::Sprite_YPos, kSlot, p.y);
      };
      // The whole list of sound commands is compared, so outside the window an empty list is
      // required, and inside it a second command would fail as well as a missing one.
      const std::vector<uint16_t> sound59 =
          p.inside ? std::vector<uint16_t>{sound_command(kSoundStart, level_type, 0x59)} : std::vector<uint16_t>{};
      const std::vector<uint16_t> sound57 =
          p.inside ? std::vector<uint16_t>{sound_command(kSoundStart, level_type, 0x57)} : std::vector<uint16_t>{};
      rows.push_back({"the deferred effect $33", kDeferred33, place, [p](const MachineOutcome& o) {
                        // This callback sends no sound command itself. Inside the window it leaves
                        // the effect number with bit 15 set in $00FC; outside, the $1234 of the
                        // common state must survive.
                        EXPECT_EQ(at(o, 0x00FC), p.inside ? 0x8033 : 0x1234) << std::hex << p.x << "," << p.y;
                        EXPECT_TRUE(sound_commands(o).empty());
                      }});
      rows.push_back({"sound $59", kSound59, place, [p, sound59](const MachineOutcome& o) {
                        EXPECT_EQ(sound_commands(o), sound59) << std::hex << p.x << "," << p.y;
                      }});
      rows.push_back({"the launch, both flips", kLaunch,
                      [place] {
                        place();
                        // $0200 is the launch speed and the attribute $C000 has both flips set, so
                        // both axes come out negated: $FE00 = -$0200. State and speeds are
                        // expected at all the places, inside or out; the window decides about the
                        // sound alone.
                        set_field(0x1375, kSlot, 0x0200);
                        set_field(wram::Sprite_OamAttr, kSlot, 0xC000);
                      },
                      [p, sound57](const MachineOutcome& o) {
                        EXPECT_EQ(of(o, wram::Sprite_State), 0);
                        EXPECT_EQ(of(o, wram::Sprite_XSpeed), 0xFE00);
                        EXPECT_EQ(of(o, wram::Sprite_YSpeed), 0xFE00);
                        EXPECT_EQ(sound_commands(o), sound57) << std::hex << p.x << "," << p.y;
                      }});
    }
  }
  // The count is lowered with no floor: 3 becomes 2, and 0 wraps to $FFFF.
  for (const auto& [shown, after] : {std::pair<uint16_t, uint16_t>{3, 2}, {0, 0xFFFF}}) {
    rows.push_back({"one life fewer on the display", kLivesDown, [shown] { set16(0x0577, shown); },
                    [after](const MachineOutcome& o) {
                      EXPECT_EQ(at(o, 0x0577), after);
                      EXPECT_EQ(of(o, 0x0B8D), 0x0760);
                      EXPECT_EQ(of(o, wram::Sprite_State), 0);
                      EXPECT_TRUE(started(o, 0x0189));
                    }});
  }
  run_rows(m, rows, [] {
    camera_at_0400();
    set16(0x00FC, 0x1234);
    set_field(wram::Sprite_State, kSlot, 0x0007);
    set_field(wram::Sprite_XSpeed, kSlot, 0x1111);
    set_field(wram::Sprite_YSpeed, kSlot, 0x1111);
  });
}

// The repeated animation and the partner's speed after the real start; the
// impact's shake of the partner's word (the shake keeps Y, the effect is
// chosen from the same word after it); the turn toggles the facing only.
TEST(FlipAndLinkedBossCallbacksWithRealCallees, StartsShakesAndTurnsAsStated) {
  qel_test::reset_runtime();
  RealCalleeMachines m({0x01A0, 0x01A3});
  constexpr uint32_t kRepeat = 0xBEEAD9, kPartnerSpeed = 0xBEEAB4, kImpact = 0xBEEF15, kTurn = 0xBEEE58;
  constexpr uint16_t kPartner = 0x0008, kAmplitude = 0x1B0B, kPhase = 0x1B0D;
  std::vector<Row> rows = {
      {"two repeats left: sound $66, one fewer, the animation again", kRepeat,
       [] { set_field(0x13E9, kSlot, 2); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(sound_commands(o), (std::vector<uint16_t>{sound_command(kSoundStart, 5, 0x66)}));
         EXPECT_EQ(of(o, 0x13E9), 1);
         EXPECT_TRUE(started(o, 0x01A3));
       }},
      {"the last repeat: no animation", kRepeat, [] { set_field(0x13E9, kSlot, 1); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(sound_commands(o), (std::vector<uint16_t>{sound_command(kSoundStart, 5, 0x66)}));
         EXPECT_EQ(of(o, 0x13E9), 0);
         EXPECT_TRUE(nothing_started(o));
       }},
      {"linked: sub-state 3, the partner's speed over the start's", kPartnerSpeed,
       [] { set_field(0x1375, kSlot, 0x8000); },
       [](const MachineOutcome& o) {
         // Number, pose and speed are checked one by one because the speed here is the partner's
         // $0080 instead of the one the start sets. The partner's speed has to be copied after the
         // start, which would otherwise overwrite it.
         EXPECT_EQ(of(o, wram::Sprite_Animation), 0x01A0);
         EXPECT_EQ(of(o, wram::Sprite_Pose), pose_of(0x01A0));
         EXPECT_EQ(of(o, wram::Sprite_AnimSpeed), 0x0080);
         EXPECT_EQ(of(o, 0x152D), 3);
       }},
      {"not linked: sub-state 4, the start's speed", kPartnerSpeed, [] { set_field(0x1375, kSlot, 0); },
       [](const MachineOutcome& o) {
         EXPECT_TRUE(started(o, 0x01A0));
         EXPECT_EQ(of(o, 0x152D), 4);
       }},
      {"the turn", kTurn, [] { set_field(wram::Sprite_OamAttr, kSlot, 0x8123); },
       [](const MachineOutcome& o) {
         EXPECT_EQ(of(o, wram::Sprite_OamAttr), 0xC123);
         EXPECT_EQ(of(o, 0x0DB9), 0);
         EXPECT_TRUE(sound_commands(o).empty());
       }},
  };
  // `word` is what the partner's field holds, `amplitude` its absolute value as a signed number,
  // and `effect` the sound chosen from the raw word.
  struct Impact {
    uint16_t word, amplitude;
    uint8_t effect;
  };
  // The effect changes at $4000, compared unsigned. $FFFF is -1, so its amplitude is just 1, yet
  // it gets $15 like the large words; a choice made from the amplitude would give $08. $8000 has
  // no positive counterpart in 16 bits and stays $8000.
  for (const Impact& i : {Impact{0x3FFF, 0x3FFF, 0x08}, Impact{0x4000, 0x4000, 0x15}, Impact{0x8000, 0x8000, 0x15},
                          Impact{0xC000, 0x4000, 0x15}, Impact{0xFFFF, 0x0001, 0x15}}) {
    rows.push_back({"the impact", kImpact, [i] { set_field(0x0E21, kPartner, i.word); },
                    [i](const MachineOutcome& o) {
                      EXPECT_EQ(at(o, kAmplitude), i.amplitude) << std::hex << i.word;
                      EXPECT_EQ(at(o, kPhase), 0);
                      EXPECT_EQ(of(o, wram::Sprite_XSpeed), 0);
                      EXPECT_EQ(sound_commands(o), (std::vector<uint16_t>{sound_command(kSoundStart, 5, i.effect)}));
                    }});
  }
  run_rows(m, rows, [] {
    set16(wram::Level_Type, 5);
    set16(kPhase, 0xFFFF);
    set16(kAmplitude, 0x1234);
    set16(0x0DB9 + kSlot, 0x5555);
    // $0DED of the actor holds the partner's slot offset. Both the partner's speed and the impact
    // word are found through it, which is why the scenes write those into `kPartner` and not into
    // `kSlot`.
    set_field(0x0DED, kSlot, kPartner);
    set_field(wram::Sprite_AnimSpeed, kPartner, 0x0080);
    set_field(wram::Sprite_XSpeed, kSlot, 0x1111);
    set_field(0x152D, kSlot, 0x0009);
  });
}

// The leaping boss follows the character under control (the player lookup
// keeps X, which the turn relies on), and its landing wait goes on with the
// script after the sound, which keeps X and Y; the speed and facing
// family's sounds: the character's own effect by its slot, and sound 6 only
// inside the camera window.
TEST(LeapingBossAndSpeedFacingCallbacksWithRealCallees, TheyFollowTheCharacterUnderControlAndGoOnAfterTheirSounds) {
  qel_test::reset_runtime();
  RealCalleeMachines m({0x0194});
  // One frame waits at the script position the callback is entered with. A callback that lets the
  // script go on therefore leaves this frame's pose and duration in the actor, and one that waits
  // leaves them untouched.
  anim_test::Script after_command(kScriptPos);
  after_command.frame(2, 0x0ABC);
  m.put(after_command);
  constexpr uint32_t kTurnToward = 0xBEE801, kLanding = 0xBEE8FB, kAimedLeap = 0xBEE667, kCharSound = 0xBED455,
                     kSound6 = 0xBECFC5;
  constexpr uint16_t kWalk = 0x145D, kTarget = 0x0F25, kJumps = 0x1491, kContact = 0x12A5;
  auto player = [](uint16_t current) { set16(wram::Game_CurrentPlayer, current); };
  std::vector<Row> rows;
  // `current` picks the player and `player_x` is written to slot 4, so it counts only when
  // `current` is 2. With 0 the slot 2 at $0100 decides, and the $0600 in slot 4 is a decoy.
  struct Toward {
    uint16_t current, player_x, attr, speed;
  };
  // Boss at $0480: left when at or right of the player (unsigned).
  for (const Toward& t : {Toward{2, 0x0600, 0x0000, 0x0140}, Toward{0, 0x0600, 0x4000, 0xFEC0},
                          Toward{2, 0x0480, 0x4000, 0xFEC0}, Toward{2, 0x0481, 0x0000, 0x0140},
                          Toward{2, 0x8100, 0x0000, 0x0140}}) {
    // The walk speed $FF00 is taken without its sign and raised by $0DED: $0100 + $0040 = $0140.
    // The side of the player then gives the sign, $FEC0 = -$0140 to the left. The player at $8100
    // must count as right of $0480, which a signed comparison would get wrong.
    rows.push_back({"turn toward the player and walk faster", kTurnToward,
                    [=] {
                      player(t.current);
                      set_field(wram::Sprite_XPos, 4, t.player_x);
                      set_field(kWalk, kSlot, 0xFF00);
                      // In this family $0DED is an amount added to the speed, not a partner's slot
                      // as in the linked-boss test above.
                      set_field(0x0DED, kSlot, 0x0040);
                      set_field(wram::Sprite_OamAttr, kSlot, 0x4123);
                      set_field(0x0FC1, kSlot, 0x0011);
                      set_field(0x0FF5, kSlot, 0x0022);
                    },
                    [t](const MachineOutcome& o) {
                      EXPECT_EQ(of(o, kWalk), 0x0140);
                      EXPECT_EQ(of(o, wram::Sprite_OamAttr), t.attr | 0x0123) << std::hex << t.player_x;
                      EXPECT_EQ(of(o, kTarget), t.speed);
                      EXPECT_EQ(of(o, wram::Sprite_XSpeed), t.speed);
                      // The jump count takes $0FC1 as it was, $0011, and only then is $0FC1 raised
                      // by $0FF5 to $0033. In the other order the count would be $0033.
                      EXPECT_EQ(of(o, kJumps), 0x0011);
                      EXPECT_EQ(of(o, 0x0FC1), 0x0033);
                      EXPECT_TRUE(started(o, 0x0194));
                    }});
  }
  rows.push_back({"landed: the jump speed, sound $58, the script goes on at Y", kLanding,
                  [] { set_field(kContact, kSlot, 0x0001); },
                  [](const MachineOutcome& o) {
                    EXPECT_EQ(of(o, wram::Sprite_YSpeed), 0x0200);
                    EXPECT_EQ(sound_commands(o), (std::vector<uint16_t>{sound_command(kSoundStart, 0, 0x58)}));
                    EXPECT_EQ(of(o, wram::Sprite_Pose), 0x0ABC);
                    // The duration 2 sits in the high byte of the timer, and the script position
                    // moves past the three bytes of the frame.
                    EXPECT_EQ(of(o, wram::Sprite_AnimTimer), 0x0200);
                    EXPECT_EQ(of(o, wram::Sprite_AnimScript), kScriptPos + 3);
                  }});
  // The contact word is not zero here either, so a plain test for zero would not tell $1000 from
  // the $0001 of the landing. The Y speed keeps its $1111.
  rows.push_back({"in the air: the script waits", kLanding, [] { set_field(kContact, kSlot, 0x1000); },
                  [](const MachineOutcome& o) {
                    EXPECT_EQ(of(o, wram::Sprite_YSpeed), 0x1111);
                    EXPECT_TRUE(sound_commands(o).empty());
                    EXPECT_EQ(of(o, wram::Sprite_AnimTimer), 0);
                    EXPECT_TRUE(nothing_started(o));
                  }});
  // d = $0040 to the character under control: 5d + d / 4 = $0150; toward
  // the decoy d = $FFC0, whose bit 14 adds one: $FEB1.
  for (const auto& [current, speed] : {std::pair<uint16_t, uint16_t>{2, 0x0150}, {1, 0xFEB1}}) {
    rows.push_back({"the aimed leap", kAimedLeap,
                    [=] {
                      player(current);
                      // Both players stand $40 away, one on each side, so the wrong slot would
                      // flip the sign of the speed. For the left one: 5 x -64 = -320, a quarter of
                      // -64 is -16, plus one makes -335 = $FEB1.
                      set_field(wram::Sprite_XPos, 2, 0x0440);
                      set_field(wram::Sprite_XPos, 4, 0x04C0);
                      set_field(kJumps, kSlot, 2);
                      set16(kChildCell, 0x0020);
                    },
                    [speed](const MachineOutcome& o) {
                      EXPECT_EQ(of(o, wram::Sprite_XSpeed), speed);
                      EXPECT_EQ(of(o, kTarget), speed);
                      EXPECT_EQ(of(o, wram::Sprite_State), 6);
                      EXPECT_EQ(of(o, kJumps), 1);
                      EXPECT_EQ(of(o, wram::Sprite_YSpeed), 0x0A80);
                      EXPECT_EQ(sound_commands(o), (std::vector<uint16_t>{sound_command(kSoundStart, 0, 0x5F)}));
                    }});
  }
  // The effect goes by the slot, not by the number: 0, 1 and 3 all mean slot 2 and give $5D, and
  // just 2 means slot 4 and gives $5E.
  for (const auto& [current, effect] : {std::pair<uint16_t, uint8_t>{0, 0x5D}, {1, 0x5D}, {2, 0x5E}, {3, 0x5D}}) {
    rows.push_back({"the character's sound", kCharSound, [=] { player(current); },
                    [effect](const MachineOutcome& o) {
                      EXPECT_EQ(sound_commands(o), (std::vector<uint16_t>{sound_command(kSoundStartAlt2, 0, effect)}));
                    }});
  }
  rows.push_back({"no character's sound after the level exit", kCharSound, [] { set16(0x0579, 0x0001); },
                  [](const MachineOutcome& o) { EXPECT_TRUE(sound_commands(o).empty()); }});
  // The common Y of $0180 is inside the window, so X alone decides between these two neighbours on
  // the left edge.
  for (const auto& [x, inside] : {std::pair<uint16_t, bool>{0x03E0, false}, {0x03E1, true}}) {
    rows.push_back({"sound 6 inside the window", kSound6, [x] { set_field(wram::Sprite_XPos, kSlot, x); },
                    [inside](const MachineOutcome& o) {
                      EXPECT_EQ(sound_commands(o), inside ? std::vector<uint16_t>{sound_command(kSoundStart, 0, 0x06)}
                                                          : std::vector<uint16_t>{});
                    }});
  }
  // Level_Type 0 fixes the channel that the `sound_command` values above are built with. $0579 has
  // to be 0 here, or the character's sound would stay silent in the rows that expect it.
  run_rows(m, rows, [] {
    set16(wram::Level_Type, 0);
    camera_at_0400();
    set16(0x0579, 0x0000);
    set_field(wram::Sprite_XPos, kSlot, 0x0480);
    set_field(wram::Sprite_YPos, kSlot, 0x0180);
    set_field(wram::Sprite_YSpeed, kSlot, 0x1111);
    set_field(wram::Sprite_AnimTimer, kSlot, 0);
    set_field(wram::Sprite_XPos, 2, 0x0100);
  });
}

}  // namespace
