/*
 * Plays numbered PCM tracks over the mixed audio and serves bytes of a data file, both controlled
 * through eight registers. msu1_init reads an environment variable that switches this on and gives
 * the base path of the files, or leaves the path to msu1_set_rom_path; until a base is known,
 * register accesses and mixing have no effect. Register writes open a track, set its volume and
 * start it, and msu1_mix then resamples it from 44,100 Hz to the output rate and adds it to the
 * caller's buffer. They share s_msu, which the register functions use under the APU lock.
 */
#include "audio/msu1.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_output.h"
#include "runtime/rtl.h"
#include "runtime/util.h"

const char kMsuId[6] = {'S', '-', 'M', 'S', 'U', '1'};

namespace {

constexpr size_t kBaseMax = 1023;
constexpr int kMaxCarried = 8;
constexpr int kMaxPrefixes = 16;

struct MsuState {
  bool enabled;
  bool awaiting_rom_path;
  bool base_known;
  char base[kBaseMax + 1];
  FILE* data;
  // Set at the first attempt, so that a pack without a data file is not looked up again on each
  // access.
  bool data_looked_for;
  uint8_t seek[4];
  FILE* audio;
  uint64_t audio_size;  // bytes in the track file
  uint32_t data_start;  // 0 or 8
  uint32_t loop_point;  // frames from the data start
  uint8_t track_low;
  uint8_t volume;
  bool playing;
  bool repeat;
  bool missing;
  double position;  // track frames from the first frame of the work buffer
  // Frames already read from the file but still needed by the next msu1_mix call.
  int16_t carried[kMaxCarried * 2];
  int carried_count;
};
MsuState s_msu;
int16_t* s_work = nullptr;  // interleaved frames
size_t s_work_frames = 0;

bool active() { return s_msu.enabled && s_msu.base_known; }

void close_file(FILE** f) {
  if (*f != nullptr) fclose(*f);
  *f = nullptr;
}

void set_base(const char* path) {
  size_t n = strlen(path);
  if (n > kBaseMax) n = kBaseMax;
  memcpy(s_msu.base, path, n);
  s_msu.base[n] = '\0';
  s_msu.base_known = true;
}

bool open_data_file() {
  if (s_msu.data == nullptr && !s_msu.data_looked_for) {
    s_msu.data_looked_for = true;
    char path[kBaseMax + 16];
    snprintf(path, sizeof(path), "%s.msu", s_msu.base);
    s_msu.data = OpenRegularFileForReading(path, nullptr, nullptr, 0);
  }
  return s_msu.data != nullptr;
}

// Runs on the write of the high byte, so the low byte has to be written first: low 5 and high 1
// open track 261. The track starts stopped, and clearing position and carried_count keeps the
// previous track's frames out of it.
void load_track(uint8_t high) {
  close_file(&s_msu.audio);
  s_msu.playing = false;
  s_msu.missing = false;
  s_msu.position = 0;
  s_msu.carried_count = 0;
  const unsigned track = static_cast<unsigned>(high) << 8 | s_msu.track_low;
  char path[kBaseMax + 32];
  snprintf(path, sizeof(path), "%s-%u.pcm", s_msu.base, track);
  // Only a regular file, opened without waiting on a pipe.
  s_msu.audio = OpenRegularFileForReading(path, nullptr, nullptr, 0);
  if (s_msu.audio == nullptr) {
    s_msu.missing = true;
    return;
  }
  struct stat sb {};
  // A size of 0 after a failed fstat makes seek_loop_point refuse, so the track ends without
  // looping.
  s_msu.audio_size = fstat(fileno(s_msu.audio), &sb) == 0 ? static_cast<uint64_t>(sb.st_size) : 0;
  uint8_t header[8];
  if (fread(header, 1, 8, s_msu.audio) == 8 && memcmp(header, "MSU1", 4) == 0) {
    s_msu.loop_point = static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16) |
                       static_cast<uint32_t>(header[7]) << 24;
    s_msu.data_start = 8;
  } else {
    s_msu.loop_point = 0;
    s_msu.data_start = 0;
    rewind(s_msu.audio);
  }
}

// Reads whole frames into the work buffer; returns how many were read.
size_t read_frames(int16_t* out, size_t frames) {
  uint8_t bytes[256];
  size_t done = 0;
  while (done < frames) {
    size_t want = frames - done;
    if (want > sizeof(bytes) / 4) want = sizeof(bytes) / 4;
    // Reading in units of four bytes drops an incomplete frame at the end of the file.
    const size_t got = fread(bytes, 4, want, s_msu.audio);
    for (size_t i = 0; i < got; ++i) {
      const uint8_t* b = bytes + 4 * i;
      out[2 * (done + i)] = static_cast<int16_t>(b[0] | b[1] << 8);
      out[2 * (done + i) + 1] = static_cast<int16_t>(b[2] | b[3] << 8);
    }
    done += got;
    if (got < want) break;
  }
  return done;
}

// Moves the track to its loop point; the offset is computed in 64 bits and
// must lie inside the file.
bool seek_loop_point() {
  const uint64_t offset = static_cast<uint64_t>(s_msu.data_start) + static_cast<uint64_t>(s_msu.loop_point) * 4;
  if (offset >= s_msu.audio_size) return false;
  return fseeko(s_msu.audio, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool ensure_work(size_t frames) {
  if (frames <= s_work_frames) return true;
  // If realloc fails, the old buffer and its size stay valid, and msu1_mix returns without mixing.
  int16_t* grown = static_cast<int16_t*>(realloc(s_work, frames * 2 * sizeof(int16_t)));
  if (grown == nullptr) return false;
  s_work = grown;
  s_work_frames = frames;
  return true;
}

bool has_suffix_pcm(const char* name, size_t len) { return len >= 4 && strcasecmp(name + len - 4, ".pcm") == 0; }

}  // namespace

void msu1_init() {
  close_file(&s_msu.data);
  close_file(&s_msu.audio);
  // The files are closed first because this overwrites their handles; the work buffer lies outside
  // s_msu and is kept.
  s_msu = MsuState{};
  s_msu.volume = 255;
  const char* env = getenv("VEXARECOMP_MSU1");
  if (env == nullptr || env[0] == '\0') return;
  s_msu.enabled = true;
  if (strcasecmp(env, "1") == 0 || strcasecmp(env, "on") == 0 || strcasecmp(env, "auto") == 0 ||
      strcasecmp(env, "true") == 0) {
    s_msu.awaiting_rom_path = true;
    printf("[MSU-1] enabled: base='%s'\n", "(awaiting ROM path)");
  } else {
    // Any other value is a path, either the base itself or a directory to search.
    set_base(env);
    msu_resolve_base_if_dir();
    printf("[MSU-1] enabled: base='%s'\n", s_msu.base);
  }
  fflush(stdout);
}

void msu1_set_rom_path(const char* rom_path) {
  if (!s_msu.enabled || !s_msu.awaiting_rom_path || s_msu.base_known || rom_path == nullptr) return;
  set_base(rom_path);
  const char* slash = nullptr;
  for (const char* p = s_msu.base; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') slash = p;
  }
  char* dot = strrchr(s_msu.base, '.');
  // The dot must follow the last separator: /a.b/game stays as it is, while /a/game.bin becomes
  // /a/game.
  if (dot != nullptr && (slash == nullptr || dot > slash)) *dot = '\0';
}

// Replaces a base that is a directory with directory/prefix, taking the most frequent prefix among
// the files named prefix-number.pcm. If no file fits, the base stays the directory.
void msu_resolve_base_if_dir() {
  struct stat sb {};
  if (stat(s_msu.base, &sb) != 0 || !S_ISDIR(sb.st_mode)) return;
  size_t len = strlen(s_msu.base);
  while (len > 0 && (s_msu.base[len - 1] == '/' || s_msu.base[len - 1] == '\\')) s_msu.base[--len] = '\0';
  // A base of / has been stripped to nothing by now; the join below then gives /prefix.
  DIR* dir = opendir(len == 0 ? "/" : s_msu.base);
  if (dir == nullptr) return;
  char prefixes[kMaxPrefixes][256];
  int counts[kMaxPrefixes] = {};
  int used = 0;
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    const size_t n = strlen(name);
    if (n <= 6 || !has_suffix_pcm(name, n)) continue;
    size_t d = n - 4;  // the extension's dot
    if (d == 0 || !isdigit(static_cast<unsigned char>(name[d - 1]))) continue;
    while (d > 0 && isdigit(static_cast<unsigned char>(name[d - 1]))) --d;
    // For game-12.pcm, d goes from 7 back to 5, name[4] is the '-' and the prefix is 4 characters
    // long.
    if (d < 2 || name[d - 1] != '-') continue;  // a '-' that is not the first character
    const size_t plen = d - 1;
    int slot = -1;
    for (int i = 0; i < used; ++i) {
      if (strlen(prefixes[i]) == plen && strncmp(prefixes[i], name, plen) == 0) slot = i;
    }
    if (slot < 0) {
      // Once 16 prefixes are known, new ones are passed over while the known ones are still
      // counted.
      if (used == kMaxPrefixes || plen >= sizeof(prefixes[0])) continue;
      slot = used++;
      memcpy(prefixes[slot], name, plen);
      prefixes[slot][plen] = '\0';
    }
    ++counts[slot];
  }
  closedir(dir);
  int best = -1;
  for (int i = 0; i < used; ++i) {
    // The strict compare lets the prefix found first win a tie.
    if (best < 0 || counts[i] > counts[best]) best = i;
  }
  if (best < 0) return;
  char combined[kBaseMax + 1 + 256 + 1];
  snprintf(combined, sizeof(combined), "%s/%s", s_msu.base, prefixes[best]);
  set_base(combined);
  printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", s_msu.base, counts[best]);
  fflush(stdout);
}

bool msu1_enabled() { return active(); }

const char* msu1_base_path() { return s_msu.base; }

uint8_t msu1_read(uint16_t address) {
  if (!active()) return 0;
  RtlApuLock();
  uint8_t v = 0;
  switch (address & 7) {
    case 0:
      v = static_cast<uint8_t>((s_msu.repeat ? 0x20 : 0) | (s_msu.playing ? 0x10 : 0) | (s_msu.missing ? 0x08 : 0) | 1);
      break;
    case 1:
      // Each read moves the file on by one byte; past the end, or without a file, the result is 0.
      if (open_data_file()) {
        const int c = fgetc(s_msu.data);
        v = c == EOF ? 0 : static_cast<uint8_t>(c);
      }
      break;
    default: v = static_cast<uint8_t>(kMsuId[(address & 7) - 2]); break;
  }
  RtlApuUnlock();
  return v;
}

void msu1_write(uint16_t address, uint8_t value) {
  if (!active()) return;
  RtlApuLock();
  switch (address & 7) {
    case 0: case 1: case 2: s_msu.seek[address & 3] = value; break;
    case 3: {
      s_msu.seek[3] = value;
      const uint64_t offset = static_cast<uint64_t>(s_msu.seek[0]) | static_cast<uint64_t>(s_msu.seek[1]) << 8 |
                              static_cast<uint64_t>(s_msu.seek[2]) << 16 | static_cast<uint64_t>(s_msu.seek[3]) << 24;
      if (open_data_file()) fseeko(s_msu.data, static_cast<off_t>(offset), SEEK_SET);
      break;
    }
    case 4: s_msu.track_low = value; break;
    case 5: load_track(value); break;
    case 6: s_msu.volume = value; break;
    default:
      s_msu.repeat = (value & 2) != 0;
      // Clearing the play bit leaves the file and position alone, so setting it again resumes
      // where the track stopped.
      s_msu.playing = (value & 1) && s_msu.audio != nullptr && !s_msu.missing;
      break;
  }
  RtlApuUnlock();
}

void msu1_mix(int16_t* buffer, int frames) {
  if (frames <= 0 || buffer == nullptr || !active() || !s_msu.playing || s_msu.audio == nullptr) return;
  const int n = frames;
  const double rate = RtlAudioOutputRate();
  const double step = rate < 1 ? 1.0 : 44100.0 / rate;
  const double last_d = std::trunc(s_msu.position + (n - 1) * step);
  const size_t last = last_d > 0 ? static_cast<size_t>(last_d) : 0;
  // The last output sample interpolates between frames last and last + 1, hence last + 2 frames.
  const size_t need = last + 2;
  if (!ensure_work(need)) return;

  const size_t carried = static_cast<size_t>(s_msu.carried_count) < need ? s_msu.carried_count : need;
  memcpy(s_work, s_msu.carried, carried * 2 * sizeof(int16_t));
  size_t have = carried + read_frames(s_work + 2 * carried, need - carried);
  if (have < need) {
    // The loop start is read in straight after the tail, so interpolation runs across the join.
    // One jump is made per call; if it does not fill the buffer, playback stops and the rest is
    // silence.
    if (s_msu.repeat && seek_loop_point()) {
      have += read_frames(s_work + 2 * have, need - have);
      if (have < need) s_msu.playing = false;
    } else {
      s_msu.playing = false;
    }
    memset(s_work + 2 * have, 0, (need - have) * 2 * sizeof(int16_t));
  }

  // At volume 0 the mixing is skipped, but the track still advances.
  if (s_msu.volume != 0) {
    for (int i = 0; i < n; ++i) {
      const double p = s_msu.position + i * step;
      const double t = std::trunc(p);
      const size_t ti = static_cast<size_t>(t);
      // Keeps both indices inside the work buffer even if i * step rounds upwards.
      const size_t i0 = ti < last + 1 ? ti : last + 1;
      const size_t i1 = ti + 1 < last + 1 ? ti + 1 : last + 1;
      for (int ch = 0; ch < 2; ++ch) {
        const int x0 = s_work[2 * i0 + ch];
        const int x1 = s_work[2 * i1 + ch];
        const int sample = static_cast<int>(std::trunc(x0 + (x1 - x0) * (p - t)));
        int v = buffer[2 * i + ch] + s_msu.volume * sample / 255;
        v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
        buffer[2 * i + ch] = static_cast<int16_t>(v);
      }
    }
  }

  const double end = s_msu.position + n * step;
  const double end_t = std::trunc(end);
  // k whole frames are used up and the rest is carried over. At step 0.5 with position 0 and n =
  // 3, need is 3, end is 1.5 and k is 1, so frames 1 and 2 are carried and position becomes 0.5.
  // With a large step k stops at need, and position keeps the excess for the next call to skip.
  const size_t k = end_t < static_cast<double>(need) ? static_cast<size_t>(end_t) : need;
  size_t keep = need - k;
  if (keep > kMaxCarried) keep = kMaxCarried;
  memcpy(s_msu.carried, s_work + 2 * k, keep * 2 * sizeof(int16_t));
  s_msu.carried_count = static_cast<int>(keep);
  s_msu.position = end - static_cast<double>(k);
}

// Also frees the work buffer, which msu1_init keeps.
void msu1_reset_process_state_for_tests() {
  close_file(&s_msu.data);
  close_file(&s_msu.audio);
  s_msu = MsuState{};
  s_msu.volume = 255;
  free(s_work);
  s_work = nullptr;
  s_work_frames = 0;
}
