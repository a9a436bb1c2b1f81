/*
 * Runs the graphics chain's passes on OpenGL and reads their results back. create() builds one
 * program per pipeline and one for the overlay from a single shader library; encode() checks a
 * pass's target, blackens what the viewport leaves bare, then blits or draws. GL takes commands as
 * they are issued, so a command buffer stores none: it counts passes, keeps the first error and
 * tells by a fence when the work is done. Textures keep the top row first and the window its
 * bottom row, so paths that touch a window target flip. The context must be current throughout,
 * destructors included.
 */
#include "macos/gl_graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

#include "macos/gl_context.h"
#include "macos/graphics_chain_impl.h"
#include "platform/paths.h"

// Explicit instantiation: the chain's member functions for the OpenGL passes are generated in this
// translation unit.
template class Qel1GraphicsChain<Qel1GlPasses>;

namespace {

// The overlay's program sits in the slot after the last pipeline, so the programs array needs
// kQel1PipelineCount + 1 entries.
constexpr int kOverlayProgram = kQel1PipelineCount;

// The nine weights of the blur (sigma 2 texels), normalised, as the software
// GPU's blur computes them.
void blur_weights(float* w) {
  float total = 0;
  // With sigma 2, the divisor 2 x sigma squared is 8: the centre weighs 1 and the texels 4 away
  // exp(-2), about 0.135, before the division by the total.
  for (int i = -4; i <= 4; ++i) total += w[i + 4] = std::exp(-static_cast<float>(i * i) / 8.0f);
  for (int i = 0; i < 9; ++i) w[i] /= total;
}

// Pixels whose centre lies inside [edge, edge + size), as the software GPU counts them.
int first_inside(double edge, int limit) {
  // Pixel i has its centre at i + 0.5, so the first one inside is ceil(edge - 0.5): edge 10.5
  // gives 10, edge 10.6 gives 11. Passing the far edge gives the exclusive end, so adjoining
  // viewports neither overlap nor leave a gap.
  const double v = std::ceil(edge - 0.5);
  return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
}

void bind_target(const Qel1GlTextureRef& target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Textures

Qel1GlTexture::~Qel1GlTexture() {
  // Zero names are skipped, as a window target or a texture whose creation stopped half-way does
  // not own both objects.
  if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
  if (name != 0) glDeleteTextures(1, &name);
}

Qel1GlTextureRef Qel1GlWindowTarget(int width, int height) {
  auto t = std::make_shared<Qel1GlTexture>();
  // A window can report a size of zero; at least 1 x 1 keeps the target's dimensions positive.
  t->width = std::max(width, 1);
  t->height = std::max(height, 1);
  t->window = true;
  return t;
}

Qel1GlPasses::TextureRef Qel1GlPasses::new_texture(SoftGpuPixelFormat format, int width, int height, bool shared) {
  // The lower of the driver's limit and the software GPU's applies; when the driver's is not
  // known, the latter stands alone.
  const int limit = std::min(max_texture_size > 0 ? max_texture_size : kSoftGpuMaxTextureSize, kSoftGpuMaxTextureSize);
  if (width < 1 || height < 1 || width > limit || height > limit) return nullptr;
  Qel1GlTexture* t = new (std::nothrow) Qel1GlTexture();
  if (t == nullptr) return nullptr;
  // From here on the reference owns the texture, so each early return below also deletes the GL
  // objects made so far.
  TextureRef ref(t);
  t->width = width;
  t->height = height;
  t->format = format;
  t->shared = shared;
  // Empties GL's error queue first, so that the checks below report failures of this texture and
  // not of earlier calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  const bool is_float = format == SoftGpuPixelFormat::kRGBA16Float;
  glGenTextures(1, &t->name);
  glBindTexture(GL_TEXTURE_2D, t->name);
  // Float textures filter linearly for the compose pass's samples; every
  // other read is a texelFetch, which no filter touches.
  const GLint filter = is_float ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The texture has level 0 only; without this limit GL would expect a mipmap chain up to its
  // default maximum level.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, is_float ? GL_RGBA16F : GL_RGBA8, width, height, 0, GL_RGBA,
               is_float ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE, nullptr);
  if (shared) {
    // The bytes of a little-endian 0xAARRGGBB word are B, G, R, A.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) return nullptr;
  // Shared textures are filled by the CPU and only sampled, so they get no framebuffer, and
  // encode() refuses them as targets. The others are cleared to transparent black, since
  // glTexImage2D without data leaves the contents undefined.
  if (!shared) {
    glGenFramebuffers(1, &t->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete || glGetError() != GL_NO_ERROR) return nullptr;
  }
  return ref;
}

// Uploads a whole picture of 0xAARRGGBB words into a shared texture. The rows may be padded, but
// the pitch must hold a full row and be a multiple of 4, because GL takes the row length in
// pixels: a pitch of 1024 bytes becomes 256.
bool Qel1GlPasses::replace(const TextureRef& texture, const uint32_t* pixels, size_t row_pitch) {
  Qel1GlTexture* t = texture.get();
  if (t == nullptr || pixels == nullptr || !t->shared || t->format != SoftGpuPixelFormat::kBGRA8Unorm ||
      row_pitch < static_cast<size_t>(t->width) * 4 || row_pitch % 4 != 0) {
    return false;
  }
  glBindTexture(GL_TEXTURE_2D, t->name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_pitch / 4));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->width, t->height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // Back to tightly packed rows; writeFloats() uploads without setting a row length and would read
  // wrong rows otherwise.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// ---------------------------------------------------------------------------
// Command buffers

Qel1GlCommandBuffer::~Qel1GlCommandBuffer() {
  if (fence_ != nullptr) glDeleteSync(fence_);
}

void Qel1GlCommandBuffer::add_completed_handler(std::function<void()> handler) {
  // A handler that comes after the commit is dropped, not run, so handlers must be added first.
  if (!committed() && handler) handlers_.push_back(std::move(handler));
}

void Qel1GlCommandBuffer::commit() {
  if (committed()) return;
  // The fence goes in after the passes already issued, so it signals once they are done. The flush
  // sends it to the GPU, which lets poll() check it without flushing.
  fence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  if (fence_ == nullptr) complete();  // no fence to be had: glFlush ordered the work
}

void Qel1GlCommandBuffer::complete() {
  if (completed_) return;
  // Set before the handlers run, so that a handler that calls poll() or wait() gets true at once
  // and does not run the handlers a second time. They run on the thread that polled or waited.
  completed_ = true;
  if (fence_ != nullptr) {
    glDeleteSync(fence_);
    fence_ = nullptr;
  }
  for (auto& handler : handlers_) handler();
  handlers_.clear();
}

bool Qel1GlCommandBuffer::poll() {
  if (completed_) return true;
  if (fence_ == nullptr) return false;
  const GLenum state = glClientWaitSync(fence_, 0, 0);
  // A failed wait also counts as completion: the fence will tell nothing more, and the handlers
  // would otherwise never run.
  if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED || state == GL_WAIT_FAILED) complete();
  return completed_;
}

bool Qel1GlCommandBuffer::wait(double timeout_seconds) {
  if (completed_) return true;
  if (fence_ == nullptr) return false;
  // The timeout becomes nanoseconds, so 0.5 s gives 500000000; a negative one is taken as 0 and
  // merely checks the fence.
  const GLuint64 ns = static_cast<GLuint64>(std::max(timeout_seconds, 0.0) * 1e9);
  const GLenum state = glClientWaitSync(fence_, GL_SYNC_FLUSH_COMMANDS_BIT, ns);
  if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED || state == GL_WAIT_FAILED) complete();
  return completed_;
}

void Qel1GlCommandBuffer::fail(const char* why) {
  // Keeps the first reason only. The pointer is stored, not the text, so it must outlive the
  // buffer, as a string literal does.
  if (error_ == nullptr) error_ = why;
}

// ---------------------------------------------------------------------------
// Passes

Qel1GlPasses::~Qel1GlPasses() {
  for (Program& p : programs) {
    if (p.program != 0) glDeleteProgram(p.program);
  }
  if (vertex_array != 0) glDeleteVertexArrays(1, &vertex_array);
}

void Qel1GlPasses::draw(const Program& program, const TextureRef& target, const SoftGpuViewport& viewport,
                        const TextureRef& t0, const TextureRef& t1, const TextureRef& t2, const float* words) {
  // The rectangle is rounded to whole pixels by their centres, while the shader receives the
  // unrounded viewport, so fractional positions still count in its sampling.
  const int x0 = first_inside(viewport.x, target->width);
  const int x1 = first_inside(viewport.x + viewport.width, target->width);
  const int y0 = first_inside(viewport.y, target->height);
  const int y1 = first_inside(viewport.y + viewport.height, target->height);
  // Written as !(width > 0) so that a NaN size is turned away as well.
  if (!(viewport.width > 0) || !(viewport.height > 0) || x1 <= x0 || y1 <= y0) return;
  // GL counts window rows from the bottom: in a window 100 high, rows 10 to 29 from the top have
  // y0 = 10 and y1 = 30 and start at 100 - 30 = 70.
  glViewport(x0, target->window ? target->height - y1 : y0, x1 - x0, y1 - y0);
  glUseProgram(program.program);
  // Null words leave the program's parameters as they are; the overlay is drawn this way.
  if (words != nullptr) glUniform1fv(program.params, kPassWordCount, words);
  glUniform4f(program.viewport, static_cast<float>(viewport.x), static_cast<float>(viewport.y),
              static_cast<float>(viewport.width), static_cast<float>(viewport.height));
  glUniform2i(program.target, target->width, target->height);
  glUniform1i(program.flip, target->window ? 1 : 0);
  const TextureRef* textures[3] = {&t0, &t1, &t2};
  int bound[3];
  int is_float[3];
  for (int i = 0; i < 3; ++i) {
    const Qel1GlTexture* t = textures[i]->get();
    // A window target has no texture to sample, so it is passed to the shader as unbound, like a
    // null reference.
    bound[i] = t != nullptr && !t->window ? 1 : 0;
    is_float[i] = bound[i] != 0 && t->format == SoftGpuPixelFormat::kRGBA16Float ? 1 : 0;
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, bound[i] != 0 ? t->name : 0);
  }
  glUniform3i(program.bound, bound[0], bound[1], bound[2]);
  glUniform3i(program.is_float, is_float[0], is_float[1], is_float[2]);
  // The strip's four vertices come without any vertex buffer, but a core profile still refuses to
  // draw unless a vertex array is bound.
  glBindVertexArray(vertex_array);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Unbinds the inputs, so that a texture read here is not still bound when a later pass renders
  // into it. Counting down leaves unit 0 active.
  for (int i = 2; i >= 0; --i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

bool Qel1GlPasses::copy_pass(int index, const TextureRef& target, const SoftGpuViewport& viewport,
                             const TextureRef& source, const Qel1PassParameters& parameters) {
  // The flat pass's nearest sampling of a picture exactly the viewport's size
  // picks texel (x - viewport x, y - viewport y) for every pixel: a plain copy,
  // which the blitter does faster than the shader.
  const Qel1GlTexture* s = source.get();
  // The blit needs equal sizes, whole-number offsets and a rectangle wholly inside the target;
  // anything else returns false and goes to the shader. A source without a framebuffer, such as a
  // shared texture, cannot be blitted from, and a blit would also ignore its channel swizzle.
  if (index != kQel1PipelineFlat || s == nullptr || s->framebuffer == 0 || parameters.words[kPassMode] != 0.0f ||
      s->format != SoftGpuPixelFormat::kBGRA8Unorm || viewport.width != s->width || viewport.height != s->height ||
      viewport.x != std::floor(viewport.x) || viewport.y != std::floor(viewport.y) || viewport.x < 0 ||
      viewport.y < 0 || viewport.x + viewport.width > target->width ||
      viewport.y + viewport.height > target->height) {
    return false;
  }
  const int x0 = static_cast<int>(viewport.x);
  const int y0 = static_cast<int>(viewport.y);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s->framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->framebuffer);
  // The target's y coordinates run downwards here, which makes the blit mirror the picture: a
  // source 30 high at y 10 in a window 100 high goes from 90 down to 60.
  if (target->window) {
    // Row 0 of the window is its bottom row.
    const int top = target->height - y0;
    glBlitFramebuffer(0, 0, s->width, s->height, x0, top, x0 + s->width, top - s->height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  } else {
    glBlitFramebuffer(0, 0, s->width, s->height, x0, y0, x0 + s->width, y0 + s->height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  }
  // Binds the target for both reading and drawing again, undoing the split binding of the blit.
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
  return true;
}

void Qel1GlPasses::encode(int index, const TextureRef& target, const SoftGpuViewport& viewport, const TextureRef& t0,
                          const TextureRef& t1, const TextureRef& t2, const Qel1PassParameters& parameters,
                          CommandBuffer* buffer) {
  if (buffer == nullptr) return;
  // Counted before the checks, so a rejected pass is included. The index must be that of a
  // pipeline, not the overlay's, as it also selects an entry of kQel1PipelineSpecs.
  buffer->count_pass();
  const SoftGpuPixelFormat format = target != nullptr && target->window ? SoftGpuPixelFormat::kBGRA8Unorm
                                                                        : (target != nullptr ? target->format
                                                                                             : SoftGpuPixelFormat::kBGRA8Unorm);
  if (target == nullptr || (!target->window && (target->shared || target->framebuffer == 0)) ||
      format != kQel1PipelineSpecs[index].format) {
    buffer->fail("render pass rejected (pipeline, target or format)");
    return;
  }
  bind_target(target);
  // Pixels outside the viewport are opaque black; a viewport over the whole
  // target leaves none.
  if (!(viewport.x <= 0.5 && viewport.y <= 0.5 && viewport.x + viewport.width >= target->width - 0.5 &&
        viewport.y + viewport.height >= target->height - 0.5)) {
    // glClear is limited by the scissor test, not by the viewport; create() turns that test off,
    // so the whole target becomes black. The pass's own rectangle is set again in draw().
    glViewport(0, 0, target->width, target->height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (!copy_pass(index, target, viewport, t0, parameters)) {
    draw(programs[index], target, viewport, t0, t1, t2, parameters.words);
  }
}

// ---------------------------------------------------------------------------
// The graphics

std::string Qel1GlGraphics::defaultShaderPath() {
  const std::string dir = platform_executable_dir();
  return (dir.empty() ? std::string(".") : dir) + "/shaders/macos_graphics.glsl";
}

Qel1GlGraphics* Qel1GlGraphics::create(const Qel1GlContext* context, const char* shader_path, std::string* error) {
  auto fail = [error](const std::string& why) -> Qel1GlGraphics* {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (context == nullptr) return fail("no OpenGL context");
  const std::string path = shader_path != nullptr ? std::string(shader_path) : defaultShaderPath();
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the shader library " + path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string library = text.str();
  const std::string prologue = Qel1GlShaderPrologue(context);

  Qel1GlGraphics* graphics = new (std::nothrow) Qel1GlGraphics();
  if (graphics == nullptr) return fail("out of memory");
  // Each failing return below frees the graphics through this owner, and with it the programs and
  // the vertex array built so far.
  std::unique_ptr<Qel1GlGraphics> owner(graphics);
  Qel1GlPasses& gpu = graphics->gpu_;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gpu.max_texture_size);
  glGenVertexArrays(1, &gpu.vertex_array);

  std::string log;
  // Both stages share the library text; the define marks the vertex stage, and a small main() is
  // appended that calls the wanted function. One vertex shader serves all programs.
  const GLuint vertex =
      Qel1GlCompileShader(GL_VERTEX_SHADER, prologue + "#define QEL1_VERTEX_STAGE 1\n" + library + "\nvoid main() { qel1_vertex(); }\n",
              &log);
  if (vertex == 0) return fail(path + ": vertex function qel1_vertex: " + log);
  float weights[9];
  blur_weights(weights);
  // Runs one step past the pipelines: the last round builds the overlay's program, at index
  // kOverlayProgram.
  for (int i = 0; i <= kQel1PipelineCount; ++i) {
    const char* function = i < kQel1PipelineCount ? kQel1PipelineSpecs[i].function : "qel1_overlay";
    const std::string source = prologue + library + "\nout vec4 qel1_colour;\nvoid main() { qel1_colour = " +
                               function + "(qel1_pixel()); }\n";
    const GLuint fragment = Qel1GlCompileShader(GL_FRAGMENT_SHADER, source, &log);
    if (fragment == 0) {
      glDeleteShader(vertex);
      return fail(path + ": fragment function " + function + ": " + log);
    }
    Qel1GlPasses::Program& p = gpu.programs[i];
    p.program = glCreateProgram();
    glAttachShader(p.program, vertex);
    glAttachShader(p.program, fragment);
    glLinkProgram(p.program);
    // Only marks the shader for deletion while it is attached; GL frees it together with the
    // program.
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(p.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      glDeleteShader(vertex);
      return fail(path + ": pipeline " + function + ": " + Qel1GlProgramLog(p.program));
    }
    p.params = glGetUniformLocation(p.program, "qel1_params");
    p.viewport = glGetUniformLocation(p.program, "qel1_viewport");
    p.target = glGetUniformLocation(p.program, "qel1_target");
    p.flip = glGetUniformLocation(p.program, "qel1_flip");
    p.bound = glGetUniformLocation(p.program, "qel1_bound");
    p.is_float = glGetUniformLocation(p.program, "qel1_float");
    // glUniform calls act on the program in use, so it is selected before its fixed values are
    // set: texture units 0 to 2, matching the binding order in draw(), and the blur weights. They
    // stay with the program and are not set per pass.
    glUseProgram(p.program);
    glUniform1i(glGetUniformLocation(p.program, "qel1_texture0"), 0);
    glUniform1i(glGetUniformLocation(p.program, "qel1_texture1"), 1);
    glUniform1i(glGetUniformLocation(p.program, "qel1_texture2"), 2);
    glUniform1fv(glGetUniformLocation(p.program, "qel1_blur_weights"), 9, weights);
  }
  glDeleteShader(vertex);
  glUseProgram(0);
  // The passes rely on these settings and do not set them again; drawOverlay() therefore turns
  // blending off once it is done.
  glDisable(GL_DITHER);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (glGetError() != GL_NO_ERROR) return fail("OpenGL error while creating the pipelines");
  // Hands the graphics over to the caller, who must delete it while the context is still current.
  return owner.release();
}

void Qel1GlGraphics::drawOverlay(const Qel1GlTextureRef& overlay, const Qel1GlTextureRef& target) {
  if (overlay == nullptr || target == nullptr) return;
  bind_target(target);
  glEnable(GL_BLEND);
  // Colour is blended by the overlay's alpha. Alpha uses factor ONE for the source, so an opaque
  // target stays opaque: 0.25 + 1 x (1 - 0.25) = 1.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  static const Qel1GlTextureRef kNone;
  gpu_.draw(gpu_.programs[kOverlayProgram], target,
            SoftGpuViewport{0.0, 0.0, static_cast<double>(target->width), static_cast<double>(target->height), 0, 1},
            overlay, kNone, kNone, nullptr);
  glDisable(GL_BLEND);
}

namespace {

// The buffer at out must hold width x height x texel_bytes, with texel_bytes matching the type: 4
// for bytes, 16 for four floats.
bool read_rows(const Qel1GlTextureRef& target, GLenum type, size_t texel_bytes, void* out) {
  if (target == nullptr) return false;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target->framebuffer);
  if (target->window) glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, target->width, target->height, GL_RGBA, type, out);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) return false;
  if (target->window) {
    // Row 0 of the window is its bottom row.
    uint8_t* bytes = static_cast<uint8_t*>(out);
    const size_t row = texel_bytes * target->width;
    std::vector<uint8_t> swap(row);
    // Swaps rows from the outside in; of 5 rows, 0 and 4 then 1 and 3 change places, and the
    // middle one stays.
    for (int y = 0; y < target->height / 2; ++y) {
      uint8_t* a = bytes + row * y;
      uint8_t* b = bytes + row * (target->height - 1 - y);
      memcpy(swap.data(), a, row);
      memcpy(a, b, row);
      memcpy(b, swap.data(), row);
    }
  }
  return true;
}

}  // namespace

bool Qel1GlGraphics::readPixels(const Qel1GlTextureRef& target, std::vector<uint32_t>* out) {
  if (target == nullptr || out == nullptr || (!target->window && target->format != SoftGpuPixelFormat::kBGRA8Unorm)) {
    return false;
  }
  out->resize(static_cast<size_t>(target->width) * target->height);
  if (!read_rows(target, GL_UNSIGNED_BYTE, 4, out->data())) return false;
  for (uint32_t& p : *out) {
    // GL delivers the bytes as R, G, B, A, while callers get 0xAARRGGBB words: bytes 11 22 33 FF
    // become 0xFF112233.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    p = static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 |
        b[2];
  }
  return true;
}

bool Qel1GlGraphics::readFloats(const Qel1GlTextureRef& target, std::vector<float>* out) {
  if (target == nullptr || out == nullptr || target->window || target->format != SoftGpuPixelFormat::kRGBA16Float) {
    return false;
  }
  // Four floats per pixel in R, G, B, A order; GL widens the stored half floats.
  out->resize(static_cast<size_t>(target->width) * target->height * 4);
  return read_rows(target, GL_FLOAT, 16, out->data());
}

bool Qel1GlGraphics::writeFloats(const Qel1GlTextureRef& target, const float* rgba) {
  if (target == nullptr || rgba == nullptr || target->window || target->format != SoftGpuPixelFormat::kRGBA16Float) {
    return false;
  }
  glBindTexture(GL_TEXTURE_2D, target->name);
  // Reads width x height x 4 floats without gaps between rows, so a 2 x 2 texture takes 16. Values
  // are narrowed to half floats when stored.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target->width, target->height, GL_RGBA, GL_FLOAT, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  return glGetError() == GL_NO_ERROR;
}
