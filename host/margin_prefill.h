// Margin prefill and boundary repair: forces the terrain layer's margin tiles
// of the tile shadow from the level map in the ROM image (and repairs walls
// in vertical levels), for frames whose terrain was aligned but not covered
// by the game's own widened streaming.
//
// In vertical-layout levels the map often shows open space beyond the native
// view where the visible wall goes on: such cells continue the wall's column
// (the default), or, with QEL1_WS_WALL_ADJACENCY=1, are filled by walking the
// most frequent pairs of neighbouring solid metatiles seen in the view. With
// QEL1_WS_WALL_SEAMS=1 two known seams of one level are patched from fixed
// donor cells when the level holds them.
#pragma once

struct Qel1FrameComposerState;
struct Qel1TerrainFrame;

void Qel1VideoPrefillMargins(const Qel1FrameComposerState* state, Qel1TerrainFrame* frame);
