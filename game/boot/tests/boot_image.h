// A synthetic image for the reset path: the listings of the boot chain, the
// boot helpers and the video-RAM clears at their addresses (HiROM: bank $00
// and bank $80 show the same bytes), small stubs in place of the routines of
// other subsystems (the kit's logged stubs), and the data the path uploads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/boot/boot_boot_clears.bodies.h"
#include "game/boot/boot_reset.bodies.h"
#include "game/boot/boot_screen_helpers.bodies.h"
#include "game/boot/boot_boot_clears.image.h"
#include "game/boot/boot_reset.image.h"
#include "game/boot/boot_screen_helpers.image.h"
#include "game/bodies.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace boot_test {

// The byte a listing places at `address` (0 when it places none there).
inline uint8_t listing_byte(const qel_test::ListingImage& listing, uint32_t address) {
  uint8_t value = 0;
  listing.each_byte([&](uint32_t at, uint8_t b) {
    if (at == address) value = b;
  });
  return value;
}

// The fill bytes that the boot helpers copy everywhere: whatever the image
// holds at $80:A8B2 (video RAM) and $80:A911 (work RAM).
inline const uint8_t kVramFill = listing_byte(qel_listing::boot_boot_clears, 0x80A8B2);
inline const uint8_t kWramFill = listing_byte(qel_listing::boot_boot_clears, 0x80A911);

constexpr uint32_t kMode7Picture = 0xEE964B;
constexpr uint16_t kMode7PictureBytes = 0x3400;
constexpr uint32_t kMode7Map = 0xE9C50A;
constexpr uint8_t kMapBytesPerRow = 5;
constexpr uint8_t kMapRows = 3;

// The stubs' log: in bank $7E above what the path clears (the path fills
// bank $7F again, where the log stands by default).
inline const qel_test::StubPlaces kBootLog{.log_count = 0x7E2010, .log_base = 0x7E2012};

// What the song and sound-set stubs log: the tag, then A.
struct SoundCall {
  uint16_t tag, a;
  bool operator==(const SoundCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(SoundCall)

// The calls the stubs logged in an outcome's work RAM, in order.
inline std::vector<SoundCall> boot_calls(const std::vector<uint8_t>& ram) {
  return qel_test::read_rows<SoundCall>(ram, kBootLog);
}

// The boot path itself: the chain, its helpers, the boot initialisation, the
// mode install, the video-RAM clears and the work-RAM reset.
inline void place_boot_listings(qel_test::DiffHarness& h) {
  h.place(qel_listing::boot_reset);
  h.place(qel_listing::boot_boot_clears);
  h.place(qel_listing::boot_screen_helpers);
}

// A stand-in for the register initialisation $B8:819F: the values the boot
// helpers rely on.
inline const char* register_init_stand_in() {
  return R"(
    org $B8:819F        // the register initialisation, as far as these rely on it
    SEP #$20
    LDA #$80
    STA $2115
    LDA #$8F
    STA $2100
    STZ $4200
    REP #$20
    RTL
  )";
}

// The routines of other subsystems that the path calls. The sound boot
// ($8A:B0E8, $8A:B12E) and the set upload ($8A:B1C6) return with P restored,
// so their stubs keep the carry; the boot clear keeps A, X and Y; the others
// keep nothing the path may rely on.
inline std::vector<qel_test::Stub> boot_stubs() {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll, axy = qel_test::kSpoilAXY;
  return {
      // The register initialisation, as far as the path relies on it.
      Stub{.at = 0xB8819F,
           .work = " SEP #$20; LDA #$8F; STA $2100; LDA #$80; STA $2115; STA $211A; STZ $4200; STZ $420C; REP #$20",
           .spoils = all},
      // The first callee after the fill of all work RAM: the log starts there.
      Stub{.at = 0x8AB0E8, .spoils = axy, .fresh_log = true},
      Stub{.at = 0x8AB12E, .spoils = axy},
      Stub{.at = 0xB891FA, .spoils = all},
      Stub{.at = 0xB990E7, .spoils = all},
      // The mode-7 words and effect words; the boot clear leaves "A, X, Y
      // unchanged".
      Stub{.at = 0xB88133, .work = " STZ $1DF5; STZ $1DF7; STZ $1DF9; STZ $1DFB; STZ $1DFD; STZ $E1; STZ $E3; STZ $E5",
           .spoils = qel_test::kSetCarry},
      Stub{.at = 0xB99023, .logs = {qel_test::kLogA}, .spoils = all},
      Stub{.at = 0x8AB1C6, .logs = {qel_test::kLogA}, .spoils = axy},
      // DMA_UploadToVRAM_Far: A = source, X = its bank, Y = the byte count.
      Stub{.at = 0xB999AD,
           .work = " STA $4302; STY $4305; LDA #$1801; STA $4300; SEP #$20; TXA; STA $4304; LDA #$01; STA $420B; REP #$30",
           .spoils = all},
  };
}

inline uint8_t pattern_byte(uint32_t address, uint32_t i) { return static_cast<uint8_t>(i * 7 + (address >> 4) + 1); }

// Uploaded data: the mode-7 picture and map and the seven upload sources.
struct Upload {
  uint16_t destination;
  uint32_t source;
  uint16_t bytes;
};
inline const std::vector<Upload>& boot_uploads() {
  static const std::vector<Upload> kUploads = {
      {0x7054, 0xED2398, 0x05AC}, {0x74A0, 0xE6BEE4, 0x0340}, {0x76BA, 0xD20000, 0x00C8}, {0x78E0, 0xED2944, 0x0380},
      {0x7CE0, 0xE193CB, 0x0380}, {0x4000, 0xE1974B, 0x2400}, {0x6000, 0xED2CC4, 0x1000},
  };
  return kUploads;
}

inline void place_boot_image(qel_test::DiffHarness& h) {
  place_boot_listings(h);
  qel_test::place_stubs(h, boot_stubs(), kBootLog);
  qel_test::RomImage& rom = h.rom();
  for (uint32_t i = 0; i < kMode7PictureBytes; ++i) rom.put8(kMode7Picture + i, pattern_byte(kMode7Picture, i));
  rom.put8(kMode7Map, kMapBytesPerRow);
  rom.put8(kMode7Map + 1, kMapRows);
  for (uint32_t i = 0; i < kMapBytesPerRow * kMapRows; ++i) rom.put8(kMode7Map + 2 + i, static_cast<uint8_t>(0x40 + i));
  for (const Upload& u : boot_uploads()) {
    for (uint32_t i = 0; i < u.bytes; ++i) rom.put8(u.source + i, pattern_byte(u.source, i));
  }
}

// Lists the bodies of the reset path in the harness.
inline void add_bank00_bodies(qel_test::DiffHarness& h) {
  h.add_routine(0x008000, nullptr, nullptr, nullptr, I_RESET_M1X1);
  h.add_routine(0x00A8AD, bank_00_A8AD_M0X0);
  h.add_routine(0x00A8B4, bank_00_A8B4_M0X0);
  h.add_routine(0x00A912, bank_00_A912_M0X0);
  h.add_routine(0x00C0B4, bank_00_C0B4_M0X0);
  h.add_routine(0x00C1E4, bank_00_C1E4_M0X0);
}
inline void add_bank80_bodies(qel_test::DiffHarness& h) {
  h.add_routine(0x808000, Reset_Entry_M0X0);
  h.add_routine(0x808020, CODE_808020_M0X0);
  h.add_routine(0x808047, CODE_808047_M0X0);
  h.add_routine(0x80A8D8, CODE_80A8D8_M0X0);
  h.add_routine(0x80BA2C, CODE_80BA2C_M0X0);
  h.add_routine(0x80C1C9, CODE_80C1C9_M0X0);
}

// The start state of a console after reset: emulation mode, 8-bit
// registers, interrupts disabled, stack $01FF, everything else 0.
inline void reset_state(CpuState& c) {
  c.a = c.x = c.y = c.d = 0;
  c.db = 0;
  c.s = 0x01FF;
  c.flag_e = 1;
  c.flag_m = 1;
  c.flag_x = 1;
  c.flag_i = 1;
  c.flag_n = c.flag_v = c.flag_z = c.flag_c = c.flag_d = 0;
  cpu_mirrors_to_p(&c);
}

}  // namespace boot_test
