// The variant's HUD and OAM routines: the sprite table is built each frame
// without margin proxies, and the late draw list's sprites are culled
// against the console's own view with plain high-table ORs, whatever the
// widescreen and proxy settings say; through the variant's bodies and in
// the interpreter on the same image, and cut by frame deadlines.
#include <cstdlib>
#include <set>

#include "game/hud_oam/hud_oam_late_draw.bodies.h"
#include "game/hud_oam/hud_oam_late_draw.image.h"
#include "game/hud_oam/tests/hud_frame_test.h"
#include "host/margin_proxy.h"
#include "host/ws_view.h"
#include "variant/tests/variant_fixture.h"
#include "variant/variant_oam_frame_starts.image.h"

namespace {

using namespace hud_frame_test;

constexpr uint32_t kMapBuild = 0x80C96F;

// Widened and ready, with the margin proxies asked for: the game's bodies
// would run actors outside the view and inject them around the sprite
// layer here.
struct WideWithProxies {
  WideWithProxies() {
    margin_proxy_reset_process_state_for_tests();
    setenv("QEL1_MARGIN_PROXIES", "1", 1);
    Qel1VideoSetWidescreen(1);
    Qel1VideoSetAspect(kQel1Aspect16x9);
    Qel1VideoSetTerrainReady(1);
  }
  ~WideWithProxies() {
    unsetenv("QEL1_MARGIN_PROXIES");
    Qel1VideoSetTerrainReady(0);
    Qel1VideoSetWidescreen(0);
    Qel1VideoSetAspect(kQel1Aspect4x3);
  }
};

class VariantOam : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    h.place(qel_listing::variant_oam_frame_starts);  // the map-sprite engine's build at $80:C96F
    variant_test::route_to_variant(h, {kBegin, kMapBuild});
  }
};

// Actors in slots 2-50 just outside the native view on both sides: the
// slots stay as they were, and the sprite layer runs once, between the
// passes the build has.
void actors_outside_the_view() {
  set16(wram::Camera_X, 0x0400);
  for (uint16_t slot = 6; slot <= 20; slot += 2) {
    set16(static_cast<uint16_t>(wram::Sprite_Type + slot), 0x0020);
    set16(static_cast<uint16_t>(wram::Sprite_XPos + slot), static_cast<uint16_t>(slot < 14 ? 0x0400 - 40 : 0x0400 + 290));
  }
}

TEST_F(VariantOam, SpriteTableBuiltWithoutMarginProxies) {
  WideWithProxies wide;
  struct Case {
    uint32_t entry;
    std::vector<uint16_t> order;
  };
  const Case cases[] = {
      {kBegin, {0x8344, 0xA503, 0xA345, 0xB529, 0x8708, 0xA849, 0xA49D}},
      {kMapBuild, {0x8344, 0xA849}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    h.on_start([](CpuState&) {
      set16(wram::Level_Type, 2);
      set16(kCountLayer, 3);
      actors_outside_the_view();
    });
    const MachineOutcome o = qel_test::run_both(h, c.entry);
    EXPECT_EQ(calls(o), c.order);
    for (uint16_t slot = 6; slot <= 20; slot += 2) {
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_Type + slot)), 0x0020) << slot;
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_XPos + slot)), slot < 14 ? 0x0400 - 40 : 0x0400 + 290);
    }
    const Qel1MarginProxyView proxies = Qel1MarginProxyState();
    EXPECT_EQ(proxies.injected, 0);
    EXPECT_EQ(proxies.entry_count, 0u);
    // The sprite layer's three entries from $0200; the map build hides the rest.
    EXPECT_EQ(word(o, 0x0200), 0xA849);
    if (c.entry == kMapBuild) {
      EXPECT_EQ(word(o, 0x0200 + 4 * 3), 0xF0FF);
    }
    // A yield at the frame deadline at the build's entry resumes there and
    // ends as the whole run.
    std::vector<uint64_t> cuts;
    for (uint64_t at = 0; at <= 4000; at += 64) cuts.push_back(at);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, c.entry, cuts);
    EXPECT_EQ(yields[0], c.entry);
  }
}

// ---- the late draw list's sprite -------------------------------------------------------

const qel_test::RoutineRow kLateDrawRows[] = {
#include "game/hud_oam/hud_oam_late_draw.routine_rows.inc"
};

constexpr uint32_t kColumn = 0x80A7ED;
constexpr uint16_t kCamX = 0x0300, kCamY = 0x0100, kYBase = 0x0200;

// The high-table word of OAM entry n and its size bit, as the console lays
// the high table out.
uint16_t high_word_of(unsigned n) { return static_cast<uint16_t>(0x0400 + 2 * (n / 8)); }
uint16_t size_mask_of(unsigned n) { return static_cast<uint16_t>(2u << (2 * (n % 8))); }

void place_late_draw(DiffHarness& d) {
  d.place(qel_listing::hud_oam_late_draw);
  std::string table = "org $80:A543\n";
  for (unsigned n = 0; n < 128; ++n) {
    char line[40];
    std::snprintf(line, sizeof line, "  dw $%04X, $%04X\n", high_word_of(n), size_mask_of(n));
    table += line;
  }
  d.place(table);
}

// The column's base at screen X `base_x` (the actor 3 pixels right of it)
// and screen Y 37: four pieces from entry 64, whose bits live in the high
// word $0410 (which holds $00C0 and other entries' bits before). A screen X
// of -1 or 256 and more draws nothing.
TEST(VariantLateDraw, CullsAgainstTheNativeViewWithPlainOrs) {
  for (const int base_x : {-40, -27, -1, 0, 128, 255, 256, 281, 300}) {
    SCOPED_TRACE(base_x);
    qel_test::reset_runtime();
    Qel1VideoSetWidescreen(1);
    Qel1VideoSetAspect(kQel1Aspect16x10);
    Qel1VideoSetTerrainReady(1);
    DiffHarness d;
    place_late_draw(d);
    qel_test::add_routines(d, kLateDrawRows);
    variant_test::route_to_variant(d, {kColumn});
    d.on_start([base_x](CpuState& c) {
      set16(wram::Camera_X, kCamX);
      set16(wram::Camera_Y, kCamY);
      set16(wram::Level_YBase, kYBase);
      set16(wram::OAM_WritePointer, 0x0300);
      for (uint16_t a = 0x0400; a < 0x0420; ++a) qel_test::set_wram8(0x7E0000u + a, 0x00);
      set16(0x0410, 0x00C0);
      set16(0x0412, 0x5555);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + 0x18), static_cast<uint16_t>(kCamX + base_x + 3));
      set16(static_cast<uint16_t>(wram::Sprite_YPos + 0x18), static_cast<uint16_t>(kYBase - kCamY - (41 + 37)));
      set16(static_cast<uint16_t>(wram::Sprite_OamAttr + 0x18), 0x3000);
      set16(0x0050, 3);
      set16(0x0052, 0x28);
      c.x = 0x18;
    });
    const MachineOutcome o = qel_test::run_both(d, kColumn);
    const bool drawn = base_x >= 0 && base_x <= 255;
    EXPECT_EQ(word(o, wram::OAM_WritePointer), drawn ? 0x0310 : 0x0300);
    uint16_t high = 0x00C0;
    if (drawn) {
      for (unsigned k = 0; k < 4; ++k) {
        high = static_cast<uint16_t>(high | size_mask_of(64 + k));
        EXPECT_EQ(o.wram[0x0300 + 4 * k], static_cast<uint8_t>(base_x)) << k;
      }
    }
    EXPECT_EQ(word(o, 0x0410), high);  // the size bits ORed in, no X-high bit, the others kept
    EXPECT_EQ(word(o, 0x0412), 0x5555);
    // Cut by frame deadlines: a culled column yields only at the entry, the
    // right cull's compare at $80:A809 and the return both culls branch to
    // at $80:A877.
    std::vector<uint64_t> cuts;
    for (uint64_t at = 0; at <= (drawn ? 2400u : 400u); at += drawn ? 40 : 2) cuts.push_back(at);
    std::set<uint32_t> yields;
    for (const uint32_t y : qel_test::expect_same_when_cut(d, kColumn, cuts)) {
      if (y >= kColumn && y < 0x80A8AD) yields.insert(y);  // not the caller's return after the end
    }
    if (!drawn) {
      const std::set<uint32_t> want = base_x < 0 ? std::set<uint32_t>{kColumn, 0x80A877}
                                                 : std::set<uint32_t>{kColumn, 0x80A809, 0x80A877};
      EXPECT_EQ(yields, want);
    }
    Qel1VideoSetTerrainReady(0);
    Qel1VideoSetWidescreen(0);
    Qel1VideoSetAspect(kQel1Aspect4x3);
  }
}

}  // namespace
