#include "macos/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
int s_locked_folder = -1;  // the open folder whose lock this process holds
}  // namespace

Qel1FolderLock Qel1LockSaveFolder(const std::string& folder, std::string* why) {
  Qel1ReleaseSaveFolder();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (why != nullptr) *why = strerror(errno);
    return Qel1FolderLock::kUnavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return Qel1FolderLock::kInUse;
    if (why != nullptr) *why = strerror(error);
    return Qel1FolderLock::kUnavailable;
  }
  s_locked_folder = fd;
  return Qel1FolderLock::kTaken;
}

void Qel1ReleaseSaveFolder() {
  if (s_locked_folder < 0) return;
  close(s_locked_folder);  // closing the last descriptor gives the lock up
  s_locked_folder = -1;
}

bool Qel1SaveFolderInUse(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool in_use = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // gives up the lock when it was taken
  return in_use;
}
