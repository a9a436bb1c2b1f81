/*
 * Keeps recent inputs and a rotating set of save states in memory, and on request writes them out
 * as a folder from which the run up to now can be replayed. Qel1FlightRecorderInitialize takes the
 * first state and enables the rest; Qel1FlightRecorderRecord then stores one input per frame and
 * takes a new state at fixed intervals. An export starts from a state whose following inputs are
 * still in the ring and adds the present state and memory images. After a save state is loaded,
 * Qel1FlightRecorderReanchorAfterStateLoad must run, since the old inputs no longer lead to the
 * present.
 */
#include "host/flight_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/diag_output.h"
#include "host/rom_verify.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"

namespace {

// The frame number is kept with the input because the ring reuses its places: a reader compares it
// to tell the wanted frame from an older one.
struct RingEntry {
  int64_t frame;
  uint32_t input;
};

// Each slot owns its buffer and keeps it for the next capture, even while valid is false; capacity
// is the allocated length and size the length of the state in it.
struct Anchor {
  int64_t frame;
  uint8_t* snapshot;
  size_t capacity;
  int64_t size;
  bool valid;
};

struct Recorder {
  // Set at the first attempt whatever its result, so after a failed start further calls return 0
  // until Qel1FlightRecorderClose.
  bool initialised;
  bool enabled;
  char build[192];
  char root[768];
  RingEntry ring[kQel1FlightRecorderRingFrames];
  Anchor anchors[kQel1FlightRecorderAnchorSlots];
  int next_anchor;
};

Recorder s_recorder = {false, false, "unset", "flight-recorder", {}, {}, 0};

constexpr size_t kManifestLimit = 3072;
constexpr size_t kBundlePathLimit = 1024;
// The numbers a bundle's name may take within one second (1: no number).
constexpr int kBundleNumberLimit = 99;

time_t system_clock() { return time(nullptr); }
time_t (*s_clock)() = system_clock;

void set_message(char* message, size_t size, const char* text) {
  if (message != nullptr && size > 0) snprintf(message, size, "%s", text);
}

// Qel1FlightRecorderRecord stores only frames above 0, so -1 marks a place that holds no input.
void clear_ring() {
  for (RingEntry& e : s_recorder.ring) e = RingEntry{-1, 0};
}

// Asks for the size with a null buffer, then writes into the next slot. next_anchor moves on only
// after success, so a failed capture is retried in the same slot and the other anchors stay
// usable.
bool capture_anchor(int64_t frame, char* message, size_t message_size) {
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  if (size == 0) {
    set_message(message, message_size, "unable to size native snapshot");
    return false;
  }
  Anchor& a = s_recorder.anchors[s_recorder.next_anchor];
  if (a.capacity < size) {
    uint8_t* bigger = static_cast<uint8_t*>(realloc(a.snapshot, size));
    // realloc leaves the old block allocated when it fails; the slot still owns it, but its state
    // is no longer offered.
    if (bigger == nullptr) {
      a.valid = false;
      set_message(message, message_size, "out of memory allocating snapshot anchor");
      return false;
    }
    a.snapshot = bigger;
    a.capacity = size;
  }
  const size_t written = RtlSaveSnapshotToMemory(a.snapshot, a.capacity);
  if (written != size) {
    a.valid = false;
    set_message(message, message_size, "native snapshot size changed during capture");
    return false;
  }
  a.frame = frame;
  a.size = static_cast<int64_t>(size);
  a.valid = true;
  s_recorder.next_anchor = (s_recorder.next_anchor + 1) % kQel1FlightRecorderAnchorSlots;
  return true;
}

const RingEntry& ring_entry(int64_t frame) { return s_recorder.ring[frame % kQel1FlightRecorderRingFrames]; }

// The input lines of frames from + 1 to to; false when a frame is missing.
bool input_lines(int64_t from, int64_t to, std::string* text) {
  text->clear();
  text->reserve(static_cast<size_t>(to - from) * 7);
  char line[16];
  for (int64_t f = from + 1; f <= to; ++f) {
    const RingEntry& e = ring_entry(f);
    if (e.frame != f) return false;
    // The low 24 bits as six digits: input 0x1080 becomes "001080".
    snprintf(line, sizeof(line), "%06X\n", e.input & 0xFFFFFFu);
    text->append(line);
  }
  return true;
}

// A save state of the present into a new buffer (null on failure).
uint8_t* capture_present(size_t* size) {
  *size = RtlSaveSnapshotToMemory(nullptr, 0);
  if (*size == 0) return nullptr;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(*size));
  if (buffer == nullptr) return nullptr;
  if (RtlSaveSnapshotToMemory(buffer, *size) != *size) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// The picture unit's sprite memory: its 256 words little-endian, then the
// 32-byte high table.
void ppu_sprite_bytes(const Ppu* ppu, uint8_t out[544]) {
  for (int i = 0; i < 256; ++i) {
    out[2 * i] = static_cast<uint8_t>(ppu->mem.oam[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(ppu->mem.oam[i] >> 8);
  }
  memcpy(out + 512, ppu->mem.oam_high, 32);
}

// Little-endian: bytes 0x05 and 0x01 at offset and offset + 1 give 0x0105.
uint16_t wram_word(uint32_t offset) { return static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8); }

struct BundleFile {
  const char* name;
  std::string bytes;
};

}  // namespace

void Qel1FlightRecorderSetBuildInfo(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  snprintf(s_recorder.build, sizeof(s_recorder.build), "%s", text);
}

// Returns 1 when recording, 0 when switched off and -1 on failure with the reason in message. The
// environment is read at the first call only; later calls just report whether recording is on,
// until a close.
int Qel1FlightRecorderInitialize(char* message, size_t message_size) {
  if (s_recorder.initialised) return s_recorder.enabled ? 1 : 0;
  s_recorder.initialised = true;
  snprintf(s_recorder.root, sizeof(s_recorder.root), "%s", "flight-recorder");
  const char* on = getenv("QEL1_FLIGHT_RECORDER");
  if (on == nullptr || on[0] == '\0' || strcmp(on, "0") == 0) return 0;
  const char* root = getenv("QEL1_FLIGHT_RECORDER_DIR");
  if (root != nullptr && root[0] != '\0') {
    if (strlen(root) >= sizeof(s_recorder.root)) {
      set_message(message, message_size, "flight-recorder root path is too long");
      return -1;
    }
    snprintf(s_recorder.root, sizeof(s_recorder.root), "%s", root);
  }
  (void)mkdir(s_recorder.root, 0777);
  clear_ring();
  s_recorder.next_anchor = 0;
  // The anchor of frame 0 gives an export in the first frames a starting state before the first
  // periodic anchor. enabled is set only after it exists.
  if (!capture_anchor(0, message, message_size)) return -1;
  s_recorder.enabled = true;
  return 1;
}

bool Qel1FlightRecorderEnabled() { return s_recorder.enabled; }

void Qel1FlightRecorderRecord(int64_t frame, uint32_t input) {
  if (!s_recorder.enabled || frame <= 0) return;
  // The input goes in before the anchor of the same frame is taken; a replay from that anchor
  // begins with the input of frame + 1. A periodic capture that fails does not stop the recording.
  s_recorder.ring[frame % kQel1FlightRecorderRingFrames] = RingEntry{frame, input};
  if (frame % kQel1FlightRecorderAnchorEvery == 0) capture_anchor(frame, nullptr, 0);
}

bool Qel1FlightRecorderReanchorAfterStateLoad(int64_t frame, char* message, size_t message_size) {
  if (!s_recorder.enabled) return true;
  // Inputs and states from before the load belong to another run of events, and a bundle mixing
  // them would not replay. The anchor buffers stay allocated for reuse.
  clear_ring();
  for (Anchor& a : s_recorder.anchors) {
    a.frame = 0;
    a.valid = false;
  }
  s_recorder.next_anchor = 0;
  return capture_anchor(frame, message, message_size);
}

bool Qel1FlightRecorderExport(int64_t current, char* path_out, size_t path_size, char* message,
                              size_t message_size) {
  if (!s_recorder.enabled) {
    set_message(message, message_size, "flight recorder is disabled (set QEL1_FLIGHT_RECORDER=1)");
    return false;
  }
  // With a ring of R frames and current at R + 100, window is 100: an anchor at frame 100 needs
  // the inputs of frames 101 to R + 100, exactly the R that the ring holds. An older anchor would
  // need overwritten inputs.
  const int64_t window = current > kQel1FlightRecorderRingFrames ? current - kQel1FlightRecorderRingFrames : 0;
  const Anchor* anchor = nullptr;
  for (const Anchor& a : s_recorder.anchors) {
    if (!a.valid || a.frame < window || a.frame > current) continue;
    // The oldest usable anchor wins, which gives the longest replay.
    if (anchor == nullptr || a.frame < anchor->frame) anchor = &a;
  }
  if (anchor == nullptr) {
    set_message(message, message_size, "no covered snapshot anchor is available");
    return false;
  }

  char stamp[32];
  const time_t now = s_clock();
  struct tm local {};
  const bool stamped = localtime_r(&now, &local) != nullptr && strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local) > 0;
  char folder[kBundlePathLimit];
  // A name already taken (an export of the same frame within the same
  // second) gets the first free number after it: "-2", "-3", ...
  bool made = false;
  for (int number = 1; stamped && number <= kBundleNumberLimit && !made; ++number) {
    const int n = number == 1 ? snprintf(folder, sizeof(folder), "%s/capture-f%08ld-%s-p%d", s_recorder.root,
                                         static_cast<long>(current), stamp, static_cast<int>(getpid()))
                              : snprintf(folder, sizeof(folder), "%s/capture-f%08ld-%s-p%d-%d", s_recorder.root,
                                         static_cast<long>(current), stamp, static_cast<int>(getpid()), number);
    // A path cut short would name a different folder.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(folder)) break;
    // mkdir tests and takes the name in one step, so two exports cannot end up in the same folder.
    // Only a taken name leads to the next number; another error ends the search.
    made = mkdir(folder, 0777) == 0;
    if (!made && (errno != EEXIST || number == kBundleNumberLimit)) {
      // The status line has room for the short message only; the folder and
      // the reason go to standard error.
      fprintf(stderr, "[flight-recorder] cannot create %s: %s\n", folder, strerror(errno));
      break;
    }
  }
  if (!made) {
    set_message(message, message_size, "unable to create repro bundle directory");
    return false;
  }

  // The code below fills these by index, so the order here and the numbers there must change
  // together.
  BundleFile files[9] = {{"anchor.snapshot", {}},    {"current.snapshot", {}},   {"inputs.txt", {}},
                         {"final.wram.bin", {}},     {"final.vram.bin", {}},     {"final.cgram.bin", {}},
                         {"final.wram-oam.bin", {}}, {"final.ppu-oam.bin", {}},  {"final.ppu-regs.json", {}}};
  // A bundle that fails takes away what it made: the files it wrote and its
  // folder (only when nothing else was put there meanwhile).
  const std::string base = folder;
  // Counts the files that were written whole, in array order, so discard unlinks exactly those.
  // rmdir fails on a folder that is not empty.
  int written = 0;
  const auto discard = [&](const char* text) {
    for (int i = 0; i < written; ++i) unlink((base + "/" + files[i].name).c_str());
    rmdir(folder);
    set_message(message, message_size, text);
    return false;
  };
  if (!input_lines(anchor->frame, current, &files[2].bytes)) return discard("rolling input history has a gap");
  size_t present_size = 0;
  uint8_t* present = capture_present(&present_size);
  if (present == nullptr) return discard("unable to capture final native snapshot");
  files[0].bytes.assign(reinterpret_cast<const char*>(anchor->snapshot), static_cast<size_t>(anchor->size));
  files[1].bytes.assign(reinterpret_cast<const char*>(present), present_size);
  free(present);
  files[3].bytes.assign(reinterpret_cast<const char*>(g_ram), kWramSize);
  const Ppu* ppu = g_ppu;
  // Without a picture unit these stay as they are, so the bundle still has every file: zeros for
  // the memories and an empty register file.
  uint8_t sprites[544] = {};
  std::string vram(65536, '\0');
  std::string cgram(512, '\0');
  char regs[512] = "";
  bool range_over = false;
  bool time_over = false;
  if (ppu != nullptr) {
    for (int i = 0; i < 0x8000; ++i) {
      vram[2 * i] = static_cast<char>(ppu->mem.vram[i] & 0xFF);
      vram[2 * i + 1] = static_cast<char>(ppu->mem.vram[i] >> 8);
    }
    for (int i = 0; i < 256; ++i) {
      cgram[2 * i] = static_cast<char>(ppu->mem.cgram[i] & 0xFF);
      cgram[2 * i + 1] = static_cast<char>(ppu->mem.cgram[i] >> 8);
    }
    ppu_sprite_bytes(ppu, sprites);
    const PpuRegisters& r = ppu->regs;
    snprintf(regs, sizeof(regs),
             "{\"schema\":\"qel1.ppu-regs.v1\",\"inidisp\":%u,\"bgmode\":%u,\"mosaic\":%u,\"bgxsc\":[%u,%u,%u,%u],"
             "\"hscroll\":[%u,%u,%u,%u],\"vscroll\":[%u,%u,%u,%u],\"main_screen\":%u,\"sub_screen\":%u}\n",
             r.inidisp, r.bgmode, r.mosaic, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hofs[0], r.hofs[1], r.hofs[2],
             r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3], r.tm, r.ts);
    range_over = ppu->range_over != 0;
    time_over = ppu->time_over != 0;
  }
  files[4].bytes = vram;
  files[5].bytes = cgram;
  // 544 bytes from $0200, the length of the picture unit's own sprite bytes in files[7], so the
  // two files can be compared offset by offset.
  files[6].bytes.assign(reinterpret_cast<const char*>(g_ram + 0x200), 544);
  files[7].bytes.assign(reinterpret_cast<const char*>(sprites), sizeof(sprites));
  files[8].bytes = regs;

  std::string why;
  for (const BundleFile& f : files) {
    const std::string path = base + "/" + f.name;
    if (!Qel1DiagWriteWholeFile(path.c_str(), f.bytes.data(), f.bytes.size(), &why)) {
      fprintf(stderr, "[flight-recorder] could not write %s: %s\n", path.c_str(), why.c_str());
      return discard("unable to write one or more bundle files");
    }
    ++written;
  }

  char rom_digest[65];
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* supported = Qel1SupportedRomSha256();
  for (int i = 0; i < 32; ++i) {
    rom_digest[2 * i] = kDigits[supported[i] >> 4];
    rom_digest[2 * i + 1] = kDigits[supported[i] & 15];
  }
  rom_digest[64] = '\0';
  std::string manifest;
  char head[1024];
  // replay_frames equals the number of lines in inputs.txt: an anchor at 1200 and a current frame
  // of 1500 give 300.
  snprintf(head, sizeof(head),
           "{\n  \"schema\": \"qel1.flight-recorder.v1\",\n  \"build\": \"%s\",\n  \"anchor_frame\": %ld,\n"
           "  \"current_frame\": %ld,\n  \"vexa_frame\": %d,\n  \"replay_frames\": %ld,\n"
           "  \"scene\": {\"mode\": %u, \"level\": %u, \"entrance\": %u},\n"
           "  \"ppu\": {\"obj_range_over\": %s, \"obj_time_over\": %s},\n  \"rom_sha256\": \"%s\",\n  \"files\": {\n",
           s_recorder.build, static_cast<long>(anchor->frame), static_cast<long>(current),
           static_cast<int32_t>(vexa_frame_counter), static_cast<long>(current - anchor->frame), wram_word(0x0032),
           wram_word(0x0030), wram_word(0x003E), range_over ? "true" : "false", time_over ? "true" : "false",
           rom_digest);
  manifest = head;
  for (int i = 0; i < 8; ++i) {
    char digest[65];
    Qel1Sha256Hex(files[i].bytes.data(), files[i].bytes.size(), digest);
    manifest += std::string("    \"") + files[i].name + "\": \"" + digest + "\"" + (i < 7 ? ",\n" : "\n");
  }
  manifest += "  }\n}\n";
  if (manifest.size() >= kManifestLimit) return discard("flight recorder manifest overflow");
  // Written last, so a folder with a manifest holds the complete set of files.
  if (!Qel1DiagWriteWholeFile((base + "/manifest.json").c_str(), manifest.data(), manifest.size(), &why)) {
    fprintf(stderr, "[flight-recorder] could not write %s/manifest.json: %s\n", base.c_str(), why.c_str());
    return discard("unable to write one or more bundle files");
  }
  if (path_out != nullptr && path_size > 0) snprintf(path_out, path_size, "%s", folder);
  return true;
}

// Adds to an existing folder the inputs of frames from + 1 to to and a state taken at the moment
// of the call, so it must be called while the game stands at frame to.
bool Qel1FlightRecorderExportTail(const char* directory, int64_t from, int64_t to, char* message,
                                  size_t message_size) {
  if (!s_recorder.enabled) {
    set_message(message, message_size, "flight recorder is disabled");
    return false;
  }
  if (!(from < to) || to - from > kQel1FlightRecorderRingFrames) {
    set_message(message, message_size, "tail window empty or beyond input ring");
    return false;
  }
  const std::string base = directory != nullptr ? directory : "";
  std::string inputs;
  if (!input_lines(from, to, &inputs)) {
    set_message(message, message_size, "tail input history has a gap");
    return false;
  }
  if (!Qel1DiagWriteWholeFile((base + "/post.inputs.txt").c_str(), inputs.data(), inputs.size(), nullptr)) {
    set_message(message, message_size, "unable to write post.inputs.txt");
    return false;
  }
  size_t size = 0;
  uint8_t* state = capture_present(&size);
  if (state == nullptr) {
    set_message(message, message_size, "unable to capture post-tail snapshot");
    return false;
  }
  const bool written = Qel1DiagWriteWholeFile((base + "/post.state").c_str(), state, size, nullptr);
  free(state);
  if (!written) {
    set_message(message, message_size, "unable to write post.state");
    return false;
  }
  char json[160];
  const int n = snprintf(json, sizeof(json),
                         "{\"schema\":\"qel1.post-tail.v1\",\"from_frame\":%ld,\"to_frame\":%ld,\"tail_frames\":%ld}\n",
                         static_cast<long>(from), static_cast<long>(to), static_cast<long>(to - from));
  Qel1DiagWriteWholeFile((base + "/post.json").c_str(), json, static_cast<size_t>(n), nullptr);
  return true;
}

// Null restores the system clock. The setting outlives Qel1FlightRecorderClose.
void Qel1FlightRecorderSetClockForTests(time_t (*clock)()) { s_clock = clock != nullptr ? clock : system_clock; }

// Frees the anchor buffers and forgets the first call, so the next Qel1FlightRecorderInitialize
// reads the environment again. The build text is kept.
void Qel1FlightRecorderClose() {
  for (Anchor& a : s_recorder.anchors) {
    free(a.snapshot);
    a = Anchor{};
  }
  s_recorder.initialised = false;
  s_recorder.enabled = false;
  s_recorder.next_anchor = 0;
  clear_ring();
}
