// Shared pieces of the tests of the variant's game code: its routines as
// harness rows, the list of the routines the variant program builds apart
// from the game's (with their kinds), and the routing of a harness to the
// variant's bodies the way the variant's dispatch table routes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string_view>

#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/listing_image.h"
#include "variant/routines.h"

namespace variant_test {

using qel_test::DiffHarness;
using qel_test::RoutineRow;

#define QEL_VARIANT_TEST_BODY_0(name, mode) nullptr
#define QEL_VARIANT_TEST_BODY_1(name, mode) ::qel_variant::name##_##mode
#define QEL_VARIANT_TEST_BODY(name, mode, has) QEL_VARIANT_TEST_BODY_##has(name, mode)
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                           \
  RoutineRow{address, {QEL_VARIANT_TEST_BODY(name, M0X0, m0x0), QEL_VARIANT_TEST_BODY(name, M0X1, m0x1), \
                       QEL_VARIANT_TEST_BODY(name, M1X0, m1x0), QEL_VARIANT_TEST_BODY(name, M1X1, m1x1)}},
inline const RoutineRow kVariantRows[] = {
#include "variant/all_routines.inc"
    RoutineRow{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}},
};
#undef QEL_ROUTINE
struct NamedRow {
  std::string_view name;
  uint32_t address;
};
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) NamedRow{#name, address},
inline const NamedRow kVariantNames[] = {
#include "variant/all_routines.inc"
    NamedRow{"", 0xFFFFFFFFu},
};
#undef QEL_ROUTINE
inline constexpr size_t kVariantRoutineCount = std::size(kVariantNames) - 1;

// The routines the variant program builds apart from the game's: W the same
// guest code built without the widescreen hooks, P code the mod changed, N a
// routine only the mod image has.
enum class Kind { W, P, N };
struct Replaced {
  std::string_view name;
  uint32_t address;
  Kind kind;
};
inline constexpr Replaced kReplaced[] = {
    {"CODE_809E32", 0x809E32, Kind::W},
    {"OAM_BeginFrameAndDrawHUD", 0x80A150, Kind::W},
    {"CODE_80A7ED", 0x80A7ED, Kind::W},
    {"CODE_80C501", 0x80C501, Kind::W},
    {"CODE_80C96F", 0x80C96F, Kind::W},
    {"CODE_80CCB6", 0x80CCB6, Kind::P},
    {"CODE_80E225", 0x80E225, Kind::P},
    {"CODE_80E2E4", 0x80E2E4, Kind::P},
    {"CODE_80E37B", 0x80E37B, Kind::P},
    {"Level_BuildTilemapColumn_TypeA", 0x818705, Kind::W},
    {"Level_DMATilemapColumnToVRAM", 0x81883F, Kind::W},
    {"CODE_8188A8", 0x8188A8, Kind::W},
    {"CODE_81890E", 0x81890E, Kind::W},
    {"CODE_818A18", 0x818A18, Kind::W},
    {"CODE_818CEF", 0x818CEF, Kind::W},
    {"Level_BuildTilemapColumn_TypeB", 0x818DFA, Kind::W},
    {"CODE_81D4CE", 0x81D4CE, Kind::P},
    {"bank_81_D4E3", 0x81D4E3, Kind::N},
    {"CODE_B6A0E4", 0xB6A0E4, Kind::P},
    {"CODE_B6D119", 0xB6D119, Kind::P},
    {"CODE_B6EAAA", 0xB6EAAA, Kind::P},
    {"CODE_B8B918", 0xB8B918, Kind::W},
    {"CODE_B8B9B5", 0xB8B9B5, Kind::W},
    {"CODE_BBA849", 0xBBA849, Kind::W},
    {"CODE_BCB912", 0xBCB912, Kind::P},
    {"CODE_BCD856", 0xBCD856, Kind::P},
    {"CODE_BDF502", 0xBDF502, Kind::W},
    {"CODE_BDF6FF", 0xBDF6FF, Kind::W},
    {"CODE_BDF751", 0xBDF751, Kind::W},
    {"CODE_BDF78C", 0xBDF78C, Kind::W},
    {"CODE_BDF88A", 0xBDF88A, Kind::W},
    {"CODE_BDF8D5", 0xBDF8D5, Kind::W},
    {"CODE_BDF9A2", 0xBDF9A2, Kind::W},
    {"CODE_BDF9E8", 0xBDF9E8, Kind::W},
    {"CODE_BDFA31", 0xBDFA31, Kind::W},
    {"CODE_BDFADB", 0xBDFADB, Kind::W},
    {"CODE_BDFB0D", 0xBDFB0D, Kind::W},
    {"CODE_BDFB76", 0xBDFB76, Kind::W},
    {"CODE_BDFCCC", 0xBDFCCC, Kind::W},
    {"CODE_BDFD00", 0xBDFD00, Kind::W},
    {"CODE_BDFE7F", 0xBDFE7F, Kind::W},
    {"CODE_BDFEE6", 0xBDFEE6, Kind::W},
    {"CODE_BDFF9B", 0xBDFF9B, Kind::W},
    {"CODE_BEA514", 0xBEA514, Kind::P},
    {"bank_BE_A737", 0xBEA737, Kind::P},
    {"bank_BE_A7D6", 0xBEA7D6, Kind::P},
    {"CODE_BF8000", 0xBF8000, Kind::W},
    {"CODE_BF804B", 0xBF804B, Kind::W},
    {"CODE_BFA712", 0xBFA712, Kind::P},
    {"CODE_BFB4E3", 0xBFB4E3, Kind::P},
    {"CODE_BFBC9A", 0xBFBC9A, Kind::P},
    {"CODE_BFED33", 0xBFED33, Kind::P},
};

// The variant's body of the routine at `address`, or null.
inline RecompBody variant_body(uint32_t address) {
  for (size_t i = 0; i < kVariantRoutineCount; ++i) {
    if (kVariantRows[i].address == address) return kVariantRows[i].bodies[0];
  }
  return nullptr;
}

// Routes a harness the way the variant's table routes the game: every
// variant routine's bodies in place of whatever the harness listed there.
inline void route_to_variant(DiffHarness& h) {
  for (size_t i = 0; i < kVariantRoutineCount; ++i) {
    const RoutineRow& r = kVariantRows[i];
    h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
  }
}
// The same for the named routines only (where the harness holds stubs at
// the others' addresses).
inline void route_to_variant(DiffHarness& h, std::initializer_list<uint32_t> only) {
  for (size_t i = 0; i < kVariantRoutineCount; ++i) {
    const RoutineRow& r = kVariantRows[i];
    if (std::find(only.begin(), only.end(), r.address) == only.end()) continue;
    h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
  }
}

// Every byte of the variant's listing equals the game listing's byte at the
// same address: the routine is the same guest code.
inline void expect_same_code_in(const qel_test::ListingImage& variant,
                                std::initializer_list<const qel_test::ListingImage*> games) {
  std::map<uint32_t, uint8_t> bytes;
  for (const qel_test::ListingImage* game : games) game->each_byte([&](uint32_t a, uint8_t b) { bytes[a] = b; });
  size_t compared = 0;
  variant.each_byte([&](uint32_t address, uint8_t byte) {
    const auto it = bytes.find(address);
    if (it == bytes.end()) {
      ADD_FAILURE() << variant.path << ": " << std::hex << address << " is in no game listing";
    } else {
      EXPECT_EQ(it->second, byte) << variant.path << " at " << std::hex << address;
    }
    ++compared;
  });
  EXPECT_GT(compared, 0u) << variant.path;
}
inline void expect_same_code(const qel_test::ListingImage& variant, const qel_test::ListingImage& game) {
  expect_same_code_in(variant, {&game});
}

}  // namespace variant_test
