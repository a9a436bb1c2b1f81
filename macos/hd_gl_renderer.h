// The HD renderer's passes on OpenGL, for the presenter's OpenGL display
// thread: the same three passes as the renderer on the software GPU
// (hd_oracle, hd_compose, hd_polish, from the shader library
// "shaders/macos_hd_scene.glsl" beside the executable), composing a captured
// frame's GPU record into a texture that the presenter's passes then draw.
// The resident pack art is uploaded once, at creation. The software GPU's
// renderer stays the fallback and the reference: the composed picture equals
// the processor's fourfold frame pixel for pixel.
//
// Everything here runs on the thread that owns the current GL context.
#pragma once

#include <string>

#include "macos/gl_graphics.h"
#include "macos/hd_gpu.h"

struct Qel1GlContext;

class Qel1HdGlRenderer {
 public:
  // The default shader file: "shaders/macos_hd_scene.glsl" beside the executable.
  static std::string defaultShaderPath();
  // Null with the reason in *error: no pack art, art beyond the context's
  // texture limits, a missing shader file, or a compile or link error. The
  // shader file is shader_path, else QEL1_HD_METAL_SHADER when set, else
  // defaultShaderPath().
  static Qel1HdGlRenderer* create(const Qel1GlContext* context, const char* shader_path, std::string* error);
  ~Qel1HdGlRenderer();
  Qel1HdGlRenderer(const Qel1HdGlRenderer&) = delete;
  Qel1HdGlRenderer& operator=(const Qel1HdGlRenderer&) = delete;

  // Composes the frame (its record, polish and finish) and returns the picture
  // (4 W x 896, RGBA8 with row 0 at the top), or null when it cannot.
  Qel1GlTextureRef compose(const Qel1HdMetalFrame* frame);
  // The composed picture before the polish pass (tests).
  const Qel1GlTextureRef& rawPicture() const { return picture_; }

 private:
  Qel1HdGlRenderer() = default;
  bool upload_record(const uint8_t* record, size_t bytes);

  GLuint programs_[3] = {};  // oracle, compose, polish
  GLuint vertex_array_ = 0;
  GLuint record_ = 0;
  int record_rows_ = 0;
  GLuint art_ = 0;
  GLuint materials_ = 0;
  GLuint mask_ = 0;
  GLuint mask_framebuffer_ = 0;
  int mask_width_ = 0;
  int art_width_ = 0;
  int art_words_ = 0;
  int material_count_ = 0;
  int max_texture_ = 0;
  Qel1GlTextureRef picture_;
  Qel1GlTextureRef polished_;
};
