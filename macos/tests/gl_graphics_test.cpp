// The presenter's graphics passes on OpenGL (Mesa's software driver under a
// private Xvfb) against the software GPU, which is the reference: every pass
// on a table of inputs, then whole chains (upscalers, CRT presets, HD finish,
// the cache, the window's framebuffer) must agree to within one step of 8-bit
// rounding per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "macos/gl_graphics.h"
#include "macos/graphics_passes.h"
#include "macos/graphics_settings.h"
#include "macos/metal_graphics.h"
#include "macos/presentation.h"
#include "macos/tests/gl_window.h"
#include "platform/soft_gpu.h"
#include "testsupport/test_env.h"

namespace {

// The software and OpenGL textures take the same format enum, so one constant describes both sides
// of a comparison. The format also decides which comparison a pass goes through: compare_bgra for
// this one, compare_floats otherwise.
constexpr SoftGpuPixelFormat kBgra = SoftGpuPixelFormat::kBGRA8Unorm;
constexpr SoftGpuPixelFormat kFloat = SoftGpuPixelFormat::kRGBA16Float;

// Unsigned arithmetic wraps by definition, so the result depends on the three arguments alone. The
// test inputs are therefore the same on each run, and a reported mismatch can be reproduced.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// A picture with what the passes react to: flat areas, two-colour dithers,
// staircase edges of several slopes and noise.
std::vector<uint32_t> picture(int w, int h, uint32_t seed) {
  static const uint32_t kPalette[6] = {0xFF000000u, 0xFFFFFFFFu, 0xFF20C040u, 0xFFE03020u, 0xFF3050F0u, 0xFF808080u};
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Cells are 12 by 10 pixels and the seed shifts which kind of content a cell gets. With seed
      // 1, pixel (30, 25) gives 2 + 2 + 1 = 5, and 5 % 4 selects region 1, the edges.
      const int region = (x / 12 + y / 10 + static_cast<int>(seed)) % 4;
      uint32_t c;
      if (region == 0) {
        // A one-pixel checkerboard of two palette colours, the pattern the dither handling has to
        // recognise.
        c = kPalette[((x + y) & 1) != 0 ? 2 : 4];
      } else if (region == 1) {
        // The slope changes with pairs of cells, 1 to 3, and the halving is an integer division,
        // which makes the stairs uneven. At (30, 25) the slope is 2, so 6 - 2 * 5 / 2 = 1 is above
        // 0 and the pixel is palette entry 1.
        const int slope = 1 + (x / 24) % 3;
        c = kPalette[(x % 12) - slope * (y % 10) / 2 > 0 ? 1 : 3];
      } else if (region == 2) {
        // Dividing the coordinates before hashing gives blocks up to 3 by 2 pixels of one palette
        // colour, the flat areas.
        c = kPalette[hash(static_cast<uint32_t>(x / 3), static_cast<uint32_t>(y / 2), seed) % 6];
      } else {
        // Noise per pixel. The alpha byte is forced to opaque, as in the palette, so the uploaded
        // pictures never contain transparency.
        c = 0xFF000000u | (hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) & 0xFFFFFFu);
      }
      out[static_cast<size_t>(y) * w + x] = c;
    }
  }
  return out;
}

// RGBA floats that 16-bit float holds exactly (multiples of 1/1024), up to
// `top` (values above 1 appear where top exceeds 1).
std::vector<float> plane(int w, int h, uint32_t seed, float top) {
  std::vector<float> out(static_cast<size_t>(w) * h * 4);
  // The truncation keeps values at or below top: 1.3 gives 1331 steps, so the largest value is
  // 1331 / 1024, about 1.2998. Half floats step by 1/1024 between 1 and 2, so a top above 2 would
  // lose the exactness that lets both GPUs start from equal inputs.
  const uint32_t steps = static_cast<uint32_t>(top * 1024.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Smooth rows with a bright line now and then, like a beam's input.
        const uint32_t n = hash(static_cast<uint32_t>(x / 2 + c), static_cast<uint32_t>(y), seed) % (steps + 1);
        // The channel index is added to x / 2 inside the hash, so values hold for two pixels
        // across and a channel repeats its neighbour's values two pixels further on, while rows
        // are unrelated.
        out[4 * (static_cast<size_t>(y) * w + x) + c] = static_cast<float>(n) / 1024.0f;
      }
      out[4 * (static_cast<size_t>(y) * w + x) + 3] = 1.0f;
    }
  }
  return out;
}

// Outcome of comparing two images. The count is of pixels, not channels, and covers those more
// than one step apart; first describes the earliest of them in row order and stays empty when
// there is none.
struct Mismatch {
  int count = 0;
  int worst = 0;
  std::string first;
};

// Both images are rows from the top without padding, and gl must hold at least w * h pixels. The
// shifts stop before 24, so alpha is not compared.
Mismatch compare_bgra(const uint32_t* soft, const std::vector<uint32_t>& gl, int w, int h) {
  Mismatch m;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t a = soft[static_cast<size_t>(y) * w + x];
      const uint32_t b = gl[static_cast<size_t>(y) * w + x];
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        m.worst = std::max(m.worst, d);
        // One step is allowed because the two GPUs may round the same exact value to neighbouring
        // bytes: 0x7F against 0x80 passes, 0x7F against 0x81 is a mismatch.
        if (d > 1) {
          if (m.count == 0) {
            char text[128];
            snprintf(text, sizeof(text), "(%d, %d): software %06X, OpenGL %06X", x, y, a & 0xFFFFFFu, b & 0xFFFFFFu);
            m.first = text;
          }
          ++m.count;
          // Leaving the channel loop here keeps a pixel with several wrong channels from being
          // counted more than once.
          break;
        }
      }
    }
  }
  return m;
}

// The float counterpart of compare_bgra for four floats per pixel, again leaving alpha out.
Mismatch compare_floats(const float* soft, const std::vector<float>& gl, int w, int h) {
  Mismatch m;
  for (int i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Scaling by 255 applies the same tolerance as for 8-bit targets. A pair 0.500 and 0.503 is
      // 0.765 steps apart and passes; 0.500 and 0.505 is 1.275 steps apart and counts.
      const float d = std::fabs(soft[4 * i + c] - gl[4 * i + c]) * 255.0f;
      m.worst = std::max(m.worst, static_cast<int>(std::ceil(d)));
      if (d > 1.0f) {
        if (m.count == 0) {
          char text[128];
          snprintf(text, sizeof(text), "(%d, %d) channel %d: software %.6f, OpenGL %.6f", i % w, i / w, c,
                   soft[4 * i + c], gl[4 * i + c]);
          m.first = text;
        }
        ++m.count;
        break;
      }
    }
  }
  return m;
}

// The window with its context and the OpenGL presenter are created once and shared by the suite,
// so caches and upload slots carry over from test to test. The software device is new for each
// test. A test must therefore leave no upload slot busy behind it.
class GlGraphics : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = new gl_test::GlWindow();
    // An early return leaves graphics_ null and the reason in why_. Nothing is asserted here;
    // SetUp looks at the outcome and decides between skipping and failing.
    if (!window_->open(1197, 672, &why_)) return;
    graphics_ = Qel1GlGraphics::create(window_->context(), nullptr, &why_);
  }
  static void TearDownTestSuite() {
    // The presenter goes first because it was created on the context that belongs to the window.
    delete graphics_;
    graphics_ = nullptr;
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    // A machine where no X server can be started skips the tests, but a server without a usable
    // context or presenter is a failure. The order matters: with no server the assertions below
    // would fail instead of skipping.
    if (window_->no_server()) GTEST_SKIP() << "no X server could be started: " << why_;
    ASSERT_NE(window_->context(), nullptr) << why_;
    ASSERT_NE(graphics_, nullptr) << why_;
    device_ = soft_gpu_device_create(-1);
    ASSERT_NE(device_, nullptr);
  }
  // GoogleTest calls this after a skipped or failed SetUp as well, when device_ may still be null.
  // Textures and presenters local to a test body are already gone by then, so none of them
  // outlives its device.
  void TearDown() override { soft_gpu_device_destroy(device_); }

  // The stride is in bytes, four per pixel, with no padding between rows.
  SoftGpuTextureRef soft_picture(int w, int h, const std::vector<uint32_t>& pixels) {
    SoftGpuTextureRef t = soft_gpu_new_texture(device_, kBgra, w, h, true, false);
    soft_gpu_texture_replace(t.get(), pixels.data(), static_cast<size_t>(w) * 4);
    return t;
  }
  // Writes straight into the texture's float storage, so rgba must have exactly w * h * 4
  // elements, as plane() produces.
  SoftGpuTextureRef soft_plane(int w, int h, const std::vector<float>& rgba) {
    SoftGpuTextureRef t = soft_gpu_new_texture(device_, kFloat, w, h, false, true);
    memcpy(t->rgba, rgba.data(), rgba.size() * sizeof(float));
    return t;
  }
  // EXPECT is used because GoogleTest's ASSERT macros return without a value and cannot stand in a
  // function that returns a texture. After a failed upload the test carries on with the texture
  // and has the failure recorded.
  Qel1GlTextureRef gl_picture(int w, int h, const std::vector<uint32_t>& pixels) {
    Qel1GlTextureRef t = graphics_->gpu().new_texture(kBgra, w, h, true);
    EXPECT_TRUE(Qel1GlPasses::replace(t, pixels.data(), static_cast<size_t>(w) * 4));
    return t;
  }
  Qel1GlTextureRef gl_plane(int w, int h, const std::vector<float>& rgba) {
    Qel1GlTextureRef t = graphics_->gpu().new_texture(kFloat, w, h, false);
    EXPECT_TRUE(Qel1GlGraphics::writeFloats(t, rgba.data()));
    return t;
  }

  static gl_test::GlWindow* window_;
  static Qel1GlGraphics* graphics_;
  static std::string why_;
  SoftGpuDevice* device_ = nullptr;
};

gl_test::GlWindow* GlGraphics::window_ = nullptr;
Qel1GlGraphics* GlGraphics::graphics_ = nullptr;
std::string GlGraphics::why_;

// ---------------------------------------------------------------------------
// Each pass

struct Input {
  // Selects the generator as well as the texture format: plane() for floats, picture() for 8-bit
  // sources. With false, top is not read.
  bool is_float;
  int w, h;
  float top;  // float inputs: the largest value
};

// One row of the pass table. Trailing members left out of a row are value-initialised, so
// compose_inputs is false unless a row says otherwise.
struct PassCase {
  const char* tag;
  int pipeline;
  Input source;
  int out_w, out_h;
  SoftGpuViewport viewport;  // width 0: the whole target
  std::vector<std::pair<int, float>> words;
  bool compose_inputs;  // glow and halo textures in slots 1 and 2
};

// Parameters not named by the case stay zero. The output size is that of the viewport, not of the
// target: the letterboxed row passes 1442 by 1080 although its target is 1920 by 1080. The case's
// own words are written last and would win over the four sizes.
Qel1PassParameters block(const PassCase& c, const SoftGpuViewport& viewport) {
  Qel1PassParameters p{};
  p.words[kPassSourceWidth] = static_cast<float>(c.source.w);
  p.words[kPassSourceHeight] = static_cast<float>(c.source.h);
  p.words[kPassOutputWidth] = static_cast<float>(viewport.width);
  p.words[kPassOutputHeight] = static_cast<float>(viewport.height);
  for (const auto& [word, value] : c.words) p.words[word] = value;
  return p;
}

// The sizes are shaped to what a pass does: lines widen but keep the row count, beam adds rows but
// keeps the width, blur and finish keep both. Down rounds towards zero, 1197 by 672 becoming 299
// by 168. Offsets and odd sizes exercise the texel arithmetic; 239 + 1442 + 239 fills a width of
// 1920.
const PassCase kPassCases[] = {
    {"flat nearest 342x224 up to a window", kQel1PipelineFlat, {false, 342, 224, 0}, 1197, 672, {}, {{kPassMode, 0}}},
    {"flat nearest letterboxed", kQel1PipelineFlat, {false, 256, 224, 0}, 1920, 1080, {239, 0, 1442, 1080, 0, 1},
     {{kPassMode, 0}}},
    {"flat nearest down", kQel1PipelineFlat, {false, 256, 224, 0}, 128, 90, {}, {{kPassMode, 0}}},
    {"flat bilinear", kQel1PipelineFlat, {false, 342, 224, 0}, 1000, 700, {}, {{kPassMode, 1}}},
    {"flat bilinear odd", kQel1PipelineFlat, {false, 7, 5, 0}, 33, 17, {3, 2, 29, 13, 0, 1}, {{kPassMode, 1}}},
    {"flat sharp bilinear", kQel1PipelineFlat, {false, 308, 224, 0}, 1437, 900, {}, {{kPassMode, 3}}},
    {"flat sharp bilinear below 2x", kQel1PipelineFlat, {false, 342, 224, 0}, 500, 300, {}, {{kPassMode, 3}}},
    {"reconstruct level 0", kQel1PipelineReconstruct, {false, 96, 64, 0}, 400, 300, {}, {{kPassMode, 0}, {kPassStrength, 1}, {kPassSoftness, 0.5f}, {kPassShading, 0.6f}}},
    {"reconstruct level 1 dither", kQel1PipelineReconstruct, {false, 96, 64, 0}, 384, 256, {}, {{kPassMode, 1}, {kPassStrength, 0.7f}, {kPassSoftness, 0}, {kPassShading, 0}}},
    {"reconstruct level 2 diagonals", kQel1PipelineReconstruct, {false, 96, 64, 0}, 500, 333, {}, {{kPassMode, 2}, {kPassStrength, 1}, {kPassSoftness, 0.3f}, {kPassShading, 0.6f}}},
    {"reconstruct level 3", kQel1PipelineReconstruct, {false, 120, 80, 0}, 640, 480, {}, {{kPassMode, 3}, {kPassStrength, 1}, {kPassSoftness, 0.5f}, {kPassShading, 0.6f}}},
    {"reconstruct level 4 soft", kQel1PipelineReconstruct, {false, 120, 80, 0}, 600, 400, {20, 10, 560, 380, 0, 1}, {{kPassMode, 4}, {kPassStrength, 0.5f}, {kPassSoftness, 1}, {kPassShading, 1}}},
    {"lines sharp", kQel1PipelineLines, {false, 342, 224, 0}, 1197, 224, {}, {{kPassBeamSharpness, 0.05f}}},
    {"lines soft", kQel1PipelineLines, {false, 256, 224, 0}, 700, 224, {}, {{kPassBeamSharpness, 0.4f}}},
    {"beam narrow", kQel1PipelineBeam, {true, 400, 224, 1.0f}, 400, 672, {}, {{kPassBeamMinWidth, 0.2f}, {kPassBeamMaxWidth, 0.35f}, {kPassScanlineVisibility, 1}}},
    {"beam wide and above one", kQel1PipelineBeam, {true, 300, 224, 1.3f}, 300, 1080, {}, {{kPassBeamMinWidth, 0.3f}, {kPassBeamMaxWidth, 0.6f}, {kPassScanlineVisibility, 0.6f}}},
    {"beam without scanlines", kQel1PipelineBeam, {true, 200, 100, 1.0f}, 200, 250, {}, {{kPassBeamMinWidth, 0.25f}, {kPassBeamMaxWidth, 0.5f}, {kPassScanlineVisibility, 0}}},
    {"down by 4", kQel1PipelineDown, {true, 1197, 672, 1.2f}, 299, 168, {}, {}},
    {"down by 4, odd", kQel1PipelineDown, {true, 1442, 1077, 1.0f}, 360, 269, {}, {}},
    {"down by 16 from a quarter", kQel1PipelineDown, {true, 299, 168, 1.0f}, 74, 10, {}, {}},
    {"blur across", kQel1PipelineBlur, {true, 299, 168, 1.2f}, 299, 168, {}, {{kPassBlurX, 1}, {kPassBlurY, 0}}},
    {"blur down", kQel1PipelineBlur, {true, 74, 42, 1.0f}, 74, 42, {}, {{kPassBlurX, 0}, {kPassBlurY, 1}}},
    {"compose grille", kQel1PipelineCompose, {true, 800, 450, 1.0f}, 800, 450, {}, {{kPassGlow, 0.2f}, {kPassHalation, 0.1f}, {kPassCurvatureX, 0.03f}, {kPassCurvatureY, 0.04f}, {kPassCornerX, 0.02f}, {kPassCornerY, 0.03f}, {kPassMaskFamily, 1}, {kPassMaskPitch, 3}, {kPassMaskAmount, 0.25f}, {kPassMaskGain, 1.3f}, {kPassBeamConstant, 0.9f}}, true},
    {"compose slot with origin", kQel1PipelineCompose, {true, 640, 480, 1.3f}, 640, 480, {}, {{kPassGlow, 0.35f}, {kPassHalation, 0.2f}, {kPassCurvatureX, 0.08f}, {kPassCurvatureY, 0.1f}, {kPassCornerX, 0.05f}, {kPassCornerY, 0.07f}, {kPassMaskFamily, 2}, {kPassMaskPitch, 5}, {kPassMaskAmount, 0.4f}, {kPassMaskGain, 1.6f}, {kPassBeamConstant, 0.9f}, {kPassOriginX, 239}, {kPassOriginY, 3}}, true},
    {"compose flat tube in a viewport", kQel1PipelineCompose, {true, 500, 300, 1.0f}, 700, 400, {100, 50, 500, 300, 0, 1}, {{kPassMaskGain, 1}, {kPassBeamConstant, 0.9f}}, true},
    {"finish light", kQel1PipelineFinish, {false, 342, 896, 0}, 342, 896, {}, {{kPassStrength, 0.33f}}},
    {"finish full", kQel1PipelineFinish, {false, 1368, 896, 0}, 1368, 896, {}, {{kPassStrength, 1}}},
};

TEST_F(GlGraphics, EveryPassMatchesTheSoftwareGpuOnATableOfInputs) {
  for (const PassCase& c : kPassCases) {
    SCOPED_TRACE(c.tag);
    // The target format comes from the pipeline table, so a row cannot state one that disagrees
    // with its pipeline.
    const SoftGpuPixelFormat format = kQel1PipelineSpecs[c.pipeline].format;
    const SoftGpuViewport viewport =
        c.viewport.width > 0 ? c.viewport : SoftGpuViewport{0, 0, double(c.out_w), double(c.out_h), 0, 1};
    const Qel1PassParameters params = block(c, viewport);
    // Varies the content between pipelines and output widths while keeping it fixed from run to
    // run.
    const uint32_t seed = static_cast<uint32_t>(c.pipeline * 31 + c.out_w);

    // Slots 1 and 2 stay null for passes with a single input, on both sides alike.
    SoftGpuTextureRef soft_src[3];
    Qel1GlTextureRef gl_src[3];
    if (c.source.is_float) {
      // One vector feeds both uploads, so a difference in the results can only arise after this
      // point.
      const std::vector<float> values = plane(c.source.w, c.source.h, seed, c.source.top);
      soft_src[0] = soft_plane(c.source.w, c.source.h, values);
      gl_src[0] = gl_plane(c.source.w, c.source.h, values);
    } else {
      const std::vector<uint32_t> pixels = picture(c.source.w, c.source.h, seed);
      soft_src[0] = soft_picture(c.source.w, c.source.h, pixels);
      gl_src[0] = gl_picture(c.source.w, c.source.h, pixels);
    }
    if (c.compose_inputs) {
      // The glow is a quarter and the halo a sixteenth of the output, rounded down: an 800 by 450
      // target gets 200 by 112 and 50 by 28.
      const int sizes[2][2] = {{c.out_w / 4, c.out_h / 4}, {c.out_w / 16, c.out_h / 16}};
      for (int i = 0; i < 2; ++i) {
        const std::vector<float> values = plane(sizes[i][0], sizes[i][1], seed + 7 + i, 1.0f);
        soft_src[i + 1] = soft_plane(sizes[i][0], sizes[i][1], values);
        gl_src[i + 1] = gl_plane(sizes[i][0], sizes[i][1], values);
      }
    }

    const char* name = kQel1PipelineSpecs[c.pipeline].function;
    // The software function is looked up under the name from the same pipeline table. The pass
    // below stores the address of this object, so it has to live until the pass has run.
    const SoftGpuPipeline pipeline{name, Qel1ShaderLibraryFind(Qel1GraphicsShaderLibrary(), name), format};
    SoftGpuRenderPass pass{};
    pass.pipeline = &pipeline;
    pass.target = soft_gpu_new_texture(device_, format, c.out_w, c.out_h, false, true);
    pass.viewport = viewport;
    for (int i = 0; i < 3; ++i) pass.textures[i] = soft_src[i];
    // Both sides receive the same parameter words, here by copy and in the OpenGL encode through
    // params.
    memcpy(pass.params, params.words, sizeof(params.words));
    pass.param_words = kPassWordCount;
    ASSERT_TRUE(soft_gpu_run_pass(device_, pass));

    Qel1GlTextureRef target = graphics_->gpu().new_texture(format, c.out_w, c.out_h, false);
    ASSERT_NE(target, nullptr);
    Qel1GlCommandBuffer buffer;
    graphics_->gpu().encode(c.pipeline, target, viewport, gl_src[0], gl_src[1], gl_src[2], params, &buffer);
    // The order is encode, commit, wait, then read back. Reading before the wait could see a
    // target that is not finished, and the error is checked first so that a failed pass is not
    // reported as wrong pixels.
    buffer.commit();
    ASSERT_TRUE(buffer.wait());
    ASSERT_EQ(buffer.error(), nullptr);

    Mismatch m;
    // The software result lies in a different member for each format, so the format also chooses
    // where to read it.
    if (format == kBgra) {
      std::vector<uint32_t> gl;
      ASSERT_TRUE(Qel1GlGraphics::readPixels(target, &gl));
      m = compare_bgra(pass.target->bgra, gl, c.out_w, c.out_h);
    } else {
      std::vector<float> gl;
      ASSERT_TRUE(Qel1GlGraphics::readFloats(target, &gl));
      m = compare_floats(pass.target->rgba, gl, c.out_w, c.out_h);
    }
    // EXPECT lets the loop go on to the remaining rows after a mismatch, whereas the assertions
    // above end the whole test. The trace carries the row's tag into either message.
    EXPECT_EQ(m.count, 0) << "pixels off by more than one step; first at " << m.first;
  }
}

// The error is expected as soon as encode returns, with no commit or wait. The source is an
// ordinary 8-bit picture, which leaves the float target as the thing to be rejected.
TEST_F(GlGraphics, APassIntoATargetOfTheWrongFormatFailsItsBuffer) {
  Qel1GlTextureRef source = gl_picture(4, 4, picture(4, 4, 1));
  Qel1GlTextureRef target = graphics_->gpu().new_texture(kFloat, 8, 8, false);
  Qel1GlCommandBuffer buffer;
  graphics_->gpu().encode(kQel1PipelineFlat, target, {0, 0, 8, 8, 0, 1}, source, nullptr, nullptr,
                          Qel1PassParameters{}, &buffer);
  EXPECT_NE(buffer.error(), nullptr);
}

// ---------------------------------------------------------------------------
// Whole chains

struct ChainCase {
  const char* tag;
  int pic_w, pic_h;   // the uploaded picture
  // The picture's size already includes the scale: 1368 by 896 at scale 4 stands for 342 by 224.
  int scale;          // 4 for an HD picture
  int target_w, target_h;
  // A preset or mask of -1 leaves the settings alone; the other three are copied as they are.
  int display, upscaler, preset, mask, hd_finish;
};

const ChainCase kChainCases[] = {
    {"CRT living room, 16:9 window", 342, 224, 1, 1197, 672, 1, 0, 0, -1, 0},
    {"CRT studio, 1080p", 342, 224, 1, 1920, 1080, 1, 0, 1, -1, 0},
    {"CRT soft, 4:3 picture in 1080p", 256, 224, 1, 1920, 1080, 1, 0, 2, -1, 0},
    {"CRT custom slot mask", 308, 224, 1, 800, 600, 1, 0, 3, 3, 0},
    {"CRT coarse grille, small", 342, 224, 1, 640, 360, 1, 0, 0, 2, 0},
    {"CRT a six-pixel strip", 342, 224, 1, 200, 6, 1, 0, 0, -1, 0},
    {"CRT HD picture with finish", 1368, 896, 4, 1920, 1080, 1, 0, 0, -1, 33},
    {"flat nearest", 342, 224, 1, 1197, 672, 0, 0, -1, -1, 0},
    {"flat bilinear", 256, 224, 1, 1920, 1080, 0, 1, -1, -1, 0},
    {"flat sharp bilinear", 308, 224, 1, 1280, 720, 0, 3, -1, -1, 0},
    {"reconstruct", 342, 224, 1, 1197, 672, 0, 2, -1, -1, 0},
    {"flat HD with finish", 1368, 896, 4, 1920, 1080, 0, 1, -1, -1, 100},
};

// The order matters: defaults, then the preset, then the single overrides. Applying the preset
// later could replace the values a row asks for.
Qel1GraphicsSettings chain_settings(const ChainCase& c) {
  Qel1GraphicsSettings s;
  Qel1GraphicsDefault(&s);
  s.display = c.display;
  s.upscaler = c.upscaler;
  if (c.preset >= 0) Qel1CrtSettingsApplyPreset(&s.crt, c.preset);
  // The row with preset 3 sets curvature, glow and halation itself, so its result does not hang on
  // what the preset step leaves in them.
  if (c.preset == 3) {
    s.crt.curvature = 100;
    s.crt.glow = 80;
    s.crt.halation = 60;
  }
  if (c.mask >= 0) s.crt.mask = c.mask;
  s.hd_finish = c.hd_finish;
  return s;
}

// The presentation width is worked out for the unscaled picture and scaled up again. For the HD
// rows that is Qel1PresentationWidth(342) * 4 against a height of 896, which keeps the proportions
// of the 342 by 224 picture.
SoftGpuViewport fitted(const ChainCase& c) {
  Qel1Rect fit{};
  Qel1FitPicture(Qel1PresentationWidth(c.pic_w / c.scale) * c.scale, c.pic_h, c.target_w, c.target_h, &fit);
  return SoftGpuViewport{double(fit.x), double(fit.y), double(fit.w), double(fit.h), 0, 1};
}

TEST_F(GlGraphics, WholeChainsMatchTheSoftwareGpuForSizesSettingsAndPresets) {
  std::string error;
  // Declared inside the test so that it is destroyed before TearDown destroys the device it was
  // made on.
  std::unique_ptr<Qel1MetalGraphics> soft(Qel1MetalGraphics::initWithDevice(device_, nullptr, &error));
  ASSERT_NE(soft, nullptr) << error;
  // One presenter on each side goes through all the rows, so textures or cached results left from
  // one size or setting must not show in the next.
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.tag);
    const std::vector<uint32_t> pixels = picture(c.pic_w, c.pic_h, static_cast<uint32_t>(c.target_w));
    const Qel1GraphicsSettings settings = chain_settings(c);
    const SoftGpuViewport viewport = fitted(c);

    SoftGpuTextureRef soft_target = soft_gpu_new_texture(device_, kBgra, c.target_w, c.target_h, false, true);
    SoftGpuCommandBuffer soft_buffer(device_);
    // Both chains start from the same pixels, viewport and settings. They are compared only at the
    // end, so differences that build up over several passes still have to stay within one step.
    ASSERT_TRUE(soft->encodePixels(pixels.data(), c.pic_w, c.pic_h, soft_target, viewport, settings, &soft_buffer));
    soft_buffer.commit();
    ASSERT_EQ(soft_buffer.status(), SoftGpuStatus::kCompleted);

    Qel1GlTextureRef gl_target = graphics_->gpu().new_texture(kBgra, c.target_w, c.target_h, false);
    ASSERT_NE(gl_target, nullptr);
    Qel1GlCommandBuffer buffer;
    ASSERT_TRUE(graphics_->encodePixels(pixels.data(), c.pic_w, c.pic_h, gl_target, viewport, settings, &buffer));
    buffer.commit();
    // Waiting inside the loop also gives the upload slot back. Without it, encodePixels would soon
    // find all slots busy and return false.
    ASSERT_TRUE(buffer.wait());
    ASSERT_EQ(buffer.error(), nullptr);
    std::vector<uint32_t> gl;
    ASSERT_TRUE(Qel1GlGraphics::readPixels(gl_target, &gl));
    const Mismatch m = compare_bgra(soft_target->bgra, gl, c.target_w, c.target_h);
    EXPECT_EQ(m.count, 0) << "pixels off by more than one step; first at " << m.first;
  }
}

TEST_F(GlGraphics, TheCachedRedrawIsOnePassAndShowsTheSamePicture) {
  const ChainCase c = kChainCases[1];
  // No other test draws this size of picture with seed 5, so a cache left by an earlier test
  // cannot match and the first draw has to run the full chain.
  const std::vector<uint32_t> pixels = picture(c.pic_w, c.pic_h, 5);
  const Qel1GraphicsSettings settings = chain_settings(c);
  const SoftGpuViewport viewport = fitted(c);
  Qel1GlTextureRef target = graphics_->gpu().new_texture(kBgra, c.target_w, c.target_h, false);
  std::vector<uint32_t> first;
  std::vector<uint32_t> second;
  {
    Qel1GlCommandBuffer buffer;
    ASSERT_TRUE(graphics_->encodePixels(pixels.data(), c.pic_w, c.pic_h, target, viewport, settings, &buffer));
    EXPECT_EQ(buffer.passes(), 10);  // lines, beam, down, 2 blurs, down, 2 blurs, compose, cached copy
    buffer.commit();
    ASSERT_TRUE(buffer.wait());
    ASSERT_TRUE(Qel1GlGraphics::readPixels(target, &first));
  }
  EXPECT_TRUE(graphics_->cacheValid());
  {
    Qel1GlCommandBuffer buffer;
    ASSERT_TRUE(graphics_->encodePixels(pixels.data(), c.pic_w, c.pic_h, target, viewport, settings, &buffer));
    // With pixels, viewport and settings unchanged, only the final copy from the cache is left to
    // run.
    EXPECT_EQ(buffer.passes(), 1);
    buffer.commit();
    ASSERT_TRUE(buffer.wait());
    ASSERT_TRUE(Qel1GlGraphics::readPixels(target, &second));
  }
  // Exact equality, without the one-step tolerance: the first draw also ended with the copy from
  // the cache, so both pictures come out of the same last pass.
  EXPECT_EQ(first, second);
}

// There are three upload slots. A slot is taken when a buffer is encoded, not when it is
// committed, and is given back once that buffer's commands have completed.
TEST_F(GlGraphics, PendingBuffersHoldTheirUploadSlotsUntilTheirFenceSignals) {
  const std::vector<uint32_t> pixels = picture(64, 48, 3);
  Qel1GraphicsSettings settings;
  Qel1GraphicsDefault(&settings);
  Qel1GlTextureRef target = graphics_->gpu().new_texture(kBgra, 128, 96, false);
  const SoftGpuViewport viewport{0, 0, 128, 96, 0, 1};
  Qel1GlCommandBuffer buffers[4];
  // Encoded but not committed, so slots 0 to 2 are held. Each encode takes a slot of its own
  // although the picture is the same.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 64, 48, target, viewport, settings, &buffers[i]));
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(graphics_->slotBusy(i));
  // With no slot free the encode must refuse rather than overwrite pixels that a pending buffer
  // still needs.
  EXPECT_FALSE(graphics_->encodePixels(pixels.data(), 64, 48, target, viewport, settings, &buffers[3]));
  // The middle buffer finishes first to show that slots are freed individually and not in the
  // order they were taken.
  buffers[1].commit();
  ASSERT_TRUE(buffers[1].wait());
  EXPECT_TRUE(graphics_->slotBusy(0));
  EXPECT_FALSE(graphics_->slotBusy(1));
  EXPECT_TRUE(graphics_->slotBusy(2));
  // The buffer refused above is used again and now succeeds, since slot 1 is free.
  EXPECT_TRUE(graphics_->encodePixels(pixels.data(), 64, 48, target, viewport, settings, &buffers[3]));
  // This includes buffers[1], which has already completed; committing and waiting on it again must
  // still succeed. Finishing them all also leaves the shared presenter with free slots for later
  // tests.
  for (Qel1GlCommandBuffer& b : buffers) {
    b.commit();
    EXPECT_TRUE(b.wait());
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(graphics_->slotBusy(i));
}

TEST_F(GlGraphics, TheWindowFramebufferGetsTheSamePictureTheRightWayUp) {
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(window_->window(), &w, &h);
  // The chain row used below has a target of 1197 by 672, and its viewport only fits if the
  // drawable has exactly that size.
  ASSERT_EQ(w, 1197);
  ASSERT_EQ(h, 672);
  const ChainCase c = kChainCases[0];
  const std::vector<uint32_t> pixels = picture(c.pic_w, c.pic_h, 9);
  const Qel1GraphicsSettings settings = chain_settings(c);
  const SoftGpuViewport viewport = fitted(c);

  std::string error;
  std::unique_ptr<Qel1MetalGraphics> soft(Qel1MetalGraphics::initWithDevice(device_, nullptr, &error));
  SoftGpuTextureRef soft_target = soft_gpu_new_texture(device_, kBgra, w, h, false, true);
  SoftGpuCommandBuffer soft_buffer(device_);
  ASSERT_TRUE(soft->encodePixels(pixels.data(), c.pic_w, c.pic_h, soft_target, viewport, settings, &soft_buffer));
  soft_buffer.commit();

  // This target stands for the window's own framebuffer instead of a texture. OpenGL counts its
  // rows from the bottom while the software picture starts at the top, so a missing flip would
  // show up as mismatches over most of the picture.
  Qel1GlTextureRef window = Qel1GlWindowTarget(w, h);
  Qel1GlCommandBuffer buffer;
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), c.pic_w, c.pic_h, window, viewport, settings, &buffer));
  buffer.commit();
  ASSERT_TRUE(buffer.wait());
  std::vector<uint32_t> gl;
  ASSERT_TRUE(Qel1GlGraphics::readPixels(window, &gl));
  const Mismatch m = compare_bgra(soft_target->bgra, gl, w, h);
  EXPECT_EQ(m.count, 0) << "first at " << m.first;
}

TEST_F(GlGraphics, TheOverlayIsStretchedOverTheWindowAndBlendedByItsAlpha) {
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(window_->window(), &w, &h);
  // As large as the window, so that it is drawn pixel for pixel and can serve directly as the
  // background in the expected picture.
  const std::vector<uint32_t> under = picture(w, h, 4);
  Qel1GlTextureRef window = Qel1GlWindowTarget(w, h);
  Qel1GlCommandBuffer buffer;
  Qel1GraphicsSettings settings;
  Qel1GraphicsDefault(&settings);
  ASSERT_TRUE(graphics_->encodePixels(under.data(), w, h, window, {0, 0, double(w), double(h), 0, 1}, settings, &buffer));
  // A half-size dialog picture: opaque, clear and half-transparent texels.
  const int ow = w / 2;
  // Halving 1197 by 672 gives 598 by 336, so the stretch is not exactly two across and the choice
  // of texel matters.
  const int oh = h / 2;
  std::vector<uint32_t> over(static_cast<size_t>(ow) * oh);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      // The thirds are opaque, clear and half transparent. For a width of 598 they begin at 0, 199
      // and 398.
      const uint32_t alpha = x < ow / 3 ? 0xFF : (x < 2 * ow / 3 ? 0x00 : 0x80);
      over[static_cast<size_t>(y) * ow + x] = alpha << 24 | (hash(x, y, 8) & 0xFFFFFFu);
    }
  }
  Qel1GlTextureRef overlay = graphics_->texture(ow, oh, kBgra, true);
  ASSERT_TRUE(Qel1GlPasses::replace(overlay, over.data(), static_cast<size_t>(ow) * 4));
  // Called after the picture has been encoded, so that it lands on top, and before the commit
  // whose wait precedes the reading.
  graphics_->drawOverlay(overlay, window);
  buffer.commit();
  ASSERT_TRUE(buffer.wait());
  std::vector<uint32_t> shown;
  ASSERT_TRUE(Qel1GlGraphics::readPixels(window, &shown));
  std::vector<uint32_t> expected(shown.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The overlay texel below is found in whole numbers from twice the pixel's centre. With
      // widths 1197 and 598, x = 1 gives 3 * 598 / 2394 = 0 and x = 2 gives 5 * 598 / 2394 = 1;
      // the last pixel, 1196, gives 597, so the index stays in range.
      const uint32_t d = under[static_cast<size_t>(y) * w + x];
      // The texel under the pixel's centre.
      const uint32_t o = over[static_cast<size_t>((2 * y + 1) * oh / (2 * h)) * ow + (2 * x + 1) * ow / (2 * w)];
      const float a = static_cast<float>(o >> 24) / 255.0f;
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        // The colour is not premultiplied, so it is weighted by its alpha here. Overlay 200 over
        // 100 with alpha 0x80 gives about 150.2, stored as 150. The sum cannot pass 255, so
        // rounding never spills into the next channel.
        const float v = static_cast<float>((o >> shift) & 0xFF) * a + static_cast<float>((d >> shift) & 0xFF) * (1 - a);
        out |= static_cast<uint32_t>(v + 0.5f) << shift;
      }
      expected[static_cast<size_t>(y) * w + x] = out;
    }
  }
  const Mismatch m = compare_bgra(expected.data(), shown, w, h);
  EXPECT_EQ(m.count, 0) << "first at " << m.first;
}

// Creation is tried on the suite's context but with separate shader files. A failure must return
// null and name in the error what was not found.
TEST_F(GlGraphics, AMissingFragmentFunctionOrShaderFileFailsCreation) {
  qel_test::TempDir dir;
  std::string error;
  EXPECT_EQ(Qel1GlGraphics::create(window_->context(), dir.file("none.glsl").c_str(), &error), nullptr);
  EXPECT_NE(error.find("none.glsl"), std::string::npos) << error;

  // The library without its blur function.
  std::string library = qel_test::read_text(Qel1GlGraphics::defaultShaderPath());
  const size_t at = library.find("vec4 qel1_blur(");
  // The replacement needs a valid position; std::string::replace throws when given npos.
  ASSERT_NE(at, std::string::npos);
  // Only the definition's name changes, so the file still exists and can be read, and creation has
  // to fail on the function it cannot find.
  library.replace(at, strlen("vec4 qel1_blur("), "vec4 qel1_blurred(");
  qel_test::write_text(dir.file("broken.glsl"), library);
  EXPECT_EQ(Qel1GlGraphics::create(window_->context(), dir.file("broken.glsl").c_str(), &error), nullptr);
  EXPECT_NE(error.find("qel1_blur"), std::string::npos) << error;
}

}  // namespace
