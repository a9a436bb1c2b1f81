// Wiring of the desktop colour filter to the picture unit's colour tables.
#include "macos/desktop_color_filter.h"
#include "ppu/color_lut.h"

namespace {

void map(const uint32_t* source, uint32_t* destination, size_t pixel_count) {
  vexa_color_lut_map(source, destination, pixel_count);
}

const Qel1ColorLutOps kOps = {vexa_color_lut_setup_kind, vexa_color_lut_active, map};

}  // namespace

const Qel1ColorLutOps* Qel1DefaultColorLutOps() { return &kOps; }
