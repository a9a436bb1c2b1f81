#include "runtime/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "runtime/util.h"

namespace {

int system_create(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

int system_sync(int fd) {
#ifdef F_FULLFSYNC
  // Past the drive's own cache; not every file system has it.
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return fsync(fd);
}

int system_sync_folder(const char* folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = system_sync(fd);
  const int error = errno;
  close(fd);
  errno = error;
  return result;
}

int system_link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

int system_rename_noreplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
#endif
}

const FileOutputSystem kSystem = {system_create,      system_sync, rename, unlink, system_sync_folder,
                                  system_link,        system_rename_noreplace};
std::atomic<const FileOutputSystem*> s_system{&kSystem};

const FileOutputSystem& sys() { return *s_system.load(std::memory_order_acquire); }

void set_why(char* why, size_t why_size, const char* text) {
  if (why != nullptr && why_size > 0) snprintf(why, why_size, "%s", text);
}

// Sets errno and why for a failure; returns false.
bool failed(int error, const char* text, char* why, size_t why_size) {
  set_why(why, why_size, text != nullptr ? text : strerror(error));
  errno = error;
  return false;
}

// Adds text to the reason already given (after "; ").
void add_why(char* why, size_t why_size, const char* text) {
  if (why == nullptr || why_size == 0) return;
  const size_t used = strlen(why);
  if (used + 1 < why_size) snprintf(why + used, why_size - used, "%s%s", used > 0 ? "; " : "", text);
}

bool copy_path(char* to, size_t size, const char* from) {
  const int n = snprintf(to, size, "%s", from);
  return n >= 0 && static_cast<size_t>(n) < size;
}

// The folder of path ("." for a bare name).
void folder_of(const char* path, char* folder, size_t size) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    snprintf(folder, size, ".");
  } else if (slash == path) {
    snprintf(folder, size, "/");
  } else {
    snprintf(folder, size, "%.*s", static_cast<int>(slash - path), path);
  }
}

enum class Kind { kNothing, kRegular, kInPlace, kRefused };

struct Resolved {
  Kind kind;
  const char* refusal;  // kRefused: the reason (null: errno's text)
  int error;            // kRefused: errno's value
  mode_t mode;          // the kind of file at the end of the links
};

// Follows the links at path to the file at their end (into target) and says
// what stands there. A link's relative text is taken from the link's folder.
// A path that cannot be looked at counts as nothing there: making the file
// then tells the reason.
Resolved resolve(const char* path, char* target, size_t size) {
  if (!copy_path(target, size, path)) return {Kind::kRefused, nullptr, ENAMETOOLONG, 0};
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(target, &st) != 0) return {Kind::kNothing, nullptr, 0, 0};
    if (S_ISREG(st.st_mode)) return {Kind::kRegular, nullptr, 0, st.st_mode};
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return {Kind::kInPlace, nullptr, 0, st.st_mode};
    // The system's words, as a rename over a folder reported them.
    if (S_ISDIR(st.st_mode)) return {Kind::kRefused, strerror(EISDIR), EISDIR, st.st_mode};
    if (!S_ISLNK(st.st_mode)) return {Kind::kRefused, DescribeNonRegularFile(st.st_mode), EINVAL, st.st_mode};
    if (hops >= 40) return {Kind::kRefused, nullptr, ELOOP, 0};
    char link[kFileOutputPathMax];
    const ssize_t n = readlink(target, link, sizeof(link) - 1);
    if (n < 0) return {Kind::kRefused, nullptr, errno, 0};
    link[n] = '\0';
    if (link[0] == '/') {
      if (!copy_path(target, size, link)) return {Kind::kRefused, nullptr, ENAMETOOLONG, 0};
      continue;
    }
    char folder[kFileOutputPathMax];
    folder_of(target, folder, sizeof(folder));
    const int m = snprintf(target, size, "%s/%s", folder, link);
    if (m < 0 || static_cast<size_t>(m) >= size) return {Kind::kRefused, nullptr, ENAMETOOLONG, 0};
  }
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

// Opens path for writing without waiting (a pipe that nobody reads would
// hold the program here); writes then wait as any stream's do.
bool open_in_place(FileOutput* out, int flags, char* why, size_t why_size) {
  const int fd = open(out->path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0666);
  if (fd < 0) {
    const int error = errno;
    return failed(error, error == ENXIO ? "no program is reading from the pipe" : nullptr, why, why_size);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return failed(error, nullptr, why, why_size);
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    // Something else took the name between the look and the open.
    close(fd);
    return failed(EINVAL, DescribeNonRegularFile(st.st_mode), why, why_size);
  }
  const int now = fcntl(fd, F_GETFL);
  if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  out->file = fdopen(fd, (flags & O_APPEND) != 0 ? "ab" : "wb");
  if (out->file == nullptr) {
    const int error = errno;
    close(fd);
    return failed(error, nullptr, why, why_size);
  }
  out->in_place = true;
  out->emptied = S_ISREG(st.st_mode) && (flags & O_APPEND) == 0;
  if (!S_ISREG(st.st_mode)) ignore_broken_pipes();
  return true;
}

// Clears the record and takes the path; false when there is none or it is
// too long.
bool start(FileOutput* out, const char* path, char* why, size_t why_size) {
  out->file = nullptr;
  out->in_place = out->emptied = false;
  out->path[0] = out->target[0] = out->temp[0] = '\0';
  set_why(why, why_size, "");
  if (path == nullptr || path[0] == '\0') return failed(ENOENT, "no file name", why, why_size);
  if (!copy_path(out->path, sizeof(out->path), path)) {
    out->path[0] = '\0';
    return failed(ENAMETOOLONG, nullptr, why, why_size);
  }
  return true;
}

// A new file of this output's own beside the target: made exclusively, so
// that nothing already there (a link, a pipe, another writer's temporary or
// one left by a crash) is ever written through.
bool create_temp(FileOutput* out, char* why, size_t why_size) {
  static std::atomic<unsigned> s_counter{0};
  const long pid = static_cast<long>(getpid());
  for (int attempt = 0;; ++attempt) {
    const unsigned n = s_counter.fetch_add(1, std::memory_order_relaxed);
    const int m = snprintf(out->temp, sizeof(out->temp), "%s.tmp.%ld.%u", out->target, pid, n);
    if (m < 0 || static_cast<size_t>(m) >= sizeof(out->temp)) return failed(ENAMETOOLONG, nullptr, why, why_size);
    const int fd = sys().create(out->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->file = fdopen(fd, "wb");
      if (out->file != nullptr) return true;
      const int error = errno;
      close(fd);
      sys().remove(out->temp);
      out->temp[0] = '\0';
      return failed(error, nullptr, why, why_size);
    }
    const int error = errno;
    if (error != EEXIST || attempt >= 1000) {
      out->temp[0] = '\0';
      return failed(error, nullptr, why, why_size);
    }
  }
}

// Removes the temporary file; a failure is added to why.
bool remove_temp(FileOutput* out, char* why, size_t why_size) {
  if (out->temp[0] == '\0') return true;
  if (sys().remove(out->temp) == 0 || errno == ENOENT) return true;
  char text[kFileOutputPathMax + 128];
  snprintf(text, sizeof(text), "the unfinished %s could not be removed: %s", out->temp, strerror(errno));
  add_why(why, why_size, text);
  return false;
}

// The commit's failure: the temporary goes, the reason is told.
bool give_up(FileOutput* out, int error, const char* text, char* why, size_t why_size) {
  failed(error, text, why, why_size);
  remove_temp(out, why, why_size);
  errno = error;
  return false;
}

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// Copies the file at from into a whole file at to.
bool copy_whole(const char* from, const char* to, char* why, size_t why_size) {
  FILE* in = OpenRegularFileForReading(from, nullptr, why, why_size);
  if (in == nullptr) return false;
  FileOutput copy;
  if (!FileOutputOpen(&copy, to, why, why_size)) {
    fclose(in);
    return false;
  }
  char buffer[16384];
  bool ok = true;
  errno = 0;
  for (;;) {
    const size_t got = fread(buffer, 1, sizeof(buffer), in);
    if (got > 0 && fwrite(buffer, 1, got, copy.file) != got) ok = false;
    if (got < sizeof(buffer) || !ok) {
      if (ferror(in)) ok = false;
      break;
    }
  }
  fclose(in);
  return FileOutputCommit(&copy, ok, nullptr, why, why_size);
}

// Keeps the file being replaced under the backup name: moved there when the
// path names it, copied when a link led to it (moving it would take it away
// from where the link points). *moved tells which. When it cannot be kept
// the reason goes to why (emptied otherwise), and the file stays where it is.
void keep_backup(FileOutput* out, const char* backup, bool* moved, char* why, size_t why_size) {
  *moved = false;
  set_why(why, why_size, "");
  if (!exists(out->target)) return;  // nothing to keep
  const bool linked = strcmp(out->target, out->path) != 0;
  char reason[kFileOutputPathMax] = "";
  errno = 0;
  if (!linked) {
    *moved = sys().rename(out->target, backup) == 0;
    if (*moved) return;
  } else if (copy_whole(out->target, backup, reason, sizeof(reason))) {
    return;
  }
  const int error = errno != 0 ? errno : EIO;
  if (reason[0] == '\0') snprintf(reason, sizeof(reason), "%s", strerror(error));
  set_why(why, why_size, reason);
}

// Puts the folder's names on the disk; a file system that cannot do that
// for a folder has nothing to do.
bool sync_folder(const char* path, char* why, size_t why_size) {
  char folder[kFileOutputPathMax];
  folder_of(path, folder, sizeof(folder));
  if (sys().sync_folder(folder) == 0 || errno == EINVAL || errno == ENOTSUP) return true;
  const int error = errno;
  char text[kFileOutputPathMax + 128];
  snprintf(text, sizeof(text), "the file is in place, but its folder could not be put on the disk: %s",
           strerror(error));
  return failed(error, text, why, why_size);
}

bool same_folder(const char* a, const char* b) {
  char fa[kFileOutputPathMax];
  char fb[kFileOutputPathMax];
  folder_of(a, fa, sizeof(fa));
  folder_of(b, fb, sizeof(fb));
  return strcmp(fa, fb) == 0;
}

// Flushes and closes the stream; the first failure's errno (or 0).
int finish_file(FileOutput* out, bool written, bool to_disk) {
  int failure = written ? 0 : (errno != 0 ? errno : EIO);
  errno = 0;
  if (fflush(out->file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (ferror(out->file) && failure == 0) failure = EIO;
  if (to_disk && failure == 0 && sys().sync(fileno(out->file)) != 0) failure = errno != 0 ? errno : EIO;
  errno = 0;
  if (fclose(out->file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  out->file = nullptr;
  return failure;
}

}  // namespace

const FileOutputSystem* FileOutputDefaultSystem() { return &kSystem; }

void FileOutputUseSystem(const FileOutputSystem* system) {
  s_system.store(system != nullptr ? system : &kSystem, std::memory_order_release);
}

bool FileOutputOpen(FileOutput* out, const char* path, char* why, size_t why_size) {
  if (!start(out, path, why, why_size)) return false;
  const Resolved r = resolve(out->path, out->target, sizeof(out->target));
  switch (r.kind) {
    case Kind::kRefused:
      out->target[0] = '\0';
      return failed(r.error, r.refusal, why, why_size);
    case Kind::kInPlace:
      return open_in_place(out, 0, why, why_size);
    case Kind::kNothing:
    case Kind::kRegular:
      break;
  }
  return create_temp(out, why, why_size);
}

bool FileOutputOpenStream(FileOutput* out, const char* path, FileOutputStart start_at, char* why, size_t why_size) {
  if (!start(out, path, why, why_size)) return false;
  const Resolved r = resolve(out->path, out->target, sizeof(out->target));
  if (r.kind == Kind::kRefused) {
    out->target[0] = '\0';
    return failed(r.error, r.refusal, why, why_size);
  }
  const int start_flag = start_at == FileOutputStart::kAppend ? O_APPEND : O_TRUNC;
  const int flags = r.kind == Kind::kInPlace ? 0 : O_CREAT | start_flag;
  return open_in_place(out, flags, why, why_size);
}

FILE* FileOutputOpenSwitchStream(const char* path, FileOutputStart start, const char* tag, const char* switch_name) {
  FileOutput out;
  char why[256];
  if (FileOutputOpenStream(&out, path, start, why, sizeof(why))) return out.file;
  if (tag != nullptr) FileOutputTellSwitchFailure(tag, path, switch_name, start, why);
  return nullptr;
}

void FileOutputTellSwitchFailure(const char* tag, const char* path, const char* switch_name, FileOutputStart start,
                                 const char* why) {
  fprintf(stderr, "%s cannot %s %s (%s): %s; that output is off\n", tag != nullptr ? tag : "",
          start == FileOutputStart::kAppend ? "open" : "create", path != nullptr ? path : "",
          switch_name != nullptr ? switch_name : "", why != nullptr ? why : "");
}

bool FileOutputSync(FileOutput* out, char* why, size_t why_size) {
  if (out == nullptr || out->file == nullptr) return failed(EBADF, nullptr, why, why_size);
  errno = 0;
  if (fflush(out->file) != 0) return failed(errno != 0 ? errno : EIO, nullptr, why, why_size);
  struct stat st;
  const int fd = fileno(out->file);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sys().sync(fd) != 0) return failed(errno, nullptr, why, why_size);
  return true;
}

bool FileOutputCommit(FileOutput* out, bool written, const char* backup, char* why, size_t why_size, char* backup_why,
                      size_t backup_why_size) {
  set_why(backup_why, backup_why_size, "");
  if (out == nullptr || out->file == nullptr) return true;
  if (out->in_place) {
    // The first failure is the one told.
    const int failure = finish_file(out, written, false);
    return failure == 0 || failed(failure, nullptr, why, why_size);
  }
  const int failure = finish_file(out, written, true);
  if (failure != 0) return give_up(out, failure, nullptr, why, why_size);

  // What stands at the path now: only the file (or nothing) it was opened
  // for is replaced.
  char now[kFileOutputPathMax];
  const Resolved r = resolve(out->path, now, sizeof(now));
  if (r.kind == Kind::kInPlace || (r.kind == Kind::kRefused && r.mode != 0)) {
    char text[128];
    snprintf(text, sizeof(text), "%s now; it was left as it is", DescribeNonRegularFile(r.mode));
    return give_up(out, S_ISDIR(r.mode) ? EISDIR : EINVAL, text, why, why_size);
  }
  if (r.kind == Kind::kRefused) return give_up(out, r.error, nullptr, why, why_size);
  if (strcmp(now, out->target) != 0) {
    return give_up(out, EINVAL, "it is a link to another file now; it was left as it is", why, why_size);
  }

  // The new file matters more than the copy of the old one: a backup that
  // cannot be made is told apart, and the new file takes the name all the same.
  bool moved = false;
  if (backup != nullptr) keep_backup(out, backup, &moved, backup_why, backup_why_size);
  if (sys().rename(out->temp, out->target) != 0) {
    const int error = errno;
    if (moved && !exists(out->target)) sys().rename(backup, out->target);
    return give_up(out, error, nullptr, why, why_size);
  }
  out->temp[0] = '\0';
  if (!sync_folder(out->target, why, why_size)) return false;
  if (moved && !same_folder(backup, out->target) && !sync_folder(backup, why, why_size)) return false;
  return true;
}

bool FileOutputAbandon(FileOutput* out, char* why, size_t why_size) {
  set_why(why, why_size, "");
  if (out == nullptr || out->file == nullptr) return true;
  if (out->in_place) {
    bool ok = true;
    if (out->emptied) {
      // Only the file this output wrote goes: not a link to it, nor another
      // file that took the name since.
      struct stat mine;
      struct stat there;
      if (fstat(fileno(out->file), &mine) == 0 && lstat(out->path, &there) == 0 && mine.st_dev == there.st_dev &&
          mine.st_ino == there.st_ino) {
        ok = unlink(out->path) == 0;
      } else {
        ok = ftruncate(fileno(out->file), 0) == 0;
      }
      if (!ok) failed(errno, nullptr, why, why_size);
    }
    fclose(out->file);
    out->file = nullptr;
    return ok;
  }
  fclose(out->file);
  out->file = nullptr;
  return remove_temp(out, why, why_size);
}

bool FileOutputRenameWithoutReplacing(const char* from, const char* to) {
  if (sys().link(from, to) == 0) {
    if (sys().remove(from) == 0) return true;
    const int error = errno;
    sys().remove(to);  // the file keeps the one name it had
    errno = error;
    return false;
  }
  bool no_hard_links = errno == EPERM || errno == ENOTSUP;
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
  no_hard_links = no_hard_links || errno == EOPNOTSUPP;
#endif
  if (!no_hard_links) return false;  // EEXIST among them
  if (sys().rename_noreplace(from, to) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;  // EINVAL, ENOSYS: no such rename here
  if (exists(to)) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return sys().rename(from, to) == 0;
}

bool FileOutputWriteWhole(const char* path, const void* data, size_t length, char* why, size_t why_size) {
  FileOutput out;
  if (!FileOutputOpen(&out, path, why, why_size)) return false;
  errno = 0;
  const bool written = length == 0 || fwrite(data, 1, length, out.file) == length;
  return FileOutputCommit(&out, written, nullptr, why, why_size);
}
