// The MSU-1 pack chooser: the player picks a pack folder or a zipped pack
// (".msu1"); a zipped pack is unpacked into the application-support folder
// "Halvex/QEL1Recomp/MSU1/<archive name without extension>" (into a new folder
// that then replaces an older one of that name, so that a pack still playing
// from it is not rewritten). The chosen folder is stored as QEL1Msu1Directory
// and takes effect at the next start.
//
// Unpacking is done here with libarchive, not by an outside tool, and treats
// the archive as outside input: before anything is written every entry is
// checked, and the whole archive is refused when an entry has an absolute
// path or a ".." component, is a link or any other kind of entry than a file
// or a folder, when it has more than kQel1Msu1MaxArchiveEntries entries, or
// when its files add up to more than the size limit (checked again while the
// data is written, since sizes in a zip may be missing). Files are created
// with O_NOFOLLOW below folders that are checked not to be links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* kQel1Msu1ChooserTitle = "Choose an MSU-1 music pack";
constexpr const char* kQel1Msu1ChooserMessage = "Select a .msu1 archive or an extracted PCM folder.";
constexpr const char* kQel1Msu1AlertTitle = "Unable to use MSU-1 music pack";
constexpr uint64_t kQel1Msu1MaxArchiveBytes = 4ull << 30;
constexpr size_t kQel1Msu1MaxArchiveEntries = 4096;

// Runs the panel and applies the choice (Qel1MacUseMsu1Choice). Returns the
// pack folder as a new text from malloc (the caller frees it), or null on
// cancel or failure; every failure is shown with ShowMsuError.
char* Qel1MacChooseMsu1();

// What the chooser does with a chosen path: a folder must hold a readable
// "track-1.pcm" or "qel_msu-1.pcm"; a chosen ".pcm" file stands for its
// folder (the panels here choose files only); any other file is unpacked as
// a zipped pack. On success the folder is stored and returned (malloc).
char* Qel1MacUseMsu1Choice(const char* chosen);

// The alert "Unable to use MSU-1 music pack" with the reason ("Unknown error"
// when null or empty); also written to standard error.
void ShowMsuError(const char* reason);

// The unpacking folder for an archive path: "<application support>/Halvex/
// QEL1Recomp/MSU1/<name without extension>" ("MusicPack" when that name is
// empty, "." or ".."); empty when there is no application-support folder.
std::string Qel1Msu1ArchiveDestination(const char* archive_path);

// A relative entry name without ".." components.
bool Qel1Msu1ArchiveEntryNameSafe(const char* name);

// Unpacks the zip archive into the existing destination folder under the
// rules above; false with the reason.
bool Qel1Msu1ExtractArchive(const char* archive_path, const char* destination, uint64_t max_total_bytes,
                            std::string* error);

// Unpacks the archive into a new folder beside folder and, once it holds a
// first track, puts it in folder's place (the old folder and its files are
// removed, never rewritten: a pack that plays from them keeps playing). False
// with the reason, and folder as it was.
bool Qel1Msu1UnpackArchiveInto(const char* archive_path, const std::string& folder, std::string* error);

// True when "track-1.pcm" or "qel_msu-1.pcm" in the folder is readable.
bool Qel1Msu1FolderHasFirstTrack(const std::string& folder);
