// Faults of the file writers and readers for tests: while a WriteFault lives,
// the temporary files made for one target (every target when none is named)
// cannot be made, as in a read-only folder, or take no bytes, as on a full
// disk, or a rename onto one name fails, as onto a file that cannot be
// replaced, or a hard link onto it fails, or another program's file takes
// the name just before the writer gives it to a file. The writer's other
// calls are the system's own. A FileSizeLimit lets this process write files
// of at most so many bytes while it lives, so that a write beyond fails as on
// a disk that fills up. A ReadFault makes one file fail to open for reading,
// as one without read permission, or one folder fail to be entered (the
// tests run as root, who reads anything).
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
    kCannotReplace, // a rename onto the target fails with the error (the file there stays)
    kCannotLink,    // a hard link onto the target fails with the error (EPERM: a file system without them)
    kTakenMeanwhile, // just before the first link or rename onto the target, a file holding
                     // kTakenMeanwhileText is made there
  };
  // What the file that takes the name under kTakenMeanwhile holds.
  static constexpr const char* kTakenMeanwhileText = "another program's file";
  // target: the path of the file written (as the writer is given it), or
  // empty for every file; for kCannotReplace, kCannotLink and kTakenMeanwhile
  // the name renamed or linked onto (a backup's too). error: the failing
  // call's errno (kCannotCreate, kCannotReplace, kCannotLink).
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

// The player-file reader (OpenRegularFileForReading) cannot open the file that
// stands at path now: the open fails with the error. The file is known by its
// identity, whatever name it is opened under; a file that later takes the
// name opens as ever, and so does every other file. When path names a folder
// it is the folder that cannot be entered: the reader's opens and looks
// (FolderThatCannotBeEntered) of every path through it fail with the error,
// while the folder itself can be looked at.
class ReadFault {
 public:
  explicit ReadFault(const std::string& path, int error = EACCES);
  ~ReadFault();
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;
};

}  // namespace qel_test
