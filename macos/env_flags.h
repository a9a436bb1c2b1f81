// Reading the front-end's environment variables.
#pragma once

#include <cstdint>

// A switch counts as set when the variable exists, is not empty and does not
// begin with the character '0'.
bool Qel1EnvFlagSet(const char* name);

// The variable's value when it exists and is not empty, else null.
const char* Qel1EnvNonEmpty(const char* name);

// Parses the whole text as a base-10 integer (leading blanks and a sign
// allowed, nothing after the digits); false for null, empty, out-of-range or
// partly numeric text.
bool Qel1ParseInt64(const char* text, int64_t* out);
