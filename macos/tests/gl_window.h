// An OpenGL context for tests and benchmarks: a private Xvfb, SDL's X11 video
// driver, a hidden OpenGL window and the presenter's context on it (current on
// the calling thread), with Mesa's software driver.
#pragma once

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "macos/gl_context.h"
#include "testsupport/x_server.h"

namespace gl_test {

class GlWindow {
 public:
  ~GlWindow() { close(); }

  // False with the reason when no X server or no suitable context can be had
  // (no_server() tells which).
  bool open(int width, int height, std::string* why, Uint32 extra_flags = SDL_WINDOW_HIDDEN) {
    no_server_ = false;
    if (!x_.start(1920, 1200, why)) {
      no_server_ = true;
      return false;
    }
    const char* driver = getenv("SDL_VIDEODRIVER");
    had_driver_ = driver != nullptr;
    old_driver_ = driver != nullptr ? driver : "";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *why = std::string("SDL video on the X server: ") + SDL_GetError();
      close();
      return false;
    }
    sdl_ = true;
    window_ = SDL_CreateWindow("gl test", 0, 0, width, height, SDL_WINDOW_OPENGL | extra_flags);
    if (window_ == nullptr) {
      *why = std::string("OpenGL window: ") + SDL_GetError();
      close();
      return false;
    }
    context_ = Qel1GlContextCreate(window_, why);
    qel_test::pin_loaded_libraries();
    if (context_ == nullptr) {
      close();
      return false;
    }
    return true;
  }

  void close() {
    Qel1GlContextDestroy(context_);
    context_ = nullptr;
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (sdl_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl_ = false;
    x_.stop();
    if (had_driver_) {
      setenv("SDL_VIDEODRIVER", old_driver_.c_str(), 1);
    } else {
      unsetenv("SDL_VIDEODRIVER");
    }
    had_driver_ = false;
  }

  bool no_server() const { return no_server_; }
  SDL_Window* window() const { return window_; }
  Qel1GlContext* context() const { return context_; }

 private:
  qel_test::XServer x_;
  SDL_Window* window_ = nullptr;
  Qel1GlContext* context_ = nullptr;
  bool sdl_ = false;
  bool no_server_ = false;
  bool had_driver_ = false;
  std::string old_driver_;
};

}  // namespace gl_test
