// Margin proxies: small assembled spawn initialisers and type routines run
// speculatively (accepted, refused for an audio-port write or another side
// effect, retired), the inject and restore bracket, the gates and window
// edges, the event log, the "MPX1" blob and its refusals, and the bracket
// inside a recompiled sprite-table build under the scheduler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/le_bytes.h"
#include "host/margin_proxy.h"
#include "host/save_extra.h"
#include "host/tests/host_fixture.h"
#include "host/ws_cells.h"
#include "host/ws_hook_sites.h"
#include "host/ws_view.h"
#include "runtime/body_kit.h"
#include "runtime/interp_bridge.h"
#include "runtime/watchdog.h"
#include "testsupport/diff_harness.h"
#include "testsupport/json_lite.h"

namespace {

using host_test::HostTest;
using namespace qel1_cells;

// Candidate 0: scene mode 2, level 3, entrance 10; placement 4 at (1520, 175),
// template $9349, actor type $26.
constexpr uint16_t kCandX = 1520;
constexpr uint16_t kCandY = 175;
constexpr uint16_t kCandTemplate = 0x9349;
constexpr uint16_t kCandId = 0x26;
constexpr uint16_t kCandSource = 4;

constexpr int kFieldDrawOrder = 1;
constexpr int kFieldType = 10;
constexpr int kFieldCounter = 13;  // $0E21: counts the type routine's runs below

void set_word(uint16_t offset, uint16_t value) { set_wram16(g_ram, offset, value); }
uint16_t word(uint16_t offset) { return wram16(g_ram, offset); }

const char* const kAcceptingInitialiser = "LDA #$0026; STA $0D45,X; RTL";
const char* const kCountingTypeRoutine = "LDX $82; INC $0E21,X; RTL";

void put_candidate_record(qel_test::RomImage& rom, uint16_t x = kCandX) {
  rom.put16(kPlacementTable + 2 * 10, 0x9000);
  const uint32_t rec = 0xBD9000 + 8 * kCandSource;
  rom.put16(rec, 1);
  rom.put16(rec + 2, x);
  rom.put16(rec + 4, kCandY);
  rom.put16(rec + 6, kCandTemplate);
}

// Candidate 0's scene in WRAM, 16:9, terrain ready, camera X 1200: the
// candidate stands in the right margin.
void enter_candidate_scene() {
  set_word(wram::Level_Type, 2);
  set_word(wram::Level_SpriteLayerSet, 3);
  set_word(wram::Level_Number, 10);
  set_word(wram::Camera_X, 1200);
  Qel1VideoSetAspect(kQel1Aspect16x9);
  Qel1VideoSetTerrainReady(1);
}

std::vector<qel_test::JsonValue> read_events(const std::string& path) {
  std::vector<qel_test::JsonValue> events;
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    qel_test::JsonValue v;
    std::string error;
    EXPECT_TRUE(qel_test::parse_json(text.substr(at, end - at), &v, &error)) << error;
    events.push_back(v);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return events;
}

std::string str(const qel_test::JsonValue& v, const char* key) {
  const qel_test::JsonValue* m = v.get(key);
  return m != nullptr ? m->string : "<absent>";
}
double num(const qel_test::JsonValue& v, const char* key) {
  const qel_test::JsonValue* m = v.get(key);
  return m != nullptr ? m->number : -1;
}

class MarginProxyTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    log_path = dir.file("proxies.jsonl");
    setenv("QEL1_MARGIN_PROXY_LOG", log_path.c_str(), 1);
    setenv("QEL1_MARGIN_PROXIES", "1", 1);
  }
  // Places the candidate's placement record and the two guest routines, then
  // boots into the candidate's scene.
  void start(const std::string& initialiser = kAcceptingInitialiser,
             const std::string& type_routine = kCountingTypeRoutine, uint16_t record_x = kCandX) {
    put_candidate_record(rom, record_x);
    place("org $B5:8052\n" + initialiser);
    place("org $BF:8087\n" + type_routine);
    boot();
    qel_test::native_cpu();
    enter_candidate_scene();
  }
  std::vector<qel_test::JsonValue> events() { return read_events(log_path); }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(str(e, "event") + (str(e, "reason").empty() ? "" : ":" + str(e, "reason")));
    return names;
  }
  const Qel1MarginProxyRecord& record() { return Qel1MarginProxyState().records[0]; }

  qel_test::TempDir dir;
  std::string log_path;
};

using Names = std::vector<std::string>;

TEST_F(MarginProxyTest, AcceptedProxyIsInjectedForTheDrawAndItsSlotRestored) {
  start();
  set_word(wram::Sprite_DrawOrder + 2, 0x1234);  // slot 2's own draw-order link
  set_word(wram::Sprite_Type + 4, 0x11);         // slot 4 is taken; slot 2 is the first free one
  std::vector<uint8_t> before(g_ram, g_ram + kWramSize);

  Qel1MarginProxyBeginRender(&g_cpu);
  Qel1MarginProxyView s = Qel1MarginProxyState();
  ASSERT_EQ(s.injected, 1);
  ASSERT_EQ(s.entry_count, 1u);
  EXPECT_EQ(s.restore[0].slot, 2);
  EXPECT_EQ(s.restore[0].candidate, 0);
  EXPECT_EQ(word(wram::Sprite_Type + 2), kCandId);
  EXPECT_EQ(word(wram::Sprite_XPos + 2), kCandX);
  EXPECT_EQ(word(wram::Sprite_YPos + 2), kCandY);
  EXPECT_EQ(word(wram::Sprite_Source + 2), kCandSource);
  EXPECT_EQ(word(wram::Sprite_GroundY + 2), 236);
  EXPECT_EQ(word(0x0E21 + 2), 1);             // the update ran once
  EXPECT_EQ(word(wram::Sprite_DrawOrder + 2), 0x1234);
  // The speculative runs left nothing else behind.
  for (uint32_t i = 0; i < kWramSize; ++i) {
    bool slot2 = false;
    for (uint16_t base : kQel1ProxyActorTables) slot2 |= i == base + 2u || i == base + 3u;
    if (!slot2) {
      ASSERT_EQ(g_ram[i], before[i]) << std::hex << i;
    }
  }

  EXPECT_EQ(Qel1MarginProxyEndRender(77), 77u);
  EXPECT_EQ(memcmp(g_ram, before.data(), kWramSize), 0);
  s = Qel1MarginProxyState();
  EXPECT_EQ(s.injected, 0);
  EXPECT_EQ(s.entry_count, 0u);
  EXPECT_EQ(record().fields[kFieldCounter], 1);
  EXPECT_EQ(record().fields[kFieldDrawOrder], 0);  // the record keeps its own link
  EXPECT_EQ(record().last_update_frame, 0);

  EXPECT_EQ(event_names(), (Names{"initialize", "inject", "restore"}));
  const auto e = events();
  EXPECT_EQ(str(e[0], "schema"), "qel1.margin-proxy.v1");
  EXPECT_EQ(num(e[0], "actor_index"), 50);
  EXPECT_EQ(num(e[1], "actor_index"), 2);
  EXPECT_EQ(num(e[1], "proxy_x"), kCandX);
  EXPECT_EQ(num(e[1], "proxy_screen_x"), kCandX - 1200);
  EXPECT_EQ(num(e[1], "layer_x"), 1200);
  EXPECT_EQ(num(e[1], "proxy_sprite_id"), kCandId);
  EXPECT_EQ(num(e[1], "unexpected_wram_offset"), 4294967295.0);
  EXPECT_EQ(num(e[1], "mode"), 2);
  EXPECT_EQ(num(e[1], "entrance"), 10);
}

// The event log is appended to as a stream. While it cannot be opened (here
// a folder stands at its name) each event tries again and is dropped, and the
// first failure is told with its reason; once it opens, the events go in.
TEST_F(MarginProxyTest, AnEventLogThatCannotBeOpenedIsToldOnceAndTriedAgainAtEachEvent) {
  ASSERT_TRUE(std::filesystem::create_directory(log_path));
  start();
  testing::internal::CaptureStderr();
  Qel1MarginProxyBeginRender(&g_cpu);
  Qel1MarginProxyEndRender(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[margin-proxy] cannot open " + log_path +
                " (QEL1_MARGIN_PROXY_LOG): Is a directory; events are dropped until it opens\n");
  EXPECT_TRUE(std::filesystem::is_empty(log_path));
  ASSERT_TRUE(std::filesystem::remove(log_path));
  vexa_frame_counter += 1;
  testing::internal::CaptureStderr();
  Qel1MarginProxyBeginRender(&g_cpu);
  Qel1MarginProxyEndRender(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(event_names(), (Names{"inject", "restore"}));
}

// A write that fails (a full disk: here the log's name links to the always
// full device) turns the log off with one line; later events do not open it
// again.
TEST_F(MarginProxyTest, AnEventLogOnAFullDiskGoesOffWithOneLine) {
  ASSERT_EQ(symlink("/dev/full", log_path.c_str()), 0);
  start();
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; ++frame) {
    Qel1MarginProxyBeginRender(&g_cpu);
    Qel1MarginProxyEndRender(0);
    vexa_frame_counter += 1;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[margin-proxy] could not write " + log_path + ": No space left on device; this output is off\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log_path));
}

TEST_F(MarginProxyTest, TheUpdateRunsOncePerFrame) {
  start();
  Qel1MarginProxyBeginRender(&g_cpu);
  Qel1MarginProxyEndRender(0);
  Qel1MarginProxyBeginRender(&g_cpu);  // a second bracket in the same frame
  EXPECT_EQ(word(0x0E21 + 2), 1);
  Qel1MarginProxyEndRender(0);
  vexa_frame_counter += 1;
  Qel1MarginProxyBeginRender(&g_cpu);
  EXPECT_EQ(word(0x0E21 + 2), 2);
  Qel1MarginProxyEndRender(0);
  EXPECT_EQ(record().fields[kFieldCounter], 2);
  EXPECT_EQ(record().last_update_frame, 1);
}

std::vector<uint16_t> s_bbus_writes;
void note_bbus(uint16_t address, uint8_t) { s_bbus_writes.push_back(address); }

TEST_F(MarginProxyTest, InitialiserWritingAnAudioPortIsRefusedForGood) {
  start("LDA #$0026; STA $0D45,X; LDA #$00AA; STA $002140; RTL");
  s_bbus_writes.clear();
  vexa_set_bbus_write_observer(note_bbus);
  Qel1MarginProxyBeginRender(&g_cpu);
  EXPECT_EQ(Qel1MarginProxyState().injected, 0);
  EXPECT_EQ(word(wram::Sprite_Type + 2), 0);
  Qel1MarginProxyEndRender(0);
  vexa_frame_counter += 1;
  Qel1MarginProxyBeginRender(&g_cpu);
  Qel1MarginProxyEndRender(0);
  vexa_set_bbus_write_observer(nullptr);
  EXPECT_TRUE(s_bbus_writes.empty());  // the refused write never reached the port
  EXPECT_EQ(record().initialised, 1);
  EXPECT_EQ(record().rejected, 1);
  EXPECT_EQ(event_names(), (Names{"reject:speculative_mmio_write"}));
  EXPECT_FALSE(RtlSpeculativeExecutionActive());
}

TEST_F(MarginProxyTest, ProxyWhoseTypeRoutineDeletesItIsRetired) {
  start(kAcceptingInitialiser, "LDX $82; STZ $0D45,X; RTL");
  Qel1MarginProxyBeginRender(&g_cpu);
  EXPECT_EQ(Qel1MarginProxyState().injected, 0);
  EXPECT_EQ(word(wram::Sprite_Type + 2), 0);  // the slot it would have used stays free
  Qel1MarginProxyEndRender(0);
  vexa_frame_counter += 1;
  Qel1MarginProxyBeginRender(&g_cpu);
  EXPECT_EQ(record().retired, 1);
  EXPECT_EQ(record().fields[kFieldType], kCandId);  // the last clean state stays
  EXPECT_EQ(event_names(), (Names{"initialize", "retire:actor_deleted_itself"}));
}

TEST_F(MarginProxyTest, RejectionReasons) {
  struct Case {
    const char* name;
    const char* initialiser;
    const char* type_routine;
    uint16_t record_x;
    Names expected;
    double unexpected_offset;
  } cases[] = {
      {"manifest", kAcceptingInitialiser, kCountingTypeRoutine, kCandX + 1, {"reject:manifest_record_mismatch"}, -2},
      {"stray WRAM write", "LDA #$0026; STA $0D45,X; STA $0300; RTL", kCountingTypeRoutine, kCandX,
       {"reject:initializer_wram_side_effect"}, 0x300},
      {"wrong type", "LDA #$0027; STA $0D45,X; RTL", kCountingTypeRoutine, kCandX,
       {"reject:initializer_id_mismatch"}, -2},
      {"register read", "LDA $004212; LDA #$0026; STA $0D45,X; RTL", kCountingTypeRoutine, kCandX,
       {"reject:speculative_mmio_read"}, -2},
      // Scratch, the camera scratch bytes, the bookkeeping area and the work
      // slot may change.
      {"allowed writes", "LDA #$0026; STA $0D45,X; STA $0010; STA $08AB; STA $1800; STA $0B4B; RTL",
       kCountingTypeRoutine, kCandX, {"initialize", "inject"}, -2},
      {"update side effect", kAcceptingInitialiser, "LDX $82; LDA #$0001; STA $0400; RTL", kCandX,
       {"initialize", "reject:update_wram_side_effect"}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel1_host_reset_process_state_for_tests();
    remove(log_path.c_str());
    rom = qel_test::RomImage();
    start(c.initialiser, c.type_routine, c.record_x);
    Qel1MarginProxyBeginRender(&g_cpu);
    EXPECT_EQ(event_names(), c.expected);
    if (c.unexpected_offset != -2) {
      EXPECT_EQ(num(events().back(), "unexpected_wram_offset"), c.unexpected_offset);
    }
    Qel1MarginProxyEndRender(0);
  }
}

// A spawn template whose run does not return normally.
uint32_t UnwindingTemplate_M0X0(CpuState* st) {
  BODY("UnwindingTemplate_M0X0", 0xB58052);
  RUN(0xB58052, 2);
  return b.leave(1);
}

// A spawn template with enough runs to pass a frame deadline.
uint32_t SlowTemplate_M0X0(CpuState* st) {
  BODY("SlowTemplate_M0X0", 0xB58052);
  RUN(0xB58052, 3);
  b.lda_imm(kCandId);
  for (int i = 0; i < 4; ++i) {
    RUN(0xB58055, 6);
  }
  b.sta(b.absx(0x0D45));
  RUN(0xB58058, 6);
  return b.rtl(0xB58058);
}

TEST_F(MarginProxyTest, InitialiserBodyThatUnwindsIsRejected) {
  start();
  const RecompDispatchEntry table[] = {{0xB58052, {UnwindingTemplate_M0X0, nullptr, nullptr, nullptr}, 0}};
  recomp_dispatch_set_view({table, 1});
  Qel1MarginProxyBeginRender(&g_cpu);
  EXPECT_EQ(event_names(), (Names{"reject:initializer_nonlocal_return"}));
}

// Inside the frame scheduler with the deadline already passed: a speculative
// run must not yield (the frame would resume in thrown-away state), so the
// deadline is held for it and put back afterwards.
TEST_F(MarginProxyTest, SpeculativeRunsHoldTheFrameDeadline) {
  start();
  const RecompDispatchEntry table[] = {{0xB58052, {SlowTemplate_M0X0, nullptr, nullptr, nullptr}, 0}};
  recomp_dispatch_set_view({table, 1});
  g_cpu.master_clock = 1000;
  interp_bridge_set_master_deadline(1001);
  lle_scheduler_count = 1;
  lle_bounce_depth = 1;
  Qel1MarginProxyBeginRender(&g_cpu);
  const uint8_t pending = lle_yield_pending;
  const uint64_t deadline = lle_master_deadline;
  lle_scheduler_count = 0;
  lle_bounce_depth = 0;
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(deadline, 1001u);
  EXPECT_EQ(g_cpu.master_clock, 1000u);  // the live record was not charged
  EXPECT_EQ(Qel1MarginProxyState().injected, 1);
  EXPECT_EQ(event_names(), (Names{"initialize", "inject"}));
}

TEST_F(MarginProxyTest, GatesAndWindowEdges) {
  start();
  struct Case {
    const char* name;
    void (*arrange)();
    bool proxied;
  } cases[] = {
      {"right margin", [] {}, true},
      {"4:3", [] { Qel1VideoSetAspect(kQel1Aspect4x3); }, false},
      {"terrain not ready", [] { Qel1VideoSetTerrainReady(0); }, false},
      {"inside the native window", [] { set_word(wram::Camera_X, 1300); }, false},
      {"1 pixel beyond the widened window", [] { set_word(wram::Camera_X, 1188); }, false},
      {"at the widened window's edge", [] { set_word(wram::Camera_X, 1189); }, true},
      {"spawned by the game", [] { g_ram[wram::Level_PlacementLink + kCandSource] = 1; }, false},
      {"another scene", [] { set_word(wram::Level_Number, 11); }, false},
      {"no free slot", [] { for (uint16_t x = 2; x <= 50; x += 2) set_word(wram::Sprite_Type + x, 1); }, false},
  };
  const std::vector<uint8_t> start_wram(g_ram, g_ram + kWramSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memcpy(g_ram, start_wram.data(), kWramSize);
    Qel1MarginProxyReset();
    enter_candidate_scene();
    c.arrange();
    Qel1MarginProxyBeginRender(&g_cpu);
    EXPECT_EQ(Qel1MarginProxyState().injected, c.proxied ? 1 : 0);
    // Without a proxy nothing ran at all.
    if (!c.proxied) {
      EXPECT_EQ(record().initialised, 0);
    }
    Qel1MarginProxyEndRender(0);
  }
}

TEST_F(MarginProxyTest, RenderSwitchOffKeepsTheBracketIdle) {
  setenv("QEL1_MARGIN_PROXY_RENDER", "0", 1);
  start();
  Qel1MarginProxyBeginRender(&g_cpu);
  EXPECT_EQ(Qel1MarginProxyState().injected, 0);
  EXPECT_EQ(Qel1MarginProxyState().scene_valid, 0);
  EXPECT_TRUE(event_names().empty());
}

TEST_F(MarginProxyTest, EnabledNeedsTheExactSwitchAndWidescreen) {
  EXPECT_FALSE(Qel1MarginProxyEnabled());
  Qel1VideoSetAspect(kQel1Aspect16x10);
  EXPECT_TRUE(Qel1MarginProxyEnabled());
  qel1_host_reset_process_state_for_tests();
  setenv("QEL1_MARGIN_PROXIES", "yes", 1);
  Qel1VideoSetAspect(kQel1Aspect16x10);
  EXPECT_FALSE(Qel1MarginProxyEnabled());
}

// ---- the "MPX1" blob ----

TEST_F(MarginProxyTest, SnapshotRoundTripAndRefusals) {
  start();
  Qel1MarginProxyBeginRender(&g_cpu);
  // A bracket is open: saving is refused, here and for the video snapshot.
  std::vector<uint8_t> blob(kQel1MarginProxyBlobSize);
  EXPECT_FALSE(Qel1MarginProxySnapshotSave(blob.data(), blob.size()));
  std::vector<uint8_t> video(Qel1VideoSnapshotSize());
  EXPECT_EQ(Qel1VideoSnapshotSave(video.data(), video.size()), 0);
  Qel1MarginProxyEndRender(0);

  ASSERT_TRUE(Qel1MarginProxySnapshotSave(blob.data(), blob.size()));
  EXPECT_EQ(memcmp(blob.data(), "MPX1\x01\0\0\0\x98\x03\0\0\x08\0\0\0", 16), 0);
  EXPECT_EQ(qel1_le::get16(&blob[16]), 2);
  EXPECT_EQ(qel1_le::get16(&blob[20]), 10);
  EXPECT_EQ(qel1_le::get16(&blob[22]), 1);
  EXPECT_EQ(qel1_le::get16(&blob[24 + 2 * kFieldType]), kCandId);
  EXPECT_EQ(blob[24 + 108], 1);  // initialised
  EXPECT_FALSE(Qel1MarginProxySnapshotSave(blob.data(), blob.size() - 1));
  EXPECT_FALSE(Qel1MarginProxySnapshotSave(nullptr, blob.size()));
  const Qel1MarginProxyRecord saved = record();

  Qel1MarginProxyReset();
  EXPECT_EQ(record().initialised, 0);
  ASSERT_TRUE(Qel1MarginProxySnapshotLoad(blob.data(), blob.size()));
  EXPECT_EQ(memcmp(&record(), &saved, sizeof(saved)), 0);
  EXPECT_EQ(Qel1MarginProxyState().scene_valid, 1);
  EXPECT_EQ(Qel1MarginProxyState().entrance, 10);
  std::vector<uint8_t> again(kQel1MarginProxyBlobSize);
  ASSERT_TRUE(Qel1MarginProxySnapshotSave(again.data(), again.size()));
  EXPECT_EQ(again, blob);

  struct Refusal {
    const char* name;
    size_t at;
    uint8_t value;
  } refusals[] = {{"magic", 0, 'N'}, {"version", 4, 2}, {"size", 8, 0x99},
                  {"record count", 12, 7}, {"scene-valid 2", 22, 2}};
  for (const Refusal& r : refusals) {
    std::vector<uint8_t> bad = blob;
    bad[r.at] = r.value;
    EXPECT_FALSE(Qel1MarginProxySnapshotLoad(bad.data(), bad.size())) << r.name;
  }
  EXPECT_FALSE(Qel1MarginProxySnapshotLoad(blob.data(), blob.size() - 1));
  EXPECT_FALSE(Qel1MarginProxySnapshotLoad(nullptr, blob.size()));
  std::vector<uint8_t> longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(Qel1MarginProxySnapshotLoad(longer.data(), longer.size()));
  // The refusals changed nothing.
  EXPECT_EQ(memcmp(&record(), &saved, sizeof(saved)), 0);
}

// ---- the bracket inside a recompiled sprite-table build ----

// Shaped as the level frame's sprite-table build: the begin right before
// the long call of the sprite-layer drawer, the end right after it on every
// way out.
uint32_t OamBuild_M0X0(CpuState* st) {
  BODY("OamBuild_M0X0", 0x80A150);
  RUN(0x80A150, 8);
  qel1_site::MarginProxyBeginRender(st);
  static ::kit::SiteCache cache;
  const uint32_t r = b.jsl(0x80A150, 0xBBA849, &cache);  // JSL $BB:A849
  qel1_site::MarginProxyEndRender(st, r);
  if (r != 0) return b.unwind(r);
  RUN(0x80A154, 6);
  return b.rts(0x80A154);
}

TEST(MarginProxyBracket, TheDrawerSeesTheProxyAndTheGameDoesNot) {
  qel_test::TempDir dir;
  qel_test::DiffHarness h;
  put_candidate_record(h.rom());
  h.place(std::string("org $B5:8052\n") + kAcceptingInitialiser);
  h.place(std::string("org $BF:8087\n") + kCountingTypeRoutine);
  // The drawer notes the type and X it finds in slot 2.
  h.place(R"(org $BB:A849
             LDA $0D47
             STA $0310
             LDA $0B1B
             STA $0312
             RTL
             org $80:A150
             JSL $BB:A849
             RTS)");
  h.add_routine(0x80A150, OamBuild_M0X0);
  h.on_start([](CpuState&) {
    setenv("QEL1_MARGIN_PROXIES", "1", 1);
    enter_candidate_scene();
  });
  const qel_test::MachineOutcome o = h.run(0x80A150);
  ASSERT_TRUE(o.finished);
  auto word_at = [&](uint16_t a) { return static_cast<uint16_t>(o.wram[a] | o.wram[a + 1] << 8); };
  EXPECT_EQ(word_at(0x0310), kCandId);
  EXPECT_EQ(word_at(0x0312), kCandX);
  EXPECT_EQ(word_at(wram::Sprite_Type + 2), 0);
  EXPECT_EQ(word_at(wram::Sprite_XPos + 2), 0);
  EXPECT_EQ(Qel1MarginProxyState().records[0].fields[kFieldCounter], 1);
  EXPECT_FALSE(RtlSpeculativeExecutionActive());
  unsetenv("QEL1_MARGIN_PROXIES");
}

// ---- a speculative run abandoned by the watchdog ----

// A type routine that never returns.
uint32_t RunawayType_M0X0(CpuState* st) {
  BODY("RunawayType_M0X0", 0xBF8087);
  for (;;) {
    LOOP_HEAD();
    RUN(0xBF8087, 3);
  }
}

uint64_t s_fake_us = 0;
uint64_t fast_clock() { return s_fake_us += 10'000'000; }

TEST_F(MarginProxyTest, NextFrameRecoversARunTheWatchdogAbandoned) {
  // The reset path enables the NMI and idles; every NMI builds the sprite
  // table with the proxy bracket.
  put_candidate_record(rom);
  place(R"(org $00:8000
           CLC
           XCE
           REP #$30
           SEP #$20
           LDA #$80
           STA $4200
           REP #$20
           idle: BRA idle
           org $00:A968
           JSL $80:A150
           RTI
           org $80:A150
           JSL $BB:A849
           RTS
           org $BB:A849
           RTL)");
  place(std::string("org $B5:8052\n") + kAcceptingInitialiser);
  boot();
  const RecompDispatchEntry table[] = {
      {0x80A150, {OamBuild_M0X0, nullptr, nullptr, nullptr}, 0},
      {0xBF8087, {RunawayType_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  recomp_dispatch_set_view({table, 2});
  watchdog_set_clock(fast_clock);
  RtlRunFrame(0);  // boot frame
  enter_candidate_scene();
  const std::vector<uint8_t> before(g_ram, g_ram + kWramSize);

  RtlRunFrame(0);  // the update runs away; the watchdog leaves the frame
  EXPECT_TRUE(RtlSpeculativeExecutionActive());
  EXPECT_EQ(event_names(), (Names{"initialize"}));

  RtlRunFrame(0);
  watchdog_set_clock(nullptr);
  EXPECT_FALSE(RtlSpeculativeExecutionActive());
  EXPECT_EQ(event_names(), (Names{"initialize", "reject:update_nonlocal_return"}));
  EXPECT_EQ(record().rejected, 1);
  EXPECT_EQ(Qel1MarginProxyState().injected, 0);
  // The work slot carries nothing of the abandoned run.
  for (uint16_t base : kQel1ProxyActorTables) EXPECT_EQ(word(base + kQel1ProxyWorkSlot), 0) << std::hex << base;
  EXPECT_EQ(word(wram::Sprite_Type + 2), 0);
}

}  // namespace
