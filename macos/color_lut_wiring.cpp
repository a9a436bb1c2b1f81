// Wiring of the desktop colour filter to the picture unit's colour tables.
//
// ---------------------------------------------------------------------------
// TO WIRE: the picture unit's colour tables (vexa_color_lut_setup_kind,
// vexa_color_lut_active, vexa_color_lut_map in ppu/) are not part of the build
// yet, so no table functions are returned and the filter's profiles 1 to 3
// report failure (the picture is then shown unfiltered). Once ppu/ provides
// them, include its header here and return a table such as:
//
//   static void map(const uint32_t* s, uint32_t* d, size_t n) { vexa_color_lut_map(s, d, n); }
//   static const Qel1ColorLutOps kOps = {vexa_color_lut_setup_kind, vexa_color_lut_active, map};
//   return &kOps;
// ---------------------------------------------------------------------------
#include "macos/desktop_color_filter.h"

const Qel1ColorLutOps* Qel1DefaultColorLutOps() { return nullptr; }
