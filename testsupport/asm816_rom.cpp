// Placing assembled code in a synthetic image (kept apart from the
// assembler, which the body generator also builds on).
#include "testsupport/asm816.h"
#include "testsupport/rom_image.h"

namespace qel_test {

void AsmResult::place(RomImage& rom) const {
  for (const AsmChunk& c : chunks) rom.put(c.address, c.bytes);
}

}  // namespace qel_test
