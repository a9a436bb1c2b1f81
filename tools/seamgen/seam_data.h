// The wall seam data file of the widescreen margin repair (format:
// docs/terrain_seams.md): read by the build into a generated source that
// defines kQel1TerrainSeamBuildData (host/terrain_decode.h).
#pragma once

#include <cstddef>
#include <string>

#include "host/terrain_decode.h"

// The largest data file read.
constexpr size_t kQel1TerrainSeamFileMax = 64u << 10;

// Reads the file's text. False with "line N: ..." (or a reason for the whole
// file) in *error; *out is then zero.
bool Qel1ParseTerrainSeamData(const char* text, size_t size, Qel1TerrainSeamData* out, std::string* error);

// The generated source that defines kQel1TerrainSeamBuildData as data.
std::string Qel1TerrainSeamSource(const Qel1TerrainSeamData& data);
