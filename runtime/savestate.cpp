// Save states and the battery save RAM file.
//
// A state is the "SLTR" header (magic and 32-bit version) followed by every
// device's block in a fixed order and then the game's own extra data. One walk
// over the devices writes and reads it; the stream's direction decides which.
//
// Loading is all-or-nothing: the live console is copied aside first, and any
// failure (short or truncated stream, a picture-unit block without its tag, a
// failure inside the game's extra data) puts that copy back before the error
// is reported, so the running game never continues on a half-restored console.
#include "runtime/savestate.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "audio/apu.h"
#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"

namespace {

constexpr uint8_t kMagic[4] = {'S', 'L', 'T', 'R'};
// The picture unit's blocks begin with their tag and 32-bit payload length.
constexpr uint8_t kPpuBlockTag[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // 66,656
constexpr uint8_t kPpiBlockTag[8] = {'P', 'P', 'I', '0', 38, 0, 0, 0};
constexpr size_t kSaveRootSize = 96;
constexpr size_t kPathMax = 4096;
constexpr size_t kCopyChunk = 4096;
constexpr const char* kDefaultRoot = "saves";

char s_save_root[kSaveRootSize] = "saves";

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

bool tags_present(const uint8_t* buffer, const WalkMarks& marks) {
  if (memcmp(buffer + marks.ppu, kPpuBlockTag, sizeof(kPpuBlockTag)) != 0) return false;
  return !marks.has_ppi || memcmp(buffer + marks.ppi, kPpiBlockTag, sizeof(kPpiBlockTag)) == 0;
}

void make_header(uint8_t header[kStateHeaderSize]) {
  memcpy(header, kMagic, sizeof(kMagic));
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(kStateVersionWritten >> (8 * i));
}

bool parse_header(const uint8_t* buffer, size_t size, uint32_t* version) {
  if (buffer == nullptr || size < kStateHeaderSize || memcmp(buffer, kMagic, sizeof(kMagic)) != 0) return false;
  *version = static_cast<uint32_t>(buffer[4] | buffer[5] << 8 | buffer[6] << 16) | static_cast<uint32_t>(buffer[7]) << 24;
  return *version >= kStateVersionOldest && *version <= kStateVersionWritten;
}

const RtlGameInfo* game() { return g_rtl_game_info; }

// The devices and the game's extra data in the written version.
void save_body(SaveLoadStream* s) {
  vexa_saveload_set_version(kStateVersionWritten);
  if (!s->error) walk_devices(g_vexa, s, nullptr);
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

// Loads a whole state (header included). `path` names the file for messages;
// null loads silently.
int load_state(const uint8_t* buffer, size_t size, const char* path) {
  uint32_t version = 0;
  if (!parse_header(buffer, size, &version)) {
    if (path != nullptr) {
      printf("Save file %s: bad magic/version (legacy StateRecorder format no longer supported)\n", path);
    }
    return 0;
  }
  VexaSystem* v = g_vexa;
  if (!console_complete(v)) return 0;

  RtlApuLock();
  bool ok = copy_live(v);
  if (ok) {
    vexa_saveload_set_version(version);
    SaveLoadStream s = saveload_memory_stream(const_cast<uint8_t*>(buffer), size, false);
    s.position = kStateHeaderSize;
    WalkMarks marks;
    walk_devices(v, &s, &marks);
    if (!s.error && !tags_present(buffer, marks)) s.error = 1;
    if (!s.error && version > 4 && s.position < size && game() != nullptr && game()->load_extra != nullptr) {
      game()->load_extra(&s, static_cast<int>(version));
    }
    ok = !s.error;
    if (ok) {
      resync_audio(v);
    } else {
      restore_live(v);
    }
  }
  RtlApuUnlock();
  if (!ok) {
    if (path != nullptr) printf("Save read error: %s\n", path);
    return 0;
  }
  v->beam_sync_clock = g_cpu.master_clock;
  if (game() != nullptr && game()->on_state_loaded != nullptr) game()->on_state_loaded(static_cast<int>(version));
  return 1;
}

// Reads a whole file; false when it cannot be opened or read.
bool read_whole_file(const char* path, Bytes* out, bool* opened) {
  *opened = false;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  *opened = true;
  out->size = 0;
  bool ok = true;
  for (;;) {
    if (out->capacity - out->size < kCopyChunk && !out->reserve(out->capacity * 2 + 65536)) {
      ok = false;
      break;
    }
    const size_t got = fread(out->data + out->size, 1, out->capacity - out->size, f);
    out->size += got;
    if (got == 0) {
      ok = !ferror(f);
      break;
    }
  }
  fclose(f);
  return ok;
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

// A file written completely under "<path>.tmp" and only then moved into place.
struct PendingFile {
  char temp[kPathMax];
  FILE* file;
};

bool pending_open(PendingFile* p, const char* path) {
  p->file = nullptr;
  const int n = snprintf(p->temp, sizeof(p->temp), "%s.tmp", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(p->temp)) return false;
  p->file = fopen(p->temp, "wb");
  return p->file != nullptr;
}

// Closes the file and, when everything was written, moves it to `path`. With a
// backup name the previous file is kept under that name first; if the final
// move fails the backup goes back in place, so a save file always remains.
bool pending_commit(PendingFile* p, const char* path, bool written, const char* backup) {
  bool ok = written;
  if (fclose(p->file) != 0) ok = false;
  p->file = nullptr;
  bool backed_up = false;
  if (ok && backup != nullptr) backed_up = rename(path, backup) == 0;
  if (ok && rename(p->temp, path) != 0) {
    ok = false;
    if (backed_up && !file_exists(path)) rename(backup, path);
  }
  if (!ok) remove(p->temp);
  return ok;
}

enum class SramFile { kWhole, kMissing, kDamaged };

// Reads the save RAM's size in bytes from path into bytes. A file shorter
// than the save RAM, or one that cannot be read, is damaged.
SramFile read_sram_file(const char* path, uint8_t* bytes) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return errno == ENOENT ? SramFile::kMissing : SramFile::kDamaged;
  const size_t got = fread(bytes, 1, g_sram_size, f);
  fclose(f);
  return got == g_sram_size ? SramFile::kWhole : SramFile::kDamaged;
}

bool sram_paths(char* file, char* backup) {
  if (!RtlSramFilePath(file, kPathMax)) return false;
  const int n = snprintf(backup, kPathMax, "%s.bak", file);
  return n >= 0 && static_cast<size_t>(n) < kPathMax;
}

}  // namespace

// ---------------------------------------------------------------------------
// The device walk

void vexa_saveload(VexaSystem* vexa, SaveLoadStream* stream) { walk_devices(vexa, stream, nullptr); }

// ---------------------------------------------------------------------------
// Snapshots

int RtlSaveSnapshot(const char* path) {
  if (path == nullptr) return 0;
  PendingFile out;
  if (!pending_open(&out, path)) {
    printf("Failed fopen for save: %s\n", path);
    return 0;
  }
  SaveLoadStream s = saveload_file_stream(out.file, true);
  uint8_t header[kStateHeaderSize];
  make_header(header);
  saveload_transfer(&s, header, sizeof(header));
  RtlApuLock();
  save_body(&s);
  RtlApuUnlock();
  if (s.error) printf("Save write error: %s\n", path);
  return pending_commit(&out, path, !s.error, nullptr) ? 1 : 0;
}

int RtlLoadSnapshot(const char* path) {
  if (path == nullptr) return 0;
  Bytes file{};
  bool opened = false;
  const bool read = read_whole_file(path, &file, &opened);
  if (!opened) return 0;
  int result = 0;
  if (!read) {
    printf("Save read error: %s\n", path);
  } else {
    result = load_state(file.data, file.size, path);
  }
  file.release();
  return result;
}

size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity) {
  SaveLoadStream s = saveload_memory_stream(buffer, capacity, true);
  if (buffer == nullptr) {
    s.position = kStateHeaderSize;  // measuring: the header is counted
  } else if (capacity >= kStateHeaderSize) {
    uint8_t header[kStateHeaderSize];
    make_header(header);
    saveload_transfer(&s, header, sizeof(header));
  } else {
    s.error = 1;
  }
  RtlApuLock();
  save_body(&s);
  RtlApuUnlock();
  return s.error ? 0 : static_cast<size_t>(s.position);
}

int RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t size) { return load_state(buffer, size, nullptr); }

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
  FILE* in = fopen(legacy, "rb");
  if (in == nullptr) return 0;
  RtlEnsureSaveDir();
  PendingFile out;
  bool ok = pending_open(&out, target);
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
    ok = pending_commit(&out, target, ok, nullptr);
  }
  fclose(in);
  if (ok) fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, target);
  return ok ? 1 : 0;
}

int RtlReadSram() {
  if (game() != nullptr && game()->title != nullptr) RtlMigrateLegacySram(game()->title);
  if (g_sram == nullptr || g_sram_size == 0) return 0;
  char path[kPathMax];
  char backup[kPathMax];
  if (!sram_paths(path, backup)) return 0;
  // Read aside first: a short file must not leave the save RAM half replaced.
  uint8_t* bytes = static_cast<uint8_t*>(malloc(g_sram_size));
  if (bytes == nullptr) return 0;
  const SramFile main_file = read_sram_file(path, bytes);
  bool ok = main_file == SramFile::kWhole;
  if (!ok) {
    // A damaged or missing main file: the copy kept by the last write is the
    // newest good save there is.
    const bool from_backup = read_sram_file(backup, bytes) == SramFile::kWhole;
    if (from_backup) {
      fprintf(stderr, "%s %s; using %s\n", main_file == SramFile::kMissing ? "No" : "Error reading", path, backup);
      ok = true;
    } else if (main_file != SramFile::kMissing) {
      fprintf(stderr, "Error reading %s\n", path);
    }
  }
  if (ok) memcpy(g_sram, bytes, g_sram_size);
  free(bytes);
  return ok ? 1 : 0;
}

int RtlWriteSram() {
  if (g_sram == nullptr || g_sram_size == 0) return 0;
  RtlEnsureSaveDir();
  char path[kPathMax];
  char backup[kPathMax];
  if (!sram_paths(path, backup)) return 0;
  // Only a whole previous file becomes the backup: a damaged one is replaced
  // and the good backup stays.
  uint8_t* previous = static_cast<uint8_t*>(malloc(g_sram_size));
  const bool rotate = previous != nullptr && read_sram_file(path, previous) == SramFile::kWhole;
  free(previous);
  PendingFile out;
  if (!pending_open(&out, path)) {
    fprintf(stderr, "Unable to write %s\n", path);
    return 0;
  }
  const bool written = fwrite(g_sram, 1, g_sram_size, out.file) == g_sram_size;
  if (!pending_commit(&out, path, written, rotate ? backup : nullptr)) {
    fprintf(stderr, "Unable to write %s\n", path);
    return 0;
  }
  return 1;
}

void savestate_reset_process_state_for_tests() {
  snprintf(s_save_root, sizeof(s_save_root), "%s", kDefaultRoot);
  vexa_saveload_set_version(kStateVersionWritten);
  if (s_live != nullptr) {
    s_live->cart.release();
    s_live->extra.release();
    free(s_live);
    s_live = nullptr;
  }
}
