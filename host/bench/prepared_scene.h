// An eligible HD scene, prepared, finished and presented once, for the
// benchmarks of the scene and of its renderer.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "host/tests/hd_scene_fixture.h"
#include "testsupport/test_env.h"

namespace hd_test {

// A prepared, finished and presented scene of the given width with a pack
// holding its BG1 art; BG2 shows the same tiles for a second layer of work.
struct PreparedScene {
  qel_test::TempDir dir;
  std::unique_ptr<Scene> scene;

  explicit PreparedScene(int width) {
    for (const char* name : hd_test::kHdVariables) unsetenv(name);
    hd_scene_reset_process_state_for_tests();
    scene = std::make_unique<Scene>(width);
    scene->ppu->regs.bgsc[1] = 0x7C;
    scene->ppu->regs.tm = 0x13;
    scene->ppu->regs.cgadsub = 0x01;
    scene->ppu->regs.coldata = 2 | 3 << 5 | 4 << 10;
    if (width > 256) PpuSetExtraSpace(scene->ppu, static_cast<unsigned>((width - 256) / 2));
    PackWriter pack{dir.path()};
    std::vector<uint32_t> art(128 * 128);
    for (int i = 0; i < 128 * 128; ++i) art[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    pack.raster(scene->bg_key(), 128, 128, art);
    pack.preload({scene->bg_key()});
    hd_test::enable_preloaded_pack(dir.path());
    setenv("QEL1_HD_SPRITES", "1", 1);
    scene->draw();
  }
  ~PreparedScene() {
    hd_scene_reset_process_state_for_tests();
    for (const char* name : hd_test::kHdVariables) unsetenv(name);
  }
};

}  // namespace hd_test
