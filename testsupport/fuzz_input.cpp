/*
 * Cuts one fuzz input into parts and keeps the files made from them in a scratch folder that lasts
 * as long as the process. The plain write functions write on each call, while FuzzFolder remembers
 * what it last wrote and skips a file that would not change. For a FuzzFolder the order for each
 * input is begin(), the puts, then sweep(), which removes what was not put again.
 */
#include "testsupport/fuzz_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel_test {

namespace {

// sizeof counts the terminating NUL, which is not part of the separator: 11 - 1 = 10 bytes.
constexpr size_t kSeparatorLength = sizeof(kFuzzPartSeparator) - 1;

// A variable set to an empty string counts as unset.
std::string scratch_root() {
  const char* env = getenv("QEL1_FUZZ_TMPDIR");
  if (env != nullptr && env[0] != '\0') return env;
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  env = getenv("TMPDIR");
  return env != nullptr && env[0] != '\0' ? env : "/tmp";
}

// Returning 0 keeps nftw walking, so an entry that cannot be removed does not stop the rest.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Owns the folder: an empty path means that it could not be created, and the destructor then
// removes nothing.
struct Scratch {
  std::string path;
  Scratch() {
    std::string pattern = scratch_root() + "/qel1-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
      path = buffer.data();
    } else {
      fprintf(stderr, "[fuzz] no scratch folder under %s\n", scratch_root().c_str());
    }
  }
  ~Scratch() {
    if (!path.empty()) fuzz_remove_tree(path);
  }
};

}  // namespace

// The parts point into `data`, which must outlive them. For "a", the separator and "b" (12 bytes),
// the first part has length 1, `at` moves on by 11, and the 1 byte left is the last part.
std::vector<FuzzPart> fuzz_parts(const uint8_t* data, size_t size, size_t max_parts) {
  std::vector<FuzzPart> parts;
  if (max_parts == 0) return parts;
  const uint8_t* at = data;
  size_t left = size;
  // The + 1 keeps a place for the last part, pushed after the loop; with max_parts 1 the input is
  // not searched at all.
  while (parts.size() + 1 < max_parts) {
    const void* found = left >= kSeparatorLength ? memmem(at, left, kFuzzPartSeparator, kSeparatorLength) : nullptr;
    if (found == nullptr) break;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(found) - at);
    parts.push_back({at, length});
    at += length + kSeparatorLength;
    left -= length + kSeparatorLength;
  }
  // Pushed even when nothing is left, so empty input gives one empty part and a separator at the
  // end gives an empty last part.
  parts.push_back({at, left});
  return parts;
}

std::vector<uint8_t> fuzz_join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.insert(out.end(), kFuzzPartSeparator, kFuzzPartSeparator + kSeparatorLength);
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

const std::string& fuzz_scratch() {
  static Scratch scratch;
  return scratch.path;
}

namespace {

// Writes the bytes to path, then zeros (a hole) up to length when that is
// longer. Written over in place and then cut to length, so that a file
// rewritten at its size keeps its pages.
bool write_file(const std::string& path, const uint8_t* data, size_t size, size_t length) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The first cut drops old bytes past the data, so that the extension reads as zeros. With a
  // 100-byte file, size 10 and length 50, extending or cutting straight to 50 would leave old
  // bytes in 10 to 49.
  bool cut = ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (cut && length > size) cut = ftruncate(fd, static_cast<off_t>(length)) == 0;
  close(fd);
  return done == size && cut;
}

}  // namespace

std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = fuzz_scratch() + "/" + name;
  return write_file(path, data, size, size) ? path : "";
}

std::string fuzz_write(const std::string& name, const std::vector<uint8_t>& bytes) {
  return fuzz_write(name, bytes.data(), bytes.size());
}

std::string fuzz_write(const std::string& name, const std::string& text) {
  return fuzz_write(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool fuzz_read(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buffer[16384];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  close(fd);
  // read ends with 0 at the end of the file and -1 on an error; after an error *bytes holds what
  // was read until then.
  return n == 0;
}

void fuzz_clear_scratch() {
  const std::string& root = fuzz_scratch();
  if (root.empty()) return;
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  // Names are collected first, so that the folder does not change while readdir walks it.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = root + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      fuzz_remove_tree(path);
    } else {
      unlink(path.c_str());
    }
  }
}

void fuzz_remove_tree(const std::string& path) {
  // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed;
  // FTW_PHYS keeps the walk from following links. At most 16 folders are held open at once.
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

FuzzFolder::FuzzFolder(const std::string& name) : path_(name.empty() ? fuzz_scratch() : fuzz_scratch() + "/" + name) {
  if (!name.empty()) mkdir(path_.c_str(), 0755);
}

void FuzzFolder::begin() {
  for (auto& [name, file] : files_) file.put = false;
}

std::string FuzzFolder::put(const std::string& name, const uint8_t* data, size_t size, size_t length) {
  const std::string path = path_ + "/" + name;
  if (length < size) length = size;
  File& file = files_[name];
  file.put = true;
  // A new entry already equals an empty file of length 0, so for that case the lstat below decides
  // whether to write. The check compares with the remembered bytes and does not read the file
  // back.
  if (file.length == length && file.bytes.size() == size && (size == 0 || memcmp(file.bytes.data(), data, size) == 0)) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  if (!write_file(path, data, size, length)) {
    // After a failed write the contents on disk are unknown; forgetting the entry makes the next
    // put write again.
    files_.erase(name);
    return "";
  }
  file.bytes.assign(data, data + size);
  file.length = length;
  return path;
}

void FuzzFolder::sweep() {
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->second.put) {
      ++it;
    } else {
      unlink((path_ + "/" + it->first).c_str());
      it = files_.erase(it);
    }
  }
}

}  // namespace qel_test
