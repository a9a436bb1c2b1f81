// Runs a fuzz target's inputs once each without libFuzzer, for the build's
// tests: every file named on the command line and every file in a folder
// named there, in name order. A target that finds a fault aborts, which fails
// the run; so does a run without any input.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void collect(const std::string& path, std::vector<std::string>* files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "%s: no such file or folder\n", path.c_str());
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) files->push_back(path + "/" + name);
}

bool read_input(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) collect(argv[i], &files);
  size_t run = 0;
  std::vector<uint8_t> bytes;
  for (const std::string& file : files) {
    if (!read_input(file, &bytes)) {
      fprintf(stderr, "%s: unreadable\n", file.c_str());
      return 1;
    }
    // An exact-size copy, so that a read past the input's end is caught
    // where the sanitizers watch.
    uint8_t* input = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (input == nullptr) return 1;
    if (!bytes.empty()) memcpy(input, bytes.data(), bytes.size());
    fprintf(stderr, "replaying %s\n", file.c_str());
    LLVMFuzzerTestOneInput(input, bytes.size());
    free(input);
    ++run;
  }
  printf("%zu inputs replayed\n", run);
  return run > 0 ? 0 : 1;
}
