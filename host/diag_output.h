// The files that the diagnostics write, and the digests they print.
//
// A log or record that grows as the game runs is a stream: it is written at
// its own path as it goes (created or emptied, or appended to), and each line
// reaches the file whole as soon as it is complete, so that after a crash the
// file holds every line written before it and `tail -f` follows it (a log
// that is flushed every so many lines holds its lines until then, and still
// never ends on a part of one). A file written at once goes through a
// temporary file and replaces the old one only when complete
// (runtime/file_output.h). A named pipe or a device (a terminal) at the path
// takes the bytes in place, and a folder there is refused. A folder that
// does not exist or a full disk turns the one output off with one line on
// standard error; the game goes on.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/file_output.h"

// The starting value of every 64-bit FNV-1a hash of the diagnostics (not the
// published offset basis 0xCBF29CE484222325); the prime is 0x100000001B3.
constexpr uint64_t kQel1DiagHashSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kQel1DiagHashPrime = 0x100000001B3ull;

// FNV-1a over bytes (for each byte: xor, then multiply), continuing from hash.
inline uint64_t Qel1Fnv1a64(const void* data, size_t length, uint64_t hash = kQel1DiagHashSeed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    hash ^= p[i];
    hash *= kQel1DiagHashPrime;
  }
  return hash;
}

// SHA-256 of data as 64 lower-case hexadecimal digits and a terminating NUL.
void Qel1Sha256Hex(const void* data, size_t length, char text[65]);

// One growing output file. A default-constructed record is closed.
struct Qel1DiagOutput {
  FileOutput output{};      // the stream and its name
  const char* tag = "";     // names the output in messages, as "[wram-dump]"
  char* buffer = nullptr;   // the stream's buffer, which holds a whole line
  bool hold = false;        // lines wait in the buffer until a flush (Qel1DiagOutputHoldLines)
  size_t held = 0;          // bytes in the buffer since the last flush, while holding
  bool mid_line = false;    // while holding: the last text written did not end a line
  // A file that this output made or emptied, closed after a failed write:
  // which file it is, so that abandoning the output still takes it away.
  bool failed_file = false;
  dev_t failed_device = 0;
  ino_t failed_inode = 0;
};

enum class Qel1DiagOpenMode {
  kReplace,  // the file starts empty
  kAppend,   // the lines go after the existing file's (a pipe or a device: as they come)
};

// Opens the stream at path for writing. False with the reason in *why (when
// given) when it cannot be created or is refused; nothing is printed.
bool Qel1DiagOutputOpen(Qel1DiagOutput* out, const char* tag, const char* path, Qel1DiagOpenMode mode,
                        std::string* why);
bool Qel1DiagOutputIsOpen(const Qel1DiagOutput* out);
// The same (replacing), for the output a switch names: when the file cannot
// be created, one line on standard error ("<tag> cannot create <path>
// (<switch>): <reason>; that output is off").
bool Qel1DiagOutputOpenForSwitch(Qel1DiagOutput* out, const char* tag, const char* path, const char* switch_name);

// Writing: false when the output is closed or the write failed. The bytes of
// one Qel1DiagOutputWrite (a record), and text whose format ends in a line
// feed together with the rest of its line (up to 64 KiB), are flushed at
// once (unless the output holds its lines, below), so that they reach the
// file whole. The first failure prints one line naming the file and the
// reason and closes the output (what was written before stays in the file),
// so later writes do nothing.
bool Qel1DiagOutputWrite(Qel1DiagOutput* out, const void* data, size_t length);
bool Qel1DiagOutputPrintf(Qel1DiagOutput* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Qel1DiagOutputFlush(Qel1DiagOutput* out);

// For a log that is flushed every so many lines: from now on the lines of
// Qel1DiagOutputPrintf wait in the output's buffer until Qel1DiagOutputFlush
// (or a close), except that a line that would not fit in what is left of the
// buffer (or one written in pieces, which may take all of it) first sends the
// lines before it. The file thus still ends on a whole line whenever it is
// read or the program dies (lines up to 64 KiB); it lacks at most the lines
// since the last flush. A record of Qel1DiagOutputWrite still goes at once,
// with the lines before it. An output opened again flushes each line again.
void Qel1DiagOutputHoldLines(Qel1DiagOutput* out);

// Flushes and closes the file. True when it is whole, or when nothing was
// open; false (with the one line on standard error) when the last bytes
// could not be written.
bool Qel1DiagOutputClose(Qel1DiagOutput* out);

// Closes the output and removes the file it created or emptied (an output
// that must not appear, as half of a pair whose other half failed); an
// appended file, a pipe or a device simply ends.
void Qel1DiagOutputAbandon(Qel1DiagOutput* out);

// Writes a whole file through a temporary file that replaces path once
// complete (a pipe or a device takes it in place). False with the reason in
// *why (when given); no file is left behind then.
bool Qel1DiagWriteWholeFile(const char* path, const void* data, size_t length, std::string* why);

// Creates a folder (0777 less the process's mask); an existing folder is
// fine. False with the reason in *why.
bool Qel1DiagMakeFolder(const char* path, std::string* why);
