// The HD scene and sprite replacement services the front-end calls:
// whether HD sprite textures are on, the F10 switch, the processor-side
// composition of a presented picture and the two strengths of the HD finish.
#pragma once

#include <cstdint>

bool Qel1HdEnabled();
// Flips the HD sprite texture state.
void Qel1HdToggle();
// For a 224-line picture 256 to 342 pixels wide with HD replacement on: a
// four-times picture and *scale_out 4; otherwise the input pixels and 1. The
// result stays valid until the next call.
const uint32_t* Qel1HdPresent(const uint32_t* pixels, int width, int height, int* scale_out);
// Edge-cleanup and grounded-finish strengths, held to 0..100.
void Qel1HdMetalSetPolish(int strength);
void Qel1HdMetalSetFinish(int strength);
// Closes the HD trace files (QEL1_HD_TRACE, QEL1_HD_SCENE_TRACE,
// QEL1_HD_SCENE_AUDIT, QEL1_HD_COVERAGE_TRACE), each written at its path a
// line at a time meanwhile (the end of the run).
void Qel1HdCloseTraces();
