// Small pieces the runtime offers to ports: text and configuration helpers, a
// growable byte array, look-ups in packed asset blocks, a BPS patcher, the
// per-frame WRAM dump, the execution-mode switch and the inert DMA recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct stat;

// Text helpers. Each works in place on a caller's writable string.
// Skips spaces and tabs, cuts at the next `delim`, moves the cursor after it
// (null when there is none) and returns the token; null for a null cursor.
char* NextDelim(char** cursor, int delim);
// The next line with its "#" comment and surrounding blanks removed.
char* NextLineStripComments(char** cursor);
// The next token: "quoted text" without the quotes, or a run up to a blank.
char* NextPossiblyQuotedString(char** cursor);
// Cuts "key = value" at the first "=": the key keeps no trailing blanks and the
// returned value no leading ones; null when there is no "=".
char* SplitKeyValue(char* text);
bool StringEqualsNoCase(const char* a, const char* b);
// The position after `prefix` when `text` starts with it (ignoring case), else null.
const char* StringStartsWithNoCase(const char* text, const char* prefix);
const char* SkipPrefix(const char* text, const char* prefix);
// A new string (free it): the directory part of `path` followed by `name`.
char* ReplaceFilenameWithNewPath(const char* path, const char* name);
// Stores a copy of `text` in the slot and frees what was there.
void StrSet(char** slot, const char* text);
// Accepts 0/1, false/true, no/yes, off/on as whole words, ignoring case. With
// `out`: stores the value and returns 1, or returns 0 for anything else.
// Without: returns the value (0 for anything unrecognised).
int ParseBool(const char* text, bool* out);
// The whole file plus a terminating 0 in a new buffer (free it); null when it
// does not open. Ends the program when memory or reading fails.
uint8_t* ReadWholeFile(const char* path, size_t* length);

// Opening a file that the player or the disk hands over (save memory,
// firmware, music data): only a regular file is opened, and the open itself
// never waits (a named pipe without a writer would block it). On failure the
// result is null, errno tells the open's failure (0 for a file that is no
// regular file), and why (when given) says what is wrong: the system's text,
// or "it is a directory" and the like. *size gets the file's size.
FILE* OpenRegularFileForReading(const char* path, uint64_t* size, char* why, size_t why_size);
// For a path whose open was refused (EACCES): the folder on the way that
// cannot be entered (a look at what is inside it is refused) into folder,
// named as path names it ("." for the working folder); false when every
// folder on the way can be entered (the refusal is the file's own) or when
// that cannot be told.
bool FolderThatCannotBeEntered(const char* path, char* folder, size_t folder_size);
// The calls by which OpenRegularFileForReading and FolderThatCannotBeEntered
// reach the files: the system's open and stat, or a test's own (null puts the
// system's back) that make a file fail to open as one without read
// permission does, or a folder as one that cannot be entered, which no chmod
// gives a test run as root.
struct PlayerFileCalls {
  int (*open)(const char* path, int flags);
  int (*stat)(const char* path, struct stat* st);
};
void OpenRegularFileUseCalls(const PlayerFileCalls* calls);
// What a file of this st_mode is, for a refusal: "it is a directory", "it is
// a named pipe", "it is a device", "it is a socket" or "it is not a regular
// file"; null for a regular file.
const char* DescribeNonRegularFile(unsigned mode);

struct ByteArray {
  uint8_t* data;
  size_t size;
  size_t capacity;
};
void ByteArray_Resize(ByteArray* array, size_t size);
void ByteArray_AppendData(ByteArray* array, const uint8_t* bytes, size_t count);
void ByteArray_Destroy(ByteArray* array);

struct MemBlk {
  const uint8_t* ptr;
  size_t size;
};
// Entry i of a packed index block; {null, 0} when there is none.
MemBlk FindIndexInMemblk(MemBlk block, size_t index);
// Host pointer for a 24-bit address through an address-map block, or null.
const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address);

// Bitwise CRC-32 (the standard polynomial); 0 for length 0.
uint32_t crc32(const void* data, size_t length);
// Applies a "BPS1" patch to `source`. Returns a new buffer (free it) holding
// the target and its length, or null when the patch is malformed, does not
// belong to this source, announces a target larger than kBpsMaxTargetSize or
// any checksum fails.
constexpr uint64_t kBpsMaxTargetSize = 16u << 20;  // the largest image the bus can address
uint8_t* ApplyBps(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                  size_t* out_length);

// Per-frame WRAM dump into a directory, for frames in the window given by
// VEXARECOMP_FRAMEDUMP_START and VEXARECOMP_FRAMEDUMP_END.
void FrameDump_Init(const char* directory);
void framedump_callback(uint32_t frame, const uint8_t* wram);

// Execution mode, decided once per process from VEXARECOMP_EXECUTION_MODE.
enum VexaExecutionMode : int { kExecutionHle = 0, kExecutionLle = 1 };
int vexarecomp_execution_mode(int default_mode);
const char* vexarecomp_execution_mode_name(int mode);

// The DMA recorder's hooks; recording is disabled in this build.
void ppudma_record_dma(int channel, int direction, uint8_t bank);
void ppudma_dump_json(FILE* file);

void util_reset_process_state_for_tests();
