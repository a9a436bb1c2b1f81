// The game's frame runner: registration with the runtime and one emulated
// frame per call. Its four values live for the whole run; the save-state
// extra data and the state import set them.
#pragma once

#include <cstdint>

// 0 until the first frame has initialised the CPU record, then 1.
extern uint8_t g_qel1_runner_started;
// Master-clock time at which the current frame's budget ends; 0: none yet.
extern uint64_t g_qel1_frame_deadline;
// 24-bit guest address at which the next frame continues (initially $00:8000).
extern uint32_t g_qel1_resume_pc;
// Result of the last LLE scheduler run (initially 1; 0 means the guest stopped).
extern int32_t g_qel1_last_lle_result;

uint32_t Qel1ResumePc();
int32_t Qel1LastLleResult();
