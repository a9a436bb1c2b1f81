// The raster tests' frame replay (game/tests/hdma_frame.h) and the
// ceiling-light colour tables they place in ROM.
#pragma once

#include <cstdint>
#include <vector>

#include "game/tests/hdma_frame.h"
#include "testsupport/rom_image.h"

namespace hdma_frame_test {

using qel_test::held_word;
using qel_test::LineWrite;
using qel_test::on_line;
using qel_test::replay_frame;

// The ceiling-light colour tables of bank $81, $804 bytes apart from
// $81:9BC9 (the last at $81:C3DD): each two direct tables of 205 one-line
// records and an end byte, record k of table t's half h writing CGRAM
// address k + 16 h twice and the colour t x $1000 + h x $0800 + k.
constexpr uint32_t kLightColourTables[6] = {0x819BC9, 0x81A3CD, 0x81ABD1, 0x81B3D5, 0x81BBD9, 0x81C3DD};
inline uint16_t light_colour(int t, int half, int k) {
  return static_cast<uint16_t>((t * 0x1000 + half * 0x0800 + k) & 0x7FFF);
}
inline uint8_t light_address(int half, int k) { return static_cast<uint8_t>(k + 16 * half); }
inline void put_light_colour_tables(qel_test::RomImage& rom) {
  for (int t = 0; t < 6; ++t) {
    uint32_t a = kLightColourTables[t];
    for (int half = 0; half < 2; ++half) {
      for (int k = 0; k < 205; ++k) {
        const uint16_t c = light_colour(t, half, k);
        for (const uint8_t b : {uint8_t{1}, light_address(half, k), light_address(half, k), static_cast<uint8_t>(c),
                                static_cast<uint8_t>(c >> 8)}) {
          rom.put8(a++, b);
        }
      }
      rom.put8(a++, 0);
    }
  }
}

// The colour-channel writes of record k of both halves (channels 2 and 3)
// of table t on `line`.
inline std::vector<LineWrite> light_colour_writes(int line, int t, int k) {
  std::vector<LineWrite> out;
  for (int half = 0; half < 2; ++half) {
    const uint16_t colour = light_colour(t, half, k);
    const uint8_t cg = light_address(half, k);
    out.insert(out.end(), {{line, 0x21, cg}, {line, 0x21, cg}, {line, 0x22, static_cast<uint8_t>(colour)},
                           {line, 0x22, static_cast<uint8_t>(colour >> 8)}});
  }
  return out;
}

}  // namespace hdma_frame_test
