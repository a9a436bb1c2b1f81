#include "macos/ui_script.h"

#include <SDL.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "macos/env_flags.h"
#include "macos/host_video.h"
#include "macos/metal_presenter.h"
#include "macos/notice.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr size_t kMaxScriptBytes = 64u << 10;
constexpr long kMaxWait = 100000;
constexpr uint32_t kMaxPadMask = 0x7FFFF;
constexpr size_t kMaxShotName = 64;
// The longest a shot waits for the presenter to draw the latest picture (a
// display callback can take seconds on a loaded machine: the first that
// composes the HD scene on OpenGL builds its passes), and the longest it then
// holds the program for its screenshot (nanoseconds).
constexpr uint64_t kMaxPresenterWait = 60 * kPlatformNanosecondsPerSecond;
constexpr uint64_t kMaxShotHold = 60 * kPlatformNanosecondsPerSecond;

enum class StepKind { kWait, kKey, kPad, kShot };

struct Step {
  StepKind kind;
  long count;        // wait
  SDL_Keycode key;   // key
  Uint16 modifiers;  // key
  uint32_t mask;     // pad
  std::string name;  // shot
};

struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  long waiting = 0;
  uint32_t pad = 0;
  uint64_t ticks = 0;
  std::string folder = ".";  // where the shots' files go
  bool loaded = false;
};
Script s_script;

void wait_for_removal(const char* wanted_path);
void (*s_shot_wait)(const char*) = wait_for_removal;

bool parse_number(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long value = strtol(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool parse_modifier(const std::string& word, Uint16* modifiers) {
  if (word == "shift") {
    *modifiers |= KMOD_LSHIFT;
  } else if (word == "ctrl") {
    *modifiers |= KMOD_LCTRL;
  } else if (word == "alt") {
    *modifiers |= KMOD_LALT;
  } else if (word == "gui") {
    *modifiers |= KMOD_LGUI;
  } else {
    return false;
  }
  return true;
}

bool shot_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxShotName) return false;
  for (const char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

bool parse_line(const std::string& line, std::vector<Step>* steps, std::string* error) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb)) return true;
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  Step step{};
  if (verb == "wait") {
    step.kind = StepKind::kWait;
    if (words.size() != 1 || !parse_number(words[0], 1, kMaxWait, &step.count)) {
      *error = "wait needs a count from 1 to 100000";
      return false;
    }
  } else if (verb == "key") {
    step.kind = StepKind::kKey;
    if (words.empty()) {
      *error = "key needs a key name";
      return false;
    }
    step.key = SDL_GetKeyFromName(words[0].c_str());
    if (step.key == SDLK_UNKNOWN) {
      *error = "unknown key name \"" + words[0] + "\"";
      return false;
    }
    for (size_t i = 1; i < words.size(); ++i) {
      if (!parse_modifier(words[i], &step.modifiers)) {
        *error = "unknown modifier \"" + words[i] + "\"";
        return false;
      }
    }
  } else if (verb == "pad") {
    step.kind = StepKind::kPad;
    long mask = 0;
    if (words.size() != 1 || !parse_number(words[0], 0, kMaxPadMask, &mask)) {
      *error = "pad needs a mask from 0 to 0x7FFFF";
      return false;
    }
    step.mask = static_cast<uint32_t>(mask);
  } else if (verb == "shot") {
    step.kind = StepKind::kShot;
    if (words.size() != 1 || !shot_name(words[0])) {
      *error = "shot needs a name of 1 to 64 letters, digits, \"-\" and \"_\"";
      return false;
    }
    step.name = words[0];
  } else {
    *error = "unknown step \"" + verb + "\"";
    return false;
  }
  steps->push_back(step);
  return true;
}

void push_key(Uint32 type, const Step& step) {
  SDL_Event e{};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = step.key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(step.key);
  e.key.keysym.mod = step.modifiers;
  SDL_PushEvent(&e);
}

// Presents the latest picture again and returns once the window shows it.
// The presenter's display thread draws the window: it starts over from this
// picture (an emptied ring takes the picture it is handed after two display
// callbacks, however far apart they come), and the wait lasts until it has
// drawn it in a whole callback; on the software GPU the window gets the
// drawing at the next present. Without the presenter (the SDL renderer
// presents at once) or while it is inactive there is nothing to wait for.
void present_and_settle() {
  Qel1MetalPresenterStats stats{};
  if (!Qel1MacMetalPresenterGetStats(&stats) || !stats.active) return;
  Qel1MacMetalPresenterFlush();
  Present();
  const uint64_t deadline = platform_monotonic_ns() + kMaxPresenterWait;
  bool caught_up = false;
  uint64_t from = 0;  // the callbacks counted when the picture was the current one
  while (Qel1MacMetalPresenterGetStats(&stats) && stats.active && platform_monotonic_ns() < deadline) {
    if (!caught_up && stats.current_sequence == stats.next_sequence) {
      caught_up = true;
      from = stats.callbacks;
    }
    // The callback after `from` began with the picture; it has drawn it
    // once the next one has begun.
    if (caught_up && stats.callbacks >= from + 2) break;
    SDL_Delay(1);
  }
  Present();
}

void wait_for_removal(const char* wanted_path) {
  const uint64_t deadline = platform_monotonic_ns() + kMaxShotHold;
  while (access(wanted_path, F_OK) == 0 && platform_monotonic_ns() < deadline) {
    SDL_Delay(5);
  }
}

// Holds the program still for the screenshot NAME.
void take_shot(const Step& step) {
  present_and_settle();
  // The window system gets every drawing request still buffered.
  SDL_PumpEvents();
  const std::string wanted = s_script.folder + "/" + step.name + ".wanted";
  FILE* file = fopen(wanted.c_str(), "w");
  if (file == nullptr || fclose(file) != 0) {
    fprintf(stderr, "[ui-script] shot %s: unable to create %s: %s\n", step.name.c_str(), wanted.c_str(),
            strerror(errno));
    return;
  }
  s_shot_wait(wanted.c_str());
}

}  // namespace

bool Qel1UiScriptLoadText(const char* text, char* message, size_t message_size) {
  s_script = Script{};
  std::vector<Step> steps;
  std::istringstream in(text != nullptr ? text : "");
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    std::string error;
    if (!parse_line(line, &steps, &error)) {
      snprintf(message, message_size, "line %d: %s", number, error.c_str());
      return false;
    }
  }
  s_script.steps = std::move(steps);
  s_script.loaded = true;
  return true;
}

bool Qel1UiScriptLoadFromEnvironment(char* message, size_t message_size) {
  const char* path = Qel1EnvNonEmpty("QEL1_UI_SCRIPT");
  if (path == nullptr) return true;
  FILE* file = nullptr;
  switch (platform_open_regular_file(path, &file)) {
    case PlatformOpenResult::kOpened:
      break;
    case PlatformOpenResult::kMissing:
      snprintf(message, message_size, "unable to open UI script %s", path);
      return false;
    case PlatformOpenResult::kNotRegular:
      snprintf(message, message_size, "UI script %s is not a regular file", path);
      return false;
  }
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() <= kMaxScriptBytes) text.append(buffer, n);
  fclose(file);
  if (text.size() > kMaxScriptBytes) {
    snprintf(message, message_size, "UI script %s is larger than 64 KiB", path);
    return false;
  }
  if (!Qel1UiScriptLoadText(text.c_str(), message, message_size)) return false;
  const char* slash = strrchr(path, '/');
  if (slash != nullptr) s_script.folder.assign(path, slash == path ? 1 : static_cast<size_t>(slash - path));
  // From now on the notices count the script's ticks.
  Qel1NoticeSetClockForTests(Qel1UiScriptSeconds);
  return true;
}

void Qel1UiScriptTick() {
  Script& s = s_script;
  ++s.ticks;
  if (s.waiting > 0) {
    --s.waiting;
    return;
  }
  while (s.next < s.steps.size()) {
    const Step& step = s.steps[s.next++];
    switch (step.kind) {
      case StepKind::kPad:
        s.pad = step.mask;
        continue;
      case StepKind::kWait:
        s.waiting = step.count - 1;  // this tick is the first of them
        return;
      case StepKind::kKey:
        push_key(SDL_KEYDOWN, step);
        push_key(SDL_KEYUP, step);
        return;
      case StepKind::kShot:
        take_shot(step);
        return;
    }
  }
}

bool Qel1UiScriptLoaded() { return s_script.loaded; }

uint32_t Qel1UiScriptPadMask() { return s_script.pad; }

size_t Qel1UiScriptPending() { return s_script.steps.size() - s_script.next; }

double Qel1UiScriptSeconds() { return static_cast<double>(s_script.ticks) / kQel1UiScriptTicksPerSecond; }

void Qel1UiScriptSetShotWaitForTests(void (*wait)(const char* wanted_path)) {
  s_shot_wait = wait != nullptr ? wait : wait_for_removal;
}

void ui_script_reset_process_state_for_tests() {
  s_script = Script{};
  s_shot_wait = wait_for_removal;
}
