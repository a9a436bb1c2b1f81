/*
 * Formats messages with vsnprintf, which cuts and terminates them within the given size, and
 * passes line wrapping on to platform_wrap_text.
 */
#include "host/message_text.h"

#include <cstdarg>
#include <cstdio>

#include "platform/message_box.h"

void Qel1WriteMessage(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, size, format, args);
  va_end(args);
}

std::string Qel1WrapText(const std::string& text, size_t width) { return platform_wrap_text(text, width); }
