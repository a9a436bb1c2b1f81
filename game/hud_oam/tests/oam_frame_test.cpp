// The level OAM frame build: its start (draw-order sort, pointer reset,
// high-table clear, upload limit, debug marker, the passes in order with the
// sprite layer bracketed, the jump to the overlay objects) and its end (hide
// every entry left over), each body against the interpreter on the same
// bytes, whole and cut by frame deadlines, and the stated effects checked
// from the build's description; the margin-proxy bracket around the sprite
// layer through the generated body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "game/hud_oam/tests/hud_frame_test.h"
#include "host/margin_proxy.h"
#include "host/ws_cells.h"
#include "host/ws_view.h"

namespace hud_frame_test {
namespace {

constexpr uint16_t kHidden = 0xF0FF;
constexpr uint16_t kStaleTile = 0x5A5A, kStalePosition = 0x5555, kStaleHigh = 0xAAAA;

// The low table with stale words, the high table all set, stale pointers.
void stale_table() {
  for (int n = 0; n < 128; ++n) {
    set16(static_cast<uint16_t>(0x0200 + 4 * n), kStalePosition);
    set16(static_cast<uint16_t>(0x0202 + 4 * n), kStaleTile);
  }
  for (int w = 0; w < 16; ++w) set16(static_cast<uint16_t>(wram::OAM_HighTable + 2 * w), kStaleHigh);
  set16(wram::OAM_WritePointer, 0x0300);
  set16(wram::OAM_HighTablePointer, 0x1234);
  set16(wram::Boot_Word3C, 0x0077);
}

// Body against interpreter, whole and cut all through (every 16th master
// cycle over the start, then 200 cuts spread over the whole).
MachineOutcome both_and_cut(DiffHarness& h, uint32_t entry) {
  const MachineOutcome whole = qel_test::run_both(h, entry);
  qel_test::cut_all_through(h, entry, {.cuts = 200, .dense = 32, .dense_step = 16});
  return whole;
}

struct BuildCase {
  const char* name;
  uint16_t level_type, effect_state, debug;
  uint16_t light, banana, images, lives, layer, overlay;
  uint16_t limit;  // DP $3C afterwards
};

TEST_F(FrameTest, BuildStartRunsThePassesInOrderAndClearsTheHighTable) {
  const BuildCase cases[] = {
      {"type 4, no effect", 4, 0x0000, 0, 1, 3, 2, 2, 5, 1, 44},
      {"type 4, effect running", 4, 0x0003, 0, 0, 0, 0, 0, 0, 0, 20},
      {"type 4, effect $8000", 4, 0x8000, 1, 2, 7, 0, 1, 3, 0, 20},
      {"type 3 keeps the limit", 3, 0x0001, 0, 4, 1, 1, 1, 9, 18, 0x0077},
      {"type 1 with the marker", 1, 0x0000, 1, 0, 0, 0, 0, 0, 0, 0x0077},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([c](CpuState&) {
      stale_table();
      set16(wram::Level_Type, c.level_type);
      set16(wram::Screen_EffectState, c.effect_state);
      set16(wram::Debug_Mode, c.debug);
      set16(kCountLight, c.light);
      set16(kCountBanana, c.banana);
      set16(kCountImages, c.images);
      set16(kCountLives, c.lives);
      set16(kCountLayer, c.layer);
      set16(kCountOverlay, c.overlay);
    });
    const MachineOutcome o = both_and_cut(h, kBegin);

    // The debug marker's drawer between the sort and the passes.
    std::vector<uint16_t> order = {0x8344, 0xA503, 0xA345, 0xB529, 0x8708, 0xA849, 0xA49D};
    if (c.debug) order.insert(order.begin() + 1, 0xB392);
    EXPECT_EQ(calls(o), order);
    EXPECT_EQ(word(o, wram::OAM_HighTablePointer), 0x0400);
    for (int w = 0; w < 16; ++w) EXPECT_EQ(word(o, static_cast<uint16_t>(wram::OAM_HighTable + 2 * w)), 0) << w;
    EXPECT_EQ(word(o, wram::Boot_Word3C), c.limit);
    EXPECT_EQ(o.db, 0x80);  // the sprite layer's data bank reaches the overlay objects

    // The marker first, then each pass's entries where the previous left off.
    int n = c.debug ? 4 : 0;
    const std::pair<uint16_t, uint16_t> passes[] = {{0xA503, c.light},  {0xA345, c.banana}, {0xB529, c.images},
                                                    {0x8708, c.lives},  {0xA849, c.layer},  {0xA49D, c.overlay}};
    for (const auto& [id, count] : passes) {
      for (int k = 0; k < count; ++k, ++n) {
        EXPECT_EQ(position(o, n), id) << n;
        EXPECT_EQ(tile(o, n), id) << n;
      }
    }
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0200 + 4 * n);
    EXPECT_EQ(position(o, n), kStalePosition);  // the low table is not cleared
    // From the pattern: the sprite table and its high table (the passes'
    // entries among them), the write pointer, the high-table pointer and the
    // upload limit DP $3C; with the marker, its screen X word at DP $76 and
    // screen Y word at DP $77.
    qel_test::expect_declared_changes(
        h, kBegin,
        {.results = {qel_test::wram_cells(0x0200, 0x0220), qel_test::wram_cells(wram::OAM_WritePointer),
                     qel_test::wram_cells(wram::OAM_HighTablePointer), qel_test::wram_cells(wram::Boot_Word3C)},
         .scratch = {qel_test::dp_cells(0x76, c.debug ? 3 : 0)}});
  }
}

// The marker's packed position: screen X in the low byte, screen Y (world Y
// grows upward) in the high byte; the drawer's subtractions borrow across.
TEST_F(FrameTest, DebugMarkerLiesOnTheSelectedActor) {
  struct MarkerCase {
    const char* name;
    uint16_t slot, world_x, world_y, camera_x, camera_y, y_base;
    int x, y;  // expected screen position of the first tile
    int pos[4][2];
  };
  const MarkerCase cases[] = {
      {"X 3 borrows from Y", 6, 0x0103, 0x014C, 0x0100, 0x0050, 0x0200, 3, 100, {{3, 100}, {252, 99}, {3, 93}, {252, 92}}},
      {"slot 0 is not tested", 0, 0x02C8, 0x7000 - 0x0100 - 20, 0x0200, 0x0100, 0x7000, 200, 20,
       {{200, 20}, {193, 20}, {200, 13}, {193, 13}}},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([c](CpuState&) {
      stale_table();
      set16(wram::Level_Type, 1);
      set16(wram::Debug_Mode, 1);
      set16(wram::Debug_SelectedSlot, c.slot);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + c.slot), c.world_x);
      set16(static_cast<uint16_t>(wram::Sprite_YPos + c.slot), c.world_y);
      set16(wram::Camera_X, c.camera_x);
      set16(wram::Camera_Y, c.camera_y);
      set16(wram::Level_YBase, c.y_base);
    });
    const MachineOutcome o = both_and_cut(h, kBegin);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(position(o, k), static_cast<uint16_t>(c.pos[k][1] << 8 | c.pos[k][0])) << k;
    }
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0210);
  }
}

TEST_F(FrameTest, HideTheRestFromThePointerToTheEnd) {
  const uint16_t pointers[] = {0x0200, 0x0208, 0x03FC, 0x0400, 0x0404, 0x0600};
  for (const uint16_t p : pointers) {
    SCOPED_TRACE(testing::Message() << "pointer " << std::hex << p);
    h.on_start([p](CpuState&) {
      stale_table();
      set16(wram::OAM_WritePointer, p);
    });
    const MachineOutcome o = both_and_cut(h, kHideRest);
    for (int n = 0; n < 128; ++n) {
      const bool hidden = p < 0x0400 && 0x0200 + 4 * n >= p;
      EXPECT_EQ(position(o, n), hidden ? kHidden : kStalePosition) << n;
      EXPECT_EQ(tile(o, n), kStaleTile) << n;
    }
    for (int w = 0; w < 16; ++w) EXPECT_EQ(word(o, static_cast<uint16_t>(wram::OAM_HighTable + 2 * w)), kStaleHigh);
    EXPECT_EQ(word(o, wram::OAM_WritePointer), p);
    EXPECT_EQ(word(o, 0x0600), 0);  // nothing beyond the table
    // From the pattern only the low table's entries change.
    qel_test::expect_declared_changes(h, kHideRest, {.results = {qel_test::wram_cells(0x0200, 0x0200)}});
  }
}

// A whole frame's build, begin then end, as a frame-logic part runs it.
TEST_F(FrameTest, WholeBuildHidesWhatNoPassWrote) {
  struct WholeCase {
    const char* name;
    uint16_t light, layer;
  };
  const WholeCase cases[] = {{"no pass writes", 0, 0}, {"a few entries", 2, 5}, {"the table filled exactly", 3, 125}};
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([c](CpuState&) {
      stale_table();
      set16(wram::Level_Type, 2);
      set16(kCountLight, c.light);
      set16(kCountLayer, c.layer);
    });
    const MachineOutcome o = h.run(kDriver);
    ASSERT_TRUE(o.finished);
    const int written = c.light + c.layer;
    for (int n = 0; n < 128; ++n) {
      const uint16_t expected = n < c.light ? 0xA503 : n < written ? 0xA849 : kHidden;
      EXPECT_EQ(position(o, n), expected) << n;
    }
    for (int w = 0; w < 16; ++w) EXPECT_EQ(word(o, static_cast<uint16_t>(wram::OAM_HighTable + 2 * w)), 0);
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0200 + 4 * written);
  }
}

// The marker drawer's long entry: a near call of the drawer, then RTL.
TEST_F(FrameTest, MarkerEntryCallsTheDrawerAndReturnsLong) {
  h.on_start([](CpuState& c) {
    stale_table();
    c.x = 0x6403;
    c.y = 0x0240;
  });
  const MachineOutcome o = qel_test::run_both(h, kMarkerEntry, {.call_kind = kCallKindJsl});
  qel_test::expect_same_when_cut(h, kMarkerEntry, {0, 8, 48, 96, 200}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.y, 0x0250);
  EXPECT_EQ(position(o, 0x10), 0x6403);
  EXPECT_EQ(position(o, 0x11), 0x63FC);
}

// ---- the margin-proxy bracket around the sprite layer ----

// Where the passes next to the bracket note what they find in slot 2, the
// first free one: the lives digits before it, the sprite layer, the overlay
// objects after it.
constexpr uint16_t kLivesSaw = 0x1D50, kDrawerSawType = 0x1D52, kDrawerSawX = 0x1D54, kOverlaySaw = 0x1D56;
constexpr uint32_t kDrawerLoop = 0xBBA858;

// The sprite layer's stand-in: it notes the type and X it finds in slot 2,
// then draws for a while. Its image code and a body of
// its own, so that a frame deadline yields inside the call and the
// interpreter goes on from the image.
std::string drawer_code() {
  return "org $BB:A849\n LDA $" + qel_test::hex_word(wram::Sprite_Type + 2) + "; STA $" +
         qel_test::hex_word(kDrawerSawType) + "\n LDA $" + qel_test::hex_word(wram::Sprite_XPos + 2) + "; STA $" +
         qel_test::hex_word(kDrawerSawX) + "\n LDX #$0100\n assert $BB:A858\nwait: DEX; BNE wait\n RTL\n";
}
uint32_t SlowDrawer_M0X0(CpuState* st) {
  BODY("SlowDrawer_M0X0", 0xBBA849);
  RUN(0xBBA849, 23);
  b.lda(b.abs(wram::Sprite_Type + 2));
  b.sta(b.abs(kDrawerSawType));
  b.lda(b.abs(wram::Sprite_XPos + 2));
  b.sta(b.abs(kDrawerSawX));
  b.ldx_imm(0x0100);
  for (;;) {
    LOOP_HEAD();
    RUN(kDrawerLoop, 4);
    b.dex();
    if (b.eq()) break;
    b.branch_taken();
  }
  RUN(0xBBA85B, 6);
  return b.rtl(0xBBA85B);
}

// The first proxy candidate's scene, widened (16:9) and ready, with the
// proxies on: its record in the level's placement list, a spawn initialiser
// (at the template runner the speculative runs call) that gives the slot the
// candidate's actor type, a type routine (at the type dispatcher) that does
// nothing, and the camera 320 pixels left of it: right of the native window,
// inside the widened one.
class ProxyBracket : public FrameTest {
 protected:
  const Qel1MarginProxyCandidate& c = kQel1MarginProxyCandidates[0];

  void SetUp() override {
    FrameTest::SetUp();
    margin_proxy_reset_process_state_for_tests();
    setenv("QEL1_MARGIN_PROXIES", "1", 1);
    const uint32_t list = uint32_t{qel1_cells::kPlacementBank} << 16 | 0x9000;
    h.rom().put16(qel1_cells::kPlacementTable + 2u * c.entrance, static_cast<uint16_t>(list));
    const uint32_t record = list + 8u * c.source;
    h.rom().put16(record, c.kind);
    h.rom().put16(record + 2, c.x);
    h.rom().put16(record + 4, c.y);
    h.rom().put16(record + 6, c.template_address);
    h.place("org $B5:8052\n LDA #$" + qel_test::hex_word(c.id) + "; STA $" + qel_test::hex_word(wram::Sprite_Type) +
            ",X; RTL\n");
    h.place("org $BF:8087\n RTL\n");
    const std::string slot2_type = "$" + qel_test::hex_word(wram::Sprite_Type + 2);
    h.place("org $B8:8708\n LDA " + slot2_type + "; STA $" + qel_test::hex_word(kLivesSaw) + "; RTL\n");
    h.place(drawer_code());
    h.add_routine(0xBBA849, SlowDrawer_M0X0);
    h.place("org $80:A49D\n LDA " + slot2_type + "; STA $" + qel_test::hex_word(kOverlaySaw) + "; RTS\n");
    h.on_start([this](CpuState&) {
      set16(wram::Level_Type, c.mode);
      set16(wram::Level_SpriteLayerSet, c.level);
      set16(wram::Level_Number, c.entrance);
      set16(wram::Camera_X, static_cast<uint16_t>(c.x - 320));
      Qel1VideoSetAspect(kQel1Aspect16x9);
      Qel1VideoSetTerrainReady(1);
    });
  }
  void TearDown() override {
    unsetenv("QEL1_MARGIN_PROXIES");
    // The proxies keep the switch as first read, and the records they made.
    margin_proxy_reset_process_state_for_tests();
    Qel1VideoSetTerrainReady(0);
    Qel1VideoSetWidescreen(0);
    Qel1VideoSetAspect(kQel1Aspect4x3);
  }

  // The slot lent to the proxy has its own fields back and the bracket is
  // closed.
  static void expect_closed(const MachineOutcome& o) {
    EXPECT_EQ(word(o, wram::Sprite_Type + 2), 0);
    EXPECT_EQ(word(o, wram::Sprite_XPos + 2), 0);
    EXPECT_EQ(Qel1MarginProxyState().injected, 0);
    EXPECT_EQ(Qel1MarginProxyState().entry_count, 0u);
  }
};

// The bracket opens right before the sprite layer's call and closes right
// after it: only the drawer finds the proxy in the slot; the lives digits
// before it and the overlay objects after it find the slot free.
TEST_F(ProxyBracket, OnlyTheSpriteLayerSeesTheProxy) {
  const MachineOutcome o = h.run(kBegin);
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(word(o, kDrawerSawType), c.id);
  EXPECT_EQ(word(o, kDrawerSawX), c.x);
  EXPECT_EQ(word(o, kLivesSaw), 0);
  EXPECT_EQ(word(o, kOverlaySaw), 0);
  EXPECT_EQ(Qel1MarginProxyState().records[0].initialised, 1);
  expect_closed(o);
}

// A frame deadline inside the drawer ends the body's call with a yield: the
// bracket closes on that way out too, so the drawer's rest and the build's
// end (in the interpreter, which knows no bracket) run on the game's own
// slot.
TEST_F(ProxyBracket, ClosesOnAYieldInsideTheSpriteLayer) {
  const uint64_t at = h.entry_clock(kBegin);
  int inside = 0;
  for (uint64_t offset = 0; offset < 40000; offset += 500) {
    const MachineOutcome o = h.run(kBegin, {.deadline = at + offset});
    ASSERT_TRUE(o.finished);
    if (o.yields.empty() || (o.yields.front() & 0xFF0000) != 0xBB0000) continue;
    SCOPED_TRACE(testing::Message() << "yield at " << std::hex << o.yields.front());
    ++inside;
    if (o.yields.front() >= kDrawerLoop) {
      EXPECT_EQ(word(o, kDrawerSawType), c.id);
    }
    EXPECT_EQ(word(o, kOverlaySaw), 0);
    expect_closed(o);
  }
  EXPECT_GT(inside, 3);
}

}  // namespace
}  // namespace hud_frame_test
