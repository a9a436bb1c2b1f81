#include "host/message_text.h"

#include <cstdarg>
#include <cstdio>

void Qel1WriteMessage(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, size, format, args);
  va_end(args);
}

std::string Qel1WrapText(const std::string& text, size_t width) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    std::string current;
    size_t i = 0;
    while (i < line.size()) {
      const size_t space = line.find(' ', i);
      const size_t word_end = space == std::string::npos ? line.size() : space;
      const std::string word = line.substr(i, word_end - i);
      if (!current.empty() && current.size() + 1 + word.size() > width) {
        out += current + "\n";
        current.clear();
      }
      current += current.empty() ? word : " " + word;
      i = word_end + 1;
    }
    out += current;
    if (end == text.size()) break;
    out += "\n";
    start = end + 1;
  }
  return out;
}
