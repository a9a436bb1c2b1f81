// The real sound driver interface the level music calls (the command
// handshake, the song-data transfer and the set upload) in place of stubs,
// against the scripted sound CPU of the sound driver's tests. Song 1 of the
// image has an empty sample list and a block of two bytes to audio RAM
// $4000.
//
// What the sound CPU receives for a song change, in order: the stop command
// word $00FF while a song plays; the song's sample list after the common
// samples (for song 1 only the 255-byte sample map, to $04E0 on) unless the
// song was sent last; the song's block and the jump token that starts the
// driver at $05E0; then the start command word $00FE, whose token follows
// the jump token. A command token is the last token with bit 0 set and bit
// 7 inverted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/level_load/tests/level_load_fixture.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/wram.h"

namespace level_music_test {

using sound_test::PortResponder;

// The sound driver's listings and bodies, and song 1.
inline void place_sound_driver(qel_test::DiffHarness& h) {
  sound_test::place(h, {&qel_listing::sound_driver_command, &qel_listing::sound_driver_song_sets,
                        &qel_listing::sound_driver_driver_upload});
  sound_test::add_sound_routines(h);
  qel_test::RomImage& rom = h.rom();
  rom.put16(0x8AB20D + 2, 0xC010);
  rom.put16(0x8AC010, 0xFFFF);
  rom.put24(0x8AB159 + 3, 0xC60000);
  rom.put(0xC60000, {0x02, 0x00, 0x00, 0x40, 0xEE, 0xEF});
}

// The sound CPU's side at the start of a run: the last token, the sample
// map ($40 + n for sample n) and the walker state kept after the common
// samples.
inline void sound_cpu_start(uint8_t token) {
  PortResponder::install(token, 0xBB);
  g_ram[wram::Sound_CommandToken] = token;
  for (int n = 0; n < 0x100; ++n) g_ram[0x7000 + n] = static_cast<uint8_t>(0x40 + n);
  qel_test::set_wram16(0x7E0000 + wram::Music_TransferArg0, 0x3208);
  qel_test::set_wram16(0x7E0000 + wram::Music_TransferArg1, 0x3307);
  qel_test::set_wram16(0x7E0000 + wram::Music_TransferArg2, 0x0002);
}

inline uint8_t command_token(uint8_t last) { return static_cast<uint8_t>((last & 0xFE) ^ 0x81); }

// What the body run of a change to song 1 sent (the stop while a song
// played, the data when another song was sent last), from the token on
// entry; the token it leaves.
inline void expect_song_one_sent(const qel_test::MachineOutcome& o, bool stop, bool data, uint8_t token) {
  const std::vector<PortResponder::Transfer> t = PortResponder::transfers();
  ASSERT_EQ(t.size(), (stop ? 1u : 0u) + (data ? 255u : 0u) + 2u + 1u + 1u);
  size_t i = 0;
  if (stop) {
    EXPECT_EQ(t[i].data, 0xFF) << "the stop command";
    EXPECT_EQ(t[i].token, command_token(token));
    ++i;
  }
  if (data) {
    EXPECT_EQ(t[i].address, 0x04E0) << "the sample map";
    EXPECT_EQ(t[i].data, 0x40);
    EXPECT_EQ(t[i + 254].data, static_cast<uint8_t>(0x40 + 254));
    i += 255;
  }
  EXPECT_EQ(t[i].address, 0x4000) << "the song's block";
  EXPECT_EQ(t[i].data, 0xEE);
  EXPECT_EQ(t[i + 1].data, 0xEF);
  const PortResponder::Transfer& jump = t[i + 2];
  EXPECT_EQ(jump.address, 0x05E0);
  EXPECT_EQ(jump.token, (t[i + 1].token & 0x80) ^ 0x80);
  const PortResponder::Transfer& start = t[i + 3];
  EXPECT_EQ(start.data, 0xFE) << "the start command";
  EXPECT_EQ(start.token, command_token(jump.token));
  EXPECT_EQ(o.wram[wram::Sound_CommandToken], start.token);
}

}  // namespace level_music_test
