/*
 * Wraps getenv and strtoll so that unset and empty variables are treated alike.
 */
#include "macos/env_flags.h"

#include <cerrno>
#include <cstdlib>

bool Qel1EnvFlagSet(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

const char* Qel1EnvNonEmpty(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool Qel1ParseInt64(const char* text, int64_t* out) {
  if (text == nullptr || text[0] == '\0' || out == nullptr) return false;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old error would otherwise look like an
  // out-of-range number.
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = value;
  return true;
}
