/*
 * Plays the pack's PCM tracks in place of the game's music. Qel1Msu1OpenForStartup finds the
 * directory, opens the tracks and then patches the image. ObserveMsu1MusicState later turns work
 * RAM into cue or stop decisions, and Qel1Msu1Mix adds the cued track to the host audio. These
 * steps share one Qel1Msu1Pack: cue and stop set its playback fields, and Mix advances them.
 * Frames reach Mix through read_frame, which keeps a stretch of the current file in the pack's
 * buffer.
 */
#include "macos/msu1_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/message_text.h"
#include "macos/env_flags.h"
#include "macos/haptics.h"
#include "macos/preferences.h"

namespace {

// Only a plain decimal number counts: strtod alone would also take
// hexadecimal forms, "inf" and "nan".
bool parse_decimal(const char* text, double* out) {
  // On failure *out is left untouched. The character check also refuses leading spaces, which
  // strtod would skip.
  if (text == nullptr || text[0] == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (strchr("0123456789.eE+-", *c) == nullptr) return false;
  }
  char* end = nullptr;
  errno = 0;
  const double value = strtod(text, &end);
  // ERANGE catches values such as "1e999"; the test of *end catches text parsed only in part, such
  // as "1e" or "1-2".
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = value;
  return true;
}

// Whether the text is a volume from 0 to 4 (put into *value).
bool parse_gain(const char* text, double* value) {
  // *value is written before the range test, so "5" returns false but leaves 5 there; callers must
  // go by the result, not by the value.
  return parse_decimal(text, value) && *value >= 0.0 && *value <= 4.0;
}

// The gain of QEL1_MSU1_GAIN; 1 when it is unset or no volume.
double gain_from_environment() {
  double value = 0;
  return parse_gain(getenv(kQel1Msu1GainEnv), &value) ? value : 1.0;
}

void close_track(Qel1Msu1Track* track) {
  if (track->fd >= 0) close(track->fd);
  *track = Qel1Msu1Track{};
  // The cleared struct has descriptor 0, which is a real one (standard input). Without -1 here a
  // second close_track would close it.
  track->fd = -1;
}

// Opens "<directory>/<prefix><n>.pcm" without blocking on special files.
// Returns the descriptor, or -1 with errno; ENAMETOOLONG when the path would
// not fit.
int open_track_file(const char* directory, const char* prefix, unsigned n) {
  char path[kQel1Msu1DirectoryCapacity];
  const int length = snprintf(path, sizeof(path), "%s/%s%u.pcm", directory, prefix, n);
  // snprintf returns the length the whole text needs without its terminator, so a length equal to
  // the buffer size already means the path was cut.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Reads up to size bytes at offset; the bytes read (0 at the end or on an error).
size_t read_at(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    // pread may deliver less than asked, so the loop goes on until the request is filled or the
    // file ends. The offset is passed each time, and the descriptor's own position plays no part.
    const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Opens a good track file; anything else leaves the track closed.
void load_track(Qel1Msu1Track* track, int fd) {
  // The track owns the descriptor from here on, so each refusal below goes through close_track.
  // fstat examines the opened file itself, not whatever its path may name later.
  track->fd = fd;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(kQel1Msu1MinTrackBytes)) {
    close_track(track);
    return;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  uint8_t header[kQel1Msu1HeaderBytes];
  if (read_at(fd, header, sizeof(header), 0) != sizeof(header) || memcmp(header, "MSU1", 4) != 0) {
    close_track(track);
    return;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  track->size = size;
  // The 8 header bytes equal two frames of 4 bytes, hence the 2: a file of 12 bytes gives 12 / 4 -
  // 2 = 1 frame. The minimum size checked above keeps this from wrapping below zero, and one to
  // three odd bytes at the end are dropped.
  const uint64_t frames = size / 4 - 2;
  track->frames = frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
  const uint8_t* p = header + 4;
  // The top byte is made unsigned before its shift, because p[3] << 24 as an int would reach the
  // sign bit for values of 0x80 and above.
  track->loop_point = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
  track->valid = 1;
}

// The stereo frame at index of the current track, when the file still holds
// all of its four bytes; reads the next stretch of the file into the buffer
// when the frame is not there.
bool read_frame(Qel1Msu1Pack* pack, uint32_t index, int16_t out[2]) {
  const Qel1Msu1Track* track = pack->current;
  if (track == nullptr || track->fd < 0) return false;
  // The buffer serves frames buffer_first up to buffer_first + buffer_frames - 1. Testing index <
  // buffer_first first matters, since a jump back to the loop point would make the unsigned
  // subtraction wrap. With frames 0 to 4095 buffered, index 5000 misses and refills from byte 8 +
  // 5000 * 4 = 20008.
  if (pack->buffer_frames == 0 || index < pack->buffer_first || index - pack->buffer_first >= pack->buffer_frames) {
    const uint64_t offset = kQel1Msu1HeaderBytes + static_cast<uint64_t>(index) * 4;
    const size_t got = read_at(track->fd, pack->buffer, sizeof(pack->buffer), offset);
    pack->buffer_first = index;
    // A frame cut off by the end of the file does not count: 10 bytes read give 2 frames.
    pack->buffer_frames = static_cast<uint32_t>(got / 4);
    if (pack->buffer_frames == 0) return false;
  }
  const uint8_t* p = pack->buffer + static_cast<size_t>(index - pack->buffer_first) * 4;
  out[0] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  out[1] = static_cast<int16_t>(static_cast<uint16_t>(p[2] | p[3] << 8));
  return true;
}

// Songs that play once although their tracks may carry a loop point.
bool song_loops(uint16_t song) {
  if (song > 26) return false;
  switch (song) {
    case 10: case 15: case 17: case 18: case 25: case 26: return false;
    default: return true;
  }
}

// Ends playback but keeps the open tracks, the gain and the last observation. Dropping the buffer
// is essential: it is looked up by frame index alone, so the next track would otherwise be served
// frames of this one.
void stop(Qel1Msu1Pack* pack) {
  pack->current = nullptr;
  pack->buffer_frames = 0;
  pack->playing = 0;
  pack->current_track_number = 0;
  pack->frames = 0;
  pack->position = 0;
  pack->phase = 0;
  memset(pack->previous_sample, 0, sizeof(pack->previous_sample));
  memset(pack->next_sample, 0, sizeof(pack->next_sample));
}

// Starts a song from its first frame, always stopping the old one first, so a song without a
// usable track leaves silence. Frames 0 and 1 are loaded as the pair Mix interpolates between, and
// playing is set last, once both are there.
void cue(Qel1Msu1Pack* pack, uint16_t song) {
  stop(pack);
  if (song >= kQel1Msu1TrackCount) return;
  Qel1Msu1Track* track = &pack->tracks[song];
  if (!track->valid) return;
  pack->current = track;
  pack->frames = track->frames;
  pack->loop_point = track->loop_point;
  // A loop point at or past the end counts as none: a track of 100 frames with loop point 100
  // plays once.
  pack->looping = song_loops(song) && track->loop_point < track->frames ? 1 : 0;
  pack->current_track_number = song + 1u;
  pack->phase = 0;
  pack->buffer_frames = 0;
  if (!read_frame(pack, 0, pack->previous_sample)) {
    stop(pack);
    return;
  }
  // position is the next frame to read, so it is 2 after frames 0 and 1. A looping track of one
  // frame uses that frame for both ends of the pair; without a loop it has no second sample and is
  // not played.
  if (track->frames > 1 && read_frame(pack, 1, pack->next_sample)) {
    pack->position = 2;
  } else if (track->frames == 1 && pack->looping) {
    memcpy(pack->next_sample, pack->previous_sample, sizeof(pack->next_sample));
    pack->position = 1;
  } else {
    stop(pack);
    return;
  }
  pack->playing = 1;
}

int16_t saturate(int64_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

}  // namespace

Qel1Msu1Pack* Qel1Msu1Open(const char* directory, char* error, size_t error_size) {
  if (directory == nullptr || directory[0] == '\0') {
    Qel1WriteMessage(error, error_size, "%s", "MSU-1 directory is empty");
    return nullptr;
  }
  // Lengths up to 1023 pass, which leaves room for the terminator copied below.
  if (strlen(directory) >= kQel1Msu1DirectoryCapacity) {
    Qel1WriteMessage(error, error_size, "%s", "MSU-1 directory path is too long");
    return nullptr;
  }
  auto* pack = static_cast<Qel1Msu1Pack*>(calloc(1, sizeof(Qel1Msu1Pack)));
  if (pack == nullptr) {
    Qel1WriteMessage(error, error_size, "%s", "out of memory opening MSU-1 pack");
    return nullptr;
  }
  memcpy(pack->directory, directory, strlen(directory) + 1);
  for (unsigned n = 1; n <= kQel1Msu1TrackCount; ++n) {
    Qel1Msu1Track* track = &pack->tracks[n - 1];
    // calloc left descriptor 0 here; -1 marks the entry as closed before anything can fail, so
    // that Qel1Msu1Close never closes a descriptor the pack did not open.
    track->fd = -1;
    int fd = open_track_file(directory, "track-", n);
    // Only a missing (or unnameable) first file falls back to the second name;
    // any other failure of the first file skips the track.
    if (fd < 0 && (errno == ENOENT || errno == ENAMETOOLONG)) fd = open_track_file(directory, "qel_msu-", n);
    if (fd >= 0) load_track(track, fd);
  }
  // Only track 1 is required. Other missing or bad tracks stay invalid, and cueing their songs
  // gives silence.
  if (!pack->tracks[0].valid) {
    Qel1Msu1Close(pack);
    Qel1WriteMessage(error, error_size, "%s", "MSU-1 pack has no valid track 1");
    return nullptr;
  }
  pack->gain = gain_from_environment();
  Qel1WriteMessage(error, error_size, "%s", "");
  return pack;
}

void Qel1Msu1Close(Qel1Msu1Pack* pack) {
  if (pack == nullptr) return;
  stop(pack);
  for (Qel1Msu1Track& track : pack->tracks) close_track(&track);
  free(pack);
}

int Qel1Msu1ApplySpcMusicMute(uint8_t* rom, size_t size, char* error, size_t error_size) {
  if (rom == nullptr || size <= kQel1Msu1MuteOffset + 1) {
    Qel1WriteMessage(error, error_size, "%s", "verified ROM is too small for MSU-1 mute");
    return 0;
  }
  // Checking the old bytes keeps a different image from being altered. It also means a second call
  // on the same image fails, because the bytes are $00 $6F by then.
  if (memcmp(rom + kQel1Msu1MuteOffset, kQel1Msu1MuteSource, 2) != 0) {
    Qel1WriteMessage(error, error_size, "%s", "verified ROM does not match the MSU-1 SPC mute source bytes");
    return 0;
  }
  memcpy(rom + kQel1Msu1MuteOffset, kQel1Msu1MuteReplacement, 2);
  Qel1WriteMessage(error, error_size, "%s", "");
  return 1;
}

// Acts on changes, not on levels: a set flag with the same song neither restarts the track nor
// revives one that played to its end. The first observation after opening or a reset has nothing
// to compare with and cues at once. A cue that fails is remembered too, so it is not tried again
// on each frame.
void Qel1Msu1ObserveMusicState(Qel1Msu1Pack* pack, uint16_t song, int song_flag) {
  if (pack == nullptr) return;
  const uint8_t flag = song_flag != 0 ? 1 : 0;
  if (!pack->observed) {
    pack->last_song = song;
    pack->last_song_flag = flag;
    if (flag) {
      cue(pack, song);
    } else {
      stop(pack);
    }
  } else {
    const bool changed = song != pack->last_song || flag != pack->last_song_flag;
    const bool was_set = pack->last_song_flag != 0;
    pack->last_song = song;
    pack->last_song_flag = flag;
    if (flag) {
      if (changed) cue(pack, song);
    } else if (was_set || pack->playing) {
      stop(pack);
    }
  }
  pack->observed = 1;
}

void Qel1Msu1Reset(Qel1Msu1Pack* pack) {
  if (pack == nullptr) return;
  stop(pack);
  pack->observed = 0;
  pack->last_song = 0;
  pack->last_song_flag = 0;
}

// Resamples by linear interpolation between previous_sample and next_sample; phase / rate is the
// place between them. At 48000 Hz phase goes 0, 44100, then 88200 - 48000 = 40200 with a step of
// one track frame. At 22050 Hz each output frame steps two.
void Qel1Msu1Mix(Qel1Msu1Pack* pack, int16_t* frames, int count, int channels, unsigned rate) {
  if (pack == nullptr || frames == nullptr || count <= 0 || rate == 0 || channels != 2 || !pack->playing) return;
  const int64_t r = rate;
  for (int i = 0; i < count; ++i) {
    const int64_t phase = pack->phase;
    for (int c = 0; c < 2; ++c) {
      const int64_t interpolated = (pack->previous_sample[c] * (r - phase) + pack->next_sample[c] * phase) / r;
      const int64_t scaled = static_cast<int64_t>(static_cast<double>(interpolated) * pack->gain);
      int16_t& sample = frames[i * 2 + c];
      // A gain of 4 can lift a sample to about 131,000, far outside 16 bits, so the sum is clamped
      // instead of wrapping around.
      sample = saturate(sample + scaled);
    }
    uint64_t next_phase = static_cast<uint64_t>(pack->phase) + kQel1Msu1TrackRate;
    while (next_phase >= rate) {
      next_phase -= rate;
      pack->phase = static_cast<uint32_t>(next_phase);
      memcpy(pack->previous_sample, pack->next_sample, sizeof(pack->previous_sample));
      // With 100 frames, position is 100 once frame 99 is loaded; the next step goes to the loop
      // point or ends the track. Ending early leaves the remaining host frames with the game's own
      // audio.
      if (pack->position >= pack->frames) {
        if (pack->looping && pack->loop_point < pack->frames) {
          pack->position = pack->loop_point;
        } else {
          pack->playing = 0;
          return;
        }
      }
      if (!read_frame(pack, pack->position, pack->next_sample)) {
        pack->playing = 0;
        return;
      }
      ++pack->position;
    }
    pack->phase = static_cast<uint32_t>(next_phase);
  }
}

unsigned Qel1Msu1CurrentTrack(const Qel1Msu1Pack* pack) { return pack != nullptr ? pack->current_track_number : 0; }

const char* Qel1Msu1Directory(const Qel1Msu1Pack* pack) { return pack != nullptr ? pack->directory : ""; }

const char* Qel1Msu1HapticsText() { return g_haptics_enabled ? "controller stomp haptics on" : "haptics off"; }

void ObserveMsu1MusicState(Qel1Msu1Pack* pack, const uint8_t* wram, char* status, size_t status_size) {
  if (pack == nullptr || wram == nullptr) return;
  const unsigned before = pack->current_track_number;
  const uint16_t song = static_cast<uint16_t>(wram[wram::Music_LoadedSong] | wram[wram::Music_LoadedSong + 1] << 8);
  const uint16_t flag = static_cast<uint16_t>(wram[wram::Music_Playing] | wram[wram::Music_Playing + 1] << 8);
  Qel1Msu1ObserveMusicState(pack, song, flag);
  const unsigned now = pack->current_track_number;
  // Comparing the numbers before and after hides the stop inside cue: a direct change from track 3
  // to 5 reports only track 5. A track that plays out keeps its number, so "stopped" is reported
  // only when an observation stops it or a cue fails.
  if (now == before) return;
  if (now != 0) {
    fprintf(stderr, "msu1: playing track %u (QEL music $%02x)\n", now, song);
    Qel1WriteMessage(status, status_size, "MSU-1 track %u | %s", now, Qel1Msu1HapticsText());
  } else {
    fprintf(stderr, "msu1: stopped\n");
    Qel1WriteMessage(status, status_size, "MSU-1 waiting for music cue | %s", Qel1Msu1HapticsText());
  }
}

Qel1Msu1Pack* Qel1Msu1OpenForStartup(uint8_t* rom, size_t size) {
  // A gain that is no volume is told once, with or without a pack to play.
  const char* gain = getenv(kQel1Msu1GainEnv);
  double volume = 0;
  if (gain != nullptr && gain[0] != '\0' && !parse_gain(gain, &volume)) {
    fprintf(stderr, "warning: %s is \"%s\", not a volume from 0 to 4: the default, 1, is used\n", kQel1Msu1GainEnv,
            gain);
  }
  if (Qel1EnvFlagSet("QEL1_MSU1_DISABLE")) return nullptr;
  const char* configured = Qel1EnvNonEmpty("QEL1_MSU1_PACK");
  // Either way the text belongs to this function and is released with free below.
  char* directory = configured != nullptr ? strdup(configured) : Qel1MacSavedMsu1();
  if (directory == nullptr) return nullptr;
  char reason[192] = "";
  Qel1Msu1Pack* pack = Qel1Msu1Open(directory, reason, sizeof(reason));
  // The image is changed only after the pack has opened; the other order would leave the game
  // silent without replacement music.
  if (pack != nullptr && Qel1Msu1ApplySpcMusicMute(rom, size, reason, sizeof(reason))) {
    fprintf(stderr, "msu1: replacement music active from %s\n", directory);
  } else {
    fprintf(stderr, "warning: MSU-1 music disabled: %s\n", reason);
    Qel1Msu1Close(pack);
    pack = nullptr;
  }
  free(directory);
  return pack;
}
