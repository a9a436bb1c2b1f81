// Television-like colour tables: one process-wide table mapping every 15-bit
// console colour to a host pixel 0x00RRGGBB, built per kind from a small
// display model, then applied to finished frames one look-up per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

enum VexaColorLutKind : int {
  kVexaColorLutRaw = 0,
  kVexaColorLutCrt = 1,
  kVexaColorLutComposite = 2,
  kVexaColorLutTrinitron = 3,
};

// Builds the table for kind: 0 for kind 0 (transform off), 1 after a build,
// -1 for a kind outside 0..3 or when the table cannot be allocated. Every call
// first switches the transform off.
int vexa_color_lut_setup_kind(int kind);
// Reads VEXARECOMP_SCREEN ("crt", "composite", "trinitron"); false and no
// change for anything else.
bool vexa_color_lut_setup();
bool vexa_color_lut_active();
// Maps count pixels 0xAARRGGBB (alpha kept); src and dst may be the same.
void vexa_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count);
bool vexa_color_lut_kind_from_name(const char* name, VexaColorLutKind* kind);
const char* vexa_color_lut_kind_name(int kind);

// The table once built (null before), and a full reset of the process-wide
// state (for tests).
const uint32_t* vexa_color_lut_table_for_tests();
void vexa_color_lut_reset_process_state_for_tests();
