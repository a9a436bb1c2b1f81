// CRC-32 and SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_compute(const void* data, size_t length);
void sha256_compute(const void* data, size_t length, uint8_t out[32]);
// Compresses one 64-byte block into the eight-word state.
void sha256_block(uint32_t state[8], const uint8_t block[64]);
