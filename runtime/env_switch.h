// The runtime's boolean environment switches: a switch is on when its
// variable is set, not empty and does not begin with "0"; unset or empty
// leaves it at its default (off).
#pragma once

#include <cstdlib>

inline bool vexa_env_on(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}
