/*
 * Checks the graphics settings record and the CRT numbers worked out from it. The settings tests
 * reach the fields through the key table, by index or by key, so table order, defaults, ranges and
 * names are checked against literal lists kept here. The model tests start from the default CRT
 * settings, alter one or two fields, and compare the derived numbers with the formulas written out
 * by hand. Calls that refuse their input are given a record or variable with known contents, which
 * must come back unchanged. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "macos/graphics_settings.h"

namespace {

TEST(GraphicsSettings, DefaultsAndTheFieldTableInRecordOrder) {
  Qel1GraphicsSettings s;
  // The fill makes a field that the defaults forget show up as 0x7F7F7F7F instead of a stack value
  // that might happen to be right.
  memset(&s, 0x7F, sizeof(s));
  Qel1GraphicsDefault(&s);
  // The defaults, in the order of the preference keys.
  const int32_t expected[kQel1GraphicsFieldCount] = {0, 0, 0, 3, 100, 50, 60, 0, 55, 80, 1, 30,
                                                     40, 25, 50, 3, 0, 2, 3, 1, 100, 0, 0, 0};
  const char* const keys[kQel1GraphicsFieldCount] = {
      "display", "upscaler", "screen", "reconstruct_mode", "strength", "softness", "shading", "crt.preset",
      "crt.scanlines", "crt.sharpness", "crt.mask", "crt.mask_strength", "crt.glow", "crt.halation",
      "crt.curvature", "window_scale", "fullscreen", "aspect", "edge", "audio_enabled", "volume", "state_slot",
      "hd_polish", "hd_finish"};
  // The index ties the lists together: entry 4 must be "strength" with default 100, entry 15
  // "window_scale" with default 3. Moving a row in the table without moving it here fails on both
  // the key and the value.
  for (int i = 0; i < kQel1GraphicsFieldCount; ++i) {
    EXPECT_STREQ(kFields[i].key, keys[i]);
    EXPECT_EQ(*Qel1GraphicsFieldPtr(&s, i), expected[i]) << keys[i];
  }
  // Each key reaches its own member.
  Qel1GraphicsSettings t{};
  *Qel1GraphicsFieldPtr(&t, 11) = 77;
  *Qel1GraphicsFieldPtr(&t, 15) = 4;
  *Qel1GraphicsFieldPtr(&t, 23) = 9;
  EXPECT_EQ(t.crt.mask_strength, 77);
  EXPECT_EQ(t.window_scale, 4);
  EXPECT_EQ(t.hd_finish, 9);
  // The last valid index is 23, so 24 and -1 are the nearest ones outside. Both must give null
  // rather than a pointer past the record.
  EXPECT_EQ(Qel1GraphicsFieldPtr(&t, 24), nullptr);
  EXPECT_EQ(Qel1GraphicsFieldPtr(&t, -1), nullptr);
}

TEST(GraphicsSettings, ClampForcesEveryFieldIntoItsRange) {
  struct Case {
    const char* key;
    int32_t value;
    int32_t clamped;
  };
  // The on/off fields differ from the ranged ones below zero: fullscreen -1 and audio_enabled -7
  // become 1, because anything but zero means on, while display -3 goes to its lower bound 0. The
  // crt.glow row shows that a value already in range passes through unchanged.
  const Case cases[] = {
      {"window_scale", 0, 1},   {"window_scale", -5, 1}, {"window_scale", 9, 4},  {"display", 7, 1},
      {"display", -3, 0},       {"fullscreen", -1, 1},   {"fullscreen", 5, 1},    {"audio_enabled", -7, 1},
      {"volume", 250, 100},     {"volume", -1, 0},       {"upscaler", 4, 3},      {"screen", 9, 3},
      {"reconstruct_mode", 5, 4}, {"strength", 101, 100}, {"crt.preset", 4, 3},   {"crt.mask", -2, 0},
      {"crt.mask", 8, 3},       {"crt.curvature", 300, 100}, {"aspect", 3, 2},    {"edge", 4, 3},
      {"state_slot", 5, 4},     {"hd_polish", -9, 0},    {"hd_finish", 101, 100}, {"crt.glow", 42, 42},
  };
  for (const Case& c : cases) {
    Qel1GraphicsSettings s;
    Qel1GraphicsDefault(&s);
    // Stays -1 when a key is not in the table, and the assertion then stops the test before the
    // null pointer for that index is written through.
    int index = -1;
    for (int i = 0; i < kQel1GraphicsFieldCount; ++i) {
      if (strcmp(kFields[i].key, c.key) == 0) index = i;
    }
    ASSERT_GE(index, 0) << c.key;
    *Qel1GraphicsFieldPtr(&s, index) = c.value;
    Qel1GraphicsClamp(&s);
    EXPECT_EQ(*Qel1GraphicsFieldPtr(&s, index), c.clamped) << c.key << " " << c.value;
  }
  // The values stand in the order of the table's crt keys: mask 9 falls to 3, the percentages 101,
  // 200 and 150 to 100, the negatives rise to 0, and the last value, 55, is left alone.
  Qel1CrtSettings crt = {-1, 101, -5, 9, 200, -3, 150, 55};
  Qel1CrtSettingsClamp(&crt);
  const Qel1CrtSettings clamped = {0, 100, 0, 3, 100, 0, 100, 55};
  EXPECT_EQ(memcmp(&crt, &clamped, sizeof(crt)), 0);
  Qel1CrtSettingsClamp(nullptr);
  Qel1GraphicsClamp(nullptr);
}

TEST(GraphicsSettings, PresetsCopyWholeRowsAndCustomKeepsTheUsersValues) {
  Qel1CrtSettings crt = {3, 12, 34, 2, 56, 78, 9, 10};
  const Qel1CrtSettings before = crt;
  // Preset 3 is "custom", which has no row of its own to copy. It is refused just like the unknown
  // numbers 7 and -1, and the record keeps all its bytes.
  EXPECT_FALSE(Qel1CrtSettingsApplyPreset(&crt, 3));
  EXPECT_FALSE(Qel1CrtSettingsApplyPreset(&crt, 7));
  EXPECT_FALSE(Qel1CrtSettingsApplyPreset(&crt, -1));
  EXPECT_EQ(memcmp(&crt, &before, sizeof(crt)), 0);
  EXPECT_FALSE(Qel1CrtSettingsApplyPreset(nullptr, 1));

  struct Row {
    int preset;
    Qel1CrtSettings values;
  };
  const Row rows[] = {{0, {0, 55, 80, 1, 30, 40, 25, 50}}, {1, {1, 85, 95, 1, 40, 25, 15, 0}},
                      {2, {2, 35, 50, 2, 20, 60, 40, 67}}};
  for (const Row& r : rows) {
    // Starting each time from the same foreign values means a field the preset fails to write
    // cannot pass by holding the previous row's number.
    crt = before;
    EXPECT_TRUE(Qel1CrtSettingsApplyPreset(&crt, r.preset));
    EXPECT_EQ(memcmp(&crt, &r.values, sizeof(crt)), 0) << r.preset;
  }
  // The record still holds row 2 here, so matching row 0 proves that the defaults write the whole
  // of preset 0, its number included.
  Qel1CrtSettingsDefault(&crt);
  EXPECT_EQ(memcmp(&crt, &rows[0].values, sizeof(crt)), 0);
  Qel1CrtSettingsDefault(nullptr);
}

TEST(GraphicsSettings, NamesReadAndWritten) {
  Qel1GraphicsSettings s;
  Qel1GraphicsDefault(&s);
  for (const char* name : {"crt", "tube", "1"}) {
    // The display is first set to the opposite value, so a call that returns true without writing
    // anything is caught.
    s.display = 0;
    EXPECT_TRUE(Qel1CrtDisplayFromName(name, &s)) << name;
    EXPECT_EQ(s.display, 1);
  }
  for (const char* name : {"flat", "0"}) {
    s.display = 1;
    EXPECT_TRUE(Qel1CrtDisplayFromName(name, &s)) << name;
    EXPECT_EQ(s.display, 0);
  }
  // Names must match exactly: capitals, a trailing blank, the empty string and a number out of
  // range are all refused, and the display stays at 1.
  for (const char* name : {"2", "CRT", "", "flat "}) {
    s.display = 1;
    EXPECT_FALSE(Qel1CrtDisplayFromName(name, &s)) << name;
    EXPECT_EQ(s.display, 1);
  }
  EXPECT_FALSE(Qel1CrtDisplayFromName(nullptr, &s));
  EXPECT_STREQ(Qel1CrtDisplayName(1), "crt");
  EXPECT_STREQ(Qel1CrtDisplayName(0), "flat");
  EXPECT_STREQ(Qel1CrtDisplayName(2), "flat");

  const char* const presets[] = {"living-room", "studio", "soft", "custom"};
  const char* const masks[] = {"none", "grille", "grille-coarse", "slot"};
  for (int i = 0; i < 4; ++i) {
    int out = -1;
    EXPECT_STREQ(Qel1CrtPresetName(i), presets[i]);
    EXPECT_TRUE(Qel1CrtPresetFromName(presets[i], &out));
    EXPECT_EQ(out, i);
    EXPECT_STREQ(Qel1CrtMaskName(i), masks[i]);
    EXPECT_TRUE(Qel1CrtMaskFromName(masks[i], &out));
    EXPECT_EQ(out, i);
  }
  int out = -1;
  EXPECT_TRUE(Qel1CrtPresetFromName("3", &out));
  EXPECT_EQ(out, 3);
  out = -1;
  EXPECT_TRUE(Qel1CrtMaskFromName("3", &out));
  EXPECT_EQ(out, 3);
  out = -1;
  // "33" starts with a valid digit and "-1" is a number, so looking at the first character or
  // merely converting the text would not be enough. A name is either one of the listed words, in
  // lower case, or a single digit from 0 to 3.
  for (const char* bad : {"4", "33", "", "Studio", "-1"}) {
    EXPECT_FALSE(Qel1CrtPresetFromName(bad, &out)) << bad;
    EXPECT_FALSE(Qel1CrtMaskFromName(bad, &out)) << bad;
  }
  EXPECT_EQ(out, -1);
  // Numbers out of range still give a printable name: "custom" for a preset, "none" for a mask.
  EXPECT_STREQ(Qel1CrtPresetName(9), "custom");
  EXPECT_STREQ(Qel1CrtMaskName(-1), "none");
}

TEST(CrtModel, DerivationAtFourAndAHalfTimesAndAtSevenTimes) {
  Qel1CrtSettings crt;
  Qel1CrtSettingsDefault(&crt);
  Qel1CrtDerived d;
  // The output size comes first, then the source size: 1152 / 256 = 4.5 across and 896 / 224 = 4
  // down. Scanline visibility follows the vertical scale and the mask follows the horizontal one,
  // which is why the two scales differ here.
  ASSERT_TRUE(Qel1CrtDerive(&crt, 1152, 896, 256, 224, &d));
  EXPECT_FLOAT_EQ(d.scale_x, 4.5f);
  EXPECT_FLOAT_EQ(d.scale_y, 4.0f);
  EXPECT_FLOAT_EQ(d.scanline_visibility, 0.5f);  // smoothstep(0.5)
  EXPECT_EQ(d.mask_kind, 0);                      // mask off below five times the width
  EXPECT_EQ(d.mask_pitch, 0.0f);
  EXPECT_EQ(d.mask_amount, 0.0f);
  EXPECT_EQ(d.mask_gain, 1.0f);
  // Percentages enter the formulas divided by 100. Scanlines at 55 narrow the dark end of the beam
  // to 0.5 - 0.176 = 0.324, while the bright end stays at 0.5.
  EXPECT_FLOAT_EQ(d.beam_min_width, 0.5f - 0.32f * 0.55f);
  EXPECT_FLOAT_EQ(d.beam_max_width, 0.5f);
  EXPECT_FLOAT_EQ(d.beam_sharpness, 0.6f - 0.35f * 0.8f);
  EXPECT_FLOAT_EQ(d.beam_constant, 0.9f);
  // Glow and halation both follow a scale where 100 means 0.2, so 40 gives 0.08 and 25 gives 0.05.
  EXPECT_FLOAT_EQ(d.glow, 0.08f);
  EXPECT_FLOAT_EQ(d.halation, 0.05f);
  EXPECT_FLOAT_EQ(d.curvature_x, 0.015f);
  EXPECT_FLOAT_EQ(d.curvature_y, 0.009f);
  EXPECT_FLOAT_EQ(d.corner_x, 0.015f);
  EXPECT_FLOAT_EQ(d.corner_y, 0.03f);

  // At seven times the width and above the mask amount is the strength.
  for (int mask : {1, 2, 3}) {
    crt.mask = mask;
    ASSERT_TRUE(Qel1CrtDerive(&crt, 256 * 7, 224 * 6, 256, 224, &d));
    EXPECT_EQ(d.mask_kind, mask);
    EXPECT_FLOAT_EQ(d.mask_amount, 0.3f);
    // Kind 1 repeats every 3 units, kinds 2 and 3 every 6, whatever the scale.
    EXPECT_FLOAT_EQ(d.mask_pitch, mask == 1 ? 3.0f : 6.0f);
    EXPECT_FLOAT_EQ(d.mask_gain, Qel1CrtMaskGain(mask, 0.3f));
    EXPECT_FLOAT_EQ(d.scanline_visibility, 1.0f);
  }
  crt.mask = 0;
  // Eight times the width is more than enough for a mask, so only the chosen kind 0 can have
  // switched it off, and the gain must then be exactly 1.
  ASSERT_TRUE(Qel1CrtDerive(&crt, 256 * 8, 224 * 8, 256, 224, &d));
  EXPECT_EQ(d.mask_kind, 0);
  EXPECT_EQ(d.mask_gain, 1.0f);

  // A strength so low that the amount stays below 0.005 switches the mask off.
  crt.mask = 1;
  crt.mask_strength = 0;
  ASSERT_TRUE(Qel1CrtDerive(&crt, 256 * 8, 224, 256, 224, &d));
  EXPECT_EQ(d.mask_kind, 0);
  EXPECT_EQ(d.scanline_visibility, 0.0f);  // one times the height

  // No scanlines: equal beam widths; no curvature: no corners; out-of-range settings are clamped.
  crt.scanlines = -20;
  crt.curvature = 0;
  crt.glow = 400;
  // Scanlines at -20 clamp to 0, leaving 0.5 - 0.32 * 0 = 0.5 for both widths, and glow at 400
  // clamps to 100, giving 0.2. The caller's record need not be clamped beforehand.
  ASSERT_TRUE(Qel1CrtDerive(&crt, 256, 224, 256, 224, &d));
  EXPECT_EQ(d.beam_min_width, 0.5f);
  EXPECT_EQ(d.beam_max_width, 0.5f);
  EXPECT_EQ(d.corner_x, 0.0f);
  EXPECT_EQ(d.corner_y, 0.0f);
  EXPECT_FLOAT_EQ(d.glow, 0.2f);
}

TEST(CrtModel, DeriveRefusesMissingRecordsAndEmptySizes) {
  Qel1CrtSettings crt;
  Qel1CrtSettingsDefault(&crt);
  Qel1CrtDerived d;
  // A recognisable pattern in the result shows any field written before the refusal. Each call
  // below breaks a single argument, so every check has to work by itself.
  memset(&d, 0x5A, sizeof(d));
  const Qel1CrtDerived before = d;
  EXPECT_FALSE(Qel1CrtDerive(nullptr, 1, 1, 1, 1, &d));
  EXPECT_FALSE(Qel1CrtDerive(&crt, 1, 1, 1, 1, nullptr));
  EXPECT_FALSE(Qel1CrtDerive(&crt, 0, 1, 1, 1, &d));
  EXPECT_FALSE(Qel1CrtDerive(&crt, 1, -1, 1, 1, &d));
  EXPECT_FALSE(Qel1CrtDerive(&crt, 1, 1, 0, 1, &d));
  EXPECT_FALSE(Qel1CrtDerive(&crt, 1, 1, 1, 0, &d));
  EXPECT_EQ(memcmp(&d, &before, sizeof(d)), 0);
}

TEST(CrtModel, MaskGainAndSoftKnee) {
  // The gain makes up for the light the mask takes away. Kind 1 at full amount lets a third
  // through and needs 3; kind 3 lets through 1/3 * 5/6 = 5/18 and needs 3.6.
  EXPECT_FLOAT_EQ(Qel1CrtMaskGain(1, 1.0f), 3.0f);
  EXPECT_FLOAT_EQ(Qel1CrtMaskGain(2, 1.0f), 3.0f);
  EXPECT_FLOAT_EQ(Qel1CrtMaskGain(3, 1.0f), 1.0f / ((1.0f / 3.0f) * (5.0f / 6.0f)));  // 3.6
  EXPECT_NEAR(Qel1CrtMaskGain(3, 1.0f), 3.6f, 1e-5f);
  EXPECT_FLOAT_EQ(Qel1CrtMaskGain(1, 4.0f), 3.0f);  // amount clamped to 1
  // A negative amount counts as 0, and an unknown kind as no mask; both leave the brightness as it
  // is.
  EXPECT_FLOAT_EQ(Qel1CrtMaskGain(1, -1.0f), 1.0f);
  EXPECT_FLOAT_EQ(Qel1CrtMaskGain(0, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(Qel1CrtMaskGain(7, 1.0f), 1.0f);

  // Values below the knee pass unchanged. A knee at 1 or above leaves no room for a curve, so 1.7
  // is simply cut to 1. With the knee at 0.5, 0.75 is halfway through the remaining range: 0.5 +
  // 0.5 * tanh(0.5), about 0.731.
  EXPECT_FLOAT_EQ(Qel1CrtSoftKnee(0.3f, 0.5f), 0.3f);
  EXPECT_FLOAT_EQ(Qel1CrtSoftKnee(1.7f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(Qel1CrtSoftKnee(0.9f, 1.2f), 0.9f);
  EXPECT_FLOAT_EQ(Qel1CrtSoftKnee(0.75f, 0.5f), 0.5f + 0.5f * std::tanh(0.5f));
  // Above the knee the curve never passes 1 however large the value.
  EXPECT_LE(Qel1CrtSoftKnee(50.0f, 0.8f), 1.0f);
  // Here (0.9 - 0.8) / 0.2 = 0.5, so the result is 0.8 + 0.2 * tanh(0.5), about 0.892: compression
  // starts right above the knee.
  EXPECT_LT(Qel1CrtSoftKnee(0.9f, 0.8f), 0.9f);
}

// The beam of one row, straight from the Gaussian.
float beam(float v, float d, float lo, float hi) {
  // Brightness sets the width as well as the height: with widths 0.2 to 0.5, a brightness of 0.25
  // gives 0.2 + 0.3 * 0.5 = 0.35. Dividing by sigma * sqrt(2 pi) keeps the total light of a row
  // equal to its brightness.
  const float sigma = lo + (hi - lo) * std::sqrt(v);
  return v * std::exp(-d * d / (2 * sigma * sigma)) / (sigma * std::sqrt(2.0f * 3.14159265f));
}

TEST(CrtModel, BeamSampleSumsTheFourNearestRows) {
  const float rows[] = {1.0f, 0.25f, 1.0f, 0.5f, 0.75f, 1.0f, 1.0f};
  // y = 3.5 is the centre of row 3; rows 2 to 5 count, rows 0, 1 and 6 do not.
  float expected = 0;
  // Row centres lie at r + 0.5, so the distances are 1, 0, -1 and -2. Row 1 is as far away as row
  // 5 but is not counted: the window reaches one row up and two down from a centre.
  for (int r = 2; r <= 5; ++r) expected += beam(rows[r], 3.5f - (r + 0.5f), 0.2f, 0.5f);
  EXPECT_NEAR(Qel1CrtBeamSample(rows, 7, 3.5f, 0.2f, 0.5f), expected, 1e-5f);

  // Rows outside the image are left out; brightness above 1 counts as 1.
  const float edge[] = {2.0f, 0.0f};
  // Row 0 counts as 1 and row 1 gives no light, so the sum is the peak of one Gaussian of width
  // 0.5, about 0.798; 2.5066283 is the square root of 2 pi.
  EXPECT_NEAR(Qel1CrtBeamSample(edge, 2, 0.5f, 0.5f, 0.5f), 1.0f / (0.5f * 2.5066283f), 1e-5f);

  // A brighter row makes a wider beam: more light one row away.
  const float dim[] = {0.0f, 0.25f, 0.0f};
  const float bright[] = {0.0f, 1.0f, 0.0f};
  // Dividing by the value at the row's own centre, y = 1.5, removes the brightness and leaves only
  // the shape. The widths are 0.35 and 0.5, so the ratios are about 0.017 for the dim row and
  // 0.135 for the bright one.
  const float dim_ratio = Qel1CrtBeamSample(dim, 3, 2.5f, 0.2f, 0.5f) / Qel1CrtBeamSample(dim, 3, 1.5f, 0.2f, 0.5f);
  const float bright_ratio =
      Qel1CrtBeamSample(bright, 3, 2.5f, 0.2f, 0.5f) / Qel1CrtBeamSample(bright, 3, 1.5f, 0.2f, 0.5f);
  EXPECT_GT(bright_ratio, dim_ratio);

  EXPECT_EQ(Qel1CrtBeamSample(nullptr, 3, 1.0f, 0.2f, 0.5f), 0.0f);
  EXPECT_EQ(Qel1CrtBeamSample(rows, 0, 1.0f, 0.2f, 0.5f), 0.0f);
  EXPECT_EQ(Qel1CrtBeamSample(dim, 3, 1.5f, 0.0f, 0.0f), 0.0f);  // zero width: no NaN
}

}  // namespace
