// Level overlay objects: hundreds of frames of the driver with actor-made
// objects added now and then, through the bodies and in the interpreter,
// against a model written from the stated steps (spawner, rise, frees,
// push, idle and sway); the stated edge cases one by one; and deadlines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "game/placed_objects/placed_objects_overlay_objects.bodies.h"
#include "game/placed_objects/placed_objects_overlay_objects.image.h"
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_random.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/placed_objects/placed_objects_overlay_objects.routine_rows.inc"
};

constexpr uint32_t kDriver = 0xB8852C, kAtActor = 0xB88600;
constexpr uint32_t kTile = wram::Level_OverlayTile, kX = wram::Level_OverlayX, kY = wram::Level_OverlayY,
                   kMotion = wram::Level_OverlayMotion, kSpeed = wram::Level_OverlaySpeed;
constexpr uint16_t kTileBase = wram::Level_SpawnGate;
constexpr uint16_t kRandomIndex = 0x1F00, kRandoms = 0x1F02;  // the random words the stub hands out
constexpr uint16_t kSlot = 12;

// The sway table: T[0] the end move, T[3]/T[4] .. T[9]/T[10] the steps.
constexpr std::array<uint8_t, 11> kSway = {0xFE, 0x77, 0x77, 0x03, 0x02, 0xFD, 0x04, 0x02, 0x01, 0xFF, 0x00};

// The random-number routine: the next word of a list, with DP $4C/$4E
// overwritten and X kept.
const char* kStubs = R"(
  org $BF:FA4D
  PHX; LDX $1F00; LDA $1F02,X; INX; INX; STX $1F00; PLX
  PHA; LDA #$DEAD; STA $4C; STA $4E; PLA; RTL
)";
constexpr uint32_t kSignExtend = 0xB88685;

struct Entry {
  uint16_t tile = 0, x = 0, y = 0, motion = 0, speed = 0;
};
struct Model {
  std::array<Entry, 18> e{};
  uint16_t camera_x = 0, camera_y = 0, base = 0, frame = 0, y_base = 0x0200;
  std::vector<uint16_t> randoms;
  size_t next_random = 0;

  static uint16_t sx8(uint8_t b) { return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(b))); }

  int free_from(int first) const {
    for (int i = first; i < 18; ++i) {
      if (e[i].tile == 0) return i;
    }
    return -1;
  }
  void write(int i, uint16_t kind, uint16_t motion) {
    e[i].tile = static_cast<uint16_t>(kind + base);
    e[i].speed = static_cast<uint16_t>(kind + 6);
    e[i].motion = motion;
  }
  void spawn() {
    if (frame & 3) return;
    const int i = free_from(8);
    if (i < 0) return;
    const uint16_t r = randoms.at(next_random++);
    const uint16_t n = r & 0x01FF;
    const uint16_t p = static_cast<uint16_t>((3 * n) >> 2);
    e[i].x = static_cast<uint16_t>((p - 32 + camera_x) * 4);
    e[i].y = static_cast<uint16_t>((0x00F0 + camera_y) * 4);
    uint16_t k = (r >> 8) & 7;
    if (k >= 6) k = (frame & 0x000C) >> 2;
    write(i, k, 0);
  }
  void update(Entry& v) {
    if (v.tile == 0) return;
    v.y = static_cast<uint16_t>(v.y - v.speed);
    const uint16_t sy = static_cast<uint16_t>((v.y >> 2) - camera_y + 16);
    if (sy & 0x8000) {
      v.tile = 0;
      return;
    }
    const int sx = (v.x >> 2) - camera_x;  // pixel X and camera both 0..$FFFF
    if (sx < -32 || sx >= 288) {
      v.tile = 0;
      return;
    }
    if (v.motion & 0x8000) {
      const uint16_t vel = sx8(static_cast<uint8_t>(v.motion));
      if (vel != 0) {
        v.x = static_cast<uint16_t>(v.x + vel);
        v.motion = static_cast<uint16_t>(v.motion + ((vel & 0x8000) ? 1 : -1));
        return;
      }
      v.motion = 0;
    }
    if (v.motion == 0) {
      if ((sy & 7) == 0) v.motion = 0x0100;
      return;
    }
    uint8_t i = static_cast<uint8_t>(v.motion >> 8);
    const uint8_t n = static_cast<uint8_t>(v.motion - 1);
    if (n < 0x80) {
      v.motion = static_cast<uint16_t>(i << 8 | n);
    } else {
      i = static_cast<uint8_t>(i + 2);
      uint8_t d = kSway.at(i + 1);
      if (d == 0) i = 0;
      v.motion = static_cast<uint16_t>(i << 8 | d);
    }
    v.x = static_cast<uint16_t>(v.x + sx8(kSway.at(i)));
  }
  void driver() {
    if (base == 0) return;
    spawn();
    for (Entry& v : e) update(v);
  }
  // Three objects at an actor: X, Y (upward), facing left, packed offsets.
  void at_actor(uint16_t ax, uint16_t ay, bool left, uint16_t packed) {
    uint16_t ox = sx8(static_cast<uint8_t>(packed));
    if (left) ox = static_cast<uint16_t>(-ox - 8);
    const uint16_t x = static_cast<uint16_t>((ax + ox) * 4);
    const uint16_t y = static_cast<uint16_t>((y_base + sx8(static_cast<uint8_t>(packed >> 8)) - ay) * 4);
    const uint16_t kinds[3] = {5, 3, 2};
    const uint8_t pushes[3] = {16, 14, 12};
    for (int c = 0; c < 3; ++c) {
      const int i = free_from(0);
      if (i < 0) continue;
      e[i].x = x;
      e[i].y = y;
      write(i, kinds[c], static_cast<uint16_t>(0x8000 | static_cast<uint8_t>(left ? -pushes[c] : pushes[c])));
    }
  }
};

void put16(uint32_t a, uint16_t v) { qel_test::set_wram16(a, v); }
uint16_t get16(const MachineOutcome& o, uint32_t a) {
  const uint32_t off = a - 0x7E0000u;
  return static_cast<uint16_t>(o.wram[off] | o.wram[off + 1] << 8);
}

void load(const Model& m) {
  for (int i = 0; i < 18; ++i) {
    put16(kTile + 2 * i, m.e[i].tile);
    put16(kX + 2 * i, m.e[i].x);
    put16(kY + 2 * i, m.e[i].y);
    put16(kMotion + 2 * i, m.e[i].motion);
    put16(kSpeed + 2 * i, m.e[i].speed);
  }
  put16(0x7E0000u + wram::Camera_X, m.camera_x);
  put16(0x7E0000u + wram::Camera_Y, m.camera_y);
  put16(0x7E0000u + kTileBase, m.base);
  put16(0x7E0000u + wram::FrameCounter, m.frame);
  put16(0x7E0000u + wram::Level_YBase, m.y_base);
  put16(0x7E0000u + kRandomIndex, static_cast<uint16_t>(2 * m.next_random));
  for (size_t i = 0; i < m.randoms.size() && i < 60; ++i) put16(0x7E0000u + kRandoms + 2 * i, m.randoms[i]);
}

void expect_entries(const MachineOutcome& o, const Model& m) {
  for (int i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(get16(o, kTile + 2 * i), m.e[i].tile);
    if (m.e[i].tile == 0) continue;  // a freed entry keeps its last words
    EXPECT_EQ(get16(o, kX + 2 * i), m.e[i].x);
    EXPECT_EQ(get16(o, kY + 2 * i), m.e[i].y);
    EXPECT_EQ(get16(o, kMotion + 2 * i), m.e[i].motion);
    EXPECT_EQ(get16(o, kSpeed + 2 * i), m.e[i].speed);
  }
}

// The freed entries' other words as the machine left them (the model does
// not say what a freed entry keeps).
void take_freed(const MachineOutcome& o, Model& m) {
  for (int i = 0; i < 18; ++i) {
    if (m.e[i].tile != 0) continue;
    m.e[i] = {0, get16(o, kX + 2 * i), get16(o, kY + 2 * i), get16(o, kMotion + 2 * i), get16(o, kSpeed + 2 * i)};
  }
}

class OverlayTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::placed_objects_overlay_objects);
    h.place(kStubs);
    for (size_t k = 0; k < kSway.size(); ++k) h.rom().put8(0xB885F5u + static_cast<uint32_t>(k), kSway[k]);
    qel_test::add_routines(h, kRoutines);
  }
  MachineOutcome run(const Model& m, uint32_t entry, const std::function<void(CpuState&)>& more = {},
                     bool patterned = false) {
    h.on_start([m, more](CpuState& c) {
      load(m);
      c.db = 0x80;
      if (more) more(c);
    });
    return qel_test::run_both(h, entry, {.call_kind = kCallKindJsl, .patterned = patterned});
  }
  MachineOutcome at_actor(const Model& m, uint16_t ax, uint16_t ay, bool left, uint16_t packed) {
    return run(m, kAtActor, [=](CpuState& c) {
      put16(0x7E0000u + wram::Sprite_CurrentSlot, kSlot);
      put16(0x7E0000u + wram::Sprite_XPos + kSlot, ax);
      put16(0x7E0000u + wram::Sprite_YPos + kSlot, ay);
      put16(0x7E0000u + wram::Sprite_OamAttr + kSlot, left ? 0x7A00 : 0x3A00);
      c.y = packed;
    });
  }
};

TEST_F(OverlayTest, FramesFollowTheModel) {
  Model m;
  m.base = 0x3E40;
  m.camera_x = 0x0100;
  m.camera_y = 0x0080;
  std::mt19937 rng(0x0B8852C);
  for (int i = 0; i < 60; ++i) m.randoms.push_back(static_cast<uint16_t>(rng()));
  for (int f = 0; f < 240; ++f) {
    SCOPED_TRACE(f);
    m.frame = static_cast<uint16_t>(f);
    // The camera drifts both ways and climbs; every 25 frames an actor
    // (facing alternately) adds its three objects first.
    m.camera_x = static_cast<uint16_t>(0x0100 + 40 * std::sin(f / 20.0));
    m.camera_y = static_cast<uint16_t>(0x0080 - f / 4);
    if (f % 25 == 3) {
      const bool left = (f / 25) % 2;
      const uint16_t packed = (f / 25) % 3 ? 0xDE04 : 0xEE12;
      const MachineOutcome a = at_actor(m, static_cast<uint16_t>(m.camera_x + 100 + f % 50), 0x0100, left, packed);
      m.at_actor(static_cast<uint16_t>(m.camera_x + 100 + f % 50), 0x0100, left, packed);
      expect_entries(a, m);
      take_freed(a, m);
    }
    const size_t used_before = m.next_random;
    if (f % 20 == 4) {
      // From the pattern: the 18 entries' five words and the random words
      // taken (the stand-in's index) change, and dp $4C and $4E, which the
      // random-number routine clobbers and the placer takes its position
      // in; nothing else.
      const MachineOutcome p = run(m, kDriver, {}, true);
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(kRandomIndex)},
                                  .scratch = {qel_test::dp_cells(0x4C, 4)}};
      for (const uint32_t table : {kTile, kX, kY, kMotion, kSpeed}) d.results.push_back(qel_test::wram_cells(table, 36));
      qel_test::expect_declared_changes(h, p, d);
    }
    const MachineOutcome o = run(m, kDriver);
    m.driver();
    expect_entries(o, m);
    EXPECT_EQ(word(o, kRandomIndex), 2 * m.next_random) << "random words taken " << m.next_random - used_before;
    EXPECT_EQ(o.db, 0xB8);
    take_freed(o, m);
    if (HasFailure()) break;
  }
  int live = 0;
  for (const Entry& v : m.e) live += v.tile != 0;
  EXPECT_GT(live, 4);  // the run kept objects alive, not a table of nothing
}

TEST_F(OverlayTest, ZeroTileBaseStopsEverything) {
  Model m;
  m.frame = 0;
  m.e[3] = {0x0005, 0x0500, 0x0300, 0x8010, 11};
  const MachineOutcome o = run(m, kDriver);
  expect_entries(o, m);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(word(o, kRandomIndex), 0);
}

TEST_F(OverlayTest, SpawnerUsesEntries8To17OnlyAndPicksKindAndPlace) {
  Model m;
  m.base = 0x3E40;
  m.camera_x = 0x0100;
  m.camera_y = 0x0080;
  m.frame = 4;
  m.randoms = {0x0700, 0x01FF};
  // r = $0700: kind (4 >> 2) AND 3 = 1.
  MachineOutcome o = run(m, kDriver);
  EXPECT_EQ(get16(o, kTile + 16), 0x3E41);
  EXPECT_EQ(get16(o, kSpeed + 16), 7);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(get16(o, kTile + 2 * i), 0) << i;
  // r = $01FF: X word ((383 - 32) + 256) x 4, Y word ($F0 + $80) x 4, less
  // this frame's rise.
  m.next_random = 1;
  o = run(m, kDriver);
  EXPECT_EQ(get16(o, kX + 16), 0x097C);
  EXPECT_EQ(get16(o, kY + 16), 0x05C0 - (1 + 6));
  // Entries 8-17 in use: nothing, although 0-7 are free.
  for (int i = 8; i < 18; ++i) m.e[i] = {0x3E40, 0x0500, 0x0300, 0, 6};
  m.next_random = 0;
  o = run(m, kDriver);
  EXPECT_EQ(word(o, kRandomIndex), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(get16(o, kTile + 2 * i), 0) << i;
  // Not on frames 1-3 of four.
  for (const uint16_t f : {1, 2, 3}) {
    Model n;
    n.base = 0x3E40;
    n.frame = f;
    n.randoms = {0x0000};
    EXPECT_EQ(word(run(n, kDriver), kRandomIndex), 0) << f;
  }
}

TEST_F(OverlayTest, EntriesAreFreedAtTheStatedEdges) {
  struct Case {
    int screen_x, above;  // pixels left of the view's left edge / above its top after the rise
    bool kept;
  };
  const Case cases[] = {{100, 16, true},  {100, 17, false}, {-32, 0, true},
                        {-33, 0, false},  {287, 0, true},   {288, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen_x << " " << c.above);
    Model m;
    m.base = 0x3E40;
    m.frame = 1;
    m.camera_x = 0x0400;
    m.camera_y = 0x0200;
    m.e[0] = {0x3E42, static_cast<uint16_t>((0x0400 + c.screen_x) * 4),
              static_cast<uint16_t>((0x0200 - c.above) * 4 + 8), 0x0000, 8};
    const MachineOutcome o = run(m, kDriver);
    EXPECT_EQ(get16(o, kTile), c.kept ? 0x3E42 : 0);
  }
}

TEST_F(OverlayTest, PushFadesThenIdleThenSway) {
  for (const uint16_t push : {0x80F0, 0x8010}) {
    SCOPED_TRACE(push);
    Model m;
    m.base = 0x3E40;
    m.frame = 1;
    m.camera_x = 0x0400;
    m.camera_y = 0x0200;
    // After 17 rises of one pixel the screen y is 104: y + 16 is a multiple of 8.
    m.e[0] = {0x3E42, 0x0400 * 4 + 400, static_cast<uint16_t>((0x0200 + 104) * 4 + 17 * 4), push, 4};
    uint16_t x = m.e[0].x;
    for (int f = 1; f <= 17; ++f) {
      const MachineOutcome o = run(m, kDriver);
      const int v = static_cast<int8_t>(static_cast<uint8_t>(m.e[0].motion));
      if (f <= 16) {
        x = static_cast<uint16_t>(x + v);
        EXPECT_EQ(get16(o, kMotion), static_cast<uint16_t>(m.e[0].motion + (v < 0 ? 1 : -1))) << f;
      } else {
        EXPECT_EQ(get16(o, kMotion), 0x0100) << "the 17th frame: idle, then a sway at once";
      }
      EXPECT_EQ(get16(o, kX), x) << f;
      m.e[0].motion = get16(o, kMotion);
      m.e[0].x = get16(o, kX);
      m.e[0].y = get16(o, kY);
    }
    EXPECT_EQ(x, static_cast<uint16_t>(0x0400 * 4 + 400 + (push == 0x80F0 ? -136 : 136)));
  }
}

TEST_F(OverlayTest, SwayEndsWithTheFirstMoveWhenACountIsZero) {
  Model m;
  m.base = 0x3E40;
  m.frame = 1;
  m.camera_x = 0x0400;
  m.camera_y = 0x0200;
  // Index 7, count 0 left: the next step reads T[10] = 0.
  m.e[0] = {0x3E42, 0x1100, 0x0A00, 0x0700, 6};
  const MachineOutcome o = run(m, kDriver);
  EXPECT_EQ(get16(o, kMotion), 0x0000);
  EXPECT_EQ(get16(o, kX), static_cast<uint16_t>(0x1100 - 2));  // T[0] = -2
}

TEST_F(OverlayTest, ActorMadeObjectsStartAtTheActorWithTheirPushes) {
  for (const bool left : {false, true}) {
    Model m;
    m.base = 0x3E40;
    const MachineOutcome o = at_actor(m, 100, 50, left, 0xDE04);
    const uint16_t pushes[3] = {static_cast<uint16_t>(left ? 0x80F0 : 0x8010),
                                static_cast<uint16_t>(left ? 0x80F2 : 0x800E),
                                static_cast<uint16_t>(left ? 0x80F4 : 0x800C)};
    const uint16_t kinds[3] = {5, 3, 2};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(get16(o, kX + 2 * i), left ? 0x0160 : 0x01A0);
      EXPECT_EQ(get16(o, kY + 2 * i), 0x06B0);
      EXPECT_EQ(get16(o, kMotion + 2 * i), pushes[i]);
      EXPECT_EQ(get16(o, kTile + 2 * i), 0x3E40 + kinds[i]);
      EXPECT_EQ(get16(o, kSpeed + 2 * i), kinds[i] + 6);
    }
    EXPECT_EQ(get16(o, kTile + 6), 0);
  }
  // Only two entries free (0 and 17): the third object is not made.
  Model m;
  for (int i = 1; i < 17; ++i) m.e[i] = {0x1111, 0, 0, 0, 6};
  const MachineOutcome o = at_actor(m, 100, 50, false, 0xEE12);
  EXPECT_EQ(get16(o, kTile + 0), 5);  // a zero base: the bare kind
  EXPECT_EQ(get16(o, kTile + 34), 3);
  EXPECT_EQ(get16(o, kMotion + 34), 0x800E);
}

TEST_F(OverlayTest, SignExtensionOfTheLowByte) {
  for (const uint16_t a : {0x0000, 0x1200, 0x007F, 0x0080, 0xFF80, 0x34FF, 0x1201}) {
    h.on_start([a](CpuState& c) { c.a = a; });
    const MachineOutcome o = qel_test::run_both(h, kSignExtend, {.patterned = true});
    qel_test::expect_declared_changes(h, o, {});  // the answer is A alone
    const uint16_t expected = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(a & 0xFF)));
    EXPECT_EQ(o.a, expected) << a;
    EXPECT_EQ(o.flag_z, expected == 0 ? 1 : 0) << a;
  }
}

TEST_F(OverlayTest, DeadlinesEndAsTheWholeRun) {
  Model m;
  m.base = 0x3E40;
  m.frame = 0;
  m.camera_x = 0x0400;
  m.camera_y = 0x0200;
  m.randoms = {0x0123, 0x0456};
  for (int i = 0; i < 12; ++i) {
    m.e[i] = {0x3E42, static_cast<uint16_t>((0x0400 + 20 * i) * 4), static_cast<uint16_t>((0x0200 + 100) * 4),
              static_cast<uint16_t>(i % 3 == 0 ? 0x80F0 : i % 3 == 1 ? 0x0300 : 0x0000), 6};
  }
  h.on_start([m](CpuState& c) {
    load(m);
    c.db = 0x80;
  });
  std::vector<uint64_t> cuts;
  for (uint64_t c = 0; c < 6000; c += 97) cuts.push_back(c);
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kDriver, cuts, {.call_kind = kCallKindJsl})[0], kDriver);
  h.on_start([m](CpuState& c) {
    load(m);
    put16(0x7E0000u + wram::Sprite_CurrentSlot, kSlot);
    put16(0x7E0000u + wram::Sprite_XPos + kSlot, 0x0450);
    c.y = 0xDE04;
  });
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kAtActor, {0, 20, 80, 200, 400, 700}, {.call_kind = kCallKindJsl})[0],
            kAtActor);
}

// The driver with the game's random word generator in place of the list
// (its listing over the stub's bytes): each spawn draws one word, stepping
// the state words DP $34/$36 and overwriting DP $4C/$4E, which the spawner
// then uses as its own scratch; the objects follow the model fed with the
// generator's words, and the state words show how many were drawn.
const qel_test::RoutineRow kGeneratorRows[] = {
#include "game/movement/movement_random.routine_rows.inc"
};

class OverlayRealGeneratorTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    qel_test::place_listings(h, {&qel_listing::movement_random}, kGeneratorRows);
  }
};

TEST_F(OverlayRealGeneratorTest, SpawnsDrawOnTheRealGenerator) {
  // The state after k draws, and the words drawn, from a seed whose high
  // words carry bits the step moves across bytes.
  std::vector<std::pair<uint16_t, uint16_t>> states = {{0xC3A5, 0x8E11}};
  Model m;
  for (int k = 0; k < 60; ++k) {
    uint16_t s0 = states.back().first, s1 = states.back().second;
    m.randoms.push_back(qel_test::next_random(s0, s1));
    states.emplace_back(s0, s1);
  }
  m.base = 0x3E40;
  m.camera_x = 0x0180;
  m.camera_y = 0x0100;
  for (int f = 0; f < 96; ++f) {
    SCOPED_TRACE(f);
    m.frame = static_cast<uint16_t>(f);
    const auto [s0, s1] = states.at(m.next_random);
    const MachineOutcome o = run(m, kDriver, [s0, s1](CpuState& c) {
      put16(0x7E0034, s0);
      put16(0x7E0036, s1);
      c.x = 0x8181;
      c.y = 0x8181;
      c.flag_c = 1;
    });
    const size_t before = m.next_random;
    m.driver();
    expect_entries(o, m);
    EXPECT_EQ(word(o, 0x0034), states.at(m.next_random).first);
    EXPECT_EQ(word(o, 0x0036), states.at(m.next_random).second);
    EXPECT_EQ(word(o, kRandomIndex), 2 * before);  // the list is not read
    EXPECT_EQ(o.db, 0xB8);
    take_freed(o, m);
    if (HasFailure()) break;
  }
  EXPECT_GE(m.next_random, 10u);
}

}  // namespace
