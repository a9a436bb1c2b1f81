/*
 * Makes chosen file calls fail by swapping in replacement functions for as long as a fault object
 * lives. A constructor records the fault in a static pointer and installs the replacements, which
 * consult that pointer to fail a call or pass it on; the destructor undoes this. One WriteFault
 * and one ReadFault can live at the same time, but not two of a kind. FileSizeLimit works through
 * the process's resource limit instead.
 */
#include "testsupport/write_faults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "runtime/file_output.h"
#include "runtime/util.h"

namespace qel_test {
namespace {

struct Fault {
  WriteFault::Kind kind;
  std::string target;
  int error;
  bool taken;  // kTakenMeanwhile: the name has been taken
};
Fault* s_fault = nullptr;

// Whether the temporary file at temp belongs to the fault's target (the
// writer makes it beside the target as "<target>.tmp.<...>").
bool applies(const char* temp) {
  if (s_fault->target.empty()) return true;
  // The whole ".tmp." is part of the prefix, so target "/d/a" matches "/d/a.tmp.1" but not
  // "/d/ab.tmp.1".
  const std::string prefix = s_fault->target + ".tmp.";
  return strncmp(temp, prefix.c_str(), prefix.size()) == 0;
}

int faulty_create(const char* path, int flags, mode_t mode) {
  const bool temporaries = s_fault->kind == WriteFault::Kind::kCannotCreate || s_fault->kind == WriteFault::Kind::kDiskFull;
  if (!temporaries || !applies(path)) {
    return FileOutputDefaultSystem()->create(path, flags, mode);
  }
  if (s_fault->kind == WriteFault::Kind::kCannotCreate) {
    errno = s_fault->error;
    return -1;
  }
  // The file is really made first, so that its name exists. dup2 then puts the full device under
  // the same descriptor number, and the writer's writes to it fail with ENOSPC.
  const int fd = FileOutputDefaultSystem()->create(path, flags, mode);
  if (fd < 0) return fd;
  // The file is there under its name; its bytes go to a device that is
  // always full.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0 || dup2(full, fd) < 0) {
    // Kept because close and unlink may change errno before the caller reads it.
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

bool names_target(const char* to) { return s_fault->target.empty() || s_fault->target == to; }

// kTakenMeanwhile: another program's file takes the name, once.
void take_name(const char* to) {
  if (s_fault->kind != WriteFault::Kind::kTakenMeanwhile || s_fault->taken || !names_target(to)) return;
  // Marked before the file is made, so later renames and links go straight through.
  s_fault->taken = true;
  // O_EXCL demands that the name be free; if a file already stands there, the open fails and this
  // throws.
  const int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(std::string("the name cannot be taken: ") + to);
  const size_t length = strlen(WriteFault::kTakenMeanwhileText);
  const bool written = write(fd, WriteFault::kTakenMeanwhileText, length) == static_cast<ssize_t>(length);
  close(fd);
  if (!written) throw std::runtime_error(std::string("the name's file cannot be written: ") + to);
}

int faulty_rename(const char* from, const char* to) {
  if (s_fault->kind == WriteFault::Kind::kCannotReplace && names_target(to)) {
    errno = s_fault->error;
    return -1;
  }
  // Taken before the call is passed on, so the writer's own rename meets the other program's file.
  take_name(to);
  return FileOutputDefaultSystem()->rename(from, to);
}

int faulty_link(const char* from, const char* to) {
  if (s_fault->kind == WriteFault::Kind::kCannotLink && names_target(to)) {
    errno = s_fault->error;
    return -1;
  }
  take_name(to);
  return FileOutputDefaultSystem()->link(from, to);
}

// EINVAL counts as success under every kind of fault; other sync errors are passed on with errno
// untouched.
int faulty_sync(int fd) {
  // The full device cannot be synced; the write before has failed already.
  return FileOutputDefaultSystem()->sync(fd) == 0 || errno == EINVAL ? 0 : -1;
}

FileOutputSystem s_system;

}  // namespace

WriteFault::WriteFault(Kind kind, std::string target, int error) {
  // Thrown before anything is changed, so the fault already in force stays as it is.
  if (s_fault != nullptr) throw std::logic_error("one write fault at a time");
  s_fault = new Fault{kind, std::move(target), error, false};
  // Starts from the system's own table, so entries not replaced below keep working as usual.
  s_system = *FileOutputDefaultSystem();
  s_system.create = faulty_create;
  s_system.sync = faulty_sync;
  s_system.rename = faulty_rename;
  s_system.link = faulty_link;
  FileOutputUseSystem(&s_system);
}

WriteFault::~WriteFault() {
  // The replacements use s_fault without a null check, so they must be taken out of use before it
  // is freed.
  FileOutputUseSystem(nullptr);
  delete s_fault;
  s_fault = nullptr;
}

namespace {

struct Unreadable {
  dev_t device;
  ino_t inode;
  bool folder;  // the folder cannot be entered (else the file cannot be opened)
  int error;
};
Unreadable* s_unreadable = nullptr;

// stat follows symbolic links, so a link to the file is recognised as well. A path that cannot be
// looked up counts as not matching.
bool is_unreadable(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && st.st_dev == s_unreadable->device && st.st_ino == s_unreadable->inode;
}

// Whether the path leads through the folder that cannot be entered: one of
// the folders it names on the way (the working folder for a relative path).
bool through_the_folder(const char* path) {
  const std::string whole = path;
  if (whole.empty()) return false;
  if (whole[0] != '/' && is_unreadable(".")) return true;
  // Tests each leading part but not the whole path: for "/a/b/c" it looks at "/a" and "/a/b". That
  // is why the folder itself can still be looked at.
  for (size_t slash = whole.find('/', 1); slash != std::string::npos; slash = whole.find('/', slash + 1)) {
    if (is_unreadable(whole.substr(0, slash).c_str())) return true;
  }
  return false;
}

bool refused(const char* path) { return s_unreadable->folder ? through_the_folder(path) : is_unreadable(path); }

int faulty_open(const char* path, int flags) {
  if (refused(path)) {
    errno = s_unreadable->error;
    return -1;
  }
  return open(path, flags);
}

int faulty_stat(const char* path, struct stat* st) {
  // An unreadable file can still be looked at; only a folder that cannot be entered makes this
  // call fail.
  if (s_unreadable->folder && refused(path)) {
    errno = s_unreadable->error;
    return -1;
  }
  return stat(path, st);
}

constexpr PlayerFileCalls kFaultyCalls = {faulty_open, faulty_stat};

}  // namespace

ReadFault::ReadFault(const std::string& path, int error) {
  if (s_unreadable != nullptr) throw std::logic_error("one read fault at a time");
  struct stat st {};
  // The lookup records device and inode, so the file or folder must exist when the fault is made.
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no file to make unreadable: " + path);
  s_unreadable = new Unreadable{st.st_dev, st.st_ino, S_ISDIR(st.st_mode), error};
  OpenRegularFileUseCalls(&kFaultyCalls);
}

ReadFault::~ReadFault() {
  OpenRegularFileUseCalls(nullptr);
  delete s_unreadable;
  s_unreadable = nullptr;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  // By default this signal ends the process.
  signal(SIGXFSZ, SIG_IGN);
  if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise the soft
  // one again without privileges.
  const rlimit limit{bytes, saved_.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

}  // namespace qel_test
