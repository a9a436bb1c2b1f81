// Work-RAM dumps: chosen ranges of WRAM, copied after every emulated frame of
// a window of frames into one binary payload file, each copy described by a
// line of a JSON-lines index beside it ("<payload>.jsonl") with its SHA-256.
//
// Environment (read at set-up):
//   QEL1_WRAM_DUMP         "first-last": the window of relative frames
//                          (decimal, 1 <= first <= last <= 1000000); a
//                          relative frame is the front-end's count of frames
//                          completed in its main loop (1 = the first)
//   QEL1_WRAM_DUMP_PATH    the payload file (required, under 768 characters)
//   QEL1_WRAM_DUMP_RANGES  "low-high,low-high,...": sorted, non-overlapping
//                          inclusive ranges of hexadecimal WRAM offsets 0 to
//                          1ffff, at most 32, a trailing comma allowed;
//                          default 00000-1ffff
//
// Payload: per dumped frame the bytes of each range in order. Index: a
// manifest line, then one line per frame with its payload offset. Both files
// are written at their names as the frames come, each frame's bytes and then
// its line handed to the system at once (payload first), so that after a
// crash every line of the index describes bytes that are in the payload.
//
// A frame that cannot be written (a full disk, a file size limit, a pipe
// whose reader has gone) is left out: the frames before it stay in both
// files and the dump stays on, so a later frame goes in once there is room
// again. What the failed frame wrote is cut off again: in a regular file the
// payload goes back to where the frame began and the index to the end of its
// last whole line. A pipe or a device cannot take bytes back: there the next
// frame's offset counts the payload bytes that went out, and a line after a
// torn one starts on a line of its own.
//
// Main thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "runtime/file_output.h"

constexpr int kQel1WramDumpMaxRanges = 32;
constexpr int64_t kQel1WramDumpMaxFrame = 1000000;

struct Qel1WramDump {
  int64_t first_frame;
  int64_t last_frame;
  struct Range {
    uint32_t low, high;  // inclusive WRAM offsets
  } ranges[kQel1WramDumpMaxRanges];
  int64_t range_count;
  uint64_t payload_size;
  char payload_path[768];
  char index_path[800];
  uint64_t offset;  // where the next frame's bytes begin in the payload
  uint8_t* buffer;  // one frame's payload
  // Both written by their descriptors (write(2), exact counts), never
  // through the FILE's buffer, so that a torn write can be cut off.
  FileOutput payload;
  FileOutput index;
  uint64_t index_size;  // bytes of the index up to the end of its last line
  bool payload_regular;  // a regular file, which can be cut back
  bool index_regular;
  bool index_torn;  // the index ends on part of a line that could not be cut off
  bool on;
};

// Clears the record, then reads the environment. 0 when QEL1_WRAM_DUMP is
// unset or empty; 1 when the dump is set up; -1 with a message for a bad
// setting ("QEL1_WRAM_DUMP must be inclusive relative frames first-last",
// "QEL1_WRAM_DUMP_PATH is required and is too long or empty",
// "QEL1_WRAM_DUMP_RANGES must be sorted non-overlapping hex ranges", "WRAM
// dump index path is too long", "unable to allocate WRAM dump buffer"). When
// the files cannot be created (a missing folder, a full disk) the dump is
// off, one line on standard error says why, and the result is 0.
int Qel1WramDumpOpenFromEnvironment(Qel1WramDump* dump, char* message, size_t message_size);

// Dumps one frame when the dump is on and relative_frame lies in the window.
// True when nothing was to be done or the frame was written; false with
// "unable to write WRAM dump payload" or "unable to write WRAM dump index"
// when writing failed (one line on standard error names the file and the
// reason). The frame is then left out, what it wrote cut off again where the
// file allows (see above); the dump stays on and takes the next frame
// offered.
bool Qel1WramDumpFrame(Qel1WramDump* dump, int64_t relative_frame, uint32_t emulator_frame, const uint8_t* wram,
                       char* message, size_t message_size);

// Finishes and closes both files and frees the buffer; false with "unable to
// close WRAM dump outputs" when that failed.
bool Qel1WramDumpClose(Qel1WramDump* dump, char* message, size_t message_size);

// The write(2) by which the dump's bytes go out (null: the system's own).
// Tests put their own in to tear a write where the system would not (a pipe).
void Qel1WramDumpUseWriteForTests(ssize_t (*write_bytes)(int fd, const void* data, size_t length));
