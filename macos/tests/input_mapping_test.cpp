// Input mapping: the binding tables, thresholds, controller codes, routing to
// the two pads, the assist gate and the per-frame input rule.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "macos/frontend_reset.h"
#include "macos/input.h"
#include "macos/input_mapping.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

// Checks how keyboard and controller state becomes the two-pad word and the assist actions, from
// single binding codes up to one whole resolved frame. Key arrays and controller snapshots are
// made by hand and passed straight in, so no device or window takes part. The tests share
// g_host_input: its controls go back to the defaults before each test, and a test then edits them
// in place to choose sources, bindings, assist or the latch. The later fixture sends whole frames
// through Qel1ResolveInput, and the last test hands the result to RtlRunFrame to see what reaches
// the guest's pads.
static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

using Keys = std::array<uint8_t, 512>;

// Builds a state in the form SDL gives it, one byte per scancode and nonzero while held. The index
// is not checked, so a scancode must lie in 0 to 511.
Keys keys_down(std::initializer_list<int> scancodes) {
  Keys k{};
  for (int s : scancodes) k[static_cast<size_t>(s)] = 1;
  return k;
}

// Arguments left out are at rest. The order is buttons, left stick, right stick, left trigger,
// right trigger, so snapshot(0, 0, 0, 0, 0, 31) holds the left trigger at 31 and nothing else.
Qel1PadSnapshot snapshot(uint32_t buttons, int16_t lx = 0, int16_t ly = 0, int16_t rx = 0, int16_t ry = 0,
                         uint8_t lt = 0, uint8_t rt = 0) {
  // Values meet fields by position: swapping two fields of the same type in the struct would still
  // compile and would swap those inputs in every test here.
  return Qel1PadSnapshot{buttons, lx, ly, rx, ry, lt, rt};
}

class InputMapping : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    // Many expectations below rest on these defaults: player 1 has source 3, player 2 has source
    // 0, both dead zones are 25 and assist is off.
    Qel1ControlsDefault(&g_host_input.controls);
  }
};

TEST_F(InputMapping, LogicalButtonsDefaultsAndThresholds) {
  // Entry i of a player's bindings sets pad bit kBit[i].
  const int kBit[kQel1LogicalButtonCount] = {4, 5, 6, 7, 8, 0, 9, 1, 10, 11, 3, 2};
  const char* const kNames[kQel1LogicalButtonCount] = {"Up", "Down", "Left", "Right", "A",     "B",
                                                       "X",  "Y",    "L",    "R",     "Start", "Select"};
  for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
    // The table is not in bit order, so an entry's index must not be used as its bit: entry 0 (Up)
    // is 1 << 4 = 16, while entry 5 (B) is 1 << 0 = 1.
    EXPECT_EQ(kQel1LogicalPadBits[i], 1u << kBit[i]) << i;
    EXPECT_STREQ(kLogicalNames[i], kNames[i]);
  }
  EXPECT_STREQ(kQel1AssistNames[1], "Fast-forward");

  Qel1Controls c;
  // Junk goes in first, so that a field the defaults forget to write is caught instead of passing
  // as a lucky zero.
  memset(&c, 0x5A, sizeof(c));
  Qel1ControlsDefault(&c);
  // SDL scancodes in the order of kNames: 82 is the Up arrow, 22 the S key for A, 229 the right
  // Shift for Select.
  const int32_t keys[kQel1LogicalButtonCount] = {82, 81, 80, 79, 22, 29, 4, 27, 20, 26, 40, 229};
  // The face buttons are crossed against SDL's names: A takes code 2 (SDL's B) and B takes code 1
  // (SDL's A), and X and Y are swapped in the same way with codes 4 and 3.
  const int32_t pads[kQel1LogicalButtonCount] = {12, 13, 14, 15, 2, 1, 4, 3, 10, 11, 7, 5};
  for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
    EXPECT_EQ(c.keys[0][i], keys[i]) << kNames[i];
    EXPECT_EQ(c.keys[1][i], 0) << kNames[i];
    EXPECT_EQ(c.pads[0][i], pads[i]) << kNames[i];
    EXPECT_EQ(c.pads[1][i], pads[i]) << kNames[i];
  }
  // Source 3 is keyboard and controller together, and 0 is no input at all, so player 2 does
  // nothing until a source is chosen.
  EXPECT_EQ(c.sources[0], 3);
  EXPECT_EQ(c.sources[1], 0);
  EXPECT_EQ(c.deadzones[0], 25);
  EXPECT_EQ(c.deadzones[1], 25);
  // Backspace and Tab, with the triggers' codes 109 and 111 beside them; 0 leaves the last two
  // actions unbound.
  const int32_t assist_keys[4] = {42, 43, 0, 0};
  const int32_t assist_pads[4] = {109, 111, 0, 0};
  EXPECT_EQ(memcmp(c.assistKeys, assist_keys, sizeof(assist_keys)), 0);
  EXPECT_EQ(memcmp(c.assistPads, assist_pads, sizeof(assist_pads)), 0);
  EXPECT_EQ(c.assistEnabled, 0);

  // The dead zone is a percentage of 32767, held to 0 to 100 first. Truncation would fail here: 25
  // gives 8191.75 and must become 8192, and 1 gives 327.67 and must become 328.
  const int kCases[][2] = {{25, 8192}, {0, 0}, {100, 32767}, {50, 16384}, {-5, 0}, {150, 32767}, {1, 328}};
  for (const auto& t : kCases) EXPECT_EQ(Qel1StickThreshold(t[0]), t[1]) << t[0];
}

TEST_F(InputMapping, BindingCodeValidity) {
  // 0 has to be accepted although no key has it, since it is how a binding says that it is
  // unbound.
  for (int32_t code : {0, 4, 29, 82, 224, 229, 230}) EXPECT_TRUE(Qel1KeyCodeValid(code)) << code;
  // Escape, F1-F12, both Command keys, codes without a name and codes out of range.
  for (int32_t code : {41, 58, 63, 69, 227, 231, 1, 2, 3, 512, -1, 100000}) {
    EXPECT_FALSE(Qel1KeyCodeValid(code)) << code;
  }
  // These sit at the ends of the two ranges, 1 to 15 for buttons and the D-pad and 100 to 111 for
  // axis directions, plus 0 for unbound; the refused codes below lie just outside them and in the
  // gap between.
  for (int32_t code : {0, 1, 11, 12, 15, 100, 105, 111}) EXPECT_TRUE(Qel1PadCodeValid(code)) << code;
  for (int32_t code : {-1, 16, 50, 99, 112, 1000}) EXPECT_FALSE(Qel1PadCodeValid(code)) << code;
}

TEST_F(InputMapping, EveryPadCodeAgainstItsInput) {
  const int t = 8192;  // stick threshold
  // The released side is mostly a near miss, such as the neighbouring button, the opposite
  // direction or a stick exactly at the threshold, so a code that reads the wrong input fails too.
  struct Case {
    int32_t code;
    Qel1PadSnapshot pressed;
    Qel1PadSnapshot released;
  };
  // A threshold must be passed, not just reached: at 8192 a stick value of 8193 presses and 8192
  // does not, and at 30 a trigger value of 31 presses and 30 does not. The 254 in the released
  // snapshots of 109 and 111 is the other trigger, which must not count.
  const Case cases[] = {
      {1, snapshot(kQel1SnapA), snapshot(kQel1SnapB)},
      {2, snapshot(kQel1SnapB), snapshot(kQel1SnapA)},
      {3, snapshot(kQel1SnapX), snapshot(kQel1SnapY)},
      {4, snapshot(kQel1SnapY), snapshot(kQel1SnapX)},
      {5, snapshot(kQel1SnapBack), snapshot(kQel1SnapStart)},
      {6, snapshot(kQel1SnapGuide), snapshot(0)},
      {7, snapshot(kQel1SnapStart), snapshot(kQel1SnapBack)},
      {8, snapshot(kQel1SnapLeftStick), snapshot(kQel1SnapRightStick)},
      {9, snapshot(kQel1SnapRightStick), snapshot(kQel1SnapLeftStick)},
      {10, snapshot(kQel1SnapLeftShoulder), snapshot(kQel1SnapRightShoulder)},
      {11, snapshot(kQel1SnapRightShoulder), snapshot(kQel1SnapLeftShoulder)},
      // D-pad codes: the D-pad or the left stick (snapshot Y is up-positive).
      {12, snapshot(kQel1SnapDpadUp), snapshot(kQel1SnapDpadDown, 0, t)},
      {12, snapshot(0, 0, t + 1), snapshot(0, 0, -t - 1)},
      {13, snapshot(kQel1SnapDpadDown), snapshot(0, 0, -t)},
      {13, snapshot(0, 0, -t - 1), snapshot(0, 0, t + 1)},
      {14, snapshot(kQel1SnapDpadLeft), snapshot(0, -t, 0)},
      {14, snapshot(0, -t - 1, 0), snapshot(0, t + 1, 0)},
      {15, snapshot(kQel1SnapDpadRight), snapshot(0, t, 0)},
      {15, snapshot(0, t + 1, 0), snapshot(0, -t - 1, 0, t + 1)},
      // Axes in SDL's own sign: 102 is the left stick pushed up (snapshot Y positive).
      {100, snapshot(0, -t - 1), snapshot(0, -t)},
      {101, snapshot(0, t + 1), snapshot(0, t)},
      {102, snapshot(0, 0, t + 1), snapshot(0, 0, -t - 1)},
      {103, snapshot(0, 0, -t - 1), snapshot(0, 0, t + 1)},
      {104, snapshot(0, 0, 0, -t - 1), snapshot(0, -t - 1)},
      {105, snapshot(0, 0, 0, t + 1), snapshot(0, 0, 0, t)},
      {106, snapshot(0, 0, 0, 0, t + 1), snapshot(0, 0, 0, 0, -t - 1)},
      {107, snapshot(0, 0, 0, 0, -t - 1), snapshot(0, 0, 0, 0, t + 1)},
      {109, snapshot(0, 0, 0, 0, 0, 31), snapshot(0, 0, 0, 0, 0, 30, 254)},
      {111, snapshot(0, 0, 0, 0, 0, 0, 31), snapshot(0, 0, 0, 0, 0, 254, 30)},
  };
  for (const Case& c : cases) {
    // Codes 12 to 15 have two rows each, one for the D-pad and one for the stick, so the code
    // printed on a failure does not tell which of the two failed.
    EXPECT_TRUE(GamepadBindingPressed(&c.pressed, c.code, t, 30)) << c.code;
    EXPECT_FALSE(GamepadBindingPressed(&c.released, c.code, t, 30)) << c.code;
  }
  // Unbound codes and the negative trigger directions never press, whatever is held.
  const Qel1PadSnapshot everything = snapshot(0xFFFFFFFFu, -32768, -32768, -32768, -32768, 254, 254);
  // One snapshot cannot push an axis both ways, so a second is needed to catch a code that is
  // wrongly taken for the other direction.
  const Qel1PadSnapshot everything_up = snapshot(0xFFFFFFFFu, 32767, 32767, 32767, 32767, 254, 254);
  // With both thresholds at 0 the smallest deflection would count, which leaves the code itself as
  // the only reason not to press. 108 and 110 are the negative trigger directions.
  for (int32_t code : {0, -1, 16, 50, 99, 108, 110, 112, 200}) {
    EXPECT_FALSE(GamepadBindingPressed(&everything, code, 0, 0)) << code;
    EXPECT_FALSE(GamepadBindingPressed(&everything_up, code, 0, 0)) << code;
  }
  EXPECT_FALSE(GamepadBindingPressed(nullptr, 1, t, 30));
}

TEST_F(InputMapping, DeadZoneExtremesAndTheDpad) {
  // Dead zone 0: any deflection counts, none does not.
  const int zero = Qel1StickThreshold(0);
  Qel1PadSnapshot s = snapshot(0, 1, -1);
  // A deflection of 1 passes a threshold of 0, and the centred stick further down does not,
  // because 0 is not greater than 0.
  EXPECT_TRUE(GamepadBindingPressed(&s, kQel1PadCodeRight, zero, 30));
  EXPECT_TRUE(GamepadBindingPressed(&s, kQel1PadCodeDown, zero, 30));
  s = snapshot(0);
  for (int32_t code = 12; code <= 15; ++code) EXPECT_FALSE(GamepadBindingPressed(&s, code, zero, 30));
  // Dead zone 100: only a stick fully left still passes; the D-pad always works.
  const int full = Qel1StickThreshold(100);
  // The threshold is now 32767. Left at -32768 is one step beyond it and presses, while up at
  // 32767 only equals it and does not.
  s = snapshot(0, -32768, 32767);
  EXPECT_TRUE(GamepadBindingPressed(&s, kQel1PadCodeLeft, full, 30));
  EXPECT_FALSE(GamepadBindingPressed(&s, kQel1PadCodeUp, full, 30));
  // A snapshot's Y reaches -32767 at most (SDL's 32767 negated).
  s = snapshot(0, 32767, -32767);
  EXPECT_FALSE(GamepadBindingPressed(&s, kQel1PadCodeRight, full, 30));
  EXPECT_FALSE(GamepadBindingPressed(&s, kQel1PadCodeDown, full, 30));
  s = snapshot(kQel1SnapDpadUp | kQel1SnapDpadRight);
  EXPECT_TRUE(GamepadBindingPressed(&s, kQel1PadCodeUp, full, 30));
  EXPECT_TRUE(GamepadBindingPressed(&s, kQel1PadCodeRight, full, 30));
}

TEST_F(InputMapping, KeyboardBindings) {
  const Qel1Controls& c = g_host_input.controls;
  struct Case {
    int scancode;
    uint32_t bit;
  };
  // Scancodes name key positions and not the letters of the user's layout, so these bindings keep
  // their places on a keyboard that is not QWERTY.
  const Case cases[] = {{SDL_SCANCODE_UP, kPadUp},       {SDL_SCANCODE_DOWN, kPadDown},  {SDL_SCANCODE_LEFT, kPadLeft},
                        {SDL_SCANCODE_RIGHT, kPadRight}, {SDL_SCANCODE_S, kPadA},        {SDL_SCANCODE_Z, kPadB},
                        {SDL_SCANCODE_A, kPadX},         {SDL_SCANCODE_X, kPadY},        {SDL_SCANCODE_Q, kPadL},
                        {SDL_SCANCODE_W, kPadR},         {SDL_SCANCODE_RETURN, kPadStart}, {SDL_SCANCODE_RSHIFT, kPadSelect}};
  for (const Case& k : cases) {
    const Keys state = keys_down({k.scancode});
    // Compares the whole word, so a key that set a second button besides its own would fail as
    // well.
    EXPECT_EQ(Qel1MapKeyboardBindings(c.keys[0], KeyPressed, state.data()), k.bit) << k.scancode;
  }
  // The B key is bound to nothing and must add nothing to the other three.
  const Keys all = keys_down({SDL_SCANCODE_UP, SDL_SCANCODE_Z, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_B});
  EXPECT_EQ(Qel1MapKeyboardBindings(c.keys[0], KeyPressed, all.data()), kPadUp | kPadB | kPadSelect);
  EXPECT_EQ(Qel1MapKeyboardBindings(c.keys[1], KeyPressed, all.data()), 0u);  // player 2 has no keys
  // Missing bindings or a missing key test give an empty word instead of a crash.
  EXPECT_EQ(Qel1MapKeyboardBindings(nullptr, KeyPressed, all.data()), 0u);
  EXPECT_EQ(Qel1MapKeyboardBindings(c.keys[0], nullptr, all.data()), 0u);

  // Out-of-range bindings are never pressed and never read past the state.
  Keys everything;
  // With every key held, a binding that stays unpressed can only have been turned away by its own
  // number.
  everything.fill(1);
  // Entries 4 and 5 hold 511 and 1, the two ends of the usable range, and therefore give A and B.
  // 512, 100000 and -4 lie outside it, and 0 is unbound.
  const int32_t odd[kQel1LogicalButtonCount] = {512, 100000, -4, 0, 511, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Qel1MapKeyboardBindings(odd, KeyPressed, everything.data()), kPadA | kPadB);
  // The range check is in KeyPressed itself, so callers may pass a binding as it is stored.
  EXPECT_FALSE(KeyPressed(512, everything.data()));
  EXPECT_FALSE(KeyPressed(0, everything.data()));
  EXPECT_FALSE(KeyPressed(5, nullptr));
}

TEST_F(InputMapping, GameKeysWithholdAssistKeysOnlyWhileAssistIsOn) {
  const Keys state = keys_down({SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_TAB, SDL_SCANCODE_Z});
  EXPECT_TRUE(GameKeyPressed(SDL_SCANCODE_BACKSPACE, state.data()));
  g_host_input.controls.assistEnabled = 1;
  // Only keys bound to an assist action are withheld, which is why Z still passes below.
  EXPECT_FALSE(GameKeyPressed(SDL_SCANCODE_BACKSPACE, state.data()));
  EXPECT_FALSE(GameKeyPressed(SDL_SCANCODE_TAB, state.data()));
  EXPECT_TRUE(GameKeyPressed(SDL_SCANCODE_Z, state.data()));
  // KeyPressed does not look at the assist switch. Assist bindings are read through it, since
  // GameKeyPressed would withhold the very keys they look for.
  EXPECT_TRUE(KeyPressed(SDL_SCANCODE_BACKSPACE, state.data()));
}

TEST_F(InputMapping, AssistBindingsAndTheGate) {
  const Qel1Controls& c = g_host_input.controls;
  const Keys backspace = keys_down({SDL_SCANCODE_BACKSPACE});
  const Keys none{};
  // Keys count with or without controllers.
  EXPECT_EQ(Qel1MapAssistBindings(c.assistKeys, c.assistPads, KeyPressed, backspace.data(), nullptr, 0, 30),
            kQel1HostActionRewind);
  // A code is tested on every controller: the right trigger on the second one.
  const Qel1PadSnapshot pads[2] = {snapshot(0, 0, 0, 0, 0, 30), snapshot(0, 0, 0, 0, 0, 0, 200)};
  // The first controller's left trigger is at 30, level with the threshold, so no rewind is
  // reported; the second one's right trigger at 200 gives fast-forward alone.
  EXPECT_EQ(Qel1MapAssistBindings(c.assistKeys, c.assistPads, KeyPressed, none.data(), pads, 2, 30),
            kQel1HostActionFastForward);
  // The count decides what is read: with 1, the second controller is ignored although the array
  // holds it.
  EXPECT_EQ(Qel1MapAssistBindings(c.assistKeys, c.assistPads, KeyPressed, none.data(), pads, 1, 30), 0u);
  EXPECT_EQ(Qel1MapAssistBindings(c.assistKeys, nullptr, KeyPressed, none.data(), pads, 2, 30), 0u);
  // Assist sticks use the fixed threshold 8000, whatever the dead zones.
  const int32_t stick_keys[4] = {0, 0, 0, 0};
  // Slots 2 and 3 are the quick-save and quick-load pair, bound here to the left stick pushed up
  // and pushed right (101).
  const int32_t stick_pads[4] = {0, 0, kQel1PadCodeUp, 101};
  const Qel1PadSnapshot sticks[1] = {snapshot(0, 8001, 8001)};
  EXPECT_EQ(Qel1MapAssistBindings(stick_keys, stick_pads, KeyPressed, none.data(), sticks, 1, 30),
            kQel1HostActionQuickSave | kQel1HostActionQuickLoad);
  // Level with the fixed threshold is not past it, so neither action is given.
  const Qel1PadSnapshot weak[1] = {snapshot(0, 8000, 8000)};
  EXPECT_EQ(Qel1MapAssistBindings(stick_keys, stick_pads, KeyPressed, none.data(), weak, 1, 30), 0u);

  struct Gate {
    uint32_t assist;
    uint32_t always;
    bool enabled;
    uint32_t result;
  };
  // Assist off clears the low four bits of the first word, so 0xF becomes 0 while 0x30 passes. The
  // second word counts whether assist is on or off, but only in bits 2 and 3: 0xF adds 0xC, and
  // 0x3 adds nothing.
  const Gate gates[] = {{0xF, 0, true, 0xF}, {0xF, 0, false, 0}, {0x3, 0xF, false, 0xC},
                        {0x1, 0x4, true, 0x5}, {0x30, 0, false, 0x30}, {0, 0x3, true, 0}};
  for (const Gate& g : gates) {
    EXPECT_EQ(Qel1ApplyAssistGate(g.assist, g.always, g.enabled), g.result) << g.assist << " " << g.always;
  }
}

TEST_F(InputMapping, RoutingToBothPads) {
  const Qel1Controls& c = g_host_input.controls;
  // The keyboard is already mapped to pad bits here, one word for each player.
  const uint32_t kb[2] = {kPadA, kPadL};
  const Qel1PadSnapshot pads[2] = {snapshot(kQel1SnapA), snapshot(kQel1SnapStart)};  // B on 1, Start on 2
  struct Case {
    int32_t sources[2];
    int count;
    uint32_t expected;
  };
  // Source 1 is the keyboard, 2 a controller, 3 both and 0 neither. Controllers are dealt in order
  // to the players whose source takes one: with {1, 2} the only controller goes to player 2, with
  // {3, 3} player 1 gets it first, and with {0, 3} player 2 gets the first of the two.
  const Case cases[] = {
      {{3, 0}, 1, kPadA | kPadB},
      {{3, 0}, 0, kPadA},
      {{1, 2}, 1, kPadA | kPadB << kPad2Shift},                        // keyboard, then the one controller
      {{3, 3}, 1, kPadA | kPadB | kPadL << kPad2Shift},                // player 2: keyboard only
      {{3, 3}, 2, kPadA | kPadB | (kPadL | kPadStart) << kPad2Shift},  // one controller each
      {{2, 2}, 2, kPadB | kPadStart << kPad2Shift},
      {{0, 3}, 2, (kPadL | kPadB) << kPad2Shift},                      // player 1 uses nothing
      {{0, 0}, 2, 0},
      {{4, -1}, 2, 0},                                                  // unknown sources count as none
  };
  for (const Case& t : cases) {
    EXPECT_EQ(Qel1RoutePlayerInputsWithBindings(kb, pads, t.count, t.sources, c.deadzones, c.pads), t.expected)
        << t.sources[0] << "," << t.sources[1] << " with " << t.count;
  }
  // A null snapshot array counts as no controllers even when the count says 2, and the keyboard
  // still works.
  EXPECT_EQ(Qel1RoutePlayerInputsWithBindings(kb, nullptr, 2, c.sources, c.deadzones, c.pads), kPadA);

  // Each player's dead zone sets the stick threshold of its own controller.
  const int32_t sources[2] = {2, 2};
  const int32_t deadzones[2] = {10, 90};
  // Both sticks are tilted alike. Dead zone 10 puts the threshold near 3277, which 10000 passes;
  // 90 puts it near 29490, which it does not, so only player 1 moves right.
  const Qel1PadSnapshot tilted[2] = {snapshot(0, 10000), snapshot(0, 10000)};
  EXPECT_EQ(Qel1RoutePlayerInputsWithBindings(kb, tilted, 2, sources, deadzones, c.pads), kPadRight);
}

TEST_F(InputMapping, FixedMappingMatchesTheDefaultBindings) {
  const Qel1Controls& c = g_host_input.controls;
  // Both extremes, the centre, and the values at and just past the threshold on each side, where
  // two separate mappings would most easily differ.
  const int16_t positions[] = {-32768, -8193, -8192, 0, 8192, 8193, 32767};
  // Twenty button bits, one at a time, with 7 by 7 stick positions make 980 comparisons; bits that
  // no default binding uses must be ignored by both mappings.
  for (int bit = 0; bit < 20; ++bit) {
    for (int16_t x : positions) {
      for (int16_t y : positions) {
        const Qel1PadSnapshot s = snapshot(1u << bit, x, y);
        EXPECT_EQ(Qel1MapGamepad(s.buttons, x, y, 8192), Qel1MapGamepadBindings(&s, 8192, 30, c.pads[0]))
            << bit << " " << x << " " << y;
      }
    }
  }
  // The arguments are the left trigger, the right trigger and the threshold; the one that stands
  // at 30 does not count.
  EXPECT_EQ(Qel1MapHostActions(31, 30, 30), kQel1HostActionRewind);
  EXPECT_EQ(Qel1MapHostActions(30, 200, 30), kQel1HostActionFastForward);

  const uint32_t kb = kPadX;
  const Qel1PadSnapshot pads[2] = {snapshot(kQel1SnapA, 0, 0, 0, 0, 100), snapshot(kQel1SnapB, 0, 0, 0, 0, 0, 99)};
  const int32_t sources[2] = {3, 2};
  // Starts with bits set to show that the call overwrites the result and does not add to it.
  uint32_t triggers = 0xFF;
  // The keyboard word goes to player 1, as does the first controller, whose SDL A is the pad's B.
  // The second controller's SDL B becomes player 2's A. Triggers are gathered from both
  // controllers into one set of actions.
  EXPECT_EQ(Qel1RoutePlayerInputs(kb, pads, 2, sources, c.deadzones, 30, &triggers),
            kPadX | kPadB | kPadA << kPad2Shift);
  EXPECT_EQ(triggers, kQel1HostActionRewind | kQel1HostActionFastForward);
  EXPECT_EQ(Qel1RoutePlayerInputs(kb, pads, 1, sources, c.deadzones, 30, &triggers), kPadX | kPadB);
  EXPECT_EQ(triggers, kQel1HostActionRewind);
  // Without sources no player gets input, and the trigger result is cleared too, so the caller is
  // not left with the actions of the frame before.
  EXPECT_EQ(Qel1RoutePlayerInputs(kb, pads, 2, nullptr, c.deadzones, 30, &triggers), 0u);
  EXPECT_EQ(triggers, 0u);
}

// The per-frame rule on the live controls.
class ResolveInput : public InputMapping {
 protected:
  // Resolves one frame against the controls and the latch in g_host_input, so calls in a row
  // within a test act as successive frames. The number of pads is not checked against the room in
  // the frame's snapshot array.
  Qel1InputPoll resolve(const Keys& keys, std::vector<Qel1PadSnapshot> pads = {}, bool focused = true,
                        bool command = false) {
    Qel1InputFrame frame = {};
    frame.focused = focused;
    frame.command_held = command;
    // Only borrowed: the frame points into the caller's array, which must live until the resolve
    // returns. A temporary from keys_down does, as it lasts to the end of the calling expression.
    frame.keyboard = keys.data();
    frame.snapshot_count = static_cast<int>(pads.size());
    for (size_t i = 0; i < pads.size(); ++i) frame.snapshots[i] = pads[i];
    return Qel1ResolveInput(&frame);
  }
};

TEST_F(ResolveInput, FocusAndCommandGateEverything) {
  g_host_input.controls.assistEnabled = 1;
  const Keys keys = keys_down({SDL_SCANCODE_LEFT, SDL_SCANCODE_BACKSPACE});
  const std::vector<Qel1PadSnapshot> pad = {snapshot(kQel1SnapA, 0, 0, 0, 0, 200)};
  // Left comes from the keyboard and B from the controller's A button, while Backspace and the
  // trigger at 200 ask for the same rewind and end up in the actions, not in the pad word.
  Qel1InputPoll p = resolve(keys, pad);
  EXPECT_EQ(p.pad_word, kPadLeft | kPadB);
  EXPECT_EQ(p.host_actions, kQel1HostActionRewind);
  EXPECT_EQ(g_host_input.host_actions, kQel1HostActionRewind);

  // The actions are both returned and kept in g_host_input, and losing focus must clear both;
  // otherwise a rewind held at that moment would stay set in the shared state.
  p = resolve(keys, pad, false);
  EXPECT_EQ(p.pad_word, 0u);
  EXPECT_EQ(p.host_actions, 0u);
  EXPECT_EQ(g_host_input.host_actions, 0u);
  p = resolve(keys, pad, true, true);
  EXPECT_EQ(p.pad_word, 0u);
  EXPECT_EQ(g_host_input.host_actions, 0u);
}

TEST_F(ResolveInput, PauseChordAcrossControllersAndTheLatch) {
  const Keys keys = keys_down({SDL_SCANCODE_Z});
  struct Case {
    std::vector<Qel1PadSnapshot> pads;
    bool chord;
    uint32_t pad_word;  // without the chord: Z, and player 1's controller
  };
  // Back and Start count as the chord even when they are on different controllers, and Guide does
  // it alone on any of them. Back held on two controllers is no chord. When the chord is
  // recognised the whole pad word is dropped, including the Z key held in every case.
  const Case cases[] = {
      {{snapshot(kQel1SnapBack), snapshot(kQel1SnapStart)}, true, 0},
      {{snapshot(kQel1SnapBack | kQel1SnapStart)}, true, 0},
      {{snapshot(0), snapshot(kQel1SnapGuide)}, true, 0},
      {{snapshot(kQel1SnapBack), snapshot(kQel1SnapBack)}, false, kPadB | kPadSelect},
      {{snapshot(kQel1SnapStart)}, false, kPadB | kPadStart},
  };
  for (const Case& c : cases) {
    // The case before ended with the latch set and Z still held, which keeps it set, so it must be
    // cleared by hand here.
    g_host_input.input_latch = 0;
    Qel1InputPoll p = resolve(keys, c.pads);
    EXPECT_EQ(p.open_pause_menu, c.chord);
    // In the fourth case the second controller's Back adds nothing to the word, because player 2
    // has source 0. The chord search above covers that controller all the same.
    EXPECT_EQ(p.pad_word, c.pad_word);
    // With the latch set the chord gives nothing and opens nothing.
    g_host_input.input_latch = 1;
    p = resolve(keys, c.pads);
    EXPECT_FALSE(p.open_pause_menu);
    EXPECT_EQ(p.pad_word, 0u);
  }
}

TEST_F(ResolveInput, AssistInputsNeverReachTheGameWhileAssistIsOn) {
  Qel1Controls& c = g_host_input.controls;
  c.assistEnabled = 1;
  c.keys[0][4] = SDL_SCANCODE_BACKSPACE;  // player 1 binds A to the rewind key
  c.pads[0][5] = kQel1PadCodeLeftTrigger;  // and B to the rewind trigger
  Qel1InputPoll p = resolve(keys_down({SDL_SCANCODE_BACKSPACE}));
  EXPECT_EQ(p.host_actions, kQel1HostActionRewind);
  // Backspace is now bound to both rewind and A; the assist action wins and the game sees nothing.
  EXPECT_EQ(p.pad_word, 0u);
  // The same clash on the controller: 254 is well past the trigger threshold, so it rewinds and B
  // stays up.
  p = resolve(keys_down({}), {snapshot(0, 0, 0, 0, 0, 254)});
  EXPECT_EQ(p.host_actions, kQel1HostActionRewind);
  EXPECT_EQ(p.pad_word, 0u);
  EXPECT_EQ(c.pads[0][5], kQel1PadCodeLeftTrigger);  // the stored bindings stay

  // Assist off: the same inputs give no host action and now reach the game.
  c.assistEnabled = 0;
  p = resolve(keys_down({SDL_SCANCODE_BACKSPACE}), {snapshot(0, 0, 0, 0, 0, 254)});
  EXPECT_EQ(p.host_actions, 0u);
  // A comes from Backspace and B from the trigger, each through the binding that was withheld
  // while assist was on.
  EXPECT_EQ(p.pad_word, kPadA | kPadB);
  // With the default bindings the triggers and Backspace drive nothing at all.
  Qel1ControlsDefault(&c);
  // The reset also turned assist off again, so the keys and triggers that are still bound to
  // assist actions give none.
  p = resolve(keys_down({SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_TAB}), {snapshot(0, 0, 0, 0, 0, 254, 254)});
  EXPECT_EQ(p.host_actions, 0u);
  EXPECT_EQ(p.pad_word, 0u);
}

TEST_F(ResolveInput, LatchHoldsUntilEveryBoundInputIsReleased) {
  g_host_input.controls.assistEnabled = 1;
  g_host_input.input_latch = 1;
  const Keys none{};
  // Held button, then a held assist input, then an unbound key: all swallowed;
  // the latch clears in the first frame with nothing bound held.
  EXPECT_EQ(resolve(keys_down({SDL_SCANCODE_Z})).pad_word, 0u);
  EXPECT_EQ(g_host_input.input_latch, 1);
  // The right trigger is bound to fast-forward. Its action is withheld, yet it counts as held and
  // so keeps the latch set.
  Qel1InputPoll p = resolve(none, {snapshot(0, 0, 0, 0, 0, 0, 254)});
  EXPECT_EQ(p.host_actions, 0u);
  EXPECT_EQ(g_host_input.host_actions, 0u);
  EXPECT_EQ(g_host_input.input_latch, 1);
  // If unbound keys counted as held, a key that has no use in the game could keep all input
  // blocked.
  EXPECT_EQ(resolve(keys_down({SDL_SCANCODE_B})).pad_word, 0u);
  EXPECT_EQ(g_host_input.input_latch, 0);
  // Z is pressed anew after the latch cleared, so it now reaches the game as B.
  EXPECT_EQ(resolve(keys_down({SDL_SCANCODE_Z})).pad_word, kPadB);
}

TEST_F(ResolveInput, HostActionEdges) {
  // Returns the actions held now that were not held at the call before. The first call counts as
  // following a frame with nothing held, so both actions come back.
  EXPECT_EQ(Qel1TakeHostActionEdges(kQel1HostActionQuickSave | kQel1HostActionRewind),
            kQel1HostActionQuickSave | kQel1HostActionRewind);
  // The same actions are still held, so there is no new edge; a held quick-save key saves once and
  // not in every frame.
  EXPECT_EQ(Qel1TakeHostActionEdges(kQel1HostActionQuickSave | kQel1HostActionRewind), 0u);
  EXPECT_EQ(Qel1TakeHostActionEdges(kQel1HostActionQuickLoad), kQel1HostActionQuickLoad);
  // The call with nothing held is what arms the action again. Without it the quick load below
  // would still count as held and return 0, so callers must report released frames too.
  EXPECT_EQ(Qel1TakeHostActionEdges(0), 0u);
  EXPECT_EQ(Qel1TakeHostActionEdges(kQel1HostActionQuickLoad), kQel1HostActionQuickLoad);
}

// Opposite directions pass the mapping; the frame runner cancels them per pad.
TEST_F(ResolveInput, OppositeDirectionsReachTheFrameRunnerWhichCancelsThem) {
  Qel1Controls& c = g_host_input.controls;
  // Player 1's source 3 takes the first controller, which leaves the second one to player 2.
  c.sources[1] = kQel1SourceGamepad;
  const Qel1PadSnapshot pad2 = snapshot(kQel1SnapDpadUp | kQel1SnapDpadDown | kQel1SnapB);
  // Player 1 (keyboard and the first controller) and player 2 (the second).
  const Qel1InputPoll p = resolve(keys_down({SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP}),
                                  {snapshot(0), pad2});
  EXPECT_EQ(p.pad_word, kPadLeft | kPadRight | kPadUp | (kPadUp | kPadDown | kPadA) << kPad2Shift);

  static const RtlGameInfo kGame = {"input", nullptr, nullptr, nullptr, "in", nullptr, nullptr, nullptr};
  RtlRegisterGame(&kGame);
  const std::vector<uint8_t> rom = qel_test::RomImage().bytes();
  ASSERT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  RtlRunFrame(p.pad_word);
  // Left and Right cancel on the first pad and Up stays; on the second, Up and Down cancel and A
  // stays. Player 2's Down must not cancel player 1's Up, so the two halves of the word are
  // handled separately.
  EXPECT_EQ(g_vexa->pad[0], kPadUp);
  EXPECT_EQ(g_vexa->pad[1], kPadA);
}

}  // namespace
