// The variant program's dispatch table: the game's records, the variant's
// routines routed to its own bodies, its new routines added in address order;
// installed by the variant's game set-up; and the game's bodies reaching the
// variant's through it.
#include <set>
#include <vector>

#include "game/actors/actors_keep_alive.image.h"
#include "game/bodies.h"
#include "game/placed_objects/tests/placed_objects_fixture.h"
#include "host/qel1_game.h"
#include "host/tassa.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "variant/dispatch_merge.h"
#include "variant/tests/variant_fixture.h"

namespace {

using namespace variant_test;

const RecompDispatchEntry* find(const RecompDispatchEntry* t, size_t n, uint32_t pc24) {
  for (size_t i = 0; i < n; ++i) {
    if (t[i].pc24 == pc24) return &t[i];
  }
  return nullptr;
}

TEST(VariantDispatchTable, HoldsTheGameRecordsWithTheReplacedRoutinesRouted) {
  const RecompDispatchEntry* game = g_dispatch_table;
  const RecompDispatchEntry* var = g_variant_dispatch_table;
  size_t added = 0;
  for (size_t i = 0; i < kVariantRoutineCount; ++i) {
    if (find(game, g_dispatch_table_count, kVariantRows[i].address) == nullptr) ++added;
  }
  EXPECT_EQ(g_variant_dispatch_table_count, g_dispatch_table_count + added);
  for (size_t i = 1; i < g_variant_dispatch_table_count; ++i) EXPECT_LT(var[i - 1].pc24, var[i].pc24);
  for (size_t i = 0; i < g_dispatch_table_count; ++i) {
    const RecompDispatchEntry* v = find(var, g_variant_dispatch_table_count, game[i].pc24);
    ASSERT_NE(v, nullptr) << std::hex << game[i].pc24;
    EXPECT_EQ(v->inline_arg_bytes, game[i].inline_arg_bytes);
    const RecompBody routed = variant_body(game[i].pc24);
    if (routed != nullptr) {
      EXPECT_EQ(v->body[0], routed) << std::hex << game[i].pc24;
      EXPECT_NE(v->body[0], game[i].body[0]) << std::hex << game[i].pc24;
      continue;
    }
    for (int m = 0; m < 4; ++m) EXPECT_EQ(v->body[m], game[i].body[m]) << std::hex << game[i].pc24;
  }
}

TEST(VariantDispatchTable, VariantRoutinesAreTheReplacedOnesUnderTheirNames) {
  for (size_t i = 0; i < kVariantRoutineCount; ++i) {
    bool listed = false;
    for (const Replaced& r : kReplaced) listed = listed || (r.name == kVariantNames[i].name && r.address == kVariantNames[i].address);
    EXPECT_TRUE(listed) << kVariantNames[i].name;
    // One body, for M0X0: the other modes run in the interpreter.
    EXPECT_NE(kVariantRows[i].bodies[0], nullptr) << kVariantNames[i].name;
    for (int m = 1; m < 4; ++m) EXPECT_EQ(kVariantRows[i].bodies[m], nullptr) << kVariantNames[i].name;
  }
}

// Every routine whose guest code is the same in both images has its
// variant body in the variant's table, in place of the game's.
TEST(VariantDispatchTable, EveryRoutineOfTheSameCodeIsRoutedToItsVariantBody) {
  size_t routed = 0;
  for (const Replaced& r : kReplaced) {
    if (r.kind != Kind::W) continue;
    SCOPED_TRACE(r.name);
    const RecompBody body = variant_body(r.address);
    ASSERT_NE(body, nullptr);
    const RecompDispatchEntry* v = find(g_variant_dispatch_table, g_variant_dispatch_table_count, r.address);
    const RecompDispatchEntry* g = find(g_dispatch_table, g_dispatch_table_count, r.address);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(v->body[0], body);
    EXPECT_NE(g->body[0], body);
    ++routed;
  }
  EXPECT_EQ(routed, 34u);
}

// Every routine whose code the mod changed has its variant body in the
// variant's table (in place of the game's where the game has a body of it),
// and the mod's new routine its added record.
TEST(VariantDispatchTable, EveryChangedAndNewRoutineIsRoutedToItsVariantBody) {
  size_t changed = 0, added = 0;
  for (const Replaced& r : kReplaced) {
    if (r.kind == Kind::W) continue;
    SCOPED_TRACE(r.name);
    const RecompBody body = variant_body(r.address);
    ASSERT_NE(body, nullptr);
    const RecompDispatchEntry* v = find(g_variant_dispatch_table, g_variant_dispatch_table_count, r.address);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->body[0], body);
    for (int m = 1; m < 4; ++m) EXPECT_EQ(v->body[m], nullptr);
    const RecompDispatchEntry* g = find(g_dispatch_table, g_dispatch_table_count, r.address);
    if (g != nullptr) {
      EXPECT_NE(g->body[0], body);
    }
    if (r.kind == Kind::N) {
      EXPECT_EQ(g, nullptr);
      ++added;
    } else {
      ++changed;
    }
  }
  EXPECT_EQ(changed, 17u);
  EXPECT_EQ(added, 1u);
}

// The merge on small lists: a replaced record keeps its place, a new one is
// added in address order and found, also through the bank's mirror, while the
// game's own table misses it.
uint32_t game_d4ce(CpuState*) { return 0; }
uint32_t game_d5ad(CpuState*) { return 0; }
uint32_t game_8000(CpuState*) { return 0; }
uint32_t variant_d5ad(CpuState*) { return 0; }
uint32_t variant_d4e3(CpuState*) { return 0; }

using qel_variant::ListedRecord;
constexpr ListedRecord kSmallGame[] = {
    {{0x81D5AD, {&game_d5ad, nullptr, nullptr, nullptr}, 0}, "CODE_81D5AD", 1},
    {{0x808000, {&game_8000, nullptr, &game_8000, nullptr}, 0}, "CODE_808000", 5},
    {{0x81D4CE, {&game_d4ce, nullptr, nullptr, nullptr}, 0}, "CODE_81D4CE", 1},
};
constexpr ListedRecord kSmallVariant[] = {
    {{0x81D4E3, {&variant_d4e3, nullptr, nullptr, nullptr}, 0}, "bank_81_D4E3", 1},
    {{0x81D5AD, {&variant_d5ad, nullptr, nullptr, nullptr}, 0}, "CODE_81D5AD", 1},
};
constexpr ListedRecord kRenamed[] = {
    {{0x81D5AD, {&variant_d5ad, nullptr, nullptr, nullptr}, 0}, "CODE_81D5AE", 1},
};
static_assert(qel_variant::variant_lists_agree(kSmallGame, kSmallVariant, 3, 2));
static_assert(!qel_variant::variant_lists_agree(kSmallGame, kRenamed, 3, 1), "a replacement keeps its name");
static_assert(qel_variant::added_count(kSmallGame, kSmallVariant, 3, 2) == 1);

TEST(VariantDispatchTable, AddedRecordStandsInAddressOrderAndIsFoundThroughTheMirror) {
  qel_test::reset_runtime();
  static constexpr auto merged = qel_variant::merge_tables<4>(kSmallGame, kSmallVariant, 3, 2);
  const uint32_t order[] = {0x808000, 0x81D4CE, 0x81D4E3, 0x81D5AD};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(merged[i].pc24, order[i]);
  EXPECT_EQ(merged[2].body[0], &variant_d4e3);
  for (int m = 1; m < 4; ++m) EXPECT_EQ(merged[2].body[m], nullptr);
  EXPECT_EQ(merged[2].inline_arg_bytes, 0);
  EXPECT_EQ(merged[3].body[0], &variant_d5ad);
  EXPECT_EQ(merged[0].body[2], &game_8000);

  recomp_dispatch_set_view({merged.data(), 4});
  CpuState st{};
  ASSERT_NE(recomp_dispatch_search(0x81D4E3), nullptr);
  EXPECT_EQ(recomp_dispatch_find_body(&st, 0x81D4E3), &variant_d4e3);
  EXPECT_EQ(recomp_dispatch_find_body(&st, 0x01D4E3), &variant_d4e3);
  st.flag_m = 1;
  EXPECT_EQ(recomp_dispatch_find_body(&st, 0x81D4E3), nullptr);  // M1X0 runs in the interpreter

  const RecompDispatchEntry game_only[] = {kSmallGame[1].entry, kSmallGame[2].entry, kSmallGame[0].entry};
  recomp_dispatch_set_view({game_only, 3});
  EXPECT_EQ(recomp_dispatch_search(0x81D4E3), nullptr);
  qel_test::reset_runtime();
}

TEST(VariantProgram, GameSetUpInstallsTheVariantsTable) {
  qel_test::reset_runtime();
  recomp_dispatch_set_view({nullptr, 0});
  qel_test::RomImage rom(6u << 20, qel_test::RomMap::HiRom);
  const std::vector<uint8_t> bytes = rom.bytes();
  RtlRegisterGame(Qel1GameInfo());
  ASSERT_NE(VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
  EXPECT_EQ(recomp_dispatch_view().entries, g_variant_dispatch_table);
  EXPECT_EQ(recomp_dispatch_view().count, g_variant_dispatch_table_count);
  qel_test::reset_runtime();
}

// The game's long entry of the scanner window ($BD:F886, the game's body)
// calls the window routine by address: with the variant's table that is the
// variant's body, which keeps the native window whatever the view is set to;
// with the game's table the game's body widens it.
TEST(VariantGameCode, GameBodiesReachTheReplacedRoutinesThroughTheTable) {
  using namespace po_test;
  struct Way {
    const char* name;
    const RecompDispatchEntry* table;
    size_t count;
    uint16_t left, right;
  };
  const uint16_t camera = 0x0400;
  const Way ways[] = {
      {"variant table", g_variant_dispatch_table, g_variant_dispatch_table_count, camera - 32, camera + 288},
      {"game table", g_dispatch_table, g_dispatch_table_count, camera - 32 - 43, camera + 288 + 43},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    qel_test::reset_runtime();
    Level level{{{1, 0x0400, 0x0100, tmpl(0)}}, {}};
    DiffHarness h;
    place_code(h);
    level.place(h);
    for (size_t i = 0; i < way.count; ++i) {
      const RecompDispatchEntry& e = way.table[i];
      if ((e.pc24 >> 16) == 0xBD) h.add_routine(e.pc24, e.body[0], e.body[1], e.body[2], e.body[3]);
    }
    Widescreen ws(kQel1Aspect16x9);
    const Ram r = level_ram(camera);
    h.on_start([r](CpuState&) { std::memcpy(g_ram, r.b.data(), kWramSize); });
    const MachineOutcome o = h.run(kWindowLong, long_call());
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(w(o, wram::Scanner_WindowLeft), way.left);
    EXPECT_EQ(w(o, wram::Scanner_WindowRight), way.right);
  }
}

// One synthetic level, a 16:9 view: the game's table widens the scanner's
// window, its kind handlers and the camera-window test of the despawn checks
// by 43 pixels each side; the variant's table keeps every one of them at the
// native window, Camera_X - 32 < X <= Camera_X + 288.
TEST(VariantGameCode, OneLevelNativeInTheVariantWidenedInTheGame) {
  using namespace po_test;
  const uint16_t camera = 0x0400;
  struct Way {
    const char* name;
    const RecompDispatchEntry* table;
    size_t count;
    int margin;
  };
  const Way ways[] = {
      {"variant", g_variant_dispatch_table, g_variant_dispatch_table_count, 32},
      {"game", g_dispatch_table, g_dispatch_table_count, 32 + 43},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (const int dx : {-40, -33, -31, 288, 289, 300, 331, 332}) {
      SCOPED_TRACE(dx);
      qel_test::reset_runtime();
      const uint16_t x = static_cast<uint16_t>(camera + dx);
      const bool inside = dx > -way.margin && dx <= 320 - 32 + (way.margin - 32);
      // Record 0, kind 14, at X; the actor in slot 20 at X too.
      Level level{{{14, x, kYBase - 100, tmpl(0)}}, {}};
      DiffHarness h;
      place_code(h);
      level.place(h);
      h.place(qel_listing::actors_keep_alive);
      for (size_t i = 0; i < way.count; ++i) {
        const RecompDispatchEntry& e = way.table[i];
        if ((e.pc24 >> 16) == 0xBD) h.add_routine(e.pc24, e.body[0], e.body[1], e.body[2], e.body[3]);
      }
      Widescreen ws(kQel1Aspect16x9);
      Ram r = level_ram(camera);
      r.sw(wram::Scanner_RecordIndex, 0);
      r.sw(wram::Sprite_CurrentSlot, 20);
      r.sw(wram::Sprite_XPos + 20, x);
      r.sw(wram::Sprite_YPos + 20, kYBase - 100);
      h.on_start([r](CpuState& c) {
        std::memcpy(g_ram, r.b.data(), kWramSize);
        c.db = 0xBD;
        c.y = rec_addr(0);
      });
      // The frame's window, then the kind handler with it.
      const MachineOutcome w0 = h.run(kWindowLong, long_call());
      ASSERT_TRUE(w0.finished);
      EXPECT_EQ(w(w0, wram::Scanner_WindowLeft), static_cast<uint16_t>(camera - way.margin));
      EXPECT_EQ(w(w0, wram::Scanner_WindowRight), static_cast<uint16_t>(camera - way.margin + 320 + 2 * (way.margin - 32)));
      const MachineOutcome k = h.run(via(kHandler[14]), long_call());
      ASSERT_TRUE(k.finished);
      EXPECT_EQ(link(k, 0) != 0, inside);
      h.set_caller_bank(0xBD);
      const MachineOutcome d = h.run(0xBDF78C);
      ASSERT_TRUE(d.finished);
      EXPECT_EQ(d.flag_c, inside ? 0 : 1);
    }
  }
}

}  // namespace
