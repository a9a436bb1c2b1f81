#include "runtime/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "runtime/util.h"

namespace {

void set_why(char* why, size_t why_size, const char* text) {
  if (why != nullptr && why_size > 0) snprintf(why, why_size, "%s", text);
}

// Sets errno and why for a failure; returns false.
bool failed(int error, const char* text, char* why, size_t why_size) {
  set_why(why, why_size, text != nullptr ? text : strerror(error));
  errno = error;
  return false;
}

enum class Target { kReplace, kInPlace, kRefused };

// What to do with the path; for a refusal the reason and errno's value.
Target classify(const char* path, const char** refusal, int* error) {
  struct stat st;
  if (lstat(path, &st) != 0) return Target::kReplace;  // nothing there (or the open tells why)
  if (S_ISLNK(st.st_mode) && stat(path, &st) != 0) return Target::kReplace;  // a link to nothing: replaced
  if (S_ISREG(st.st_mode)) return Target::kReplace;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return Target::kInPlace;
  if (S_ISDIR(st.st_mode)) {
    // The system's words, as a rename over a folder reported them.
    *refusal = strerror(EISDIR);
    *error = EISDIR;
  } else {
    *refusal = DescribeNonRegularFile(st.st_mode);
    *error = EINVAL;
  }
  return Target::kRefused;
}

// A reader that goes away must fail the next write, not end the program.
void ignore_broken_pipes() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool open_in_place(FileOutput* out, char* why, size_t why_size) {
  // Without waiting: a pipe that nobody reads would hold the program here.
  const int fd = open(out->path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return failed(error, error == ENXIO ? "no program is reading from the pipe" : nullptr, why, why_size);
  }
  // Writes wait for the reader as any stream's do.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  out->file = fdopen(fd, "wb");
  if (out->file == nullptr) {
    const int error = errno;
    close(fd);
    return failed(error, nullptr, why, why_size);
  }
  out->in_place = true;
  ignore_broken_pipes();
  return true;
}

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

}  // namespace

bool FileOutputOpen(FileOutput* out, const char* path, char* why, size_t why_size) {
  out->file = nullptr;
  out->in_place = false;
  out->path[0] = out->temp[0] = '\0';
  set_why(why, why_size, "");
  if (path == nullptr || path[0] == '\0') return failed(ENOENT, "no file name", why, why_size);
  const int n = snprintf(out->path, sizeof(out->path), "%s", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(out->path)) {
    out->path[0] = '\0';
    return failed(ENAMETOOLONG, nullptr, why, why_size);
  }
  snprintf(out->temp, sizeof(out->temp), "%s.tmp", out->path);
  const char* refusal = nullptr;
  int error = 0;
  switch (classify(out->path, &refusal, &error)) {
    case Target::kRefused:
      return failed(error, refusal, why, why_size);
    case Target::kInPlace:
      return open_in_place(out, why, why_size);
    case Target::kReplace:
      break;
  }
  out->file = fopen(out->temp, "wb");
  if (out->file == nullptr) return failed(errno, nullptr, why, why_size);
  return true;
}

bool FileOutputSync(FileOutput* out, char* why, size_t why_size) {
  if (out == nullptr || out->file == nullptr) return failed(EBADF, nullptr, why, why_size);
  errno = 0;
  if (fflush(out->file) != 0) return failed(errno != 0 ? errno : EIO, nullptr, why, why_size);
  if (!out->in_place && fsync(fileno(out->file)) != 0) return failed(errno, nullptr, why, why_size);
  return true;
}

bool FileOutputCommit(FileOutput* out, bool written, const char* backup, char* why, size_t why_size) {
  if (out == nullptr || out->file == nullptr) return true;
  // The first failure is the one told.
  int failure = written ? 0 : (errno != 0 ? errno : EIO);
  errno = 0;
  if (fflush(out->file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (ferror(out->file) && failure == 0) failure = EIO;
  errno = 0;
  if (fclose(out->file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  out->file = nullptr;
  if (out->in_place) {
    if (failure != 0) return failed(failure, nullptr, why, why_size);
    return true;
  }
  if (failure == 0) {
    const bool backed_up = backup != nullptr && rename(out->path, backup) == 0;
    if (rename(out->temp, out->path) != 0) {
      failure = errno;
      if (backed_up && !exists(out->path)) rename(backup, out->path);
    }
  }
  if (failure != 0) {
    remove(out->temp);
    return failed(failure, nullptr, why, why_size);
  }
  return true;
}

void FileOutputAbandon(FileOutput* out) {
  if (out == nullptr || out->file == nullptr) return;
  fclose(out->file);
  out->file = nullptr;
  if (!out->in_place) remove(out->temp);
}

bool FileOutputWriteWhole(const char* path, const void* data, size_t length, char* why, size_t why_size) {
  FileOutput out;
  if (!FileOutputOpen(&out, path, why, why_size)) return false;
  errno = 0;
  const bool written = length == 0 || fwrite(data, 1, length, out.file) == length;
  return FileOutputCommit(&out, written, nullptr, why, why_size);
}
