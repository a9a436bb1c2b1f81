#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool s_boxes_enabled = true;

bool env_non_empty(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool headless_driver(const char* driver) {
  return driver != nullptr && (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0);
}

Uint32 sdl_flags(PlatformMessageLevel level) {
  switch (level) {
    case PlatformMessageLevel::kWarning: return SDL_MESSAGEBOX_WARNING;
    case PlatformMessageLevel::kInformation: return SDL_MESSAGEBOX_INFORMATION;
    case PlatformMessageLevel::kError: break;
  }
  return SDL_MESSAGEBOX_ERROR;
}

void print_line(const char* title, const char* text) {
  fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
}

bool try_box(PlatformMessageLevel level, const char* title, const char* text, SDL_Window* parent) {
  if (!platform_message_box_available()) return false;
  return SDL_ShowSimpleMessageBox(sdl_flags(level), title ? title : "", text ? text : "", parent) == 0;
}

}  // namespace

bool platform_message_box_available() {
  if (!s_boxes_enabled) return false;
  // With the video subsystem running, its driver tells; before SDL_Init the
  // hint a caller set for the driver does.
  const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : getenv("SDL_VIDEODRIVER");
  if (headless_driver(driver)) return false;
  return env_non_empty("DISPLAY") || env_non_empty("WAYLAND_DISPLAY");
}

bool platform_show_message_box(PlatformMessageLevel level, const char* title, const char* text, SDL_Window* parent) {
  if (try_box(level, title, text, parent)) return true;
  print_line(title, text);
  return false;
}

bool platform_show_error(const char* title, const char* text, SDL_Window* parent) {
  print_line(title, text);
  fflush(stderr);
  return try_box(PlatformMessageLevel::kError, title, text, parent);
}

void platform_set_message_boxes_enabled(bool enabled) { s_boxes_enabled = enabled; }
