// Reading the keyboard and the two controller slots from SDL, and keeping the
// slots. The input rules themselves are in input_mapping.cpp.
#include "macos/input.h"

#include <cstring>

#include "macos/haptics.h"
#include "macos/menus.h"
#include "macos/preferences.h"
#include "macos/rewind.h"

// PollInput gathers focus, modifier keys, keyboard and controller snapshots into one frame and
// lets Qel1ResolveInput turn it into the pad word. This shared state holds the open controllers,
// the control settings and the host-action words. Controllers enter and leave it through
// Qel1SetControllerSlot, which takes the haptic worker's lock for slot 0.
Qel1HostInputState g_host_input = {};

namespace {

struct ButtonBit {
  SDL_GameControllerButton button;
  uint32_t bit;
};

// Buttons missing from this table never reach a snapshot.
constexpr ButtonBit kSnapshotButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kQel1SnapDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kQel1SnapDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kQel1SnapDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kQel1SnapDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kQel1SnapStart},
    {SDL_CONTROLLER_BUTTON_BACK, kQel1SnapBack},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kQel1SnapLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kQel1SnapRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kQel1SnapA},
    {SDL_CONTROLLER_BUTTON_B, kQel1SnapB},
    {SDL_CONTROLLER_BUTTON_X, kQel1SnapX},
    {SDL_CONTROLLER_BUTTON_Y, kQel1SnapY},
    {SDL_CONTROLLER_BUTTON_GUIDE, kQel1SnapGuide},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kQel1SnapLeftStick},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kQel1SnapRightStick},
};

// SDL's Y axes grow downwards; snapshots keep up positive. -32768 has no
// positive counterpart and becomes 32767 like -32767.
int16_t negate_axis(int16_t value) {
  const int negated = -static_cast<int>(value);
  return static_cast<int16_t>(negated > 32767 ? 32767 : negated);
}

// Dividing by 129 keeps the result inside a byte: a full pull of 32767 gives 254, anything below
// 129 gives 0, and negative readings count as released.
uint8_t trigger_value(int16_t value) { return static_cast<uint8_t>(value > 0 ? value / 129 : 0); }

// An empty slot yields -1, SDL's invalid instance ID, so it matches no attached device.
SDL_JoystickID instance_of(SDL_GameController* controller) {
  return controller != nullptr ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) : -1;
}

void stop_and_close(SDL_GameController* controller) {
  if (controller == nullptr) return;
  SDL_GameControllerRumble(controller, 0, 0, 0);
  SDL_GameControllerClose(controller);
}

}  // namespace

// The snapshot is zeroed before the controller is checked, so a null controller leaves a neutral
// one.
void Qel1FillPadSnapshot(SDL_GameController* controller, Qel1PadSnapshot* snapshot) {
  if (snapshot == nullptr) return;
  memset(snapshot, 0, sizeof(*snapshot));
  if (controller == nullptr) return;
  for (const ButtonBit& b : kSnapshotButtons) {
    if (SDL_GameControllerGetButton(controller, b.button)) snapshot->buttons |= b.bit;
  }
  snapshot->left_x = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
  snapshot->left_y = negate_axis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
  snapshot->right_x = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
  snapshot->right_y = negate_axis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
  snapshot->left_trigger = trigger_value(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  snapshot->right_trigger = trigger_value(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
}

// Snapshots are packed, not indexed by slot: with slot 0 empty and slot 1 in use, the second
// controller lands in snapshots[0] and the result is 1. Entries past the count are left untouched.
int Qel1ReadControllerSnapshots(Qel1PadSnapshot snapshots[kQel1MaxControllers]) {
  int count = 0;
  for (SDL_GameController* controller : g_host_input.controllers) {
    if (controller != nullptr) Qel1FillPadSnapshot(controller, &snapshots[count++]);
  }
  return count;
}

uint32_t PollInput(SDL_Window* window) {
  Qel1InputFrame frame = {};
  frame.focused = window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  frame.command_held = (SDL_GetModState() & KMOD_GUI) != 0;
  // Without focus, or with Command held, the frame keeps a null keyboard and no snapshots, yet it
  // still goes through Qel1ResolveInput.
  if (frame.focused && !frame.command_held) {
    int key_count = 0;
    const uint8_t* keys = SDL_GetKeyboardState(&key_count);
    // The mapping reads scancodes up to 511; SDL's array always has 512.
    frame.keyboard = key_count > kQel1MaxScancode ? keys : nullptr;
    frame.snapshot_count = Qel1ReadControllerSnapshots(frame.snapshots);
  }
  const Qel1InputPoll poll = Qel1ResolveInput(&frame);
  if (poll.open_pause_menu) OpenPauseMenu(0);
  return poll.pad_word;
}

// Returns the bits that were clear in the previous word: 0b0011 followed by 0b0110 gives 0b0100.
// The word is stored each time, so a repeat call with the same word returns 0.
uint32_t Qel1TakeHostActionEdges(uint32_t word) {
  const uint32_t newly_set = word & ~g_host_input.previous_host_actions;
  g_host_input.previous_host_actions = word;
  return newly_set;
}

void Qel1SetControllerSlot(int slot, SDL_GameController* controller) {
  if (slot < 0 || slot >= kQel1MaxControllers) return;
  // Only slot 0 is guarded by the haptic worker's mutex; while that mutex is null the pointer is
  // stored without locking. The controller replaced here is not closed, which is left to the
  // caller.
  SDL_mutex* lock = slot == 0 ? g_haptic_worker.mutex : nullptr;
  if (lock != nullptr) SDL_LockMutex(lock);
  g_host_input.controllers[slot] = controller;
  if (lock != nullptr) SDL_UnlockMutex(lock);
}

// Fills both slots if enough controllers are attached. Devices already held are skipped by
// instance ID, so repeated calls are harmless, and a failed open leaves the slot free for the next
// device.
void OpenFirstController() {
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    if (!SDL_IsGameController(index)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (id == instance_of(g_host_input.controllers[0]) || id == instance_of(g_host_input.controllers[1])) continue;
    const int slot = g_host_input.controllers[0] == nullptr ? 0 : g_host_input.controllers[1] == nullptr ? 1 : -1;
    if (slot < 0) continue;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (controller != nullptr) Qel1SetControllerSlot(slot, controller);
  }
}

void Qel1ControllerRemoved(SDL_JoystickID instance_id) {
  SDL_GameController* first = g_host_input.controllers[0];
  SDL_GameController* second = g_host_input.controllers[1];
  // The null check matters because instance_of gives -1 for an empty slot, which an instance_id of
  // -1 would otherwise match.
  if (first != nullptr && instance_of(first) == instance_id) {
    // No rumble call may run on the controller while it closes.
    HapticWorkerWaitIdle();
    // The slot is emptied before the close, so g_host_input never points at a closed controller.
    Qel1SetControllerSlot(0, nullptr);
    stop_and_close(first);
  } else if (second != nullptr && instance_of(second) == instance_id) {
    Qel1SetControllerSlot(1, nullptr);
    stop_and_close(second);
  }
}

void Qel1CloseControllers() {
  for (int slot = 0; slot < kQel1MaxControllers; ++slot) {
    // The pointer is copied first because clearing the slot would lose the handle still to be
    // closed.
    SDL_GameController* controller = g_host_input.controllers[slot];
    Qel1SetControllerSlot(slot, nullptr);
    stop_and_close(controller);
  }
}

void Qel1MacAssistEnabled(int enabled) {
  g_host_input.controls.assistEnabled = enabled != 0 ? 1 : 0;
  Qel1MacSaveControls(&g_host_input.controls);
  if (!enabled) ClearRewind();
  // With both words cleared, an action bit still held at the next Qel1TakeHostActionEdges counts
  // as newly set.
  g_host_input.host_actions = 0;
  g_host_input.previous_host_actions = 0;
}

// Controller pointers are forgotten without being closed, and the control settings are zeroed too.
void input_reset_process_state_for_tests() { memset(&g_host_input, 0, sizeof(g_host_input)); }
