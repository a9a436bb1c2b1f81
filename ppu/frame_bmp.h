// Hands a finished host frame to the caller's buffer and, on request through
// the environment, dumps frames as 32-bit BMP files: one file at a chosen
// frame (or refreshed every 60 calls), or a numbered series in a directory.
#pragma once

#include <cstdint>

// Copies height rows of width 32-bit pixels (rows packed in src) to dst with
// the given pitch in bytes, then writes the dumps that are due.
void RtlWidescreenPresent(void* dst, int dst_pitch, const void* src, int width, int height);

// Writes a 32-bit top-down BMP of width x height packed pixels; false when
// the file cannot be written.
bool FrameBmpWrite(const char* path, const uint32_t* pixels, int width, int height);

// Most series files written by one call; older due frames are skipped.
constexpr int kFrameBmpSeriesCap = 16;

// Forgets the dump settings and progress (for tests).
void frame_bmp_reset_process_state_for_tests();
