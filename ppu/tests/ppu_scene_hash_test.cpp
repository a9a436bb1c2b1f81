// Recorded frames of a table of scenes: every background depth and mode the
// game uses, mosaic, offset-per-tile, mode 7, 128 sprites with the widened
// limits, windows, colour math in its forms, brightness levels, margins 0 and
// 43 under each margin policy, the tile shadow, overlays and HDMA-replayed
// lines. Each scene draws whole frames and hashes everything the renderer
// writes (host rows, overlay surfaces, mode-2 capture rows) and the sprite
// flags it reports. The hashes were recorded from the renderer as it stood
// before its speed work; any change of a single pixel changes them.
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ppu/hdma_replay.h"
#include "ppu/tests/ppu_fixture.h"
#include "ppu/ws_shadow.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"

namespace {

// WsShadowSetWorld and its relatives take no Ppu, so the tile shadow's state outlives a test's
// ppu. Without this hook a tile_shadow scene could leave remembered tiles for the scenes run after
// it in the same process.
static qel_test::ResetHookRegistrar s_shadow_reset(&ws_shadow_reset_process_state_for_tests);

class SceneTest;
using SceneSetup = std::function<void(SceneTest&)>;

// The name is both the test's suffix and the key into recorded(), so it must be unique and hold
// only letters, digits and underscores, as the test framework requires of parameter names.
struct Scene {
  std::string name;
  SceneSetup setup;
};

// The parameter is an index into scenes(). The using declarations below make ppu, w and w16
// public, because the scene setups are free lambdas working on a SceneTest& and could not reach
// protected members.
class SceneTest : public ppu_test::PpuTest, public ::testing::WithParamInterface<size_t> {
 public:
  using PpuTest::ppu;
  using PpuTest::w;
  using PpuTest::w16;

  // Register writes in order: (register low byte, value) pairs.
  void writes(std::initializer_list<std::pair<uint8_t, uint8_t>> list) {
    // Pairs are written strictly in list order, and a later pair for the same register wins, so a
    // list can be placed after a base setup to replace parts of it.
    for (const auto& [reg, value] : list) w(reg, value);
  }
  // Register writes and settings between lines: called after line y.
  std::function<void(int y)> after_line;
  // Scenes whose picture depends on state carried from one frame to the next, such as interlace or
  // restarted HDMA tables, raise this to 2. The hash then runs on over both frames.
  int frames = 1;
  // Handed to PpuBeginDrawing. The default is 16 | 1; the per_pixel scenes clear bit 0 and pass
  // 16, the native-limits scene passes 1, and the no-limits scene passes 1 | 8 | 16 = 25.
  uint32_t flags = 17;
  // Empty unless bind_overlays ran, and an empty vector adds no bytes to the hash. Once bound, the
  // vectors must not be resized, since the renderer draws through the pointers it was given.
  std::vector<uint32_t> surfaces[5];
  // Distinct host pixel values over all frames of the scene, used by the test body to reject a
  // picture with next to nothing in it.
  std::set<uint32_t> colours_seen;

  // Random memories: VRAM, CGRAM, OAM (positions anywhere, every size bit).
  void random_memories(uint32_t seed, bool sprites_in_native = true) {
    // The output of mt19937 is fixed by the C++ standard, unlike that of the library
    // distributions, so plain masks and remainders keep the memories equal on every toolchain. An
    // extra draw anywhere here shifts all later values and with them the hashes.
    std::mt19937 rng(seed);
    for (uint16_t& v : ppu->mem.vram) v = static_cast<uint16_t>(rng());
    // A palette entry has 15 bits, five per channel, so bit 15 is kept clear.
    for (uint16_t& v : ppu->mem.cgram) v = static_cast<uint16_t>(rng() & 0x7FFF);
    for (int n = 0; n < 128; ++n) {
      // The two declarators are evaluated in order, so x takes the first draw and y the second.
      // Merging them into one function call would leave that order open.
      const unsigned x = rng() % 256, y = rng() % 240;
      // The first word of a sprite holds x in the low byte and y in the high byte: x 16 and y 32
      // give 0x2010.
      ppu->mem.oam[2 * n] = static_cast<uint16_t>(x | (y << 8));
      ppu->mem.oam[2 * n + 1] = static_cast<uint16_t>(rng());
    }
    // Each byte serves four sprites with two bits apiece, x bit 8 below the size bit. Mask 0xAA
    // keeps the size bits and clears x bit 8, so 0xB7 becomes 0xA2 and every sprite starts at x 0
    // to 255. The number of draws is the same with either mask.
    for (uint8_t& v : ppu->mem.oam_high) v = static_cast<uint8_t>(rng() & (sprites_in_native ? 0xAA : 0xFF));
  }
  // Mode 1 with 64-wide BG1/BG2 tilemaps, BG3 32 x 64, characters above,
  // 16/32-pixel sprites, main screen BG1-BG3 and sprites, scrolls set.
  void mode1_base(uint32_t seed) {
    // Writes the sub screen register as well, so busy_math and any scene's own register changes
    // have to come after this call.
    random_memories(seed);
    w(0x00, 0x0F);
    // Size setting 3 in the top three bits picks 16 and 32 pixel sprites; the low bits, 2, put
    // their characters at VRAM word 0x4000.
    w(0x01, 0x62);
    w(0x05, 0x01);
    // The map registers hold the base in steps of 0x400 words above two size bits. The values here
    // and in the next three lines give BG1 word 0, BG2 0x800, BG3 0x1000 and BG4 0x1800, so the
    // maps lie end to end below the characters.
    w(0x07, 0x01);
    w(0x08, 0x09);
    w(0x09, 0x12);
    w(0x0A, 0x18);
    // One nibble per background in steps of 0x1000 words: BG1 characters at 0x2000 and BG2 at
    // 0x3000. The next write puts BG3 at 0x5000 and BG4 at 0.
    w(0x0B, 0x32);
    w(0x0C, 0x05);
    // The scrolls are chosen to cross map edges. BG1 starts at 309 in a map 512 pixels wide, so
    // with 8-pixel tiles it wraps inside the line; BG3's vertical 0x3FE is 510 modulo 512 and
    // wraps after two rows.
    w16(0x0D, 0x135);
    w16(0x0E, 0x011);
    w16(0x0F, 0x2F3);
    w16(0x10, 0x07C);
    w16(0x11, 0x009);
    w16(0x12, 0x3FE);
    // Bits 0 to 2 are BG1 to BG3 and bit 4 the sprites. The sub screen is left empty by the next
    // write.
    w(0x2C, 0x17);
    w(0x2D, 0x00);
  }
  void mode7_base(uint32_t seed) {
    random_memories(seed);
    w(0x00, 0x0F);
    w(0x01, 0x62);
    w(0x05, 0x07);
    // Matrix entries are signed 8.8 fixed point: 0x0113 is about 1.07 and 0x0041 about 0.25.
    // Together with the negative C below they turn and shear the map, so both map coordinates
    // change with every pixel.
    w16(0x1B, 0x0113);  // M7A
    w16(0x1C, 0x0041);  // M7B
    // The cast stores the negative value as two's complement, 0xFFAE, which reads back as about
    // -0.32.
    w16(0x1D, static_cast<uint16_t>(-0x0052));
    w16(0x1E, 0x00F1);  // M7D
    w16(0x1F, 0x0180);  // X
    w16(0x20, 0x0090);  // Y
    w16(0x0D, 0x0123);  // M7HOFS
    // Mode 7 scrolls are 13-bit signed numbers, so 0x1FF0 means -16. Registers 0x0D and 0x0E are
    // the same ones that scroll BG1 in the other modes.
    w16(0x0E, 0x1FF0);  // M7VOFS
    w(0x2C, 0x11);
  }
  // The sub screen: BG3 added at half to BG1 and BG2.
  void busy_math() {
    // Register 0x31 = 0x43 adds, halves, and applies to BG1 and BG2. Where BG3 is transparent on
    // the sub screen the fixed colour stands in, set here to level 4 in all three channels. Scenes
    // wanting another sub screen write 0x2D again after this call.
    w(0x2D, 0x04);
    w(0x30, 0x02);
    w(0x31, 0x43);
    w(0x32, 0xE4);
  }
  void bind_overlays(uint32_t seed, bool clean) {
    std::mt19937 rng(seed);
    for (int slot = 0; slot < 5; ++slot) {
      // In bytes. Slot 0 has 342 pixels a row, the full picture with both 43-pixel margins, and
      // slot 4 has 374. With a different pitch per slot, using one slot's pitch for another moves
      // its rows and changes the hash.
      const uint32_t pitch = 4 * (256 + 2 * 43 + 8 * slot);
      // A filler that is not zero lets the hash tell a pixel cleared to zero from one never
      // touched. The buffer is sized before its address is handed over, because a later assign
      // could move it.
      surfaces[slot].assign(pitch / 4 * 224, 0x12345678u);
      PpuBindOverlaySurface(ppu, slot, surfaces[slot].data(), pitch);
      // The origin steps with the slot, from (-20, 10) for slot 0 to (100, 30) for slot 4, so the
      // captures overlap without coinciding.
      PpuSetOverlayCapture(ppu, slot, -20 + 30 * slot, 10 + 5 * slot, 150, 120, clean ? 1 : 0);
    }
    PpuSetOverlayOamRange(ppu, 8, 40);
  }

  // Two frames of the integration's shadow work on BG1: world x 256, then
  // new tilemap words everywhere and world x 313 with a native viewport inset
  // (12 left, 3 right). Forced tiles at the inset edges differ from the live
  // ones, so that tile runs crossing the edges are split pixel by pixel.
  void shadow_frames() {
    // Run this last in a setup: it works on the VRAM, mode and margins already in place, and
    // overwrites BG1's horizontal scroll from mode1_base.
    WsShadowSetPresentationPolicy(1);
    WsShadowSetWorld(0, 256, 0);
    // The register state is set directly rather than through w16, and always to the same number as
    // the shadow's world position, so that map columns and world columns correspond.
    ppu->regs.hofs[0] = 256;
    WsShadowFrame(ppu);
    // BG1's map is 64 x 32 = 2048 words from VRAM word 0. Changing words after the first shadow
    // frame makes the live map differ from what that frame could remember.
    for (int i = 0; i < 2048; i += 3) ppu->mem.vram[i] = static_cast<uint16_t>(i * 11);
    ppu->regs.hofs[0] = 313;
    WsShadowSetWorld(0, 313, 0);
    WsShadowSetNativeViewportInset(0, 12, 3);
    WsShadowFrame(ppu);
    for (uint32_t ty = 0; ty < 40; ++ty) {
      // With 8-pixel tiles the left inset edge is 313 + 12 = 325, five pixels into tile 40, and
      // the right one 313 + 256 - 3 = 566, six pixels into tile 70. Each group of three columns
      // therefore includes the cut tile. The forcing follows the last WsShadowFrame so it acts on
      // the final shadow state.
      for (uint32_t tx : {39u, 40u, 41u, 70u, 71u, 72u}) WsShadowForceTile(0, tx, ty, static_cast<uint16_t>(tx * 97 + ty * 13));
    }
  }

  // Expects a finished setup. Drawing is begun once, then each frame's output is folded into one
  // running hash, so the order of the mix calls is part of every recorded value.
  uint64_t draw_and_hash() {
    PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, flags);
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* data, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(data);
      // FNV-1a: xor the byte first, then multiply. Pixels are hashed as bytes in memory order, so
      // the recordings belong to hosts of the byte order they were made on.
      for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (int f = 0; f < frames; ++f) {
      for (int y = 0; y <= 224; ++y) {
        ppu_runLine(ppu, y);
        if (after_line) after_line(y);
      }
      // The whole buffer is hashed, not just the drawn width, so a write outside the picture is
      // caught too.
      mix(frame.data(), frame.size() * 4);
      colours_seen.insert(frame.begin(), frame.end());
      for (const std::vector<uint32_t>& s : surfaces) mix(s.data(), s.size() * 4);
      // The capture arrays count only while capture is on; otherwise their contents would make
      // scenes with the same picture hash differently.
      if (ppu->mode2_capture != 0) {
        mix(ppu->mode2_capture_pixels, sizeof(ppu->mode2_capture_pixels));
        mix(ppu->mode2_capture_palettes, sizeof(ppu->mode2_capture_palettes));
      }
      // Taken after the last line of each frame, so a two-frame scene records the flags twice. The
      // copy into bytes fixes the amount hashed at two, whatever the fields' type.
      const uint8_t flags_seen[2] = {ppu->time_over, ppu->range_over};
      mix(flags_seen, sizeof(flags_seen));
    }
    return h;
  }
};

// ---- The scenes ----

// Margin policies, each drawn with margins 0 and 43 on the busy mode-1 scene.
const std::vector<std::pair<std::string, SceneSetup>>& margin_policies() {
  // Each setup runs after the base scene, busy_math and PpuSetExtraSpace, so it may read
  // extra_total. BG3 is not widened for it: a policy that wants BG3 in the margins asks for that
  // itself.
  static const std::vector<std::pair<std::string, SceneSetup>> policies = {
      {"direct", [](SceneTest&) {}},
      {"direct_bg3_widened", [](SceneTest& t) { PpuSetWidescreenBg3Widen(t.ppu, 1); }},
      {"bg3_widened_from_line_100", [](SceneTest& t) { PpuSetWidescreenBg3Widen(t.ppu, 100); }},
      {"layer_mask_bg2_bg3", [](SceneTest& t) {
         PpuSetWidescreenBg3Widen(t.ppu, 1);
         // This and the clamp, mirror and repeat calls take a bit mask of layers: 6 is BG2 and
         // BG3, 5 is BG1 and BG3.
         PpuSetWidescreenLayerMask(t.ppu, 6);
       }},
      {"clamp", [](SceneTest& t) { PpuSetWidescreenLayerClamp(t.ppu, 1); }},
      {"mirror", [](SceneTest& t) {
         PpuSetWidescreenBg3Widen(t.ppu, 1);
         PpuSetWidescreenLayerMirror(t.ppu, 5);
       }},
      {"repeat", [](SceneTest& t) {
         PpuSetWidescreenBg3Widen(t.ppu, 1);
         PpuSetWidescreenLayerRepeat(t.ppu, 6);
       }},
      {"axis_edge_clamp", [](SceneTest& t) {
         PpuSetWidescreenBg3Widen(t.ppu, 1);
         // Here, as in the band and gap calls, a layer is an index from 0 for BG1, not a mask bit.
         for (int layer = 0; layer < 3; ++layer) {
           PpuSetWidescreenLayerMirrorAxis(t.ppu, layer, 8, 352);
           PpuSetWidescreenLayerRightEdgeClamp(t.ppu, layer, true);
         }
       }},
      {"axis_own", [](SceneTest& t) {
         PpuSetWidescreenLayerMirrorAxis(t.ppu, 0, -12, 270);
         PpuSetWidescreenLayerMirrorAxis(t.ppu, 1, 20, 240);
       }},
      {"clamp_band", [](SceneTest& t) { PpuSetWidescreenLayerClampBand(t.ppu, 0, 30, 90); }},
      {"repeat_band", [](SceneTest& t) {
         PpuSetWidescreenLayerRepeatBand(t.ppu, 0, 10, 60);
         PpuSetWidescreenLayerRepeatBand(t.ppu, 2, 50, 120);
       }},
      {"stretch_band", [](SceneTest& t) {
         PpuSetWidescreenLayerStretchBand(t.ppu, 1, 100, 180);
         PpuSetWidescreenLayerStretchBand(t.ppu, 2, 1, 40);
       }},
      {"anchor_bands", [](SceneTest& t) {
         PpuSetWidescreenLayerAnchorBandSlot(t.ppu, 0, 0, 1, 50, 40, 200);
         PpuSetWidescreenLayerAnchorBandSlot(t.ppu, 1, 1, 30, 120, 64, 180);
         PpuSetWidescreenHudAlwaysVisible(t.ppu, true);
       }},
      {"margin_gap", [](SceneTest& t) {
         PpuSetWidescreenLayerMarginGap(t.ppu, 0, 16, 8);
         PpuSetWidescreenLayerMarginGap(t.ppu, 1, 3, 0);
         PpuSetWidescreenBg3Widen(t.ppu, 1);
         PpuSetWidescreenLayerMarginGap(t.ppu, 2, 0, 21);
       }},
      {"hud_split", [](SceneTest& t) {
         // One margin keeps the full total and the other gets 10, so the two sides differ. With a
         // total of 0 the recorded hash equals policy_direct_0: asking for 10 must then add
         // nothing.
         PpuSetExtraSideSpace(t.ppu, t.ppu->extra_total, 10, 0);
         PpuSetWidescreenHudSplit(t.ppu, 40, 64, 192);
       }},
      {"hud_split_always_visible", [](SceneTest& t) {
         PpuSetExtraSideSpace(t.ppu, t.ppu->extra_total, 10, 0);
         PpuSetWidescreenHudSplit(t.ppu, 40, 64, 192);
         PpuSetWidescreenHudAlwaysVisible(t.ppu, true);
       }},
      {"hud_split_narrow_left_margin", [](SceneTest& t) {
         PpuSetExtraSideSpace(t.ppu, 10, t.ppu->extra_total, 0);
         PpuSetWidescreenHudSplit(t.ppu, 60, 64, 192);
         PpuSetWidescreenHudAlwaysVisible(t.ppu, true);
       }},
      {"anchor_bands_narrow_left_margin", [](SceneTest& t) {
         PpuSetExtraSideSpace(t.ppu, 7, 20, 0);
         PpuSetWidescreenLayerAnchorBandSlot(t.ppu, 0, 1, 1, 120, 30, 220);
         PpuSetWidescreenHudAlwaysVisible(t.ppu, true);
       }},
      {"hud_sprites", [](SceneTest& t) {
         // Sprites 0 to 15 go to x 0, 17, up to 255, and y 232. That is below the 224 rows, but y
         // wraps at 256, so the bottom rows of a 32-pixel sprite return at the top of the screen.
         // The change to OAM also makes this scene differ from policy_direct at margin 0.
         for (int n = 0; n < 16; ++n) t.ppu->mem.oam[2 * n] = static_cast<uint16_t>((n * 17) | (0xE8 << 8));
         PpuSetWsHudOamBand(t.ppu, 30, 48, 208);
         PpuSetWsHudOamShiftRange(t.ppu, 0, 16);
         PpuSetWsHudOamShiftRange2(t.ppu, 40, 20);
         PpuSetWidescreenHudAlwaysVisible(t.ppu, true);
       }},
      {"side_space_left_only", [](SceneTest& t) {
         PpuSetExtraSideSpace(t.ppu, t.ppu->extra_total, 5, 0);
         PpuSetWidescreenBg3Widen(t.ppu, 1);
       }},
      {"centred", [](SceneTest& t) { PpuSetExtraSpaceCentered(t.ppu, t.ppu->extra_total); }},
      {"presentation_bias", [](SceneTest& t) {
         PpuSetWidescreenPresentationXBias(t.ppu, 13);
         // Sixteen bytes give one bit for each of the 128 sprites, in a pattern that varies from
         // byte to byte.
         uint8_t hints[16];
         for (int i = 0; i < 16; ++i) hints[i] = static_cast<uint8_t>(0x5A ^ i);
         PpuWsSetOamRightHints(t.ppu, hints);
       }},
      {"insets_with_enhancer", [](SceneTest& t) {
         PpuSetWidescreenLayerViewportInset(t.ppu, 1, 12, 20);
         PpuSetWidescreenLineEnhancer(
             t.ppu,
             [](Ppu* p, int y, int screen, void*) {
               uint16_t* line = p->lines[screen];
               // Fills the ten columns left of native x 0; kPpuLineOrigin turns a screen x,
               // negative here, into an array index. The low byte follows line and column, so a
               // shift either way shows: y 40 and x -3 give 283 & 0xFF = 27, stored as 0x051B.
               for (int x = -10; x < 0; ++x) line[x + kPpuLineOrigin] = static_cast<uint16_t>(0x0500 | ((y * 7 - x) & 0xFF));
             },
             nullptr);
       }},
      {"enhancer_without_insets", [](SceneTest& t) {
         // The callback draws nothing, yet having one installed matters: at margin 43 the recorded
         // hash is that of policy_clamp, not of policy_direct. At margin 0 it equals
         // policy_direct.
         PpuSetWidescreenLineEnhancer(t.ppu, [](Ppu*, int, int, void*) {}, nullptr);
       }},
      {"window_expansion", [](SceneTest& t) {
         // Window 1 covers x 0 to 200. BG2 is hidden inside it and BG1, inverted, from 201 to 255,
         // so each edge of the native picture has one layer masked up to it.
         t.writes({
             {0x23, 0x23},  // W12SEL: BG1 window 1 (inverted), BG2 window 1
             {0x26, 0},
             {0x27, 200},
             {0x2E, 0x03},
         });
         PpuSetWidescreenWindowExpansion(t.ppu, 3, 1);
       }},
      {"overlays", [](SceneTest& t) { t.bind_overlays(5, false); }},
      {"overlays_clean", [](SceneTest& t) { t.bind_overlays(6, true); }},
      {"mode2_capture", [](SceneTest& t) { PpuSetMode2LayerCapture(t.ppu, 1); }},
  };
  return policies;
}

// Colour math forms, one per line: CGWSEL and CGADSUB stepped between lines.
void math_per_line(SceneTest& t, int stride) {
  // This replaces any after_line already set. A scene that also changes other registers per line
  // has to keep this function and call it from its own.
  t.after_line = [&t, stride](int y) {
    const int i = y * stride;
    // Bits 0-1 of i select where the main screen is clipped to black, bits 2-3 where math is
    // prevented, and bit 4 sub screen or fixed colour. For i = 27 that is 0xC0 | 0x20 | 0x02 =
    // 0xE2.
    const uint8_t cgwsel = static_cast<uint8_t>(((i & 3) << 6) | (((i >> 2) & 3) << 4) | (((i >> 4) & 1) << 1));
    static constexpr uint8_t kCgadsub[] = {0x3F, 0xBF, 0x7F, 0xFF, 0x41, 0xC3, 0x20, 0x10, 0x00, 0x64, 0x9C};
    t.w(0x30, cgwsel);
    // The table moves on every 32 steps of i, once the CGWSEL forms have had their turn. Stride 1
    // ends at i = 224 and reaches the first eight entries; strides 3 and 7 go round all eleven.
    t.w(0x31, kCgadsub[(i >> 5) % 11]);
  };
}

const std::vector<Scene>& scenes() {
  // Built once, on first use, so an index means the same scene in the suite, its name generator
  // and the test body. Recordings are looked up by name, so reordering scenes does not disturb
  // them.
  static std::vector<Scene> list = [] {
    std::vector<Scene> s;
    auto add = [&s](std::string name, SceneSetup setup) { s.push_back({std::move(name), std::move(setup)}); };
    for (int extra : {0, 43}) {
      const std::string e = "_" + std::to_string(extra);
      // Captured by value: the setups copy this helper through [=] and run long after the loop and
      // its variable are gone.
      auto with_extra = [extra](SceneTest& t) {
        PpuSetExtraSpace(t.ppu, static_cast<unsigned>(extra));
        PpuSetWidescreenBg3Widen(t.ppu, 1);
      };
      // Background depths and modes.
      add("mode1" + e, [=](SceneTest& t) { t.mode1_base(1); with_extra(t); });
      add("mode1_busy_math" + e, [=](SceneTest& t) { t.mode1_base(2); t.busy_math(); with_extra(t); });
      add("mode1_bg3_priority" + e, [=](SceneTest& t) { t.mode1_base(3); t.w(0x05, 0x09); with_extra(t); });
      // Bits 4 to 6 of BGMODE give BG1 to BG3 16-pixel tiles, the low bits the mode. The next
      // scene sets bit 6 alone, so BG3 differs from the other two.
      add("mode1_16px_tiles" + e, [=](SceneTest& t) { t.mode1_base(4); t.w(0x05, 0x71); t.busy_math(); with_extra(t); });
      add("mode1_bg3_16px_only" + e, [=](SceneTest& t) { t.mode1_base(5); t.w(0x05, 0x41); with_extra(t); });
      // The high nibble is the block size less one and the low nibble the layers: 0x37 is 4 x 4 on
      // BG1 to BG3, and 0xF3 in the next scene is 16 x 16 on BG1 and BG2.
      add("mode1_mosaic" + e, [=](SceneTest& t) { t.mode1_base(6); t.w(0x06, 0x37); t.busy_math(); with_extra(t); });
      add("mode1_mosaic_16px" + e, [=](SceneTest& t) { t.mode1_base(7); t.w(0x05, 0x31); t.w(0x06, 0xF3); with_extra(t); });
      // In mode 2 BG3's map supplies the per-tile offsets and is not a picture, hence BG1, BG2 and
      // sprites on the main screen. The last 0x2D write must follow busy_math, which puts BG3 on
      // the sub screen.
      add("mode2_offset_per_tile" + e, [=](SceneTest& t) { t.mode1_base(8); t.w(0x05, 0x02); t.w(0x2C, 0x13); t.busy_math(); t.w(0x2D, 0x02); with_extra(t); });
      add("mode2_offset_per_tile_16px" + e, [=](SceneTest& t) { t.mode1_base(9); t.w(0x05, 0x32); t.w(0x2C, 0x13); with_extra(t); });
      add("mode3" + e, [=](SceneTest& t) { t.mode1_base(10); t.w(0x05, 0x03); t.w(0x2C, 0x13); with_extra(t); });
      add("mode3_16px" + e, [=](SceneTest& t) { t.mode1_base(11); t.w(0x05, 0x33); t.w(0x2C, 0x13); t.w(0x2D, 0x02); t.w(0x30, 0x02); t.w(0x31, 0x01); with_extra(t); });
      add("mode7" + e, [=](SceneTest& t) { t.mode7_base(12); with_extra(t); });
      // Outside the map, 0x80 in M7SEL shows nothing and 0xC0 repeats character 0. The low two
      // bits, set in the next scene, flip the screen both ways.
      add("mode7_outside_transparent" + e, [=](SceneTest& t) { t.mode7_base(13); t.w(0x1A, 0x80); with_extra(t); });
      add("mode7_outside_char0_flipped" + e, [=](SceneTest& t) { t.mode7_base(14); t.w(0x1A, 0xC3); with_extra(t); });
      add("mode7_mosaic" + e, [=](SceneTest& t) { t.mode7_base(15); t.w(0x06, 0x51); t.w(0x2D, 0x01); t.w(0x30, 0x02); t.w(0x31, 0x81); with_extra(t); });
      // Mode 7 registers with another mode number, drawn through the default path. Real mode 0 and
      // mode 5 pictures are recorded by the per_pixel scenes further down.
      add("mode0_as_mode7" + e, [=](SceneTest& t) { t.mode7_base(16); t.w(0x05, 0x00); with_extra(t); });
      add("mode5_as_mode7" + e, [=](SceneTest& t) { t.mode7_base(17); t.w(0x05, 0x05); with_extra(t); });
      // Sprites: 128 of them under each limit rule.
      add("sprites_grow_limits" + e, [=](SceneTest& t) { t.mode1_base(18); t.w(0x2C, 0x10); with_extra(t); });
      add("sprites_native_limits" + e, [=](SceneTest& t) { t.mode1_base(19); t.flags = 1; with_extra(t); });
      add("sprites_no_limits" + e, [=](SceneTest& t) { t.mode1_base(20); t.flags = 1 | 8 | 16; with_extra(t); });
      add("sprites_every_size_and_x" + e, [=](SceneTest& t) {
        t.mode1_base(21);
        // The same seed repeats the same draws, so memories match those of mode1_base(21) except
        // that x bit 8 now survives. Sprites can then start left of the screen or in the right
        // margin.
        t.random_memories(21, false);
        t.after_line = [&t](int y) { t.w(0x01, static_cast<uint8_t>(((y / 28) << 5) | 2)); };
        with_extra(t);
      });
      add("sprites_rotation_interlace" + e, [=](SceneTest& t) {
        t.mode1_base(22);
        // With bit 7 of 0x03 set, the OAM address picks the sprite that comes first in priority:
        // 0x2A >> 1 = 21.
        t.w(0x02, 0x2A);
        t.w(0x03, 0x80);
        t.w(0x33, 0x02);
        // Interlaced sprites show alternate rows in alternate fields, so one frame would cover
        // half of them.
        t.frames = 2;
        with_extra(t);
      });
      add("sprites_on_sub_screen" + e, [=](SceneTest& t) { t.mode1_base(23); t.w(0x2D, 0x14); t.w(0x30, 0x02); t.w(0x31, 0x5F); with_extra(t); });
      // Windows on main and sub screen, the colour window and clip modes.
      add("windows" + e, [=](SceneTest& t) {
        t.mode1_base(24);
        t.busy_math();
        // Window 1 is 30 to 140 and window 2 is 100 to 250, so a line has columns in neither, in
        // one, in both from 100 to 140, and in the other. The 0x30 entry replaces the value
        // written by busy_math.
        t.writes({
            {0x23, 0xB2},  // BG1: window 1 and 2 inverted; BG2: window 1 + 2
            {0x24, 0x0E},  // BG3: window 1 inverted + window 2
            {0x25, 0x82},  // sprites: window 1; colour: window 2
            {0x26, 30},
            {0x27, 140},
            {0x28, 100},
            {0x29, 250},
            {0x2E, 0x17},
            {0x2F, 0x04},
            {0x30, 0x52},
        });
        with_extra(t);
      });
      add("windows_full_width" + e, [=](SceneTest& t) {
        t.mode1_base(25);
        // Window 1 spans the whole native width and hides BG1 on the main screen entirely. Window
        // 2 has its left edge, 10, beyond its right edge, 5, which makes it empty.
        t.writes({
            {0x23, 0x02},
            {0x25, 0x20},
            {0x26, 0},
            {0x27, 255},
            {0x28, 10},
            {0x29, 5},
            {0x2E, 0x01},
            {0x30, 0x50},
            {0x31, 0x3F},
            {0x32, 0x3F},
        });
        with_extra(t);
      });
      add("windows_moving_per_line" + e, [=](SceneTest& t) {
        t.mode1_base(26);
        t.busy_math();
        t.writes({
            {0x23, 0x33},
            {0x24, 0x03},
            {0x25, 0x33},
            {0x2E, 0x17},
            {0x2F, 0x07},
        });
        // Both windows pass through being empty. Window 1 is down to one column at y = 170 (170 to
        // 170) and empty from 171. Window 2's edges wrap at 256 separately: y = 100 gives 44 to
        // 84, but y = 85 gives left 255 and right 39.
        t.after_line = [&t](int y) {
          t.writes({
              {0x26, static_cast<uint8_t>(y)},
              {0x27, static_cast<uint8_t>(255 - y / 2)},
              {0x28, static_cast<uint8_t>(y * 3)},
              {0x29, static_cast<uint8_t>(y * 3 + 40)},
              {0x30, static_cast<uint8_t>(((y & 3) << 6) | ((y >> 2 & 3) << 4) | 2)},
          });
        };
        with_extra(t);
      });
      // Colour math in its forms, one per line.
      add("math_forms" + e, [=](SceneTest& t) { t.mode1_base(27); t.w(0x2D, 0x16); t.w(0x32, 0xE4); t.w(0x32, 0x2A); math_per_line(t, 1); with_extra(t); });
      add("math_forms_stride" + e, [=](SceneTest& t) { t.mode1_base(28); t.w(0x2D, 0x12); t.w(0x32, 0x81); math_per_line(t, 7); with_extra(t); });
      // Math takes the sub screen, but no layer is on it, so the fixed colour stands in, and no
      // write in this setup gives it a value.
      add("math_no_fixed_colour" + e, [=](SceneTest& t) { t.mode1_base(29); t.w(0x2D, 0x00); t.w(0x30, 0x02); t.w(0x31, 0x3F); with_extra(t); });
      add("math_fixed_colour_only" + e, [=](SceneTest& t) { t.mode1_base(30); t.w(0x30, 0x00); t.w(0x31, 0xBF); t.w(0x32, 0x3F); t.w(0x32, 0x48); with_extra(t); });
      // Brightness levels and forced blank, changed between lines.
      add("brightness_levels" + e, [=](SceneTest& t) {
        t.mode1_base(31);
        t.busy_math();
        t.after_line = [&t](int y) { t.w(0x00, static_cast<uint8_t>((y % 37 == 36 ? 0x80 : 0) | (y % 16))); };
        with_extra(t);
      });
      // HDMA-replayed lines: scroll, fixed colour, window and brightness tables.
      add("hdma_replay" + e, [=](SceneTest& t) {
        t.mode1_base(32);
        t.busy_math();
        t.w(0x23, 0x02);
        t.w(0x2E, 0x01);
        with_extra(t);
        // Tables in WRAM: BG1HOFS (mode 2, repeat), COLDATA (mode 0), WH0/WH1
        // (mode 1), INIDISP (mode 0, direct runs).
        uint8_t* ram = g_ram;
        int p = 0x100;
        // With bit 7 set the count means 100 lines with fresh data on each. Mode 2 writes two
        // bytes to one register, low then high, so every line takes two bytes here.
        ram[p++] = 0x80 | 100;
        for (int i = 0; i < 100; ++i) {
          // The low byte wraps while the high byte grows on its own: i = 90 gives 270 & 0xFF = 14
          // and 90 >> 5 = 2, a scroll of 0x020E.
          ram[p++] = static_cast<uint8_t>(i * 3);
          ram[p++] = static_cast<uint8_t>(i >> 5);
        }
        ram[p++] = 0x80 | 100;
        for (int i = 0; i < 100; ++i) {
          ram[p++] = static_cast<uint8_t>(255 - i);
          ram[p++] = 0;
        }
        // A zero count ends the table after 200 lines, and the last scroll written holds for the
        // rest of the frame.
        ram[p++] = 0;
        p = 0x400;
        for (int i = 0; i < 30; ++i) {
          // Without bit 7 the value is written once and then held, so 30 entries of 7 lines cover
          // 210 lines.
          ram[p++] = 7;
          // Red is always selected, green for odd i, blue when i & 2 is set; i = 3 gives 0xE3.
          // Unselected channels keep their level from earlier entries.
          ram[p++] = static_cast<uint8_t>(0x20 | (i & 31) | ((i & 1) << 6) | ((i & 2) << 6));
        }
        ram[p++] = 0;
        p = 0x500;
        // 127 is the largest count a repeat entry can carry. The window, 61 pixels wide, moves
        // right by one each line and then stays at 126 to 186.
        ram[p++] = 0x80 | 127;
        for (int i = 0; i < 127; ++i) {
          ram[p++] = static_cast<uint8_t>(i);
          ram[p++] = static_cast<uint8_t>(i + 60);
        }
        ram[p++] = 0;
        p = 0x700;
        // Sixteen runs of 9 lines fade from 15 down to 0 over 144 lines; the remaining lines stay
        // at brightness 0.
        for (int i = 0; i < 16; ++i) {
          ram[p++] = 9;
          ram[p++] = static_cast<uint8_t>(15 - i);
        }
        ram[p++] = 0;
        // Static because the setup returns before anything is drawn, while the per-line callback,
        // which captures nothing, still uses the channels and the HDMA state.
        static DmaChannel channels[4];
        const uint8_t modes[4] = {2, 0, 1, 0};
        const uint8_t regs[4] = {0x0D, 0x32, 0x26, 0x00};
        const uint16_t tables[4] = {0x100, 0x400, 0x500, 0x700};
        static SimpleHdma hdma[4];
        for (int ch = 0; ch < 4; ++ch) {
          // The statics survive from the margin-0 scene to the margin-43 one when both run in one
          // process, so each channel starts again from a blank value.
          channels[ch] = DmaChannel{};
          channels[ch].hdma_enabled = 1;
          channels[ch].mode = modes[ch];
          channels[ch].b_address = regs[ch];
          channels[ch].a_bank = 0x7E;
          channels[ch].a_address = tables[ch];
        }
        // The replayed writes reach the renderer through this global, since SimpleHdma_DoLine is
        // given no Ppu. The test body clears it after drawing.
        g_ppu = t.ppu;
        t.after_line = [](int y) {
          if (y == 0) {
            for (int ch = 0; ch < 4; ++ch) SimpleHdma_Init(&hdma[ch], &channels[ch]);
          }
          for (int ch = 0; ch < 4; ++ch) SimpleHdma_DoLine(&hdma[ch]);
        };
        t.frames = 2;
      });
      // The tile shadow: margins from remembered tiles, split at the native
      // edges (BG1 8 x 8, 16 x 16 and with mosaic).
      for (const auto& [variant, bgmode, mosaic] : {std::tuple<const char*, uint8_t, uint8_t>{"", 0x01, 0x00},
                                                    {"_16px", 0x11, 0x00},
                                                    {"_mosaic", 0x01, 0x31}}) {
        add(std::string("tile_shadow") + variant + e, [=](SceneTest& t) {
          t.mode1_base(33);
          t.w(0x05, bgmode);
          t.w(0x06, mosaic);
          with_extra(t);
          // Last, because it reads the map, tile size and margins set above and replaces the BG1
          // scroll.
          t.shadow_frames();
        });
      }
      // Margin policies.
      for (const auto& [policy, setup] : margin_policies()) {
        // All policies share seed 40, so their hashes can be compared with one another, unlike
        // those of scenes with different seeds. with_extra is not used, as it would widen BG3 for
        // every policy.
        add("policy_" + policy + e, [=](SceneTest& t) {
          t.mode1_base(40);
          t.busy_math();
          PpuSetExtraSpace(t.ppu, static_cast<unsigned>(extra));
          setup(t);
        });
      }
      // The per-pixel path on a few scenes (it is the oracle and must not move).
      add("per_pixel_mode1" + e, [=](SceneTest& t) { t.mode1_base(50); t.busy_math(); with_extra(t); t.flags = 16; });
      add("per_pixel_mode7" + e, [=](SceneTest& t) { t.mode7_base(51); with_extra(t); t.flags = 16; });
      // ... and on the modes and settings only it draws.
      add("per_pixel_mode0_windows" + e, [=](SceneTest& t) {
        // Mode 0 has four backgrounds, and this is the one scene that shows BG4, using the map and
        // character bases mode1_base gave it.
        t.mode1_base(52);
        t.writes({
            {0x05, 0x00},
            {0x2C, 0x1F},
            {0x2D, 0x0C},
            {0x23, 0xB2},  // BG1: window 1 and 2 inverted; BG2: window 1 + 2
            {0x24, 0x3E},  // BG3: window 1 inverted + window 2; BG4: window 2 inverted
            {0x25, 0x82},  // sprites: window 1; colour: window 2
            {0x26, 30},
            {0x27, 140},
            {0x28, 100},
            {0x29, 250},
            {0x2A, 0x64},  // BG2 AND, BG3 XOR, BG4 XNOR
            {0x2B, 0x01},
            {0x2E, 0x1F},
            {0x2F, 0x0C},
            {0x30, 0x12},
            {0x31, 0x5F},
        });
        with_extra(t);
        t.flags = 16;
      });
      add("per_pixel_mode2_offset_per_tile" + e, [=](SceneTest& t) { t.mode1_base(53); t.w(0x05, 0x22); t.w(0x2C, 0x13); t.busy_math(); t.w(0x2D, 0x02); with_extra(t); t.flags = 16; });
      // Bit 0 of 0x30 turns on direct colour: BG1's 8-bit pixels are then read as colours
      // themselves and not looked up in CGRAM.
      add("per_pixel_mode3_direct_colour" + e, [=](SceneTest& t) { t.mode1_base(54); t.w(0x05, 0x13); t.w(0x2C, 0x13); t.w(0x2D, 0x02); t.w(0x30, 0x03); t.w(0x31, 0x81); with_extra(t); t.flags = 16; });
      add("per_pixel_mode4_offset_per_tile" + e, [=](SceneTest& t) { t.mode1_base(55); t.w(0x05, 0x04); t.w(0x2C, 0x13); t.w(0x2D, 0x12); t.w(0x30, 0x02); t.w(0x31, 0x53); with_extra(t); t.flags = 16; });
      add("per_pixel_mode5_interlace_mosaic" + e, [=](SceneTest& t) {
        t.mode1_base(56);
        t.writes({{0x05, 0x25}, {0x06, 0x22}, {0x33, 0x01}, {0x2C, 0x13}, {0x2D, 0x03}, {0x30, 0x02}, {0x31, 0x41}});
        // One frame for each interlace field.
        t.frames = 2;
        with_extra(t);
        t.flags = 16;
      });
      add("per_pixel_mode6_offset_per_tile" + e, [=](SceneTest& t) { t.mode1_base(57); t.w(0x05, 0x06); t.w(0x2C, 0x11); t.w(0x2D, 0x01); t.w(0x30, 0x02); t.w(0x31, 0xC1); with_extra(t); t.flags = 16; });
      add("per_pixel_mode7_extbg_mosaic" + e, [=](SceneTest& t) {
        t.mode7_base(58);
        // Bit 6 of 0x33 adds BG2 as a second view of the mode-7 map, with the top pixel bit as its
        // priority. Mosaic 0x32 applies to BG2 alone, so the two views have different block sizes.
        t.writes({{0x33, 0x40}, {0x06, 0x32}, {0x1A, 0xC1}, {0x2C, 0x13}, {0x2D, 0x02}, {0x30, 0x03}, {0x31, 0x43}});
        with_extra(t);
        t.flags = 16;
      });
      add("per_pixel_mode7_mosaic_flipped" + e, [=](SceneTest& t) {
        t.mode7_base(62);
        t.writes({{0x06, 0x43}, {0x1A, 0x03}, {0x2D, 0x01}, {0x30, 0x02}, {0x31, 0x41}});
        with_extra(t);
        t.flags = 16;
      });
      add("per_pixel_mosaic_changed_per_line" + e, [=](SceneTest& t) {
        t.mode1_base(59);
        t.busy_math();
        t.w(0x05, 0x19);
        t.after_line = [&t](int y) {
          if (y % 50 == 20) t.w(0x06, static_cast<uint8_t>(((y / 50) << 5) | 0x15));
        };
        with_extra(t);
        t.flags = 16;
      });
      add("per_pixel_anchor_bands" + e, [=](SceneTest& t) {
        t.mode1_base(60);
        t.busy_math();
        with_extra(t);
        PpuSetWidescreenLayerAnchorBandSlot(t.ppu, 0, 0, 1, 50, 40, 200);
        PpuSetWidescreenLayerAnchorBandSlot(t.ppu, 1, 0, 30, 120, 64, 180);
        PpuSetWidescreenLayerAnchorBandSlot(t.ppu, 1, 2, 10, 200, 16, 240);
        // BG3 windowed on the main screen only: there its bands do not apply.
        t.writes({{0x24, 0x02}, {0x26, 250}, {0x27, 255}, {0x2E, 0x04}});
        t.flags = 16;
      });
      add("per_pixel_math_forms_and_brightness" + e, [=](SceneTest& t) {
        t.mode1_base(61);
        t.w(0x2D, 0x16);
        t.w(0x32, 0xE4);
        t.w(0x32, 0x2A);
        // 0x0B combines the colour window's two parts by XOR: 20 to 180 and 90 to 230 give 20 to
        // 89 and 181 to 230. The CGWSEL forms stepped per line then have regions both inside and
        // outside to act on.
        t.writes({{0x25, 0xA3}, {0x26, 20}, {0x27, 180}, {0x28, 90}, {0x29, 230}, {0x2B, 0x0B}});
        math_per_line(t, 3);
        // The init capture copies the callback set by math_per_line before the assignment replaces
        // it. Calling t.after_line from inside would call this lambda again without end.
        t.after_line = [&t, forms = t.after_line](int y) {
          forms(y);
          t.w(0x00, static_cast<uint8_t>((y % 41 == 40 ? 0x80 : 0) | ((y / 3) % 16)));
        };
        with_extra(t);
        t.flags = 16;
      });
    }
    return s;
  }();
  return list;
}

// Recorded hashes (scene name, FNV-1a 64 of everything drawn).
const std::map<std::string, uint64_t>& recorded() {
  // Many margin-0 policies share the hash of policy_direct_0: with no margin they must leave the
  // native picture alone. Those that differ also change OAM, windows, the native columns or what
  // is hashed. Replace an entry only when the picture is meant to change; a failing test prints
  // the new line.
  static const std::map<std::string, uint64_t> hashes = {
      {"mode1_0", 0xfce13f523252478eull},
      {"mode1_busy_math_0", 0x057765b3bf82b46eull},
      {"mode1_bg3_priority_0", 0xb0cf91403dbb44b9ull},
      {"mode1_16px_tiles_0", 0xfaa9d36aba05c4f7ull},
      {"mode1_bg3_16px_only_0", 0x3cc74470b744d361ull},
      {"mode1_mosaic_0", 0xd98c85460b2bf25bull},
      {"mode1_mosaic_16px_0", 0x311b31c8703b3975ull},
      {"mode2_offset_per_tile_0", 0xe87ae1ef8aa21ac6ull},
      {"mode2_offset_per_tile_16px_0", 0xf55ee4abb5207da0ull},
      {"mode3_0", 0x13ff93dd6e083df1ull},
      {"mode3_16px_0", 0x1214aff3db790415ull},
      {"mode7_0", 0xaaf6578177c1730aull},
      {"mode7_outside_transparent_0", 0x1a514c1571202595ull},
      {"mode7_outside_char0_flipped_0", 0xc4f388c6360657a0ull},
      {"mode7_mosaic_0", 0x3e02669cdd240436ull},
      {"mode0_as_mode7_0", 0x9ca334659b1b4cc8ull},
      {"mode5_as_mode7_0", 0x83687d8ff5da17a6ull},
      {"sprites_grow_limits_0", 0x0158b6b01b3849f2ull},
      {"sprites_native_limits_0", 0x443889c943f7442full},
      {"sprites_no_limits_0", 0x0c5353b7045a8bddull},
      {"sprites_every_size_and_x_0", 0xc6d532f771c1c9c4ull},
      {"sprites_rotation_interlace_0", 0xad64906a194e325dull},
      {"sprites_on_sub_screen_0", 0x96eff1a78f5aaac1ull},
      {"windows_0", 0xda074ff7f44b9b93ull},
      {"windows_full_width_0", 0xd7f0e4fede9ddb9cull},
      {"windows_moving_per_line_0", 0x74011092bb54c02full},
      {"math_forms_0", 0x1987efdaacc363e4ull},
      {"math_forms_stride_0", 0x97a6c342afedf17full},
      {"math_no_fixed_colour_0", 0x227b76a094b4462aull},
      {"math_fixed_colour_only_0", 0x4c4e61a127d64912ull},
      {"brightness_levels_0", 0xa6edac0db93572fbull},
      {"hdma_replay_0", 0x63e6554939e1497aull},
      {"tile_shadow_0", 0x0cf137afa82a4894ull},
      {"tile_shadow_16px_0", 0x16de1a06b16c1a67ull},
      {"tile_shadow_mosaic_0", 0x55d8838a72acc431ull},
      {"policy_direct_0", 0xa1de7582c1de70d8ull},
      {"policy_direct_bg3_widened_0", 0xa1de7582c1de70d8ull},
      {"policy_bg3_widened_from_line_100_0", 0xa1de7582c1de70d8ull},
      {"policy_layer_mask_bg2_bg3_0", 0xa1de7582c1de70d8ull},
      {"policy_clamp_0", 0xa1de7582c1de70d8ull},
      {"policy_mirror_0", 0xa1de7582c1de70d8ull},
      {"policy_repeat_0", 0xa1de7582c1de70d8ull},
      {"policy_axis_edge_clamp_0", 0xa1de7582c1de70d8ull},
      {"policy_axis_own_0", 0xa1de7582c1de70d8ull},
      {"policy_clamp_band_0", 0xa1de7582c1de70d8ull},
      {"policy_repeat_band_0", 0xa1de7582c1de70d8ull},
      {"policy_stretch_band_0", 0xa1de7582c1de70d8ull},
      {"policy_anchor_bands_0", 0xa1de7582c1de70d8ull},
      {"policy_margin_gap_0", 0xa1de7582c1de70d8ull},
      {"policy_hud_split_0", 0xa1de7582c1de70d8ull},
      {"policy_hud_split_always_visible_0", 0xa1de7582c1de70d8ull},
      {"policy_hud_split_narrow_left_margin_0", 0xa1de7582c1de70d8ull},
      {"policy_anchor_bands_narrow_left_margin_0", 0xa1de7582c1de70d8ull},
      {"policy_hud_split_narrow_left_margin_43", 0x9c4c577f22a65ce2ull},
      {"policy_anchor_bands_narrow_left_margin_43", 0xf5ffd61e6e53ba35ull},
      {"policy_hud_sprites_0", 0xfeac2800c44329f9ull},
      {"policy_side_space_left_only_0", 0xa1de7582c1de70d8ull},
      {"policy_centred_0", 0xa1de7582c1de70d8ull},
      {"policy_presentation_bias_0", 0x7683c3b5839f91a0ull},
      {"policy_insets_with_enhancer_0", 0xa319a2d52ea1f2a2ull},
      {"policy_enhancer_without_insets_0", 0xa1de7582c1de70d8ull},
      {"policy_window_expansion_0", 0xfda844ceacf6ec28ull},
      {"policy_overlays_0", 0x9eba1f98ff5e8f9dull},
      {"policy_overlays_clean_0", 0x938363c9628a69eeull},
      {"policy_mode2_capture_0", 0x1e01b18fb2157bb2ull},
      {"per_pixel_mode1_0", 0x725bfd4b88fd215aull},
      {"per_pixel_mode7_0", 0xe52932ea4ebefd0bull},
      {"per_pixel_mode0_windows_0", 0x279558c1e420d232ull},
      {"per_pixel_mode2_offset_per_tile_0", 0x6b1b41ca1bc59553ull},
      {"per_pixel_mode3_direct_colour_0", 0x389409bd8a6a0fc0ull},
      {"per_pixel_mode4_offset_per_tile_0", 0xad9bb22955d58dd9ull},
      {"per_pixel_mode5_interlace_mosaic_0", 0x3ae71b895752ebc7ull},
      {"per_pixel_mode6_offset_per_tile_0", 0xc19198f39f51fbcbull},
      {"per_pixel_mode7_mosaic_flipped_0", 0xda3ee0c32a53487cull},
      {"per_pixel_mode7_extbg_mosaic_0", 0x0d608c7148842169ull},
      {"per_pixel_mosaic_changed_per_line_0", 0x67692ec199455238ull},
      {"per_pixel_anchor_bands_0", 0x91f6fd675780929full},
      {"per_pixel_math_forms_and_brightness_0", 0x369ec095ef6ab012ull},
      {"mode1_43", 0xf024e1f097aa97b0ull},
      {"mode1_busy_math_43", 0xc611f70ffe62568cull},
      {"mode1_bg3_priority_43", 0x9fc537c736529e5bull},
      {"mode1_16px_tiles_43", 0x43cf81c6157143cbull},
      {"mode1_bg3_16px_only_43", 0xb713e4dabf84f0f8ull},
      {"mode1_mosaic_43", 0x555a90711f6829a8ull},
      {"mode1_mosaic_16px_43", 0x3e72b8c50ff13697ull},
      {"mode2_offset_per_tile_43", 0x5ca52901c58d6a21ull},
      {"mode2_offset_per_tile_16px_43", 0xca03bf17d0782c24ull},
      {"mode3_43", 0x5cc06bceb89f1435ull},
      {"mode3_16px_43", 0x03a1d46c332bae70ull},
      {"mode7_43", 0xba0ffb1652698a39ull},
      {"mode7_outside_transparent_43", 0xe419d14e0c828d73ull},
      {"mode7_outside_char0_flipped_43", 0x87add47e3f2cdf31ull},
      {"mode7_mosaic_43", 0x2c48f7ba489ca795ull},
      {"mode0_as_mode7_43", 0xde5dbfab30e9eaa2ull},
      {"mode5_as_mode7_43", 0x221429343128410aull},
      {"sprites_grow_limits_43", 0x6cd7abccef8cf2ddull},
      {"sprites_native_limits_43", 0x5e37f058f4c49ec4ull},
      {"sprites_no_limits_43", 0xa956e93948226a62ull},
      {"sprites_every_size_and_x_43", 0x3b4930fb7b4fc833ull},
      {"sprites_rotation_interlace_43", 0x128a598486139fd3ull},
      {"sprites_on_sub_screen_43", 0xde2e54772459e608ull},
      {"windows_43", 0x5832085d51626eadull},
      {"windows_full_width_43", 0xcd1fde621e8d336full},
      {"windows_moving_per_line_43", 0xbe991c7e1422291full},
      {"math_forms_43", 0xd20ed87debdad69bull},
      {"math_forms_stride_43", 0x93e7a500f37e6e46ull},
      {"math_no_fixed_colour_43", 0xc641228c2605927cull},
      {"math_fixed_colour_only_43", 0x8199adac1e4f74adull},
      {"brightness_levels_43", 0x831b9c79bb84efc9ull},
      {"hdma_replay_43", 0xe8f19011aadec9d6ull},
      {"tile_shadow_43", 0x6e39a813a2bb35adull},
      {"tile_shadow_16px_43", 0x9e7504c2bc961852ull},
      {"tile_shadow_mosaic_43", 0x3a0770d9baaac878ull},
      {"policy_direct_43", 0xf85a553090b5fa66ull},
      {"policy_direct_bg3_widened_43", 0x972ed8739716beddull},
      {"policy_bg3_widened_from_line_100_43", 0xc07a0abfdeb9dd98ull},
      {"policy_layer_mask_bg2_bg3_43", 0xad07315a8d6632a7ull},
      {"policy_clamp_43", 0x8619a5b456e439f3ull},
      {"policy_mirror_43", 0x4902a0cb5a910fa0ull},
      {"policy_repeat_43", 0x7bc9556c29ee94abull},
      {"policy_axis_edge_clamp_43", 0xcacc8514f2c14a11ull},
      {"policy_axis_own_43", 0x276cac0d35ad8820ull},
      {"policy_clamp_band_43", 0x1651eada9d201952ull},
      {"policy_repeat_band_43", 0xc7ec00c3e9e490b0ull},
      {"policy_stretch_band_43", 0xd3ba129bfced8d91ull},
      {"policy_anchor_bands_43", 0xda29a7ec5f88e062ull},
      {"policy_margin_gap_43", 0xea2ef70cc6b9ca5full},
      {"policy_hud_split_43", 0x87d638fde8a9388eull},
      {"policy_hud_split_always_visible_43", 0xdff7732e07509ad3ull},
      {"policy_hud_sprites_43", 0xf817e0012c69d02bull},
      {"policy_side_space_left_only_43", 0x193515660b9e0084ull},
      {"policy_centred_43", 0x53911bea7a763ae8ull},
      {"policy_presentation_bias_43", 0x5c02882c8e104ca2ull},
      {"policy_insets_with_enhancer_43", 0x5ad7def068fd0a7cull},
      {"policy_enhancer_without_insets_43", 0x8619a5b456e439f3ull},
      {"policy_window_expansion_43", 0xadc242b835080c06ull},
      {"policy_overlays_43", 0xedc2475f0296b36aull},
      {"policy_overlays_clean_43", 0x77ddaa5ef069fac6ull},
      {"policy_mode2_capture_43", 0x3c07f5b63a6fe384ull},
      {"per_pixel_mode1_43", 0xbbd8130884e592fcull},
      {"per_pixel_mode7_43", 0xd36f6bfee425fa9aull},
      {"per_pixel_mode0_windows_43", 0x07f010ce7a969a44ull},
      {"per_pixel_mode2_offset_per_tile_43", 0xe01ac2b7c0e28f53ull},
      {"per_pixel_mode3_direct_colour_43", 0x539dcc4aa83b3eceull},
      {"per_pixel_mode4_offset_per_tile_43", 0x5539df5729eaea13ull},
      {"per_pixel_mode5_interlace_mosaic_43", 0xee47eb51c75c75b2ull},
      {"per_pixel_mode6_offset_per_tile_43", 0x9ad9697168216901ull},
      {"per_pixel_mode7_mosaic_flipped_43", 0x4be9a104034aebebull},
      {"per_pixel_mode7_extbg_mosaic_43", 0xfac956017e74c673ull},
      {"per_pixel_mosaic_changed_per_line_43", 0x798eb64d09648329ull},
      {"per_pixel_anchor_bands_43", 0xdf75dc0b7c60e43full},
      {"per_pixel_math_forms_and_brightness_43", 0x9417a1a7b11fdcf1ull},
  };
  return hashes;
}

TEST_P(SceneTest, FrameMatchesTheRecording) {
  const Scene& scene = scenes()[GetParam()];
  scene.setup(*this);
  const uint64_t hash = draw_and_hash();
  // The ppu belongs to this test, so the global must not keep pointing at it once the test is
  // over.
  g_ppu = nullptr;
  // A scene that drew a blank or a backdrop would record nothing worth keeping.
  EXPECT_GT(colours_seen.size(), 64u);
  const auto it = recorded().find(scene.name);
  char line[128];
  // Printed in the layout of the recorded() table, with the hash padded to 16 digits, so that a
  // new scene's line can be pasted in as it stands.
  snprintf(line, sizeof(line), "      {\"%s\", 0x%016llxull},", scene.name.c_str(), static_cast<unsigned long long>(hash));
  // An assertion rather than an expectation, because the next line dereferences the iterator and
  // must not run on end().
  ASSERT_NE(it, recorded().end()) << "no recording; drawn:\n" << line;
  EXPECT_EQ(it->second, hash) << "drawn:\n" << line;
}

// The size is read while the program is still initialising its globals, which works because the
// scene list is a static inside scenes() and is built by the first call.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneTest, ::testing::Range<size_t>(0, scenes().size()),
                         [](const ::testing::TestParamInfo<size_t>& param_info) { return scenes()[param_info.param].name; });

}  // namespace
