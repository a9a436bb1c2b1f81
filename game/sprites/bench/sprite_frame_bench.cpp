// Drawing the 40 actors of the synthetic level frame (14 fixed-position
// images through the single-actor drawing, then the 26 actors of the layer,
// until the buffer is full): the drawing routines and the tile drawers as
// the generated bodies, and the same calls interpreted with no bodies at
// all. The ratio of the two times is what the bodies buy.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/sprites/sprites_single_actor.bodies.h"
#include "game/sprites/sprites_sprite_layer.bodies.h"
#include "game/routines.h"
#include "game/sprites/tests/scene_data.h"
#include "runtime/body_kit.h"
#include "runtime/interp_tier.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/image_boot.h"
#include "testsupport/test_env.h"

namespace {

namespace scene = sprites_scene;

const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> bytes = scene::rom().bytes();
  return bytes;
}

void boot(bool with_bodies) { qel_test::boot_image(image(), with_bodies ? qel1_install_dispatch_table : nullptr); }

// The frame start and the actors; a long call's return frame from $80:8000.
void prepare_frame() {
  scene::apply([](uint16_t a, uint8_t v) { g_ram[a] = v; });
  for (uint16_t a = 0x0400; a < 0x0420; ++a) g_ram[a] = 0;
  g_ram[0x8E] = 0x00;
  g_ram[0x8F] = 0x02;
  g_ram[0x6E] = 0x00;
  g_ram[0x6F] = 0x04;
  g_cpu.d = 0;
  g_cpu.db = 0x80;
}
void push_long_call() {
  g_ram[0x01FF] = 0x80;
  g_ram[0x01FE] = 0x80;
  g_ram[0x01FD] = 0x02;
  g_cpu.s = 0x01FC;
  g_cpu.call_kind = kCallKindJsl;
  g_cpu.pb = 0xBB;
}

uint16_t write_pointer() { return static_cast<uint16_t>(g_ram[0x8E] | g_ram[0x8F] << 8); }

template <typename Call>
void draw_frame(Call call) {
  prepare_frame();
  for (const scene::Image& im : scene::images()) {
    push_long_call();
    g_cpu.a = im.a;
    g_cpu.x = im.x;
    g_cpu.y = im.slot;
    call(scene::kSingleActor);
  }
  push_long_call();
  call(scene::kLayer);
}

void check(benchmark::State& state) {
  if (write_pointer() != scene::model().pointer || g_cpu.s != 0x01FF)
    state.SkipWithError("the frame did not draw as the model says");
}

void BM_Draw40ActorsAsBodies(benchmark::State& state) {
  boot(true);
  for (auto _ : state) {
    draw_frame([](uint32_t entry) {
      benchmark::DoNotOptimize(entry == scene::kLayer ? CODE_BBA849_M0X0(&g_cpu) : CODE_BBA772_M0X0(&g_cpu));
    });
  }
  check(state);
}
BENCHMARK(BM_Draw40ActorsAsBodies)->Unit(benchmark::kMicrosecond);

void BM_Draw40ActorsInterpreted(benchmark::State& state) {
  boot(false);
  for (auto _ : state) {
    draw_frame([](uint32_t entry) {
      benchmark::DoNotOptimize(interp_tier_run_call_frame(&g_cpu, entry, 0x808000, kCallKindJsl, nullptr));
    });
  }
  check(state);
}
BENCHMARK(BM_Draw40ActorsInterpreted)->Unit(benchmark::kMicrosecond);

}  // namespace
