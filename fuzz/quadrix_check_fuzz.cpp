// Fuzz target: the Quadrix data-ROM check file (quadrix_verify_against_file).
// The input is the file. A file of at least 3,072 bytes is taken and the
// 1,024 little-endian 24-bit words of its first 3,072 bytes become the data
// ROM (they agree with the synthesized table or replace it); a shorter file
// is ignored and leaves the synthesized table in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coprocessors/quadrix.h"
#include "testsupport/fuzz_input.h"

namespace {
QuadrixState* s_state = nullptr;
uint32_t s_synthesized[1024];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_state = quadrix_create(nullptr, 0, nullptr, 0);
  if (s_state == nullptr) abort();
  quadrix_synthesize_data_rom(s_state);
  memcpy(s_synthesized, s_state->data_rom, sizeof(s_synthesized));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qel_test::fuzz_write("quadrix.rom", data, size);
  if (path.empty()) abort();
  memcpy(s_state->data_rom, s_synthesized, sizeof(s_synthesized));
  s_state->data_rom_ready = 0;
  const bool taken = quadrix_verify_against_file(s_state, path.c_str());
  if (taken != (size >= kQuadrixDataRomFileSize) || taken != quadrix_firmware_loaded(s_state)) abort();
  for (size_t e = 0; e < 1024; ++e) {
    const uint32_t expected =
        taken ? static_cast<uint32_t>(data[3 * e] | data[3 * e + 1] << 8 | data[3 * e + 2] << 16) : s_synthesized[e];
    if (s_state->data_rom[e] != expected) abort();
  }
  return 0;
}
