// The widescreen video host state that the game's hooks keep between frames
// and that the video snapshot of a save state carries: the placed-actor
// phases of the prefetch guard with their scene context, and the wide row
// build of the streaming hooks. The stream coverage record lives with the
// frame composer (host/frame_composer.h).
#pragma once

#include <cstddef>
#include <cstdint>

// One actor slot's phase (slots X = 2, 4, ..., 50 use records (X - 2) / 2;
// the 26th record is never used).
struct Qel1PlacedActorPhase {
  uint16_t id;      // Sprite_Type seen for the slot
  uint16_t source;  // Sprite_Source seen for the slot
  uint8_t may_run;
  uint8_t suppression_reported;
  uint8_t fallback_reported;
  uint8_t spare;
};
static_assert(sizeof(Qel1PlacedActorPhase) == 8);
static_assert(offsetof(Qel1PlacedActorPhase, may_run) == 4);

constexpr int kQel1PlacedActorRecords = 26;

struct Qel1PlacedActorState {
  Qel1PlacedActorPhase phases[kQel1PlacedActorRecords];
  uint8_t baseline_taken;
  uint8_t context_valid;
  uint16_t context_mode;      // Level_Type, WRAM $0032
  uint16_t context_level;     // WRAM $0030
  uint16_t context_entrance;  // Level_Number, WRAM $003E
  uint8_t pending_snapshot;
  uint16_t pending_slot;
  uint8_t reported_once[kQel1PlacedActorRecords];
};
extern Qel1PlacedActorState g_qel1_placed_actors;

// A widened row build: phase 0 idle, 1 first pass, 2 second pass.
struct Qel1WideRowBuildState {
  uint16_t saved_camera_x;
  uint8_t build_flag;
  uint8_t phase;
};
extern Qel1WideRowBuildState g_qel1_wide_row_build;

// Clears the placed-actor phases, baseline, pending snapshot, reported-once
// flags, context, the whole stream coverage record and the wide row build,
// and resets the margin proxies. Keeps terrain readiness and the bias.
void Qel1VideoResetPlacedActorPhases();
