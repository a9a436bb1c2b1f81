// Where the host enters the runtime: game registration, console creation,
// the per-frame runner, reset, the speculative-execution switch and a few
// process-wide helpers.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "runtime/cpu_state.h"

struct SaveLoadStream;
struct VexaSystem;
struct CpuRegisterFile;
struct Dma;
struct Ppu;

// The record through which a game plugs into the runtime. A null slot is skipped.
struct RtlGameInfo {
  const char* title;
  void (*initialize)(VexaSystem* vexa);
  void (*run_one_frame)();
  void (*draw_ppu_frame)();
  const char* save_prefix;
  void (*save_extra)(SaveLoadStream* stream);
  void (*load_extra)(SaveLoadStream* stream, int version);
  void (*on_state_loaded)(int version);
};

// Pad words: pad 1 in bits 0-11, pad 2 in bits 12-23, each in serial order
// B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R.
enum PadBits : uint32_t {
  kPadB = 1u << 0, kPadY = 1u << 1, kPadSelect = 1u << 2, kPadStart = 1u << 3,
  kPadUp = 1u << 4, kPadDown = 1u << 5, kPadLeft = 1u << 6, kPadRight = 1u << 7,
  kPadA = 1u << 8, kPadX = 1u << 9, kPadL = 1u << 10, kPadR = 1u << 11,
};
constexpr int kPad2Shift = 12;

constexpr uint64_t kMasterCyclesPerFrame = 357368;
constexpr uint64_t kApuCyclesPerFrame = 17088;

extern const RtlGameInfo* g_rtl_game_info;
extern VexaSystem* g_vexa;
extern CpuRegisterFile* g_vexa_cpu;
extern Dma* g_dma;
extern Ppu* g_ppu;
extern const uint8_t* g_rom;
extern uint8_t* g_sram;
extern uint32_t g_sram_size;
extern uint32_t vexa_frame_counter;
extern uint64_t g_frame_timeline_origin;
extern uint8_t g_fail;

// Pacing counters shared with the audio timeline.
extern uint64_t g_main_cpu_cycles_estimate;
extern uint64_t g_apu_pace_cycles_estimate;
extern uint64_t g_apu_last_sync_cycles;
extern uint64_t g_apu_last_sync_master;

void RtlRegisterGame(const RtlGameInfo* info);
const char* rtl_game_title();
VexaSystem* VexaInit(const uint8_t* image, uint32_t length);
int RtlRunFrame(uint32_t pads);
void RtlReset(int flags);
void VexaEnterNativeMode();
bool rtl_apu_frame_timeline_active();
void rtl_set_frame_timeline_active(bool on);

// The audio cycle that a master time inside the current frame corresponds to.
uint64_t rtl_frame_timeline_audio_cycle(uint64_t master_time);

// Speculative execution: while active, register accesses and audio-port
// writes have no effect and record a violation code.
enum SpeculationViolation : int {
  kSpecNone = 0, kSpecNestedBegin = 1, kSpecRegisterRead = 2, kSpecRegisterWrite = 3,
};
void RtlSpeculativeExecutionBegin();
void RtlSpeculativeExecutionEnd();
bool RtlSpeculativeExecutionActive();
int RtlSpeculativeExecutionViolation();
void RtlSpeculativeExecutionReject(int code);

void RtlNetplayAudioReset();
void MemCpy(void* dst, const void* src, uint32_t length);
int Unreachable();
[[noreturn]] void Die(const char* message);

// A per-frame callback that sees the frame counter and WRAM after each frame.
using RtlFrameDumpCallback = void (*)(uint32_t frame, const uint8_t* wram);
extern RtlFrameDumpCallback g_framedump_callback;
void ppudma_frame_snapshot(uint32_t frame);

// Host hooks the runtime calls. All emulation runs on one thread, so the
// audio lock hooks do nothing.
void RtlApuLock();
int RtlApuUnlock(int value = 0);
const char* host_report_breadcrumb(const char* format, ...);

struct SpcPlayer {
  SpcPlayer* (*initialize)(SpcPlayer* player);
};
extern SpcPlayer g_headless_spc_player;
extern SpcPlayer* g_spc_player;
SpcPlayer* HeadlessSpcInitialize(SpcPlayer* player);

// Forgets every process-wide runtime value this file owns (for tests).
// The end of a run: finishes the files the runtime's diagnostics write frame
// by frame (VEXARECOMP_DSPOUT, written at its path as it goes and flushed
// after every frame); a failure says so in one line on standard error.
void RtlCloseDiagnosticFiles();

void rtl_reset_process_state_for_tests();
