// Shared helpers of the tilemap streaming tests: the streamer's routines from
// their listings, a synthetic layout (the six layout tables, a metatile map
// of either order and metatile definitions placed in the image), tilemaps
// computed from the data format alone, VRAM reads, widescreen set-up and a
// deadline sweep for long routines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "game/camera/camera_camera_init.bodies.h"
#include "game/camera/camera_camera_init.image.h"
#include "game/camera/camera_frame_builds.bodies.h"
#include "game/camera/camera_frame_builds.image.h"
#include "game/camera/camera_sprite_gfx_queue.bodies.h"
#include "game/camera/camera_sprite_gfx_queue.image.h"
#include "game/camera/camera_tilemap_columns.bodies.h"
#include "game/camera/camera_tilemap_columns.image.h"
#include "game/camera/camera_tilemap_layout.bodies.h"
#include "game/camera/camera_tilemap_layout.image.h"
#include "game/camera/camera_tilemap_rows.bodies.h"
#include "game/camera/camera_tilemap_rows.image.h"
#include "game/camera/camera_tilemap_uploads.bodies.h"
#include "game/camera/camera_tilemap_uploads.image.h"
#include "game/camera/tests/camera_fixture.h"
#include "host/frame_composer.h"
#include "host/ws_hooks.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "runtime/vexa.h"

namespace stream_test {

using namespace camera_test;
using camera_test::cut_across;

inline const RoutineRow kLayoutRows[] = {
#include "game/camera/camera_tilemap_layout.routine_rows.inc"
};
inline const RoutineRow kColumnRows[] = {
#include "game/camera/camera_tilemap_columns.routine_rows.inc"
};
inline const RoutineRow kRowRows[] = {
#include "game/camera/camera_tilemap_rows.routine_rows.inc"
};
inline const RoutineRow kUploadRows[] = {
#include "game/camera/camera_tilemap_uploads.routine_rows.inc"
};
inline const RoutineRow kFrameBuildRows[] = {
#include "game/camera/camera_frame_builds.routine_rows.inc"
};
inline const RoutineRow kQueueRows[] = {
#include "game/camera/camera_sprite_gfx_queue.routine_rows.inc"
};
inline const RoutineRow kInitRows[] = {
#include "game/camera/camera_camera_init.routine_rows.inc"
};

// Entries.
constexpr uint32_t kSetPointers = 0x818C66;
constexpr uint32_t kColumnA = 0x818705;
constexpr uint32_t kColumnB = 0x818DFA;
constexpr uint32_t kRowA = 0x81890E;
constexpr uint32_t kRowB = 0x818CEF;
constexpr uint32_t kUploadColumn = 0x81883F;
constexpr uint32_t kUploadColumn2 = 0x8188A8;
constexpr uint32_t kUploadRow = 0x818A6F;
constexpr uint32_t kUploadRow2 = 0x818AE9;
constexpr uint32_t kBuildsA = 0x818B60;
constexpr uint32_t kBuildsBoth = 0x818B6B;
constexpr uint32_t kBuildsB = 0x818CE7;
constexpr uint32_t kQueue = 0x818CB0;

// The streamer's bodies (not the camera's) and its code.
inline void add_stream_routines(DiffHarness& h) {
  add_routine_lists(h, kLayoutRows, kColumnRows, kRowRows, kUploadRows, kFrameBuildRows, kQueueRows);
}
inline void place_stream_listings(DiffHarness& h) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::camera_tilemap_layout, &qel_listing::camera_tilemap_columns, &qel_listing::camera_tilemap_rows,
        &qel_listing::camera_tilemap_uploads, &qel_listing::camera_frame_builds,
        &qel_listing::camera_sprite_gfx_queue, &qel_listing::camera_camera_init}) {
    h.place(*l);
  }
}

// ---- a synthetic layout ------------------------------------------------------------

// Column-major (type A): map and tiles in one bank, map column k at map +
// 32k, 16 words; the second stream set's map $4B00 further on. Row-major
// (type B): map row m at map + 128m, 64 words; tiles from their own bank.
struct Layout {
  bool row_major = false;
  uint16_t number = 5;  // layout number in the tables
  uint8_t map_bank = 0xC4;
  uint16_t map = 0x0000;
  uint8_t def_table_bank = 0x00;  // as the table gives it: 0 stands for $80
  uint16_t defs = 0x8000;
  uint16_t vram = 0x5000;
  int metatiles = 200;

  static Layout column_major() { return Layout{}; }
  static Layout row_major_layout() {
    Layout l;
    l.row_major = true;
    l.number = 9;
    l.map_bank = 0xC5;
    l.def_table_bank = 0xC6;
    l.vram = 0x6000;
    return l;
  }
  uint8_t tile_bank() const { return row_major ? def_table_bank : map_bank; }
  uint16_t d5() const { return static_cast<uint16_t>((def_table_bank ? def_table_bank : 0x80) << 8 | map_bank); }

  // The map word of metatile column mx, row my (of the second set's map when
  // `set` is 1): numbers, flips and bit 11 spread over the map; the type-A
  // maps' top row is one metatile throughout.
  uint16_t word(int mx, int my, int set = 0) const {
    if (!row_major && my == 0) return 0x0001;
    const uint32_t h = static_cast<uint32_t>(mx * 73 + my * 151 + set * 977 + mx * my * 7);
    uint16_t w = static_cast<uint16_t>(1 + h % static_cast<uint32_t>(metatiles - 1));
    if ((mx + my) % 3 == 1) w |= 0x4000;
    if ((mx * 3 + my) % 5 == 2) w |= 0x8000;
    if ((mx + 2 * my) % 7 == 3) w |= 0x0800;
    return w;
  }
  uint16_t word_address(int mx, int my, int set = 0) const {
    if (row_major) return static_cast<uint16_t>(map + 128 * my + 2 * mx);
    return static_cast<uint16_t>(map + set * 0x4B00 + 32 * mx + 2 * my);
  }
  static uint8_t def_byte(uint32_t i) { return static_cast<uint8_t>((i * 29 + (i >> 5) * 101 + 7) & 0xFF); }

  // Map, definitions and this layout's entry in the six tables.
  void place(qel_test::RomImage& rom) const {
    const int columns = row_major ? 64 : 80, rows = row_major ? 40 : 16;
    for (int set = 0; set < (row_major ? 1 : 2); ++set) {
      for (int mx = 0; mx < columns; ++mx) {
        for (int my = 0; my < rows; ++my) {
          rom.put16(static_cast<uint32_t>(map_bank) << 16 | word_address(mx, my, set), word(mx, my, set));
        }
      }
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(metatiles) * 32 + 2; ++i) {
      rom.put8(static_cast<uint32_t>(tile_bank()) << 16 | static_cast<uint16_t>(defs + i), def_byte(i));
    }
    const uint32_t n = number;
    rom.put16(0x818B94 + 3 * n, map);
    rom.put8(0x818B96 + 3 * n, map_bank);
    rom.put16(0x818BBE + 3 * n, defs);
    rom.put8(0x818BC0 + 3 * n, def_table_bank);
    rom.put16(0x818BE8 + 2 * n, vram);
    rom.put16(0x818C04 + 3 * n, 0x1234);
    rom.put8(0x818C06 + 3 * n, 0x56);
    rom.put16(0x818C2E + 2 * n, 0x07FF);
    rom.put16(0x818C4A + 2 * n, 0x800D);
  }
  void place(Machines& m) const {
    place(m.h.rom());
    place(m.plain.rom());
  }

  // The layout pointers as the level-theme code leaves them.
  void set_pointers() const {
    set16(wram::Level_MapPointers, map);
    set16(wram::Level_MapBank, d5());
    set16(wram::Level_MetatileDefinitions, defs);
    set16(wram::Level_TilemapBase, vram);
  }

  // ---- the oracle: tiles from the data format ----

  // A tile of a metatile word: the definitions' word of its row and column,
  // mirrored and toggled by the flips; bit 11 reads one byte on.
  uint16_t tile_of(uint16_t w, int tc, int tr) const {
    const int col = (w & 0x4000) ? 3 - tc : tc;
    const int row = (w & 0x8000) ? 3 - tr : tr;
    const uint32_t i = 32u * (w & 0x07FF) + 8u * static_cast<uint32_t>(row) + 2u * static_cast<uint32_t>(col) +
                       ((w >> 11) & 1u);
    return static_cast<uint16_t>((def_byte(i) | def_byte(i + 1) << 8) ^ (w & 0xC000));
  }
  // The level's tile at tile column tx, row ty. Column-major maps repeat
  // every 16 metatiles down.
  uint16_t tile(int tx, int ty, int set = 0) const {
    const int my = row_major ? ty >> 2 : (ty >> 2) & 15;
    return tile_of(word(tx >> 2, my, set), tx & 3, ty & 3);
  }
};

// ---- VRAM ----------------------------------------------------------------------------

inline uint16_t vram_word(uint16_t address) { return g_vexa->ppu->mem.vram[address & 0x7FFF]; }
inline void set_vram_word(uint16_t address, uint16_t value) { g_vexa->ppu->mem.vram[address & 0x7FFF] = value; }
// The word every VRAM word holds before a run (mark_vram_untouched), so that
// a test sees which words the run wrote.
constexpr uint16_t kUntouched = 0xABCD;
inline void mark_vram_untouched() {
  for (uint32_t v = 0; v < 0x8000; ++v) set_vram_word(static_cast<uint16_t>(v), kUntouched);
}
// Word address of tilemap column c (0-63), row r (0-31).
constexpr uint16_t tilemap_address(uint16_t base, int c, int r) {
  return static_cast<uint16_t>(base + (c < 32 ? c : 0x3E0 + c) + 32 * r);
}
inline uint16_t vram_tile(uint16_t base, int tx, int ty) { return vram_word(tilemap_address(base, tx & 63, ty & 31)); }
inline uint16_t vram_of(const MachineOutcome& o, uint16_t address) { return o.vram[address & 0x7FFF]; }

// ---- widescreen ------------------------------------------------------------------------

// 16:9 with the widening switch set; the level's span $1B23..$1B25 is the
// test's to write.
inline void widen() {
  setenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING", "1", 1);
  ws_hooks_reset_process_state_for_tests();
  Qel1VideoSetAspect(kQel1Aspect16x9);
}

// Back to the native picture (for tests that share a process with a widened one).
inline void narrow() {
  unsetenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING");
  ws_hooks_reset_process_state_for_tests();
  Qel1VideoSetAspect(kQel1Aspect4x3);
  Qel1VideoFinishFrameRowBuild();
  Qel1VideoInvalidateStreamCoverage();
}

// ---- bodies outside the scheduler ------------------------------------------------------

// A body entered by JSL from $80:FF00, with the level's data bank.
inline uint32_t jsl(RecompBody body, uint32_t entry) {
  g_cpu.db = 0x80;
  return qel_test::call_native(body, entry, kCallKindJsl);
}

// A guest driver (code without a body that calls the routines) run with
// everything interpreted and with the routines' bodies: the same machine
// must result, and the bodies must have run.
inline MachineOutcome run_driver(Machines& m, uint32_t entry, RunOptions options = {}) {
  options.way = RunWay::Interpreted;
  const MachineOutcome interpreted = m.plain.run(entry, options);
  options.way = RunWay::Body;
  const MachineOutcome bodies = m.h.run(entry, options);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(bodies.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, bodies), "");
  EXPECT_LT(bodies.interpreted_instructions, interpreted.interpreted_instructions);
  return bodies;
}

// The video port stepping one word after each high byte ($80 in $2115), as
// the column uploads leave it.
inline void port_steps_by_word() { cpu_write8(&g_cpu, 0x80, 0x2115, 0x80); }

// ---- deadlines -------------------------------------------------------------------------

// The step addresses the original streamer has: the only places its
// bodies may yield (with the camera's own, for the first screen's callees).
inline const std::set<uint32_t>& stream_given() {
  static const std::set<uint32_t> s = [] {
    std::set<uint32_t> g = {
        // layout pointers
        0x818C66, 0x818C7D, 0x818C7F,
        // column builders and their tail
        0x818705, 0x818710, 0x818711, 0x818716, 0x81871B, 0x818722, 0x81875A, 0x81875E, 0x818763, 0x81877D, 0x81878E,
        0x818792, 0x8187BA, 0x8187BF, 0x8187E7, 0x818810, 0x818826, 0x81883E, 0x818DFA, 0x818E05, 0x818E06, 0x818E0B,
        0x818E10, 0x818E17, 0x818E4E, 0x818E56, 0x818E5C, 0x818E76, 0x818E8B, 0x818E8F, 0x818EB7, 0x818EBD, 0x818EE5,
        // row builders and their tail
        0x81890E, 0x818919, 0x81891A, 0x81892A, 0x81892F, 0x818936, 0x81895E, 0x818962, 0x818967, 0x818981, 0x818996,
        0x81899A, 0x8189C2, 0x8189C7, 0x8189EF, 0x818A18, 0x818A1D, 0x818A30, 0x818A45, 0x818A46, 0x818A59, 0x818A6E,
        0x818CEF, 0x818CFA, 0x818CFB, 0x818D0F, 0x818D14, 0x818D1B, 0x818D3E, 0x818D46, 0x818D4C, 0x818D66, 0x818D77,
        0x818D7B, 0x818DA3, 0x818DA9, 0x818DD1,
        // uploads
        0x81883F, 0x81884A, 0x81884B, 0x81885C, 0x818861, 0x818868, 0x818874, 0x818877, 0x8188A7, 0x8188A8, 0x8188B3,
        0x8188B4, 0x8188C2, 0x8188C7, 0x8188CE, 0x8188DA, 0x8188DD, 0x81890D, 0x818A6F, 0x818A7A, 0x818A7B, 0x818A83,
        0x818A88, 0x818A8F, 0x818AE8, 0x818AE9, 0x818AF4, 0x818AF5, 0x818AFA, 0x818AFF, 0x818B06, 0x818B5F,
        // per-frame builds
        0x818B60, 0x818B63, 0x818B67, 0x818B6B, 0x818B79, 0x818B7D, 0x818B81, 0x818B8C, 0x818B90, 0x818CE7, 0x818CEB,
        // sprite-graphics queue
        0x818CB0, 0x818CBC, 0x818CC1, 0x818CE4, 0x818CE6,
        // level camera start
        0x809E11, 0x809E19, 0x809E1B, 0x809E1E, 0x809E25, 0x809E26, 0x809E2D, 0x809E32, 0x809E36, 0x809E58, 0x809E5B,
        0x809E71, 0x809E74, 0x809E90, 0x809E93, 0x809E99, 0x809E9C, 0x809EC4, 0x809ED6, 0x809ED9, 0x809EDA, 0x809EDD,
        0x809EE0, 0x809EE2, 0x809EE6, 0x809EEA, 0x809EFB, 0x809F05, 0x809F08, 0x809F0B, 0x809F21, 0x809F22, 0x809F29,
        0x809F2E, 0x809F31, 0x809F33, 0x809F37, 0x809F38, 0x809F3C, 0x809F40, 0x809F41, 0x809F48, 0x809F4D, 0x809F50,
        0x809F52, 0x809F56, 0x809F57, 0x809F5B, 0x809F5C, 0x809F60, 0x809F61, 0x809F63, 0x809F67, 0x809F6C, 0x809F6D,
        0x809F6E, 0x809F6F, 0x809F70, 0x809F7F, 0x809F82, 0x809F86, 0x809F8A, 0x809F96, 0x809F99,
    };
    g.insert(given_addresses().begin(), given_addresses().end());
    return g;
  }();
  return s;
}

// A streamer test with both layouts in the image: a fresh runtime, the narrow
// view, every streaming listing in both machines (then `stubs`, if any, before
// the layouts) and the streamer's bodies.
class BothLayoutsTest : public ::testing::Test {
 protected:
  Machines m;
  const Layout a = Layout::column_major(), b = Layout::row_major_layout();
  void SetUp() override { load_streamer(); }
  void load_streamer(const char* stubs = nullptr) {
    qel_test::reset_runtime();
    narrow();
    for (DiffHarness* h : {&m.h, &m.plain}) place_stream_listings(*h);
    if (stubs != nullptr) m.place(stubs);
    a.place(m);
    b.place(m);
    add_stream_routines(m.h);
  }
};


// The callees of the normal camera's start outside the streamer, each
// returning as its callee does: the limits from $1F10/$1F12 ("A = the word
// at list - 4 ..., Y = the word at list - 2 ... and X = list - 4"; X a
// stand-in value here); the slot from $1F14 (Y = the slot offset, A the
// doubled player word or the word itself, spoiled here; "X, D and the data
// bank unchanged"); the horizontal target the actor's X (after
// `horizontal_first`, which may record what the target sees; "A, X and the
// flags are changed; Y, D and the data bank are not"), the vertical one its
// Y ("A = the clamped target ..., X and Y = the entry Y, data bank $80,
// `Sprite_CurrentSlot` = the entry Y"); the clamp keeps Camera_X inside the
// limits ("A and the flags are changed, X and Y are not"); the progress
// index from a table ("A = the level's progress index ..., X = the level
// number, Y unchanged").
inline std::string normal_start_stubs(const std::string& horizontal_first = "") {
  return R"(
  org $BC:B052
  LDA $1F12; TAY; LDX #$5A5A; LDA $1F10; RTL
  org $80:9BA0
  LDA #$A5A5; LDY $1F14; RTS
  org $80:9CD0
)" + horizontal_first + R"(
  LDA $0B19,Y; STA $1A5E; LDX #$DDDD; SEC; RTS
  org $80:9F9A
  LDA $0BC1,Y; STA $1A50; STY $82; TYX; PHK; PLB; RTS
  org $80:9C8F
  LDA $088B; CMP $1B23; BCS low_ok; LDA $1B23
  low_ok: CMP $1B25; BCC high_ok; LDA $1B25
  high_ok: STA $088B; RTS
  org $BC:BAAD
  TAX; LDA $BC:BABA,X; AND #$00FF; RTL
)";
}

}  // namespace stream_test
