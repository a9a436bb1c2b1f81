/*
 * Keeps the graphics settings record within its bounds, turns names into values and back, and
 * computes CRT shader parameters. One table, kFields, drives all the clamping: it pairs each
 * record field with a byte offset and a range, so the clamps walk the table instead of naming
 * fields. Presets and mask names are tables indexed by the stored number, which makes row order
 * part of the meaning of a saved setting. Qel1CrtDerive takes percentages and picture sizes,
 * clamps its own copies and fills a separate result, leaving the settings as they were. The
 * functions share only constant tables and need no call order.
 */
#include "macos/graphics_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct CrtPreset {
  const char* name;
  Qel1CrtSettings values;
};

// Each row's values follow the member order of Qel1CrtSettings, and the first number must equal
// the row's index, because copying a row also sets the preset field. "studio" reads as preset 1,
// scanlines 85, sharpness 95, mask 1 at 30 less than full detail would suggest: strength 40, glow
// 25, halation 15, curvature 0.
const CrtPreset kPresets[4] = {
    {"living-room", {0, 55, 80, 1, 30, 40, 25, 50}},
    {"studio", {1, 85, 95, 1, 40, 25, 15, 0}},
    {"soft", {2, 35, 50, 2, 20, 60, 40, 67}},
    {"custom", {3, 55, 80, 1, 30, 40, 25, 50}},
};

const char* const kMaskNames[4] = {"none", "grille", "grille-coarse", "slot"};

int32_t clamp_int(int32_t value, int32_t low, int32_t high) { return std::min(std::max(value, low), high); }

float clamp01(float value) { return std::min(std::max(value, 0.0f), 1.0f); }

// Eases from 0 to 1 with a flat slope at both ends, so an effect fades in without a visible jump.
// For example, 0.25 gives 0.0625 * 2.5 = 0.156, and 0.5 stays 0.5.
float smoothstep(float t) {
  t = clamp01(t);
  return t * t * (3.0f - 2.0f * t);
}

// The fields of the embedded CRT record in kFields.
constexpr int kCrtFirstField = 7;
constexpr int kCrtFieldCount = 8;

// The field must be an int32_t, since the table carries no type. Switches need their own branch:
// -1 becomes 1 here, while a clamp to 0..1 would turn it into 0.
void clamp_field(void* field, const Qel1GraphicsField& f) {
  int32_t* value = static_cast<int32_t*>(field);
  *value = f.nonzero_is_on ? (*value != 0 ? 1 : 0) : clamp_int(*value, f.minimum, f.maximum);
}

// A single digit "0" to "3".
bool parse_digit(const char* name, int* out) {
  // The second character is read only after the first proved to be a digit, so an empty name stops
  // at its terminator. "12" is refused. The accepted digits match the four rows of both name
  // tables.
  if (name[0] >= '0' && name[0] <= '3' && name[1] == '\0') {
    *out = name[0] - '0';
    return true;
  }
  return false;
}

}  // namespace

#define QEL1_FIELD(key, member, low, high) {key, offsetof(Qel1GraphicsSettings, member), low, high, false}
#define QEL1_SWITCH(key, member) {key, offsetof(Qel1GraphicsSettings, member), 0, 1, true}
// Entries stand in record order, and the CRT entries must stay together from index kCrtFirstField
// on. A field added before them shifts that index, and any added field changes the count in the
// header.
const Qel1GraphicsField kFields[kQel1GraphicsFieldCount] = {
    QEL1_FIELD("display", display, 0, 1),
    QEL1_FIELD("upscaler", upscaler, 0, 3),
    QEL1_FIELD("screen", screen, 0, 3),
    QEL1_FIELD("reconstruct_mode", reconstruct_mode, 0, 4),
    QEL1_FIELD("strength", strength, 0, 100),
    QEL1_FIELD("softness", softness, 0, 100),
    QEL1_FIELD("shading", shading, 0, 100),
    QEL1_FIELD("crt.preset", crt.preset, 0, 3),
    QEL1_FIELD("crt.scanlines", crt.scanlines, 0, 100),
    QEL1_FIELD("crt.sharpness", crt.sharpness, 0, 100),
    QEL1_FIELD("crt.mask", crt.mask, 0, 3),
    QEL1_FIELD("crt.mask_strength", crt.mask_strength, 0, 100),
    QEL1_FIELD("crt.glow", crt.glow, 0, 100),
    QEL1_FIELD("crt.halation", crt.halation, 0, 100),
    QEL1_FIELD("crt.curvature", crt.curvature, 0, 100),
    QEL1_FIELD("window_scale", window_scale, 1, 4),
    QEL1_SWITCH("fullscreen", fullscreen),
    QEL1_FIELD("aspect", aspect, 0, 2),
    QEL1_FIELD("edge", edge, 0, 3),
    QEL1_SWITCH("audio_enabled", audio_enabled),
    QEL1_FIELD("volume", volume, 0, 100),
    QEL1_FIELD("state_slot", state_slot, 0, 4),
    QEL1_FIELD("hd_polish", hd_polish, 0, 100),
    QEL1_FIELD("hd_finish", hd_finish, 0, 100),
};
#undef QEL1_SWITCH
#undef QEL1_FIELD

int32_t* Qel1GraphicsFieldPtr(Qel1GraphicsSettings* settings, int index) {
  if (settings == nullptr || index < 0 || index >= kQel1GraphicsFieldCount) return nullptr;
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(settings) + kFields[index].offset);
}

void Qel1CrtSettingsDefault(Qel1CrtSettings* crt) {
  if (crt != nullptr) *crt = kPresets[0].values;
}

// The zero fill comes first, so a member added later without a line here starts at 0.
void Qel1GraphicsDefault(Qel1GraphicsSettings* s) {
  if (s == nullptr) return;
  memset(s, 0, sizeof(*s));
  s->display = 0;
  s->upscaler = 0;
  s->screen = 0;
  s->reconstruct_mode = 3;
  s->strength = 100;
  s->softness = 50;
  s->shading = 60;
  Qel1CrtSettingsDefault(&s->crt);
  s->window_scale = 3;
  s->fullscreen = 0;
  s->aspect = 2;
  s->edge = 3;
  s->audio_enabled = 1;
  s->volume = 100;
  s->state_slot = 0;
  s->hd_polish = 0;
  s->hd_finish = 0;
}

void Qel1CrtSettingsClamp(Qel1CrtSettings* crt) {
  if (crt == nullptr) return;
  for (int i = kCrtFirstField; i < kCrtFirstField + kCrtFieldCount; ++i) {
    // Table offsets count from the whole graphics record, but this pointer is to the CRT part
    // alone, so that part's own offset is taken off. For crt.mask this is 40 - 28 = 12 bytes.
    clamp_field(reinterpret_cast<char*>(crt) + kFields[i].offset - offsetof(Qel1GraphicsSettings, crt), kFields[i]);
  }
}

void Qel1GraphicsClamp(Qel1GraphicsSettings* s) {
  if (s == nullptr) return;
  for (int i = 0; i < kQel1GraphicsFieldCount; ++i) clamp_field(Qel1GraphicsFieldPtr(s, i), kFields[i]);
}

bool Qel1CrtSettingsApplyPreset(Qel1CrtSettings* crt, int preset) {
  // Row 3 is refused although the table has it, so choosing "custom" leaves the current values
  // alone.
  if (crt == nullptr || preset < 0 || preset >= 3) return false;
  *crt = kPresets[preset].values;
  return true;
}

const char* Qel1CrtDisplayName(int display) { return display == 1 ? "crt" : "flat"; }

// Writes the display field only on a match, so an unknown name keeps the earlier choice.
bool Qel1CrtDisplayFromName(const char* name, Qel1GraphicsSettings* settings) {
  if (name == nullptr || settings == nullptr) return false;
  if (strcmp(name, "flat") == 0 || strcmp(name, "0") == 0) {
    settings->display = 0;
    return true;
  }
  if (strcmp(name, "crt") == 0 || strcmp(name, "tube") == 0 || strcmp(name, "1") == 0) {
    settings->display = 1;
    return true;
  }
  return false;
}

const char* Qel1CrtPresetName(int preset) { return preset >= 0 && preset < 4 ? kPresets[preset].name : "custom"; }

// Names are tried first, then a digit; on failure the output is not written.
bool Qel1CrtPresetFromName(const char* name, int* out) {
  if (name == nullptr || out == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    if (strcmp(name, kPresets[i].name) == 0) {
      *out = i;
      return true;
    }
  }
  return parse_digit(name, out);
}

const char* Qel1CrtMaskName(int mask) { return mask >= 0 && mask < 4 ? kMaskNames[mask] : "none"; }

bool Qel1CrtMaskFromName(const char* name, int* out) {
  if (name == nullptr || out == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    if (strcmp(name, kMaskNames[i]) == 0) {
      *out = i;
      return true;
    }
  }
  return parse_digit(name, out);
}

// Brightness factor that makes up for the light a mask takes away. At amount 0.3 a grille passes 1
// - 0.2 = 0.8, giving a gain of 1.25; a slot mask passes 0.8 * 0.95 = 0.76, giving about 1.32.
float Qel1CrtMaskGain(int mask, float amount) {
  const float a = clamp01(amount);
  const float grille = 1.0f - 2.0f * a / 3.0f;
  if (mask == 1 || mask == 2) return 1.0f / std::max(grille, 0.05f);
  if (mask == 3) return 1.0f / std::max(grille * (1.0f - a / 6.0f), 0.05f);
  return 1.0f;
}

// Leaves values up to the knee alone and bends higher ones towards 1, joining at the knee with the
// same slope. With knee 0.8, an input of 1.2 gives 0.8 + 0.2 * tanh(2), about 0.993.
float Qel1CrtSoftKnee(float value, float knee) {
  if (value <= knee) return value;
  // A knee of 1 would make the divisor below zero.
  if (knee >= 1.0f) return std::min(value, 1.0f);
  return knee + (1.0f - knee) * std::tanh((value - knee) / (1.0f - knee));
}

bool Qel1CrtDerive(const Qel1CrtSettings* crt, int output_width, int output_height, int source_width,
                   int source_height, Qel1CrtDerived* derived) {
  if (crt == nullptr || derived == nullptr || output_width <= 0 || output_height <= 0 || source_width <= 0 ||
      source_height <= 0) {
    return false;
  }
  const float scanlines = static_cast<float>(clamp_int(crt->scanlines, 0, 100));
  const float sharpness = static_cast<float>(clamp_int(crt->sharpness, 0, 100));
  const int mask = clamp_int(crt->mask, 0, 3);
  const float mask_strength = static_cast<float>(clamp_int(crt->mask_strength, 0, 100));
  const float glow = static_cast<float>(clamp_int(crt->glow, 0, 100));
  const float halation = static_cast<float>(clamp_int(crt->halation, 0, 100));
  const float curvature = static_cast<float>(clamp_int(crt->curvature, 0, 100));

  Qel1CrtDerived d;
  memset(&d, 0, sizeof(d));
  d.scale_x = static_cast<float>(output_width) / static_cast<float>(source_width);
  d.scale_y = static_cast<float>(output_height) / static_cast<float>(source_height);
  // More scanlines mean a thinner beam for dark rows: 0 gives 0.5, 55 gives 0.324 and 100 gives
  // 0.18.
  d.beam_min_width = 0.5f - 0.32f * scanlines / 100.0f;
  d.beam_max_width = std::max(d.beam_min_width, 0.5f);
  d.beam_sharpness = 0.6f - 0.35f * sharpness / 100.0f;
  // Scanlines are absent up to 3 output pixels per source row and complete from 5; at a scale of 4
  // the value is 0.5.
  d.scanline_visibility = smoothstep((d.scale_y - 3.0f) / 2.0f);

  // The mask fades in between horizontal scales 5 and 7. At scale 6 with strength 30 the amount is
  // 0.5 * 0.3 = 0.15.
  const float amount = smoothstep((d.scale_x - 5.0f) / 2.0f) * mask_strength / 100.0f;
  // An amount too small to matter counts as no mask, with gain 1 so that brightness is not raised
  // for nothing.
  if (mask < 1 || amount < 0.005f) {
    d.mask_kind = 0;
    d.mask_pitch = 0.0f;
    d.mask_amount = 0.0f;
    d.mask_gain = 1.0f;
  } else {
    static const float kPitch[4] = {0.0f, 3.0f, 6.0f, 6.0f};
    d.mask_kind = mask;
    d.mask_pitch = kPitch[mask];
    d.mask_amount = amount;
    d.mask_gain = Qel1CrtMaskGain(mask, amount);
  }
  d.beam_constant = 0.9f;
  d.glow = glow * 0.002f;
  d.halation = halation * 0.002f;
  d.curvature_x = curvature * 0.0003f;
  d.curvature_y = d.curvature_x * 0.6f;
  // Corners are rounded only on a curved picture; curvature 0 keeps them square.
  d.corner_x = d.curvature_x > 0 ? 0.015f : 0.0f;
  d.corner_y = d.curvature_x > 0 ? 0.03f : 0.0f;
  *derived = d;
  return true;
}

float Qel1CrtBeamSample(const float* rows, int count, float y, float minimum_width, float maximum_width) {
  if (rows == nullptr || count < 1) return 0.0f;
  // Picks the row whose centre lies at or above y, as row r is centred on r + 0.5. For y = 2.4 the
  // base is 1, and the loop visits rows 0 to 3, skipping those outside the array.
  const int base = static_cast<int>(std::floor(y - 0.5f));
  float sum = 0.0f;
  for (int r = base - 1; r <= base + 2; ++r) {
    if (r < 0 || r >= count) continue;
    const float v = clamp01(rows[r]);
    // Brighter rows get a wider beam. With widths 0.324 and 0.5, a brightness of 0.25 lies
    // halfway, at 0.412.
    const float sigma = minimum_width + (maximum_width - minimum_width) * std::sqrt(v);
    // A dark row adds nothing (and a zero width would divide by zero).
    if (v <= 0.0f || sigma <= 0.0f) continue;
    const float d = y - (static_cast<float>(r) + 0.5f);
    sum += v * std::exp(-d * d / (2.0f * sigma * sigma)) / (sigma * 2.5066283f);
  }
  return sum;
}
