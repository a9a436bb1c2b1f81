// Reads a text file in chunks the way fgets does with a buffer of
// chunk_length + 1 bytes: up to chunk_length characters, each chunk ending
// after a line feed. Every byte read counts against a size cap, so that the
// cap holds for files of any kind, pipes and devices included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class LineChunkReader {
 public:
  LineChunkReader(FILE* file, size_t chunk_length, uint64_t max_bytes)
      : file_(file), chunk_length_(chunk_length), max_bytes_(max_bytes) {}

  // Fills chunk (room for chunk_length + 1 bytes) with the next chunk as a C
  // string; its length (it may hold NUL bytes) goes into *length when given.
  // False at the end of the input, on a read error or past the size cap.
  bool next(char* chunk, size_t* length = nullptr) {
    size_t n = 0;
    while (n < chunk_length_) {
      if (pos_ == len_ && !refill()) break;
      const char c = buffer_[pos_++];
      chunk[n++] = c;
      if (c == '\n') break;
    }
    chunk[n] = '\0';
    if (length != nullptr) *length = n;
    return n > 0;
  }

  bool error() const { return error_; }
  bool too_large() const { return too_large_; }

 private:
  bool refill() {
    if (error_ || too_large_) return false;
    len_ = fread(buffer_, 1, sizeof(buffer_), file_);
    pos_ = 0;
    if (len_ == 0) {
      error_ = ferror(file_) != 0;
      return false;
    }
    total_ += len_;
    if (total_ > max_bytes_) {
      too_large_ = true;
      len_ = 0;
      return false;
    }
    return true;
  }

  FILE* file_;
  size_t chunk_length_;
  uint64_t max_bytes_;
  char buffer_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t total_ = 0;
  bool error_ = false;
  bool too_large_ = false;
};
