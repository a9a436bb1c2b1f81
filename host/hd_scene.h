// HD scene and sprite replacement: the frame composer's three per-frame calls.
#pragma once

#include <cstdint>

struct Ppu;

// Before the lines are rendered; bias is the presentation bias the composer
// adds to the four horizontal scroll registers while drawing. Returns whether
// whole-scene replacement is on.
bool Qel1HdPrepare(Ppu* ppu, const uint8_t* wram, int32_t bias);
// After each ppu_runLine of the frame (lines 0 to 224), with the same scrolls.
void Qel1HdCaptureLine(Ppu* ppu, int line);
// After the last line and the margin clearing, before ppu_checkOverscan.
void Qel1HdFinish(Ppu* ppu);
