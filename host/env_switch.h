// The two forms of the game integration's boolean environment switches.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/env_switch.h"

// On when set, not empty and not beginning with "0" (the runtime's rule).
inline bool qel1_env_on(const char* name) { return vexa_env_on(name); }

// On only when exactly "1".
inline bool qel1_env_is_one(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && strcmp(v, "1") == 0;
}

// The same two forms read once: `state` starts at -1 (not read yet) and keeps
// the answer (0 or 1) for later calls.
inline bool qel1_env_on_cached(const char* name, int8_t* state) {
  if (*state < 0) *state = qel1_env_on(name) ? 1 : 0;
  return *state != 0;
}
inline bool qel1_env_is_one_cached(const char* name, int8_t* state) {
  if (*state < 0) *state = qel1_env_is_one(name) ? 1 : 0;
  return *state != 0;
}
