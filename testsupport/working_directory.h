// The process's working directory, kept for one test: a test that changes
// directory (or calls code that does) leaves the tests after it in the same
// binary where they started, even when the directory it went into is removed.
#pragma once

#include <string>

namespace qel_test {

class KeptWorkingDirectory {
 public:
  // Remembers the working directory as it is.
  KeptWorkingDirectory();
  // Goes back to it.
  ~KeptWorkingDirectory();
  KeptWorkingDirectory(const KeptWorkingDirectory&) = delete;
  KeptWorkingDirectory& operator=(const KeptWorkingDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qel_test
