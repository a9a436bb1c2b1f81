#include "testsupport/write_faults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "runtime/file_output.h"
#include "runtime/util.h"

namespace qel_test {
namespace {

struct Fault {
  WriteFault::Kind kind;
  std::string target;
  int error;
};
Fault* s_fault = nullptr;

// Whether the temporary file at temp belongs to the fault's target (the
// writer makes it beside the target as "<target>.tmp.<...>").
bool applies(const char* temp) {
  if (s_fault->target.empty()) return true;
  const std::string prefix = s_fault->target + ".tmp.";
  return strncmp(temp, prefix.c_str(), prefix.size()) == 0;
}

int faulty_create(const char* path, int flags, mode_t mode) {
  if (s_fault->kind == WriteFault::Kind::kCannotReplace || !applies(path)) {
    return FileOutputDefaultSystem()->create(path, flags, mode);
  }
  if (s_fault->kind == WriteFault::Kind::kCannotCreate) {
    errno = s_fault->error;
    return -1;
  }
  const int fd = FileOutputDefaultSystem()->create(path, flags, mode);
  if (fd < 0) return fd;
  // The file is there under its name; its bytes go to a device that is
  // always full.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0 || dup2(full, fd) < 0) {
    const int error = errno;
    if (full >= 0) close(full);
    close(fd);
    unlink(path);
    errno = error;
    return -1;
  }
  close(full);
  return fd;
}

int faulty_rename(const char* from, const char* to) {
  if (s_fault->kind == WriteFault::Kind::kCannotReplace && (s_fault->target.empty() || s_fault->target == to)) {
    errno = s_fault->error;
    return -1;
  }
  return FileOutputDefaultSystem()->rename(from, to);
}

int faulty_sync(int fd) {
  // The full device cannot be synced; the write before has failed already.
  return FileOutputDefaultSystem()->sync(fd) == 0 || errno == EINVAL ? 0 : -1;
}

FileOutputSystem s_system;

}  // namespace

WriteFault::WriteFault(Kind kind, std::string target, int error) {
  if (s_fault != nullptr) throw std::logic_error("one write fault at a time");
  s_fault = new Fault{kind, std::move(target), error};
  s_system = *FileOutputDefaultSystem();
  s_system.create = faulty_create;
  s_system.sync = faulty_sync;
  s_system.rename = faulty_rename;
  FileOutputUseSystem(&s_system);
}

WriteFault::~WriteFault() {
  FileOutputUseSystem(nullptr);
  delete s_fault;
  s_fault = nullptr;
}

namespace {

struct Unreadable {
  dev_t device;
  ino_t inode;
  int error;
};
Unreadable* s_unreadable = nullptr;

int faulty_open(const char* path, int flags) {
  struct stat st {};
  if (stat(path, &st) == 0 && st.st_dev == s_unreadable->device && st.st_ino == s_unreadable->inode) {
    errno = s_unreadable->error;
    return -1;
  }
  return open(path, flags);
}

}  // namespace

ReadFault::ReadFault(const std::string& path, int error) {
  if (s_unreadable != nullptr) throw std::logic_error("one read fault at a time");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no file to make unreadable: " + path);
  s_unreadable = new Unreadable{st.st_dev, st.st_ino, error};
  OpenRegularFileUseOpen(faulty_open);
}

ReadFault::~ReadFault() {
  OpenRegularFileUseOpen(nullptr);
  delete s_unreadable;
  s_unreadable = nullptr;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  const rlimit limit{bytes, saved_.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

}  // namespace qel_test
