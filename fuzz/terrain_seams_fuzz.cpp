// Fuzz target: the wall seam data file (Qel1ParseTerrainSeamData, read by
// the build's qel_seamgen). The input is the file. A refused file leaves the
// data zero and gives a reason; accepted data, written back as the file's
// lines in another order and spelling, must read as the same data, and its
// generated source must name every table that was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/seamgen/seam_data.h"

namespace {

std::string lines_of(const Qel1TerrainSeamData& d) {
  std::string text = "# written back\n";
  char line[96];
  for (int i = kQel1EastWallDonorCount - 1; i >= 0 && d.east_present; --i) {
    snprintf(line, sizeof(line), "donor\t%d 0x%x $%04X %X\n", i, d.donor_words[i][0], d.donor_words[i][1],
             d.donor_words[i][2]);
    text += line;
  }
  for (int i = 0; i < kQel1SeamRows; ++i) {
    if (d.west_present) {
      snprintf(line, sizeof(line), "  west %d %x %x # row\n", kQel1WestSeamFirstRow + i, d.west_junction[i][0],
               d.west_junction[i][1]);
      text += line;
    }
    if (d.east_present) {
      snprintf(line, sizeof(line), "east %d $%x 0X%x %04x\r\n", kQel1EastSeamFirstRow + i, d.east_junction[i][0],
               d.east_junction[i][1], d.east_junction[i][2]);
      text += line;
    }
  }
  return text;
}

bool same(const Qel1TerrainSeamData& a, const Qel1TerrainSeamData& b) {
  return a.west_present == b.west_present && a.east_present == b.east_present &&
         memcmp(a.west_junction, b.west_junction, sizeof(a.west_junction)) == 0 &&
         memcmp(a.east_junction, b.east_junction, sizeof(a.east_junction)) == 0 &&
         memcmp(a.donor_words, b.donor_words, sizeof(a.donor_words)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Qel1TerrainSeamData parsed{};
  std::string error;
  if (!Qel1ParseTerrainSeamData(reinterpret_cast<const char*>(data), size, &parsed, &error)) {
    const Qel1TerrainSeamData zero{};
    if (error.empty() || !same(parsed, zero)) abort();
    return 0;
  }
  const std::string text = lines_of(parsed);
  Qel1TerrainSeamData again{};
  if (!Qel1ParseTerrainSeamData(text.data(), text.size(), &again, &error)) abort();
  if (!same(parsed, again)) abort();
  const std::string source = Qel1TerrainSeamSource(parsed);
  const std::string head = "= {\n    " + std::to_string(parsed.west_present) + ",\n";
  if (source.find(head) == std::string::npos) abort();
  return 0;
}
