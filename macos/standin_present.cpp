// Placeholders for the HD scene replacement's GPU side until it is built: the
// HD scene is never ready for the GPU path, and no HD renderer can be made, so
// the presenter shows every picture from its pixels.
#include "macos/hd_gpu.h"

Qel1HdMetalRenderer* Qel1HdMetalRendererCreate(SoftGpuDevice*, const char*, std::string* error) {
  if (error != nullptr) *error = "HD renderer not built";
  return nullptr;
}

size_t Qel1HdSceneGpuFrameSize(const uint32_t*, int, int) { return 0; }
