/*
 * Formats a work-RAM offset as a long address, followed by the cell's name when the process-wide
 * namer gives one.
 */
#include "testsupport/wram_names.h"

#include <cstdio>

namespace qel_test {

namespace {
WramNamer s_namer = nullptr;
}  // namespace

void set_wram_namer(WramNamer namer) { s_namer = namer; }

std::string wram_label(uint32_t offset) {
  char buf[16];
  // Bit 16 picks the bank: offset $10010 prints as "$7F:0010".
  snprintf(buf, sizeof buf, "$%02X:%04X", 0x7E + ((offset >> 16) & 1), offset & 0xFFFF);
  const std::string name = s_namer != nullptr ? s_namer(offset & 0x1FFFF) : std::string();
  return name.empty() ? std::string(buf) : std::string(buf) + " " + name;
}

}  // namespace qel_test
