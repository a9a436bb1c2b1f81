// Import of the outside emulator Quorra's portable state bundle: a directory
// of JSON files and raw memory images that replaces, once before the first
// emulated frame, the console state that VexaInit created (CPU registers and
// clocks, WRAM, the audio processor, the picture unit, DMA and HDMA, the
// CPU-side interrupt and timer registers and the frame runner's resume point).
//
// The bundle is outside input. Every file is read and every value checked
// (presence, uniqueness, syntax, range) before anything changes; the one
// check that needs the imported WRAM in place (whether the resume address has
// a recompiled body, which may guard a routine in WRAM) runs on the imported
// WRAM and CPU record and puts the old ones back when it fails. A refused
// bundle therefore leaves the console exactly as it was.
//
// Files are named "<bundle>/<name>" (the path and the name joined with "/").
#pragma once

#include <cstddef>
#include <cstdint>

struct Apu;
struct Ppu;

constexpr size_t kQel1BundlePathCapacity = 1024;
constexpr size_t kQel1BundleTextLimit = 65536;
constexpr size_t kQel1BundleDspTextLimit = 1048576;
constexpr size_t kQel1BundleIoImageSize = 16384;  // bus addresses $2000-$5FFF
constexpr size_t kQel1BundleOamImageSize = 544;
constexpr size_t kQel1BundleCgramImageSize = 512;
constexpr const char* kQel1QuorraFormatName = "quorra-v0230-portable-state";
constexpr int64_t kQel1QuorraVersionNumber = 1;

// ---- Reading the bundle ----

// The file's text, whole and NUL-terminated (malloc; the caller frees it), or
// null when it cannot be read, holds more than limit bytes or holds a NUL byte.
char* Qel1ReadExternalText(const char* bundle, const char* name, size_t limit);
// True when the file holds exactly size bytes (read into buffer).
bool Qel1ReadExternalFile(const char* bundle, const char* name, uint8_t* buffer, size_t size);

// The JSON files are not parsed whole: values are found by key. A key is the
// name in double quotes followed by a colon; blanks (spaces, tabs, line
// breaks) may stand around the colon, around values and around the commas and
// brackets between them, so that a pretty-printed bundle reads like a compact
// one. A key must occur exactly once (also not inside a nested object).
//
// Integer of the key: an optional "-" and decimal digits, then "," or "}".
// False with "missing or ambiguous JSON integer: <key>" when the key is
// missing, ambiguous or holds no such number, and "JSON integer out of range:
// <key>" when its digits do not fit in 64 bits.
bool Qel1ExternalGetI64(const char* text, const char* key, int64_t* out, char* message, size_t message_size);
// Boolean of the key: "true" or "false", then "," or "}". No message.
bool Qel1JsonBool(const char* text, const char* key, bool* out);
// "dspValues": "[", exactly 128 decimal numbers of at most 255 separated by
// ",", then "]".
bool Qel1JsonByteArray(const char* text, uint8_t out[128]);
// The manifest names the format "quorra-v0230-portable-state" (a string) and
// the version 1 (an integer: version 10 is another version).
bool Qel1QuorraManifestAccepted(const char* text);
// The packed P byte of "flagC" (bit 0), "flagZ", "flagI", "flagD", "flagX",
// "flagM", "flagV", "flagN" (bit 7); *ok 0 (and result 0) when any is missing.
uint8_t Qel1ExternalCpuFlags(const char* text, int* ok);

// ---- The checked values ----

struct Qel1ExternalApuState {
  const uint8_t* ram;  // 65,536 bytes of audio RAM
  uint8_t a, x, y, sp;
  uint16_t pc;
  uint8_t flag_c, flag_z, flag_i, flag_h, flag_b, flag_p, flag_v, flag_n;
  uint8_t dsp_address;
  uint8_t control;  // bit 7 IPL ROM readable, bits 0-2 timer enables
  uint64_t total_cycles;
  uint8_t timer_target[3], timer_stage2[3], timer_stage3[3];
  uint8_t cpu_to_spc[4];  // $2140-$2143 as the SPC700 reads them
  uint8_t spc_to_cpu[4];  // $F4-$F7 as the CPU reads them
  uint8_t dsp[128];
};

struct Qel1ExternalPpuState {
  const uint8_t* io;     // 16,384-byte image of $2000-$5FFF
  const uint8_t* vram;   // 65,536 bytes
  const uint8_t* cgram;  // 512 bytes
  const uint8_t* oam;    // 544 bytes: low table, then the high table
  uint16_t scroll_x[4], scroll_y[4];  // 10 bits kept
  int16_t m7[4];
  uint16_t m7_x, m7_y;  // 13 bits kept
  uint16_t fixed_color;  // 15 bits kept
  uint16_t vram_read_latch;
  uint16_t h_counter, v_counter;
  uint8_t bgofs_latch, bghofs_latch;
  uint8_t even_frame;
};

// Writes checked values into the audio processor (with its SPC700 and S-DSP);
// its port timeline starts at `guest_cycle`, the guest audio cycle at which the
// imported state stands.
void Qel1ApplyExternalApu(Apu* apu, const Qel1ExternalApuState& state, uint64_t guest_cycle);
// Resets the picture unit and writes checked values into it.
void Qel1ApplyExternalPpu(Ppu* ppu, const Qel1ExternalPpuState& state);

// Imports the bundle. True when it was applied; false with one of the
// messages "out of memory importing state", "the console is not ready for a
// state import", "bundle is incomplete or has the wrong format", "missing or
// ambiguous JSON integer: %s", "JSON integer out of range: %s", "state contains
// invalid execution values", "state contains invalid CPU flags", "missing SPC
// flag", "invalid DSP register array", "active general DMA is not importable
// safely", "saved CPU PC is absent from the recomp dispatch table".
bool Qel1ImportQuorraState(const char* bundle, char* message, size_t message_size);
