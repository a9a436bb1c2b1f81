/*
 * Owns the global machine state and drives it one frame at a time. The game registers its hooks
 * first, VexaInit then builds the console and fills the shared pointers, and each RtlRunFrame sets
 * the pads, runs the game's frame under the watchdog, records the traces and brings the APU up to
 * the frame boundary. The master clock in g_cpu runs on across resets, so the frame timeline and
 * beam sync are rebased to it and not to zero. Optional traces are switched on by environment
 * variables.
 */
#include "runtime/rtl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio/apu.h"
#include "audio/audio_hooks.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/dma.h"
#include "runtime/file_output.h"
#include "runtime/recomp_stack.h"
#include "runtime/interp_bridge.h"
#include "runtime/tier2.h"
#include "runtime/vexa.h"
#include "runtime/watchdog.h"

CpuState g_cpu;
alignas(64) uint8_t g_ram[kWramSize];

const RtlGameInfo* g_rtl_game_info = nullptr;
VexaSystem* g_vexa = nullptr;
CpuRegisterFile* g_vexa_cpu = nullptr;
Dma* g_dma = nullptr;
Ppu* g_ppu = nullptr;
const uint8_t* g_rom = nullptr;
uint8_t* g_sram = nullptr;
uint32_t g_sram_size = 0;
// While a frame runs this is that frame's index; it goes up only after the frame's dumps and
// traces are taken, and from then on counts the frames completed.
uint32_t vexa_frame_counter = 0;
// Master clock at the start of the current frame; rtl_frame_timeline_audio_cycle measures from
// here.
uint64_t g_frame_timeline_origin = 0;
uint8_t g_fail = 0;
uint64_t g_main_cpu_cycles_estimate = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_last_sync_master = 0;
RtlFrameDumpCallback g_framedump_callback = nullptr;

// Default player whose initialize does nothing, so RtlReset can call through g_spc_player before a
// front-end sets its own.
SpcPlayer g_headless_spc_player = {HeadlessSpcInitialize};
SpcPlayer* g_spc_player = &g_headless_spc_player;

namespace {

bool s_frame_timeline_active = false;
int s_speculation_depth = 0;
int s_speculation_violation = kSpecNone;
// Not cleared by the test reset: an exit handler cannot be taken back, and a second registration
// would write the manifest twice.
bool s_manifest_registered = false;

void write_coverage_manifest_at_exit() { Tier2CoverageWriteDefaultManifest(rtl_game_title()); }

// A per-frame byte-diff trace of one memory region, switched on by an
// environment variable that names its file.
struct ByteTrace {
  const char* env;
  bool checked = false;
  FILE* file = nullptr;
  uint32_t frames = 0;
  uint8_t* copy = nullptr;
  size_t size = 0;

  explicit ByteTrace(const char* env_name) : env(env_name) {}

  // Reads the variable on the first call only; after a failed open, `checked` keeps later frames
  // from trying again.
  bool open() {
    if (!checked) {
      checked = true;
      const char* path = getenv(env);
      // Appended to as a stream; one that cannot be opened (a pipe that no
      // program reads, a folder) leaves the trace off, without a word.
      if (path != nullptr && path[0] != '\0') {
        file = FileOutputOpenSwitchStream(path, FileOutputStart::kAppend, nullptr, env);
      }
    }
    return file != nullptr;
  }

  // Clearing `checked` lets the next record read the environment again; the next trace then starts
  // with a new full listing.
  void close() {
    if (file) fclose(file);
    file = nullptr;
    free(copy);
    copy = nullptr;
    checked = false;
    frames = 0;
  }

  // Writes one line per changed byte. If address 5 goes from 00 to 7F in the third recorded frame,
  // the line has f 3, adr 0x00005, old 0x00 and val 0x7f. Frames are numbered from 1 by this
  // trace's own counter, not by vexa_frame_counter.
  void record(const uint8_t* data, size_t n) {
    if (!open() || data == nullptr) return;
    ++frames;
    if (copy == nullptr) {
      copy = static_cast<uint8_t*>(malloc(n));
      // With no memory for the copy there is nothing to compare with, so the trace goes off for
      // good.
      if (copy == nullptr) {
        fclose(file);
        file = nullptr;
        return;
      }
      size = n;
      // The first frame lists every byte with an old value of 00, zero bytes included, so that a
      // reader can rebuild the whole region from the file alone.
      for (size_t i = 0; i < n; ++i) {
        fprintf(file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n", frames,
                static_cast<unsigned>(i), data[i]);
      }
      memcpy(copy, data, n);
    } else {
      // Uses the length of the first call and ignores `n`, so a trace must be given a region of
      // the same length every time.
      for (size_t i = 0; i < size; ++i) {
        if (copy[i] == data[i]) continue;
        fprintf(file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", frames,
                static_cast<unsigned>(i), copy[i], data[i]);
        copy[i] = data[i];
      }
    }
    // Between these flushes the latest lines may sit in the stream's buffer, and a crash can lose
    // them.
    if (frames % 30 == 0) fflush(file);
  }
};

ByteTrace s_wram_trace("VEXARECOMP_WRAM_TRACE_FILE");
ByteTrace s_apuram_trace("VEXARECOMP_APURAM_TRACE_FILE");
ByteTrace s_dspreg_trace("VEXARECOMP_DSPREG_TRACE_FILE");

// VEXARECOMP_DSPOUT: a stream written at its path as the run goes, every
// frame's samples flushed with the frame, so that a crash keeps every frame
// before it; a pipe or a device takes the samples in place. A failure turns
// the output off with one line on standard error (the samples written
// before stay in the file).
struct DspOutTrace {
  bool checked = false;
  FileOutput out{};
  bool started = false;
  uint64_t recorded = 0;

  void fail(const char* why) {
    fprintf(stderr, "[dspout] could not write %s: %s; this output is off\n", out.path, why);
    FileOutputCommit(&out, false, nullptr, nullptr, 0);
  }

  void open() {
    checked = true;
    const char* value = getenv("VEXARECOMP_DSPOUT");
    if (value == nullptr || value[0] == '\0') return;
    char why[256];
    if (!FileOutputOpenStream(&out, value, FileOutputStart::kEmpty, why, sizeof(why))) {
      if (errno == ENAMETOOLONG) snprintf(why, sizeof(why), "the path is too long");
      FileOutputTellSwitchFailure("[dspout]", value, "VEXARECOMP_DSPOUT", FileOutputStart::kEmpty, why);
    }
  }

  // Flushes and closes the file.
  void finish() {
    if (out.file == nullptr) return;
    char why[256];
    if (!FileOutputCommit(&out, true, nullptr, why, sizeof(why))) fail(why);  // already closed
  }

  void close() {
    finish();
    *this = DspOutTrace{};
  }

  // Appends the samples captured since the last call. Does nothing until a console with an APU
  // exists.
  void record() {
    if (!checked) open();
    if (out.file == nullptr || g_vexa == nullptr || g_vexa->apu == nullptr) return;
    // Read from the audio trace's capture, which holds every frame the S-DSP
    // produced: its output ring stops taking frames once 8,192 are unread,
    // which is soon when nothing plays the sound (a headless run).
    uint64_t count = 0;
    audio_trace_sample_clocks(&count, nullptr);
    // The first call only notes the position, so samples captured before it are not written.
    if (!started) {
      started = true;
      recorded = count;
      return;
    }
    int16_t chunk[2 * 1024];
    // Copies at most 1,024 stereo frames a turn: 2,500 new ones go out as 1,024, 1,024 and 452.
    while (recorded < count) {
      const uint64_t left = count - recorded;
      uint64_t start = recorded;
      const uint32_t n = audio_trace_copy_capture(recorded, left < 1024 ? static_cast<uint32_t>(left) : 1024u, chunk,
                                                  &start);
      if (n == 0) break;
      // Cleared first because a short write need not set errno; an old value would otherwise be
      // reported as the reason.
      errno = 0;
      if (fwrite(chunk, sizeof(int16_t) * 2, n, out.file) != n) return fail(errno != 0 ? strerror(errno) : "write error");
      // Goes on from the start the copy reports, which need not be the position asked for.
      recorded = start + n;
    }
    // If the copy gave nothing, the rest is given up here and not tried again in the next frame.
    recorded = count;
    errno = 0;
    if (fflush(out.file) != 0) fail(errno != 0 ? strerror(errno) : "write error");
  }
};
DspOutTrace s_dspout_trace;

// FPS line state.
uint32_t s_fps_count = 0;
time_t s_fps_second = 0;
bool s_fps_started = false;

// Frees the console and forgets every pointer into it.
void free_console() {
  vexa_free(g_vexa);
  g_vexa = nullptr;
  g_vexa_cpu = nullptr;
  g_ppu = nullptr;
  g_dma = nullptr;
  g_rom = nullptr;
  g_sram = nullptr;
  g_sram_size = 0;
}

}  // namespace

void cpu_state_init(CpuState* st, uint8_t* ram) {
  *st = CpuState{};
  st->s = 0x01FF;
  // 0x34 has the m (0x20), x (0x10) and I (0x04) bits set, and the flag bytes below must agree
  // with it. The emulation flag is not part of P and is set separately; S starts at the top of
  // page 1, where emulation mode keeps it.
  st->p = 0x34;
  st->flag_m = st->flag_x = st->flag_e = st->flag_i = 1;
  st->ram = ram;
}

// Must run before VexaInit, which calls the game's initialize hook. Only the pointer is kept, and
// the exit handler still reads the title through it, so `info` has to stay valid until the process
// ends.
void RtlRegisterGame(const RtlGameInfo* info) {
  g_rtl_game_info = info;
  msu1_init();
  if (!s_manifest_registered) {
    s_manifest_registered = true;
    atexit(write_coverage_manifest_at_exit);
  }
}

const char* rtl_game_title() {
  if (g_rtl_game_info == nullptr || g_rtl_game_info->title == nullptr) return "unknown";
  return g_rtl_game_info->title;
}

void VexaEnterNativeMode() {
  if (g_vexa_cpu != nullptr) vexa_cpu_regs_enter_native(g_vexa_cpu);
}

// Builds the console around g_ram. With a ROM it loads the image, calls the game's hook, resets
// and enters native mode; with length 0 it gives the cart 2,048 bytes of empty SRAM, resets only
// PPU and DMA, and leaves g_rom null.
VexaSystem* VexaInit(const uint8_t* image, uint32_t length) {
  // The console is made once per run; a second call (tests, a reload) replaces it.
  if (g_vexa != nullptr) free_console();
  interp_bridge_clear_cpu_stopped();  // the new console's CPU runs
  VexaSystem* vexa = vexa_init(g_ram);
  if (vexa == nullptr) return nullptr;
  g_vexa = vexa;
  // The cart keeps a pointer to the running clock, so it sees later values without being told.
  vexa->cart->clock = &g_cpu.master_clock;
  g_vexa_cpu = vexa->cpu;
  g_ppu = vexa->ppu;
  g_dma = vexa->dma;
  if (length != 0) {
    if (!vexa_loadRom(vexa, image, length)) return nullptr;
    g_rom = vexa->cart->rom;
    if (g_rtl_game_info && g_rtl_game_info->initialize) g_rtl_game_info->initialize(vexa);
    vexa_reset(vexa, true);
    // The master clock is not restarted here, so beam sync has to begin at its present value;
    // otherwise all the time already run would count as elapsed.
    vexa->beam_sync_clock = g_cpu.master_clock;
    // Has to follow the reset, since a 65816 comes out of reset in emulation mode.
    VexaEnterNativeMode();
  } else {
    cart_set_empty_sram(vexa->cart, 2048);
    if (g_rtl_game_info && g_rtl_game_info->initialize) g_rtl_game_info->initialize(vexa);
    ppu_reset(vexa->ppu);
    dma_reset(vexa->dma);
  }
  // Taken last, because the cart's RAM is set up by the load or by cart_set_empty_sram above.
  g_sram = vexa->cart->ram;
  g_sram_size = vexa->cart->ram_size;
  return vexa;
}

bool rtl_apu_frame_timeline_active() { return s_frame_timeline_active; }
void rtl_set_frame_timeline_active(bool on) { s_frame_timeline_active = on; }

// Maps a master clock time to an APU cycle by scaling its offset within the frame. Halfway through
// frame 2 gives 2 x 17,088 + 8,544 = 42,720.
uint64_t rtl_frame_timeline_audio_cycle(uint64_t master_time) {
  // A time before the frame's origin counts as the origin, which also keeps the unsigned
  // subtraction from wrapping.
  uint64_t into = master_time > g_frame_timeline_origin ? master_time - g_frame_timeline_origin : 0;
  // A frame that runs long is held at its last master cycle, so the result stays below the first
  // APU cycle of the next frame.
  if (into > kMasterCyclesPerFrame - 1) into = kMasterCyclesPerFrame - 1;
  return static_cast<uint64_t>(vexa_frame_counter) * kApuCyclesPerFrame + into * kApuCyclesPerFrame / kMasterCyclesPerFrame;
}

// Drops both directions of a pair that a real pad cannot press together: Up, Down and Left leave
// only Left. Other buttons are kept.
static uint32_t cancel_opposites(uint32_t pad) {
  if ((pad & (kPadUp | kPadDown)) == (kPadUp | kPadDown)) pad &= ~(kPadUp | kPadDown);
  if ((pad & (kPadLeft | kPadRight)) == (kPadLeft | kPadRight)) pad &= ~(kPadLeft | kPadRight);
  return pad;
}

// `pads` holds 12 bits per controller, the second one starting at kPad2Shift. The result is always
// 0.
int RtlRunFrame(uint32_t pads) {
  const uint32_t pad1 = cancel_opposites(pads & 0xFFF);
  const uint32_t pad2 = cancel_opposites((pads >> kPad2Shift) & 0xFFF);
  if (g_vexa != nullptr) {
    g_vexa->pad[0] = static_cast<uint16_t>(pad1);
    g_vexa->pad[1] = static_cast<uint16_t>(pad2);
  }

  g_frame_timeline_origin = g_cpu.master_clock;
  s_frame_timeline_active = true;

  WatchdogFrameStart();
  // The watchdog leaves a runaway frame by jumping back here with a non-zero
  // value; the frame is then not resumed, but every later step still runs.
  if (setjmp(g_watchdog_jmp) == 0) {
    if (g_rtl_game_info && g_rtl_game_info->run_one_frame) g_rtl_game_info->run_one_frame();
  } else {
    // The jump crossed the interpreter runs in progress without their exits.
    interp_bridge_abandon_runs();
  }
  // Disarmed on both paths before the steps below, which are not part of the guarded frame.
  g_watchdog.armed = 0;

  if (g_framedump_callback) g_framedump_callback(vexa_frame_counter, g_ram);
  ppudma_frame_snapshot(vexa_frame_counter);

  // Covers only the first 8 KB of work RAM, while the APU trace below takes its full 64 KB.
  s_wram_trace.record(g_ram, 0x2000);
  if (g_vexa != nullptr) s_apuram_trace.record(rtl_trace_apu_ram(), 0x10000);
  s_dspreg_trace.record(rtl_trace_dsp_regs(), 128);
  s_dspout_trace.record();

  ++vexa_frame_counter;

  if (g_vexa != nullptr && g_vexa->apu != nullptr) {
    RtlApuLock();
    audio_trace_set_producer(1);
    const uint64_t before = apu_cycles(g_vexa->apu);
    // 64-bit: frame counter x 17,088 passes 32 bits after about 70 minutes.
    const uint64_t target = static_cast<uint64_t>(vexa_frame_counter) * kApuCyclesPerFrame;
    // The target is absolute and not a step from the present position, so rounding never adds up
    // and a frame that falls short is caught up by the next one. After three frames it is 51,264.
    const bool reached = apu_runToGuestCycle(g_vexa->apu, target, 1u << 20);
    audio_trace_on_guest_sync(1, apu_cycles(g_vexa->apu) - before);
    audio_trace_set_producer(0);
    RtlApuUnlock();
    if (!reached) fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  }

  // Looked up every frame, unlike the trace switches, so a change takes effect during the run.
  const char* fps = getenv("VEXARECOMP_FPS");
  if (fps != nullptr && fps[0] != '\0') {
    ++s_fps_count;
    const time_t now = time(nullptr);
    if (!s_fps_started) {
      s_fps_started = true;
      s_fps_second = now;
    } else if (now != s_fps_second) {
      // Printed by the first frame that ends in a new second; the count covers the frames since
      // the previous line.
      fprintf(stderr, "[fps] %d fps (frame=%d)\n", static_cast<int>(s_fps_count), static_cast<int>(vexa_frame_counter));
      s_fps_count = 0;
      s_fps_second = now;
    }
  }
  return 0;
}

// Restarts the frame count and the console but not the master clock, so the time bases are set to
// its present value. Bit 0 of `flags` keeps the cartridge's SRAM; without it the SRAM is zeroed.
void RtlReset(int flags) {
  vexa_frame_counter = 0;
  s_frame_timeline_active = false;
  g_frame_timeline_origin = g_cpu.master_clock;
  g_apu_last_sync_master = g_cpu.master_clock;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_last_sync_cycles = 0;
  if (g_vexa != nullptr) {
    vexa_reset(g_vexa, true);
    g_vexa->beam_sync_clock = g_cpu.master_clock;
    VexaEnterNativeMode();
    ppu_reset(g_vexa->ppu);
    if (!(flags & 1) && g_sram != nullptr) memset(g_sram, 0, g_sram_size);
  }
  RtlApuLock();
  RtlAudioResetFastForwardAndFade();
  if (g_spc_player && g_spc_player->initialize) g_spc_player->initialize(g_spc_player);
  RtlApuUnlock();
}

// Only the outermost begin clears the violation. A nested begin is itself recorded as one, unless
// an earlier violation is already held.
void RtlSpeculativeExecutionBegin() {
  if (s_speculation_depth++ == 0) {
    s_speculation_violation = kSpecNone;
  } else if (s_speculation_violation == kSpecNone) {
    s_speculation_violation = kSpecNestedBegin;
  }
}

// Leaves the violation in place, so the caller can read it after the end; an extra end is ignored.
void RtlSpeculativeExecutionEnd() {
  if (s_speculation_depth > 0) --s_speculation_depth;
}

bool RtlSpeculativeExecutionActive() { return s_speculation_depth > 0; }
int RtlSpeculativeExecutionViolation() { return s_speculation_violation; }

// Keeps the first code of a speculation, so later rejections do not hide the original cause.
// Outside a speculation it does nothing.
void RtlSpeculativeExecutionReject(int code) {
  if (s_speculation_depth > 0 && s_speculation_violation == kSpecNone) s_speculation_violation = code;
}

void RtlNetplayAudioReset() {}

void MemCpy(void* dst, const void* src, uint32_t length) { memcpy(dst, src, length); }

// Does not stop the run: it prints, sets guest RAM byte 0x1FFFF to 1 and returns to the caller.
int Unreachable() {
  printf("Unreachable!\n");
  g_ram[0x1FFFF] = 1;
  return 0;
}

void Die(const char* message) {
  fprintf(stderr, "fatal: %s", message ? message : "unknown error");
  // exit, unlike abort, runs the exit handlers, so the coverage manifest is still written if a
  // game was registered.
  exit(1);
}

void ppudma_frame_snapshot(uint32_t) {}

void RtlApuLock() {}
// Hands its argument back, so a caller can unlock and return a value in one expression.
int RtlApuUnlock(int value) { return value; }
const char* host_report_breadcrumb(const char* format, ...) { return format; }
SpcPlayer* HeadlessSpcInitialize(SpcPlayer* player) { return player; }

// `checked` stays set, so a later frame does not open the sample output again and empty the file.
void RtlCloseDiagnosticFiles() { s_dspout_trace.finish(); }

void rtl_reset_process_state_for_tests() {
  // Frees the console before the state it was built on, g_cpu and g_ram, is cleared.
  free_console();
  g_cpu = CpuState{};
  memset(g_ram, 0, sizeof(g_ram));
  g_rtl_game_info = nullptr;
  vexa_frame_counter = 0;
  g_frame_timeline_origin = 0;
  g_fail = 0;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_last_sync_cycles = 0;
  g_apu_last_sync_master = 0;
  g_framedump_callback = nullptr;
  g_spc_player = &g_headless_spc_player;
  s_frame_timeline_active = false;
  s_speculation_depth = 0;
  s_speculation_violation = kSpecNone;
  s_wram_trace.close();
  s_apuram_trace.close();
  s_dspreg_trace.close();
  s_dspout_trace.close();
  s_fps_count = 0;
  s_fps_started = false;
}
