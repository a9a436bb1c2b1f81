// Input mapping: the control bindings of both players and of the assist
// actions, and the pure functions that turn a keyboard state and controller
// snapshots into the console's pad word and the host-action word.
//
// Nothing here touches SDL's devices: the caller hands in the keyboard state
// (indexed by scancode, 512 entries) and one snapshot per open controller.
// macos/input.h reads them from SDL once per host frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rtl.h"

constexpr int kQel1LogicalButtonCount = 12;
constexpr int kQel1AssistActionCount = 4;
constexpr int kQel1PlayerCount = 2;
constexpr int kQel1MaxControllers = 2;

// The control bindings of the two players and the assist actions. The
// preferences store it as "HostControlsV1".
struct Qel1Controls {
  int32_t sources[kQel1PlayerCount];    // Qel1InputSource per player
  int32_t deadzones[kQel1PlayerCount];  // analog dead zone in percent, 0..100
  int32_t keys[kQel1PlayerCount][kQel1LogicalButtonCount];  // SDL scancode per logical button, < 1 unbound
  int32_t pads[kQel1PlayerCount][kQel1LogicalButtonCount];  // pad binding code per logical button
  int32_t assistKeys[kQel1AssistActionCount];  // rewind, fast-forward, quick save, quick load
  int32_t assistPads[kQel1AssistActionCount];
  int32_t assistEnabled;  // 0 or 1: rewind and fast-forward (and their bindings) are active
};
static_assert(sizeof(Qel1Controls) == 61 * 4);
static_assert(offsetof(Qel1Controls, keys) == 4 * 4);
static_assert(offsetof(Qel1Controls, pads) == 28 * 4);
static_assert(offsetof(Qel1Controls, assistKeys) == 52 * 4);
static_assert(offsetof(Qel1Controls, assistEnabled) == 60 * 4);

enum Qel1InputSource : int32_t {
  kQel1SourceNone = 0,
  kQel1SourceKeyboard = 1,
  kQel1SourceGamepad = 2,
  kQel1SourceKeyboardAndGamepad = 3,
};

// Host-action word bits: rewind and fast-forward act while held, quick save
// and quick load on the frame their bit becomes set.
enum Qel1HostActionBits : uint32_t {
  kQel1HostActionRewind = 1u << 0,
  kQel1HostActionFastForward = 1u << 1,
  kQel1HostActionQuickSave = 1u << 2,
  kQel1HostActionQuickLoad = 1u << 3,
};

// The logical buttons in binding order ("Up", "Down", "Left", "Right", "A",
// "B", "X", "Y", "L", "R", "Start", "Select") and the pad bit each one sets.
extern const char* const kLogicalNames[kQel1LogicalButtonCount];
extern const uint32_t kQel1LogicalPadBits[kQel1LogicalButtonCount];
// The assist actions in binding order: "Rewind", "Fast-forward", "Quick save", "Quick load".
extern const char* const kQel1AssistNames[kQel1AssistActionCount];

// One controller as read at the start of a host frame.
struct Qel1PadSnapshot {
  uint32_t buttons;       // Qel1SnapshotButton bits
  int16_t left_x;         // SDL value
  int16_t left_y;         // SDL value negated: up is positive (-32768 and -32767 give 32767)
  int16_t right_x;
  int16_t right_y;        // negated like left_y
  uint8_t left_trigger;   // SDL value / 129, 0..254
  uint8_t right_trigger;
};
static_assert(offsetof(Qel1PadSnapshot, left_x) == 4);
static_assert(offsetof(Qel1PadSnapshot, right_y) == 10);
static_assert(offsetof(Qel1PadSnapshot, left_trigger) == 12);
static_assert(offsetof(Qel1PadSnapshot, right_trigger) == 13);

enum Qel1SnapshotButton : uint32_t {
  kQel1SnapDpadUp = 1u << 0,
  kQel1SnapDpadDown = 1u << 1,
  kQel1SnapDpadLeft = 1u << 2,
  kQel1SnapDpadRight = 1u << 3,
  kQel1SnapStart = 1u << 4,
  kQel1SnapBack = 1u << 5,
  kQel1SnapLeftShoulder = 1u << 8,
  kQel1SnapRightShoulder = 1u << 9,
  kQel1SnapA = 1u << 12,  // bottom face
  kQel1SnapB = 1u << 13,  // right face
  kQel1SnapX = 1u << 14,  // left face
  kQel1SnapY = 1u << 15,  // top face
  kQel1SnapGuide = 1u << 16,
  kQel1SnapLeftStick = 1u << 17,
  kQel1SnapRightStick = 1u << 18,
};

// Pad binding codes. 1..11 are SDL game-controller buttons + 1 (A, B, X, Y,
// Back, Guide, Start, left stick click, right stick click, left shoulder,
// right shoulder); 12..15 the D-pad directions, which also follow the left
// stick; 100 + 2a / 101 + 2a axis a below / above its threshold in SDL's own
// sign (axes: left X, left Y, right X, right Y, left trigger, right trigger).
// Everything else is never pressed.
enum Qel1PadCode : int32_t {
  kQel1PadCodeNone = 0,
  kQel1PadCodeA = 1,
  kQel1PadCodeB = 2,
  kQel1PadCodeX = 3,
  kQel1PadCodeY = 4,
  kQel1PadCodeBack = 5,
  kQel1PadCodeGuide = 6,
  kQel1PadCodeStart = 7,
  kQel1PadCodeLeftStick = 8,
  kQel1PadCodeRightStick = 9,
  kQel1PadCodeLeftShoulder = 10,
  kQel1PadCodeRightShoulder = 11,
  kQel1PadCodeUp = 12,
  kQel1PadCodeDown = 13,
  kQel1PadCodeLeft = 14,
  kQel1PadCodeRight = 15,
  kQel1PadCodeAxisBase = 100,
  kQel1PadCodeLeftTrigger = 109,
  kQel1PadCodeRightTrigger = 111,
};

constexpr int kQel1TriggerThreshold = 30;
constexpr int kQel1AssistStickThreshold = 8000;
constexpr int kQel1MaxScancode = 511;

// (clamp(dead zone, 0, 100) x 32767 + 50) / 100: 25 % gives 8192.
int Qel1StickThreshold(int deadzone_percent);

// The default bindings: player 1 on the keyboard and a controller, player 2
// on nothing but with the same controller codes, assist off.
void Qel1ControlsDefault(Qel1Controls* controls);

// A key code that a binding may hold: 0, or 1..511 except Escape, F1-F12,
// both Command keys and codes without a scancode name.
bool Qel1KeyCodeValid(int32_t code);
// A pad binding code that a binding may hold: 0, 1..15 or 100..111.
bool Qel1PadCodeValid(int32_t code);

using Qel1KeyPressedFn = bool (*)(int scancode, const uint8_t* state);

// Scancode in 1..511 and its state byte non-zero.
bool KeyPressed(int scancode, const uint8_t* state);
// KeyPressed, except that while assist is on in the live controls
// (g_host_input) a scancode bound to an assist action counts as not pressed.
bool GameKeyPressed(int scancode, const uint8_t* state);

// Every entry with a scancode >= 1 that pressed() reports sets its pad bit.
// Null keys or callback: 0.
uint32_t Qel1MapKeyboardBindings(const int32_t keys[kQel1LogicalButtonCount], Qel1KeyPressedFn pressed,
                                 const uint8_t* state);
// Whether the snapshot presses the pad binding code. Null snapshot: false.
bool GamepadBindingPressed(const Qel1PadSnapshot* snapshot, int32_t code, int stick_threshold,
                           int trigger_threshold);
// One GamepadBindingPressed per entry. Null snapshot or codes: 0.
uint32_t Qel1MapGamepadBindings(const Qel1PadSnapshot* snapshot, int stick_threshold, int trigger_threshold,
                                const int32_t codes[kQel1LogicalButtonCount]);
// The 4-bit assist word: a bound key that pressed() reports, else the pad
// code on any snapshot (stick threshold 8000, the given trigger threshold).
uint32_t Qel1MapAssistBindings(const int32_t assist_keys[kQel1AssistActionCount],
                               const int32_t assist_pads[kQel1AssistActionCount], Qel1KeyPressedFn pressed,
                               const uint8_t* state, const Qel1PadSnapshot* snapshots, int count,
                               int trigger_threshold);
// (assist word when enabled, else without bits 0-3) | (bits 2 and 3 of always).
uint32_t Qel1ApplyAssistGate(uint32_t assist_word, uint32_t always_word, bool enabled);
// The pad word of both players: sources pick the keyboard word and/or the
// next free controller per player (player 1 first). Opposite directions are
// left for RtlRunFrame to cancel.
uint32_t Qel1RoutePlayerInputsWithBindings(const uint32_t keyboard_words[kQel1PlayerCount],
                                           const Qel1PadSnapshot* snapshots, int count,
                                           const int32_t sources[kQel1PlayerCount],
                                           const int32_t deadzones[kQel1PlayerCount],
                                           const int32_t codes[kQel1PlayerCount][kQel1LogicalButtonCount]);

// Fixed mappings without bindings (the default controller layout), offered
// beside the bound ones; the host loop does not use them.
uint32_t Qel1MapGamepad(uint32_t buttons, int stick_x, int stick_y, int threshold);
uint32_t Qel1MapHostActions(uint32_t left_trigger, uint32_t right_trigger, uint32_t threshold);
uint32_t Qel1RoutePlayerInputs(uint32_t keyboard_word, const Qel1PadSnapshot* snapshots, int count,
                               const int32_t sources[kQel1PlayerCount], const int32_t deadzones[kQel1PlayerCount],
                               uint32_t trigger_threshold, uint32_t* triggers_out);

// What the host loop reads from SDL in one host frame.
struct Qel1InputFrame {
  bool focused;        // the game window has input focus
  bool command_held;   // either Command key is down
  const uint8_t* keyboard;  // scancode-indexed key states (512 entries); null: no key is down
  Qel1PadSnapshot snapshots[kQel1MaxControllers];
  int snapshot_count;  // open controllers, slot 1 first
};

// The outcome of one input poll.
struct Qel1InputPoll {
  uint32_t pad_word;       // PadInputWord for RtlRunFrame
  uint32_t host_actions;   // HostActionWord
  bool open_pause_menu;    // the controller pause chord asks for the pause menu
};

// The whole input rule of one host frame on the live controls and input latch
// of g_host_input (macos/input.h): focus and Command gate, the pause chord
// (Guide, or Back and Start across the controllers), assist bindings through
// the gate, player bindings with assist-bound inputs withheld from the game,
// routing, and the latch that swallows input after the pause menu until
// everything bound is released. Sets g_host_input.host_actions.
Qel1InputPoll Qel1ResolveInput(const Qel1InputFrame* frame);
