// MSU-1 cartridge extension at $2000-$2007: a byte stream from a data file and
// 44.1 kHz stereo tracks with loop points, mixed into the host output.
#pragma once

#include <cstdint>

// The identification the registers $2002-$2007 read.
extern const char kMsuId[6];

void msu1_init();
// Takes the pack's base from the ROM path (without its extension) when MSU-1
// is enabled and still waiting for one.
void msu1_set_rom_path(const char* rom_path);
bool msu1_enabled();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track to interleaved stereo frames.
void msu1_mix(int16_t* buffer, int frames);

// When the base path names a directory: picks the prefix with the most
// numbered ".pcm" tracks in it (see the implementation).
void msu_resolve_base_if_dir();
// The current base path (for diagnostics and tests).
const char* msu1_base_path();
void msu1_reset_process_state_for_tests();
