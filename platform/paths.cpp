#include "platform/paths.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {
std::string s_user_dir_override;
}

std::string platform_executable_path() {
  // readlink does not say whether the link was cut short, so the buffer grows
  // until the result is shorter than the buffer.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() >= (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string platform_executable_dir() {
  const std::string path = platform_executable_path();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

namespace {
std::string sdl_pref_path(const char* organisation, const char* application) {
  char* pref = SDL_GetPrefPath(organisation, application);
  if (pref == nullptr) return std::string();
  std::string result(pref);
  SDL_free(pref);
  return result;
}
}  // namespace

std::string platform_user_data_dir(const char* organisation, const char* application) {
  if (!s_user_dir_override.empty()) return s_user_dir_override;
  const char* env = getenv(kPlatformUserDirEnv);
  if (env != nullptr && env[0] != '\0') return std::string(env);
  return sdl_pref_path(organisation, application);
}

std::string platform_user_preferences_dir(const char* organisation, const char* application) {
  if (!s_user_dir_override.empty()) return s_user_dir_override;
  return sdl_pref_path(organisation, application);
}

void platform_set_user_data_dir_override(const char* path) {
  s_user_dir_override = path != nullptr ? path : "";
}
