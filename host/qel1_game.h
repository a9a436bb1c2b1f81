// The game's registration with the runtime and its frame runner: one call of
// the run-one-frame slot runs exactly one emulated video frame to its
// master-clock deadline, entering the game's vertical-blank interrupt handler
// whenever the game has enabled it, and remembers where the guest stopped.
//
// The front-end's use:
//   start-up:   RtlRegisterGame(Qel1GameInfo()); VexaInit(rom, size);
//               Qel1VideoSetAspect(...); Qel1VideoSetEdgePolicy(...);
//               Qel1BeginDrawing(pixels, Qel1VideoWidth() * 4)  (again after
//               every aspect change, with a buffer of Qel1VideoPixelCount())
//   each frame: RtlRunFrame(pads)  (runs Qel1RunOneFrame);
//               stop when g_fail is set or Qel1LastLleResult() is 0
//               (the guest stopped at Qel1ResumePc());
//               Qel1DrawPpuFrame()  (composes the picture into the buffer)
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"

// The game's reset entry (where the first frame starts) and its NMI handler.
constexpr uint32_t kQel1ResetEntry = 0x008000;
constexpr uint32_t kQel1NmiEntry = 0x00A968;

// Slots: "qel1", Qel1Initialize, Qel1RunOneFrame, Qel1DrawPpuFrame, "qel1s",
// Qel1SaveExtra, Qel1LoadExtra, Qel1OnStateLoaded.
extern const RtlGameInfo kQel1GameInfo;
const RtlGameInfo* Qel1GameInfo();

// The initialise slot: installs the game's dispatch table unless one is
// installed already, and the four interpreter pre-opcode hooks.
void Qel1Initialize(VexaSystem* vexa);
// The run-one-frame slot (RtlRunFrame calls it once per emulated frame).
void Qel1RunOneFrame();
// Exported entries kept for the runtime's conventions: the first does what
// Qel1RunOneFrame does, the second nothing.
void RunOneFrameOfGame_Internal();
void ResetSpritesFunc();

// Read by the front-end after each frame: a last result of 0 means the guest
// stopped, at the resume PC.
uint32_t Qel1ResumePc();
int32_t Qel1LastLleResult();

// Hands the host pixel buffer to the picture unit (render flags 17) and sets
// the margin provenance recording from QEL1_WS_PROVENANCE.
void Qel1BeginDrawing(void* pixels, uint32_t pitch);

// Debug toggles for the menus and keys.
void Qel1DebugSetLayerMask(uint32_t mask);
uint8_t Qel1DebugLayerMask();
void Qel1DebugSetProvenanceOverlay(int on);
bool Qel1DebugProvenanceOverlay();

// Pre-opcode hooks at $80:9EC4/$80:C56E (initial backstep) and $80:9ED6/
// $80:C57D (initial column count), so that the widened column streaming also
// applies when the camera initialisation runs in the interpreter.
uint32_t Qel1InterpreterInitialBackstep(CpuState* cpu, uint32_t pc);
uint32_t Qel1InterpreterInitialColumnCount(CpuState* cpu, uint32_t pc);

// The frame runner's state, kept across frames and in save states.
struct Qel1FrameRunnerState {
  uint8_t started;      // the first frame has initialised the CPU record
  uint64_t deadline;    // master clock at which the current frame's budget ends; 0 = not set
  uint32_t resume_pc;   // 24-bit guest address where the next frame continues without an NMI
  int32_t last_result;  // result of the last scheduler run
};
Qel1FrameRunnerState Qel1GetFrameRunnerState();
// Used by the save-state extra data and the state-bundle import.
void Qel1SetFrameRunnerState(const Qel1FrameRunnerState& state);

// The deadline a frame runs to, given the stored deadline and the master
// clock: clock + one frame when none is set, else the stored deadline moved
// forward by whole frames until it lies above the clock (the frames in
// between are skipped). Saturates instead of wrapping.
uint64_t Qel1SettleFrameDeadline(uint64_t deadline, uint64_t clock);

// Puts every process-wide value of the game integration back to its start
// (frame runner, view settings, composer, video host state, save-extra flag,
// the hooks' cached switches, the prefetch guard and the margin proxies).
void qel1_host_reset_process_state_for_tests();
