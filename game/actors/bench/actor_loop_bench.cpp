// One frame of the actor loop with twenty actors (eighteen full slots, two
// light slots, normal pass): the loop, the type dispatch and the sprite mains
// as the generated bodies, and the same frame interpreted through the
// fallback that compiled code uses for a callee without a body. The mains'
// behaviour bodies and the mains of other subsystems are bare returns,
// interpreted both ways. The ratio of the two times is what the bodies buy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "game/actors/actors_actor_loop.image.h"
#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_type_dispatch.image.h"
#include "game/actors/actors_actor_loop.bodies.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/actors/actors_type_dispatch.bodies.h"
#include "game/routines.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/interp_tier.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "tools/asm816/asm816.h"
#include "testsupport/rom_image.h"
#include "testsupport/image_boot.h"
#include "testsupport/test_env.h"

namespace {

// Only the loop, the type dispatch and the trampolines have bodies here: the
// game's table would also run the real behaviour bodies behind the
// trampolines, on a machine set up for none of them.
#define QEL_BENCH_BODY_0(name, mode) nullptr
#define QEL_BENCH_BODY_1(name, mode) name##_##mode
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                      \
  RecompDispatchEntry{address,                                                                  \
                      {QEL_BENCH_BODY_##m0x0(name, M0X0), QEL_BENCH_BODY_##m0x1(name, M0X1),    \
                       QEL_BENCH_BODY_##m1x0(name, M1X0), QEL_BENCH_BODY_##m1x1(name, M1X1)}, \
                      0},
const RecompDispatchEntry kLoopRows[] = {
#include "game/actors/actors_actor_loop.routines.inc"
#include "game/actors/actors_type_dispatch.routines.inc"
#include "game/actors/actors_main_trampolines.routines.inc"
};
#undef QEL_ROUTINE

void install_loop_bodies() {
  static std::vector<RecompDispatchEntry> table(std::begin(kLoopRows), std::end(kLoopRows));
  std::sort(table.begin(), table.end(),
            [](const RecompDispatchEntry& a, const RecompDispatchEntry& b) { return a.pc24 < b.pc24; });
  recomp_dispatch_set_view({table.data(), table.size()});
}

constexpr uint32_t kLoop = 0xBF8000;

struct Actor {
  uint16_t slot, type;
  uint16_t main;      // the table word
  uint32_t target;    // the behaviour body a trampoline enters, or 0
};

// Trampolines into banks $B6, $81 and $BD, both small mains, mains in bank
// $BF of other subsystems and a type without a main.
const Actor kActors[] = {
    {2, 0x03, 0xC63E, 0},         {4, 0x29, 0xC792, 0},         {6, 0x78, 0x835B, 0xB685C0},
    {8, 0x46, 0x83F3, 0xB685C0},  {10, 0x53, 0x8423, 0xB6A93B}, {12, 0x54, 0x8427, 0xB6A93B},
    {14, 0x45, 0x83EF, 0xB6836E}, {16, 0x73, 0x844E, 0},        {18, 0x75, 0x8443, 0},
    {20, 0x77, 0x835F, 0x81D307}, {22, 0x44, 0x8456, 0xBDF500}, {24, 0x72, 0x836B, 0xB6F82F},
    {26, 0x5C, 0x83DB, 0xB6B054}, {28, 0x4A, 0x836F, 0xB6F696}, {30, 0x6A, 0x8393, 0xB6C425},
    {40, 0x2E, 0x83A3, 0xB6C212}, {46, 0x0A, 0x9000, 0},        {50, 0x34, 0x83EB, 0xB6A6F0},
    {60, 0x3E, 0x8413, 0xB69A04}, {80, 0x36, 0x840F, 0xB6998A},
};

char* hex24(char* s, uint32_t a) {
  std::snprintf(s, 16, "$%02X:%04X", a >> 16, a & 0xFFFF);
  return s;
}

const std::vector<uint8_t>& image() {
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  qel_test::RomImage rom;
  for (const qel_test::ListingImage* l :
       {&qel_listing::actors_actor_loop, &qel_listing::actors_type_dispatch, &qel_listing::actors_main_trampolines}) {
    l->each_byte([&](uint32_t a, uint8_t v) { rom.put8(a, v); });
  }
  std::string stubs = R"(
    org $BD:F886
    RTL
    org $80:9B9C
    LDY #$0002; RTL
    org $BF:C341
    RTS
    org $BE:80E1
    RTL
    org $BD:F4EE
    CLC; RTL
  )";
  char s[16];
  std::set<uint32_t> returns;  // a bare return at every body and main without one of ours
  for (const Actor& a : kActors) {
    rom.put16(0xBF8177u + 4u * a.type, a.main);
    if (a.target != 0) returns.insert(a.target);
    else if (a.main < 0x8443 || a.main > 0x8456) returns.insert(0xBF0000u | a.main);
  }
  for (const uint32_t at : returns) stubs += std::string("org ") + hex24(s, at) + "\nRTL\n";
  qel_test::assemble(stubs).place(rom);
  bytes = rom.bytes();
  return bytes;
}

void set16(uint16_t address, uint16_t value) {
  g_ram[address] = static_cast<uint8_t>(value);
  g_ram[address + 1] = static_cast<uint8_t>(value >> 8);
}

void boot(bool with_bodies) {
  qel_test::boot_image(image(), with_bodies ? install_loop_bodies : nullptr);
  for (const Actor& a : kActors) set16(static_cast<uint16_t>(wram::Sprite_Type + a.slot), a.type);
}

// As a JSL from $80:8000 leaves the stack; a normal-pass frame.
void prepare() {
  set16(wram::Sprite_FreezeMode, 0);
  g_ram[0x01FF] = 0x80;
  g_ram[0x01FE] = 0x80;
  g_ram[0x01FD] = 0x03;
  g_cpu.s = 0x01FC;
  g_cpu.d = 0;
  g_cpu.call_kind = kCallKindJsl;
  g_cpu.pb = 0xBF;
  g_cpu.db = 0x80;
}

uint16_t fixed_draw_slot() { return static_cast<uint16_t>(g_ram[0xDD] | g_ram[0xDE] << 8); }

void BM_ActorLoopFrameAsBodies(benchmark::State& state) {
  boot(true);
  for (auto _ : state) {
    prepare();
    benchmark::DoNotOptimize(CODE_BF8000_M0X0(&g_cpu));
  }
  if (fixed_draw_slot() != 18 || g_cpu.s != 0x01FF) state.SkipWithError("the frame did not run through");
}
BENCHMARK(BM_ActorLoopFrameAsBodies)->Unit(benchmark::kMicrosecond);

void BM_ActorLoopFrameInterpreted(benchmark::State& state) {
  boot(false);
  for (auto _ : state) {
    prepare();
    benchmark::DoNotOptimize(interp_tier_run_call_frame(&g_cpu, kLoop, 0x808000, kCallKindJsl, nullptr));
  }
  if (fixed_draw_slot() != 18 || g_cpu.s != 0x01FF) state.SkipWithError("the frame did not run through");
}
BENCHMARK(BM_ActorLoopFrameInterpreted)->Unit(benchmark::kMicrosecond);

}  // namespace
