// The two forms of the game integration's boolean environment switches.
#pragma once

#include <cstdlib>
#include <cstring>

// On when set, not empty and not beginning with "0".
inline bool qel1_env_on(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// On only when exactly "1".
inline bool qel1_env_is_one(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && strcmp(v, "1") == 0;
}
