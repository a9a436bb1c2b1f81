// Screenshots of a virtual X server for the desktop program's window tests:
// finding the X tools and reading an X window dump (xwd).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "testsupport/test_env.h"

namespace program_test {

inline std::string find_tool(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

// Why a test under a virtual X server cannot run here: the names of Xvfb,
// xvfb-run, xauth and the test's own X tools when one of them is not
// installed, else "".
inline std::string missing_x_tools(std::initializer_list<const char*> own_tools) {
  std::vector<const char*> names = {"Xvfb", "xvfb-run", "xauth"};
  names.insert(names.end(), own_tools.begin(), own_tools.end());
  bool missing = false;
  for (const char* name : names) missing = missing || find_tool(name).empty();
  if (!missing) return std::string();
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ");
    list += names[i];
  }
  return list + " is not installed (tools/deps.sh installs them)";
}

// A screen image read from an X window dump (ZPixmap, 24 or 32 bits per pixel).
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

inline uint32_t be32(const std::vector<uint8_t>& d, size_t off) {
  return static_cast<uint32_t>(d[off]) << 24 | d[off + 1] << 16 | d[off + 2] << 8 | d[off + 3];
}

inline int mask_shift(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

inline bool read_xwd(const std::string& path, Screen* out) {
  const std::vector<uint8_t> d = qel_test::read_file(path);
  if (d.size() < 100) return false;
  const uint32_t header_size = be32(d, 0);
  const uint32_t format = be32(d, 8);
  const int width = static_cast<int>(be32(d, 16));
  const int height = static_cast<int>(be32(d, 20));
  const uint32_t byte_order = be32(d, 28);
  const uint32_t bits_per_pixel = be32(d, 44);
  const uint32_t bytes_per_line = be32(d, 48);
  const uint32_t masks[3] = {be32(d, 56), be32(d, 60), be32(d, 64)};
  const uint32_t colors = be32(d, 76);
  const uint32_t bytes_per_pixel = bits_per_pixel / 8;
  if (format != 2 || (bits_per_pixel != 24 && bits_per_pixel != 32) || width <= 0 || height <= 0) return false;
  if (bytes_per_line < static_cast<uint64_t>(width) * bytes_per_pixel) return false;
  const size_t data = header_size + static_cast<size_t>(colors) * 12;
  if (d.size() < data + static_cast<size_t>(bytes_per_line) * height) return false;
  out->width = width;
  out->height = height;
  out->rgb.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t o = data + static_cast<size_t>(y) * bytes_per_line + static_cast<size_t>(x) * bytes_per_pixel;
      uint32_t v = 0;
      for (uint32_t i = 0; i < bytes_per_pixel; ++i) {
        const uint32_t byte = d[o + i];
        v |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (bytes_per_pixel - 1 - i));
      }
      uint32_t rgb = 0;
      for (int c = 0; c < 3; ++c) rgb = rgb << 8 | (((v & masks[c]) >> mask_shift(masks[c])) & 0xFF);
      out->rgb[static_cast<size_t>(y) * width + x] = rgb;
    }
  }
  return true;
}

}  // namespace program_test
