// Fuzz target: the zipped music pack's unpacking (Qel1Msu1ExtractArchive)
// with a limit of 1 MiB. The input is the archive. Whatever the outcome, the
// destination may hold only folders and regular files, together at most the
// limit, and nothing may appear beside it; an archive refused while its
// entries are checked leaves the destination empty.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "macos/msu1_chooser.h"
#include "testsupport/fuzz_input.h"

namespace {

constexpr uint64_t kLimit = 1u << 20;

// Bytes of the regular files below the folder, or -1 for anything else there.
int64_t tree_bytes(const std::string& folder, size_t* entries) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int64_t total = 0;
  while (const dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    ++*entries;
    const std::string path = folder + "/" + e->d_name;
    struct stat st;
    int64_t bytes = -1;
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) bytes = st.st_size;
      if (S_ISDIR(st.st_mode)) bytes = tree_bytes(path, entries);
    }
    if (bytes < 0) {
      total = -1;
      break;
    }
    total += bytes;
  }
  closedir(dir);
  return total;
}

bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True for the refusals of the check of the entries, which comes before
// anything is unpacked. Told apart by the whole form of the message: an entry
// named in another message (a file that could not be written) may hold any
// of their words.
bool refused_while_checking(const std::string& error) {
  if (starts_with(error, "the archive has more than ")) return ends_with(error, " entries");
  return starts_with(error, "the archive entry \"") &&
         (ends_with(error, "\" would be written outside the pack folder") ||
          ends_with(error, "\" is a link or a special file"));
}

// True when the scratch holds nothing but the archive and the destination
// (whose contents tree_bytes has checked).
bool only_archive_and_destination(const std::string& scratch) {
  DIR* dir = opendir(scratch.c_str());
  if (dir == nullptr) return false;
  bool only = true;
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strcmp(name, "pack.msu1") != 0 &&
        strcmp(name, "unpacked") != 0) {
      only = false;
    }
  }
  closedir(dir);
  struct stat st;
  return only && lstat((scratch + "/pack.msu1").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         lstat((scratch + "/unpacked").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel_test::fuzz_clear_scratch();
  const std::string archive = qel_test::fuzz_write("pack.msu1", data, size);
  const std::string destination = qel_test::fuzz_scratch() + "/unpacked";
  if (archive.empty() || mkdir(destination.c_str(), 0755) != 0) abort();
  std::string error;
  const bool unpacked = Qel1Msu1ExtractArchive(archive.c_str(), destination.c_str(), kLimit, &error);
  if (!unpacked && error.empty()) abort();
  size_t entries = 0;
  const int64_t bytes = tree_bytes(destination, &entries);
  if (bytes < 0 || static_cast<uint64_t>(bytes) > kLimit) abort();
  const bool refused_by_check = refused_while_checking(error);
  if (refused_by_check && entries != 0) abort();
  if (!only_archive_and_destination(qel_test::fuzz_scratch())) abort();
  return 0;
}
