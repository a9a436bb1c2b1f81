// Fuzz target: BPS patches (ApplyBps). The input is a flags byte, then the
// source and the patch as two parts (testsupport/fuzz_input.h). With flag
// bit 0 the patch's stored source and patch checksums are set to match, so
// that the commands are reached; the target checksum stays as given. An
// accepted patch must give a target of the size it announces whose checksum
// is the stored one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/util.h"
#include "testsupport/fuzz_input.h"

namespace {

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<qel_test::FuzzPart> parts = qel_test::fuzz_parts(data + 1, size - 1, 2);
  // Exact-size copies: a read past either end is caught by the sanitizer.
  const std::vector<uint8_t> source(parts[0].data, parts[0].data + parts[0].size);
  std::vector<uint8_t> patch;
  if (parts.size() > 1) patch.assign(parts[1].data, parts[1].data + parts[1].size);
  if ((data[0] & 1) != 0 && patch.size() >= 12) {
    uint8_t* footer = patch.data() + patch.size() - 12;
    put_le32(footer, crc32(source.data(), source.size()));
    put_le32(footer + 8, crc32(patch.data(), patch.size() - 4));
  }
  size_t length = 1;
  uint8_t* target = ApplyBps(source.empty() ? nullptr : source.data(), source.size(),
                             patch.empty() ? nullptr : patch.data(), patch.size(), &length);
  if (target == nullptr) {
    if (length != 0) abort();
    return 0;
  }
  if (crc32(target, length) != le32(patch.data() + patch.size() - 8)) abort();
  free(target);
  return 0;
}
