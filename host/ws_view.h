// Widescreen view settings: how wide the picture is, whether the widened
// terrain is ready for the game's hooks, the presentation bias and the level
// edge policy. Changing the width discards the per-view state derived from
// the previous width.
#pragma once

#include <cstdint>

extern uint8_t g_ws_active;  // widescreen on (1) or off (0)
extern int32_t g_ws_extra;   // extra pixels on each side: 0, 26 or 43

enum Qel1Aspect : int { kQel1Aspect4x3 = 0, kQel1Aspect16x10 = 1, kQel1Aspect16x9 = 2 };
enum Qel1EdgePolicy : uint32_t { kQel1EdgeReflect = 0, kQel1EdgeBars = 1, kQel1EdgeShift = 2, kQel1EdgeGlide = 3 };

// The names of the aspects and the level-edge policies, by value, as the
// switches, the title, the status line and the traces write them.
constexpr const char* kQel1AspectNames[] = {"4:3", "16:10", "16:9"};
constexpr const char* kQel1EdgePolicyNames[] = {"reflect", "bars", "shift", "glide"};

constexpr int32_t kQel1Extra16x10 = 26;
constexpr int32_t kQel1Extra16x9 = 43;

void Qel1VideoSetAspect(int aspect);
int Qel1VideoGetAspect();
void Qel1VideoSetWidescreen(int on);
int Qel1VideoIsWidescreen();
void Qel1VideoSetTerrainReady(int ready);
int Qel1VideoTerrainReady();
int Qel1VideoWidth();
int Qel1VideoExtra();
int Qel1VideoPixelCount();
void Qel1VideoSetPresentationBias(int32_t bias);
int32_t Qel1VideoPresentationBias();
void Qel1VideoSetEdgePolicy(uint32_t policy);
uint32_t Qel1VideoGetEdgePolicy();

void ws_view_reset_process_state_for_tests();
