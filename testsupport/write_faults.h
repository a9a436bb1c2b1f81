// Faults of the whole-file writer for tests: while a WriteFault lives, the
// temporary files made for one target (every target when none is named)
// cannot be made, as in a read-only folder, or take no bytes, as on a full
// disk. The writer's other calls are the system's own. A FileSizeLimit lets
// this process write files of at most so many bytes while it lives, so that a
// write beyond fails as on a disk that fills up.
#pragma once

#include <sys/resource.h>

#include <cerrno>
#include <string>

namespace qel_test {

class WriteFault {
 public:
  enum class Kind {
    kCannotCreate,  // making the temporary file fails with the error
    kDiskFull,      // it is made, and every write to it fails ("No space left on device")
  };
  // target: the path of the file written (as the writer is given it), or
  // empty for every file. error: the creation's errno (kCannotCreate).
  WriteFault(Kind kind, std::string target = "", int error = EROFS);
  ~WriteFault();
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;
};

class FileSizeLimit {
 public:
  // Ignores SIGXFSZ, so that the write fails with EFBIG instead.
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();  // the process's own limit again
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace qel_test
