/*
 * Builds three OpenGL programs from one shader library and draws a captured frame record through
 * them. create does the work that is fixed for the renderer's life: it compiles the programs and
 * copies the pack art and its material table into textures. compose then runs per frame: it checks
 * the record, uploads it, draws the mask at native size, draws the picture at four times that size
 * from the mask, and filters that picture when a strength is above zero. The record, art and table
 * are runs of 32-bit words folded into texture rows. Textures are kept between frames and remade
 * when their size no longer fits.
 */
#include "macos/hd_gl_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "host/hd_gpu_types.h"
#include "host/hd_scene.h"
#include "macos/gl_context.h"
#include "platform/paths.h"

namespace {

namespace g = qel1_hd_gpu;

constexpr int kRecordWidth = 2048;
// At four words per material, one row holds 1024 materials. compose sends the record and art
// widths to the programs as uniforms but not this one, so check the shader library before changing
// it.
constexpr int kMaterialWidth = 4096;

// The record layout as GLSL definitions, from the constants the processor
// side fills the record with.
std::string layout_defines() {
  const struct {
    const char* name;
    size_t value;
  } kOffsets[] = {
      {"WIDTH", g::kWidth},
      {"OBJECT_COUNT", g::kObjectCount},
      {"ART_PIXEL_COUNT", g::kArtPixelCount},
      {"LAYER_WIDTHS", g::kLayerWidths},
      {"LAYER_HEIGHTS", g::kLayerHeights},
      {"BLOCK_MATERIAL", g::kBlockMaterial},
      {"BLOCK_HAS", g::kBlockHas},
      {"BLOCK_ALTERNATE", g::kBlockAlternate},
      {"BLOCK_MASK", g::kBlockMask},
      {"COLOR_MAP", g::kColorMap},
      {"LAYER_COLOR", g::kLayerColor},
      {"LAYER_COLOR_STRIDE", g::kLayerColorStride},
      {"LAYER_SOURCE", g::kLayerSource},
      {"LAYER_SOURCE_STRIDE", g::kLayerSourceStride},
      {"LINE_HOFS", g::kLineHofs},
      {"LINE_VOFS", g::kLineVofs},
      {"LINE_MAIN", g::kLineMain},
      {"LINE_MATH", g::kLineMath},
      {"LINE_FIXED", g::kLineFixed},
      {"LINE_BACKDROP", g::kLineBackdrop},
      {"HIGH_BACKDROP", g::kHighBackdrop},
      {"PALETTE", g::kPalette},
      {"NATIVE", g::kNative},
      {"OBJECTS", g::kObjects},
      {"BRIGHTNESS", g::kBrightness},
      {"FIXED_BYTES", g::kFixedBytes},
  };
  std::string out;
  for (const auto& o : kOffsets) out += "#define QEL1_HD_" + std::string(o.name) + " " + std::to_string(o.value) + "\n";
  return out;
}

GLuint integer_texture(GLenum internal, int width, int height) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Integer textures cannot be filtered, and the default minifying filter expects mipmaps. Without
  // nearest filtering and a maximum level of 0 the texture would be incomplete and could not be
  // sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, internal == GL_R8UI ? GL_RED_INTEGER : GL_RED_INTEGER,
               internal == GL_R8UI ? GL_UNSIGNED_BYTE : GL_UNSIGNED_INT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

// Uploads words into an R32UI texture `width` words wide (the last row padded).
void upload_words(GLuint texture, int width, const uint32_t* words, size_t count) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // Unpack settings belong to the context, so values left by other code would skew the rows read
  // here.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const size_t full = count / static_cast<size_t>(width);
  if (full > 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, static_cast<GLsizei>(full), GL_RED_INTEGER, GL_UNSIGNED_INT, words);
  }
  const size_t rest = count - full * static_cast<size_t>(width);
  if (rest > 0) {
    // GL reads a full row from memory, so a short tail goes through a zero-filled row rather than
    // reading past the end of words. With width 2048 and 5000 words, two full rows go up directly
    // and the last 904 words are padded.
    std::vector<uint32_t> row(static_cast<size_t>(width), 0);
    memcpy(row.data(), words + full * static_cast<size_t>(width), rest * 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(full), width, 1, GL_RED_INTEGER, GL_UNSIGNED_INT,
                    row.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void bind_unit(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

void set_int(GLuint program, const char* name, int value) {
  // The location is -1 when the linker dropped a uniform that the program does not use, so one
  // list of names can serve the three programs.
  const GLint at = glGetUniformLocation(program, name);
  if (at >= 0) glUniform1i(at, value);
}

void set_float(GLuint program, const char* name, float value) {
  const GLint at = glGetUniformLocation(program, name);
  if (at >= 0) glUniform1f(at, value);
}

}  // namespace

std::string Qel1HdGlRenderer::defaultShaderPath() {
  const std::string dir = platform_executable_dir();
  return (dir.empty() ? std::string(".") : dir) + "/shaders/macos_hd_scene.glsl";
}

Qel1HdGlRenderer* Qel1HdGlRenderer::create(const Qel1GlContext* context, const char* shader_path, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  auto fail = [error](const std::string& why) -> Qel1HdGlRenderer* {
    *error = why;
    return nullptr;
  };
  if (context == nullptr) return fail("no OpenGL context");
  const uint32_t count = Qel1HdSceneResidentCount();
  const uint64_t bytes = Qel1HdSceneResidentBytes();
  if (count == 0 || bytes == 0) return fail("resident pack unavailable");
  // The caller's path, else QEL1_HD_METAL_SHADER, else the file beside the
  // executable.
  const char* env_path = getenv("QEL1_HD_METAL_SHADER");
  // An empty environment value counts as unset, but a non-null shader_path is taken as it is, even
  // when empty.
  const std::string path = shader_path != nullptr                           ? std::string(shader_path)
                           : env_path != nullptr && env_path[0] != '\0' ? std::string(env_path)
                                                                          : defaultShaderPath();
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the shader library " + path);
  std::stringstream text;
  text << in.rdbuf();

  // Owned by r until the end, so each early return below also deletes the GL objects made so far.
  std::unique_ptr<Qel1HdGlRenderer> r(new (std::nothrow) Qel1HdGlRenderer());
  if (r == nullptr) return fail("out of memory");
  // Drains errors left by earlier GL calls; otherwise the check after the upload would blame them
  // on the pack.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &r->max_texture_);
  const int limit = std::min(r->max_texture_, 16384);
  const uint64_t words = bytes / 4;
  r->art_width_ = limit;
  // Rounds up to whole rows: with a limit of 16384, 16385 words need two rows.
  const uint64_t art_rows = (words + static_cast<uint64_t>(limit) - 1) / static_cast<uint64_t>(limit);
  const uint64_t material_rows = (4ull * count + kMaterialWidth - 1) / kMaterialWidth;
  if (art_rows > static_cast<uint64_t>(limit) || material_rows > static_cast<uint64_t>(limit) || limit < kMaterialWidth) {
    return fail("the pack's art exceeds the context's texture limits");
  }
  r->art_words_ = static_cast<int>(words);
  r->material_count_ = static_cast<int>(count);

  // The same library text is compiled four times, once for the vertex stage and once per pass;
  // only the defines before it and the main function after it differ.
  const std::string prologue = std::string(Qel1GlShaderPrologue(context)) + layout_defines();
  const std::string library = text.str();
  std::string log;
  const GLuint vertex = Qel1GlCompileShader(GL_VERTEX_SHADER,
                                prologue + "#define QEL1_VERTEX_STAGE 1\n" + library + "\nvoid main() { qel1_vertex(); }\n",
                                &log);
  if (vertex == 0) return fail(path + ": vertex stage: " + log);
  // The oracle pass draws into an unsigned integer texture, so its output has to be uvec4; the
  // other two write ordinary colours.
  const char* kPasses[3][2] = {{"hd_oracle", "uvec4"}, {"hd_compose", "vec4"}, {"hd_polish", "vec4"}};
  for (int i = 0; i < 3; ++i) {
    const std::string source = prologue + library + "\nout " + kPasses[i][1] + " qel1_out;\nvoid main() { qel1_out = " +
                               kPasses[i][0] + "(); }\n";
    const GLuint fragment = Qel1GlCompileShader(GL_FRAGMENT_SHADER, source, &log);
    if (fragment == 0) {
      glDeleteShader(vertex);
      return fail(path + ": " + kPasses[i][0] + ": " + log);
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // Stored before the link check so that the destructor deletes a program that failed to link.
    r->programs_[i] = program;
    if (ok != GL_TRUE) {
      glDeleteShader(vertex);
      return fail(path + ": " + kPasses[i][0] + ": " + Qel1GlProgramLog(program));
    }
  }
  glDeleteShader(vertex);
  // A core profile context refuses to draw without a bound vertex array, even though no attributes
  // are set up here.
  glGenVertexArrays(1, &r->vertex_array_);

  // The resident art and the material table, once.
  r->art_ = integer_texture(GL_R32UI, limit, static_cast<int>(std::max<uint64_t>(art_rows, 1)));
  r->materials_ = integer_texture(GL_R32UI, kMaterialWidth, static_cast<int>(std::max<uint64_t>(material_rows, 1)));
  std::vector<uint32_t> art;
  std::vector<uint32_t> table(4ull * count, 0);
  if (!(art.max_size() > words)) return fail("out of memory");
  art.reserve(static_cast<size_t>(words));
  for (uint32_t i = 0; i < count; ++i) {
    int w = 0, h = 0;
    const uint32_t* pixels = Qel1HdSceneResidentPixels(i, &w, &h);
    if (pixels == nullptr) return fail("resident pack changed while uploading");
    // The offset is counted in pixels and must be taken before the insert. After a first entry of
    // 128 x 64, the second starts at 8192. The fourth word stays 0.
    table[4 * i] = static_cast<uint32_t>(art.size());
    table[4 * i + 1] = static_cast<uint32_t>(w);
    table[4 * i + 2] = static_cast<uint32_t>(h);
    art.insert(art.end(), pixels, pixels + static_cast<size_t>(w) * h);
  }
  upload_words(r->art_, limit, art.data(), art.size());
  upload_words(r->materials_, kMaterialWidth, table.data(), table.size());
  if (glGetError() != GL_NO_ERROR) return fail("OpenGL error while uploading the pack");
  return r.release();
}

// Needs the context current, as it deletes GL names. It also serves a half-built renderer from
// create, hence the zero checks.
Qel1HdGlRenderer::~Qel1HdGlRenderer() {
  for (GLuint p : programs_) {
    if (p != 0) glDeleteProgram(p);
  }
  if (vertex_array_ != 0) glDeleteVertexArrays(1, &vertex_array_);
  const GLuint textures[] = {record_, art_, materials_, mask_};
  for (GLuint t : textures) {
    if (t != 0) glDeleteTextures(1, &t);
  }
  if (mask_framebuffer_ != 0) glDeleteFramebuffers(1, &mask_framebuffer_);
}

// Puts the record into a texture 2048 words wide. The texture only grows: a smaller record
// overwrites the leading rows and leaves the rest, which saves remaking it when the object art
// varies from frame to frame.
bool Qel1HdGlRenderer::upload_record(const uint8_t* record, size_t bytes) {
  const size_t words = (bytes + 3) / 4;
  const int rows = static_cast<int>((words + kRecordWidth - 1) / kRecordWidth);
  if (rows > max_texture_) return false;
  if (record_ == 0 || rows > record_rows_) {
    if (record_ != 0) glDeleteTextures(1, &record_);
    record_ = integer_texture(GL_R32UI, kRecordWidth, rows);
    record_rows_ = rows;
  }
  upload_words(record_, kRecordWidth, reinterpret_cast<const uint32_t*>(record), bytes / 4);
  return true;
}

Qel1GlTextureRef Qel1HdGlRenderer::compose(const Qel1HdMetalFrame* frame) {
  if (frame == nullptr || frame->snapshot == nullptr) return nullptr;
  const uint8_t* record = frame->snapshot;
  uint32_t W = 0, art_count = 0;
  memcpy(&W, record + g::kWidth, 4);
  memcpy(&art_count, record + g::kArtPixelCount, 4);
  // The fixed part plus one word per object art pixel, counting at least one. Only this much is
  // uploaded, even when the snapshot is longer.
  const size_t needed = g::kFixedBytes + 4 * static_cast<size_t>(std::max<uint32_t>(art_count, 1));
  if (frame->snapshot_bytes < g::kFixedBytes || needed > frame->snapshot_bytes) return nullptr;
  // The native width may run from 256 to 342 and the height is 224, so a frame of W 342 must be
  // 1368 x 896.
  if (W < 256 || W > 342 || frame->width != 4 * W || frame->height != 896) return nullptr;
  while (glGetError() != GL_NO_ERROR) {
  }
  if (!upload_record(record, needed)) return nullptr;
  // The mask has one texel per native pixel and so depends on W. The framebuffer name is kept and
  // the new texture attached to it.
  if (mask_ == 0 || mask_width_ != static_cast<int>(W)) {
    if (mask_ != 0) glDeleteTextures(1, &mask_);
    if (mask_framebuffer_ == 0) glGenFramebuffers(1, &mask_framebuffer_);
    mask_ = integer_texture(GL_R8UI, static_cast<int>(W), 224);
    glBindFramebuffer(GL_FRAMEBUFFER, mask_framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mask_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return nullptr;
    mask_width_ = static_cast<int>(W);
  }
  Qel1GlPasses maker;
  maker.max_texture_size = max_texture_;
  // The same texture is drawn again while the width holds, so a reference returned earlier shows
  // the newer picture after the next call.
  if (picture_ == nullptr || picture_->width != static_cast<int>(frame->width)) {
    picture_ = maker.new_texture(SoftGpuPixelFormat::kBGRA8Unorm, static_cast<int>(frame->width), 896, false);
    if (picture_ == nullptr) return nullptr;
  }
  const bool polish = frame->polish > 0 || frame->finish > 0;
  // A failure here is not fatal: polished_ stays null and the unfiltered picture is returned.
  if (polish && (polished_ == nullptr || polished_->width != static_cast<int>(frame->width))) {
    polished_ = maker.new_texture(SoftGpuPixelFormat::kBGRA8Unorm, static_cast<int>(frame->width), 896, false);
  }
  maker.vertex_array = 0;  // owns nothing of ours

  // Blending left on by other passes would mix the picture with the target's old contents.
  glDisable(GL_BLEND);
  glBindVertexArray(vertex_array_);
  auto use = [&](GLuint program) {
    // Uniform values are stored per program and set on the current one, so each program must be
    // made current first and given the full list.
    glUseProgram(program);
    set_int(program, "qel1_record", 0);
    set_int(program, "qel1_art", 1);
    set_int(program, "qel1_materials", 2);
    set_int(program, "qel1_mask", 3);
    set_int(program, "qel1_picture", 4);
    set_int(program, "qel1_record_width", kRecordWidth);
    set_int(program, "qel1_art_width", art_width_);
    set_int(program, "qel1_material_count", material_count_);
    set_int(program, "qel1_art_words", art_words_);
    set_float(program, "qel1_polish", frame->polish);
    set_float(program, "qel1_finish", frame->finish);
  };
  bind_unit(0, record_);
  bind_unit(1, art_);
  bind_unit(2, materials_);
  // The mask and the picture are drawn into before they are read. Leaving them bound for sampling
  // meanwhile would risk a feedback loop, so each is bound just after its own pass.
  bind_unit(3, 0);
  bind_unit(4, 0);

  // Oracle: the mask.
  glBindFramebuffer(GL_FRAMEBUFFER, mask_framebuffer_);
  // One fragment per native pixel here; the compose viewport below has sixteen for each, and the
  // polish pass keeps that viewport.
  glViewport(0, 0, static_cast<GLsizei>(W), 224);
  use(programs_[0]);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Compose: the picture.
  bind_unit(3, mask_);
  glBindFramebuffer(GL_FRAMEBUFFER, picture_->framebuffer);
  glViewport(0, 0, picture_->width, 896);
  use(programs_[1]);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  Qel1GlTextureRef result = picture_;
  if (polish && polished_ != nullptr) {
    bind_unit(4, picture_->name);
    glBindFramebuffer(GL_FRAMEBUFFER, polished_->framebuffer);
    use(programs_[2]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    result = polished_;
  }
  // Counts down so that unit 0 is the active one afterwards.
  for (int unit = 4; unit >= 0; --unit) bind_unit(unit, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Errors were drained on entry, so one found here came from this call, and the picture is
  // withheld.
  if (glGetError() != GL_NO_ERROR) return nullptr;
  return result;
}
