// Per-frame debug outputs, each switched on by naming its file:
//
//   QEL1_WRAM_HASH_LOG    text, "%d %016llx" per frame: the host frame and a
//                         64-bit FNV-1a hash of all 131,072 WRAM bytes
//   QEL1_OAM_LOG          base path of the sprite log: "<base>.bin" holds a
//                         1,092-byte record per frame (the frame as 32 bits
//                         little-endian, WRAM $0200-$041F, the picture unit's
//                         512 sprite bytes and 32-byte high table),
//                         "<base>.jsonl" a "qel1.oam.frame.v1" line per frame
//   QEL1_LIFECYCLE_TRACE  JSON lines ("qel1.lifecycle.v1") following the
//                         actor slots, placement links, object scanner and
//                         level-section state during gameplay; the game
//                         integration adds its placed-actor lines
//                         (debug_trace.h)
//   QEL1_LIFECYCLE_SAMPLE_EVERY_FRAME  on unless unset, empty or "0": an
//                         "actor_sample" line per occupied slot every frame
//   QEL1_SESSION_DIR      the checkpoint folder (default "session")
//
// The outputs are opened at the first call of any function here and written
// at their names, each line and sprite record flushed as it is written, so
// that a crash keeps every frame before it; Qel1DebugDumpClose (clean-up)
// closes them.
// A file that cannot be created leaves its output off with one line on
// standard error.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "host/debug_trace.h"

// Writes this frame's hash line, sprite record and lifecycle lines; frame is
// the host frame number.
void Qel1DebugDumpFrame(int64_t frame);
// Writes "<session>/<name>.wram.bin" (the 131,072 WRAM bytes) and appends a
// line of digests to "<session>/checkpoints.jsonl". name must be 1 to 64
// characters: a letter, digit or "_" first, then also "-" and ".". False
// when the name is refused or a file could not be written.
bool Qel1DebugCheckpoint(const char* name, int64_t frame);
// Finishes every output and moves it into place; the next call opens them
// again from the environment.
void Qel1DebugDumpClose();
