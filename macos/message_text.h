// Writing a message into a caller's buffer, the way the front-end and the
// game integration report failures: formatted and cut to the buffer (always
// terminated); nothing for a null buffer or a size of 0.
#pragma once

#include <cstddef>

void Qel1WriteMessage(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
