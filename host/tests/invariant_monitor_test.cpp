// The invariant monitor: each class of violation set up on purpose, its
// thresholds, and a clean emulated run that reports nothing.
#include "host/invariant_monitor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/wram.h"
#include "host/tests/host_fixture.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "testsupport/json_lite.h"

namespace {

using qel_test::JsonValue;

// Stores the low byte first, the order in which the guest's 16-bit loads read a word: 0x0400
// becomes 0x00, then 0x04.
void put16(uint32_t offset, uint16_t value) {
  g_ram[offset] = static_cast<uint8_t>(value);
  g_ram[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Starts each test inside a level at 4:3, picture on, with no sprite visible and both copies of
// the sprite table equal, so a report can come only from what the test changes afterwards. Closing
// the monitor makes it start over: counts begin at zero again and the switch is read anew at the
// next frame.
class InvariantMonitor : public host_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Has to follow HostTest::SetUp(), which clears this variable, and precede the first monitored
    // frame, which reads it.
    setenv("QEL1_INVARIANT_MONITOR", log_.c_str(), 1);
    // Replaces the console, so the picture unit's register and sprite memory are set up only after
    // it.
    boot();
    Qel1VideoSetAspect(kQel1Aspect4x3);
    g_ram[wram::Camera_MaxX + 1] = 0x04;  // in a level
    // Full brightness with bit 7 (forced blank) clear; a blanked picture does not count as
    // gameplay.
    g_ppu->regs.inidisp = 0x0F;
    hide_all_sprites();
    sync_ppu_oam();
  }
  // Runs before the fixture's members are destroyed, so the log is closed while dir_ still exists.
  void TearDown() override { Qel1InvariantMonitorClose(); }

  // Every WRAM sprite entry below the picture, and the picture unit's copy
  // the same (as the game's per-frame transfer leaves them).
  static void hide_all_sprites() {
    for (int n = 0; n < 128; ++n) g_ram[wram::OAM_Buffer + 4 * n + 1] = 0xF0;
    // The 32 bytes after the 512-byte main table hold two bits per sprite, the ninth X bit and the
    // size bit; both become zero.
    for (int i = 0; i < 32; ++i) g_ram[wram::OAM_Buffer + 512 + i] = 0;
  }
  static void sync_ppu_oam() {
    // Sprite memory is held as 256 words, so each pair of table bytes is joined low byte first;
    // the 32 high-table bytes are copied as they are.
    for (int i = 0; i < 256; ++i) {
      g_ppu->mem.oam[i] = static_cast<uint16_t>(g_ram[wram::OAM_Buffer + 2 * i] | g_ram[wram::OAM_Buffer + 2 * i + 1] << 8);
    }
    memcpy(g_ppu->mem.oam_high, g_ram + wram::OAM_Buffer + 512, 32);
  }
  // Changes only the WRAM table; the picture unit sees it at the next sync_ppu_oam().
  static void set_sprite(int n, uint8_t x_byte, uint8_t y, bool x_high) {
    g_ram[wram::OAM_Buffer + 4 * n] = x_byte;
    g_ram[wram::OAM_Buffer + 4 * n + 1] = y;
    uint8_t& high = g_ram[wram::OAM_Buffer + 512 + n / 4];
    // Four sprites share a high-table byte, and the ninth X bit is the lower of each pair. Sprite
    // 5 uses byte 1, mask 0x04; sprite 6 uses byte 1, mask 0x10. The size bit beside it is left
    // alone.
    const uint8_t bit = static_cast<uint8_t>(1u << (2 * (n % 4)));
    high = x_high ? (high | bit) : (high & ~bit);
  }
  // An actor in slot 2 (ordinal 0) at the given place relative to the camera.
  static void set_actor(uint16_t id, uint16_t source, int rel_x, int rel_y, uint16_t state = 0) {
    // With the camera at 0x1000 a negative rel_x still gives a positive world position: -161
    // becomes 3935. An id and source of 0 empty the slot.
    put16(wram::Camera_X, 0x1000);
    put16(wram::Camera_Y, 0x0100);
    put16(wram::Sprite_Type + 2, id);
    put16(wram::Sprite_Source + 2, source);
    put16(wram::Sprite_XPos + 2, static_cast<uint16_t>(0x1000 + rel_x));
    put16(wram::Sprite_YPos + 2, static_cast<uint16_t>(0x0100 + rel_y));
    put16(wram::Sprite_State + 2, state);
  }

  // Copies the table first, so the stall check stays quiet. Tests of that check call the monitor
  // directly instead. Numbers are raised before use, so the first frame after a reset of frame_ is
  // 1.
  void frame() {
    sync_ppu_oam();
    Qel1InvariantMonitorFrame(++frame_);
  }

  // Closes the monitor before reading, which also ends the current count, so totals and summaries
  // are taken before this call.
  std::vector<JsonValue> logged() {
    Qel1InvariantMonitorClose();
    std::vector<JsonValue> out;
    const std::string text = qel_test::read_text(log_);
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      JsonValue v;
      EXPECT_TRUE(qel_test::parse_json(text.substr(start, end - start), &v)) << text;
      out.push_back(v);
      start = end + 1;
    }
    return out;
  }

  std::string summary() {
    char buffer[160];
    return Qel1InvariantMonitorSummary(buffer, sizeof(buffer));
  }

  qel_test::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  std::string log_ = dir_.file("invariants.jsonl");
  int64_t frame_ = 0;
};

// With 30 found frames, frame 1 starts the tracker, frames 2 to 31 find the sprite, and 32 to 34
// miss it, so the report carries frame 34, found_frames + 4. With 29 the actor is not yet
// established and the same misses count for nothing. The ten extra frames check that a lasting
// miss is not reported again.
TEST_F(InvariantMonitor, AnEstablishedActorWhoseSpriteVanishesIsReportedOnce) {
  struct Case {
    int found_frames;
    int64_t reports;
  };
  for (const Case& c : {Case{29, 0}, Case{30, 1}}) {
    SCOPED_TRACE(c.found_frames);
    Qel1InvariantMonitorClose();
    frame_ = 0;
    set_actor(0x40, 9, 100, 100);
    set_sprite(0, 120, 110, false);  // near the actor
    frame();                         // the tracker starts
    for (int i = 0; i < c.found_frames; ++i) frame();
    set_sprite(0, 0, 0xF0, false);   // gone below the picture
    frame();
    frame();
    EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);
    frame();  // the third miss
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(Qel1InvariantMonitorTotal(), c.reports);
    const std::vector<JsonValue> lines = logged();
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.reports));
    if (c.reports == 1) {
      EXPECT_EQ(lines[0].get("class")->string, "actor_visible_but_no_oam");
      EXPECT_EQ(lines[0].get("frame")->number, c.found_frames + 4);
      EXPECT_EQ(lines[0].get("rel_x")->number, 100);
      EXPECT_EQ(lines[0].get("rel_y")->number, 100);
      EXPECT_EQ(lines[0].get("established_frames")->number, c.found_frames);
      EXPECT_EQ(lines[0].get("source")->number, 9);
    }
  }
}

TEST_F(InvariantMonitor, AnActorBusyFarOutsideTheWindowIsReported) {
  struct Case {
    bool changing;
    int rel_x;
    int64_t reports;
  };
  // The cases separate the two conditions: at 500 only the changing actor is reported, and a
  // changing one at 415 is still inside the window while -161 is already outside.
  for (const Case& c : {Case{true, 500, 1}, Case{false, 500, 0}, Case{true, 415, 0}, Case{true, -161, 1}}) {
    SCOPED_TRACE(c.rel_x);
    Qel1InvariantMonitorClose();
    frame_ = 0;
    for (int i = 0; i < 10; ++i) {
      // A new state value each frame is what marks the actor as busy. Frames 2, 3 and 4 each see a
      // change, so the report carries frame 4; the later changes add none.
      set_actor(0x40, 9, c.rel_x, 100, c.changing ? static_cast<uint16_t>(i) : 0);
      frame();
      // Reported on the third frame with a change (the first frame starts the tracker).
      if (i == 2) {
        EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);
      }
    }
    EXPECT_EQ(Qel1InvariantMonitorTotal(), c.reports);
    const std::vector<JsonValue> lines = logged();
    if (c.reports == 1) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].get("class")->string, "simulated_outside_wide_window");
      EXPECT_EQ(lines[0].get("frame")->number, 4);
      EXPECT_EQ(lines[0].get("rel_x")->number, c.rel_x);
    }
  }
  // At 16:9 the window is 43 pixels wider on each side.
  Qel1InvariantMonitorClose();
  Qel1VideoSetAspect(kQel1Aspect16x9);
  // The right side now reaches at least 415 + 43 = 458, so a busy actor at 450 is inside.
  for (int i = 0; i < 10; ++i) {
    set_actor(0x40, 9, 450, 100, static_cast<uint16_t>(i));
    frame();
  }
  EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);
}

TEST_F(InvariantMonitor, ASpriteThatLosesItsNinthXBitIsReported) {
  // The ninth bit adds 256, so this sprite stands at 266. Losing the bit puts it at 12 on the next
  // frame, while its low X byte and Y have hardly moved.
  set_sprite(5, 10, 80, true);
  frame();
  set_sprite(5, 12, 81, false);
  frame();
  set_sprite(5, 30, 81, false);  // far from the last place: not the same sprite
  frame();
  set_sprite(6, 70, 80, true);   // x 326: beyond the widened margin
  frame();
  set_sprite(6, 70, 80, false);
  frame();
  EXPECT_EQ(summary(), "no-oam:0 stall:0 xhigh:1 sim-out:0 book:0 raw:0 stale:0 cache:0 scan:0");
  const std::vector<JsonValue> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].get("oam_index")->number, 5);
  EXPECT_EQ(lines[0].get("prev_x")->number, 266);
  EXPECT_EQ(lines[0].get("x")->number, 12);
  EXPECT_EQ(lines[0].get("y")->number, 81);
}

TEST_F(InvariantMonitor, ASpriteMemoryThatStopsFollowingItsImageIsReported) {
  frame();
  for (int i = 0; i < 6; ++i) {
    set_sprite(0, static_cast<uint8_t>(i * 10), 50, false);
    // Going through frame() here would copy the table and hide the stall.
    Qel1InvariantMonitorFrame(++frame_);  // no transfer to the picture unit
  }
  EXPECT_EQ(Qel1InvariantMonitorTotal(), 1);
  // A copy that lags one frame behind is fine.
  Qel1InvariantMonitorClose();
  for (int i = 0; i < 6; ++i) {
    // Copying before the change leaves the picture unit with the previous frame's table each time.
    sync_ppu_oam();
    set_sprite(0, static_cast<uint8_t>(i * 10), 50, false);
    Qel1InvariantMonitorFrame(++frame_);
  }
  EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);
}

TEST_F(InvariantMonitor, APlacementLinkThatMovesWithoutAnActorIsReportedOnce) {
  // Record 7 had an actor at frame 1; record 8 never had one.
  set_actor(0x40, 7, 100, 100);
  frame();
  set_actor(0, 0, 0, 0);
  frame();  // armed
  // These are frames 3 to 302, which put record 7's last sighting, at frame 1, far in the past
  // when its link moves.
  for (int i = 0; i < 300; ++i) frame();
  g_ram[wram::Level_PlacementLink + 7] = 1;  // 302 frames after record 7 was seen
  g_ram[wram::Level_PlacementLink + 8] = 1;
  // Frames 303 to 309. The link change is first seen at 303 and reported at 311, eight frames
  // later; record 8's actor appears at 310, just before its wait ends.
  for (int i = 0; i < 7; ++i) frame();
  EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);
  set_actor(0x40, 8, 100, 100);  // record 8's actor shows up in time
  frame();
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(summary(), "no-oam:0 stall:0 xhigh:0 sim-out:0 book:1 raw:0 stale:0 cache:0 scan:0");
  const std::vector<JsonValue> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].get("record")->number, 7);
  EXPECT_EQ(lines[0].get("frame")->number, 311);

  // A link that moves while its actor was seen recently is no violation.
  Qel1InvariantMonitorClose();
  set_actor(0x40, 9, 100, 100);
  frame();
  frame();
  set_actor(0, 0, 0, 0);
  g_ram[wram::Level_PlacementLink + 9] = 1;
  // Longer than the eight-frame wait, so a late report would show. The links of records 7 and 8
  // are still 1 from above, and the zero total shows that values present at the restart are not
  // taken as moves.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);
}

TEST_F(InvariantMonitor, AScannerWindowThatLeavesItsWidthIsReported) {
  Qel1VideoSetAspect(kQel1Aspect16x9);
  // Sets a window of the given width and runs one frame. At 16:9 the expected width is 320 + 2 *
  // 43 = 406.
  auto window = [&](uint16_t width) {
    put16(wram::Scanner_WindowLeft, 0x1000);
    put16(wram::Scanner_WindowRight, static_cast<uint16_t>(0x1000 + width));
    frame();
  };
  window(406);
  window(300);
  // Back at the expected width between the two bad ones, so 300 and 200 count as separate
  // violations.
  window(406);
  window(406);
  window(200);
  EXPECT_EQ(summary(), "no-oam:0 stall:0 xhigh:0 sim-out:0 book:0 raw:0 stale:0 cache:0 scan:2");
  const std::vector<JsonValue> lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].get("width")->number, 300);
  EXPECT_EQ(lines[0].get("expected")->number, 406);
  EXPECT_EQ(lines[1].get("width")->number, 200);
}

TEST_F(InvariantMonitor, MarginCacheCountersAreWatchedOnlyInWidescreen) {
  // Writes outside the cache window raise its out-of-window counter.
  auto stray_writes = [] {
    WsShadowSetWorld(0, 0x1000, 0x100);
    for (int i = 0; i < 3; ++i) WsShadowForceTile(0, 0x100000, 0x100000, 0x1234);
  };
  frame();
  stray_writes();
  frame();
  WsShadowMarginStats stats{};
  WsShadowGetMarginStats(0, &stats);
  EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);  // at 4:3 never
  Qel1VideoSetAspect(kQel1Aspect16x9);
  // Lets the monitor see the counters in widescreen before the second batch, so the three events
  // expected below are that batch alone, without the three writes made at 4:3.
  frame();
  stray_writes();
  frame();
  // No new writes here: a counter that stays raised must not be reported again.
  frame();
  ASSERT_EQ(stats.oob_writes, 3u);
  EXPECT_EQ(summary(), "no-oam:0 stall:0 xhigh:0 sim-out:0 book:0 raw:0 stale:0 cache:1 scan:0");
  const std::vector<JsonValue> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].get("class")->string, "cache_window_violation");
  EXPECT_EQ(lines[0].get("layer")->number, 0);
  EXPECT_EQ(lines[0].get("events")->number, 3);
}

TEST_F(InvariantMonitor, OutsideGameplayNothingIsChecked) {
  g_ram[wram::Camera_MaxX + 1] = 0;
  // An actor at 500 whose state changes every frame is reported within four frames during
  // gameplay, so ten frames are ample.
  set_actor(0x40, 9, 500, 100);
  for (int i = 0; i < 10; ++i) {
    put16(wram::Sprite_State + 2, static_cast<uint16_t>(i));
    Qel1InvariantMonitorFrame(++frame_);  // the picture unit's copy never follows
  }
  g_ram[wram::Camera_MaxX + 1] = 4;
  g_ppu->regs.inidisp = 0x80;  // forced blank is no gameplay either
  for (int i = 0; i < 10; ++i) Qel1InvariantMonitorFrame(++frame_);
  EXPECT_EQ(Qel1InvariantMonitorTotal(), 0);
}

TEST_F(InvariantMonitor, TheSwitchDecidesAtTheFirstFrame) {
  // Both "0" and an empty value keep the monitor off, although the sprite loses its ninth X bit as
  // in the test above.
  for (const char* value : {"0", ""}) {
    Qel1InvariantMonitorClose();
    setenv("QEL1_INVARIANT_MONITOR", value, 1);
    frame();
    set_sprite(5, 10, 80, true);
    frame();
    set_sprite(5, 12, 80, false);
    frame();
    EXPECT_EQ(Qel1InvariantMonitorTotal(), 0) << value;
  }
  // A log that cannot be opened does not stop the counting: both values count the violation, and
  // only the path in a missing directory prints a message.
  for (const std::string& value : {std::string("1"), dir_.file("no/such.jsonl")}) {
    Qel1InvariantMonitorClose();
    setenv("QEL1_INVARIANT_MONITOR", value.c_str(), 1);
    // Must start before the first frame, since that is when the switch is read and the message can
    // appear.
    testing::internal::CaptureStderr();
    set_sprite(5, 10, 80, true);
    frame();
    set_sprite(5, 12, 80, false);
    frame();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Qel1InvariantMonitorTotal(), 1) << value;
    EXPECT_EQ(err.empty(), value == "1") << err;
  }
}

// An emulated run of a guest that keeps its sprite table in step with an
// actor and transfers it to the picture unit every frame: nothing to report.
// The same guest with the transfer switched off breaks one invariant.
constexpr const char* kActorGuest = R"(
  org $00:8000
    SEI; CLC; XCE
    REP #$30
    LDA #$0400; STA $1B25
    LDA #$0010; STA $1B23
    LDA #$1000; STA $088B
    LDA #$0100; STA $0895
    LDA #$0040; STA $0D47
    LDA #$0009; STA $15FF
    LDA #$1040; STA $0B1B
    LDA #$0180; STA $0BC3
    LDX #$0000
  hide:
    LDA #$F000; STA $0200,X
    INX; INX; INX; INX
    CPX #$0200
    BNE hide
    SEP #$20
    LDA #$0F; STA $2100
    LDA #$81; STA $4200
  idle:
    WAI
    BRA idle
  org $00:A968
    REP #$30
    LDA $4210
    INC $10
    LDA $0B1B
    INC A
    AND #$107F
    STA $0B1B
    INC $102B
    SEC
    SBC $088B
    SEP #$20
    STA $0200
    LDA #$80
    STA $0201
    LDA $20
    BNE skip
    STZ $2102
    STZ $2103
    LDA #$00; STA $4300
    LDA #$04; STA $4301
    REP #$20
    LDA #$0200; STA $4302
    LDA #$0220; STA $4305
    SEP #$20
    STZ $4304
    LDA #$01; STA $420B
  skip:
    RTI
)";

TEST_F(InvariantMonitor, ACleanRunReportsNothingAndABrokenOneIsCounted) {
  rom = qel_test::RomImage();
  place(kActorGuest);
  boot();
  Qel1VideoSetAspect(kQel1Aspect16x9);
  // Uses the monitor directly, because frame() would do the guest's transfer for it. The loop
  // leaves frame_ at 301, where the second loop goes on.
  for (frame_ = 1; frame_ <= 300; ++frame_) {
    RtlRunFrame(0);
    Qel1InvariantMonitorFrame(frame_);
  }
  // A guest that never ran would also report nothing, so its own frame counter must be near 300,
  // with some frames allowed for start-up. The next check proves that the transfer reached sprite
  // memory.
  ASSERT_GE(g_ram[0x10] | g_ram[0x11] << 8, 290) << "the guest did not run its frames";
  ASSERT_EQ(g_ppu->mem.oam[0] & 0xFF, g_ram[wram::OAM_Buffer]);
  EXPECT_EQ(summary(), "no-oam:0 stall:0 xhigh:0 sim-out:0 book:0 raw:0 stale:0 cache:0 scan:0");
  g_ram[0x20] = 1;  // the transfer stops
  for (; frame_ <= 310; ++frame_) {
    RtlRunFrame(0);
    Qel1InvariantMonitorFrame(frame_);
  }
  // Only the stall is counted: the WRAM table still follows the actor, so the actor's sprite is
  // still found there.
  EXPECT_EQ(summary(), "no-oam:0 stall:1 xhigh:0 sim-out:0 book:0 raw:0 stale:0 cache:0 scan:0");
  const std::vector<JsonValue> lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].get("class")->string, "ppu_oam_stalled");
  EXPECT_EQ(lines[0].get("frame")->number, 304);  // the fourth frame without a transfer
  // The run ended at frame 310, six frames after the report at 304, and logged() runs no further
  // frame.
  EXPECT_EQ(lines[0].get("vexa_frame")->number, static_cast<double>(vexa_frame_counter) - 6);
}

}  // namespace
