// The partner trail's recorder (the leader copies every frame, an entry when
// the leader moved, the skip bit, the state-$19 offset, the full ring and
// the mark), the positioning step (the follower onto the entry at the read
// index, which stays) and the loop cut. Bodies against the interpreter, the
// watched words against the model of the stated steps, and the stated edge
// values as literals.
#include <functional>

#include "game/player_main/tests/trail_fixture.h"

namespace {

using namespace trail_fixture;
using qel_test::word;

// One recorder run's starting memory. By default the leader stands two pixels right of its newest
// recorded X ($0400 against $03FE) with an equal Y, so an unchanged Leader appends an entry.
struct Leader {
  uint16_t player = 0, x = 0x0400, y = 0x00C8, newest_x = 0x03FE, newest_y = 0x00C8, state = 1;
  uint16_t status = 0x0000, contact = 0x1201, char_flags = 0x0000, trail_flags = 0x0000, anim = 0x0011;
  // Ring indices are byte offsets of 16-bit words, even and from 0 to $3E. With read $04 and write
  // $10 the live entries are $04 to $0E; a mark of $FFFF names no entry.
  uint16_t write = 0x0010, read = 0x0004, mark = 0xFFFF;
  // Players 1 and 2 give slots 2 and 4, and every other number, 0 included, falls back to slot 2.
  uint16_t slot() const { return (player == 1 || player == 2) ? u16(player * 2) : 2; }
  Scene scene() const {
    Scene s;
    // The words set from ci belong to arrays that start at the lead character, so slot 2 uses
    // offset 0 there and slot 4 uses offset 2.
    const uint16_t sl = slot(), ci = u16(sl - 2);
    s.set(wram::Game_CurrentPlayer, player);
    s.set(u16(kXPos + sl), x).set(u16(kYPos + sl), y).set(u16(kNewestX + sl), newest_x).set(u16(kNewestY + sl), newest_y);
    s.set(u16(kState + sl), state).set(kStatus, status).set(u16(wram::Sprite_ContactFlags + sl), contact);
    s.set(u16(kCharFlags + ci), char_flags).set(u16(kTrailFlags + ci), trail_flags).set(u16(kRequestedAnim + ci), anim);
    s.set(kWrite, write).set(kRead, read).set(kMark, mark);
    s.set(u16(wram::Sprite_XSpeed + sl), 0x0180).set(u16(wram::Sprite_TargetXSpeed + sl), 0x0200);
    s.set(u16(kGap + sl), 0x0003);
    return s;
  }
};

struct RecordCase {
  const char* name;
  // Edits a fresh Leader, so a row states only what differs from the defaults. Setting newest_x to
  // x is enough for "unmoved", since the two Y values already agree.
  std::function<void(Leader&)> change;
  // Whether the write index has to move on; rows with false skip every check on the new entry.
  bool appended;
};

const std::vector<RecordCase>& record_cases() {
  static const std::vector<RecordCase> table = {
      {"moved in X", [](Leader&) {}, true},
      {"moved in Y only", [](Leader& l) { l.newest_x = l.x; l.newest_y = 0x00C9; }, true},
      {"unmoved: only the copies", [](Leader& l) { l.newest_x = l.x; }, false},
      {"skip bit: nothing, bit cleared", [](Leader& l) { l.status = 0x0246; }, false},
      {"second character leads", [](Leader& l) { l.player = 2; l.contact = 0x00FF; }, true},
      {"player number 1 is the lead character", [](Leader& l) { l.player = 1; }, true},
      {"write index $3E wraps to 0", [](Leader& l) { l.write = 0x3E; l.read = 0x20; }, true},
      {"ring full: read index on, bit 0, step timer 3", [](Leader& l) { l.write = 0x10; l.read = 0x12; }, true},
      {"ring full across the wrap", [](Leader& l) { l.write = 0x3E; l.read = 0x00; }, true},
      {"write index reaches the mark", [](Leader& l) { l.mark = 0x12; }, true},
      {"mark elsewhere stays", [](Leader& l) { l.mark = 0x14; }, true},
      {"trail bit 0 reaches one entry", [](Leader& l) { l.trail_flags = 0x0031; }, true},
      {"flag bit 2 is recorded and kept", [](Leader& l) { l.char_flags = 0x00FF; }, true},
      {"state $19 in slot 2: 16 lower, $169B bit 2", [](Leader& l) { l.state = 0x19; l.newest_y = 0x0010; }, true},
      {"state $19 in slot 4: $169D bit 2", [](Leader& l) { l.player = 2; l.state = 0x19; }, true},
      {"state $19 unmoved at its lowered entry", [](Leader& l) { l.state = 0x19; l.newest_x = l.x; l.newest_y = u16(l.y - 0x10); }, false},
      {"state $19 with the skip bit", [](Leader& l) { l.state = 0x19; l.status = 0x0002; }, false},
  };
  return table;
}

TEST_F(PartnerTrailTest, RecorderCopiesTheLeaderAndAppendsWhenItMoved) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    Leader l;
    c.change(l);
    const Scene s = l.scene();
    const MachineOutcome o = run_as_model(kRecorder, s, record);
    const uint16_t sl = l.slot(), ci = u16(sl - 2);
    // Stated results, as literals.
    EXPECT_EQ(o.x, sl);
    EXPECT_EQ(word(o, kSlot), sl);
    EXPECT_EQ(word(o, kCharIndex), ci);
    // The 16 pixels taken off in state $19 belong to the recorded entry only; the leader's own Y
    // must come out as it went in, whatever the case.
    EXPECT_EQ(word(o, u16(kYPos + sl)), l.y);
    const bool skipped = (l.status & 2) != 0;
    EXPECT_EQ(word(o, kStatus), l.status & ~0x0002);
    // A skipped frame leaves even the leader copies alone, so the expected value is then the one
    // the scene held before the call. An unmoved leader still gets fresh copies.
    EXPECT_EQ(word(o, wram::PartnerTrail_LeaderAnim), skipped ? s.ram()(wram::PartnerTrail_LeaderAnim) : l.anim);
    EXPECT_EQ(word(o, wram::PartnerTrail_LeaderXSpeed), skipped ? s.ram()(wram::PartnerTrail_LeaderXSpeed) : 0x0180);
    // The mask wraps the index: $3E + 2 = $40, and $40 & $3F = 0.
    const uint16_t expected_write = c.appended ? u16((l.write + 2) & 0x3F) : l.write;
    EXPECT_EQ(word(o, kWrite), expected_write);
    if (!c.appended) continue;
    const uint16_t recorded_y = l.state == 0x19 ? u16(l.y - 0x10) : l.y;
    EXPECT_EQ(word(o, u16(kRingX + l.write)), l.x);
    EXPECT_EQ(word(o, u16(kRingY + l.write)), recorded_y);
    // The newest position keeps the lowered Y as well. The next call compares against it, so a
    // leader at rest in state $19 is not taken for one that moved.
    EXPECT_EQ(word(o, u16(kNewestY + sl)), recorded_y);
    EXPECT_EQ(word(o, u16(kRingAnim + l.write)), l.anim);
    const uint16_t flag_bit2 = (l.state == 0x19) ? 0 : (l.char_flags & 0x0004);
    // The contact word's low byte becomes the entry's high byte. With contact $1201 and trail
    // flags $0031 the entry reads $0131; with character flags $00FF and no trail flags it reads
    // $0104, as only bit 2 passes.
    const uint16_t entry_flags = u16(flag_bit2 | l.trail_flags | ((l.contact & 0xFF) << 8));
    if (l.state != 0x19) {
      EXPECT_EQ(word(o, u16(kRingFlags + l.write)), entry_flags);
    }
    // Bit 0 is cleared once an entry has taken it, or the following entries would carry it too.
    EXPECT_EQ(word(o, u16(kTrailFlags + ci)) & 0x0001, 0);
    if (l.state == 0x19) {
      EXPECT_EQ(word(o, u16(0x1699 + sl)) & 0x0004, 0x0004);
    }
    // An append that brings the write index onto the read index would make a full ring look empty,
    // so the oldest entry is given up: write $10 goes to $12, and read moves from $12 to $14.
    // Across the wrap, write $3E goes to 0 and read from 0 to 2.
    const bool full = expected_write == l.read;
    EXPECT_EQ(word(o, kRead), full ? u16((l.read + 2) & 0x3F) : l.read);
    EXPECT_EQ(word(o, kFollowFlags) & 1, full ? 1 : 0);
    // The next append will overwrite the entry at the new write index, so a mark on it is dropped
    // to $FFFF.
    if (l.mark == expected_write) {
      EXPECT_EQ(word(o, kMark), 0xFFFF);
    }
  }
}

// Three recordings in state $19 and one after it: the character is recorded
// 16 pixels lower, nothing more while it stays unmoved, then an entry at its
// own Y the first frame after it leaves the state.
TEST_F(PartnerTrailTest, RecorderAroundStateNineteen) {
  // The STA writes the state word of slot 2, the slot that player 0 leads with; the model below
  // makes the same change between its third and fourth recordings.
  const std::string frames = R"(
org $BF:F000
JSR $C341; JSR $C341; JSR $C341
LDA #$0001; STA $102B
JSR $C341; JSR $C341
RTS
)";
  Leader l;
  l.state = 0x19;
  // Y 200 equals the newest Y, so the first entry comes from the X difference. It is recorded at
  // 184, calls two and three find 184 again, and call four finds 200 against 184 and appends at
  // $12 with X unchanged.
  l.y = 200;
  const Scene s = l.scene();
  const MachineOutcome o = run(0xBFF000, s, kCallKindJsr, {}, frames);
  Ram m = s.ram();
  for (int i = 0; i < 3; ++i) record(m);
  m.set(u16(kState + 2), 1);
  record(m);
  record(m);
  expect_model(o, m);
  EXPECT_EQ(word(o, u16(kRingY + 0x10)), 184);
  EXPECT_EQ(word(o, u16(kRingY + 0x12)), 200);
  EXPECT_EQ(word(o, u16(kRingX + 0x12)), l.x);
  EXPECT_EQ(word(o, kWrite), 0x14);
  EXPECT_EQ(word(o, u16(kYPos + 2)), 200);
}

// The skip bit makes one frame record nothing; the next frame records.
TEST_F(PartnerTrailTest, RecorderSkipsOneFrame) {
  const std::string frames = R"(
org $BF:F000
JSR $C341; JSR $C341
RTS
)";
  Leader l;
  l.status = 0x0002;
  const MachineOutcome o = run(0xBFF000, l.scene(), kCallKindJsr, {}, frames);
  // The first call only clears the bit, which lets the second append at $10 and leave the write
  // index at $12.
  EXPECT_EQ(word(o, kStatus), 0);
  EXPECT_EQ(word(o, kWrite), 0x12);
  EXPECT_EQ(word(o, u16(kRingX + 0x10)), l.x);
}

using Follower = TrailFollower;

TEST_F(PartnerTrailTest, PositioningStepPutsTheFollowerOnTheReadEntry) {
  struct Row {
    const char* name;
    std::function<void(Follower&)> change;
  };
  const std::vector<Row> rows = {
      {"behind the newest entry, partner to the right", [](Follower&) {}},
      {"partner to the left: turn request", [](Follower& f) { f.partner_x = 0x0010; }},
      {"lead character follows", [](Follower& f) { f.slot = 2; f.oam = 0x4000; }},
      {"on the newest entry: no turn test", [](Follower& f) { f.read = 0x0E; f.entry_x = 0x0180; f.partner_x = 0x0010; }},
      {"newest X equal to the entry's: no turn test", [](Follower& f) { f.newest_x = f.entry_x; f.partner_x = 0x0010; }},
      {"read index beyond $3F is masked", [](Follower& f) { f.read = 0x0046; }},
      {"newest entry across the wrap", [](Follower& f) { f.write = 0x0000; f.read = 0x0030; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Follower f;
    r.change(f);
    const Scene s = f.scene();
    const MachineOutcome o = run_as_model(kPlace, s, place);
    expect_follower_placed(o, f.slot, f.entry_x, f.entry_y, f.x, f.y, 0x0033, 0x0204);
    // Masking applies to the ring access alone: a read index of $46 reads the entry at $06, yet
    // the stored word stays $46.
    EXPECT_EQ(word(o, kRead), f.read);
    EXPECT_EQ(word(o, kTurnOffset), u16(f.newest_x - f.entry_x));
    EXPECT_EQ(o.x, f.slot);
    // The turn request: only when the newest entry lies elsewhere and the
    // flip does not match the partner's side.
    const bool left = ((f.partner_x - f.entry_x) & 0x8000) != 0;
    // The side is the sign bit of the 16-bit difference, and OAM bit $4000 set is the flip that
    // matches a partner to the left. With entry and newest X both $0180 and the partner at $0010,
    // the partner is to the left, but no request is raised because the offset is 0.
    const bool raised = f.newest_x != f.entry_x && left != ((f.oam & 0x4000) != 0);
    EXPECT_EQ(word(o, kFollowFlags), raised ? 0x0010 : 0x0000);
  }
}

// A cut needs two things: the mark lies after the read index and no later than the newest entry,
// and its entry has the newest entry's position. A mark on the read index is refused, since
// cutting there would make write equal read and empty the trail.
TEST_F(PartnerTrailTest, LoopCutDropsTheEntriesSinceTheMark) {
  struct Row {
    const char* name;
    uint16_t read, write, mark;
    bool same_place;
    bool cut;
  };
  // In the wrapped rows, read $30 and write $08 make $30 to $3E and 0 to $06 live. Marks $34 and
  // $02 therefore cut, while $20 lies outside and does not.
  for (const Row& r : {
           Row{"no mark", 0x04, 0x10, 0xFFFF, true, false},
           Row{"mark elsewhere", 0x04, 0x10, 0x08, false, false},
           Row{"mark on the read index", 0x04, 0x10, 0x04, true, false},
           Row{"mark on the newest entry", 0x04, 0x10, 0x0E, true, true},
           Row{"mark between read and newest", 0x04, 0x10, 0x08, true, true},
           Row{"mark before the read index", 0x08, 0x10, 0x04, true, false},
           Row{"mark on the write index", 0x04, 0x10, 0x10, true, false},
           Row{"mark after the write index", 0x04, 0x10, 0x14, true, false},
           Row{"wrapped: mark after the read index", 0x30, 0x08, 0x34, true, true},
           Row{"wrapped: mark before the write index", 0x30, 0x08, 0x02, true, true},
           Row{"wrapped: mark in the dead stretch", 0x30, 0x08, 0x20, true, false},
           Row{"wrapped: mark on the read index", 0x30, 0x08, 0x30, true, false},
       }) {
    SCOPED_TRACE(r.name);
    Scene s;
    // The newest entry sits one step behind the write index: $10 gives $0E, and the mask would
    // turn 0 into $3E.
    const uint16_t n = u16((r.write - 2) & 0x3F);
    s.set(kRead, r.read).set(kWrite, r.write).set(kMark, r.mark);
    s.set(u16(kRingX + n), 0x0777).set(u16(kRingY + n), 0x0099);
    // The bound keeps $FFFF from being used as a ring offset. A mark on the newest entry already
    // has its position from the line above; elsewhere one pixel in X is enough to make the places
    // differ.
    if (r.mark < 0x40 && r.mark != n) {
      s.set(u16(kRingX + r.mark), r.same_place ? 0x0777 : 0x0778).set(u16(kRingY + r.mark), 0x0099);
    }
    const MachineOutcome o = run_as_model(kLoopCut, s, loop_cut);
    // After a cut the marked entry is itself no longer live, and the next append overwrites it.
    EXPECT_EQ(word(o, kWrite), r.cut ? r.mark : r.write);
    EXPECT_EQ(word(o, kRead), r.read);
    // The cut leaves the mark in place, unlike the recorder, which drops it when the write index
    // reaches it.
    EXPECT_EQ(word(o, kMark), r.mark);
  }
}

// Each scene takes a branch with extra work: state $19 with a full ring, the mark being reached, a
// turn request, and a loop that is really cut.
TEST_F(PartnerTrailTest, RecordingDeadlineCutsEndAsTheWholeRun) {
  Leader nineteen;
  nineteen.state = 0x19;
  nineteen.write = 0x10;
  nineteen.read = 0x12;
  expect_cuts(kRecorder, nineteen.scene(), kCallKindJsr, {0, 1, 40, 100, 200, 400, 700});
  Leader plain;
  plain.mark = 0x12;
  expect_cuts(kRecorder, plain.scene(), kCallKindJsr, {0, 1, 40, 100, 300});
  Follower f;
  f.partner_x = 0x0010;
  expect_cuts(kPlace, f.scene(), kCallKindJsr, {0, 1, 50, 150, 400});
  Scene cut;
  cut.set(kRead, 0x04).set(kWrite, 0x10).set(kMark, 0x08);
  cut.set(u16(kRingX + 0x0E), 0x0777).set(u16(kRingY + 0x0E), 0x0099);
  cut.set(u16(kRingX + 0x08), 0x0777).set(u16(kRingY + 0x08), 0x0099);
  expect_cuts(kLoopCut, cut, kCallKindJsr, {0, 1, 40, 150});
}

// With the real slot of the character under control: the recorder takes
// the leader's slot and character index from it (DP $82, $84, X) and
// records as with the stand-in, in every case of the table.
TEST_F(PartnerTrailWithRealSlotTest, RecorderRecordsTheRealLeader) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    Leader l;
    c.change(l);
    const MachineOutcome o = run_real_as_model(kRecorder, l.scene(), record, kCallKindJsr, [](CpuState& st) {
      // X and Y enter with a value that is no slot, so a recorder that relied on the caller's
      // registers would fail the slot checks.
      st.x = 0x8181;
      st.y = 0x8181;
    });
    EXPECT_EQ(o.x, l.slot());
    EXPECT_EQ(word(o, kSlot), l.slot());
    EXPECT_EQ(word(o, kCharIndex), u16(l.slot() - 2));
  }
}

}  // namespace
