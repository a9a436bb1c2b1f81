/*
 * Turns raw key states and controller snapshots into two words: the console pad word for both
 * players and the host-action word for rewind and the other assist actions. Qel1ResolveInput runs
 * the sequence for one host frame: it gates, looks for the pause chord, maps the assist bindings,
 * masks their inputs from the game, routes each player and applies the latch. The mapping helpers
 * work only on their arguments, while GameKeyPressed and Qel1ResolveInput also use g_host_input.
 * Bindings, names and bits are matched by array index throughout, so the tables have to stay in
 * the same order.
 */
#include "macos/input_mapping.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "macos/input.h"

const char* const kLogicalNames[kQel1LogicalButtonCount] = {"Up", "Down", "Left", "Right", "A",     "B",
                                                            "X",  "Y",    "L",    "R",     "Start", "Select"};

// Index i here, in kLogicalNames and in the key and pad tables means the same button. Reordering
// one table alone would make a binding set another button's bit.
const uint32_t kQel1LogicalPadBits[kQel1LogicalButtonCount] = {kPadUp, kPadDown, kPadLeft, kPadRight,
                                                               kPadA,  kPadB,    kPadX,    kPadY,
                                                               kPadL,  kPadR,    kPadStart, kPadSelect};

// Index i is also bit i of the host-action word, because Qel1MapAssistBindings builds that word
// with 1u << i.
const char* const kQel1AssistNames[kQel1AssistActionCount] = {"Rewind", "Fast-forward", "Quick save",
                                                              "Quick load"};

namespace {

// One bit for each of the twelve logical buttons of a single player.
constexpr uint32_t kPadWordMask = 0xFFFu;
constexpr uint32_t kAssistHeldBits = kQel1HostActionRewind | kQel1HostActionFastForward;
constexpr uint32_t kAssistEdgeBits = kQel1HostActionQuickSave | kQel1HostActionQuickLoad;

// Default key per logical button for player 1 (SDL scancodes): arrows, S, Z,
// A, X, Q, W, Return, right Shift.
constexpr int32_t kDefaultKeys[kQel1LogicalButtonCount] = {82, 81, 80, 79, 22, 29, 4, 27, 20, 26, 40, 229};
// Default controller code per logical button for both players.
constexpr int32_t kDefaultPads[kQel1LogicalButtonCount] = {
    kQel1PadCodeUp, kQel1PadCodeDown, kQel1PadCodeLeft,         kQel1PadCodeRight,
    kQel1PadCodeB,  kQel1PadCodeA,    kQel1PadCodeY,            kQel1PadCodeX,
    kQel1PadCodeLeftShoulder, kQel1PadCodeRightShoulder, kQel1PadCodeStart, kQel1PadCodeBack};

// Snapshot bit of the controller buttons behind codes 1..11.
constexpr uint32_t kButtonCodeBits[12] = {0,
                                          kQel1SnapA,
                                          kQel1SnapB,
                                          kQel1SnapX,
                                          kQel1SnapY,
                                          kQel1SnapBack,
                                          kQel1SnapGuide,
                                          kQel1SnapStart,
                                          kQel1SnapLeftStick,
                                          kQel1SnapRightStick,
                                          kQel1SnapLeftShoulder,
                                          kQel1SnapRightShoulder};

// Sources are compared as values, so a number outside the enum has neither keyboard nor gamepad
// and its player stays idle.
bool source_has_keyboard(int32_t source) {
  return source == kQel1SourceKeyboard || source == kQel1SourceKeyboardAndGamepad;
}
bool source_has_gamepad(int32_t source) {
  return source == kQel1SourceGamepad || source == kQel1SourceKeyboardAndGamepad;
}

// Axis value in SDL's own sign: the Y axes are stored negated in a snapshot.
int axis_value(const Qel1PadSnapshot* s, int axis) {
  // Widening to int before negating keeps the result in range for every int16_t. A stored left_y
  // of 20000 (stick up) comes back as -20000, so code 102 (axis 1 below) is the one that matches.
  switch (axis) {
    case 0: return s->left_x;
    case 1: return -static_cast<int>(s->left_y);
    case 2: return s->right_x;
    case 3: return -static_cast<int>(s->right_y);
    case 4: return s->left_trigger;
    default: return s->right_trigger;
  }
}

// An unbound entry holds 0 and therefore matches code 0. That changes nothing for the callers,
// since 0 already means "not pressed" to both.
bool code_in(int32_t code, const int32_t list[kQel1AssistActionCount]) {
  for (int i = 0; i < kQel1AssistActionCount; ++i) {
    if (list[i] == code) return true;
  }
  return false;
}

}  // namespace

// Adding 50 before the division rounds to the nearest unit. At 0 % the threshold is 0, so any
// deflection counts as a press; the clamp gives percentages outside the range the result of the
// nearer end.
int Qel1StickThreshold(int deadzone_percent) {
  const int percent = std::clamp(deadzone_percent, 0, 100);
  return (percent * 32767 + 50) / 100;
}

void Qel1ControlsDefault(Qel1Controls* controls) {
  if (controls == nullptr) return;
  // Zero means unbound, so this already settles player 2's keys and whatever is not assigned
  // below.
  memset(controls, 0, sizeof(*controls));
  controls->sources[0] = kQel1SourceKeyboardAndGamepad;
  controls->sources[1] = kQel1SourceNone;
  controls->deadzones[0] = 25;
  controls->deadzones[1] = 25;
  for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
    controls->keys[0][i] = kDefaultKeys[i];
    controls->pads[0][i] = kDefaultPads[i];
    controls->pads[1][i] = kDefaultPads[i];
  }
  // Only rewind and fast-forward get defaults. Entries 2 and 3, quick save and quick load, stay
  // unbound on both keyboard and controller.
  controls->assistKeys[0] = SDL_SCANCODE_BACKSPACE;
  controls->assistKeys[1] = SDL_SCANCODE_TAB;
  controls->assistPads[0] = kQel1PadCodeLeftTrigger;
  controls->assistPads[1] = kQel1PadCodeRightTrigger;
  controls->assistEnabled = 0;
}

bool Qel1KeyCodeValid(int32_t code) {
  if (code == 0) return true;
  if (code < 1 || code > kQel1MaxScancode) return false;
  // Escape opens the pause menu, the function keys and the Command keys
  // belong to the front-end's own shortcuts.
  if (code == SDL_SCANCODE_ESCAPE) return false;
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return false;
  if (code == SDL_SCANCODE_LGUI || code == SDL_SCANCODE_RGUI) return false;
  // SDL gives an empty name for a scancode it does not know, and such a key could not be shown to
  // the player.
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return name != nullptr && name[0] != '\0';
}

bool Qel1PadCodeValid(int32_t code) {
  // Codes 16..99 are refused. Codes 108 and 110 (trigger below its threshold) are accepted, but
  // trigger readings start at 0, so with a threshold of 30 they are never pressed.
  return (code >= 0 && code <= kQel1PadCodeRight) ||
         (code >= kQel1PadCodeAxisBase && code <= kQel1PadCodeRightTrigger);
}

// The range test has to come before the lookup, because scancode is used directly as an index into
// the 512 key states.
bool KeyPressed(int scancode, const uint8_t* state) {
  return state != nullptr && scancode >= 1 && scancode <= kQel1MaxScancode && state[scancode] != 0;
}

// Has the same signature as KeyPressed so that either can be the callback of the mapping
// functions. With assist on and the default bindings, a held Backspace is false here but true in
// KeyPressed: rewind sees it, the game does not.
bool GameKeyPressed(int scancode, const uint8_t* state) {
  const Qel1Controls& c = g_host_input.controls;
  if (c.assistEnabled && code_in(scancode, c.assistKeys)) return false;
  return KeyPressed(scancode, state);
}

uint32_t Qel1MapKeyboardBindings(const int32_t keys[kQel1LogicalButtonCount], Qel1KeyPressedFn pressed,
                                 const uint8_t* state) {
  if (keys == nullptr || pressed == nullptr) return 0;
  uint32_t word = 0;
  for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
    // Bits are combined with OR, so one key bound to several buttons presses them all.
    if (keys[i] >= 1 && pressed(keys[i], state)) word |= kQel1LogicalPadBits[i];
  }
  return word;
}

bool GamepadBindingPressed(const Qel1PadSnapshot* s, int32_t code, int stick_threshold, int trigger_threshold) {
  if (s == nullptr) return false;
  // The range check keeps the index within the twelve entries of kButtonCodeBits.
  if (code >= kQel1PadCodeA && code <= kQel1PadCodeRightShoulder) return (s->buttons & kButtonCodeBits[code]) != 0;
  switch (code) {
    // Snapshots store up as positive, so Up tests above the threshold and Down below its negative.
    // The comparisons are strict: a reading equal to the threshold is not a press.
    case kQel1PadCodeUp: return (s->buttons & kQel1SnapDpadUp) || s->left_y > stick_threshold;
    case kQel1PadCodeDown: return (s->buttons & kQel1SnapDpadDown) || s->left_y < -stick_threshold;
    case kQel1PadCodeLeft: return (s->buttons & kQel1SnapDpadLeft) || s->left_x < -stick_threshold;
    case kQel1PadCodeRight: return (s->buttons & kQel1SnapDpadRight) || s->left_x > stick_threshold;
    default: break;
  }
  if (code < kQel1PadCodeAxisBase || code > kQel1PadCodeRightTrigger) return false;
  // Code 109 gives 9 / 2 = axis 4 with an odd remainder, so it means left trigger above its
  // threshold. Code 102 gives axis 1 with an even offset, so it means left Y below minus its
  // threshold.
  const int axis = (code - kQel1PadCodeAxisBase) / 2;
  const bool positive = ((code - kQel1PadCodeAxisBase) & 1) != 0;
  const int threshold = axis >= 4 ? trigger_threshold : stick_threshold;
  const int value = axis_value(s, axis);
  return positive ? value > threshold : value < -threshold;
}

uint32_t Qel1MapGamepadBindings(const Qel1PadSnapshot* snapshot, int stick_threshold, int trigger_threshold,
                                const int32_t codes[kQel1LogicalButtonCount]) {
  if (snapshot == nullptr || codes == nullptr) return 0;
  uint32_t word = 0;
  for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
    if (GamepadBindingPressed(snapshot, codes[i], stick_threshold, trigger_threshold)) word |= kQel1LogicalPadBits[i];
  }
  return word;
}

// Every controller counts here, whichever player it is routed to, and sticks use a fixed threshold
// rather than a player's dead zone. A pressed key settles its action, so the controllers are not
// consulted for it.
uint32_t Qel1MapAssistBindings(const int32_t assist_keys[kQel1AssistActionCount],
                               const int32_t assist_pads[kQel1AssistActionCount], Qel1KeyPressedFn pressed,
                               const uint8_t* state, const Qel1PadSnapshot* snapshots, int count,
                               int trigger_threshold) {
  uint32_t word = 0;
  for (int i = 0; i < kQel1AssistActionCount; ++i) {
    if (assist_keys != nullptr && pressed != nullptr && assist_keys[i] >= 1 && pressed(assist_keys[i], state)) {
      word |= 1u << i;
      continue;
    }
    if (assist_pads == nullptr || snapshots == nullptr) continue;
    for (int c = 0; c < count; ++c) {
      if (GamepadBindingPressed(&snapshots[c], assist_pads[i], kQel1AssistStickThreshold, trigger_threshold)) {
        word |= 1u << i;
        break;
      }
    }
  }
  return word;
}

uint32_t Qel1ApplyAssistGate(uint32_t assist_word, uint32_t always_word, bool enabled) {
  // always_word can contribute only the two quick actions. With the gate closed, an assist word of
  // 5 and an always word of 4 give 4; with an always word of 0, as Qel1ResolveInput passes, all
  // four actions are blocked.
  const uint32_t gated = enabled ? assist_word : assist_word & ~(kAssistHeldBits | kAssistEdgeBits);
  return gated | (always_word & kAssistEdgeBits);
}

// A controller is used up only by a player whose source includes one. With player 1 on the
// keyboard and player 2 on a gamepad, player 2 gets snapshot 0; with both on gamepads and one
// controller open, player 1 gets it and player 2 reads 0.
uint32_t Qel1RoutePlayerInputsWithBindings(const uint32_t keyboard_words[kQel1PlayerCount],
                                           const Qel1PadSnapshot* snapshots, int count,
                                           const int32_t sources[kQel1PlayerCount],
                                           const int32_t deadzones[kQel1PlayerCount],
                                           const int32_t codes[kQel1PlayerCount][kQel1LogicalButtonCount]) {
  if (keyboard_words == nullptr || sources == nullptr || deadzones == nullptr || codes == nullptr) return 0;
  if (snapshots == nullptr) count = 0;
  uint32_t players[kQel1PlayerCount] = {0, 0};
  int next_controller = 0;
  for (int p = 0; p < kQel1PlayerCount; ++p) {
    // The mask keeps stray high bits of the keyboard word out of the joined word, where player 2's
    // bits are shifted in.
    if (source_has_keyboard(sources[p])) players[p] |= keyboard_words[p] & kPadWordMask;
    if (source_has_gamepad(sources[p]) && next_controller < count) {
      players[p] |= Qel1MapGamepadBindings(&snapshots[next_controller], Qel1StickThreshold(deadzones[p]),
                                           kQel1TriggerThreshold, codes[p]);
      ++next_controller;
    }
  }
  return players[0] | players[1] << kPad2Shift;
}

// Buttons follow their position: SDL's bottom face button A sets kPadB and the right one sets
// kPadA. The result equals Qel1MapGamepadBindings with kDefaultPads and the same stick threshold.
uint32_t Qel1MapGamepad(uint32_t buttons, int stick_x, int stick_y, int threshold) {
  uint32_t word = 0;
  if (buttons & kQel1SnapA) word |= kPadB;
  if (buttons & kQel1SnapX) word |= kPadY;
  if (buttons & kQel1SnapBack) word |= kPadSelect;
  if (buttons & kQel1SnapStart) word |= kPadStart;
  if ((buttons & kQel1SnapDpadUp) || stick_y > threshold) word |= kPadUp;
  if ((buttons & kQel1SnapDpadDown) || stick_y < -threshold) word |= kPadDown;
  if ((buttons & kQel1SnapDpadLeft) || stick_x < -threshold) word |= kPadLeft;
  if ((buttons & kQel1SnapDpadRight) || stick_x > threshold) word |= kPadRight;
  if (buttons & kQel1SnapB) word |= kPadA;
  if (buttons & kQel1SnapY) word |= kPadX;
  if (buttons & kQel1SnapLeftShoulder) word |= kPadL;
  if (buttons & kQel1SnapRightShoulder) word |= kPadR;
  return word;
}

// Strictly above: with a threshold of 30, a reading of 30 gives nothing and 31 gives the action.
uint32_t Qel1MapHostActions(uint32_t left_trigger, uint32_t right_trigger, uint32_t threshold) {
  return (left_trigger > threshold ? kQel1HostActionRewind : 0u) |
         (right_trigger > threshold ? kQel1HostActionFastForward : 0u);
}

// Both players share one keyboard word here. The trigger actions come only from controllers that
// were handed to a player, unlike Qel1MapAssistBindings, which looks at all of them.
uint32_t Qel1RoutePlayerInputs(uint32_t keyboard_word, const Qel1PadSnapshot* snapshots, int count,
                               const int32_t sources[kQel1PlayerCount], const int32_t deadzones[kQel1PlayerCount],
                               uint32_t trigger_threshold, uint32_t* triggers_out) {
  // Cleared before the argument check so that the caller also gets a defined value on an early
  // return.
  if (triggers_out != nullptr) *triggers_out = 0;
  if (sources == nullptr || deadzones == nullptr) return 0;
  if (snapshots == nullptr) count = 0;
  uint32_t players[kQel1PlayerCount] = {0, 0};
  uint32_t triggers = 0;
  int next_controller = 0;
  for (int p = 0; p < kQel1PlayerCount; ++p) {
    if (source_has_keyboard(sources[p])) players[p] |= keyboard_word & kPadWordMask;
    if (source_has_gamepad(sources[p]) && next_controller < count) {
      const Qel1PadSnapshot& s = snapshots[next_controller++];
      players[p] |= Qel1MapGamepad(s.buttons, s.left_x, s.left_y, Qel1StickThreshold(deadzones[p]));
      triggers |= Qel1MapHostActions(s.left_trigger, s.right_trigger, trigger_threshold);
    }
  }
  if (triggers_out != nullptr) *triggers_out = triggers;
  return players[0] | players[1] << kPad2Shift;
}

Qel1InputPoll Qel1ResolveInput(const Qel1InputFrame* frame) {
  Qel1InputPoll poll = {0, 0, false};
  // Cleared first so that the early returns below cannot leave the previous frame's actions in
  // force. Those returns also leave input_latch as it was.
  g_host_input.host_actions = 0;
  if (frame == nullptr || !frame->focused || frame->command_held) return poll;

  const Qel1Controls& c = g_host_input.controls;
  // The frame holds room for kQel1MaxControllers snapshots, so the count is bounded before it
  // drives a loop.
  const int count = std::clamp(frame->snapshot_count, 0, kQel1MaxControllers);
  const Qel1PadSnapshot* snapshots = frame->snapshots;

  // Pause chord: Guide on any controller, or Back and Start together, even
  // when they are on different controllers.
  uint32_t all_buttons = 0;
  for (int i = 0; i < count; ++i) all_buttons |= snapshots[i].buttons;
  // Back and Start are compared with both bits together, as a plain non-zero test would fire on
  // either one alone.
  if ((all_buttons & kQel1SnapGuide) || (all_buttons & (kQel1SnapBack | kQel1SnapStart)) ==
                                            (kQel1SnapBack | kQel1SnapStart)) {
    // With the latch set, a chord still held from before does not reopen the menu. Returning here
    // also skips the latch release below, so the chord must be let go first.
    poll.open_pause_menu = g_host_input.input_latch == 0;
    return poll;
  }

  // This needs KeyPressed, since GameKeyPressed hides exactly the keys that are bound to assist
  // actions.
  const uint32_t assist =
      Qel1MapAssistBindings(c.assistKeys, c.assistPads, KeyPressed, frame->keyboard, snapshots, count,
                            kQel1TriggerThreshold);
  const uint32_t gated = Qel1ApplyAssistGate(assist, 0, c.assistEnabled != 0);

  // While assist is on, inputs bound to an assist action never reach the game.
  int32_t codes[kQel1PlayerCount][kQel1LogicalButtonCount];
  // A copy, because the loop below blanks entries and the live bindings must survive unchanged.
  memcpy(codes, c.pads, sizeof(codes));
  uint32_t keyboard_words[kQel1PlayerCount];
  for (int p = 0; p < kQel1PlayerCount; ++p) {
    keyboard_words[p] = Qel1MapKeyboardBindings(c.keys[p], GameKeyPressed, frame->keyboard);
    if (c.assistEnabled) {
      for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
        if (code_in(codes[p][i], c.assistPads)) codes[p][i] = kQel1PadCodeNone;
      }
    }
  }
  const uint32_t pad = Qel1RoutePlayerInputsWithBindings(keyboard_words, snapshots, count, c.sources,
                                                         c.deadzones, codes);

  // The frame that finds everything released clears the latch but still reports nothing, so input
  // resumes on the next poll. Only inputs that end up in pad or gated count; a held key without an
  // effective binding does not keep the latch set.
  if (g_host_input.input_latch) {
    if (pad == 0 && gated == 0) g_host_input.input_latch = 0;
    return poll;
  }
  poll.pad_word = pad;
  poll.host_actions = gated;
  g_host_input.host_actions = gated;
  return poll;
}
