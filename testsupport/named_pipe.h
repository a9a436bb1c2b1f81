// Named pipes for tests: one that nobody writes to (the file a reader must
// refuse instead of waiting for a writer), and one that a reader drains (the
// output a writer must write into in place).
#pragma once

#include <memory>
#include <string>

namespace qel_test {

// Made at path and removed on destruction. So that a reader that waits all
// the same cannot hang the test, a writer opens the pipe after
// rescue_seconds and writes `rescue` (then the reader sees that text and the
// end of the file).
class NamedPipe {
 public:
  explicit NamedPipe(std::string path, std::string rescue = "", double rescue_seconds = 2.0);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  struct Rescue;
  std::unique_ptr<Rescue> rescue_;
};

// Made at path (removed on destruction) with its read end open from the
// start, so that a writer's open does not wait; a thread keeps every byte
// written until the writer closes its end.
class PipeReader {
 public:
  explicit PipeReader(std::string path);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  const std::string& path() const { return path_; }
  // What was written, once the writer has closed its end (or after `seconds`
  // with what came so far); `closed` tells which.
  std::string text(double seconds = 10.0, bool* closed = nullptr);

 private:
  std::string path_;
  struct Drain;
  std::unique_ptr<Drain> drain_;
};

}  // namespace qel_test
