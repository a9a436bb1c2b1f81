// Faults of the whole-file writer for tests: while a WriteFault lives, the
// temporary files made for one target (every target when none is named)
// cannot be made, as in a read-only folder, or take no bytes, as on a full
// disk. The writer's other calls are the system's own.
#pragma once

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

}  // namespace qel_test
