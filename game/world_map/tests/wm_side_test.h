// Shared helpers of the side-screen tests: the listings' bytes and bodies,
// WRAM and VRAM accessors, and an independent model of the random step.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/bodies.h"
#include "game/wram.h"
#include "game/world_map/world_map_random.image.h"
#include "game/world_map/world_map_text_writer.image.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace wm_side_test {

using qel_test::DiffHarness;
using qel_test::expect_same_when_cut;
using qel_test::ListingImage;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;
using qel_test::run_both;
using qel_test::word;
using qel_test::writes_to;

constexpr uint32_t kRandomStep = 0x80C219;
constexpr uint32_t kTextWriter = 0x80E935;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kWriterRoutines[] = {
#include "game/world_map/world_map_random.routines.inc"
#include "game/world_map/world_map_text_writer.routines.inc"
};
#undef QEL_ROUTINE

// The random step and the text writer: their bytes, and their bodies when asked.
inline void place_writer(DiffHarness& h, bool with_bodies = true) {
  h.place(qel_listing::world_map_random);
  h.place(qel_listing::world_map_text_writer);
  if (with_bodies) qel_test::add_routines(h, kWriterRoutines);
}

// One generator step as stated: (s0, s1, s2, s3) becomes (s1 XOR r, s2 XOR
// s3, s0, s1), r being s2 rotated left twice through a carry that starts as
// bit 7 of s1. The rotation is done on a 9-bit register (carry above the
// byte), not the way the guest code does it.
inline std::array<uint8_t, 4> random_step_model(const std::array<uint8_t, 4>& s) {
  unsigned nine = (static_cast<unsigned>(s[1] >> 7) << 8) | s[2];  // carry:s2
  for (int i = 0; i < 2; ++i) nine = ((nine << 1) | (nine >> 8)) & 0x1FF;
  const uint8_t r = static_cast<uint8_t>(nine & 0xFF);
  return {static_cast<uint8_t>(s[1] ^ r), static_cast<uint8_t>(s[2] ^ s[3]), s[0], s[1]};
}

inline uint8_t wram_byte(const MachineOutcome& o, uint32_t address) { return o.wram[address & 0x1FFFF]; }
inline uint16_t wram_word(const MachineOutcome& o, uint32_t address) {
  return static_cast<uint16_t>(wram_byte(o, address) | wram_byte(o, address + 1) << 8);
}

}  // namespace wm_side_test
