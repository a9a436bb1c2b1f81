// Fuzz target: the battery save file "save.srm" and its copy "save.srm.bak"
// as the program reads them at start-up (RtlReadSram) and replaces them at
// the next write (RtlWriteSram), for a console with 8 KiB of save RAM. The
// input is two parts (testsupport/fuzz_input.h), the file and its copy; the
// first byte of each is 0 for no file, 1 for the rest as the file, 2 for the
// rest cut or padded with zeros to the save RAM's size, 3 for a folder in
// the file's place.
//
// A read takes the file when it has exactly the save RAM's size, else the
// copy, and changes nothing when it takes neither. A write leaves exactly
// the save RAM in the file; the copy becomes the previous file when that had
// exactly the save RAM's size, and stays as it was when the previous file was
// shorter or missing. A folder in the copy's place costs the copy, never the
// write: the file takes the save RAM and the folder stays. Of a file longer
// than the save RAM only this is checked: a read takes its start or the copy.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "runtime/vexa.h"
#include "testsupport/fuzz_input.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes s_marker;  // the save RAM before each read

struct Entry {
  bool present = false;
  bool folder = false;
  Bytes bytes;
};

Entry place(const char* name, const qel_test::FuzzPart& part) {
  Entry e;
  if (part.size == 0 || part.data[0] == 0) return e;
  const std::string path = qel_test::fuzz_scratch() + "/saves/" + name;
  if (part.data[0] == 3) {
    mkdir(path.c_str(), 0755);
    e.folder = true;
    return e;
  }
  e.present = true;
  e.bytes.assign(part.data + 1, part.data + part.size);
  if (part.data[0] == 2) e.bytes.resize(g_sram_size, 0);
  if (qel_test::fuzz_write(std::string("saves/") + name, e.bytes).empty()) abort();
  return e;
}

// The file's bytes; false when it is not a regular file.
bool read_back(const char* name, Bytes* bytes) {
  const std::string path = qel_test::fuzz_scratch() + "/saves/" + name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return qel_test::fuzz_read(path, bytes);
}

bool equal_start(const Bytes& a, const uint8_t* b, size_t n) { return a.size() >= n && memcmp(a.data(), b, n) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel_test::reset_runtime();
  qel_test::RomImage image;
  image.set_sram_size_code(3);
  const Bytes rom = image.bytes();
  if (VexaInit(rom.data(), static_cast<uint32_t>(rom.size())) == nullptr || g_sram_size != 8192) abort();
  if (!RtlSetSaveRoot((qel_test::fuzz_scratch() + "/saves").c_str())) {
    fprintf(stderr, "[save-ram-fuzz] the scratch folder's path is too long for a save root\n");
    abort();
  }
  s_marker.resize(g_sram_size);
  for (size_t i = 0; i < s_marker.size(); ++i) s_marker[i] = static_cast<uint8_t>(i * 7 + 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel_test::fuzz_clear_scratch();
  if (mkdir((qel_test::fuzz_scratch() + "/saves").c_str(), 0755) != 0) abort();
  const std::vector<qel_test::FuzzPart> parts = qel_test::fuzz_parts(data, size, 2);
  const Entry file = place("save.srm", parts[0]);
  const Entry copy = parts.size() > 1 ? place("save.srm.bak", parts[1]) : Entry{};
  const size_t n = g_sram_size;
  memcpy(g_sram, s_marker.data(), n);

  const int read = RtlReadSram();
  const bool file_whole = file.present && file.bytes.size() == n;
  if (file_whole && (read != 1 || memcmp(g_sram, file.bytes.data(), n) != 0)) abort();
  const bool file_long = file.present && file.bytes.size() > n;
  if (read == 1 && !file_whole && !(copy.present && equal_start(copy.bytes, g_sram, n)) &&
      !(file_long && equal_start(file.bytes, g_sram, n))) {
    abort();
  }
  if (read != 1 && memcmp(g_sram, s_marker.data(), n) != 0) abort();

  for (size_t i = 0; i < n; i += 97) g_sram[i] ^= 0x5A;
  if (file.folder) return 0;  // where the write cannot go
  if (RtlWriteSram() != 1) abort();
  static Bytes written;
  if (!read_back("save.srm", &written) || written.size() != n || memcmp(written.data(), g_sram, n) != 0) abort();
  if (copy.folder) {
    struct stat st;
    const std::string folder = qel_test::fuzz_scratch() + "/saves/save.srm.bak";
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) abort();
    return 0;
  }
  static Bytes kept;
  const bool has_copy = read_back("save.srm.bak", &kept);
  if (file_whole && (!has_copy || kept != file.bytes)) abort();
  if ((!file.present || file.bytes.size() < n) && (has_copy != copy.present || (has_copy && kept != copy.bytes))) {
    abort();
  }
  return 0;
}
