// Save states and the battery save RAM file.
//
// A state is the "SLTR" header (magic, 32-bit version and, from version 11,
// the payload's length and checksum) followed by every device's block in a
// fixed order and then the game's own extra data. One walk over the devices
// writes and reads it; the stream's direction decides which. A state is made
// whole in memory (a file too) before the header's checksum is filled in, and
// a load checks the length and checksum before anything is read.
//
// Loading is all-or-nothing: the live console is copied aside first, and any
// failure (short or truncated stream, a picture-unit block without its tag, a
// failure inside the game's extra data) puts that copy back before the error
// is reported, so the running game never continues on a half-restored console.
#include "runtime/savestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

#include "audio/apu.h"
#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/dma.h"
#include "runtime/file_output.h"
#include "runtime/hash.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/util.h"
#include "runtime/vexa.h"

namespace {

constexpr uint8_t kMagic[4] = {'S', 'L', 'T', 'R'};
// The picture unit's blocks begin with their tag and 32-bit payload length.
constexpr uint8_t kPpuBlockTag[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // 66,656
constexpr uint8_t kPpiBlockTag[8] = {'P', 'P', 'I', '0', 38, 0, 0, 0};
// From version 10 the devices are followed by the identity of the image the
// state was made from: this tag and length, then the image's SHA-256.
constexpr uint8_t kImageBlockTag[8] = {'I', 'M', 'G', '0', 32, 0, 0, 0};
constexpr size_t kLoadWarningSize = 512;
constexpr size_t kSaveRootSize = 96;
constexpr size_t kPathMax = 4096;
constexpr size_t kCopyChunk = 4096;
constexpr const char* kDefaultRoot = "saves";

char s_save_root[kSaveRootSize] = "saves";
char s_load_warning[kLoadWarningSize] = "";
// The working folder as last seen: messages name their paths absolute even
// after that folder is removed (the relative save root then names nothing).
char s_known_folder[kPathMax] = "";
// What the latest write of "save.srm" could not do though the save is on the
// disk, and what the player can do about that write's trouble.
char s_sram_warning[2 * kPathMax + 1024] = "";
char s_sram_remedy[2 * kPathMax + 1024] = "";

// A growable byte buffer that reports allocation failure instead of throwing.
struct Bytes {
  uint8_t* data;
  size_t size;
  size_t capacity;

  bool reserve(size_t n) {
    if (n <= capacity) return true;
    void* grown = realloc(data, n);
    if (grown == nullptr) return false;
    data = static_cast<uint8_t*>(grown);
    capacity = n;
    return true;
  }
  void release() {
    free(data);
    data = nullptr;
    size = capacity = 0;
  }
};

bool console_complete(const VexaSystem* v) {
  return v != nullptr && v->cpu != nullptr && v->apu != nullptr && v->apu->spc != nullptr && v->apu->dsp != nullptr &&
         v->dma != nullptr && v->ppu != nullptr && v->cart != nullptr && v->ram != nullptr;
}

// Stream positions of the picture unit's tagged blocks, noted by a walk over a
// memory stream.
struct WalkMarks {
  uint64_t ppu = 0;
  uint64_t ppi = 0;
  bool has_ppi = false;
};

void walk_devices(VexaSystem* v, SaveLoadStream* s, WalkMarks* marks) {
  if (!console_complete(v)) {
    s->error = 1;
    return;
  }
  const uint32_t version = vexa_saveload_version();
  cpu_saveload(v->cpu, s);
  apu_saveload(v->apu, s);
  dma_saveload(v->dma, s);
  if (marks != nullptr) marks->ppu = s->position;
  ppu_saveload(v->ppu, s);
  if (version >= 9) {
    if (marks != nullptr) {
      marks->ppi = s->position;
      marks->has_ppi = true;
    }
    ppu_saveload_internal(v->ppu, s);
  } else if (!saveload_saving(s)) {
    ppu_reset_internal_after_legacy_load(v->ppu);
  }
  cart_saveload(v->cart, s);
  vexa_timing_saveload(v, s);
  saveload_transfer(s, v->ram, kWramSize);
  vexa_wram_port_saveload(v, s);
  vexa_joypad_saveload(v, s);
  v->cpu->e = 0;
}

// The picture unit's blocks carry a tag and their length. A loader could skip
// them as padding, but a tag that is not where the walk expects it means the
// stream does not have the layout of its version (a damaged or foreign file):
// such a state is refused rather than loaded into a scrambled console.
bool tags_present(const uint8_t* buffer, const WalkMarks& marks) {
  if (memcmp(buffer + marks.ppu, kPpuBlockTag, sizeof(kPpuBlockTag)) != 0) return false;
  return !marks.has_ppi || memcmp(buffer + marks.ppi, kPpiBlockTag, sizeof(kPpiBlockTag)) == 0;
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Magic and version; the payload's length and checksum stay 0 until seal.
void make_header(uint8_t header[kStateChecksumHeaderSize]) {
  memset(header, 0, kStateChecksumHeaderSize);
  memcpy(header, kMagic, sizeof(kMagic));
  put32(header + 4, kStateVersionWritten);
}

// Fills in the payload's length and checksum of a state of `size` bytes.
bool seal(uint8_t* state, size_t size) {
  const size_t payload = size - kStateChecksumHeaderSize;
  if (size < kStateChecksumHeaderSize || payload > UINT32_MAX) return false;
  put32(state + 8, static_cast<uint32_t>(payload));
  put32(state + 12, lane_checksum32(state + kStateChecksumHeaderSize, payload));
  return true;
}

enum class Seal { kWhole, kShort, kTrailing, kMismatch };

// Checks the length and checksum of a version 11+ state; *end is where its
// payload ends.
Seal seal_problem(const uint8_t* state, size_t size, size_t* end) {
  *end = size;
  if (size < kStateChecksumHeaderSize) return Seal::kShort;
  const size_t payload = get32(state + 8);
  if (size - kStateChecksumHeaderSize < payload) return Seal::kShort;
  *end = kStateChecksumHeaderSize + payload;
  if (*end < size) return Seal::kTrailing;
  if (lane_checksum32(state + kStateChecksumHeaderSize, payload) != get32(state + 12)) return Seal::kMismatch;
  return Seal::kWhole;
}

const RtlGameInfo* game() { return g_rtl_game_info; }

// The devices and the game's extra data in the written version.
void save_body(SaveLoadStream* s) {
  vexa_saveload_set_version(kStateVersionWritten);
  if (!s->error) walk_devices(g_vexa, s, nullptr);
  if (!s->error) {
    uint8_t block[sizeof(kImageBlockTag) + 32];
    memcpy(block, kImageBlockTag, sizeof(kImageBlockTag));
    memcpy(block + sizeof(kImageBlockTag), cart_rom_digest(g_vexa->cart), 32);
    saveload_transfer(s, block, sizeof(block));
  }
  if (game() != nullptr && game()->save_extra != nullptr) game()->save_extra(s);
}

// Runs `transfer` into a measuring stream and then into the buffer.
template <typename Transfer>
bool capture(Bytes* out, Transfer transfer) {
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  transfer(&measure);
  if (measure.error || !out->reserve(measure.position)) return false;
  SaveLoadStream save = saveload_memory_stream(out->data, measure.position, true);
  transfer(&save);
  out->size = save.position;
  return !save.error && save.position == measure.position;
}

// ---------------------------------------------------------------------------
// The live console, copied aside before a load.

static_assert(std::is_trivially_copyable_v<VexaSystem> && std::is_trivially_copyable_v<CpuRegisterFile> &&
              std::is_trivially_copyable_v<Apu> && std::is_trivially_copyable_v<Spc> &&
              std::is_trivially_copyable_v<DspState> && std::is_trivially_copyable_v<Dma> &&
              std::is_trivially_copyable_v<Ppu>);

struct LiveCopy {
  VexaSystem vexa;
  CpuRegisterFile cpu;
  Apu apu;
  Spc spc;
  DspState dsp;
  Dma dma;
  Ppu ppu;
  uint8_t wram[kWramSize];
  uint32_t version;
  Bytes cart;   // save RAM and coprocessor blocks
  Bytes extra;  // the game's extra data
};

// Allocated at the first load and kept: rewind loads states many times a second.
LiveCopy* s_live = nullptr;

bool copy_live(VexaSystem* v) {
  if (s_live == nullptr) s_live = static_cast<LiveCopy*>(calloc(1, sizeof(LiveCopy)));
  if (s_live == nullptr) return false;
  LiveCopy& c = *s_live;
  c.vexa = *v;
  c.cpu = *v->cpu;
  c.apu = *v->apu;
  c.spc = *v->apu->spc;
  c.dsp = v->apu->dsp->st;
  c.dma = *v->dma;
  c.ppu = *v->ppu;
  memcpy(c.wram, v->ram, kWramSize);
  c.version = vexa_saveload_version();
  vexa_saveload_set_version(kStateVersionWritten);
  bool ok = capture(&c.cart, [v](SaveLoadStream* s) { cart_saveload(v->cart, s); });
  c.extra.size = 0;
  // The game's save-extra slot runs at the start of every load; the game
  // clears there what only lives within one load (see Qel1SaveExtra).
  if (ok && game() != nullptr && game()->save_extra != nullptr) {
    ok = capture(&c.extra, [](SaveLoadStream* s) { game()->save_extra(s); });
  }
  vexa_saveload_set_version(c.version);
  return ok;
}

void restore_live(VexaSystem* v) {
  const LiveCopy& c = *s_live;
  *v = c.vexa;
  *v->cpu = c.cpu;
  *v->apu = c.apu;
  *v->apu->spc = c.spc;
  v->apu->dsp->st = c.dsp;
  *v->dma = c.dma;
  *v->ppu = c.ppu;
  memcpy(v->ram, c.wram, kWramSize);
  vexa_saveload_set_version(kStateVersionWritten);
  SaveLoadStream cart = saveload_memory_stream(c.cart.data, c.cart.size, false);
  cart_saveload(v->cart, &cart);
  if (c.extra.size != 0 && game() != nullptr && game()->load_extra != nullptr) {
    SaveLoadStream extra = saveload_memory_stream(c.extra.data, c.extra.size, false);
    game()->load_extra(&extra, static_cast<int>(kStateVersionWritten));
  }
  vexa_saveload_set_version(c.version);
}

// After a load the audio processor continues on the loaded clock: the port
// timeline is anchored at the loaded frame, the catch-up starts afresh and the
// host resampler forgets what it measured before.
void resync_audio(VexaSystem* v) {
  apu_rebasePortTimeline(v->apu, static_cast<uint64_t>(vexa_frame_counter) * kApuCyclesPerFrame);
  rtl_set_frame_timeline_active(false);
  g_frame_timeline_origin = g_cpu.master_clock;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  g_apu_last_sync_master = g_cpu.master_clock;
  RtlAudioResetAfterStateLoad();
  audio_trace_on_timeline_reset(dsp_available(v->apu->dsp));
}

void set_reason(char* reason, size_t reason_size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void set_reason(char* reason, size_t reason_size, const char* format, ...) {
  if (reason == nullptr || reason_size == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(reason, reason_size, format, args);
  va_end(args);
}

void digest_hex(const uint8_t digest[32], char text[65]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  text[64] = '\0';
}

// The image identity of a state whose device walk failed, looked for where a
// state of another image would hold it: an image with another save RAM size
// (none, or 1 KiB << n up to the largest a cartridge has) moves every block
// after the save RAM by the difference. True with the identity in made_from
// when the picture unit's tags and the identity's tag stand where that size
// puts them. `start` and `end` bound the devices and what follows them.
bool identity_after_other_save_ram(VexaSystem* v, const uint8_t* buffer, size_t start, size_t end,
                                   uint8_t made_from[32]) {
  // Where this console's walk puts each block: every version that names its
  // image has the same layout of devices.
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  WalkMarks marks;
  walk_devices(v, &measure, &marks);
  const auto tag_at = [&](uint64_t at, const uint8_t* tag, size_t length) {
    return at <= end && end - at >= length && memcmp(buffer + at, tag, length) == 0;
  };
  if (!tag_at(start + marks.ppu, kPpuBlockTag, sizeof(kPpuBlockTag)) ||
      !tag_at(start + marks.ppi, kPpiBlockTag, sizeof(kPpiBlockTag))) {
    return false;
  }
  const uint64_t ours = v->cart->ram != nullptr ? v->cart->ram_size : 0;
  const uint64_t without_save_ram = start + measure.position - ours;
  for (uint64_t theirs = 0; theirs <= kCartMaxSramSize; theirs = theirs == 0 ? 1024 : theirs * 2) {
    if (theirs == ours) continue;
    const uint64_t at = without_save_ram + theirs;
    if (!tag_at(at, kImageBlockTag, sizeof(kImageBlockTag)) || end - at < sizeof(kImageBlockTag) + 32) continue;
    memcpy(made_from, buffer + at + sizeof(kImageBlockTag), 32);
    return true;
  }
  return false;
}

// Why a header was refused; empty for a good one.
const char* header_problem(const uint8_t* buffer, size_t size, uint32_t* version) {
  *version = 0;
  if (buffer == nullptr || size == 0) return "empty";
  if (size < kStateHeaderSize) return "short";
  if (memcmp(buffer, kMagic, sizeof(kMagic)) != 0) return "magic";
  *version = get32(buffer + 4);
  if (*version > kStateVersionWritten) return "newer";
  if (*version < kStateVersionOldest) return "older";
  return "";
}

// Loads a whole state (header included). `path` names the file for messages;
// null loads silently. The reason for a refusal goes to `reason` (when given).
int load_state(const uint8_t* buffer, size_t size, const char* path, char* reason, size_t reason_size) {
  s_load_warning[0] = '\0';
  uint32_t version = 0;
  const char* problem = header_problem(buffer, size, &version);
  if (problem[0] != '\0') {
    const char* shown = path != nullptr ? path : "the state";
    if (strcmp(problem, "empty") == 0) {
      if (path != nullptr) printf("Save file %s: empty\n", path);
      set_reason(reason, reason_size, "%s is empty", shown);
    } else if (strcmp(problem, "newer") == 0) {
      if (path != nullptr) printf("Save file %s: state version %u is newer than this program reads\n", path, version);
      set_reason(reason, reason_size, "%s was saved by a newer program (state version %u; this one reads %u to %u)",
                 shown, version, kStateVersionOldest, kStateVersionWritten);
    } else {
      if (strcmp(problem, "older") == 0) {
        if (path != nullptr) printf("Save file %s: state version %u is older than this program reads\n", path, version);
        set_reason(reason, reason_size, "%s has state version %u, older than this program reads (%u to %u)", shown,
                   version, kStateVersionOldest, kStateVersionWritten);
      } else {
        if (path != nullptr) printf("Save file %s: not a save state of this program\n", path);
        set_reason(reason, reason_size, "%s is not a save state of this program (it does not begin with \"SLTR\")",
                   shown);
      }
    }
    return 0;
  }
  // Where the devices begin and the state ends.
  size_t start = kStateHeaderSize;
  size_t end = size;
  if (version >= kStateVersionChecksum) {
    start = kStateChecksumHeaderSize;
    const char* shown = path != nullptr ? path : "the state";
    switch (seal_problem(buffer, size, &end)) {
      case Seal::kWhole:
        break;
      case Seal::kShort:
        if (path != nullptr) printf("Save read error: %s\n", path);
        set_reason(reason, reason_size, "%s is damaged or cut short (%zu bytes)", shown, size);
        return 0;
      case Seal::kTrailing:
        if (path != nullptr) printf("Save file %s: %zu bytes after the end of the state\n", path, size - end);
        set_reason(reason, reason_size, "%s has %zu bytes after the end of the state it holds", shown, size - end);
        return 0;
      case Seal::kMismatch:
        if (path != nullptr) printf("Save file %s: damaged (its checksum does not match)\n", path);
        set_reason(reason, reason_size, "%s is damaged (its contents do not match their checksum)", shown);
        return 0;
    }
  }
  VexaSystem* v = g_vexa;
  if (!console_complete(v)) {
    set_reason(reason, reason_size, "%s", "no console is running");
    return 0;
  }

  RtlApuLock();
  bool ok = copy_live(v);
  bool devices_read = false;
  bool other_image = false;
  if (!ok) {
    set_reason(reason, reason_size, "%s", "not enough memory to load a state");
  } else {
    vexa_saveload_set_version(version);
    SaveLoadStream s = saveload_memory_stream(const_cast<uint8_t*>(buffer), end, false);
    s.position = start;
    WalkMarks marks;
    walk_devices(v, &s, &marks);
    if (!s.error && !tags_present(buffer, marks)) s.error = 1;
    // The image the state was made from must be the running one: the same
    // console state on another image (the other program's, another version
    // of the game) runs other code from the same addresses.
    uint8_t made_from[32] = {};
    if (!s.error && version >= kStateVersionImageIdentity) {
      uint8_t block[sizeof(kImageBlockTag) + 32];
      saveload_transfer(&s, block, sizeof(block));
      if (!s.error && memcmp(block, kImageBlockTag, sizeof(kImageBlockTag)) != 0) s.error = 1;
      if (!s.error) {
        memcpy(made_from, block + sizeof(kImageBlockTag), sizeof(made_from));
        other_image = memcmp(made_from, cart_rom_digest(v->cart), sizeof(made_from)) != 0;
      }
    }
    // A walk that failed may have read the blocks of a state of an image with
    // another save RAM size at the wrong places: that state names its image
    // elsewhere.
    if (s.error && version >= kStateVersionImageIdentity &&
        identity_after_other_save_ram(v, buffer, start, end, made_from)) {
      other_image = memcmp(made_from, cart_rom_digest(v->cart), sizeof(made_from)) != 0;
    }
    devices_read = !s.error;
    if (!s.error && !other_image && version > 4 && s.position < end && game() != nullptr &&
        game()->load_extra != nullptr) {
      game()->load_extra(&s, static_cast<int>(version));
    }
    ok = !s.error && !other_image;
    if (ok) {
      resync_audio(v);
    } else {
      restore_live(v);
      const char* shown = path != nullptr ? path : "the state";
      if (other_image) {
        char theirs[65];
        char ours[65];
        digest_hex(made_from, theirs);
        digest_hex(cart_rom_digest(v->cart), ours);
        if (path != nullptr) printf("Save file %s: made from another game image\n", path);
        set_reason(reason, reason_size,
                   "%s was saved from another game image (SHA-256 %.16s...), not the one running (SHA-256 %.16s...)",
                   shown, theirs, ours);
      } else if (devices_read) {
        set_reason(reason, reason_size, "the game's data in %s is damaged or cut short", shown);
      } else {
        set_reason(reason, reason_size, "%s is damaged or cut short (%zu bytes)", shown, size);
      }
    }
  }
  RtlApuUnlock();
  if (!ok) {
    if (path != nullptr && !other_image) printf("Save read error: %s\n", path);
    return 0;
  }
  v->beam_sync_clock = g_cpu.master_clock;
  // States hold no STP flag: the loaded CPU runs from the registers it holds.
  interp_bridge_clear_cpu_stopped();
  if (version < kStateVersionImageIdentity) {
    snprintf(s_load_warning, sizeof(s_load_warning),
             "%s was saved by an older version of the program and does not name its game image; it was loaded "
             "without that check",
             path != nullptr ? path : "the state");
  }
  if (game() != nullptr && game()->on_state_loaded != nullptr) game()->on_state_loaded(static_cast<int>(version));
  return 1;
}

// Reads a whole regular file of at most kStateFileLimit bytes. False with the
// reason when it cannot be opened, is no regular file (a device, a pipe or a
// folder), is larger, or cannot be read; *opened tells whether it was opened.
bool read_whole_file(const char* path, Bytes* out, bool* opened, char* reason, size_t reason_size) {
  *opened = false;
  // Without blocking: a pipe must not stall the open.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    set_reason(reason, reason_size, "cannot open %s: %s", path, strerror(errno));
    return false;
  }
  *opened = true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    set_reason(reason, reason_size, "%s is not a regular file", path);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kStateFileLimit) {
    close(fd);
    set_reason(reason, reason_size, "%s is larger than a save state can be (%llu bytes)", path,
               static_cast<unsigned long long>(st.st_size));
    return false;
  }
  out->size = 0;
  bool ok = out->reserve(static_cast<size_t>(st.st_size) + 1);
  // One byte more than the limit tells a file that grew while it was read.
  while (ok && out->size <= kStateFileLimit) {
    if (out->capacity - out->size < kCopyChunk && !out->reserve(out->capacity * 2 + 65536)) {
      ok = false;
      break;
    }
    const ssize_t got = read(fd, out->data + out->size, out->capacity - out->size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      set_reason(reason, reason_size, "cannot read %s: %s", path, strerror(errno));
      close(fd);
      return false;
    }
    if (got == 0) break;
    out->size += static_cast<size_t>(got);
  }
  close(fd);
  if (!ok) {
    set_reason(reason, reason_size, "%s", "not enough memory to read the state");
    return false;
  }
  if (out->size > kStateFileLimit) {
    set_reason(reason, reason_size, "%s is larger than a save state can be", path);
    return false;
  }
  return true;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool make_dir(const char* path) {
  if (mkdir(path, 0755) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool device_mode(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode); }

// What stands at path when it is no regular file (followed through links):
// "folder", "named pipe", "device", "socket" or "special file", each as "link
// to a folder" and so on when a link leads there; null when the name is free,
// names a regular file or cannot be looked at. Reached through a link it is
// the link that is named: the player is told to clear the name, and "remove
// the device" must never send anyone after what the link leads to
// (/dev/null, a folder of their own).
const char* non_file_at(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  struct stat own;
  const bool link = lstat(path, &own) == 0 && S_ISLNK(own.st_mode);
  if (S_ISDIR(st.st_mode)) return link ? "link to a folder" : "folder";
  if (S_ISFIFO(st.st_mode)) return link ? "link to a named pipe" : "named pipe";
  if (device_mode(st.st_mode)) return link ? "link to a device" : "device";
  if (S_ISSOCK(st.st_mode)) return link ? "link to a socket" : "socket";
  return link ? "link to a special file" : "special file";
}

// A device (a terminal, /dev/null, a disk) at path, or a link to one.
bool device_at(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && device_mode(st.st_mode);
}

// kDamaged: a file of another size than the save RAM, or one whose bytes
// cannot all be read; kNotAFile: something else holds the name (a folder, a
// pipe); kUnreadable: the name cannot be opened for another reason (no read
// permission, a folder on the way that cannot be entered, a link loop, too
// many open files): nothing is known of the file's bytes, so it is never
// moved or replaced.
enum class SramFile { kWhole, kMissing, kDamaged, kNotAFile, kUnreadable };

// Reads the save RAM's size in bytes from path into bytes; for a file that is
// not whole the reason goes to why, and for one that cannot be opened
// (kUnreadable) the open's errno to open_error.
SramFile read_sram_file(const char* path, uint8_t* bytes, char* why, size_t why_size, int* open_error = nullptr) {
  // Only a regular file is opened: an open alone can act on a device (a
  // terminal, a tape), and the save is never kept in anything else.
  if (non_file_at(path) != nullptr) return SramFile::kNotAFile;
  uint64_t size = 0;
  FILE* f = OpenRegularFileForReading(path, &size, why, why_size);
  if (f == nullptr) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return SramFile::kMissing;
    // A socket does not even open.
    if (error == 0 || non_file_at(path) != nullptr) return SramFile::kNotAFile;
    if (open_error != nullptr) *open_error = error;
    return SramFile::kUnreadable;
  }
  if (size != g_sram_size) {
    fclose(f);
    set_reason(why, why_size, "it holds %llu bytes, the save memory %u", static_cast<unsigned long long>(size),
               g_sram_size);
    return SramFile::kDamaged;
  }
  const size_t got = fread(bytes, 1, g_sram_size, f);
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (got == g_sram_size) return SramFile::kWhole;
  set_reason(why, why_size, "%s", failed ? "it cannot be read" : "it was cut short while it was read");
  return SramFile::kDamaged;
}

// Whether an output opened in place went into a device.
bool opened_a_device(FILE* file) {
  struct stat st;
  return file != nullptr && fstat(fileno(file), &st) == 0 && device_mode(st.st_mode);
}

// Notes the working folder (see s_known_folder); false when it cannot be
// told now.
bool note_working_folder() {
  char here[kPathMax];
  if (getcwd(here, sizeof(here)) == nullptr) return false;
  snprintf(s_known_folder, sizeof(s_known_folder), "%s", here);
  return true;
}

// The path as an absolute one for messages (relative paths are taken from the
// working folder, or from the one last seen when it is gone); the path itself
// when that cannot be told.
const char* absolute_path(const char* path, char* buffer, size_t size) {
  if (path == nullptr || path[0] == '/') return path;
  if (!note_working_folder() && s_known_folder[0] == '\0') return path;
  const int n = snprintf(buffer, size, "%s/%s", s_known_folder, path);
  return n >= 0 && static_cast<size_t>(n) < size ? buffer : path;
}

// For a path (taken absolute) that leads through a folder that does not
// exist: that folder (the outermost such) into missing, and the path into
// shown, both with the folders before it resolved as the system resolves
// them (links, ".."). When a link that leads nowhere stands at that name,
// where it leads goes to leads_to (made absolute from the link's folder);
// leads_to is empty otherwise. False when every folder on the way exists.
// The buffers hold kPathMax bytes.
bool missing_folder_on_the_way(const char* path, char* missing, char* shown, char* leads_to) {
  char absolute_buffer[kPathMax];
  const char* absolute = absolute_path(path, absolute_buffer, sizeof(absolute_buffer));
  if (absolute == nullptr || absolute[0] != '/') return false;
  const std::string whole = absolute;
  size_t parent_end = 0;  // the slash before the folder looked at
  for (size_t slash = whole.find('/', 1); slash != std::string::npos; slash = whole.find('/', slash + 1)) {
    struct stat st;
    if (stat(whole.substr(0, slash).c_str(), &st) != 0 && errno == ENOENT) {
      const std::string parent = parent_end == 0 ? "/" : whole.substr(0, parent_end);
      char resolved[PATH_MAX];
      std::string base = realpath(parent.c_str(), resolved) != nullptr ? resolved : parent;
      if (base == "/") base.clear();
      snprintf(missing, kPathMax, "%s%s", base.c_str(), whole.substr(parent_end, slash - parent_end).c_str());
      snprintf(shown, kPathMax, "%s%s", base.c_str(), whole.c_str() + parent_end);
      leads_to[0] = '\0';
      struct stat own;
      char text[kPathMax];
      const std::string name = whole.substr(0, slash);
      const ssize_t n = lstat(name.c_str(), &own) == 0 && S_ISLNK(own.st_mode)
                            ? readlink(name.c_str(), text, sizeof(text) - 1)
                            : -1;
      if (n >= 0) {
        text[n] = '\0';
        const std::filesystem::path written = text;
        const std::filesystem::path where =
            written.is_absolute() ? written : std::filesystem::path(base.empty() ? "/" : base) / written;
        snprintf(leads_to, kPathMax, "%s", where.lexically_normal().c_str());
      }
      return true;
    }
    parent_end = slash;
  }
  return false;
}

// What the player meets when something else holds the save file's name.
void describe_obstacle(char* out, size_t size, const char* what) {
  set_reason(out, size, "a %s stands there, not a save file (remove or rename it so the game can write its save there)",
             what);
}

// Moves the damaged file at path to the first free name among
// "<path>.damaged", "<path>.damaged.2", ... (into name): a copy kept aside by
// an earlier mishap is never replaced, nor anything that takes a name while
// this goes on. False with the reason in why when it cannot be moved: the
// first failure other than a name that is taken ends the search.
bool keep_damaged_aside(const char* path, char* name, size_t size, char* why, size_t why_size) {
  for (int n = 1; n <= 9999; ++n) {
    const int m = n == 1 ? snprintf(name, size, "%s.damaged", path) : snprintf(name, size, "%s.damaged.%d", path, n);
    if (m < 0 || static_cast<size_t>(m) >= size) {
      set_reason(why, why_size, "%s", strerror(ENAMETOOLONG));
      return false;
    }
    if (FileOutputRenameWithoutReplacing(path, name)) return true;
    if (errno != EEXIST) {
      set_reason(why, why_size, "%s", strerror(errno));
      return false;
    }
  }
  set_reason(why, why_size, "%s", "no free name for it");
  return false;
}

bool sram_paths(char* file, char* backup) {
  if (!RtlSramFilePath(file, kPathMax)) return false;
  const int n = snprintf(backup, kPathMax, "%s.bak", file);
  return n >= 0 && static_cast<size_t>(n) < kPathMax;
}

// What the player can do about a "save.srm" that cannot be opened, by the
// open's error: give permission to read it when the refusal is the file's
// own, or to enter the folder on the way that cannot be entered; remove a
// link loop; for any other reason (a name too long, too many open files)
// only make it readable, the failure giving the system's reason.
void advise_on_unreadable(const char* path, const char* shown, int error) {
  char absolute_buffer[kPathMax];
  char folder[kPathMax];
  if (error == EACCES && FolderThatCannotBeEntered(absolute_path(path, absolute_buffer, sizeof(absolute_buffer)),
                                                   folder, sizeof(folder))) {
    snprintf(s_sram_remedy, sizeof(s_sram_remedy),
             "Give your account permission to enter the folder %s before the next game.", folder);
  } else if (error == EACCES || error == EPERM) {
    snprintf(s_sram_remedy, sizeof(s_sram_remedy),
             "Give your account permission to read and write %s before the next game.", shown);
  } else if (error == ELOOP) {
    snprintf(s_sram_remedy, sizeof(s_sram_remedy), "Remove the link loop at %s before the next game.", shown);
  } else {
    snprintf(s_sram_remedy, sizeof(s_sram_remedy), "Make sure that %s can be read before the next game.", shown);
  }
}

// A write of "save.srm" that is on the disk while its previous version could
// not be kept under the backup's name: the line that says so, naming what
// stands at that name, and what to remove.
void tell_backup_not_kept(const char* shown, const char* backup, const char* why) {
  char shown_backup[kPathMax];
  const char* shown_bak = absolute_path(backup, shown_backup, sizeof(shown_backup));
  const char* what = non_file_at(backup);
  struct stat st;
  const bool file_there = what == nullptr && lstat(backup, &st) == 0;
  char there[kPathMax + 64];
  if (what != nullptr) {
    snprintf(there, sizeof(there), "a %s stands there", what);
  } else if (file_there) {
    snprintf(there, sizeof(there), "the file there cannot be replaced (%s)", why);
  } else {
    snprintf(there, sizeof(there), "%s", why);
  }
  snprintf(s_sram_warning, sizeof(s_sram_warning), "Saved %s, but its previous version could not be kept as %s: %s",
           shown, shown_bak, there);
  fprintf(stderr, "%s\n", s_sram_warning);
  if (what != nullptr || file_there) {
    snprintf(s_sram_remedy, sizeof(s_sram_remedy),
             "Remove or rename the %s %s so that the game can keep the previous version there.",
             what != nullptr ? what : "file", shown_bak);
  } else {
    snprintf(s_sram_remedy, sizeof(s_sram_remedy), "Make sure that %s can be written so that the game can keep the "
             "previous version there.", shown_bak);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The device walk

void vexa_saveload(VexaSystem* vexa, SaveLoadStream* stream) { walk_devices(vexa, stream, nullptr); }

// ---------------------------------------------------------------------------
// Snapshots

namespace {

// The state into the file at path through the whole-file writer; *opened
// tells whether the output could be opened at all.
int save_snapshot(const char* path, char* why, size_t why_size, bool* opened) {
  FileOutput out;
  *opened = FileOutputOpen(&out, path, why, why_size);
  if (!*opened) return 0;
  // Whole in memory first: the header holds the payload's checksum.
  Bytes state{};
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  const bool made = size != 0 && state.reserve(size) && RtlSaveSnapshotToMemory(state.data, size) == size;
  bool written = made;
  if (made) {
    errno = 0;
    written = fwrite(state.data, 1, size, out.file) == size;
  }
  state.release();
  if (FileOutputCommit(&out, written, nullptr, why, why_size)) return 1;
  if (!made) set_reason(why, why_size, "%s", "the state could not be made");
  return 0;
}

}  // namespace

int RtlSaveSnapshot(const char* path) {
  if (path == nullptr) return 0;
  char why[256] = "";
  bool opened = false;
  if (save_snapshot(path, why, sizeof(why), &opened)) return 1;
  printf(opened ? "Save write error: %s (%s)\n" : "Failed fopen for save: %s (%s)\n", path, why);
  return 0;
}

int RtlSaveSnapshotWithReason(const char* path, char* why, size_t why_size) {
  set_reason(why, why_size, "%s", "");
  if (path == nullptr) {
    set_reason(why, why_size, "%s", "no state file named");
    return 0;
  }
  bool opened = false;
  return save_snapshot(path, why, why_size, &opened);
}

int RtlLoadSnapshot(const char* path) { return RtlLoadSnapshotWithReason(path, nullptr, 0); }

int RtlLoadSnapshotWithReason(const char* path, char* reason, size_t reason_size) {
  set_reason(reason, reason_size, "%s", "");
  if (path == nullptr) {
    set_reason(reason, reason_size, "%s", "no state file named");
    return 0;
  }
  Bytes file{};
  bool opened = false;
  const bool read = read_whole_file(path, &file, &opened, reason, reason_size);
  int result = 0;
  if (!opened) {
    // As before: a file that cannot be opened is refused silently.
  } else if (!read) {
    printf("Save read error: %s\n", path);
  } else {
    result = load_state(file.data, file.size, path, reason, reason_size);
  }
  file.release();
  return result;
}

size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity) {
  SaveLoadStream s = saveload_memory_stream(buffer, capacity, true);
  if (buffer == nullptr) {
    s.position = kStateChecksumHeaderSize;  // measuring: the header is counted
  } else if (capacity >= kStateChecksumHeaderSize) {
    uint8_t header[kStateChecksumHeaderSize];
    make_header(header);
    saveload_transfer(&s, header, sizeof(header));
  } else {
    s.error = 1;
  }
  RtlApuLock();
  save_body(&s);
  RtlApuUnlock();
  if (!s.error && buffer != nullptr && !seal(buffer, static_cast<size_t>(s.position))) s.error = 1;
  return s.error ? 0 : static_cast<size_t>(s.position);
}

int RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t size) { return load_state(buffer, size, nullptr, nullptr, 0); }

const char* RtlLastLoadWarning() { return s_load_warning; }

// ---------------------------------------------------------------------------
// Slots

int RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const RtlGameInfo* g = game();
  int n;
  if (g == nullptr) {
    n = snprintf(buffer, size, "%s/save%d.sav", s_save_root, slot);
  } else if (g->save_prefix != nullptr && g->save_prefix[0] != '\0') {
    n = snprintf(buffer, size, "%s/%s%d.sav", s_save_root, g->save_prefix, slot);
  } else {
    n = snprintf(buffer, size, "%s/%s_save%d.sav", s_save_root, rtl_game_title(), slot);
  }
  return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

int RtlSaveLoad(int direction, int slot) {
  RtlEnsureSaveDir();
  char path[128];
  const bool saving = direction == 1;
  if (!RtlSaveSlotPath(slot, path, sizeof(path))) {
    fprintf(stderr, "[saves] slot %d: path longer than %zu characters\n", slot, sizeof(path) - 1);
    return 0;
  }
  printf("*** %s slot %d: %s\n", saving ? "Saving" : "Loading", slot, path);
  host_report_breadcrumb("savestate %s: %s", saving ? "save" : "load", path);
  return saving ? RtlSaveSnapshot(path) : RtlLoadSnapshot(path);
}

// ---------------------------------------------------------------------------
// Save root and "save.srm"

int RtlSetSaveRoot(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    snprintf(s_save_root, sizeof(s_save_root), "%s", kDefaultRoot);
    return 1;
  }
  size_t n = strlen(path);
  while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) --n;
  if (n >= sizeof(s_save_root)) {
    // Cutting the path would put the saves into some other directory.
    fprintf(stderr, "[saves] save root longer than %zu characters, keeping %s\n", sizeof(s_save_root) - 1,
            s_save_root);
    return 0;
  }
  memcpy(s_save_root, path, n);
  s_save_root[n] = '\0';
  note_working_folder();
  return 1;
}

const char* RtlSaveRoot() { return s_save_root; }

int RtlEnsureSaveDir() {
  if (strncmp(s_save_root, "saves/", 6) == 0) make_dir(kDefaultRoot);
  return make_dir(s_save_root) ? 1 : 0;
}

int RtlSramFilePath(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const int n = snprintf(buffer, size, "%s/save.srm", s_save_root);
  return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

int RtlMigrateLegacySram(const char* title) {
  if (title == nullptr || title[0] == '\0' || strcmp(s_save_root, kDefaultRoot) != 0) return 0;
  char target[kPathMax];
  if (!RtlSramFilePath(target, sizeof(target)) || file_exists(target)) return 0;
  char legacy[64];
  const int n = snprintf(legacy, sizeof(legacy), "%s/%s.srm", kDefaultRoot, title);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(legacy)) return 0;  // a cut name would be another file
  if (strcmp(legacy, target) == 0) return 0;
  // Only a regular file, opened without waiting on a pipe.
  FILE* in = OpenRegularFileForReading(legacy, nullptr, nullptr, 0);
  if (in == nullptr) return 0;
  RtlEnsureSaveDir();
  FileOutput out;
  bool ok = FileOutputOpen(&out, target, nullptr, 0);
  if (ok) {
    uint8_t chunk[kCopyChunk];
    for (;;) {
      const size_t got = fread(chunk, 1, sizeof(chunk), in);
      if (got != 0 && fwrite(chunk, 1, got, out.file) != got) ok = false;
      if (got < sizeof(chunk)) {
        if (ferror(in)) ok = false;
        break;
      }
      if (!ok) break;
    }
    ok = FileOutputCommit(&out, ok, nullptr, nullptr, 0);
  }
  fclose(in);
  if (ok) {
    char shown_legacy[kPathMax];
    char shown_target[kPathMax];
    fprintf(stderr, "[saves] migrated legacy %s -> %s\n", absolute_path(legacy, shown_legacy, sizeof(shown_legacy)),
            absolute_path(target, shown_target, sizeof(shown_target)));
  }
  return ok ? 1 : 0;
}

int RtlReadSram() { return RtlReadSramWithReason(nullptr, 0); }

int RtlReadSramWithReason(char* message, size_t message_size) {
  set_reason(message, message_size, "%s", "");
  if (game() != nullptr && game()->title != nullptr) RtlMigrateLegacySram(game()->title);
  if (g_sram == nullptr || g_sram_size == 0) return 0;
  char path[kPathMax];
  char backup[kPathMax];
  if (!sram_paths(path, backup)) return 0;
  // Read aside first: a damaged file must not leave the save RAM half replaced.
  uint8_t* bytes = static_cast<uint8_t*>(malloc(g_sram_size));
  if (bytes == nullptr) return 0;
  char why[160] = "";
  const SramFile main_file = read_sram_file(path, bytes, why, sizeof(why));
  bool ok = main_file == SramFile::kWhole;
  if (!ok) {
    // A damaged or missing main file: the copy kept by the last write is the
    // newest good save there is.
    ok = read_sram_file(backup, bytes, nullptr, 0) == SramFile::kWhole;
    char shown_path[kPathMax];
    char shown_backup[kPathMax];
    const char* shown = absolute_path(path, shown_path, sizeof(shown_path));
    const char* shown_bak = absolute_path(backup, shown_backup, sizeof(shown_backup));
    char line[kPathMax * 2 + 512] = "";
    if (main_file == SramFile::kMissing) {
      if (ok) snprintf(line, sizeof(line), "No %s; using %s", shown, shown_bak);
    } else if (main_file == SramFile::kUnreadable) {
      snprintf(line, sizeof(line),
               "Error reading %s: %s (the file is left as it is; the game's saves cannot be written until it can be "
               "read)%s%s",
               shown, why, ok ? "; using " : "", ok ? shown_bak : "");
    } else if (main_file == SramFile::kNotAFile) {
      const char* what = non_file_at(path);
      char obstacle[256];
      describe_obstacle(obstacle, sizeof(obstacle), what != nullptr ? what : "special file");
      snprintf(line, sizeof(line), "Error reading %s: %s%s%s", shown, obstacle, ok ? "; using " : "",
               ok ? shown_bak : "");
    } else {
      snprintf(line, sizeof(line), "Error reading %s: the save file is damaged (%s)%s%s", shown, why,
               ok ? "; using " : "", ok ? shown_bak : "");
    }
    if (line[0] != '\0') {
      fprintf(stderr, "%s\n", line);
      set_reason(message, message_size, "%s", line);
    }
  }
  if (ok) memcpy(g_sram, bytes, g_sram_size);
  free(bytes);
  return ok ? 1 : 0;
}

int RtlWriteSram() { return RtlWriteSramWithReason(nullptr, 0); }

int RtlWriteSramWithReason(char* reason, size_t reason_size) {
  set_reason(reason, reason_size, "%s", "");
  s_sram_warning[0] = s_sram_remedy[0] = '\0';
  if (g_sram == nullptr || g_sram_size == 0) return 0;
  RtlEnsureSaveDir();
  char path[kPathMax];
  char backup[kPathMax];
  if (!sram_paths(path, backup)) {
    set_reason(reason, reason_size, "%s", "the save file's path is too long");
    return 0;
  }
  char shown_path[kPathMax];
  const char* shown = absolute_path(path, shown_path, sizeof(shown_path));
  auto fail = [&](const char* what, int error) {
    set_reason(reason, reason_size, "Unable to write %s: %s", shown, what != nullptr ? what : strerror(error));
    fprintf(stderr, "Unable to write %s: %s\n", shown, what != nullptr ? what : strerror(error));
    return 0;
  };
  // A folder, a pipe that nobody reads or a device where the file belongs:
  // the player's remedy is to clear the name, not to make room.
  auto clear_the_name = [&](const char* what) {
    snprintf(s_sram_remedy, sizeof(s_sram_remedy),
             "Remove or rename the %s that stands where the save file belongs before the next game.", what);
  };
  // The game's saves are not kept in a device: what goes into /dev/null or a
  // terminal is gone, and the next start could not read it back. A device at
  // the name, or a link to one, is refused before anything is opened, and is
  // never replaced or removed. (A named pipe is still written in place: the
  // program that reads it takes the save.)
  if (device_at(path)) {
    const char* what = non_file_at(path);
    char text[256];
    describe_obstacle(text, sizeof(text), what != nullptr ? what : "device");
    clear_the_name(what != nullptr ? what : "device");
    return fail(text, 0);
  }
  // Only a whole previous file becomes the backup: a damaged one never
  // replaces a good backup. Without a good backup the damaged file is kept
  // aside under its name with ".damaged" (or the next free name after it)
  // before the new file takes its place. A file that cannot even be opened
  // is no damaged one: nothing is known of it, so it stays as it is and
  // takes no save.
  uint8_t* previous = static_cast<uint8_t*>(malloc(g_sram_size));
  if (previous == nullptr) return fail("not enough memory", 0);
  char unreadable[160] = "";
  int open_error = 0;
  const SramFile current = read_sram_file(path, previous, unreadable, sizeof(unreadable), &open_error);
  const bool rotate = current == SramFile::kWhole;
  const bool keep_aside = current == SramFile::kDamaged && read_sram_file(backup, previous, nullptr, 0) != SramFile::kWhole;
  free(previous);
  if (current == SramFile::kUnreadable) {
    char text[256];
    snprintf(text, sizeof(text), "it cannot be read (%s), so it is left as it is", unreadable);
    advise_on_unreadable(path, shown, open_error);
    return fail(text, 0);
  }
  if (keep_aside) {
    char damaged[kPathMax];
    char not_kept[160];
    if (!keep_damaged_aside(path, damaged, sizeof(damaged), not_kept, sizeof(not_kept))) {
      char text[256];
      snprintf(text, sizeof(text), "the damaged save file cannot be kept aside (%s)", not_kept);
      return fail(text, 0);
    }
    char shown_damaged[kPathMax];
    fprintf(stderr, "[saves] the damaged %s is kept as %s\n", shown,
            absolute_path(damaged, shown_damaged, sizeof(shown_damaged)));
  }
  FileOutput out;
  char why[2 * kPathMax + 128];
  char backup_why[kPathMax] = "";
  bool done = FileOutputOpen(&out, path, why, sizeof(why));
  if (done && out.in_place && opened_a_device(out.file)) {
    // A device that took the name after the look above: nothing is written.
    FileOutputAbandon(&out);
    set_reason(why, sizeof(why), "%s", "it is a device");
    errno = ENODEV;
    done = false;
  } else if (done) {
    const bool written = fwrite(g_sram, 1, g_sram_size, out.file) == g_sram_size;
    done = FileOutputCommit(&out, written, rotate ? backup : nullptr, why, sizeof(why), backup_why, sizeof(backup_why));
  }
  const int error = errno;
  if (done) {
    if (backup_why[0] != '\0') tell_backup_not_kept(shown, backup, backup_why);
    return 1;
  }
  if (const char* what = non_file_at(path)) {
    describe_obstacle(why, sizeof(why), what);
    clear_the_name(what);
  } else if (error == ENOENT) {
    // A folder on the way is missing (removed while the game ran, or the one a
    // link leads into): it is named, whatever the relative root would say.
    const char* written_to = out.target[0] != '\0' ? out.target : path;
    char missing[kPathMax];
    char shown_target[kPathMax];
    char leads_to[kPathMax];
    if (missing_folder_on_the_way(written_to, missing, shown_target, leads_to)) {
      const bool linked = strcmp(written_to, path) != 0;
      // A link that leads nowhere stands at the folder's name: no folder can
      // be made there while it does.
      char folder[2 * kPathMax + 64];
      if (leads_to[0] != '\0') {
        snprintf(folder, sizeof(folder), "the folder %s is a link to %s, which does not exist", missing, leads_to);
      } else {
        snprintf(folder, sizeof(folder), "the folder %s does not exist", missing);
      }
      if (linked) {
        set_reason(why, sizeof(why), "it is a link to %s, and %s", shown_target, folder);
      } else {
        set_reason(why, sizeof(why), "%s", folder);
      }
      if (leads_to[0] != '\0') {
        snprintf(s_sram_remedy, sizeof(s_sram_remedy),
                 "Make the folder %s that the link %s leads to, or remove that link, before the next game.", leads_to,
                 missing);
      } else if (linked) {
        snprintf(s_sram_remedy, sizeof(s_sram_remedy),
                 "Make the folder %s that the link leads into, or remove the link %s, before the next game.", missing,
                 shown);
      } else {
        snprintf(s_sram_remedy, sizeof(s_sram_remedy), "Make sure the folder %s exists before the next game.", missing);
      }
    }
  }
  return fail(why, 0);
}

const char* RtlSramWriteWarning() { return s_sram_warning; }

const char* RtlSramRemedy() { return s_sram_remedy; }

void savestate_reset_process_state_for_tests() {
  snprintf(s_save_root, sizeof(s_save_root), "%s", kDefaultRoot);
  s_load_warning[0] = '\0';
  s_known_folder[0] = s_sram_warning[0] = s_sram_remedy[0] = '\0';
  vexa_saveload_set_version(kStateVersionWritten);
  if (s_live != nullptr) {
    s_live->cart.release();
    s_live->extra.release();
    free(s_live);
    s_live = nullptr;
  }
}
