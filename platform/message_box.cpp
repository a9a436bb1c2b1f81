#include "platform/message_box.h"

#include <SDL.h>
#include <pthread.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool s_boxes_enabled = true;
volatile sig_atomic_t s_box_exit_status = 0;

volatile sig_atomic_t s_box_up = 0;
pid_t s_box_parent = 0;

void end_during_box(int) { _exit(s_box_exit_status); }

// SDL shows its X11 boxes from a forked child and waits for it: a child
// forked while a box is up ends with the program, however the program ends
// (a signal handled here, or one that kills it), so that no box outlives it.
void box_child_after_fork() {
  if (s_box_up == 0) return;
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != s_box_parent) _exit(s_box_exit_status);  // the program ended before the line above
#endif
}

// For the time a box is shown: SIGINT and SIGTERM end the program (a signal
// the program was started to ignore stays ignored), and so does the box.
class SignalsEndTheProgram {
 public:
  SignalsEndTheProgram() {
    static const bool s_fork_handler = pthread_atfork(nullptr, nullptr, box_child_after_fork) == 0;
    (void)s_fork_handler;
    s_box_parent = getpid();
    s_box_up = 1;
    struct sigaction action {};
    action.sa_handler = end_during_box;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i) {
      installed_[i] = sigaction(kSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                      sigaction(kSignals[i], &action, nullptr) == 0;
    }
  }
  ~SignalsEndTheProgram() {
    for (size_t i = 0; i < kCount; ++i) {
      if (installed_[i]) sigaction(kSignals[i], &old_[i], nullptr);
    }
    s_box_up = 0;
  }
  SignalsEndTheProgram(const SignalsEndTheProgram&) = delete;
  SignalsEndTheProgram& operator=(const SignalsEndTheProgram&) = delete;

 private:
  static constexpr size_t kCount = 2;
  static constexpr int kSignals[kCount] = {SIGINT, SIGTERM};
  struct sigaction old_[kCount] {};
  bool installed_[kCount] = {};
};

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
  const std::string shown = platform_message_box_text(text);
  const SignalsEndTheProgram signals;
  return SDL_ShowSimpleMessageBox(sdl_flags(level), title ? title : "", shown.c_str(), parent) == 0;
}

}  // namespace

std::string platform_wrap_text(const std::string& text, size_t width) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    std::string current;
    size_t i = 0;
    while (i < line.size()) {
      const size_t space = line.find(' ', i);
      const size_t word_end = space == std::string::npos ? line.size() : space;
      std::string word = line.substr(i, word_end - i);
      if (!current.empty() && current.size() + 1 + word.size() > width) {
        out += current + "\n";
        current.clear();
      }
      // A path longer than a line breaks after the last slash that fits,
      // as often as it must; a piece with no slash to break at stays whole.
      while (current.empty() && word.size() > width) {
        const size_t slash = word.find_last_of('/', width - 1);
        if (slash == std::string::npos || slash == 0) break;
        out += word.substr(0, slash + 1) + "\n";
        word.erase(0, slash + 1);
      }
      current += current.empty() ? word : " " + word;
      i = word_end + 1;
    }
    out += current;
    if (end == text.size()) break;
    out += "\n";
    start = end + 1;
  }
  return out;
}

std::string platform_message_box_text(const char* text) {
  return platform_wrap_text(text != nullptr ? text : "", kPlatformMessageBoxTextWidth);
}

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

void platform_set_message_box_exit_status(int status) { s_box_exit_status = status; }

int platform_message_box_exit_status() { return s_box_exit_status; }
