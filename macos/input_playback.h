// Input playback and input record: recorded per-frame input words, read from
// a text file and handed out by frame number, and the record that writes the
// pad word of every emulated frame in the same form.
//
// The host loop drives the pads from a playback (VEXARECOMP_INPUT_PLAY) and
// the host-action word from another (QEL1_ASSIST_TEST_INPUT), which is how a
// run without keyboard focus (headless, tests) gets input. Per emulated frame:
//
//   const uint32_t word = Qel1InputPlaybackWordOr(&pad_playback, host_frame_counter, polled_pad_word);
//   Qel1DebugRecordInput(word);
//   RtlRunFrame(word);
//
// and per host frame the host-action word is
// Qel1InputPlaybackWordOr(&assist_playback, host_action_frame_counter, polled).
// A loaded playback stays in charge past its end (the word is then 0) until it
// is freed; an empty one (a file of comments only) counts as none.
//
// Playback file, text: each line (of any length up to
// kQel1InputPlaybackMaxLineBytes characters) is MASK [ [*] REPEAT ], where MASK is
// hexadecimal up to FFFFFF (an optional 0x) and REPEAT decimal 1..1000000
// (default 1); everything from "#" or ";" on is a comment; blank lines are
// skipped. The record writes one "%X" line per frame.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct Qel1InputPlayback {
  uint32_t* words;  // one word per frame, from malloc; null when empty
  int64_t count;    // 0 = no playback
};

// Limits that keep a damaged or hostile file from exhausting memory: the file
// may hold at most 64 MiB, and expand to at most 16,777,216 words (77 hours
// of 60 Hz frames).
constexpr uint64_t kQel1InputPlaybackMaxFileBytes = 64ull << 20;
constexpr int64_t kQel1InputPlaybackMaxWords = int64_t{1} << 24;
constexpr uint32_t kQel1InputPlaybackMaxMask = 0xFFFFFF;
constexpr int64_t kQel1InputPlaybackMaxRepeat = 1000000;
constexpr size_t kQel1InputPlaybackMaxLineBytes = 64u << 10;

// Empties the record, then reads the file into it. 1 on success; 0 with an
// empty record and a message (when the buffer has room) on failure:
// "missing playback path", else the path, ": " and one of "unable to open
// playback file", "the playback file is not a regular file", "playback file
// is too large", "line N: expected 1-6 digit hex input mask", "line N:
// expected optional decimal repeat count", "line N: repeat count must be
// 1..1000000", "line N: recording is too large", "line N: out of memory",
// "line N: line is longer than 65536 characters", "unable to read playback
// file", "unable to close playback file".
int Qel1InputPlaybackLoad(const char* path, Qel1InputPlayback* playback, char* message, size_t message_size);

// Word n (from 0), or 0 when n is outside the playback or the record is null.
uint32_t Qel1InputPlaybackFrame(const Qel1InputPlayback* playback, int64_t n);

// Frees the words; a null record is ignored.
void Qel1InputPlaybackFree(Qel1InputPlayback* playback);

// Whether the playback holds words (and so replaces the live input).
bool Qel1InputPlaybackActive(const Qel1InputPlayback* playback);

// Word n of an active playback, else the live word.
uint32_t Qel1InputPlaybackWordOr(const Qel1InputPlayback* playback, int64_t n, uint32_t live_word);

// Appends "%X\n" of the word to the input record. The record file named by
// QEL1_INPUT_RECORD (when not empty) is opened at the first call and written
// at its name, each frame's line flushed with it, so that a crash keeps every
// frame recorded before it; when it cannot be created or written there is no
// record (one line on standard error says why).
void Qel1DebugRecordInput(uint32_t word);
// Closes the input record (clean-up).
void Qel1InputRecordClose();

// Closes the record and forgets that it was opened (tests).
void input_playback_reset_process_state_for_tests();
