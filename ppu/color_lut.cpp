/*
 * Turns a display kind into a 32768-entry colour table and runs pixels through it. Setup raises
 * each 5-bit channel to the kind's gamma, takes the result to linear sRGB with a matrix derived
 * from the kind's primaries, and encodes it to 8 bits. Mapping then just packs a pixel into a
 * 15-bit index and looks it up; until a setup has succeeded it is a plain copy. Setup, mapping and
 * reset share the table and the active flag without a lock, so their calls must not overlap.
 */
#include "ppu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Kept apart from the table pointer, because kind 0 switches the transform off while the
// allocation stays for a later kind.
bool s_active = false;
uint32_t* s_table = nullptr;

struct KindParams {
  double red_x, green_x, gamma, gain, lift;
};
// Indexed by kind - 1, since raw has no entry.
constexpr KindParams kKindParams[3] = {
    {0.630, 0.310, 2.40, 0.92, 0.004},
    {0.630, 0.310, 2.50, 0.90, 0.012},
    {0.625, 0.280, 2.35, 0.95, 0.002},
};
constexpr double kRedY = 0.340, kGreenY = 0.595, kBlueX = 0.155, kBlueY = 0.070;
constexpr double kWhiteX = 0.3127, kWhiteY = 0.3290;
constexpr double kXyzToSrgb[3][3] = {
    {3.2409699419045217, -1.5373831775700935, -0.49861076029300333},
    {-0.96924363628088, 1.8759675015077206, 0.041555057407175605},
    {0.05563007969699363, -0.2039769588889765, 1.0569715142428784},
};
constexpr const char* kNames[4] = {"raw", "crt", "composite", "trinitron"};
constexpr const char* kDisplayNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};

using Mat3 = double[3][3];

// Solves m * s = v by Cramer's rule.
void solve3(const Mat3& m, const double v[3], double s[3]) {
  auto det = [](const Mat3& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  // The division needs linearly independent columns; three primaries that do not lie on one line
  // give that.
  const double d = det(m);
  for (int c = 0; c < 3; ++c) {
    Mat3 t;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) t[i][j] = j == c ? v[i] : m[i][j];
    }
    s[c] = det(t) / d;
  }
}

// Linear display RGB to linear sRGB for one kind's primaries.
void display_to_srgb(const KindParams& k, Mat3& out) {
  const double prim[3][2] = {{k.red_x, kRedY}, {k.green_x, kGreenY}, {kBlueX, kBlueY}};
  Mat3 cols;  // column j = primary j as (x/y, 1, (1-x-y)/y)
  for (int j = 0; j < 3; ++j) {
    const double x = prim[j][0], y = prim[j][1];
    cols[0][j] = x / y;
    cols[1][j] = 1.0;
    cols[2][j] = (1.0 - x - y) / y;
  }
  const double white[3] = {kWhiteX / kWhiteY, 1.0, (1.0 - kWhiteX - kWhiteY) / kWhiteY};
  double s[3];
  // Scales the primaries so that input 1, 1, 1 adds up exactly to the white point; unscaled
  // columns would tint white.
  solve3(cols, white, s);
  Mat3 n;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) n[i][j] = cols[i][j] * s[j];
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i][j] = kXyzToSrgb[i][0] * n[0][j] + kXyzToSrgb[i][1] * n[1][j] + kXyzToSrgb[i][2] * n[2][j];
    }
  }
}

uint32_t encode_channel(double value, double lift) {
  // Colours outside the sRGB gamut leave the matrix below 0 or above 1, and pow of a negative
  // value would give NaN.
  double v = std::clamp(value, 0.0, 1.0);
  // Raises black and keeps 1 at 1: with lift 0.012 an input of 0 becomes 0.012 and is encoded as
  // 29.
  v = (1.0 - lift) * v + lift;
  if (v <= 0.0) {
    v = 0.0;
  } else if (v >= 1.0) {
    v = 1.0;
  } else if (v <= 0.0031308) {
    v = 12.92 * v;
  } else {
    v = 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  }
  v = std::clamp(v, 0.0, 1.0);
  return static_cast<uint32_t>(v * 255.0 + 0.5);
}

}  // namespace

int vexa_color_lut_setup_kind(int kind) {
  s_active = false;
  if (kind == 0) return 0;
  if (kind < 0 || kind > 3) return -1;
  if (s_table == nullptr) {
    s_table = static_cast<uint32_t*>(malloc(32768 * sizeof(uint32_t)));
    if (s_table == nullptr) return -1;
  }
  const KindParams& k = kKindParams[kind - 1];
  Mat3 c;
  display_to_srgb(k, c);
  for (int i = 0; i < 32768; ++i) {
    // Red is in the low five bits and blue in the high five, so index 31 is pure red.
    double in[3] = {(i & 31) / 31.0, ((i >> 5) & 31) / 31.0, (i >> 10) / 31.0};
    for (double& v : in) v = std::min(k.gain * std::pow(v, k.gamma), 1.0);
    uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const double lin = c[ch][0] * in[0] + c[ch][1] * in[1] + c[ch][2] * in[2];
      out = (out << 8) | encode_channel(lin, k.lift);
    }
    s_table[i] = out;
  }
  s_active = true;
  return 1;
}

bool vexa_color_lut_setup() {
  const char* env = getenv("VEXARECOMP_SCREEN");
  VexaColorLutKind kind = kVexaColorLutRaw;
  if (env == nullptr || !vexa_color_lut_kind_from_name(env, &kind) || kind == kVexaColorLutRaw) return false;
  return vexa_color_lut_setup_kind(kind) > 0;
}

bool vexa_color_lut_active() { return s_active; }

void vexa_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count) {
  if (!s_active || s_table == nullptr) {
    // The ranges may overlap, hence memmove.
    if (src != dst && count != 0) memmove(dst, src, count * sizeof(uint32_t));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = src[i];
    // Drops the low three bits of each channel: 0xFFFF8000 gives red 31, green 16, blue 0, so
    // index 31 + 16 * 32 = 543.
    const uint32_t index = ((p >> 19) & 0x1F) | (((p >> 11) & 0x1F) << 5) | (((p >> 3) & 0x1F) << 10);
    dst[i] = (p & 0xFF000000u) | s_table[index];
  }
}

bool vexa_color_lut_kind_from_name(const char* name, VexaColorLutKind* kind) {
  if (name == nullptr || kind == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    // The match is exact, so the display name "CRT" is not found while "crt" is.
    if (strcmp(name, kNames[i]) == 0) {
      *kind = static_cast<VexaColorLutKind>(i);
      return true;
    }
  }
  return false;
}

const char* vexa_color_lut_kind_name(int kind) {
  // The unsigned cast turns a negative kind into a large number, so it also falls back to "Raw".
  return static_cast<unsigned>(kind) < 4 ? kDisplayNames[kind] : kDisplayNames[0];
}

const uint32_t* vexa_color_lut_table_for_tests() { return s_table; }

void vexa_color_lut_reset_process_state_for_tests() {
  s_active = false;
  free(s_table);
  s_table = nullptr;
}
