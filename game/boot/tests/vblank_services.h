// The services of the level vertical-blank parts as listed: the
// sprite-graphics queue, the tilemap column and row uploads of both stream
// sets, the palette queue, the colour blocks and raster routines of bank
// $80, the VRAM transfer, the fade level's upload and the player's slot.
// `VblankQueues` is a small state they find at a frame's start (what the
// previous frame's logic left: two pending sprite-graphics entries and one
// that is not, a column and a row not yet sent, one palette request, DMA
// channel 0 prepared for the sprite table) and the checks of what a part
// that drains them leaves in video, colour and sprite memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "game/boot/boot_fade_upload.bodies.h"
#include "game/boot/boot_fade_upload.image.h"
#include "game/boot/boot_palette_queue.bodies.h"
#include "game/boot/boot_palette_queue.image.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/camera/camera_sprite_gfx_queue.bodies.h"
#include "game/camera/camera_sprite_gfx_queue.image.h"
#include "game/camera/camera_tilemap_uploads.bodies.h"
#include "game/camera/camera_tilemap_uploads.image.h"
#include "game/hud_oam/hud_oam_light_hdma.bodies.h"
#include "game/hud_oam/hud_oam_light_hdma.image.h"
#include "game/hud_oam/hud_oam_vblank_uploads.bodies.h"
#include "game/hud_oam/hud_oam_vblank_uploads.image.h"
#include "game/level_load/level_load_vram_transfer.bodies.h"
#include "game/level_load/level_load_vram_transfer.image.h"
#include "game/wram.h"
#include "runtime/cpu_memory.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace boot_test {

inline const qel_test::RoutineRow kVblankServiceRoutines[] = {
#include "game/boot/boot_fade_upload.routine_rows.inc"
#include "game/boot/boot_palette_queue.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/camera/camera_sprite_gfx_queue.routine_rows.inc"
#include "game/camera/camera_tilemap_uploads.routine_rows.inc"
#include "game/hud_oam/hud_oam_light_hdma.routine_rows.inc"
#include "game/hud_oam/hud_oam_vblank_uploads.routine_rows.inc"
#include "game/level_load/level_load_vram_transfer.routine_rows.inc"
};

// The services' code over the stubs that stood for them, with their bodies.
inline void place_real_vblank_services(qel_test::DiffHarness& h) {
  qel_test::place_listings(h,
                           {&qel_listing::boot_fade_upload, &qel_listing::boot_palette_queue,
                            &qel_listing::camera_player_slot, &qel_listing::camera_sprite_gfx_queue,
                            &qel_listing::camera_tilemap_uploads, &qel_listing::hud_oam_light_hdma,
                            &qel_listing::hud_oam_vblank_uploads, &qel_listing::level_load_vram_transfer},
                           kVblankServiceRoutines);
}

// The picture-memory data ports: every write to them must come before the
// brightness comes back.
inline bool is_picture_data_port(uint16_t address) {
  return address == 0x2104 || address == 0x2118 || address == 0x2119 || address == 0x2122;
}

struct VblankQueues {
  uint16_t camera_x = 0, camera_y = 0;  // as the part finds them (the test's scene sets them)
  static constexpr uint16_t kTilemap = 0x5000;
  static constexpr uint8_t kFirstColour = 0x41;

  // The column and row buffers ($08AD on, 192 words) and the queued colours.
  static uint16_t buffer_word(int i) { return static_cast<uint16_t>(0x4000 + i); }
  static uint16_t queued_colour(int i) { return static_cast<uint16_t>(0x0400 + 0x21 * i); }
  static uint8_t sprite_table_byte(int i) { return static_cast<uint8_t>(i * 7 + 3); }

  // Called from the start state: the port steps one word after each high
  // byte, as the column uploads leave it; channel 0 holds the sprite-table
  // upload, which the part's first store starts.
  void prepare(CpuState& c) const {
    cpu_write8(&c, 0x80, 0x2115, 0x80);
    cpu_write16(&c, 0x80, 0x4300, 0x0400);
    cpu_write16(&c, 0x80, 0x4302, 0x0200);
    cpu_write8(&c, 0x80, 0x4304, 0x00);
    cpu_write16(&c, 0x80, 0x4305, 0x0220);
    for (int i = 0; i < 0x220; ++i) g_ram[0x0200 + i] = sprite_table_byte(i);
    // The queue: $7E:3000 (4 bytes) to word $6000, $7F:3010 (6 bytes) to
    // $6100, then an entry that is not pending.
    const uint16_t entries[3][4] = {
        {0x0004, 0x6000, 0x3000, 0x807E}, {0x0006, 0x6100, 0x3010, 0x807F}, {0x0002, 0x6200, 0x3020, 0x007E}};
    for (int e = 0; e < 3; ++e) {
      for (int w = 0; w < 4; ++w) {
        qel_test::set_wram16(0x7E0000u + wram::NorSpr_GraphicsDMAQueue + 8 * e + 2 * w, entries[e][w]);
      }
    }
    qel_test::set_wram16(0x7E3000, 0x1111);
    qel_test::set_wram16(0x7E3002, 0x2222);
    qel_test::set_wram16(0x7E3020, 0x6666);
    for (int i = 0; i < 3; ++i) qel_test::set_wram16(0x7F3010u + 2 * i, static_cast<uint16_t>(0x3333 * (i + 1)));
    // Camera moving right and down, its column and row not yet sent.
    qel_test::set_wram16(0x7E0000u + wram::Level_TilemapBase, kTilemap);
    qel_test::set_wram16(0x7E0000u + wram::Tilemap_LastColumnX, 0x7FF8);
    qel_test::set_wram16(0x7E0000u + wram::Tilemap_LastRowY, 0x7FF8);
    qel_test::set_wram16(0x7E0000u + wram::Camera_ScrollDirX, 0x0001);
    qel_test::set_wram16(0x7E0000u + wram::Camera_ScrollDirY, 0x0001);
    for (int i = 0; i < 192; ++i) qel_test::set_wram16(0x7E08ADu + 2 * i, buffer_word(i));
    // One palette request: 15 colours from $7E:3100 to colours $41-$4F.
    qel_test::set_wram16(0x7E0000u + wram::Palette_QueueRead, 0);
    qel_test::set_wram16(0x7E0000u + wram::Palette_QueueWrite, 1);
    qel_test::set_wram16(0x7E0000u + wram::Palette_UploadQueue, 0x3100);
    qel_test::set_wram16(0x7E0000u + wram::Palette_UploadQueue + 2, kFirstColour << 8 | 0x7E);
    for (int i = 0; i < 16; ++i) qel_test::set_wram16(0x7E3100u + 2 * i, queued_colour(i));
  }

  // The words the column and row uploads leave in VRAM, the column first:
  // where the two cross the row's word stands. `base` is the tilemap,
  // `column`/`rows` the buffers' word indexes.
  std::map<uint16_t, uint16_t> streamed(uint16_t base, int column, int row_left, int row_right) const {
    std::map<uint16_t, uint16_t> words;
    const int c = ((camera_x + 0x0100) >> 3) & 63;
    const uint16_t column_at = static_cast<uint16_t>(base + (c < 32 ? c : 0x3E0 + c));
    for (int r = 0; r < 32; ++r) words[static_cast<uint16_t>(column_at + 32 * r)] = buffer_word(column + r);
    const uint16_t row_at = static_cast<uint16_t>(base + (((camera_y + 0xE0) << 2) & 0x3E0));
    for (int i = 0; i < 32; ++i) {
      words[static_cast<uint16_t>(row_at + i)] = buffer_word(row_left + i);
      words[static_cast<uint16_t>(row_at + 0x400 + i)] = buffer_word(row_right + i);
    }
    return words;
  }

  // What a part that calls the services leaves: the sprite table sent by the
  // part's first store, the pending queue entries sent and marked, the
  // column and row sent (into the second tilemap too when `second`; none
  // when `streams` is false), the oldest palette request sent and taken,
  // the port stepping one word, and every picture-memory write before the
  // brightness.
  void expect_drained(const qel_test::MachineOutcome& o, bool streams, bool second) const {
    for (int i = 0; i < 0x220 / 2; ++i) {
      ASSERT_EQ(o.oam[i], sprite_table_byte(2 * i) | sprite_table_byte(2 * i + 1) << 8) << "sprite table word " << i;
    }
    EXPECT_EQ(o.vram[0x6000], 0x1111);
    EXPECT_EQ(o.vram[0x6001], 0x2222);
    EXPECT_EQ(o.vram[0x6002], 0x0000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.vram[0x6100 + i], 0x3333 * (i + 1)) << i;
    EXPECT_EQ(o.vram[0x6103], 0x0000);
    EXPECT_EQ(o.vram[0x6200], 0x0000);
    EXPECT_EQ(qel_test::word(o, wram::NorSpr_GraphicsDMAQueue + 6), 0x0000);
    EXPECT_EQ(qel_test::word(o, wram::NorSpr_GraphicsDMAQueue + 14), 0x0000);
    EXPECT_EQ(qel_test::word(o, wram::NorSpr_GraphicsDMAQueue + 22), 0x007E);

    std::map<uint16_t, uint16_t> words;
    if (streams) {
      words = streamed(kTilemap, (0x092D - 0x08AD) / 2, 0, 32);
      if (second) words.merge(streamed(wram::kTilemapSecondBase, (0x09ED - 0x08AD) / 2, (0x096D - 0x08AD) / 2,
                                       (0x09AD - 0x08AD) / 2));
    }
    int sent = 0;
    for (uint32_t a = kTilemap; a < 0x8000; ++a) {
      if (a >= 0x5800 && a < wram::kTilemapSecondBase) continue;
      const auto w = words.find(static_cast<uint16_t>(a));
      ASSERT_EQ(o.vram[a], w == words.end() ? 0 : w->second) << std::hex << "VRAM word " << a;
      sent += w != words.end();
    }
    EXPECT_EQ(sent, static_cast<int>(words.size()));
    EXPECT_EQ(qel_test::word(o, wram::Tilemap_LastColumnX), streams ? camera_x & 0xFFF8 : 0x7FF8);
    EXPECT_EQ(qel_test::word(o, wram::Tilemap_LastRowY), streams ? camera_y & 0xFFF8 : 0x7FF8);

    EXPECT_EQ(qel_test::word(o, wram::Palette_QueueRead), 1);
    EXPECT_EQ(qel_test::word(o, wram::Palette_SentCount), 1);
    const std::vector<uint8_t> port = qel_test::writes_to(o, 0x2115);
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(port.back(), 0x80);

    size_t last_data = 0, first_brightness = o.bbus_writes.size();
    for (size_t i = 0; i < o.bbus_writes.size(); ++i) {
      if (is_picture_data_port(o.bbus_writes[i].address)) last_data = i;
      if (o.bbus_writes[i].address == 0x2100 && first_brightness == o.bbus_writes.size()) first_brightness = i;
    }
    EXPECT_LT(last_data, first_brightness);
  }

  // The queued colours at $41-$4F, as the palette queue sent them.
  static void expect_queued_colours(const qel_test::MachineOutcome& o) {
    for (int i = 0; i < 15; ++i) EXPECT_EQ(o.cgram[kFirstColour + i], queued_colour(i)) << i;
  }
};

}  // namespace boot_test
