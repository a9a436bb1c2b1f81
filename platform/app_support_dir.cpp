/*
 * Picks the per-user data directory from XDG_DATA_HOME or HOME, accepting only absolute paths,
 * else returns an empty string.
 */
#include <cstdlib>
#include <string>

#include "platform/paths.h"

std::string platform_application_support_dir() {
  const char* data_home = getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home);
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return std::string();
}
