// SDL virtual game controllers for tests: SDL with the dummy video driver and
// the game-controller subsystem, controllers attached by the test, their
// buttons and axes set by hand, and their rumble calls observed.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdlib>

namespace qel_test {

// Counts the rumble calls that reach one virtual controller's driver.
struct VirtualRumble {
  std::atomic<int> calls{0};
  std::atomic<int> last_low{-1};
  std::atomic<int> last_high{-1};
};

inline int virtual_rumble(void* userdata, Uint16 low, Uint16 high) {
  auto* r = static_cast<VirtualRumble*>(userdata);
  if (r != nullptr) {
    r->last_low = low;
    r->last_high = high;
    ++r->calls;
  }
  return 0;
}

// Starts SDL for controller tests; false (with the reason in SDL_GetError) on failure.
inline bool start_sdl_for_controllers() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
}

// Attaches a virtual controller with every standard button and axis; returns
// its device index, or -1.
inline int attach_virtual_controller(VirtualRumble* rumble = nullptr) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "QEL1 test pad";
  desc.userdata = rumble;
  desc.Rumble = virtual_rumble;
  return SDL_JoystickAttachVirtualEx(&desc);
}

// The device index of a joystick instance, or -1.
inline int device_index_of(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  }
  return -1;
}

inline SDL_JoystickID instance_of(SDL_GameController* controller) {
  return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
}

inline void set_button(SDL_GameController* controller, SDL_GameControllerButton button, bool down) {
  SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(controller), button, down ? 1 : 0);
}

inline void set_axis(SDL_GameController* controller, SDL_GameControllerAxis axis, int16_t value) {
  SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(controller), axis, value);
}

// A trigger value 0..32767 as SDL's game-controller layer reports it: it maps
// the virtual axis range -32768..32767 onto the trigger's 0..32767 (so an
// untouched virtual trigger reads half pressed).
inline void set_trigger(SDL_GameController* controller, SDL_GameControllerAxis axis, int value) {
  SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(controller), axis,
                             static_cast<int16_t>(value * 2 - 32768));
}

}  // namespace qel_test
