#include "platform/paths.h"

#include <SDL.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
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
bool s_relative_data_home_told = false;

// SDL's preference path, "<base>/<organisation>/<application>/", created.
// SDL takes XDG_DATA_HOME as it is; a relative value is no base directory
// (the XDG rules say to ignore it), and it would name another folder after
// every change of the working folder, so that the preferences were read in
// one place and written in another. Such a value is ignored (once said on
// standard error), as an empty one is: the base is then $HOME/.local/share
// (platform_application_support_dir), made here. SDL would make a missing
// home folder as well (a root-owned one, for a program run as root), and
// without HOME it finds none; a HOME that names no folder gives no path here.
std::string sdl_pref_path(const char* organisation, const char* application) {
  const char* data_home = getenv("XDG_DATA_HOME");
  if (data_home == nullptr || data_home[0] != '/') {
    if (data_home != nullptr && data_home[0] != '\0' && !s_relative_data_home_told) {
      fprintf(stderr, "warning: XDG_DATA_HOME is not an absolute path (%s), so it is ignored\n", data_home);
      s_relative_data_home_told = true;
    }
    const char* home = getenv("HOME");
    struct stat st {};
    if (home == nullptr || stat(home, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    std::string path = platform_application_support_dir();
    std::error_code failure;
    if (path.empty() || (std::filesystem::create_directories(path, failure), failure)) return std::string();
    for (const char* part : {organisation, application}) {
      if (part == nullptr || part[0] == '\0') continue;
      path += "/";
      path += part;
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    }
    return path + "/";
  }
  char* pref = SDL_GetPrefPath(organisation, application);
  if (pref == nullptr) return std::string();
  std::string result(pref);
  SDL_free(pref);
  return result;
}
}  // namespace

std::string platform_account_home_dir() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::string();
  return std::string(found->pw_dir);
}

std::string platform_user_data_dir(const char* organisation, const char* application) {
  return platform_user_data_dir_for(getenv(kPlatformUserDirEnv), organisation, application);
}

std::string platform_user_data_dir_for(const char* configured, const char* organisation, const char* application) {
  if (!s_user_dir_override.empty()) return s_user_dir_override;
  if (configured != nullptr && configured[0] != '\0') return std::string(configured);
  return sdl_pref_path(organisation, application);
}

std::string platform_user_preferences_dir(const char* organisation, const char* application) {
  if (!s_user_dir_override.empty()) return s_user_dir_override;
  return sdl_pref_path(organisation, application);
}

void platform_set_user_data_dir_override(const char* path) {
  s_user_dir_override = path != nullptr ? path : "";
}
