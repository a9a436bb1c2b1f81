// Replacement music from an MSU-1 pack: a directory of numbered PCM tracks
// (44.1 kHz, 16-bit stereo, with a loop point) that the front-end plays itself,
// beside the emulated audio processor. The game's own music is silenced by a
// two-byte change of the verified image; after each emulated frame the song
// observer reads the game's current song from work RAM and starts, keeps or
// stops the matching track; the audio pump mixes the playing track into each
// host frame's audio, resampled to the output rate.
//
// Track file "track-N.pcm" (or "qel_msu-N.pcm"), N = 1..32: "MSU1", a u32
// little-endian loop point (a frame index), then interleaved signed 16-bit
// little-endian frames, left then right. Frames = size / 4 - 2; a file below
// 12 bytes or without "MSU1" is not a track. Song s plays track s + 1.
//
// Main thread only.
#pragma once

#include "game/wram.h"

#include <cstddef>
#include <cstdint>

constexpr int kQel1Msu1TrackCount = 32;
constexpr size_t kQel1Msu1DirectoryCapacity = 1024;
constexpr uint32_t kQel1Msu1TrackRate = 44100;
constexpr size_t kQel1Msu1HeaderBytes = 8;
constexpr size_t kQel1Msu1MinTrackBytes = 12;
constexpr const char* kQel1Msu1GainEnv = "QEL1_MSU1_GAIN";

// The two bytes of the verified image that start the game's music in the
// sound program, and what they become to keep it silent.
constexpr size_t kQel1Msu1MuteOffset = 0x0AA9E5;  // 698,853
constexpr uint8_t kQel1Msu1MuteSource[2] = {0x01, 0xD4};
constexpr uint8_t kQel1Msu1MuteReplacement[2] = {0x00, 0x6F};

// A track stays open while the pack is, and is read through a buffer with
// pread: a file that shrinks or is rewritten while it plays only ends the
// track early (a memory mapping would crash the program on the bytes that
// went missing).
struct Qel1Msu1Track {
  uint64_t size;        // bytes of the file when it was opened
  uint32_t frames;
  uint32_t loop_point;  // as stored in the file
  int fd;               // -1 when none
  uint8_t valid;
};

// Frames read from the current track at a time.
constexpr uint32_t kQel1Msu1ReadFrames = 4096;

struct Qel1Msu1Pack {
  char directory[kQel1Msu1DirectoryCapacity];
  Qel1Msu1Track tracks[kQel1Msu1TrackCount];  // track N in entry N - 1
  Qel1Msu1Track* current;                     // the track being played, or null
  uint32_t frames;                            // of the current track
  uint32_t loop_point;                        // of the current track
  uint32_t position;                          // next frame to read
  uint32_t phase;                             // resampling accumulator, below the output rate between calls
  uint16_t last_song;
  uint32_t current_track_number;              // 1..32 while a track is cued, 0 for none
  int16_t previous_sample[2];                 // left, right
  int16_t next_sample[2];
  uint32_t buffer_first;                      // frame index of the buffer's first frame
  uint32_t buffer_frames;                     // frames in the buffer (0: none)
  uint8_t buffer[kQel1Msu1ReadFrames * 4];    // frames of the current track
  double gain;                                // 0..4, default 1
  uint8_t looping;
  uint8_t playing;
  uint8_t observed;
  uint8_t last_song_flag;
};

// Opens the pack in the directory, or returns null with the reason in error
// (cut to fit; nothing written for a null buffer or size 0). On success error
// becomes empty. Reasons: "MSU-1 directory is empty", "MSU-1 directory path is
// too long", "out of memory opening MSU-1 pack", "MSU-1 pack has no valid track 1".
Qel1Msu1Pack* Qel1Msu1Open(const char* directory, char* error, size_t error_size);
// Stops playback, unmaps and closes every track and frees the pack; null is ignored.
void Qel1Msu1Close(Qel1Msu1Pack* pack);

// Silences the game's own music in the verified image (copier header already
// removed): the image must be longer than 698,854 bytes and hold $01 $D4 at
// offset $0AA9E5, which become $00 $6F. True on success (error empty); false
// with the reason and the image unchanged.
int Qel1Msu1ApplySpcMusicMute(uint8_t* rom, size_t size, char* error, size_t error_size);

// The cue rules for one observation of the song number and song flag.
void Qel1Msu1ObserveMusicState(Qel1Msu1Pack* pack, uint16_t song, int song_flag);
// Stops playback and forgets the observations; the tracks stay open.
void Qel1Msu1Reset(Qel1Msu1Pack* pack);
// Adds count frames of the current track, resampled to rate, to the
// interleaved buffer, saturating. Only for two channels, rate > 0 and a track playing.
void Qel1Msu1Mix(Qel1Msu1Pack* pack, int16_t* frames, int count, int channels, unsigned rate);
unsigned Qel1Msu1CurrentTrack(const Qel1Msu1Pack* pack);
// The pack's directory, or "" for no pack.
const char* Qel1Msu1Directory(const Qel1Msu1Pack* pack);

// The host loop's step after every emulated frame (and at start-up, and after
// Qel1Msu1Reset when a state was loaded or a rewind ended): observes the song
// words of wram; when the track changes, prints "msu1: playing track %u (QEL
// music $%02x)" or "msu1: stopped" and sets the status text (when given) to
// "MSU-1 track %u | %s" or "MSU-1 waiting for music cue | %s" with the haptics
// text. Does nothing without a pack or work RAM.
void ObserveMsu1MusicState(Qel1Msu1Pack* pack, const uint8_t* wram, char* status, size_t status_size);

// Start-up's step (before the runtime is created): unless QEL1_MSU1_DISABLE is
// set, opens the pack in QEL1_MSU1_PACK (when not empty) or the stored choice
// and mutes the game's music in the verified image. Prints "msu1: replacement
// music active from %s" and returns the pack, or prints "warning: MSU-1 music
// disabled: %s" with the reason and returns null; null without a message when
// there is no pack to open. A QEL1_MSU1_GAIN that is not a volume from 0 to 4
// (and not empty) is told first, with or without a pack: "warning:
// QEL1_MSU1_GAIN is \"%s\", not a volume from 0 to 4: the default, 1, is used".
Qel1Msu1Pack* Qel1Msu1OpenForStartup(uint8_t* rom, size_t size);

// "controller stomp haptics on" or "haptics off", by the haptics switch.
const char* Qel1Msu1HapticsText();
