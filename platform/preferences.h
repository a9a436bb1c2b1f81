// The application's per-user preferences: a small key-value store kept in one
// text file, holding booleans, integers, strings, arrays and dictionaries.
//
// The file lives in the preferences directory (platform_user_preferences_dir
// for the organisation "Halvex" and the application "QEL1Recomp"), or at the
// path given by platform_prefs_set_path_override. It is read once, at the
// first access, and every change writes the whole file at once: first a
// temporary file beside it, which is then renamed over the old one, so that an
// interrupted write never leaves a broken file behind. The file a write
// replaces stays as "<file>.bak". A link at the path stays a link: the file
// it leads to is the one replaced. A named pipe or a device at the path
// takes the text in place (runtime/file_output.h); a folder there is
// refused with one line on standard error.
//
// The file may have been edited or damaged, so reading treats it as outside
// input: a file over kPlatformPrefsMaxFileBytes is ignored whole, and every
// line that is too long, malformed, too deeply nested or too large is skipped,
// leaving its key absent (the callers then use their defaults). A file that
// was ignored whole is not lost to the first write of the defaults: it is kept
// as "<file>.rejected" (with a line on standard error), which later writes
// leave alone; when it cannot be kept, the write fails and the file stays.
//
// File format: one key per line, "name = value", where the name is 1 to 128
// of the characters A-Z a-z 0-9 _ . - and the value is written like JSON
// without fractions: true, false, a 64-bit integer, a string in double quotes
// (escapes \" \\ \/ \b \f \n \r \t \uXXXX), [value, ...] or {"key": value, ...}.
// Lines beginning with "#" and blank lines are ignored; for a key given twice
// the last line wins.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kPlatformPrefsOrganisation = "Halvex";
constexpr const char* kPlatformPrefsApplication = "QEL1Recomp";
constexpr const char* kPlatformPrefsFileName = "QEL1Recomp.prefs";

constexpr size_t kPlatformPrefsMaxFileBytes = 1u << 20;
constexpr size_t kPlatformPrefsMaxLineBytes = 64u << 10;
constexpr size_t kPlatformPrefsMaxKeyLength = 128;
constexpr size_t kPlatformPrefsMaxStringBytes = 8192;
constexpr size_t kPlatformPrefsMaxItems = 4096;  // entries of one array or dictionary
constexpr size_t kPlatformPrefsMaxKeys = 1024;   // names in the file
constexpr int kPlatformPrefsMaxDepth = 8;        // nesting of arrays and dictionaries

enum class PlatformPrefType : uint8_t { kBool, kInt, kString, kArray, kDict };

struct PlatformPrefValue {
  PlatformPrefType type = PlatformPrefType::kInt;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;
  std::vector<PlatformPrefValue> items;  // array entries, or dictionary values
  std::vector<std::string> keys;         // dictionary keys, one per item

  static PlatformPrefValue Bool(bool value);
  static PlatformPrefValue Int(int64_t value);
  static PlatformPrefValue String(const std::string& value);
  static PlatformPrefValue Array();
  static PlatformPrefValue Dict();

  // A number: an integer or a boolean (as 0 or 1).
  bool is_number() const { return type == PlatformPrefType::kInt || type == PlatformPrefType::kBool; }
  int64_t number() const { return type == PlatformPrefType::kBool ? (boolean ? 1 : 0) : integer; }
  // The value of a dictionary's key; null for a missing key or no dictionary.
  const PlatformPrefValue* find(const std::string& key) const;
  // Sets a dictionary's key (replacing an earlier value) or appends to an array.
  void set(const std::string& key, PlatformPrefValue value);
  void append(PlatformPrefValue value);
};

// A name that the store accepts.
bool platform_prefs_valid_key(const char* key);

// The file in use (the override, else the preferences directory's file);
// empty when there is no preferences directory.
std::string platform_prefs_path();
// Uses this file instead (tests); null or empty removes the override. The
// store reads the new file at the next access.
void platform_prefs_set_path_override(const char* path);

// The stored value, or null when the key is absent. The pointer stays valid
// until the next change of the store.
const PlatformPrefValue* platform_prefs_get(const char* key);
// Stores the value and writes the file. False for an invalid name or when
// the file could not be written (the value is kept in memory all the same).
bool platform_prefs_set(const char* key, const PlatformPrefValue& value);
// Removes the key and writes the file; false as for platform_prefs_set.
bool platform_prefs_remove(const char* key);
// Forgets what was read; the next access reads the file again.
void platform_prefs_reload();
// Why the last write of the file failed (the system's reason, as "Read-only
// file system"); empty when it worked. Each failure is also told on standard
// error as "[prefs] <path>: <reason>; the preferences were not written".
std::string platform_prefs_write_failure();

// One value in the file's notation: parsing needs the whole text to be one
// value (surrounding blanks allowed) within the limits above; formatting
// writes what parsing reads back.
bool platform_prefs_parse_value(const char* text, size_t length, PlatformPrefValue* out);
std::string platform_prefs_format_value(const PlatformPrefValue& value);

// Forgets the store and its override (tests).
void platform_prefs_reset_process_state_for_tests();
