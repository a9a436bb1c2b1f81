// What the presenter needs of the HD scene replacement's GPU side: whether the
// HD scene is ready for a native picture, and the HD renderer that composes
// the four-times picture into a texture on the presenter's device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/soft_gpu.h"

// Where the native 32-bit picture lies in a frame's snapshot (row pitch width x 4).
constexpr size_t kQel1HdSnapshotNativeOffset = 4971176;
constexpr int kQel1HdRendererSlots = 8;

// One captured HD frame; it owns a renderer slot until it is released.
class Qel1HdMetalRenderer;

struct Qel1HdMetalFrame {
  virtual ~Qel1HdMetalFrame() = default;
  Qel1HdMetalRenderer* owner = nullptr;  // the renderer that captured it
  uint32_t slot = 0;                     // 0..7
  uint32_t width = 0;                    // HD size: 4 W x 896
  uint32_t height = 0;
  uint32_t sequence = 0;                 // the record's frame word
  const uint8_t* snapshot = nullptr;     // the frame's GPU record
  size_t snapshot_bytes = 0;             // its length (0: not a GPU record)
  SoftGpuTextureRef texture;             // the picture to show (polished when a polish pass runs)
  SoftGpuTextureRef rawTexture;          // the composed picture
  float polish = 0;                      // 0..1
  float finish = 0;
  bool encoded = false;
};
using Qel1HdMetalFrameRef = std::shared_ptr<Qel1HdMetalFrame>;

class Qel1HdMetalRenderer {
 public:
  virtual ~Qel1HdMetalRenderer() = default;
  // A frame for the current HD scene, or null (not eligible, or all slots busy).
  virtual Qel1HdMetalFrameRef captureNative(const uint32_t* pixels, int width, int height) = 0;
  // Encodes the HD compose passes of the frame (once per frame object).
  virtual bool encodeFrame(Qel1HdMetalFrame* frame, SoftGpuCommandBuffer* buffer) = 0;
  // Composes the frame on the device and compares it with the reference
  // four-times picture (row pitch 4 W); true when every pixel is equal.
  virtual bool validateFrame(Qel1HdMetalFrame*, const uint32_t*) { return false; }
  // Writes the trace line of a frame composed elsewhere (the presenter's
  // OpenGL passes) when QEL1_HD_METAL_TRACE opened the trace.
  virtual void traceFrame(uint32_t sequence, double ms, bool error) {
    (void)sequence;
    (void)ms;
    (void)error;
  }
};

// Creates the HD renderer on the device; null with the reason in *error (when
// given) when it cannot.
Qel1HdMetalRenderer* Qel1HdMetalRendererCreate(SoftGpuDevice* device, const char* shader_path, std::string* error);

// Non-zero (the byte size of the GPU frame record) only when the HD scene is
// prepared and resident for exactly this native picture.
size_t Qel1HdSceneGpuFrameSize(const uint32_t* native_pixels, int width, int height);

// True when the renderer's compose of the current frame equals the processor's
// (also when there is nothing to compose). A diagnostic entry point.
bool Qel1HdMetalValidateFrame(const uint32_t* native, int width, int height);
// The strengths as the frames take them (0..1).
float Qel1HdMetalPolish();
float Qel1HdMetalFinish();
