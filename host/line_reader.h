// Reads a text file line by line, lines of any length up to a cap. Every
// byte read counts against a size cap, so that the cap holds for files of any
// kind, pipes and devices included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class LineReader {
 public:
  LineReader(FILE* file, size_t max_line_length, uint64_t max_bytes)
      : file_(file), max_line_length_(max_line_length), max_bytes_(max_bytes) {}

  // The next line, with its line feed when it has one (it may hold NUL
  // bytes). False at the end of the input, on a read error, past the size cap
  // or at a line longer than the line cap (its line feed not counted).
  bool next(std::string* line) {
    line->clear();
    if (line_too_long_) return false;
    for (;;) {
      if (pos_ == len_ && !refill()) break;
      const char c = buffer_[pos_++];
      if (c == '\n') {
        line->push_back(c);
        return true;
      }
      if (line->size() == max_line_length_) {
        line_too_long_ = true;
        line->clear();
        return false;
      }
      line->push_back(c);
    }
    return !line->empty() && !too_large_;
  }

  bool error() const { return error_; }
  bool too_large() const { return too_large_; }
  bool line_too_long() const { return line_too_long_; }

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
  size_t max_line_length_;
  uint64_t max_bytes_;
  char buffer_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t total_ = 0;
  bool error_ = false;
  bool too_large_ = false;
  bool line_too_long_ = false;
};
