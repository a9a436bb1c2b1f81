// One tilemap column built from a column-major map (nine metatiles with
// every flip) and sent to VRAM by DMA, as the generated bodies and
// interpreted through the fallback that compiled code uses for a callee
// without a body. The ratio of the two times is what the bodies buy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "game/camera/camera_tilemap_columns.bodies.h"
#include "game/camera/camera_tilemap_uploads.bodies.h"
#include "game/camera/camera_tilemap_columns.image.h"
#include "game/camera/camera_tilemap_uploads.image.h"
#include "game/routines.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "runtime/body_kit.h"
#include "runtime/interp_tier.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "testsupport/image_boot.h"
#include "testsupport/test_env.h"

namespace {

constexpr uint32_t kBuild = 0x818705;
constexpr uint32_t kUpload = 0x81883F;

void set16(uint16_t address, uint16_t value) {
  g_ram[address] = static_cast<uint8_t>(value);
  g_ram[address + 1] = static_cast<uint8_t>(value >> 8);
}

void boot(bool with_bodies) {
  static std::vector<uint8_t> image;
  if (image.empty()) {
    qel_test::RomImage rom;
    qel_listing::camera_tilemap_columns.each_byte([&](uint32_t a, uint8_t v) { rom.put8(a, v); });
    qel_listing::camera_tilemap_uploads.each_byte([&](uint32_t a, uint8_t v) { rom.put8(a, v); });
    // The map: 16 words a column, every flip and bit 11 among them; the
    // definitions: 64 metatiles of 32 bytes.
    for (uint16_t i = 0; i < 0x0800; i += 2) {
      rom.put16(0xC40000u + i, static_cast<uint16_t>((i / 2 % 61) | (i / 2 % 4) << 14 | ((i / 2 % 7) == 3 ? 0x0800 : 0)));
    }
    for (uint32_t i = 0; i < 64 * 32 + 2; ++i) rom.put8(0xC48000u + i, static_cast<uint8_t>(i * 29 + 7));
    image = rom.bytes();
  }
  qel_test::boot_image(image, with_bodies ? qel1_install_dispatch_table : nullptr);
  g_cpu.db = 0x80;
  set16(wram::Level_MapPointers, 0x0000);
  set16(wram::Level_MapBank, 0x80C4);
  set16(wram::Level_MetatileDefinitions, 0x8000);
  set16(wram::Level_TilemapBase, 0x5000);
  set16(wram::Camera_X, 0x0123);
  set16(wram::Camera_Y, 0x0047);
  set16(wram::Camera_ScrollDirX, 1);
  set16(wram::Tilemap_StreamSetOffset, 0);
}

// As a JSL from $80:8000 leaves the stack; the column not yet recorded.
void prepare() {
  set16(wram::Tilemap_LastColumnX, 0x7FF8);
  g_ram[0x01FF] = 0x80;
  g_ram[0x01FE] = 0x80;
  g_ram[0x01FD] = 0x03;
  g_cpu.s = 0x01FC;
  g_cpu.call_kind = kCallKindJsl;
  g_cpu.pb = 0x81;
  g_cpu.db = 0x80;
}

void run_body() {
  prepare();
  Level_BuildTilemapColumn_TypeA(&g_cpu);
  prepare();
  Level_DMATilemapColumnToVRAM(&g_cpu);
}

void run_interpreted() {
  prepare();
  interp_tier_run_call_frame(&g_cpu, kBuild, 0x808000, kCallKindJsl, nullptr);
  prepare();
  interp_tier_run_call_frame(&g_cpu, kUpload, 0x808000, kCallKindJsl, nullptr);
}

std::vector<uint16_t> column() {
  std::vector<uint16_t> v;
  for (int r = 0; r < 32; ++r) v.push_back(g_vexa->ppu->mem.vram[(0x5000 + 4 + 32 * r) & 0x7FFF]);
  return v;
}

void BM_ColumnBuildAndUploadAsBodies(benchmark::State& state) {
  boot(true);
  run_body();
  const std::vector<uint16_t> expected = column();
  for (auto _ : state) run_body();
  if (column() != expected) state.SkipWithError("the bodies' column changed");
}
BENCHMARK(BM_ColumnBuildAndUploadAsBodies)->Unit(benchmark::kMicrosecond);

void BM_ColumnBuildAndUploadInterpreted(benchmark::State& state) {
  boot(true);
  run_body();
  const std::vector<uint16_t> compiled = column();
  boot(false);
  run_interpreted();
  if (column() != compiled || compiled == std::vector<uint16_t>(32, 0)) state.SkipWithError("interpreter and bodies disagree");
  for (auto _ : state) run_interpreted();
}
BENCHMARK(BM_ColumnBuildAndUploadInterpreted)->Unit(benchmark::kMicrosecond);

}  // namespace
