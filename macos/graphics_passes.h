// The presenter's shader library "macos_graphics": one full-screen vertex
// stage (built into the software GPU) and eight fragment functions, here
// functions that shade one row of pixels on the processor.
//
// Every pass reads its source from texture 0 and the 27-word parameter block
// below; compose also reads the glow and halo textures (1 and 2). Colours are
// processed as RGB fractions 0..1; the CRT chain works in linear light, taken
// as the square of the picture's 8-bit values (its inverse, the square root,
// is applied once at the end by compose). What each function computes:
//
// qel1_flat (index 0): plain upscaler. Word 4 picks the sampling: 0 nearest
//   (texel floor(u * source width), floor(v * source height)), 1 bilinear
//   (texel centres at i + 0.5, clamped at the edges), 3 sharp bilinear: per
//   axis with k = max(floor(output size / source size), 1), texel position
//   t = u * size, d = frac(t) - 0.5, r = 0.5 - 0.5 / k, and the bilinear sample
//   at floor(t) + (d - clamp(d, -r, r)) * k + 0.5 (texel units). Any other
//   mode samples nearest.
// qel1_reconstruct (1): the reconstructing upscaler. In source pixel cell c
//   with fraction f, and with edge half-widths e = min(0.5, 0.5 * source size /
//   output size + 0.25 * softness) per axis:
//   - sharp pixels (every level): the bilinear sample at c + 0.5 + g(f - 0.5)
//     with g(d) = (d - clamp(d, -(0.5 - e), 0.5 - e)) * 0.5 / e: flat inside the
//     cell, a linear ramp of width 2e across each cell edge (0.5 at the edge);
//   - dither decoding (level 1 and up): when both horizontal neighbours have
//     one colour X that differs from the cell's colour C, and the cell two
//     steps away on either side is C again, the colour moves toward
//     (C + X) / 2 by the strength;
//   - diagonal edges (level 2 and up): for each corner of the cell with
//     horizontal neighbour A, vertical neighbour B and diagonal neighbour D:
//     when A = B = D differs from C and the cell continues C along the
//     anti-diagonal (one of the two cells beside the corner's opposite
//     diagonal is C), the corner is cut by the line b = h - a / k (a, b: the
//     distances from the corner's vertical and horizontal cell edges) and the
//     cut takes A's colour, weighted by strength and an edge ramp of width
//     2 * mean(e) across the line. k = 1 (h = 0.5) is the 45 degree edge; level
//     3 allows slopes k = 2 (h = 0.5) when the row beyond continues B and the
//     cell's own row continues C, level 4 also k = 3 (h = 1/3) one cell
//     further; the same rules with rows and columns swapped give steep lines;
//   - smooth shading: with luma contrast m = the largest |Y(n) - Y(C)| over
//     the four direct neighbours (Y = 0.299 R + 0.587 G + 0.114 B), the colour
//     moves toward the plain bilinear sample by shading * clamp(1 - 8m, 0, 1).
//   Colour equality is equality of the 8-bit RGB values.
// qel1_lines (2): one output row per source row, resampled to the output
//   width in linear light: at source position s = u * source width, cell
//   i = floor(s), d = s - i - 0.5, neighbour n = i - 1 when d < 0 else i + 1,
//   h = max(word 8, 0.5 * source width / output width); the colour is
//   lin(C) + (lin(N) - lin(C)) * clamp((|d| - (0.5 - h)) / (2h), 0, 0.5) with
//   lin(x) = x * x.
// qel1_beam (3): the scanline beam (Qel1CrtBeamSample's model per channel):
//   at row position y = v * source rows, the sum over rows r = floor(y - 0.5) - 1
//   .. + 2 inside the picture of s * exp(-d^2 / (2 w^2)) / (w * 2.5066283), with
//   s the row's value clamped to 0..1, w = word 9 + (word 10 - word 9) * sqrt(s)
//   and d = y - (r + 0.5). The result is mixed with the plain row floor(y) by
//   the scanline visibility (word 11): plain + (beam - plain) * visibility.
// qel1_down (4): box filter: each target pixel is the area-weighted mean of
//   the source texels its footprint covers.
// qel1_blur (5): a 9-tap Gaussian (sigma 2 texels, weights exp(-i^2 / 8)
//   normalised) along the direction in words 12 and 13, clamped at the edges.
// qel1_compose (6): the tube's face. With c = 2 (u, v) - 1 and r2 = |c|^2,
//   the picture is sampled at c' = c * (1 + (word 16, word 17) * r2) (black
//   outside the tube). Light = beam * mask * gain (word 23) + glow * word 14 +
//   halo * word 15, each channel through Qel1CrtSoftKnee with the knee in word
//   24, then the square root, then times the corner coverage. The mask works
//   on drawable pixels (fragment position + origin in words 25, 26): family 1
//   (aperture grille) gives channel floor(3 * (x mod pitch) / pitch) full
//   light and the others 1 - amount; family 2 (slot mask) does the same and
//   also dims by (1 - 2 * amount / 3) every fourth row, the rows of odd
//   triad columns (x / pitch) shifted by two. Corners: ellipses of radii
//   word 18 * output width and word 19 * output height; coverage
//   clamp((1 - |e|) * min(radii) + 0.5, 0, 1) with e the position beyond the
//   corner centre in radii.
// qel1_finish (7): the HD grounded finish with k = 3 * strength (word 5): a
//   filmic curve c + 0.2 k (c^2 (3 - 2c) - c) per channel and a stable
//   luminance grain 0.015 k (n - 0.5) with n = Qel1FinishGrain(x, y).
#pragma once

#include <cstdint>

#include "platform/soft_gpu.h"

// Words of the pass parameter block.
enum Qel1PassWord : int {
  kPassSourceWidth = 0,
  kPassSourceHeight = 1,
  kPassOutputWidth = 2,
  kPassOutputHeight = 3,
  kPassMode = 4,
  kPassStrength = 5,  // also the HD finish strength
  kPassSoftness = 6,
  kPassShading = 7,
  kPassBeamSharpness = 8,
  kPassBeamMinWidth = 9,
  kPassBeamMaxWidth = 10,
  kPassScanlineVisibility = 11,
  kPassBlurX = 12,
  kPassBlurY = 13,
  kPassGlow = 14,
  kPassHalation = 15,
  kPassCurvatureX = 16,
  kPassCurvatureY = 17,
  kPassCornerX = 18,
  kPassCornerY = 19,
  kPassMaskFamily = 20,
  kPassMaskPitch = 21,
  kPassMaskAmount = 22,
  kPassMaskGain = 23,
  kPassBeamConstant = 24,
  kPassOriginX = 25,
  kPassOriginY = 26,
  kPassWordCount = 27,
};

struct Qel1PassParameters {
  float words[kPassWordCount];
};
static_assert(sizeof(Qel1PassParameters) == 108, "the pass parameter block is 27 floats");

// Mask families of word 20.
enum Qel1MaskFamily : int { kQel1MaskFamilyNone = 0, kQel1MaskFamilyGrille = 1, kQel1MaskFamilySlot = 2 };

struct Qel1ShaderFunction {
  const char* name;
  SoftGpuRowShader shader;
};
struct Qel1ShaderLibrary {
  const Qel1ShaderFunction* functions;
  int count;
};

// The built-in library "macos_graphics": "qel1_flat", "qel1_reconstruct",
// "qel1_lines", "qel1_beam", "qel1_down", "qel1_blur", "qel1_compose",
// "qel1_finish".
const Qel1ShaderLibrary* Qel1GraphicsShaderLibrary();
// The named function of a library, or null.
SoftGpuRowShader Qel1ShaderLibraryFind(const Qel1ShaderLibrary* library, const char* name);

// The finish pass's grain value at a pixel: a fixed integer hash of (x, y)
// scaled to 0..1.
float Qel1FinishGrain(int x, int y);
