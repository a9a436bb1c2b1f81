// The real terrain probe ($81:8000, the column scan and the slope shapes)
// in place of its stub, on a small column map in work RAM that a test lays
// out: the map at $7E:A000 (DP $D3-$D5), the metatile attributes at
// $7E:B000 (DP $D7-$D9), one metatile per shape with that shape in both
// halves. A cell is 32 x 32 pixels; world Y 0 is the bottom row of the
// 512-pixel level, so the cell of rows b..b+31 (b a multiple of 32) in
// the column of X lies at (X AND $FFE0) + ($1E0 - b) / 16. The probe
// answers the cell's bottom row ORed with the shape's height at the x
// offset, and leaves the data bank at $81.
#pragma once

#include <cstdint>
#include <vector>

#include "game/physics/physics_slope_shapes.bodies.h"
#include "game/physics/physics_slope_shapes.image.h"
#include "game/physics/physics_terrain_probe.bodies.h"
#include "game/physics/physics_terrain_probe.image.h"
#include "game/wram.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

inline const RoutineRow kTerrainProbeRoutines[] = {
#include "game/physics/physics_slope_shapes.routine_rows.inc"
#include "game/physics/physics_terrain_probe.routine_rows.inc"
};

// The shapes the map's metatiles use (metatile n has shape n): heights 15,
// 4 x - 16 (16 at x offset 8), 27 and 31 (full).
enum TerrainShape : uint8_t { kShapeNone = 0, kShape15 = 1, kShape4xLess16 = 2, kShape27 = 3, kShapeFull = 4 };

constexpr uint32_t kTerrainMap = 0x7EA000, kTerrainAttrs = 0x7EB000;

// The probe's listings, the kind table (all 0) and the shape table.
inline void place_real_terrain_probe(DiffHarness& h) {
  place_listings(h, {&qel_listing::physics_slope_shapes, &qel_listing::physics_terrain_probe}, kTerrainProbeRoutines);
  h.place(bytes_source(0x818409, std::vector<uint8_t>(63, 0)));
  h.place(words_source(0x8184CB, {0x855B, 0x8575, 0x854F, 0x854B}));
}

// The map's pointers, the metatile bound, the column scan and the four
// metatiles, on a machine a test carries.
template <class Machine>
void put_column_map(Machine& m) {
  m.set(wram::Level_MapPointers, static_cast<uint16_t>(kTerrainMap));
  m.set(wram::Level_MapBank, kTerrainMap >> 16);
  m.set(wram::Level_MapLongPointer, static_cast<uint16_t>(kTerrainAttrs));
  m.set(wram::Level_MapLongBank, 0x8000 | kTerrainAttrs >> 16);
  m.set(wram::Level_MetatileBound, 0x0040);
  m.set(wram::Level_TerrainScanRoutine, 0x800D);
  for (uint16_t s = 1; s <= 4; ++s) {
    m.set(static_cast<uint16_t>(kTerrainAttrs + 2 * s), static_cast<uint16_t>(s | s << 8));
  }
}

// The cell of the column of `x` whose rows start at `bottom_row`.
template <class Machine>
void put_terrain_cell(Machine& m, uint16_t x, uint16_t bottom_row, TerrainShape shape) {
  const uint16_t offset = static_cast<uint16_t>((x & 0xFFE0) + ((0x01E0 - (bottom_row & 0x01E0)) >> 4));
  m.set(static_cast<uint16_t>(kTerrainMap + offset), shape);
}

}  // namespace qel_test
