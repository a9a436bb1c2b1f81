// Fuzz target: the Numra firmware file (numra_load_firmware_file), then the
// loaded program running against host accesses. Byte 0 of the input holds
// flags; with bit 0 the file is the rest of the input as it is (any size),
// otherwise the rest cut or padded with zeros to the 8,192 bytes of a
// firmware image, so that the instruction interpreter runs the input as a
// program. A file is taken exactly when it has 8,192 bytes; then the chip runs
// 32 steps of about 25 instructions, each followed by one access of the main
// CPU to the data or status register that the input's bytes choose.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "coprocessors/numra.h"
#include "testsupport/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if ((data[0] & 1) == 0) file.resize(kNumraFirmwareSize, 0);
  const std::string path = qel_test::fuzz_write("numra.rom", file);
  if (path.empty()) abort();
  NumraState* state = numra_create();
  if (state == nullptr) abort();
  const bool loaded = numra_load_firmware_file(state, path.c_str());
  if (loaded != (file.size() == kNumraFirmwareSize) || loaded != numra_firmware_loaded(state)) abort();
  if (loaded) {
    for (uint32_t word : state->program) {
      if (word > 0xFFFFFF) abort();
    }
    // About 25 instructions per step at 7.6 million a second of a 21.477 MHz master clock.
    uint64_t now = 1000;
    numra_sync(state, now);
    for (size_t k = 0; k < 32; ++k) {
      now += 71;
      numra_sync(state, now);
      const uint8_t b = file[(k * 131) % file.size()];
      if ((b & 1) != 0) {
        numra_write(state, (b >> 1) & 1, static_cast<uint8_t>(b ^ k));
      } else {
        numra_read(state, (b >> 1) & 1);
      }
    }
  }
  numra_destroy(state);
  return 0;
}
