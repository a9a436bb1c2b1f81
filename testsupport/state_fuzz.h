// The state-loading fuzz harness, shared by the libFuzzer target (fuzz/) and
// the regression tests that replay the inputs it found.
//
// An input whose first byte is odd is a whole state (the bytes after it). An
// input whose first byte is even edits a valid baseline state: byte 1 picks
// the version written into the header (0 keeps the written one, else byte %
// 13); every 4 bytes from byte 5 on set one byte: a region of the state (a
// block, or the whole state; byte % the number of regions), a 16-bit offset
// into it (taken modulo its length) and the value. An edited state of a
// version with a checksum then gets the length and checksum of its edited
// payload, unless an edit fell on them; finally bytes 2-4 (little-endian) cut
// the state to that length when non-zero.
//
// Each input starts from the baseline console, is loaded from memory, and is
// then checked: a refused load must leave the console exactly as it was, an
// accepted one must save to a stream that loads and saves to itself again.
// After an accepted load the audio processor runs 1,024 clocks (32 S-DSP
// samples) and the picture unit draws line 0 and four lines spread over the
// picture, widened. The console is created once; the baseline is loaded
// again only after an input that changed it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel_test {

// Creates the console over a synthetic image (save RAM, sound and picture
// activity, a game with extra state data) and keeps its state as the baseline.
void state_fuzz_init();
// Runs one input; false (with a message on standard error) when a check fails.
bool state_fuzz_one(const uint8_t* data, size_t size);
// Frees the console.
void state_fuzz_shutdown();

}  // namespace qel_test
