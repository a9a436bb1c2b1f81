// Fuzz target: IPS patches applied to the variant's 6 MiB image (ApplyIps).
// The input is the patch. The image is one allocation of exactly 6 MiB, so a
// record that writes past its end is caught by the address sanitizer; a
// refusal must name one of the two reasons.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/tassa.h"

namespace {
uint8_t* s_image = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_image = static_cast<uint8_t*>(calloc(kQel1ModRomSize, 1));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (s_image == nullptr) abort();
  char message[kQel1IpsMessageSize] = "";
  if (ApplyIps(s_image, data, size, message, sizeof(message)) == 1) return 0;
  if (strcmp(message, "unterminated embedded mod patch") != 0 && strcmp(message, "mod patch range out of bounds") != 0) {
    abort();
  }
  return 0;
}
