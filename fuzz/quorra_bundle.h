// A complete state bundle of the outside emulator Quorra (host/quorra_import.h)
// whose files tests and the bundle fuzz target edit, the dispatch table its
// resume address needs, and the image of every console byte an import may
// change. Shared by host/tests/quorra_import_test.cpp and
// fuzz/state_bundle_fuzz.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "host/qel1_game.h"
#include "host/quorra_import.h"
#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "runtime/dispatch.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/test_env.h"

namespace qel_test {

// Builds an importable bundle in memory and flattens the console's state so that two moments can
// be compared. The BundleFiles constructor fills binary images next to key-value maps that already
// hold valid values; a caller edits either, then files() renders them all or write() puts them in
// a folder. Rendering happens anew on each call, so edits must come first. ConsoleImage reads the
// global console, which must exist by then, and two captures compare byte for byte. The dispatch
// entries share one body that returns 0 and leaves the CPU state alone.
inline uint32_t bundle_body(CpuState*) { return 0; }

// Bodies for every flag mode at $80:8000 (the bundle's resume address) and at
// the work-RAM routine $7E:2000.
inline const RecompDispatchEntry kBundleDispatchTable[] = {
    {0x7E2000, {bundle_body, bundle_body, bundle_body, bundle_body}, 0},
    {0x808000, {bundle_body, bundle_body, bundle_body, bundle_body}, 0},
};

// Joins without brackets, so {1,2} gives 1,2 and an empty list gives an empty string; the caller
// adds the brackets.
inline std::string numbers(const std::vector<int>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text;
}

// A complete bundle whose JSON files are key-value lists that tests edit.
struct BundleFiles {
  // Values are raw JSON text, so a string value must carry its own quotes, as format does, while
  // numbers and booleans go bare.
  std::map<std::string, std::string> manifest = {{"format", "\"quorra-v0230-portable-state\""}, {"version", "1"}};
  std::map<std::string, std::string> master = {{"_curFrameNo", "1001"}};
  // The bank registers hold the bank in bits 16-23: regPB 8388608 is $800000 and, with regPC 32768
  // ($8000), gives $808000, which must stay in the dispatch table. regDB 8257536 is likewise
  // $7E0000.
  std::map<std::string, std::string> cpu = {
      {"regA", "4660"},  {"regX", "22136"},     {"regY", "39612"},   {"regS", "8191"},     {"regD", "768"},
      {"regDB", "8257536"}, {"regPB", "8388608"}, {"regPC", "32768"}, {"totalCycles", "600"},
      {"flagC", "true"}, {"flagZ", "false"},     {"flagI", "true"},   {"flagD", "false"},   {"flagX", "true"},
      {"flagM", "false"}, {"flagV", "true"},     {"flagN", "false"},  {"flagE", "false"},
      {"spcPort2140", "1"}, {"spcPort2141", "2"}, {"spcPort2142", "3"}, {"spcPort2143", "4"},
      {"spcPortf4", "170"}, {"spcPortf5", "187"}, {"spcPortf6", "204"}, {"spcPortf7", "221"}};
  std::map<std::string, std::string> spc = {
      {"regA", "17"},       {"regX", "34"},       {"regY", "51"},       {"regS", "239"},
      {"regPC", "1234"},    {"dspRegister", "76"}, {"spc700TotalCycleCounter", "1000"},
      {"controlPort", "133"}, {"timer0target", "10"}, {"timer0stage2", "11"}, {"timer0stage3", "18"},
      {"timer1target", "20"}, {"timer1stage2", "21"}, {"timer1stage3", "3"}, {"timer2target", "30"},
      {"timer2stage2", "31"}, {"timer2stage3", "5"},
      {"flagC", "true"}, {"flagZ", "false"}, {"flagI", "false"}, {"flagH", "true"},
      {"flagB", "false"}, {"flagP", "true"},  {"flagV", "false"}, {"flagN", "true"}};
  // The matrix values mix signed and unsigned spellings of 16-bit numbers: -2 is $FFFE, and 65535
  // has the same bits as -1.
  std::map<std::string, std::string> ppu = {
      {"_dmaActive", "0"},   {"_scroll1X", "1"},     {"_scroll1Y", "2"},    {"_scroll2X", "3"},
      {"_scroll2Y", "4"},    {"_scroll3X", "5"},     {"_scroll3Y", "6"},    {"_scroll4X", "1031"},
      {"_scroll4Y", "8"},    {"_m7A", "256"},        {"_m7B", "-2"},        {"_m7C", "65535"},
      {"_m7D", "7"},         {"_m7X", "-1"},         {"_m7Y", "4095"},      {"_fixedColor", "32767"},
      {"_vramReadLatch", "43981"}, {"_ophct", "300"}, {"_opvct", "200"},    {"_bgofs_latch", "18"},
      {"_bghofs_latch", "52"}, {"_doTransferHDMA", "5"}, {"_terminatedHDMA", "160"}, {"_wramAddress", "74565"}};
  std::vector<int> dsp_values;
  std::map<std::string, std::vector<uint8_t>> raw;

  BundleFiles() {
    for (int i = 0; i < 128; ++i) dsp_values.push_back((i * 7) & 0xFF);
    // The formula alone would give 108 * 7 = 756, or $F4 in the low byte, which sets both the
    // reset and mute bits.
    dsp_values[0x6C] = 0x20;  // FLG: no reset, no mute
    // Each image has its own seed, so bytes copied from the wrong image differ at the same offset.
    raw["wram.bin"] = pattern(kWramSize, 1);
    raw["spc-ram.bin"] = pattern(0x10000, 2);
    raw["vram.bin"] = pattern(0x10000, 3);
    raw["cgram.bin"] = pattern(512, 4);
    raw["oam.bin"] = pattern(544, 5);
    std::vector<uint8_t> io(kQel1BundleIoImageSize, 0);
    // The image starts at $2000, so $2100 lands at offset $100. Nothing checks the range: an
    // address must be at least $2000 and fall inside the image.
    auto reg = [&](uint16_t address, uint8_t value) { io[address - 0x2000] = value; };
    reg(0x2100, 0x0F);
    reg(0x2101, 0x63);
    reg(0x2102, 0x44);
    reg(0x2103, 0x81);
    reg(0x2105, 0x09);
    reg(0x2107, 0x51);
    reg(0x210C, 0x04);
    reg(0x2115, 0x83);
    reg(0x2116, 0x34);
    reg(0x2117, 0x12);
    reg(0x2121, 0x77);
    reg(0x2123, 0xA1);
    reg(0x2129, 0xB2);
    reg(0x212C, 0x13);
    reg(0x212F, 0x04);
    reg(0x2131, 0x22);
    reg(0x2133, 0x05);
    reg(0x4200, 0xB1);
    reg(0x4207, 0x20);
    reg(0x4208, 0x01);
    reg(0x4209, 0x40);
    reg(0x420A, 0x00);
    reg(0x420C, 0x0C);
    reg(0x420D, 0x01);
    for (int c = 0; c < 8; ++c) {
      // Each channel register holds the low byte of its own address, for example $35 at $4335, so
      // a mixed-up channel or register shows.
      for (int r = 0; r < 11; ++r) reg(static_cast<uint16_t>(0x4300 + c * 16 + r), static_cast<uint8_t>(c * 16 + r));
    }
    raw["io-registers.bin"] = io;
  }
  static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Since 13 * 256 is a multiple of 256, the page number is added to keep pages apart: with seed
    // 1, byte 0 is 1 and byte 256 is 2. The pattern repeats after 64 KiB.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
    return bytes;
  }
  // Keys and values are not escaped, and keys come out in the map's sorted order. A length above 1
  // means that something follows the brace, so a comma is due.
  static std::string object(const std::map<std::string, std::string>& values) {
    std::string text = "{";
    for (const auto& [key, value] : values) text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    return text + "}";
  }
  // Every file of the bundle by name.
  std::map<std::string, std::vector<uint8_t>> files() const {
    // Works on a copy, so the bundle stays editable. The JSON texts are added afterwards and
    // replace a raw entry of the same name.
    std::map<std::string, std::vector<uint8_t>> out = raw;
    const auto text = [&out](const char* name, const std::string& content) {
      out[name] = std::vector<uint8_t>(content.begin(), content.end());
    };
    text("manifest.json", object(manifest));
    text("master.json", object(master));
    text("cpu65816.json", object(cpu));
    text("spc700.json", object(spc));
    text("ppu.json", object(ppu));
    text("dsp.json", "{\"dspValues\":[" + numbers(dsp_values) + "]}");
    return out;
  }
  // Deletes nothing: a file left by an earlier write stays even if its entry has since been erased
  // from raw.
  void write(const std::string& directory) const {
    for (const auto& [name, bytes] : files()) write_file(directory + "/" + name, bytes);
  }
};

// Every byte that an import may change.
struct ConsoleImage {
  std::vector<uint8_t> bytes;
  // Copies the object's own bytes. A pointer member counts only as an address, so what it points
  // to needs its own call.
  template <typename T>
  void add(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  static ConsoleImage take() {
    ConsoleImage image;
    image.capture();
    return image;
  }
  // Takes the image again, into the memory it already holds.
  void capture() {
    ConsoleImage& image = *this;
    // Replaces the old contents, so it must come first; the order of the additions after it must
    // be the same in both images compared.
    image.bytes.assign(g_ram, g_ram + kWramSize);
    image.add(g_cpu);
    image.add(*g_vexa->cpu);
    image.add(*g_vexa->apu);
    image.add(*g_vexa->apu->spc);
    image.add(g_vexa->apu->dsp->st);
    image.add(*g_vexa->ppu);
    image.add(*g_vexa->dma);
    image.add(g_vexa->timing);
    image.add(g_vexa->wram_port_address);
    image.add(g_vexa->beam_sync_clock);
    // The casts give the list a single element type, so each value takes eight bytes.
    for (uint64_t v : {Qel1GetFrameRunnerState().deadline, g_apu_last_sync_master, static_cast<uint64_t>(vexa_frame_counter),
                       static_cast<uint64_t>(Qel1GetFrameRunnerState().resume_pc), static_cast<uint64_t>(Qel1GetFrameRunnerState().started),
                       static_cast<uint64_t>(Qel1GetFrameRunnerState().last_result), static_cast<uint64_t>(g_memsel),
                       static_cast<uint64_t>(g_vexarecomp_last_hdmaen)}) {
      image.add(v);
    }
  }
};

}  // namespace qel_test
