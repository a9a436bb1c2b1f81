// The desktop colour filter: maps the presented picture through the picture
// unit's screen colour table for the chosen colour profile, on the processor.
#pragma once

#include <cstddef>
#include <cstdint>

// The picture unit's colour-table functions the filter uses. They are reached
// through this table so that the front-end builds and tests without them; the
// wiring to the real ones is Qel1DefaultColorLutOps (color_lut_wiring.cpp).
struct Qel1ColorLutOps {
  int (*setup_kind)(int kind);  // 0 off (returns 0), 1..3 build and switch on (returns 1), else -1
  bool (*active)();
  void (*map)(const uint32_t* source, uint32_t* destination, size_t pixel_count);
};

// The picture unit's functions, or null while the build has none.
const Qel1ColorLutOps* Qel1DefaultColorLutOps();
// Replaces the table functions the filter calls (tests); null restores the default.
void Qel1DesktopColorFilterSetLutOps(const Qel1ColorLutOps* ops);

struct Qel1DesktopColorFilter {
  uint32_t kind;  // active colour profile, 0 = no filter
};

bool Qel1DesktopScreenFilterValid(uint32_t kind);
// "Raw", "CRT", "Composite", "Trinitron" (kind 0..3), "Raw" for any other kind.
const char* Qel1DesktopScreenFilterName(uint32_t kind);
// "raw", "crt", "composite", "trinitron"; false (out untouched) for anything else.
bool Qel1DesktopScreenFilterFromName(const char* name, uint32_t* out);

// False for a null filter or a kind above 3. Otherwise stores the kind and
// builds its colour table; true when that succeeds (kind 0 switches the
// table off and succeeds).
bool Qel1DesktopColorFilterInit(Qel1DesktopColorFilter* filter, uint32_t kind);
// Switches the colour table off and stores kind 0.
void Qel1DesktopColorFilterDestroy(Qel1DesktopColorFilter* filter);
// The pixels to present: the source itself with no filter, no source or kind
// 0; null with a null destination or when the colour table is not active;
// otherwise the destination after mapping every pixel. Never writes the source.
const uint32_t* Qel1DesktopColorFilterApply(const Qel1DesktopColorFilter* filter, const uint32_t* source,
                                            uint32_t* destination, size_t pixel_count);
