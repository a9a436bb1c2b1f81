#include "macos/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int s_locked_folder = -1;  // the open folder whose lock this process holds

// Opens the folder and takes its lock; on kTaken *fd is the open folder that
// holds it (closing it gives the lock up).
Qel1FolderLock take_lock(const std::string& folder, int* fd, std::string* why) {
  *fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0) {
    if (why != nullptr) *why = strerror(errno);
    return Qel1FolderLock::kUnavailable;
  }
  if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(*fd);
    *fd = -1;
    if (error == EWOULDBLOCK) return Qel1FolderLock::kInUse;
    if (why != nullptr) *why = strerror(error);
    return Qel1FolderLock::kUnavailable;
  }
  return Qel1FolderLock::kTaken;
}

}  // namespace

Qel1FolderLock Qel1LockSaveFolder(const std::string& folder, std::string* why) {
  Qel1ReleaseSaveFolder();
  int fd = -1;
  const Qel1FolderLock result = take_lock(folder, &fd, why);
  if (result == Qel1FolderLock::kTaken) s_locked_folder = fd;
  return result;
}

void Qel1ReleaseSaveFolder() {
  if (s_locked_folder < 0) return;
  close(s_locked_folder);  // closing the last descriptor gives the lock up
  s_locked_folder = -1;
}

bool Qel1SaveFolderInUse(const std::string& folder) {
  int fd = -1;
  const Qel1FolderLock result = take_lock(folder, &fd, nullptr);
  if (result == Qel1FolderLock::kTaken) close(fd);  // gives the lock up
  return result == Qel1FolderLock::kInUse;
}
