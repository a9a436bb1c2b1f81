// Shared pieces of the HD replacement's tests and benchmarks: writers for
// synthetic material packs, and a
// synthetic BG mode 1 scene drawn by the real picture unit through the three
// per-frame HD calls as the frame composer makes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/hd_scene.h"
#include "host/hd_scene_model.h"
#include "host/hd_services.h"
#include "ppu/ppu.h"
#include "runtime/hash.h"
#include "testsupport/test_env.h"

namespace hd_test {

inline const char* const kHdVariables[] = {
    "QEL1_HD_SCENE",         "QEL1_HD_SCENE_PACK",    "QEL1_HD_SCENE_PRELOAD",  "QEL1_HD_EXACT_CENTERS",
    "QEL1_HD_CONNECTED_WORLD", "QEL1_HD_SCENE_EXPORT", "QEL1_HD_MISSING_EXPORT", "QEL1_HD_SCENE_TRACE",
    "QEL1_HD_SCENE_AUDIT",   "QEL1_HD_COVERAGE_TRACE", "QEL1_HD_SCENE_DEBUG",    "QEL1_HD_SPRITES",
    "QEL1_HD_PACK",          "QEL1_HD_EXPORT",        "QEL1_HD_TRACE",          "QEL1_HD_POLISH",
    "QEL1_HD_FINISH",        "QEL1_HD_METAL_TRACE",
};

// The HD scene switched on over the material pack in `pack_dir`, its
// materials preloaded.
inline void enable_preloaded_pack(const std::string& pack_dir) {
  setenv("QEL1_HD_SCENE", "1", 1);
  setenv("QEL1_HD_SCENE_PACK", pack_dir.c_str(), 1);
  setenv("QEL1_HD_SCENE_PRELOAD", "1", 1);
}

inline std::string hex_key(const void* bytes, size_t length) {
  uint8_t digest[32];
  sha256_compute(bytes, length, digest);
  char out[65];
  qel1hd::HdHexKey(digest, out);
  return out;
}

inline uint32_t native_colour(uint16_t bgr555) {
  auto e = [](uint32_t c) { return (c << 3) | (c >> 2); };
  return 0xFF000000u | e(bgr555 & 31) << 16 | e((bgr555 >> 5) & 31) << 8 | e((bgr555 >> 10) & 31);
}

inline void put_le16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A raster file: "ZTHDv001", HD width and height, pixels.
inline std::vector<uint8_t> raster_bytes(int hd_width, int hd_height, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>("ZTHDv001"), reinterpret_cast<const uint8_t*>("ZTHDv001") + 8);
  put_le16(&out, static_cast<uint32_t>(hd_width));
  put_le16(&out, static_cast<uint32_t>(hd_height));
  for (uint32_t p : pixels) put_le32(&out, p);
  return out;
}

// A pack folder under construction.
struct PackWriter {
  std::string dir;
  void raster(const std::string& key, int hd_width, int hd_height, const std::vector<uint32_t>& pixels) const {
    qel_test::write_file(dir + "/" + key + ".zthd", raster_bytes(hd_width, hd_height, pixels));
  }
  void solid(const std::string& key, int native_width, int native_height, uint32_t colour) const {
    raster(key, 4 * native_width, 4 * native_height,
           std::vector<uint32_t>(static_cast<size_t>(16) * native_width * native_height, colour));
  }
  void preload(std::vector<std::string> keys, bool sort = true) const {
    if (sort) std::sort(keys.begin(), keys.end());
    std::string text = "ZTHPv001 " + std::to_string(keys.size()) + "\n";
    for (const std::string& k : keys) text += k + "\n";
    qel_test::write_text(dir + "/preload.txt", text);
  }
  void index(const std::string& name, const char* magic, std::vector<std::pair<std::string, std::string>> entries) const {
    std::sort(entries.begin(), entries.end());
    std::string text = std::string(magic) + " " + std::to_string(entries.size()) + "\n";
    for (const auto& e : entries) text += e.first + " " + e.second + "\n";
    qel_test::write_text(dir + "/" + name, text);
  }
};

// A key made of one repeated character (valid form, any order wanted).
inline std::string fake_key(char c) { return std::string(64, c); }


// A BG mode 1 scene: BG1 shows tile 1 (a 4-bit pattern without colour 0)
// everywhere, palette 0; sprites use OBSEL 0 (8 x 8 and 16 x 16, name base 0).
// WRAM holds entrance 22. The picture unit draws into `pixels` (256 wide).
struct Scene {
  static constexpr uint16_t kMapBase = 0x7C00;   // BGnSC $7C
  static constexpr uint16_t kTileBase = 0x1000;  // BG12NBA $01
  Ppu* ppu = nullptr;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  std::vector<uint32_t> pixels;
  uint8_t pattern[8][8];
  int width = 256;

  explicit Scene(int frame_width = 256) : width(frame_width) {
    ppu = ppu_init();
    pixels.assign(static_cast<size_t>(width) * 224, 0);
    PpuBeginDrawing(ppu, pixels.data(), static_cast<uint32_t>(width * 4), kPpuRenderWidened);
    ppu->regs.inidisp = 0x0F;
    ppu->regs.bgmode = 0x01;
    ppu->regs.bgsc[0] = 0x7C;
    ppu->regs.bgnba[0] = 0x01;
    ppu->regs.tm = 0x11;
    ppu->regs.obsel = 0x00;
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) pattern[r][c] = static_cast<uint8_t>(1 + (r * 3 + c * 5) % 15);
    }
    set_bg_tile(1, pattern);
    for (int i = 0; i < 32 * 32; ++i) ppu->mem.vram[kMapBase + i] = 1;
    for (int i = 0; i < 16; ++i) ppu->mem.cgram[i] = static_cast<uint16_t>((i * 2) | (31 - i) << 5 | (i + 8) << 10);
    for (int n = 0; n < 128; ++n) ppu->mem.oam[2 * n] = static_cast<uint16_t>(0xF0 << 8);  // hidden
    memset(ppu->mem.oam_high, 0, sizeof(ppu->mem.oam_high));
    wram[0x3E] = 22;
  }
  ~Scene() { ppu_free(ppu); }

  void set_bg_tile(int number, const uint8_t idx[8][8]) { set_tile(kTileBase + number * 16, idx); }
  // A 4-bit tile at the word address.
  void set_tile(uint32_t address, const uint8_t idx[8][8]) {
    for (int r = 0; r < 8; ++r) {
      uint16_t w0 = 0, w1 = 0;
      for (int c = 0; c < 8; ++c) {
        const int bit = 7 - c;
        const int v = idx[r][c];
        w0 |= static_cast<uint16_t>((v & 1) << bit | ((v >> 1) & 1) << (bit + 8));
        w1 |= static_cast<uint16_t>(((v >> 2) & 1) << bit | ((v >> 3) & 1) << (bit + 8));
      }
      ppu->mem.vram[(address + r) & 0x7FFF] = w0;
      ppu->mem.vram[(address + 8 + r) & 0x7FFF] = w1;
    }
  }
  void set_sprite(int n, int x, int y, int tile, uint8_t attributes, bool large = false) {
    ppu->mem.oam[2 * n] = static_cast<uint16_t>((x & 0xFF) | (y & 0xFF) << 8);
    ppu->mem.oam[2 * n + 1] = static_cast<uint16_t>(tile | attributes << 8);
    uint8_t& high = ppu->mem.oam_high[n >> 2];
    const int shift = 2 * (n & 3);
    high = static_cast<uint8_t>((high & ~(3 << shift)) | (((x >> 8) & 1) | (large ? 2 : 0)) << shift);
  }
  // The BG1 block context of every block (the tile map repeats one tile).
  std::vector<uint32_t> bg_context() const {
    std::vector<uint32_t> out(48 * 48);
    for (int i = 0; i < 48; ++i) {
      for (int j = 0; j < 48; ++j) out[i * 48 + j] = native_colour(ppu->mem.cgram[pattern[i & 7][j & 7]]);
    }
    return out;
  }
  std::string bg_key() const {
    const std::vector<uint32_t> c = bg_context();
    return hex_key(c.data(), c.size() * 4);
  }
  // One emulated frame's drawing with the HD calls.
  void draw(int32_t bias = 0) {
    Qel1HdPrepare(ppu, wram.data(), bias);
    for (int y = 0; y <= 224; ++y) {
      ppu_runLine(ppu, y);
      Qel1HdCaptureLine(ppu, y);
    }
    Qel1HdFinish(ppu);
  }
};

}  // namespace hd_test

namespace hd_test {

// The keys of the materials an export folder holds (the ".json" side files
// named by a bare key), sorted.
inline std::vector<std::string> exported_keys(const std::string& dir);
// A PAM file as written by the exports ("P7", RGB_ALPHA) as 0xAARRGGBB.
inline std::vector<uint32_t> read_pam(const std::string& path, int* width, int* height);

}  // namespace hd_test

#include <dirent.h>

#include <algorithm>

inline std::vector<std::string> hd_test::exported_keys(const std::string& dir) {
  std::vector<std::string> keys;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() == 69 && name.compare(64, 5, ".json") == 0 && qel1hd::HdIsKey(name.c_str(), 64)) {
        keys.push_back(name.substr(0, 64));
      }
    }
    closedir(d);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

inline std::vector<uint32_t> hd_test::read_pam(const std::string& path, int* width, int* height) {
  const std::vector<uint8_t> data = qel_test::read_file(path);
  const std::string text(data.begin(), data.end());
  const size_t end = text.find("ENDHDR\n");
  if (end == std::string::npos || sscanf(text.c_str(), "P7\nWIDTH %d\nHEIGHT %d\n", width, height) != 2) return {};
  const size_t start = end + 7;
  const size_t n = static_cast<size_t>(*width) * *height;
  if (data.size() != start + 4 * n) return {};
  std::vector<uint32_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &data[start + 4 * i];
    out[i] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
  return out;
}
