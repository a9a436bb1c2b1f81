// The presenter's graphics passes on OpenGL: the eight pipelines of the
// shader library "macos_graphics" (a GLSL file loaded at run time from
// "shaders/macos_graphics.glsl" beside the executable), GL textures and
// framebuffers for the chains' textures, and command buffers that end in a
// fence, so that the chains of macos/graphics_chain.h keep their upload slots
// and cache exactly as on the software GPU.
//
// Everything here runs on the thread that owns the current GL context (the
// presenter's display thread); textures are released there too.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "macos/graphics_chain.h"
#include "platform/soft_gpu.h"

struct Qel1GlContext;

// A 2-D texture with its framebuffer (render targets), or the window's own
// framebuffer (row 0 at the bottom; owns nothing). BGRA 8-bit textures hold
// RGBA8 texels; the shared ones take the processor's 0xAARRGGBB words as
// they are and swap red and blue when sampled.
struct Qel1GlTexture {
  GLuint name = 0;
  GLuint framebuffer = 0;
  int width = 0;
  int height = 0;
  SoftGpuPixelFormat format = SoftGpuPixelFormat::kBGRA8Unorm;
  bool shared = false;
  bool window = false;

  Qel1GlTexture() = default;
  Qel1GlTexture(const Qel1GlTexture&) = delete;
  Qel1GlTexture& operator=(const Qel1GlTexture&) = delete;
  ~Qel1GlTexture();
};
using Qel1GlTextureRef = std::shared_ptr<Qel1GlTexture>;

// The window's framebuffer (0) at its size in pixels, as a render target.
Qel1GlTextureRef Qel1GlWindowTarget(int width, int height);

// Passes run on the GL command stream as they are encoded; commit puts a
// fence behind them. Completion handlers run (on the GL thread) from poll or
// wait once the fence signalled. A buffer that is never committed never
// completes.
class Qel1GlCommandBuffer {
 public:
  Qel1GlCommandBuffer() = default;
  ~Qel1GlCommandBuffer();
  Qel1GlCommandBuffer(const Qel1GlCommandBuffer&) = delete;
  Qel1GlCommandBuffer& operator=(const Qel1GlCommandBuffer&) = delete;

  void add_completed_handler(std::function<void()> handler);
  void commit();
  // True once completed (the handlers have run).
  bool poll();
  // Waits for completion (at most timeout_seconds); true when completed.
  bool wait(double timeout_seconds = 5.0);
  bool committed() const { return fence_ != nullptr || completed_; }
  // A pass that could not run (format mismatch): the buffer ends in error.
  void fail(const char* why);
  const char* error() const { return error_; }
  // Passes encoded into the buffer (tests).
  int passes() const { return passes_; }
  void count_pass() { ++passes_; }

 private:
  void complete();

  GLsync fence_ = nullptr;
  std::vector<std::function<void()>> handlers_;
  bool completed_ = false;
  const char* error_ = nullptr;
  int passes_ = 0;
};

// OpenGL as the chains' backend.
struct Qel1GlPasses {
  using TextureRef = Qel1GlTextureRef;
  using CommandBuffer = Qel1GlCommandBuffer;

  struct Program {
    GLuint program = 0;
    GLint params = -1;
    GLint viewport = -1;
    GLint target = -1;
    GLint flip = -1;
    GLint bound = -1;
    GLint is_float = -1;
  };
  Program programs[kQel1PipelineCount + 1];  // the eight pipelines and the overlay
  GLuint vertex_array = 0;
  int max_texture_size = 0;

  Qel1GlPasses() = default;
  Qel1GlPasses(const Qel1GlPasses&) = delete;
  Qel1GlPasses& operator=(const Qel1GlPasses&) = delete;
  ~Qel1GlPasses();

  TextureRef new_texture(SoftGpuPixelFormat format, int width, int height, bool shared);
  static bool replace(const TextureRef& texture, const uint32_t* pixels, size_t row_pitch);
  void encode(int index, const TextureRef& target, const SoftGpuViewport& viewport, const TextureRef& t0,
              const TextureRef& t1, const TextureRef& t2, const Qel1PassParameters& parameters,
              CommandBuffer* buffer);
  static void on_completed(CommandBuffer* buffer, std::function<void()> handler) {
    buffer->add_completed_handler(std::move(handler));
  }
  // The flat pass as a blit when it is a plain copy; false when it is not.
  bool copy_pass(int index, const TextureRef& target, const SoftGpuViewport& viewport, const TextureRef& source,
                 const Qel1PassParameters& parameters);
  // Runs a program over the target's pixels inside the viewport (no clear).
  void draw(const Program& program, const TextureRef& target, const SoftGpuViewport& viewport, const TextureRef& t0,
            const TextureRef& t1, const TextureRef& t2, const float* words);
};

class Qel1GlGraphics : public Qel1GraphicsChain<Qel1GlPasses> {
 public:
  // The default shader file: "shaders/macos_graphics.glsl" beside the executable.
  static std::string defaultShaderPath();
  // Compiles the library for the current context (shader_path null: the
  // default file) and creates the eight pipelines. Null with the reason in
  // *error (when given) for a missing file, a compile or link error (a
  // missing fragment function among them).
  static Qel1GlGraphics* create(const Qel1GlContext* context, const char* shader_path, std::string* error);

  // The backend, for running single passes (tests).
  Qel1GlPasses& gpu() { return gpu_; }

  // Lays a picture with straight alpha (an upload texture), stretched over
  // the whole target, over the target.
  void drawOverlay(const Qel1GlTextureRef& overlay, const Qel1GlTextureRef& target);

  // Reads a BGRA 8-bit render target (or the window) as 0xAARRGGBB words,
  // top row first.
  static bool readPixels(const Qel1GlTextureRef& target, std::vector<uint32_t>* out);
  // Reads a float render target as RGBA floats, top row first.
  static bool readFloats(const Qel1GlTextureRef& target, std::vector<float>* out);
  // Replaces the texels of a float texture with RGBA floats, top row first.
  static bool writeFloats(const Qel1GlTextureRef& target, const float* rgba);

 private:
  Qel1GlGraphics() = default;
};
