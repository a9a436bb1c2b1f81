// The scripted hop sequence: an actor hops through its list of hop records
// (take-off speed, wait, gravity, animation), with its own per-record
// gravity and a turn at every wall. One frame at a time against the stated
// steps (logging stubs for the contact ageing, the collision and
// Anim_Start), frame deadlines at the entries, and a run of 300 frames with
// the real physics chain through the bodies against the interpreter,
// checked against the stated wait count and record order frame by frame.
#include "game/movement/tests/movement_fixture.h"

namespace {

using namespace movement_test;

constexpr uint32_t kHopList = 0xBFF43A, kSetUp = 0xBFF446, kStep = 0xBFF463;
constexpr uint16_t kList = 0xFD80;

struct Record {
  uint16_t speed, wait, gravity, anim;
};
const Record kRecords[] = {{0x0400, 3, 0xFFD0, 0x00E9}, {0x0500, 0, 0xFFC0, 0x00EA}, {0x0280, 1, 0xFFB0, 0x00E9}};

// The list at $BF:FD80, ended by a 0 word.
std::string hop_list(const std::vector<Record>& records) {
  std::vector<uint16_t> words;
  for (const Record& r : records) words.insert(words.end(), {r.speed, r.wait, r.gravity, r.anim});
  words.push_back(0x0000);
  return qel_test::words_source(0xBFFD80, words);
}

class HopScriptTest : public StubbedTest {
 protected:
  void SetUp() override {
    StubbedTest::SetUp();
    place(hop_list({kRecords[0], kRecords[1]}));
  }
};

TEST_F(HopScriptTest, SetUpRecordsPointerSpeedsAndGravity) {
  Actor a;
  a.w1375 = kList;
  a.target = 0xFF60;
  a.w13e9 = 0x0009;
  a.yspeed = 0x0123;
  expect_set_up(kHopList, a, [](Actor& want) {
    want.phase = 1;
    want.w1491 = kList;
    want.xspeed = want.w145d = 0xFF60;
    want.w14c5 = 0xFFCE;
  });
}

// The gravity word is added first; a sum with bit 15 set below $F800 is
// held at $F800, a positive sum is not limited.
TEST_F(HopScriptTest, OwnGravityIsAddedAndLimited) {
  struct Case {
    uint16_t gravity, yspeed, want;
  };
  const Case cases[] = {
      {0xFFCE, 0xFD00, 0xFCCE}, {0xFFCE, 0xF810, 0xF800}, {0xFFCE, 0x0010, 0xFFDE},
      {0x0100, 0x7F80, 0xF800}, {0x0100, 0x7000, 0x7100}, {0xFFCE, 0xF832, 0xF800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.gravity << " + " << c.yspeed);
    Actor a;
    a.phase = 1;
    a.w14c5 = c.gravity;
    a.yspeed = c.yspeed;
    a.w13e9 = 5;
    const MachineOutcome o = frame(kHopList, a);
    Actor want = a;
    want.yspeed = c.want;
    EXPECT_EQ(got(o), want);
    EXPECT_EQ(calls(o), (std::vector<uint16_t>{kAgeing, kCollision}));
    EXPECT_EQ(o.y, 0);  // the contact bits of this frame
    expect_frame_from_pattern(kHopList, a, want);
  }
}

// After the collision: a wall turns both speeds at once and the landing bit
// is not looked at; a landing counts the wait down and takes off when it
// goes below 0 with the next record (its animation restarted unless it is
// $E9 and already playing), the pointer moving on and wrapping at the 0
// word. Y = the following record after a take-off, else the contacts.
TEST_F(HopScriptTest, WallsTurnLandingsCountAndTakeOff) {
  struct Case {
    const char* what;
    uint16_t contacts, wait, next, anim;
    bool turns, takes_off;
    uint16_t want_wait, want_next;
    bool restarts;
  };
  const Case cases[] = {
      {"air", 0x0000, 0x0000, kList, 0x0012, false, false, 0x0000, kList, false},
      {"wall", 0x0002, 0x0000, kList, 0x0012, true, false, 0x0000, kList, false},
      {"wall while landing", 0x0003, 0x0000, kList, 0x0012, true, false, 0x0000, kList, false},
      {"landing, wait 2", 0x0001, 0x0002, kList, 0x0012, false, false, 0x0001, kList, false},
      {"landing, wait $8000", 0x0001, 0x8000, kList, 0x0012, false, false, 0x7FFF, kList, false},
      {"landing, wait 0", 0x0001, 0x0000, kList, 0x0012, false, true, 3, kList + 8, true},
      {"landing, wait $8001", 0x0001, 0x8001, kList, 0x0012, false, true, 3, kList + 8, true},
      {"$E9 already playing", 0x0001, 0x0000, kList, 0x00E9, false, true, 3, kList + 8, false},
      {"last record wraps", 0x0005, 0x0000, kList + 8, 0x00EA, false, true, 0, kList, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Actor a;
    a.phase = 1;
    a.w1375 = kList;
    a.w1491 = c.next;
    a.w13e9 = c.wait;
    a.w14c5 = 0;
    a.yspeed = 0xFD00;
    a.w145d = 0x0120;
    a.target = 0x0000;
    a.xspeed = 0x0000;
    a.anim = c.anim;
    const MachineOutcome o = frame(kHopList, a, c.contacts);
    Actor want = a;
    want.flags = c.contacts;
    want.w13e9 = c.want_wait;
    if (c.turns) want.w145d = want.target = want.xspeed = 0xFEE0;
    std::vector<uint16_t> want_calls = {kAgeing, kCollision};
    if (c.takes_off) {
      const Record& r = kRecords[c.next == kList ? 0 : 1];
      want.yspeed = r.speed;
      want.w14c5 = r.gravity;
      want.w1491 = c.want_next;
      if (c.restarts) {
        want.anim = r.anim;
        want_calls.push_back(kAnimStart);
      }
    }
    EXPECT_EQ(got(o), want);
    EXPECT_EQ(calls(o), want_calls);
    EXPECT_EQ(o.y, c.takes_off ? c.want_next : c.contacts);
    EXPECT_EQ(o.db, c.takes_off ? 0xBF : 0x80);
    EXPECT_EQ(o.x, kSlot);
    expect_frame_from_pattern(kHopList, a, want, {}, c.contacts);
  }
}

TEST_F(HopScriptTest, DeadlinesAtTheEntries) {
  Actor a;
  a.phase = 1;
  a.w1375 = kList;
  a.w1491 = kList;
  for (const uint32_t entry : {kHopList, kStep}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    EXPECT_EQ(cut(entry, a, {0, 40, 80, 160, 240, 400}, 0x0001).front(), entry);
  }
  a.phase = 0;
  EXPECT_EQ(cut(kSetUp, a, {0, 24, 48}).front(), kSetUp);
  EXPECT_EQ(cut(kHopList, a, {0, 24, 48, 96}).front(), kHopList);
}

// ---- 300 frames with the real physics chain ----

class HopScriptFrames : public FramesTest {};

// The actor hops through its three records in order and again from the
// first: each landing frame (of a frame without a wall) counts the wait
// down, and the frame whose count goes below 0 takes off with the next
// record's speed, wait and animation.
TEST_F(HopScriptFrames, ActorHopsThroughItsListNatively) {
  Actor a;
  a.x = 0x0080;
  a.y = 0x0040;
  a.target = 0x0100;
  a.w1375 = kList;
  a.w13e9 = 2;
  const std::vector<Record> list(std::begin(kRecords), std::end(kRecords));
  const MachineOutcome o = drive(13, kHopList, a, 300, 0, hop_list(list));
  const std::vector<TraceRow> t = trace(o, 300);
  uint16_t wait = 2;
  size_t next = 0;
  int take_offs = 0, turns = 0;
  for (size_t f = 1; f < t.size(); ++f) {
    SCOPED_TRACE(f);
    const uint16_t contacts = t[f].flags & 0x000F;
    if (contacts & 0x0002) {
      EXPECT_EQ(t[f].w145d, neg16(t[f - 1].w145d));
      EXPECT_EQ(t[f].xspeed, t[f].w145d);
      ++turns;
    } else if (contacts & 0x0001) {
      wait = static_cast<uint16_t>(wait - 1);
      if (minus(wait)) {
        const Record& r = list[next];
        next = (next + 1) % list.size();
        wait = r.wait;
        EXPECT_EQ(t[f].yspeed, r.speed);
        EXPECT_EQ(t[f].anim, r.anim);
        ++take_offs;
      }
    }
    EXPECT_EQ(t[f].w13e9, wait);
  }
  EXPECT_GE(take_offs, 6);
  EXPECT_GE(turns, 1);
}

}  // namespace
