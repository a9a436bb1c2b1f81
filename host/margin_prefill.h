// Margin prefill and boundary repair: forces the terrain layer's margin tiles
// of the tile shadow from the level map in the ROM image (and repairs walls
// in vertical levels), for frames whose terrain was aligned but not covered
// by the game's own widened streaming.
#pragma once

struct Qel1FrameComposerState;
struct Qel1TerrainFrame;

void Qel1VideoPrefillMargins(const Qel1FrameComposerState* state, Qel1TerrainFrame* frame);
