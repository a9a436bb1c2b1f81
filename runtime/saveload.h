// The stream that every device's saveload function transfers its block
// through, on a file or a memory buffer, in one direction, with a sticky error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct SaveLoadStream {
  void (*func)(SaveLoadStream* s, void* data, size_t length);
  // File form.
  FILE* file;
  // Memory form: with no buffer in save direction a transfer only counts bytes.
  uint8_t* buffer;
  uint64_t capacity;
  uint64_t position;
  uint8_t saving;  // 1 save, 0 load
  uint8_t error;   // sticky: once set every transfer does nothing
};

void file_sli_func(SaveLoadStream* s, void* data, size_t length);
void memory_sli_func(SaveLoadStream* s, void* data, size_t length);

SaveLoadStream saveload_file_stream(FILE* f, bool saving);
SaveLoadStream saveload_memory_stream(uint8_t* buffer, uint64_t capacity, bool saving);

inline void saveload_transfer(SaveLoadStream* s, void* data, size_t length) { s->func(s, data, length); }
inline bool saveload_saving(const SaveLoadStream* s) { return s->saving != 0; }

// The state version every saveload consults: writers always use the written
// version (kStateVersionWritten), readers the version found in the stream.
// Setting 0 means the written version.
void vexa_saveload_set_version(uint32_t version);
uint32_t vexa_saveload_version();
