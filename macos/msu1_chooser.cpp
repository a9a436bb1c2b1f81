/*
 * Turns a music pack picked by the user, either a folder, a .pcm file inside one or an archive,
 * into a pack folder whose path is saved as a preference and returned. A folder is used where it
 * lies, while an archive is unpacked below the application-support folder. Unpacking reads the
 * archive twice: the first pass judges the entries without writing, the second writes them into a
 * temporary sibling folder. That folder takes the final name by renaming only once a first track
 * is found in it. Failures travel up as text in an error string, and the choice functions at the
 * end show them in a message box.
 */
#include "macos/msu1_chooser.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "macos/file_chooser.h"
#include "macos/preferences.h"
#include "macos/save_ram.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/preferences.h"

namespace {

// Follows links, so a link to a folder counts as a folder here, unlike in make_folders, which uses
// lstat.
bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ends_with(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  // The length test must come first: with a text shorter than the suffix, the unsigned subtraction
  // would wrap round.
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Splits at slashes and drops empty and "." parts, so "a//./b" gives "a" and "b" and "./" gives
// nothing. A ".." part is kept, because the name check looks for it in this list.
std::vector<std::string> components(const char* name) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* c = name;; ++c) {
    if (*c == '/' || *c == '\0') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (*c == '\0') break;
    } else {
      part += *c;
    }
  }
  return parts;
}

std::string read_error(archive* a) {
  const char* text = a != nullptr ? archive_error_string(a) : nullptr;
  return std::string("the archive could not be read: ") + (text != nullptr ? text : "unknown error");
}

// An open archive, closed and freed with the object.
class ArchiveReader {
 public:
  explicit ArchiveReader(const char* path) : archive_(archive_read_new()) {
    if (archive_ == nullptr) return;
    archive_read_support_format_zip(archive_);
    // Only a regular file, opened without waiting on a pipe.
    switch (platform_open_regular_file(path, &file_)) {
      case PlatformOpenResult::kOpened:
        // Through the descriptor: the reader can seek in it and so reads the
        // zip's central directory, which holds the entries' kinds.
        opened_ = archive_read_open_fd(archive_, fileno(file_), 64 * 1024) == ARCHIVE_OK;
        break;
      case PlatformOpenResult::kMissing:
        why_ = std::string("the archive could not be read: ") + strerror(errno);
        break;
      case PlatformOpenResult::kNotRegular:
        why_ = "the archive could not be read: it is not a regular file";
        break;
    }
  }
  ~ArchiveReader() {
    // The archive goes first because it reads through the descriptor that file_ owns; libarchive
    // does not close a descriptor given to it this way.
    if (archive_ != nullptr) archive_read_free(archive_);
    if (file_ != nullptr) fclose(file_);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool opened() const { return opened_; }
  archive* get() const { return archive_; }
  // why_ is set only when the file itself could not be opened; otherwise the text comes from
  // libarchive, and read_error copes with a null archive.
  std::string error() const { return why_.empty() ? read_error(archive_) : why_; }

 private:
  archive* archive_;
  FILE* file_ = nullptr;
  bool opened_ = false;
  std::string why_;  // why the file was not opened
};

// Visits the archive's entries in order; stops at the first visit that fails.
template <typename Visit>
bool for_each_entry(const char* archive_path, std::string* error, Visit visit) {
  ArchiveReader reader(archive_path);
  if (!reader.opened()) {
    *error = reader.error();
    return false;
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    // The end of the archive is the only successful way out, so an archive without entries also
    // succeeds.
    if (status == ARCHIVE_EOF) return true;
    // A warning still leaves a usable entry, so the visit goes ahead; any other status ends the
    // walk.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      *error = reader.error();
      return false;
    }
    // The visitor has to fill in the error text before it returns false, since nothing is added
    // here.
    if (!visit(reader.get(), entry)) return false;
  }
}

// A file or a folder, not a link or anything else.
bool plain_entry(archive_entry* entry) {
  // A hard link can carry the type of a regular file, so the type alone is not enough and both
  // link fields are tested too.
  const mode_t type = archive_entry_filetype(entry);
  return archive_entry_hardlink(entry) == nullptr && archive_entry_symlink(entry) == nullptr &&
         (type == AE_IFREG || type == AE_IFDIR);
}

// Every entry of the archive is checked before anything is written.
bool check_entries(const char* archive_path, uint64_t max_total_bytes, std::string* error) {
  uint64_t total = 0;
  size_t count = 0;
  return for_each_entry(archive_path, error, [&](archive* a, archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    const std::string shown = name != nullptr ? name : "";
    // Counts before comparing, so an archive with exactly the maximum number of entries passes.
    if (++count > kQel1Msu1MaxArchiveEntries) {
      *error = "the archive has more than " + std::to_string(kQel1Msu1MaxArchiveEntries) + " entries";
      return false;
    }
    if (!Qel1Msu1ArchiveEntryNameSafe(name)) {
      *error = "the archive entry \"" + shown + "\" would be written outside the pack folder";
      return false;
    }
    if (!plain_entry(entry)) {
      *error = "the archive entry \"" + shown + "\" is a link or a special file";
      return false;
    }
    // Sizes are summed only where the archive declares them. An entry without a declared size
    // passes here and is held to the limit by extract_file, which counts the bytes it really gets.
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry)) {
      const int64_t size = archive_entry_size(entry);
      // total never exceeds the limit, so the subtraction cannot wrap, while adding first could
      // overflow. With a limit of 100 and a total of 60, an entry of 50 is refused because 50 >
      // 40.
      if (size < 0 || static_cast<uint64_t>(size) > max_total_bytes - total) {
        *error = "the archive unpacks to more than " + std::to_string(max_total_bytes) + " bytes";
        return false;
      }
      total += static_cast<uint64_t>(size);
    }
    if (archive_read_data_skip(a) != ARCHIVE_OK) {
      *error = read_error(a);
      return false;
    }
    return true;
  });
}

// Creates the folders of parts (all of them, or all but the last) below the
// destination, refusing any that is not a real folder (a link, say).
bool make_folders(const std::string& destination, const std::vector<std::string>& parts, size_t count,
                  std::string* path_out, std::string* error) {
  std::string path = destination;
  for (size_t i = 0; i < count; ++i) {
    // One level at a time, because mkdir does not create missing parents. With a count of 0, for a
    // file at the top of the archive, the path stays the destination itself.
    path += "/" + parts[i];
    // An existing name is no error, since several entries usually share a folder; the lstat below
    // decides whether it really is one.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "could not create " + path + ": " + strerror(errno);
      return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      *error = path + " is not a folder";
      return false;
    }
  }
  *path_out = path;
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      // A signal before anything was written is no failure, so the same bytes are tried again.
      // After a real failure errno is left for the caller's message.
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

constexpr size_t kCopyBufferBytes = 256 * 1024;

// buffer: the unpacking's copy buffer of kCopyBufferBytes, one for all its
// files (most entries are far smaller than it).
bool extract_file(archive* a, const std::string& path, uint64_t max_total_bytes, uint64_t* total, uint8_t* buffer,
                  std::string* error) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a link. O_TRUNC lets a later
  // entry of the same name replace the earlier one, though the bytes of both count towards the
  // total.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "could not create " + path + ": " + strerror(errno);
    return false;
  }
  bool ok = true;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, kCopyBufferBytes);
    if (n == 0) break;
    if (n < 0) {
      *error = read_error(a);
      ok = false;
      break;
    }
    // Tested before writing, against the total of all files so far, so the limit holds whatever
    // sizes the entries declared.
    if (static_cast<uint64_t>(n) > max_total_bytes - *total) {
      *error = "the archive unpacks to more than " + std::to_string(max_total_bytes) + " bytes";
      ok = false;
      break;
    }
    *total += static_cast<uint64_t>(n);
    if (!write_all(fd, buffer, static_cast<size_t>(n))) {
      *error = "could not write " + path + ": " + strerror(errno);
      ok = false;
      break;
    }
  }
  close(fd);
  // A partly written file is removed; files finished earlier stay, and the caller discards the
  // whole folder.
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace

bool Qel1Msu1ArchiveEntryNameSafe(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '/') return false;
  // Any ".." part is refused, even in "a/../b", which would stay inside; a name such as "a..b"
  // passes because whole parts are compared.
  for (const std::string& part : components(name)) {
    if (part == "..") return false;
  }
  return true;
}

bool Qel1Msu1ExtractArchive(const char* archive_path, const char* destination, uint64_t max_total_bytes,
                            std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (archive_path == nullptr || destination == nullptr || !is_directory(destination)) {
    *error = "the pack folder does not exist";
    return false;
  }
  if (!check_entries(archive_path, max_total_bytes, error)) return false;
  uint64_t total = 0;
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBufferBytes]);
  return for_each_entry(archive_path, error, [&](archive* a, archive_entry* entry) {
    // The archive may have changed since it was checked: check again.
    const char* name = archive_entry_pathname(entry);
    if (!Qel1Msu1ArchiveEntryNameSafe(name) || !plain_entry(entry)) {
      *error = "the archive changed while it was unpacked";
      return false;
    }
    const std::vector<std::string> parts = components(name);
    // A name such as "./" has no parts. It stands for the destination itself, and going on would
    // call back() on an empty list.
    if (parts.empty()) return true;
    std::string path;
    if (archive_entry_filetype(entry) == AE_IFDIR) return make_folders(destination, parts, parts.size(), &path, error);
    // The && also fixes the order: make_folders fills in path before extract_file's arguments are
    // built from it.
    return make_folders(destination, parts, parts.size() - 1, &path, error) &&
           extract_file(a, path + "/" + parts.back(), max_total_bytes, &total, buffer.get(), error);
  });
}

bool Qel1Msu1UnpackArchiveInto(const char* archive_path, const std::string& folder, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // The files of a pack in use stay as they are (the running program reads
  // them): the archive goes into a new folder, which then takes the place of
  // the old one; the old files are only unlinked.
  const std::string stamp = std::to_string(getpid());
  // Both temporary names lie beside the final folder, so the renames stay within one parent
  // directory. For a folder "Album" and process 4242 they are "Album.unpacking-4242" and
  // "Album.replaced-4242".
  const std::string fresh = folder + ".unpacking-" + stamp;
  const std::string old = folder + ".replaced-" + stamp;
  std::error_code failure;
  // Clears what an earlier process with the same number may have left, so that no stale track ends
  // up in the new pack.
  std::filesystem::remove_all(fresh, failure);
  // Also creates the missing parents, which the final rename relies on. The call resets failure,
  // so the test below sees only its own result.
  std::filesystem::create_directories(fresh, failure);
  if (failure) {
    *error = failure.message();
    return false;
  }
  auto give_up = [&](const std::string& reason) {
    std::error_code ignored_failure;
    std::filesystem::remove_all(fresh, ignored_failure);
    *error = reason;
    return false;
  };
  std::string reason;
  if (!Qel1Msu1ExtractArchive(archive_path, fresh.c_str(), kQel1Msu1MaxArchiveBytes, &reason)) {
    return give_up(reason.empty() ? "The archive extractor failed." : reason);
  }
  // Tested before the existing folder is touched, so an archive without a first track at its top
  // level never displaces a pack already there.
  if (!Qel1Msu1FolderHasFirstTrack(fresh)) return give_up("The archive does not contain track-1.pcm.");
  const bool had_folder = std::filesystem::exists(folder, failure);
  if (had_folder && rename(folder.c_str(), old.c_str()) != 0) {
    return give_up("could not replace " + folder + ": " + strerror(errno));
  }
  if (rename(fresh.c_str(), folder.c_str()) != 0) {
    // Saved at once, because the rename that puts the old folder back may change errno.
    const std::string why = strerror(errno);
    if (had_folder) rename(old.c_str(), folder.c_str());
    return give_up("could not move the unpacked pack to " + folder + ": " + why);
  }
  // The new pack is already in place, so a failure to delete the old one does not change the
  // result.
  if (had_folder) std::filesystem::remove_all(old, failure);
  return true;
}

bool Qel1Msu1FolderHasFirstTrack(const std::string& folder) {
  for (const char* track : {"track-1.pcm", "qel_msu-1.pcm"}) {
    if (access((folder + "/" + track).c_str(), R_OK) == 0) return true;
  }
  return false;
}

std::string Qel1Msu1ArchiveDestination(const char* archive_path) {
  const std::string support = platform_application_support_dir();
  if (support.empty() || archive_path == nullptr) return std::string();
  std::string name = std::filesystem::path(archive_path).filename().string();
  const size_t dot = name.rfind('.');
  // Only the last extension goes: "Album.v2.msu1" gives "Album.v2". A name like ".msu1" becomes
  // empty and takes the fallback below, as do "." and "..", which would lead out of a folder of
  // its own.
  if (dot != std::string::npos) name.resize(dot);
  if (name.empty() || name == "." || name == "..") name = "MusicPack";
  return support + "/" + kPlatformPrefsOrganisation + "/" + kPlatformPrefsApplication + "/MSU1/" + name;
}

void ShowMsuError(const char* reason) {
  // A signal while the box is up ends the program at once: nothing the game
  // saved may be waiting then.
  Qel1SaveRamFlush();
  platform_show_error(kQel1Msu1AlertTitle, reason != nullptr && reason[0] != '\0' ? reason : "Unknown error",
                      nullptr);
}

// Returns a strdup copy that the caller must free, or null after the reason has been shown.
char* Qel1MacUseMsu1Choice(const char* chosen) {
  if (chosen == nullptr || chosen[0] == '\0') {
    ShowMsuError(nullptr);
    return nullptr;
  }
  std::string folder = chosen;
  if (is_directory(folder) || ends_with(folder, ".pcm")) {
    // Any .pcm file stands for the folder it lies in; whether that folder holds a first track is
    // tested next.
    if (!is_directory(folder)) folder = std::filesystem::path(folder).parent_path().string();
    if (!Qel1Msu1FolderHasFirstTrack(folder)) {
      ShowMsuError("The selected folder does not contain track-1.pcm.");
      return nullptr;
    }
  } else {
    folder = Qel1Msu1ArchiveDestination(chosen);
    if (folder.empty()) {
      ShowMsuError("There is no application-support folder to unpack the archive into.");
      return nullptr;
    }
    std::string error;
    if (!Qel1Msu1UnpackArchiveInto(chosen, folder, &error)) {
      ShowMsuError(error.c_str());
      return nullptr;
    }
  }
  // Reached only with a folder that passed the first-track test, so a failed choice leaves the
  // saved preference as it was.
  Qel1MacSetSavedMsu1(folder.c_str());
  return strdup(folder.c_str());
}

char* Qel1MacChooseMsu1() {
  const Qel1ChooserRequest request{kQel1Msu1ChooserTitle, "MSU-1 music pack (.msu1 archive, or track-1.pcm of a folder)",
                                   "*.msu1 *.zip *.pcm"};
  std::string chosen;
  std::string failure;
  switch (Qel1RunFileChooser(request, &chosen, &failure)) {
    case Qel1ChooserResult::kChosen:
      return Qel1MacUseMsu1Choice(chosen.c_str());
    case Qel1ChooserResult::kCancelled:
      // Cancelling is not an error, so this is the one listed result that gives null without a
      // message.
      return nullptr;
    case Qel1ChooserResult::kNoTool:
      ShowMsuError((std::string(kQel1NoChooserText) + " " + kQel1Msu1ChooserMessage +
                    " Name the pack folder in QEL1_MSU1_PACK instead.")
                       .c_str());
      return nullptr;
    case Qel1ChooserResult::kFailed:
      ShowMsuError(("The file chooser failed: " + failure + ".").c_str());
      return nullptr;
  }
  return nullptr;
}
