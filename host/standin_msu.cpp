// Placeholders for parts of the game integration that are built elsewhere:
// the frame runner's state and the two widescreen resets the state import
// calls. Replaced by the frame runner, the frame composer and the placed-actor
// guard when they are built.
#include "host/frame_composer.h"
#include "host/frame_runner.h"
#include "host/placed_actor_phases.h"

uint8_t g_qel1_runner_started = 0;
uint64_t g_qel1_frame_deadline = 0;
uint32_t g_qel1_resume_pc = 0x008000;
int32_t g_qel1_last_lle_result = 1;

uint32_t Qel1ResumePc() { return g_qel1_resume_pc; }
int32_t Qel1LastLleResult() { return g_qel1_last_lle_result; }

void Qel1ResetWidescreenShadow() {}
void Qel1VideoResetPlacedActorPhases() {}
