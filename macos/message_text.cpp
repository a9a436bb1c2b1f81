/*
 * Hands the variadic arguments to vsnprintf, whose size argument bounds the whole write.
 */
#include "macos/message_text.h"

#include <cstdarg>
#include <cstdio>

void Qel1WriteMessage(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, size, format, args);
  va_end(args);
}
