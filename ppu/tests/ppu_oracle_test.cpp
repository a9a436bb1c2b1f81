// The widened layer path against the per-pixel path on random register and
// memory states: wherever both apply (no mosaic, no direct colour, windows
// combined by OR, edges off the native borders when margins are drawn, BG3
// widened) the two must give identical pixels.
#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "ppu/tests/ppu_fixture.h"

namespace {

struct OracleParam {
  int mode;
  int extra;
};

class PpuOracleTest : public ppu_test::PpuTest, public ::testing::WithParamInterface<OracleParam> {
 protected:
  void randomize(uint32_t seed, int mode, int extra) {
    std::mt19937 rng(seed);
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    for (uint16_t& v : ppu->mem.vram) v = static_cast<uint16_t>(rng());
    for (uint16_t& v : ppu->mem.cgram) v = static_cast<uint16_t>(rng());
    for (uint16_t& v : ppu->mem.oam) v = static_cast<uint16_t>(rng());
    for (uint8_t& v : ppu->mem.oam_high) v = byte();
    PpuRegisters& r = ppu->regs;
    r = PpuRegisters{};
    r.inidisp = static_cast<uint8_t>((rng() % 12 == 0 ? 0x80 : 0) | (rng() % 16));
    r.obsel = byte();
    r.oamaddl = byte();
    r.oamaddh = byte() & 0x81;
    r.bgmode = static_cast<uint8_t>(mode | (byte() & 0xF8));
    for (uint8_t& v : r.bgsc) v = byte();
    for (uint8_t& v : r.bgnba) v = byte();
    r.m7sel = byte() & 0xC3;
    for (uint16_t& v : r.hofs) v = rng() & 0x3FF;
    for (uint16_t& v : r.vofs) v = rng() & 0x3FF;
    for (int16_t& v : r.m7) v = static_cast<int16_t>(static_cast<int>(rng() % 0x600) - 0x300);
    r.m7x = rng() & 0x1FFF;
    r.m7y = rng() & 0x1FFF;
    r.m7hofs = rng() & 0x1FFF;
    r.m7vofs = rng() & 0x1FFF;
    r.coldata = rng() & 0x7FFF;
    for (int i = 0; i < 3; ++i) r.wsel[i] = byte();
    for (uint8_t& v : r.wh) v = extra != 0 ? static_cast<uint8_t>(1 + rng() % 254) : byte();
    r.tm = static_cast<uint8_t>((byte() & 0x1F) | (rng() % 4 != 0 ? 0x01 : 0));
    r.ts = byte() & 0x1F;
    r.tmw = byte() & 0x1F;
    r.tsw = byte() & 0x1F;
    r.cgadsub = byte();
    // Clip to black in one state of four, so that most pictures show their layers.
    r.cgwsel = static_cast<uint8_t>((rng() % 4 == 0 ? byte() & 0xC0 : 0) | (byte() & 0x32));
    PpuSetExtraSpace(ppu, static_cast<unsigned>(extra));
    PpuSetWidescreenBg3Widen(ppu, 1);
  }

  std::vector<uint32_t> render(uint32_t flags) {
    std::fill(frame.begin(), frame.end(), 0xDEADBEEFu);
    PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, flags);
    draw_frame();
    return frame;
  }
};

TEST_P(PpuOracleTest, LayerPathMatchesPerPixelPath) {
  const OracleParam p = GetParam();
  const int width = 256 + 2 * p.extra;
  int rich_pictures = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    randomize(seed * 7919u + static_cast<uint32_t>(p.mode * 131 + p.extra), p.mode, p.extra);
    const std::vector<uint32_t> widened = render(17);
    const std::vector<uint32_t> per_pixel = render(16);
    int mismatches = 0;
    std::ostringstream where;
    for (int y = 1; y <= 224; ++y) {
      for (int c = 0; c < width; ++c) {
        const size_t i = static_cast<size_t>(y - 1) * kPitchPixels + c;
        if (widened[i] == per_pixel[i]) continue;
        if (mismatches++ < 5) {
          where << " (y " << y << ", x " << c - p.extra << ": " << std::hex << widened[i] << " vs " << per_pixel[i]
                << std::dec << ")";
        }
      }
      ASSERT_EQ(widened[static_cast<size_t>(y - 1) * kPitchPixels + width], 0xDEADBEEFu);
    }
    ASSERT_EQ(mismatches, 0) << "seed " << seed << where.str();
    std::set<uint32_t> colours(widened.begin(), widened.begin() + static_cast<long>(kPitchPixels) * 224);
    if (colours.size() > 64) ++rich_pictures;
  }
  // Many states must draw real pictures, not a blank or a backdrop.
  EXPECT_GE(rich_pictures, 8);
}

INSTANTIATE_TEST_SUITE_P(ModesAndMargins, PpuOracleTest,
                         ::testing::Values(OracleParam{1, 0}, OracleParam{1, 43}, OracleParam{3, 0},
                                           OracleParam{3, 43}, OracleParam{7, 0}, OracleParam{7, 43}),
                         [](const ::testing::TestParamInfo<OracleParam>& case_info) {
                           return "Mode" + std::to_string(case_info.param.mode) + "Extra" +
                                  std::to_string(case_info.param.extra);
                         });

}  // namespace

namespace {

// Random registers and random widescreen settings (bands, anchors, HUD rules,
// window expansion, overlay captures) on every mode: both paths must stay
// inside the row width and the buffers they were given.
TEST_F(PpuOracleTest, RandomSettingsStayInsideTheirBuffers) {
  std::mt19937 rng(99);
  auto r8 = [&] { return static_cast<unsigned>(rng() & 0xFF); };
  std::vector<uint32_t> surfaces[5];
  for (int round = 0; round < 40; ++round) {
    const int mode = static_cast<int>(rng() % 8);
    const int extra = static_cast<int>(rng() % 97);
    randomize(rng(), mode, extra);
    ppu->regs.mosaic = static_cast<uint8_t>(r8());
    ppu->regs.setini = static_cast<uint8_t>(r8());
    ppu->regs.cgwsel = static_cast<uint8_t>(r8());
    ppu->regs.wbglog = static_cast<uint8_t>(r8());
    PpuSetExtraSideSpace(ppu, static_cast<int>(rng() % 120), static_cast<int>(rng() % 120), 0);
    for (int layer = 0; layer < 4; ++layer) {
      PpuSetWidescreenLayerAnchorBandSlot(ppu, static_cast<int>(rng() % 2), layer, r8(), r8(), r8(), r8());
      PpuSetWidescreenLayerViewportInset(ppu, layer, r8(), r8());
      PpuSetWidescreenLayerMarginGap(ppu, layer, r8(), r8());
    }
    PpuSetWidescreenHudSplit(ppu, r8(), r8(), r8());
    PpuSetWidescreenHudAlwaysVisible(ppu, rng() % 2);
    PpuSetWsHudOamBand(ppu, r8(), r8(), r8());
    PpuSetWsHudOamShiftRange(ppu, r8() & 0x7F, r8());
    PpuSetWidescreenWindowExpansion(ppu, r8(), r8());
    PpuSetWidescreenPresentationXBias(ppu, static_cast<int>(rng() % 193) - 96);
    PpuSetMode2LayerCapture(ppu, static_cast<int>(rng() % 3) - 1);
    const PpuLineEnhancer enhancer = [](Ppu*, int, int, void*) {};
    PpuSetWidescreenLineEnhancer(ppu, rng() % 2 ? enhancer : nullptr, nullptr);
    for (int slot = 0; slot < 5; ++slot) {
      const uint32_t pitch = 1024 + 4 * (rng() % 193);
      surfaces[slot].assign(pitch / 4 * 224, 0);
      PpuBindOverlaySurface(ppu, slot, surfaces[slot].data(), pitch);
      PpuSetOverlayCapture(ppu, slot, static_cast<int>(rng() % 500) - 150, static_cast<int>(rng() % 260) - 10,
                           static_cast<int>(rng() % 400), static_cast<int>(rng() % 260), static_cast<int>(rng()));
    }
    PpuSetOverlayOamRange(ppu, r8() & 0x7F, 1 + r8() % 16);
    const uint32_t flags = (rng() % 2) | 16u | (rng() % 2 ? static_cast<uint32_t>(kPpuRenderNoSpriteLimits) : 0u);
    const int width = 256 + 2 * ppu->extra_total;
    const std::vector<uint32_t> out = render(flags);
    for (int y = 1; y <= 224; ++y) {
      for (int c = width; c < kPitchPixels; ++c) {
        ASSERT_EQ(out[static_cast<size_t>(y - 1) * kPitchPixels + c], 0xDEADBEEFu) << "round " << round;
      }
    }
  }
}

}  // namespace

namespace {

// One pixel of line y drawn from ppu_resolve_pixel and ppu_window_contains
// as the per-pixel path describes it: clip, math window, the sub screen or
// fixed colour as operand, halving, clamping and brightness.
uint32_t pixel_by_pixel(Ppu* ppu, int x, int y) {
  const PpuRegisters& regs = ppu->regs;
  if (regs.inidisp & 0x80) return 0;
  int r, g, b;
  const int src = ppu_resolve_pixel(ppu, x, y, 0, &r, &g, &b);
  const bool w = ppu_window_contains(ppu, 5, x) != 0;
  const int clip = regs.cgwsel >> 6, prevent = (regs.cgwsel >> 4) & 3;
  if (clip == 3 || (clip == 2 && w) || (clip == 1 && !w)) r = g = b = 0;
  const bool prevented = prevent == 3 || (prevent == 2 && w) || (prevent == 1 && !w);
  if (((regs.cgadsub >> src) & 1) && src <= 5 && !prevented) {
    int o[3] = {regs.coldata & 31, (regs.coldata >> 5) & 31, (regs.coldata >> 10) & 31};
    bool halve = (regs.cgadsub & 0x40) != 0;
    if (regs.cgwsel & 2) {
      int s[3];
      if (ppu_resolve_pixel(ppu, x, y, 1, &s[0], &s[1], &s[2]) == 5) {
        halve = false;
      } else {
        std::copy(s, s + 3, o);
      }
    }
    int* c[3] = {&r, &g, &b};
    for (int i = 0; i < 3; ++i) {
      int v = *c[i] + ((regs.cgadsub & 0x80) ? -o[i] : o[i]);
      if (halve) v >>= 1;
      *c[i] = std::clamp(v, 0, 31);
    }
  }
  const int brightness = regs.inidisp & 15;
  auto channel = [brightness](int v) { return static_cast<uint32_t>(((v << 3) | (v >> 2)) * brightness / 15); };
  return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// The per-pixel line path draws whole lines at once: on random states of
// every mode (hi-res, interlace, offset-per-tile, EXTBG, mosaic, direct
// colour, any window logic, anchor bands with margins on either side, the
// debug layer mask) each line must equal its pixels resolved one by one,
// and leave the columns beside its range alone.
TEST_F(PpuOracleTest, PerPixelLineMatchesPixelByPixelResolution) {
  std::mt19937 rng(2024);
  auto r8 = [&] { return static_cast<uint8_t>(rng()); };
  int rich_pictures = 0;
  for (int round = 0; round < 96; ++round) {
    const int mode = round % 8;
    const int extra = round % 3 == 0 ? 0 : static_cast<int>(rng() % 97);
    randomize(rng(), mode, extra);
    PpuRegisters& regs = ppu->regs;
    if (round % 16 >= 8) regs.bgmode ^= 0x08;  // mode 1 BG3 priority in one state of two
    regs.mosaic = rng() % 3 == 0 ? r8() : 0;
    regs.setini = r8() & 0x49;
    regs.wbglog = r8();
    regs.wobjlog = r8();
    regs.wsel[3] = 0;
    regs.cgwsel |= r8() & 1;  // direct colour in one state of two
    if (extra != 0) {
      PpuSetExtraSideSpace(ppu, static_cast<int>(rng() % 97), static_cast<int>(rng() % 97), 0);
      for (int layer = 0; layer < 4; ++layer) {
        for (int slot = 0; slot < 2; ++slot) {
          if (rng() % 2) PpuSetWidescreenLayerAnchorBandSlot(ppu, slot, layer, r8() % 120, r8(), r8(), r8());
        }
      }
    }
    g_vexa_ppu_dbg_layer_mask = rng() % 4 == 0 ? r8() : 0xFF;
    std::fill(frame.begin(), frame.end(), 0xDEADBEEFu);
    PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, 16);
    std::set<uint32_t> colours;
    for (int y = 0; y <= 224; ++y) {
      if (y == 112) regs.mosaic = static_cast<uint8_t>(regs.mosaic + 0x30);
      ppu_runLine(ppu, y);
      if (y == 0 || y % 3 != round % 3) continue;
      // Nothing is written outside the columns of the drawn range.
      const int first = col(-ppu->extra_left), end = col(256 + ppu->extra_right);
      if (first > 0) {
        ASSERT_EQ(px(y, first - 1), 0xDEADBEEFu) << "round " << round;
      }
      if (end < 256 + 2 * ppu->extra_total) {
        ASSERT_EQ(px(y, end), 0xDEADBEEFu) << "round " << round;
      }
      for (int x = -ppu->extra_left; x < 256 + ppu->extra_right; ++x) {
        const uint32_t drawn = px(y, col(x));
        ASSERT_EQ(drawn, pixel_by_pixel(ppu, x, y))
            << "round " << round << " mode " << mode << " y " << y << " x " << x << std::hex << " bgmode "
            << int(regs.bgmode) << " mosaic " << int(regs.mosaic) << " setini " << int(regs.setini);
        colours.insert(drawn);
      }
    }
    if (colours.size() > 64) ++rich_pictures;
  }
  g_vexa_ppu_dbg_layer_mask = 0xFF;
  EXPECT_GE(rich_pictures, 40);
}

}  // namespace
