// The scanner over 300 frames of a camera that moves right, back left and
// right again, over an unsectioned list with every record kind and over a
// sectioned one: each frame's step through the bodies and wholly interpreted
// from the same state must agree, every record comes into being once (no
// actor is released here), and in widescreen the window is the hooks'.
#include <map>

#include "game/placed_objects/tests/placed_objects_fixture.h"

namespace {

using namespace po_test;

constexpr int kFrames = 300;
constexpr uint16_t kCameraY = 0x0080;

uint16_t camera_at(int f) {
  if (f < 150) return static_cast<uint16_t>(8 * f);
  if (f < 230) return static_cast<uint16_t>(8 * 149 - 10 * (f - 149));
  return static_cast<uint16_t>(8 * 149 - 10 * 80 + 8 * (f - 229));
}

struct Scene {
  Level level;
  uint16_t members_at = 0;              // index of the group's first member (after the end record)
  std::vector<Rec> members;
  std::vector<int> spawning;            // record indexes that must come into being
};

Scene unsectioned() {
  Scene s;
  s.level.records = {
      {1, 0x0100, 0x0100, tmpl(0)},  {2, 0x0180, 0x0100, tmpl(1)},  {8, 0x0200, 0x0100, 0xFD7D},
      {10, 0x0240, 0x0100, 200},     {11, 0x0300, 0x0100, tmpl(4)}, {6, 0x0340, 0x0100, tmpl(5)},
      {3, 0x0400, 0x0100, tmpl(6)},  {4, 0x0420, 0x0100, tmpl(7)},  {14, 0x0480, 0x0100, tmpl(8)},
      {13, 0x04A0, 0x0100, tmpl(9)}, {15, 0x04C0, 0x0100, tmpl(10)}, {16, 0x0500, 0x0100, tmpl(11)},
      {5, 0x0520, 0x0100, 0},  // the group: M filled in below
      {9, 0x0530, 0x0100, 0},
  };
  s.members_at = 15;  // the end record is 14
  s.members = {{0x000C, 0x0540, 0x0100, 0}, {1, 0x0560, 0x0100, tmpl(12)}};
  s.level.records[12].param = rec_addr(s.members_at - 1);
  s.spawning = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16};
  return s;
}

Scene sectioned() {
  Scene s;
  s.level.records = {{9, 0, 0, kSectionTable}};
  for (int i = 1; i <= 6; ++i) s.level.records.push_back({1, static_cast<uint16_t>(0x80 + 0x40 * i), 0x0100, tmpl(i)});
  for (int i = 7; i <= 11; ++i) s.level.records.push_back({1, static_cast<uint16_t>(0x200 + 0x40 * i), 0x0100, tmpl(i)});
  s.level.boundaries = {{1, 6, 0x0300, 0x0190, 7, 11}};  // above the start top line, in view
  s.spawning = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  return s;
}

void place_members(Machines& m, const Scene& s) {
  for (DiffHarness* d : {&m.h, &m.plain}) {
    uint32_t at = 0xBD0000u | rec_addr(s.members_at);
    for (const Rec& r : s.members) {
      d->rom().put16(at, r.kind);
      d->rom().put16(at + 2, r.x);
      d->rom().put16(at + 4, r.y);
      d->rom().put16(at + 6, r.param);
      at += 8;
    }
    d->rom().put16(at, 0);
  }
}

// The level start: the scanner initialisation on the start camera.
Ram started(Machines& m) {
  Ram r = level_ram(camera_at(0), kCameraY);
  const MachineOutcome o = run_both(m, kInit, r, {0, 0, 0, 0x80});
  r.b = o.wram;
  return r;
}

// Runs the frames; the frame at which each record's link byte was set.
std::map<int, int> run_frames(Machines& m, const Scene& s, bool compare) {
  Ram r = started(m);
  std::map<int, int> spawned;
  std::vector<uint8_t> links(256, 0);
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    r.sw(wram::Camera_X, camera_at(f));
    MachineOutcome o;
    if (compare) {
      o = run_both(m, kStep, r, {0, 0, 0, 0x80});
    } else {
      m.start(r, {0, 0, 0, 0x80});
      o = m.h.run(kStep, long_call());
      EXPECT_TRUE(o.finished);
    }
    for (int i = 0; i < 256; ++i) {
      const uint8_t now = link(o, i);
      if (now == links[i]) continue;
      EXPECT_EQ(links[i], 0) << "record " << i << " changed its link from " << int(links[i]);
      EXPECT_EQ(spawned.count(i), 0u) << "record " << i << " came into being twice";
      spawned[i] = f;
      links[i] = now;
    }
    r.b = o.wram;
    if (testing::Test::HasFailure()) break;
  }
  for (int i : s.spawning) EXPECT_EQ(spawned.count(i), 1u) << "record " << i << " never came into being";
  return spawned;
}

class ScanFrames : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(ScanFrames, UnsectionedListEveryKindSpawnsOnceAlike) {
  const Scene s = unsectioned();
  Machines m(s.level);
  place_members(m, s);
  const std::map<int, int> spawned = run_frames(m, s, true);
  // Records come into being in the order of their X (the group with its
  // members), and the triggers fired: the request of record 2 and the
  // countdown of record 3 that let record 4 (kind 11) spawn.
  for (size_t n = 1; n < s.spawning.size(); ++n) {
    EXPECT_LE(spawned.at(s.spawning[n - 1]) - (s.spawning[n] == 13 ? 1000 : 0), spawned.at(s.spawning[n]))
        << s.spawning[n];
  }
  EXPECT_EQ(spawned.at(15), spawned.at(12));
  EXPECT_EQ(spawned.at(16), spawned.at(12));
}

TEST_F(ScanFrames, SectionedListOpensSwitchesAndClosesItsSecondWindow) {
  const Scene s = sectioned();
  Machines m(s.level);
  Ram r = started(m);
  EXPECT_EQ(r.w(wram::Scanner_Section), 0x0100);
  // Follow the section state over the frames as well.
  std::vector<uint16_t> sections;
  std::vector<uint16_t> pending;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    r.sw(wram::Camera_X, camera_at(f));
    const MachineOutcome o = run_both(m, kStep, r, {0, 0, 0, 0x80});
    sections.push_back(w(o, wram::Scanner_Section));
    pending.push_back(w(o, wram::Scanner_PendingBoundary));
    r.b = o.wram;
    if (HasFailure()) break;
  }
  ASSERT_EQ(sections.size(), static_cast<size_t>(kFrames));
  // The boundary point (X $300) enters the window when Camera_X + 288 >=
  // $300, is crossed when Camera_X - 32 >= $300; on the way back window 1
  // opens on section 0 again and closes when the camera turns right.
  for (int f = 0; f < kFrames; ++f) {
    const uint16_t cx = camera_at(f);
    const uint16_t left = cx >= 32 ? static_cast<uint16_t>(cx - 32) : 0;
    const bool point_in = left < 0x0300 && 0x0300 <= left + 0x140;
    if (f < 150) {
      EXPECT_EQ(sections[f], cx >= 0x0320 ? 0x0201 : 0x0100) << f;
      EXPECT_EQ(pending[f] != 0, point_in) << f;
    }
  }
  // Back left: open again on section 0 while the point is in view, with
  // section 1 current (the camera never went back past $01E0).
  EXPECT_EQ(sections[kFrames - 1], 0x0201);
  EXPECT_EQ(pending[kFrames - 1], 0);
  bool reopened = false;
  for (int f = 150; f < kFrames; ++f) reopened = reopened || pending[f] != 0;
  EXPECT_TRUE(reopened);
  // Every record of both sections came into being exactly once.
  Machines again(s.level);
  run_frames(again, s, false);
}

TEST_F(ScanFrames, WidescreenWidensTheWindowAndSpawnsEarlier) {
  const Scene s = unsectioned();
  Machines native(s.level);
  place_members(native, s);
  const std::map<int, int> at_native = run_frames(native, s, false);
  Widescreen ws(kQel1Aspect16x9);
  Machines wide(s.level);
  place_members(wide, s);
  Ram r = started(wide);
  for (int f = 0; f < 40; ++f) {
    r.sw(wram::Camera_X, camera_at(f));
    wide.start(r, {0, 0, 0, 0x80});
    const MachineOutcome o = wide.h.run(kStep, long_call());
    ASSERT_TRUE(o.finished);
    const int left = camera_at(f) - 75;
    EXPECT_EQ(w(o, wram::Scanner_WindowLeft), left < 0 ? 0 : left) << f;
    EXPECT_EQ(w(o, wram::Scanner_WindowRight), (left < 0 ? 0 : left) + 406) << f;
    r.b = o.wram;
  }
  const std::map<int, int> at_wide = run_frames(wide, s, false);
  EXPECT_LE(at_wide.at(0), at_native.at(0));
  EXPECT_LT(at_wide.at(8), at_native.at(8));  // kind 14: the camera window
}

}  // namespace
