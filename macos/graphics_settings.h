// The front-end's graphics record: every user-facing presentation and audio
// setting, its defaults and bounds, the names of its enumerated values, the
// CRT presets and the derivation of the CRT shader parameters.
#pragma once

#include <cstddef>
#include <cstdint>

struct Qel1CrtSettings {
  int32_t preset;         // 0 living-room, 1 studio, 2 soft, 3 custom
  int32_t scanlines;      // percent
  int32_t sharpness;      // percent
  int32_t mask;           // 0 none, 1 grille, 2 grille-coarse, 3 slot
  int32_t mask_strength;  // percent
  int32_t glow;
  int32_t halation;
  int32_t curvature;
};
static_assert(sizeof(Qel1CrtSettings) == 32);

struct Qel1GraphicsSettings {
  int32_t display;           // 0 flat panel, 1 CRT television
  int32_t upscaler;          // 0 nearest, 1 bilinear, 2 reconstruct, 3 sharp bilinear
  int32_t screen;            // colour profile: 0 raw, 1 crt, 2 composite, 3 trinitron
  int32_t reconstruct_mode;  // 0..4
  int32_t strength;          // reconstruct edge strength, percent
  int32_t softness;          // percent
  int32_t shading;           // percent
  Qel1CrtSettings crt;
  int32_t window_scale;      // 1..4
  int32_t fullscreen;        // 0 windowed, 1 full screen
  int32_t aspect;            // 0 4:3, 1 16:10, 2 16:9
  int32_t edge;              // level-edge policy: 0 reflect, 1 black margins, 2 shift inward, 3 glide inward
  int32_t audio_enabled;
  int32_t volume;            // percent
  int32_t state_slot;        // 0 is slot 1 (the quick save), 1..4 are slots 2..5
  int32_t hd_polish;         // percent
  int32_t hd_finish;         // percent
};
static_assert(sizeof(Qel1GraphicsSettings) == 24 * 4);
static_assert(offsetof(Qel1GraphicsSettings, crt) == 7 * 4);
static_assert(offsetof(Qel1GraphicsSettings, window_scale) == 15 * 4);
static_assert(offsetof(Qel1GraphicsSettings, hd_finish) == 23 * 4);

// The 24 fields by their preference key ("display", ..., "crt.preset", ...,
// "hd_finish"), in record order, with the byte offset and the range that
// Qel1GraphicsClamp enforces. A switch turns every non-zero value into 1.
struct Qel1GraphicsField {
  const char* key;
  size_t offset;
  int32_t minimum;
  int32_t maximum;
  bool nonzero_is_on;
};
constexpr int kQel1GraphicsFieldCount = 24;
extern const Qel1GraphicsField kFields[kQel1GraphicsFieldCount];
// The field of a kFields entry in a record.
int32_t* Qel1GraphicsFieldPtr(Qel1GraphicsSettings* settings, int index);

// CRT shader parameters derived from the settings and the output size.
struct Qel1CrtDerived {
  float beam_min_width;
  float beam_max_width;
  float beam_sharpness;
  float scanline_visibility;
  int32_t mask_kind;  // 0 when the mask is off
  float mask_pitch;   // output pixels
  float mask_amount;
  float mask_gain;
  float beam_constant;
  float glow;
  float halation;
  float curvature_x;
  float curvature_y;
  float corner_x;
  float corner_y;
  float scale_x;
  float scale_y;
};
static_assert(sizeof(Qel1CrtDerived) == 17 * 4);

void Qel1GraphicsDefault(Qel1GraphicsSettings* settings);
void Qel1GraphicsClamp(Qel1GraphicsSettings* settings);

void Qel1CrtSettingsDefault(Qel1CrtSettings* crt);
// Copies preset row 0, 1 or 2 (preset field included); false and no change for
// 3 ("custom") or more, or a null record.
bool Qel1CrtSettingsApplyPreset(Qel1CrtSettings* crt, int preset);
void Qel1CrtSettingsClamp(Qel1CrtSettings* crt);

const char* Qel1CrtDisplayName(int display);
bool Qel1CrtDisplayFromName(const char* name, Qel1GraphicsSettings* settings);
const char* Qel1CrtPresetName(int preset);
bool Qel1CrtPresetFromName(const char* name, int* out);
const char* Qel1CrtMaskName(int mask);
bool Qel1CrtMaskFromName(const char* name, int* out);

float Qel1CrtMaskGain(int mask, float amount);
float Qel1CrtSoftKnee(float value, float knee);
// False (derived untouched) for a null record or a size that is not positive.
bool Qel1CrtDerive(const Qel1CrtSettings* crt, int output_width, int output_height, int source_width,
                   int source_height, Qel1CrtDerived* derived);
// Reference beam profile at position y (in source rows) over rows of brightness.
float Qel1CrtBeamSample(const float* rows, int count, float y, float minimum_width, float maximum_width);
