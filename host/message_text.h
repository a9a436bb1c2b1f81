// Writing a message into a caller's buffer, the way the front-end and the
// game integration report failures: formatted and cut to the buffer (always
// terminated); nothing for a null buffer or a size of 0.
#pragma once

#include <cstddef>
#include <string>

void Qel1WriteMessage(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Breaks each line of text into lines of at most width characters at spaces;
// a longer word (a path, a digest) keeps a line of its own, whole
// (platform_wrap_text, by which every message box's text is wrapped too).
std::string Qel1WrapText(const std::string& text, size_t width);
