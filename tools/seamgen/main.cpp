// qel_seamgen DATA OUTPUT: reads the wall seam data file and writes the
// source that defines kQel1TerrainSeamBuildData (when it would not change,
// only its time is renewed, so that nothing is compiled again). A malformed
// file stops the build with the file, the line and the reason.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/seamgen/seam_data.h"

namespace {

bool read_file(const char* path, std::string* text) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<char> buffer(kQel1TerrainSeamFileMax + 1);
  const size_t n = fread(buffer.data(), 1, buffer.size(), f);
  const bool ok = ferror(f) == 0;
  fclose(f);
  text->assign(buffer.data(), n);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: qel_seamgen DATA OUTPUT\n");
    return 2;
  }
  std::string text;
  if (!read_file(argv[1], &text)) {
    fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  Qel1TerrainSeamData data{};
  std::string error;
  if (!Qel1ParseTerrainSeamData(text.data(), text.size(), &data, &error)) {
    fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::string source = Qel1TerrainSeamSource(data);
  std::string existing;
  if (read_file(argv[2], &existing) && existing == source) return utimensat(AT_FDCWD, argv[2], nullptr, 0) == 0 ? 0 : 1;
  FILE* out = fopen(argv[2], "wb");
  if (out == nullptr || fwrite(source.data(), 1, source.size(), out) != source.size()) {
    if (out != nullptr) fclose(out);
    fprintf(stderr, "%s: cannot be written\n", argv[2]);
    return 1;
  }
  if (fclose(out) != 0) {
    fprintf(stderr, "%s: cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
