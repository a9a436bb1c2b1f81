// Fuzz target: the preferences file and what the front-end reads from it.
// The input is the file. It is read as the store reads it at the first
// access; then the stored choices are loaded as at start-up (graphics,
// controls, the HD switch, the music pack, the full-screen scaling, the level
// edge, the variant switch), and each must come out within its rules. The
// input is also parsed as one value of the file's notation: a value that
// parses must format into text that parses back to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/tassa.h"
#include "macos/graphics_settings.h"
#include "macos/input_mapping.h"
#include "macos/preferences.h"
#include "platform/preferences.h"
#include "testsupport/fuzz_input.h"

namespace {

void check_notation(const uint8_t* data, size_t size) {
  PlatformPrefValue value;
  if (!platform_prefs_parse_value(reinterpret_cast<const char*>(data), size, &value)) return;
  const std::string text = platform_prefs_format_value(value);
  PlatformPrefValue again;
  if (!platform_prefs_parse_value(text.data(), text.size(), &again)) abort();
  if (platform_prefs_format_value(again) != text) abort();
}

void check_choices() {
  Qel1GraphicsSettings graphics;
  Qel1MacLoadGraphics(&graphics);
  Qel1GraphicsSettings clamped = graphics;
  Qel1GraphicsClamp(&clamped);
  if (memcmp(&clamped, &graphics, sizeof(graphics)) != 0) abort();

  Qel1Controls controls;
  Qel1MacLoadControls(&controls);
  for (int p = 0; p < kQel1PlayerCount; ++p) {
    if (controls.sources[p] < kQel1SourceNone || controls.sources[p] > kQel1SourceKeyboardAndGamepad) abort();
    if (controls.deadzones[p] < 0 || controls.deadzones[p] > 100) abort();
  }
  if (controls.assistEnabled != 0 && controls.assistEnabled != 1) abort();

  const int hd = Qel1MacSavedHdTexturesEnabled();
  const int scaling = Qel1MacSavedFullscreenScaling();
  const int edge = Qel1MacSavedWidescreenEdge();
  const int variant = Qel1TassaSavedEnabled();
  if ((hd != 0 && hd != 1) || scaling < 0 || scaling > 2 || edge < 0 || edge > 3 || (variant != 0 && variant != 1)) {
    abort();
  }
  free(Qel1MacSavedMsu1());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = qel_test::fuzz_scratch() + "/QEL1Recomp.prefs";
  platform_prefs_set_path_override(path.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (qel_test::fuzz_write("QEL1Recomp.prefs", data, size).empty()) abort();
  platform_prefs_reload();
  check_choices();
  check_notation(data, size);
  platform_prefs_reload();  // nothing read outlives the input
  return 0;
}
