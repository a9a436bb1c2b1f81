// A fresh machine on a ROM image for runs outside the harness (benchmarks).
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/test_env.h"

namespace qel_test {

// The runtime reset (reset_runtime), the console made anew from `image`,
// `install` (when given: the bodies' dispatch table), then g_cpu as
// native_cpu leaves it.
inline void boot_image(const std::vector<uint8_t>& image, void (*install)() = nullptr) {
  reset_runtime();
  vexa_free(g_vexa);
  g_vexa = nullptr;
  VexaInit(image.data(), static_cast<uint32_t>(image.size()));
  if (install != nullptr) install();
  native_cpu();
}

}  // namespace qel_test
