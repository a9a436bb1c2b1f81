// The save-state extra data: byte layouts of the runner block, the "QWS8"
// block and the "QVS1" video snapshot; round trips; the version rules (4, 7,
// 8, 9); every rejection of the widescreen part; the refusal of a runner
// block with out-of-range values; the cold-load switch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/frame_composer.h"
#include "host/margin_proxy.h"
#include "host/save_extra.h"
#include "host/tests/host_fixture.h"
#include "host/video_host_state.h"
#include "host/ws_view.h"
#include "runtime/cpu_memory.h"
#include "runtime/interp_bridge.h"
#include "runtime/saveload.h"
#include "runtime/savestate.h"
#include "testsupport/state_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
using host_test::HostTest;

uint32_t get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t get64(const Bytes& b, size_t at) { return get32(b, at) | static_cast<uint64_t>(get32(b, at + 4)) << 32; }
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
bool all_zero(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The extra data as the runtime writes it: measured, then written.
Bytes save_extra() {
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  Qel1SaveExtra(&measure);
  Bytes out(measure.position);
  SaveLoadStream s = saveload_memory_stream(out.data(), out.size(), true);
  Qel1SaveExtra(&s);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.position, out.size());
  return out;
}

Bytes shadow_snapshot() {
  Bytes b(WsShadowSnapshotSize());
  EXPECT_TRUE(WsShadowSnapshotSave(b.data(), b.size()));
  return b;
}

constexpr size_t kWs = kQel1ExtraRunnerSize;  // where the widescreen block starts

class SaveExtraTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    boot();
    Qel1VideoSetAspect(kQel1Aspect16x9);
  }

  void fill_runner() {
    qel_test::native_cpu();
    g_cpu.a = 0x1234;
    g_cpu.x = 0x2345;
    g_cpu.s = 0x1FE0;
    g_cpu.db = 0x7E;
    g_cpu.pb = 0x80;
    g_cpu.call_kind = kCallKindJsl;
    g_cpu.flag_m = 1;
    g_cpu.flag_c = 1;
    g_cpu.open_bus = 0x5A;
    g_cpu.cycles = 0x1111222233334444ull;
    g_cpu.master_clock = 0x0000000A12345678ull;
    g_cpu.insn_start_clock = 0x0000000A12345600ull;
    Qel1SetFrameRunnerState({1, 0x0000000A12350000ull, 0x80A97D, -7});
    g_main_cpu_cycles_estimate = 101;
    g_apu_pace_cycles_estimate = 202;
    g_apu_last_sync_cycles = 303;
    g_apu_last_sync_master = 404;
    vexa_frame_counter = 0x00ABCDEF;
    g_vexarecomp_last_hdmaen = 0x86;
    g_memsel = 1;
  }

  void fill_widescreen() {
    Qel1FrameComposerState& c = *Qel1VideoFrameComposer();
    c.shadow_live = 1;
    c.world_valid[0] = 1;
    c.world_valid[1] = 0;
    c.origin_valid[0] = 1;
    c.origin_valid[1] = 1;
    c.identity_valid = 1;
    c.reset_pending = 1;
    c.definition_bank = 0xD0;
    c.decode_tile_offset_x = -3;
    c.decode_tile_offset_y = 5;
    c.world_x[0] = 1043;
    c.world_x[1] = 2000;
    c.world_y[0] = 40;
    c.world_y[1] = 48;
    c.shadow_origin_x[0] = 512;
    c.shadow_origin_x[1] = 1536;
    c.shadow_origin_y[0] = 0;
    c.shadow_origin_y[1] = 256;
    c.source_layout = 2;
    c.grace = 1;
    c.identity = Qel1SceneIdentity{};
    c.identity.mode = 2;
    c.identity.level = 3;
    c.identity.entrance = 10;
    c.identity.source = 0x1122334455667788ull;
    c.identity.bgmode = 0x09;
    c.identity.bgsc[0] = 0x51;
    c.identity.terrain_layer = 1;
    Qel1VideoSetTerrainReady(1);
    Qel1VideoSetPresentationBias(-12);
    Qel1PlacedActorState& pa = g_qel1_placed_actors;
    pa.phases[0] = {0x26, 4, 1, 0, 1, 0};
    pa.phases[24] = {0x38, 0x105, 0, 1, 0, 0};
    pa.baseline_taken = 1;
    pa.context_valid = 1;
    pa.context_mode = 10;
    pa.context_level = 88;
    pa.context_entrance = 164;
    pa.pending_snapshot = 1;
    pa.pending_slot = 12;
    pa.reported_once[5] = 1;
    Qel1StreamCoverage& cov = g_qel1_stream_coverage;
    cov.mode = 10;
    cov.observed = 0x8000000000000001ull;
    cov.unique = 46;
    cov.required = 46;
    cov.initial_count_calls = 3;
    cov.context_valid = 1;
    cov.ready = 1;
    WsShadowSetWorld(0, 3000, 40);
    WsShadowSetBlankTile(0, 0x0123);
  }

  // Loads `bytes` as a state of `version` would, up to the on-loaded slot.
  SaveLoadStream load(const Bytes& bytes, int version) {
    SaveLoadStream s = saveload_memory_stream(const_cast<uint8_t*>(bytes.data()), bytes.size(), false);
    Qel1LoadExtra(&s, version);
    return s;
  }

  // Loads a state of `version` that carries the widescreen block into a fresh
  // start whose terrain is not ready: the whole of `bytes` is read, the block
  // is kept, and the on-loaded slot applies it.
  void load_with_the_widescreen_block(const Bytes& bytes, int version) {
    forget_everything();
    Qel1VideoSetTerrainReady(0);
    const SaveLoadStream s = load(bytes, version);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.position, bytes.size());
    EXPECT_TRUE(Qel1ExtraWidescreenRestored());
    Qel1OnStateLoaded(version);
    EXPECT_FALSE(Qel1ExtraWidescreenRestored());  // consumed
  }

  // Everything back to a fresh start, as if another session had run.
  static void forget_everything() {
    g_cpu = CpuState{};
    qel1_host_reset_process_state_for_tests();
    ws_shadow_reset_process_state_for_tests();
    Qel1VideoSetAspect(kQel1Aspect16x9);
  }

  static void expect_widescreen_reset() {
    const Qel1FrameComposerState& c = *Qel1VideoFrameComposer();
    EXPECT_EQ(c.shadow_live, 0);
    EXPECT_EQ(c.identity_valid, 0);
    EXPECT_EQ(c.source_layout, 0);
    EXPECT_EQ(c.origin_valid[0], 0);
    EXPECT_EQ(c.world_valid[0], 0);
    EXPECT_EQ(c.identity.mode, 0);
    EXPECT_EQ(Qel1VideoTerrainReady(), 0);
    EXPECT_EQ(Qel1VideoPresentationBias(), 0);
    EXPECT_EQ(g_qel1_placed_actors.phases[0].id, 0);
    EXPECT_EQ(g_qel1_placed_actors.baseline_taken, 0);
    EXPECT_EQ(g_qel1_stream_coverage.ready, 0);
    EXPECT_EQ(g_qel1_stream_coverage.required, 0);
  }
};

TEST_F(SaveExtraTest, RunnerBlockLayout) {
  fill_runner();
  g_cpu.flag_i = 0;  // apart from C, so that the two bytes cannot change places
  const Bytes b = save_extra();
  EXPECT_EQ(get32(b, 0), 0x23451234u);             // A, X
  EXPECT_EQ(b[6] | b[7] << 8, 0x1FE0);             // S
  EXPECT_EQ(b[10], 0x7E);                          // DB
  EXPECT_EQ(b[11], 0x80);                          // PB
  EXPECT_EQ(b[12], kCallKindJsl);
  EXPECT_EQ(b[14], 1);                             // m
  EXPECT_EQ(b[15], 0);                             // x
  EXPECT_EQ(b[20], 1);                             // C
  EXPECT_EQ(b[21], 0);                             // I
  EXPECT_EQ(b[23], 0x5A);                          // open bus
  EXPECT_TRUE(all_zero(b, 24, 32));                // WRAM pointer written as 0
  EXPECT_EQ(get64(b, 32), 0x1111222233334444ull);  // CPU cycles
  EXPECT_EQ(get64(b, 40), 0x0000000A12345678ull);  // master clock
  EXPECT_EQ(get64(b, 48), 0x0000000A12345600ull);
  EXPECT_EQ(get32(b, 56), 0x80A97Du);              // resume PC
  EXPECT_TRUE(all_zero(b, 60, 64));
  EXPECT_EQ(get64(b, 64), 0x0000000A12350000ull);  // deadline
  EXPECT_EQ(get64(b, 72), 101u);
  EXPECT_EQ(get64(b, 80), 202u);
  EXPECT_EQ(get64(b, 88), 303u);
  EXPECT_EQ(get64(b, 96), 404u);
  EXPECT_EQ(static_cast<int32_t>(get32(b, 104)), -7);
  EXPECT_EQ(get32(b, 108), 0x00ABCDEFu);
  EXPECT_EQ(b[112], 1);
  EXPECT_EQ(b[113], 0x86);
  EXPECT_EQ(b[114], 1);
  EXPECT_TRUE(all_zero(b, 115, 120));
}

TEST_F(SaveExtraTest, WidescreenBlockAndVideoSnapshotLayout) {
  fill_widescreen();
  const Bytes shadow = shadow_snapshot();
  const Bytes b = save_extra();
  ASSERT_EQ(b.size(), 120 + 104 + shadow.size() + 2344);
  EXPECT_EQ(memcmp(&b[kWs], "QWS8", 4), 0);
  EXPECT_EQ(get32(b, kWs + 4), 1u);
  EXPECT_EQ(get32(b, kWs + 8), shadow.size());
  EXPECT_EQ(get32(b, kWs + 12), 2344u);
  const uint8_t flags[] = {1, 1, 0, 1, 1, 1, 1, 1};  // live, world 0/1, origin 0/1, identity, reset, ready
  EXPECT_EQ(memcmp(&b[kWs + 16], flags, sizeof(flags)), 0);
  EXPECT_EQ(b[kWs + 24], 0xD0);
  EXPECT_EQ(static_cast<int8_t>(b[kWs + 25]), -3);
  EXPECT_EQ(b[kWs + 26], 5);
  EXPECT_EQ(b[kWs + 27], 0);
  EXPECT_EQ(static_cast<int32_t>(get32(b, kWs + 28)), -12);
  EXPECT_EQ(get32(b, kWs + 32), 1043u);
  EXPECT_EQ(get32(b, kWs + 36), 2000u);
  EXPECT_EQ(get32(b, kWs + 40), 40u);
  EXPECT_EQ(get32(b, kWs + 44), 48u);
  EXPECT_EQ(get32(b, kWs + 48), 512u);
  EXPECT_EQ(get32(b, kWs + 52), 1536u);
  EXPECT_EQ(get32(b, kWs + 56), 0u);
  EXPECT_EQ(get32(b, kWs + 60), 256u);
  EXPECT_EQ(get32(b, kWs + 64), 2u);
  EXPECT_EQ(get32(b, kWs + 68), 1u);
  EXPECT_EQ(b[kWs + 72], 2);    // identity: mode
  EXPECT_EQ(b[kWs + 80], 0x88); // packed source, low byte first
  EXPECT_EQ(b[kWs + 96], 1);    // terrain layer
  EXPECT_EQ(memcmp(&b[kWs + 104], shadow.data(), shadow.size()), 0);

  const size_t v = kWs + 104 + shadow.size();
  EXPECT_EQ(memcmp(&b[v], "QVS1", 4), 0);
  EXPECT_EQ(get32(b, v + 4), 2u);
  EXPECT_EQ(get32(b, v + 8), 2344u);
  EXPECT_EQ(b[v + 12], 1);  // terrain ready
  EXPECT_EQ(b[v + 13], 1);  // baseline
  EXPECT_EQ(b[v + 14], 1);  // context valid
  EXPECT_EQ(b[v + 15], 0);
  EXPECT_EQ(static_cast<int32_t>(get32(b, v + 16)), -12);
  EXPECT_EQ(b[v + 20], 0x26);                 // phase 0: id
  EXPECT_EQ(b[v + 22], 4);                    // source
  EXPECT_EQ(b[v + 24], 1);                    // may run
  EXPECT_EQ(b[v + 26], 1);                    // fallback reported
  EXPECT_EQ(b[v + 20 + 8 * 24 + 2], 0x05);    // phase 24: source $105
  EXPECT_EQ(b[v + 20 + 8 * 24 + 3], 0x01);
  EXPECT_EQ(b[v + 228], 10);
  EXPECT_EQ(b[v + 230], 88);
  EXPECT_EQ(b[v + 232], 164);
  EXPECT_TRUE(all_zero(b, v + 234, v + 240));
  EXPECT_EQ(b[v + 240], 10);                  // coverage: mode
  EXPECT_EQ(get64(b, v + 248), 0x8000000000000001ull);
  EXPECT_EQ(b[v + 256], 46);                  // unique
  EXPECT_EQ(b[v + 257], 46);                  // required
  EXPECT_EQ(get32(b, v + 264), 3u);           // initial count calls
  EXPECT_EQ(b[v + 280], 1);                   // context valid
  EXPECT_EQ(b[v + 281], 1);                   // ready
  EXPECT_EQ(get32(b, v + 288), 920u);         // margin-proxy snapshot size
  EXPECT_EQ(memcmp(&b[v + 292], "MPX1", 4), 0);
  EXPECT_TRUE(all_zero(b, v + 292 + 920, v + 2344));
}

TEST_F(SaveExtraTest, VersionNineRoundTripRestoresEverything) {
  fill_runner();
  fill_widescreen();
  const CpuState cpu = g_cpu;
  const Qel1FrameComposerState c = *Qel1VideoFrameComposer();
  const Qel1PlacedActorState pa = g_qel1_placed_actors;
  const Qel1StreamCoverage cov = g_qel1_stream_coverage;
  const Bytes shadow = shadow_snapshot();
  const Bytes b = save_extra();
  load_with_the_widescreen_block(b, 9);

  EXPECT_EQ(memcmp(&g_cpu, &cpu, offsetof(CpuState, ram)), 0);
  EXPECT_EQ(g_cpu.ram, g_ram);
  EXPECT_EQ(g_cpu.master_clock, cpu.master_clock);
  const Qel1FrameRunnerState r = Qel1GetFrameRunnerState();
  EXPECT_EQ(r.started, 1);
  EXPECT_EQ(r.deadline, 0x0000000A12350000ull);
  EXPECT_EQ(r.resume_pc, 0x80A97Du);
  EXPECT_EQ(r.last_result, -7);
  EXPECT_EQ(g_main_cpu_cycles_estimate, 101u);
  EXPECT_EQ(g_apu_pace_cycles_estimate, 202u);
  EXPECT_EQ(g_apu_last_sync_cycles, 303u);
  EXPECT_EQ(g_apu_last_sync_master, cpu.master_clock);  // re-anchored by the on-loaded slot
  EXPECT_EQ(vexa_frame_counter, 0x00ABCDEFu);
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0x86);
  EXPECT_EQ(g_memsel, 1);
  EXPECT_EQ(g_vexa->beam_sync_clock, cpu.master_clock);

  const Qel1FrameComposerState& l = *Qel1VideoFrameComposer();
  EXPECT_EQ(l.shadow_live, 1);
  EXPECT_EQ(l.world_valid[0], 1);
  EXPECT_EQ(l.world_valid[1], 0);
  EXPECT_EQ(l.origin_valid[1], 1);
  EXPECT_EQ(l.identity_valid, 1);
  EXPECT_EQ(l.reset_pending, 1);
  EXPECT_EQ(l.definition_bank, 0xD0);
  EXPECT_EQ(l.decode_tile_offset_x, -3);
  EXPECT_EQ(l.decode_tile_offset_y, 5);
  EXPECT_EQ(memcmp(l.world_x, c.world_x, sizeof(c.world_x)), 0);
  EXPECT_EQ(memcmp(l.world_y, c.world_y, sizeof(c.world_y)), 0);
  EXPECT_EQ(memcmp(l.shadow_origin_x, c.shadow_origin_x, sizeof(c.shadow_origin_x)), 0);
  EXPECT_EQ(memcmp(l.shadow_origin_y, c.shadow_origin_y, sizeof(c.shadow_origin_y)), 0);
  EXPECT_EQ(l.source_layout, 2);
  EXPECT_EQ(l.grace, 1);
  EXPECT_EQ(memcmp(&l.identity, &c.identity, sizeof(c.identity)), 0);
  EXPECT_EQ(Qel1VideoTerrainReady(), 1);
  EXPECT_EQ(Qel1VideoPresentationBias(), -12);

  EXPECT_EQ(memcmp(g_qel1_placed_actors.phases, pa.phases, sizeof(pa.phases)), 0);
  EXPECT_EQ(g_qel1_placed_actors.baseline_taken, 1);
  EXPECT_EQ(g_qel1_placed_actors.context_entrance, 164);
  EXPECT_EQ(g_qel1_placed_actors.pending_snapshot, 0);  // never carried over a load
  EXPECT_EQ(g_qel1_placed_actors.pending_slot, 0);
  EXPECT_EQ(g_qel1_placed_actors.reported_once[5], 0);
  EXPECT_EQ(memcmp(&g_qel1_stream_coverage, &cov, sizeof(cov)), 0);
  EXPECT_EQ(shadow_snapshot(), shadow);
}

TEST_F(SaveExtraTest, VersionSevenRestoresTheRunnerOnlyAndResetsTheWidescreenState) {
  fill_runner();
  fill_widescreen();
  const Bytes b = save_extra();
  forget_everything();
  fill_widescreen();  // the live widescreen state before the load
  const SaveLoadStream s = load(b, 7);
  EXPECT_EQ(s.position, 120u);  // no widescreen block read
  EXPECT_FALSE(Qel1ExtraWidescreenRestored());
  EXPECT_EQ(g_cpu.a, 0x1234);
  EXPECT_EQ(Qel1GetFrameRunnerState().resume_pc, 0x80A97Du);
  g_ppu->vram_increment = 128;
  Qel1OnStateLoaded(7);
  expect_widescreen_reset();
  EXPECT_EQ(g_ppu->vram_increment_high, 1);
  EXPECT_EQ(g_ppu->vram_increment, 1);
  EXPECT_EQ(g_ppu->vram_remap_mode, 0);
}

// Version 8 is the first to carry the widescreen block: it is read and kept.
TEST_F(SaveExtraTest, VersionEightRestoresTheWidescreenState) {
  fill_runner();
  fill_widescreen();
  const Bytes b = save_extra();
  load_with_the_widescreen_block(b, 8);
  const Qel1FrameComposerState& l = *Qel1VideoFrameComposer();
  EXPECT_EQ(l.shadow_live, 1);
  EXPECT_EQ(l.source_layout, 2);
  EXPECT_EQ(l.identity.level, 3);
  EXPECT_EQ(Qel1VideoTerrainReady(), 1);
  EXPECT_EQ(Qel1VideoPresentationBias(), -12);

  // The block's ready flag is applied after the video snapshot's copy of it.
  Bytes not_ready = b;
  not_ready[kWs + 23] = 0;
  ASSERT_EQ(not_ready[kWs + 104 + get32(b, kWs + 8) + 12], 1);
  forget_everything();
  load(not_ready, 8);
  EXPECT_TRUE(Qel1ExtraWidescreenRestored());
  EXPECT_EQ(Qel1VideoTerrainReady(), 0);
}

// Version 4 states do not reach the load-extra slot: the runner keeps its own
// state and the widescreen state is reset.
TEST_F(SaveExtraTest, VersionFourKeepsTheRunnerAndResetsTheWidescreenState) {
  Qel1SetFrameRunnerState({1, 12345, 0x008123, 1});
  fill_widescreen();
  Qel1OnStateLoaded(4);
  expect_widescreen_reset();
  EXPECT_EQ(Qel1GetFrameRunnerState().deadline, 12345u);
  EXPECT_EQ(Qel1GetFrameRunnerState().resume_pc, 0x008123u);
}

TEST_F(SaveExtraTest, VramStepIsForcedOnlyForVersionsUpToEight) {
  for (int version : {8, 9}) {
    g_ppu->vram_increment_high = 0;
    g_ppu->vram_remap_mode = 2;
    g_ppu->vram_increment = 32;
    Qel1OnStateLoaded(version);
    EXPECT_EQ(g_ppu->vram_increment, version == 8 ? 1 : 32) << version;
    EXPECT_EQ(g_ppu->vram_remap_mode, version == 8 ? 0 : 2) << version;
    EXPECT_EQ(g_ppu->vram_increment_high, version == 8 ? 1 : 0) << version;
  }
}

TEST_F(SaveExtraTest, EveryRejectedWidescreenBlockLoadsTheStateWithAReset) {
  fill_runner();
  fill_widescreen();
  const Bytes good = save_extra();
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool word;  // 32-bit field, else one byte
  } cases[] = {
      {"magic", kWs + 3, '9', false},
      {"version", kWs + 4, 2, true},
      {"source layout 3", kWs + 64, 3, true},
      {"grace 3", kWs + 68, 3, true},
      {"shadow size 0", kWs + 8, 0, true},
      {"shadow size above 64 MiB", kWs + 8, (64u << 20) + 1, true},
      {"video size 0", kWs + 12, 0, true},
      {"video size above 1 MiB", kWs + 12, (1u << 20) + 1, true},
      {"terrain layer 7", kWs + 96, 7, false},
      {"terrain layer 4", kWs + 96, 4, false},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    if (c.word) {
      put32(b, c.at, c.value);
    } else {
      b[c.at] = static_cast<uint8_t>(c.value);
    }
    forget_everything();
    fill_widescreen();
    const SaveLoadStream s = load(b, 9);
    EXPECT_FALSE(s.error) << c.what;
    EXPECT_EQ(s.position, 224u) << c.what;  // nothing after the block is read
    EXPECT_FALSE(Qel1ExtraWidescreenRestored()) << c.what;
    EXPECT_EQ(Qel1GetFrameRunnerState().resume_pc, 0x80A97Du) << c.what;  // the runner is applied
    Qel1OnStateLoaded(9);
    expect_widescreen_reset();
  }
}

TEST_F(SaveExtraTest, TerrainLayersZeroToThreeAndNoneAreAccepted) {
  fill_widescreen();
  const Bytes good = save_extra();
  for (uint8_t layer : {0, 1, 2, 3, 255}) {
    Bytes b = good;
    b[kWs + 96] = layer;
    forget_everything();
    load(b, 9);
    EXPECT_TRUE(Qel1ExtraWidescreenRestored()) << int{layer};
    EXPECT_EQ(Qel1VideoFrameComposer()->identity.terrain_layer, layer);
  }
}

TEST_F(SaveExtraTest, SnapshotsThatDoNotLoadResetTheWidescreenState) {
  fill_widescreen();
  const Bytes good = save_extra();
  const size_t shadow_at = kWs + 104;
  const size_t video_at = shadow_at + get32(good, kWs + 8);
  for (size_t at : {shadow_at, video_at}) {
    Bytes b = good;
    b[at] ^= 0xFF;  // the snapshot's magic
    forget_everything();
    const SaveLoadStream s = load(b, 9);
    EXPECT_FALSE(s.error);
    EXPECT_FALSE(Qel1ExtraWidescreenRestored()) << at;
    Qel1OnStateLoaded(9);
    expect_widescreen_reset();
  }
}

TEST_F(SaveExtraTest, ATruncatedStreamAppliesNoWidescreenState) {
  fill_widescreen();
  Bytes b = save_extra();
  b.resize(b.size() - 1);
  forget_everything();
  const SaveLoadStream s = load(b, 9);
  EXPECT_TRUE(s.error);  // the runtime refuses the state
  EXPECT_FALSE(Qel1ExtraWidescreenRestored());
  EXPECT_EQ(Qel1VideoFrameComposer()->shadow_live, 0);
  EXPECT_EQ(g_qel1_placed_actors.phases[0].id, 0);
}

TEST_F(SaveExtraTest, ColdStateLoadSwitch) {
  fill_widescreen();
  const Bytes b = save_extra();
  struct Case {
    const char* value;
    bool kept;
  } cases[] = {{"1", false}, {"yes", false}, {"0", true}, {"", true}, {nullptr, true}};
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      setenv("QEL1_WS_COLD_STATE_LOAD", c.value, 1);
    } else {
      unsetenv("QEL1_WS_COLD_STATE_LOAD");
    }
    forget_everything();
    load(b, 9);
    ASSERT_TRUE(Qel1ExtraWidescreenRestored());
    Qel1OnStateLoaded(9);
    EXPECT_FALSE(Qel1ExtraWidescreenRestored());
    EXPECT_EQ(Qel1VideoFrameComposer()->shadow_live, c.kept ? 1 : 0) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(g_qel1_placed_actors.baseline_taken, c.kept ? 1 : 0);
  }
}

TEST_F(SaveExtraTest, ASourceWithoutDefinitionBankIsDropped) {
  fill_widescreen();
  Qel1FrameComposerState& c = *Qel1VideoFrameComposer();
  c.source_layout = 1;
  c.definition_bank = 0;
  const Bytes b = save_extra();
  forget_everything();
  load(b, 9);
  ASSERT_TRUE(Qel1ExtraWidescreenRestored());
  EXPECT_EQ(c.shadow_live, 0);
  EXPECT_EQ(c.source_layout, 0);
  EXPECT_EQ(c.grace, 0);
  EXPECT_EQ(c.decode_tile_offset_x, 0);
  EXPECT_EQ(c.decode_tile_offset_y, 0);
  EXPECT_EQ(c.identity_valid, 1);  // the rest as stored
  EXPECT_EQ(c.world_x[0], 1043);
  EXPECT_EQ(c.origin_valid[0], 1);
}

TEST_F(SaveExtraTest, StoredBiasIsClampedToTheCurrentWidth) {
  fill_widescreen();
  Qel1VideoSetPresentationBias(43);
  Bytes b = save_extra();
  put32(b, kWs + 28, 50);
  const size_t video_at = kWs + 104 + get32(b, kWs + 8);
  put32(b, video_at + 16, 50);
  forget_everything();
  Qel1VideoSetAspect(kQel1Aspect16x10);
  load(b, 9);
  ASSERT_TRUE(Qel1ExtraWidescreenRestored());
  EXPECT_EQ(Qel1VideoPresentationBias(), 26);
}

// ---- the video snapshot on its own ----

TEST_F(SaveExtraTest, VideoSnapshotRules) {
  fill_widescreen();
  Bytes v2(kQel1VideoSnapshotSize);
  ASSERT_EQ(Qel1VideoSnapshotSave(v2.data(), v2.size()), 1);
  EXPECT_EQ(Qel1VideoSnapshotSave(v2.data(), v2.size() - 1), 0);
  EXPECT_EQ(Qel1VideoSnapshotSave(nullptr, v2.size()), 0);
  EXPECT_EQ(Qel1VideoSnapshotSize(), 2344u);

  Bytes v1(v2.begin(), v2.begin() + 288);
  put32(v1, 4, 1);
  put32(v1, 8, 288);

  struct Case {
    const char* what;
    Bytes bytes;
    int expected;
  };
  auto with = [](Bytes b, size_t at, uint32_t v, bool word) {
    if (word) {
      put32(b, at, v);
    } else {
      b[at] = static_cast<uint8_t>(v);
    }
    return b;
  };
  const Case cases[] = {
      {"version 2", v2, 1},
      {"version 1, 288 bytes", v1, 1},
      {"v2 magic", with(v2, 0, 'X', false), 0},
      {"v2 with version 1", with(v2, 4, 1, true), 0},
      {"v2 total size", with(v2, 8, 2345, true), 0},
      {"v2 proxy size other than the proxies'", with(v2, 288, 919, true), 0},
      {"v2 proxy size above 2048", with(v2, 288, 2049, true), 0},
      {"v2 unique 65", with(v2, 256, 65, false), 0},
      {"v2 required 65", with(v2, 257, 65, false), 0},
      {"v2 unique 64", with(v2, 256, 64, false), 1},
      {"v2 proxy blob refused", with(v2, 292 + 22, 2, false), 0},
      {"v1 with version 2", with(v1, 4, 2, true), 0},
      {"v1 total size", with(v1, 8, 2344, true), 0},
      {"v1 required 65", with(v1, 257, 65, false), 0},
      {"other size", Bytes(1000), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qel1VideoSnapshotLoad(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
  }
  EXPECT_EQ(Qel1VideoSnapshotLoad(nullptr, 2344), 0);
}

TEST_F(SaveExtraTest, VersionOneVideoSnapshotRestoresThePhases) {
  fill_widescreen();
  Bytes b = save_extra();
  const size_t video_at = kWs + 104 + get32(b, kWs + 8);
  b.resize(video_at + 288);
  put32(b, video_at + 4, 1);
  put32(b, video_at + 8, 288);
  put32(b, kWs + 12, 288);
  const Qel1PlacedActorState pa = g_qel1_placed_actors;
  forget_everything();
  const SaveLoadStream s = load(b, 9);
  EXPECT_EQ(s.position, b.size());
  ASSERT_TRUE(Qel1ExtraWidescreenRestored());
  EXPECT_EQ(memcmp(g_qel1_placed_actors.phases, pa.phases, sizeof(pa.phases)), 0);
  EXPECT_EQ(g_qel1_stream_coverage.required, 46);
}

// A version-1 snapshot carries no margin proxies: whatever proxies there
// were are forgotten, since they belong to another moment of the game.
TEST_F(SaveExtraTest, VersionOneVideoSnapshotForgetsTheMarginProxies) {
  fill_widescreen();
  Bytes v2(kQel1VideoSnapshotSize);
  ASSERT_EQ(Qel1VideoSnapshotSave(v2.data(), v2.size()), 1);
  Bytes v1(v2.begin(), v2.begin() + 288);
  put32(v1, 4, 1);
  put32(v1, 8, 288);
  // Proxies of a scene, with an initialised record.
  Bytes blob(kQel1MarginProxyBlobSize);
  ASSERT_TRUE(Qel1MarginProxySnapshotSave(blob.data(), blob.size()));
  blob[16] = 10;  // mode
  blob[22] = 1;   // scene valid
  blob[24 + 108] = 1;  // record 0 initialised
  for (const Bytes* snapshot : {&v2, &v1}) {
    ASSERT_TRUE(Qel1MarginProxySnapshotLoad(blob.data(), blob.size()));
    ASSERT_EQ(Qel1MarginProxyState().scene_valid, 1);
    ASSERT_EQ(Qel1VideoSnapshotLoad(snapshot->data(), snapshot->size()), 1);
    const bool v1_loaded = snapshot == &v1;
    // Version 2 brings its own proxies (none were saved: a clear scene).
    EXPECT_EQ(Qel1MarginProxyState().scene_valid, 0) << (v1_loaded ? "v1" : "v2");
    EXPECT_EQ(Qel1MarginProxyState().records[0].initialised, 0) << (v1_loaded ? "v1" : "v2");
  }
  // A version-1 snapshot that is refused after its header still forgets them
  // (the proxies are reset before the counts are checked).
  ASSERT_TRUE(Qel1MarginProxySnapshotLoad(blob.data(), blob.size()));
  Bytes bad = v1;
  bad[257] = 65;
  EXPECT_EQ(Qel1VideoSnapshotLoad(bad.data(), bad.size()), 0);
  EXPECT_EQ(Qel1MarginProxyState().scene_valid, 0);
}

// After any load the scheduler's master-clock deadline is cleared: the next
// frame settles its own against the loaded clock.
TEST_F(SaveExtraTest, ALoadClearsTheMasterDeadline) {
  for (int version : {4, 9}) {
    interp_bridge_set_master_deadline(123456789);
    Qel1OnStateLoaded(version);
    EXPECT_EQ(lle_master_deadline, 0u) << version;
  }
}

// ---- a runner block with values this program never writes ----

TEST_F(SaveExtraTest, RunnerBlocksWithOutOfRangeValuesAreRefused) {
  fill_runner();
  const Bytes good = save_extra();
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    bool refused;
  } cases[] = {
      {"m = 2", 14, 2, true},          {"x = 5", 15, 5, true},          {"e = 2", 16, 2, true},
      {"N = 0x80", 17, 0x80, true},    {"C = 3", 21, 3, true},          {"D = 2", 22, 2, true},
      {"call kind 1", 12, 1, true},    {"call kind 7", 12, 7, true},    {"call kind 0", 12, 0, false},
      {"call kind 2", 12, 2, false},   {"resume PC above 24 bits", 59, 1, true},
      {"P any value", 13, 0xFF, false},  {"started 0", 112, 0, false},     {"started 2", 112, 2, false},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    b[c.at] = c.value;
    forget_everything();
    g_cpu.a = 0xBEEF;
    SaveLoadStream s = load(b, 9);
    EXPECT_EQ(s.error != 0, c.refused) << c.what;
    EXPECT_EQ(g_cpu.a, c.refused ? 0xBEEF : 0x1234) << c.what;
    EXPECT_EQ(Qel1GetFrameRunnerState().resume_pc, c.refused ? 0x008000u : 0x80A97Du) << c.what;
    EXPECT_FALSE(Qel1ExtraWidescreenRestored() && c.refused) << c.what;
    if (!c.refused) {
      // Any non-zero byte is a started runner, kept as 1.
      EXPECT_EQ(Qel1GetFrameRunnerState().started, b[112] != 0 ? 1 : 0) << c.what;
    }
  }
}

// Through the runtime: a whole state round-trips, and a state whose runner
// block is out of range is refused with the console left as it was.
TEST_F(SaveExtraTest, WholeStatesThroughTheRuntime) {
  fill_runner();
  fill_widescreen();
  g_ram[0x1234] = 0x56;
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  ASSERT_GT(size, 0u);
  Bytes state(size);
  ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), size);

  g_cpu.a = 0x0001;
  g_ram[0x1234] = 0;
  Qel1SetFrameRunnerState({1, 99, 0x008000, 1});
  Qel1ResetWidescreenShadow();
  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  EXPECT_EQ(g_cpu.a, 0x1234);
  EXPECT_EQ(g_ram[0x1234], 0x56);
  EXPECT_EQ(Qel1GetFrameRunnerState().resume_pc, 0x80A97Du);
  EXPECT_EQ(Qel1VideoFrameComposer()->shadow_live, 1);  // restored warm
  EXPECT_EQ(Qel1VideoPresentationBias(), -12);

  // The extra data ends the state: runner, block, shadow, video.
  const size_t runner_at = size - 2344 - WsShadowSnapshotSize() - 104 - 120;
  Bytes bad = state;
  bad[runner_at + 14] = 2;  // m
  g_cpu.a = 0x0042;
  g_ram[0x1234] = 0x77;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtlLoadSnapshotFromMemory(bad.data(), bad.size()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_cpu.a, 0x0042);
  EXPECT_EQ(g_ram[0x1234], 0x77);
}


// A state of this console with the devices only: written as version `version`
// (no extra data at all; from version 10 a state also names its image after
// the devices, which this one does not).
Bytes devices_only_state(uint32_t version) {
  vexa_saveload_set_version(version);
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  vexa_saveload(g_vexa, &measure);
  Bytes out(kStateHeaderSize + measure.position);
  memcpy(out.data(), "SLTR", 4);
  put32(out, 4, version);
  SaveLoadStream s = saveload_memory_stream(out.data() + kStateHeaderSize, out.size() - kStateHeaderSize, true);
  vexa_saveload(g_vexa, &s);
  vexa_saveload_set_version(kStateVersionWritten);
  EXPECT_FALSE(s.error);
  return out;
}

// A refused load puts the live console back, the game's extra data included;
// that restore must not pass for a restored widescreen block of the next load
// that carries no extra data (version 4, or a state ending after the devices):
// that load resets the widescreen state, whatever was refused before it.
TEST_F(SaveExtraTest, ARefusedLoadLeavesNoRestoredBlockForTheNextLoad) {
  fill_runner();
  fill_widescreen();
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  Bytes good(size);
  ASSERT_EQ(RtlSaveSnapshotToMemory(good.data(), good.size()), size);
  struct Case {
    const char* what;
    Bytes next;
  } cases[] = {
      {"version 4", devices_only_state(4)},
      {"version 9 without extra data", devices_only_state(9)},
  };
  for (const Case& c : cases) {
    for (bool refused_first : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (refused_first ? ", after a refused load" : ""));
      fill_widescreen();
      ASSERT_EQ(Qel1VideoFrameComposer()->shadow_live, 1);
      if (refused_first) {
        // Cut states whose checksum matches them, so that the loads get as far
        // as the devices and the extra data.
        Bytes in_devices(good.begin(), good.begin() + 100);
        Bytes in_extra(good.begin(), good.end() - 1);
        qel_test::reseal_state(&in_devices);
        qel_test::reseal_state(&in_extra);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RtlLoadSnapshotFromMemory(in_devices.data(), in_devices.size()), 0);
        EXPECT_EQ(RtlLoadSnapshotFromMemory(in_extra.data(), in_extra.size()), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Qel1VideoFrameComposer()->shadow_live, 1);  // the live console is back
      }
      ASSERT_EQ(RtlLoadSnapshotFromMemory(c.next.data(), c.next.size()), 1);
      expect_widescreen_reset();
      EXPECT_FALSE(Qel1ExtraWidescreenRestored());
    }
  }
}

}  // namespace
