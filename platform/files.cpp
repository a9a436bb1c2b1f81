/*
 * Opens the path first and checks its kind on the descriptor, so the file tested is the very file
 * that gets read.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

PlatformOpenResult platform_open_regular_file(const char* path, FILE** file) {
  *file = nullptr;
  if (path == nullptr) {
    errno = EINVAL;
    return PlatformOpenResult::kMissing;
  }
  // O_NONBLOCK makes the open of a pipe without a writer return at once, so fstat can refuse it.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PlatformOpenResult::kMissing;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PlatformOpenResult::kNotRegular;
  }
  // Reads of a regular file never wait; the flag goes all the same.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *file = fdopen(fd, "rb");
  if (*file == nullptr) {
    close(fd);
    return PlatformOpenResult::kMissing;
  }
  return PlatformOpenResult::kOpened;
}
