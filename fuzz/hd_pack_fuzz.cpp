// Fuzz target: the HD material pack as the preload reads it (HdLoadPack):
// the preload list and its rasters, the centre and silhouette indexes, the
// object bases, the connected worlds and the fixed plates. The input is a
// list of parts (testsupport/fuzz_input.h), one per file in the order of
// kFiles, then one per raster, named after the preload list's keys in order.
// The first byte of a binary part is 1 to pad the rest with zeros to the
// length its header implies (a plate: its fixed size), else the rest is the
// file as it is; a text part is the file. Files are written only when they
// change, and padding is written as a hole. The art is held to 4 MiB. What
// the load keeps must follow the pack's rules: keys ascending, sizes in
// range, every index entry and world cell naming a material of the pack at
// the size it needs, and the art within the limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/hd_pack.h"
#include "host/hd_scene.h"
#include "host/hd_scene_model.h"
#include "testsupport/fuzz_input.h"

namespace {

using namespace qel1hd;

constexpr const char* kFiles[] = {"preload.txt",          "background-centers.txt", "object-silhouettes.txt",
                                  "object-bases.bin",     "connected-world.bin",    "connected-cave.bin",
                                  "fixed-hoard-wide.bgra", "fixed-treehouse-wide.bgra"};
constexpr size_t kFileCount = sizeof(kFiles) / sizeof(kFiles[0]);
constexpr size_t kTextFiles = 3;
constexpr uint64_t kArtLimit = 4u << 20;
constexpr size_t kPlateBytes = static_cast<size_t>(kHdMaxWidth) * kHdLines * 4;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The length a binary file's header implies (0 when it has no header).
size_t implied_length(const std::string& name, const uint8_t* file, size_t size) {
  if (name.find("fixed-") == 0) return kPlateBytes;
  if (name.find("connected-") == 0) {
    if (size < 32) return 0;
    uint64_t cells = 0;
    for (int l = 0; l < 3; ++l) {
      const uint32_t cols = le32(file + 8 + 8 * l);
      const uint32_t rows = le32(file + 12 + 8 * l);
      if (cols > 168 || rows > 16) return 0;
      cells += static_cast<uint64_t>(cols) * rows;
    }
    return static_cast<size_t>(1056 + cells * (64 + 4096));
  }
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".zthd") == 0 && size >= 12) {
    return 12 + static_cast<size_t>(file[8] | file[9] << 8) * static_cast<size_t>(file[10] | file[11] << 8) * 4;
  }
  return 0;
}

// The pack folder; an input rewrites only the files it changes.
qel_test::FuzzFolder* s_pack = nullptr;

void write_part(const std::string& name, const qel_test::FuzzPart& part, bool text) {
  const uint8_t* file = part.data;
  size_t size = part.size;
  size_t length = 0;
  if (!text && size > 0) {
    ++file;
    --size;
    if (part.data[0] == 1) {
      length = implied_length(name, file, size);
      if (length > kPlateBytes) length = 0;
    }
  }
  if (s_pack->put(name, file, size, length).empty()) abort();
}

bool ascending(const char* a, const char* b) { return strcmp(a, b) < 0; }

void check_index(const HdAliasEntry* index, uint32_t count, bool centres) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!HdIsKey(index[i].key, strlen(index[i].key)) || index[i].pack_index >= s_pack_count) abort();
    if (i > 0 && !ascending(index[i - 1].key, index[i].key)) abort();
    const HdPackEntry& e = s_pack_entries[index[i].pack_index];
    if (centres ? (e.width != 32 || e.height != 32) : (e.width > 128 || e.height > 128)) abort();
  }
}

void check_world(const HdWorld& world) {
  for (const HdWorldLayer& layer : world.layers) {
    if (layer.cells == nullptr) continue;
    if (layer.cols < 1 || layer.cols > 168 || layer.rows < 1 || layer.rows > 16) abort();
    for (int32_t c = 0; c < layer.cols * layer.rows; ++c) {
      const HdMaterial& cell = layer.cells[c];
      if (cell.pack_index >= s_pack_count || cell.hd != s_pack_entries[cell.pack_index].hd) abort();
      if (s_pack_entries[cell.pack_index].width != 32 || s_pack_entries[cell.pack_index].height != 32) abort();
    }
  }
}

void check_pack() {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < s_pack_count; ++i) {
    const HdPackEntry& e = s_pack_entries[i];
    if (!HdIsKey(e.key, strlen(e.key)) || e.hd == nullptr) abort();
    if (i > 0 && !ascending(s_pack_entries[i - 1].key, e.key)) abort();
    if (e.width < 1 || e.width > kMaxWidth || e.height < 1 || e.height > kLines) abort();
    if (e.base != nullptr && (e.width > 128 || e.height > 128)) abort();
    bytes += static_cast<uint64_t>(e.width) * e.height * 64;
  }
  if (bytes != s_resident_bytes || bytes > kArtLimit) abort();
  if (s_pack_count == 0 && (s_scene_enabled || s_center_count != 0 || s_silhouette_count != 0)) abort();
  check_index(s_center_index, s_center_count, true);
  check_index(s_silhouette_index, s_silhouette_count, false);
  check_world(s_world);
  check_world(s_cave);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_pack = new qel_test::FuzzFolder("pack");
  const std::string& pack = s_pack->path();
  setenv("QEL1_HD_SCENE", "1", 1);
  setenv("QEL1_HD_SCENE_PACK", pack.c_str(), 1);
  setenv("QEL1_HD_SCENE_PRELOAD", "1", 1);
  setenv("QEL1_HD_EXACT_CENTERS", "1", 1);
  setenv("QEL1_HD_CONNECTED_WORLD", "1", 1);
  HdReadConfiguration();
  Qel1HdSetPackByteLimitForTests(kArtLimit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_pack->begin();
  const std::vector<qel_test::FuzzPart> parts = qel_test::fuzz_parts(data, size, kFileCount + 64);
  std::vector<HdKeyText> keys;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i < kFileCount) {
      write_part(kFiles[i], parts[i], i < kTextFiles);
      if (i == 0) HdParsePreloadList(reinterpret_cast<const char*>(parts[0].data), parts[0].size, &keys, nullptr);
    } else if (i - kFileCount < keys.size()) {
      write_part(std::string(keys[i - kFileCount].text) + ".zthd", parts[i], false);
    }
  }
  s_pack->sweep();
  HdFreePack();
  s_scene_enabled = true;
  HdLoadPack();
  check_pack();
  HdFreePack();
  return 0;
}
