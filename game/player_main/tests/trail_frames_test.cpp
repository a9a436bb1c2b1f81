// The partner trail over 300 frames: a driver in the synthetic image moves
// the leader along a scripted path, records it, runs the loop cut, re-seeds
// and forces where the script says, plays the trail back to the follower
// and turns it, and logs the follower's position and both indices every
// frame. The run through the bodies equals the interpreted run, every frame
// of the log equals the model of the stated steps, and the stated
// properties of the trail hold: the follower stands on positions the
// leader had, in order, at most 30 entries behind the newest one, with a
// constant delay while both move steadily, and the loop cut and re-seed
// happen at the frames the script puts them.
#include <set>

#include "game/player_main/tests/trail_fixture.h"

namespace {

using namespace trail_fixture;
using qel_test::word;

constexpr int kFrames = 300;
constexpr uint32_t kLog = 0x2000;  // bank $7E: follower X, Y, read and write index per frame

// Script actions.
constexpr uint16_t kSetMark = 0x0001, kReSeedNow = 0x0004, kForce = 0x0008, kSkip = 0x0010, kTwice = 0x0020,
                   kNineteen = 0x0040;

struct Frame {
  uint16_t x, y, gap, action;
};

// The leader's path: walking right on the ground, a stretch in which the
// follower is in the air, a standstill, a jiggle that fills the ring, a
// marked loop back to the mark, a re-seed, and a walk left with air, a
// skipped frame, forced advances, double calls and state $19.
std::vector<Frame> script() {
  std::vector<Frame> f;
  uint16_t x = 0x0200, y = 0x0100;
  for (int i = 0; i < kFrames; ++i) {
    uint16_t gap = 0, action = 0;
    if (i < 60) {
      x = u16(x + 2);
    } else if (i < 90) {
      x = u16(x + 3);
      y = u16(y + (i < 75 ? 2 : -2));
      if (i >= 70) gap = 0x0010;
    } else if (i < 120) {
      // standing still
    } else if (i < 170) {
      x = u16(x + ((i & 1) ? 1 : -1));
    } else if (i == 170) {
      action = kSetMark;  // standing where frame 169 was recorded: the mark is that entry
    } else if (i < 176) {
      x = u16(x + 2);
    } else if (i < 181) {
      y = u16(y + 2);
    } else if (i < 186) {
      x = u16(x - 2);
    } else if (i < 191) {
      y = u16(y - 2);
      // Frame 190 comes back to the marked position.
    } else if (i == 200) {
      action = kReSeedNow;
    } else if (i > 200) {
      x = u16(x - 3);
      if (i >= 230 && i < 250) gap = 0x0FF0;
      if (i == 260) action = kSkip;
      if (i >= 270 && i < 276) action = kForce;
      if (i >= 280 && i < 286) action = kTwice;
      if (i >= 290 && i < 293) action = kNineteen;
    }
    f.push_back({x, y, gap, action});
  }
  return f;
}

std::string script_table(const std::vector<Frame>& frames) {
  std::string s = "org $BF:D000\n";
  for (const Frame& f : frames) {
    s += "dw $" + hex4(f.x) + ", $" + hex4(f.y) + ", $" + hex4(f.gap) + ", $" + hex4(f.action) + "\n";
  }
  return s;
}

// The driver: one loop pass per frame. The mark is set after the frame's
// loop cut: a mark on the newest entry would be cut at once.
const char* const kDriverCode = R"(
org $BF:F000
        STZ $1E70
frame:  PHK; PLB
        LDX $1E70
        LDA $D000,X; STA $0B1B
        LDA $D002,X; STA $0BC3
        LDA $D004,X; STA $1E90
        LDA $D006,X; STA $1E72
        AND #$0010; BEQ state
        LDA $0579; ORA #$0002; STA $0579
state:  LDA #$0001; STA $102B
        LDA $1E72; AND #$0040; BEQ record
        LDA #$0019; STA $102B
record: JSR $C341
        JSR $C5F7
        LDA $1E72; AND #$0001; BEQ seed
        LDA $1813; DEC A; DEC A; AND #$003F; STA $1925
seed:   LDA $1E72; AND #$0004; BEQ force
        JSL $BC:B82A
force:  LDA $1E72; AND #$0008; BEQ follow
        LDA $1917; ORA #$0020; STA $1917
follow: LDA #$0004; STA $82; LDA #$0002; STA $84
        JSR $C42D
        LDA $1E72; AND #$0020; BEQ turn
        JSR $C42D
turn:   JSR $8CB0
        PHK; PLB
        LDX $1E70
        LDA $0B1D; STA $7E:2000,X
        LDA $0BC5; STA $7E:2002,X
        LDA $1811; STA $7E:2004,X
        LDA $1813; STA $7E:2006,X
        TXA; CLC; ADC #$0008; STA $1E70
        CMP #$0960; BEQ finished
        JMP frame
finished: RTS
)";

struct Logged {
  uint16_t x, y, read, write;
};

// The start: the leader at its first position with that position recorded,
// the follower 40 pixels behind it, a fresh reset trail.
Scene start_scene(const std::vector<Frame>& frames) {
  Scene s;
  s.set(wram::Game_CurrentPlayer, 1);
  s.set(u16(kXPos + 2), frames[0].x).set(u16(kYPos + 2), frames[0].y);
  s.set(u16(kNewestX + 2), frames[0].x).set(u16(kNewestY + 2), frames[0].y);
  s.set(u16(kXPos + 4), u16(frames[0].x - 40)).set(u16(kYPos + 4), frames[0].y);
  s.set(u16(kOam + 4), 0x0000).set(u16(kOam + 2), 0x0000);
  s.set(u16(wram::Sprite_ContactFlags + 2), 0x0001);
  s.set(kRequestedAnim, 0x0002).set(u16(kRequestedAnim + 2), 0x0000);
  s.set(kCharFlags, 0x0000).set(kTrailFlags, 0x0000);
  s.set(kLevelType, 1);
  return s;
}

// The model's frames, the same steps as the driver.
std::vector<Logged> model_frames(Ram& m, const std::vector<Frame>& frames) {
  reset(m);
  std::vector<Logged> log;
  for (const Frame& f : frames) {
    m.set(u16(kXPos + 2), f.x);
    m.set(u16(kYPos + 2), f.y);
    m.set(kProbeGap, f.gap);
    if (f.action & kSkip) m.orw(kStatus, 0x0002);
    m.set(u16(kState + 2), (f.action & kNineteen) ? 0x19 : 1);
    record(m);
    loop_cut(m);
    if (f.action & kSetMark) m.set(kMark, newest(m));
    if (f.action & kReSeedNow) reseed(m);
    if (f.action & kForce) m.orw(kFollowFlags, 0x0020);
    m.set(kSlot, 4);
    m.set(kCharIndex, 2);
    playback(m);
    if (f.action & kTwice) playback(m);
    turn(m);
    log.push_back({m(u16(kXPos + 4)), m(u16(kYPos + 4)), m(kRead), m(kWrite)});
  }
  return log;
}

std::vector<Logged> machine_frames(const MachineOutcome& o) {
  std::vector<Logged> log;
  for (int i = 0; i < kFrames; ++i) {
    const uint32_t a = kLog + 8u * i;
    log.push_back({word(o, a), word(o, a + 2), word(o, a + 4), word(o, a + 6)});
  }
  return log;
}

class PartnerTrailFramesTest : public PartnerTrailTest {
 protected:
  std::vector<Frame> frames = script();
  std::string extra = script_table(frames) + kDriverCode;

  // The trail reset once before the frames (as the level start does), then
  // the driver.
  Scene scene() const {
    Scene s = start_scene(frames);
    return s;
  }
  std::string driver_with_reset() const { return extra + "org $BF:F800\nJSL $BC:B872; JSR $F000; RTS\n"; }
};

TEST_F(PartnerTrailFramesTest, ThreeHundredFramesFollowTheModelAndTheStatedProperties) {
  const Scene s = scene();
  const MachineOutcome o = run(0xBFF800, s, kCallKindJsr, {}, driver_with_reset());
  Ram m = s.ram();
  const std::vector<Logged> expected = model_frames(m, frames);
  const std::vector<Logged> got = machine_frames(o);
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    EXPECT_EQ(got[i].x, expected[i].x);
    EXPECT_EQ(got[i].y, expected[i].y);
    EXPECT_EQ(got[i].read, expected[i].read);
    EXPECT_EQ(got[i].write, expected[i].write);
    if (::testing::Test::HasFailure()) break;
  }
  expect_model(o, m);

  // Every place the follower stands is a seeded entry of a reset or a place
  // the leader was recorded at (16 lower in state $19).
  std::set<std::pair<uint16_t, uint16_t>> recorded;
  for (const Frame& f : frames) {
    recorded.insert({f.x, f.y});
    recorded.insert({f.x, u16(f.y - 0x10)});
  }
  const auto seeded = [&](int frame, uint16_t x, uint16_t y) {
    // Frames before the first recorded leader position walk the line of the
    // start reset; frames after the re-seed walk its line.
    return frame < 40 || (frame >= 200 && frame < 230) || recorded.count({x, y}) > 0;
  };
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    EXPECT_TRUE(seeded(i, got[i].x, got[i].y));
    // At most 30 entries behind the newest, never on the write index.
    const int behind = ((got[i].write - got[i].read) & 0x3F) / 2;
    EXPECT_GE(behind, 1);
    EXPECT_LE(behind, 31);
    EXPECT_NE(got[i].read & 0x3F, got[i].write);
  }

  // While leader and follower walk steadily on the ground (frames 40 to 59,
  // 2 pixels a frame), and while the follower is in the air and both move
  // (frames 75 to 89), the follower is a constant number of frames behind:
  // the read index moves one entry a frame, as the write index does.
  for (const auto& [from, to] : {std::pair{40, 59}, std::pair{75, 89}}) {
    SCOPED_TRACE(testing::Message() << "frames " << from << " to " << to);
    const int lag = ((got[from].write - got[from].read) & 0x3F) / 2;
    for (int i = from; i <= to; ++i) EXPECT_EQ(((got[i].write - got[i].read) & 0x3F) / 2, lag) << i;
    for (int i = from + 1; i <= to; ++i) EXPECT_EQ(got[i].read, (got[i - 1].read + 2) & 0x3F) << i;
  }
  // On the ground the follower keeps its distance of at least 28 pixels
  // once latched: 2 pixels a frame, so at least 14 entries behind.
  EXPECT_GE(frames[59].x - got[59].x, 28);

  // Standstill (frames 90 to 119): no entry is added.
  for (int i = 91; i < 120; ++i) EXPECT_EQ(got[i].write, got[90].write) << i;
  // The jiggle fills the ring: the read index is pushed, 30 entries behind.
  EXPECT_EQ(((got[169].write - got[169].read) & 0x3F) / 2, 31);

  // Loop cut: frame 190 brings the leader back to the place marked at frame
  // 170, so the write index goes back to the marked entry (the newest entry
  // of frame 170).
  const uint16_t mark = u16((got[170].write - 2) & 0x3F);
  EXPECT_EQ(got[190].write, mark);
  EXPECT_EQ(frames[190].x, frames[169].x);
  EXPECT_EQ(frames[190].y, frames[169].y);
  for (int i = 171; i < 190; ++i) EXPECT_NE(got[i].write, mark) << i;

  // Re-seed at frame 200: read index 0 (or 1 entry on after the playback),
  // write index $22.
  EXPECT_EQ(got[200].write, 0x22);
  EXPECT_LE(got[200].read, 2);

  // The read index only moves forward, by at most two entries a frame (two
  // playback calls), except where the re-seed puts it back to 0.
  for (int i = 1; i < kFrames; ++i) {
    if (i == 200) continue;
    EXPECT_LE(((got[i].read - got[i - 1].read) & 0x3F) / 2, 2) << i;
  }

  // The skipped frame appends nothing although the leader moved.
  EXPECT_EQ(got[260].write, got[259].write);
}

// Frame deadlines at points spread over the 300 frames (the first at the
// start, the last past the end) end as the whole uncut run.
TEST_F(PartnerTrailFramesTest, DeadlineCutsAcrossTheFrames) {
  const Scene s = scene();
  place_all(h, driver_with_reset());
  h.on_start([s](CpuState&) { s.apply(); });
  qel_test::RunOptions options;
  options.max_frames = 64;
  const std::vector<uint32_t> yields =
      qel_test::expect_same_when_cut(h, 0xBFF800, {0, 700, 9000, 150000, 900000, 2500000}, options);
  // Every cut but the last (past the end of the run) stops the frame.
  ASSERT_EQ(yields.size(), 6u);
  for (size_t i = 0; i + 1 < yields.size(); ++i) EXPECT_NE(yields[i], 0u) << i;
}

}  // namespace
