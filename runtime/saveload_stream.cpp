/*
 * Moves blocks between memory and a file or buffer through the function picked when the stream is
 * built, so one device walk serves saving, loading and measuring.
 */
#include "runtime/saveload.h"
#include "runtime/savestate.h"

#include <cstring>

namespace {
uint32_t s_saveload_version = kStateVersionWritten;
}

void vexa_saveload_set_version(uint32_t version) {
  s_saveload_version = version == 0 ? kStateVersionWritten : version;
}
uint32_t vexa_saveload_version() { return s_saveload_version; }

void file_sli_func(SaveLoadStream* s, void* data, size_t length) {
  if (s->error) return;
  const size_t done = s->saving ? fwrite(data, 1, length, s->file) : fread(data, 1, length, s->file);
  // A short read may already have overwritten part of data.
  if (done != length) s->error = 1;
}

void memory_sli_func(SaveLoadStream* s, void* data, size_t length) {
  if (s->error) return;
  // Unsigned addition wraps, so a wrapped end could otherwise pass the capacity check below.
  const uint64_t end = s->position + length;
  if (end < s->position) {  // position overflow
    s->error = 1;
    return;
  }
  if (s->buffer == nullptr) {
    if (s->saving) {
      s->position = end;  // measure only
    } else {
      s->error = 1;
    }
    return;
  }
  // Refused whole, with position unmoved: at position 8 of capacity 10, 4 bytes would end at 12.
  if (end > s->capacity) {
    s->error = 1;
    return;
  }
  // memcpy needs valid pointers even for zero bytes, so an empty transfer skips it.
  if (length != 0) {
    if (s->saving) {
      memcpy(s->buffer + s->position, data, length);
    } else {
      memcpy(data, s->buffer + s->position, length);
    }
  }
  s->position = end;
}

SaveLoadStream saveload_file_stream(FILE* f, bool saving) {
  SaveLoadStream s{};
  s.func = file_sli_func;
  s.file = f;
  s.saving = saving ? 1 : 0;
  return s;
}

SaveLoadStream saveload_memory_stream(uint8_t* buffer, uint64_t capacity, bool saving) {
  SaveLoadStream s{};
  s.func = memory_sli_func;
  s.buffer = buffer;
  s.capacity = capacity;
  s.saving = saving ? 1 : 0;
  return s;
}
