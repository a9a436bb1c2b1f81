// CRC-32, SHA-256 and a fast checksum for damage checks.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_compute(const void* data, size_t length);
void sha256_compute(const void* data, size_t length, uint8_t out[32]);
// Compresses one 64-byte block into the eight-word state.
void sha256_block(uint32_t state[8], const uint8_t block[64]);

// A 32-bit checksum that finds damage at memory speed (it is no digest: it
// does not stand against changes made on purpose). The data's little-endian
// 32-bit words (a last partial word filled with zero bytes) go round eight
// FNV-1a lanes, word i into lane i mod 8, each lane starting at 0x811C9DC5 +
// its number and taking a word as h = (h ^ word) * 0x01000193; the result is
// the lanes rotated left by 4 times their number and xor-ed together. Any
// change within one word changes it.
uint32_t lane_checksum32(const void* data, size_t length);
