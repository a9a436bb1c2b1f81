// SPC700 CPU of the audio processor: one whole instruction per call; every
// memory access goes through the audio processor's address map.
#pragma once

#include <cstdint>

struct Apu;
struct SaveLoadStream;

constexpr uint32_t kSpcSaveBlockSize = 15;

struct Spc {
  Apu* apu;
  uint8_t a, x, y, sp;
  uint16_t pc;
  uint8_t c, z, v, n, i, h, p, b;  // flags, 0 or 1 each
  uint8_t stopped;                 // 1 after SLEEP or STOP
  uint8_t cycles;                  // cycle count of the instruction being run
};

// Base cycle counts by opcode (a taken conditional branch adds 2).
extern const uint8_t cyclesPerOpcode[256];

Spc* spc_init(Apu* apu);
void spc_free(Spc* spc);
void spc_reset(Spc* spc);
void spc_saveload(Spc* spc, SaveLoadStream* stream);
// Runs one instruction and returns its cycle count (1 while stopped).
int spc_runOpcode(Spc* spc);
// Processor status word as pushed: C Z I H B P V N from bit 0.
uint8_t spc_getPsw(const Spc* spc);
void spc_setPsw(Spc* spc, uint8_t psw);
