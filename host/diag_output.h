// The files that the diagnostics write, and the digests they print.
//
// Every file is written under "<path>.tmp" and moved to its own name only
// when it is complete: whole files at once, the logs that grow frame by frame
// when they are closed at clean-up. A file under its own name is therefore
// never a torn one (after a crash the lines written so far are in the .tmp
// file). A named pipe or a device (a terminal) at the path takes the bytes in
// place as they are written, and a folder there is refused
// (runtime/file_output.h). A folder that does not exist or a full disk turns
// the one output off with one line on standard error; the game goes on.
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
  FileOutput output{};   // the file, its name and "<path>.tmp" written meanwhile
  const char* tag = "";  // names the output in messages, as "[wram-dump]"
};

enum class Qel1DiagOpenMode {
  kReplace,  // the file starts empty (an existing file is replaced at close)
  kAppend,   // the file starts with the existing file's bytes (a stream: nothing)
};

// Opens "<path>.tmp" (or the pipe or device at path) for writing. False with
// the reason in *why (when given) when it cannot be created or is refused;
// nothing is printed.
bool Qel1DiagOutputOpen(Qel1DiagOutput* out, const char* tag, const char* path, Qel1DiagOpenMode mode,
                        std::string* why);
bool Qel1DiagOutputIsOpen(const Qel1DiagOutput* out);
// The same (replacing), for the output a switch names: when the file cannot
// be created, one line on standard error ("<tag> cannot create <path>
// (<switch>): <reason>; that output is off").
bool Qel1DiagOutputOpenForSwitch(Qel1DiagOutput* out, const char* tag, const char* path, const char* switch_name);

// Writing: false when the output is closed or the write failed. The first
// failure prints one line naming the file and the reason, removes the
// unfinished file and closes the output, so later writes do nothing.
bool Qel1DiagOutputWrite(Qel1DiagOutput* out, const void* data, size_t length);
bool Qel1DiagOutputPrintf(Qel1DiagOutput* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Qel1DiagOutputFlush(Qel1DiagOutput* out);

// Finishes the file and moves it to its name. True when it is in place, or
// when nothing was open; false (with the one line on standard error) when
// the last bytes could not be written or the file could not be moved, in
// which case the unfinished file is removed.
bool Qel1DiagOutputClose(Qel1DiagOutput* out);

// Drops the unfinished file without moving it into place (an output that
// must not appear, as half of a pair whose other half failed).
void Qel1DiagOutputAbandon(Qel1DiagOutput* out);

// Writes a whole file under "<path>.tmp" and moves it to path (a pipe or a
// device takes it in place). False with the reason in *why (when given); no
// file is left behind then.
bool Qel1DiagWriteWholeFile(const char* path, const void* data, size_t length, std::string* why);

// Creates a folder (0777 less the process's mask); an existing folder is
// fine. False with the reason in *why.
bool Qel1DiagMakeFolder(const char* path, std::string* why);
