// A named pipe that nobody writes to: the file a reader must refuse instead
// of waiting for a writer.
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

}  // namespace qel_test
