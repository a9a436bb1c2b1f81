// Keep-alive checks and camera-window tests: each window test against a
// model of the window the original game defines (edges, wrap near column 0, view
// rows), each keep-alive check's hand-over (despawn, release, debug path)
// and the countdown, through the bodies and in the interpreter, and cut by
// deadlines.
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/tests/actors_fixture.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kKeepAliveRoutines[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
};

// The routines the checks hand over to are stubs that log their address;
// the despawn answers with bit 0 of kDespawnCarry and keeps X, as it does
// when it keeps an ordinary placement ("A and Y are not preserved. X is
// unchanged on the keep returns of an ordinary placement"). The releases
// change A and Y (the graphics release leaves the freed block's index in Y)
// and leave X holding the slot in DP $82; no caller relies on their carry.
constexpr uint16_t kDespawnCarry = 0x1F12;
constexpr uint16_t kDespawn = 0xF502, kForced = 0xF6A9, kShared = 0xF44B, kFull = 0xF476;

std::vector<qel_test::Stub> handover_stubs() {
  using qel_test::Stub;
  constexpr unsigned kRelease = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  return {
      Stub{.at = 0xBD0000u | kDespawn, .work = " LDA $1F12; LSR A", .spoils = qel_test::kSpoilA | qel_test::kSpoilY},
      Stub{.at = 0xBD0000u | kForced, .work = " LDX $82", .spoils = kRelease},
      Stub{.at = 0xBD0000u | kShared, .work = " LDX $82", .spoils = kRelease},
      Stub{.at = 0xBD0000u | kFull, .work = " LDX $82", .spoils = kRelease},
  };
}

constexpr uint16_t kSlot = 18;
constexpr uint16_t kYBase = 0x0200;

struct World {
  uint16_t camera_x = 0x0400, camera_y = 0x0100;
  uint16_t x = 0x0480, row = 100;  // the actor: world X and view row
  uint16_t y_speed = 0;
  uint16_t scan_left = 0x03E0, scan_right = 0x0520;
  uint16_t debug = 0;
  uint16_t countdown = 0, reload = 0;
};

// Sprite_YPos for a view row: row = Level_YBase - Y - Camera_Y.
uint16_t y_for_row(const World& w) { return static_cast<uint16_t>(kYBase - w.row - w.camera_y); }

void set_world(const World& w) {
  set16(wram::Sprite_CurrentSlot, kSlot);
  set16(wram::Camera_X, w.camera_x);
  set16(wram::Camera_Y, w.camera_y);
  set16(wram::Level_YBase, kYBase);
  set16(wram::Scanner_WindowLeft, w.scan_left);
  set16(wram::Scanner_WindowRight, w.scan_right);
  set16(wram::Debug_Mode, w.debug);
  set_field(wram::Sprite_XPos, kSlot, w.x);
  set_field(wram::Sprite_YPos, kSlot, y_for_row(w));
  set_field(wram::Sprite_YSpeed, kSlot, w.y_speed);
  set_field(wram::Sprite_Var14F9, kSlot, w.countdown);
  set_field(wram::Sprite_Var14C5, kSlot, w.reload);
}

// ---- the windows as the original game defines them ------------------------------------------

// Horizontal: left < X <= left + span, unsigned; a left edge in $FC00-$FFFF
// makes it X <= left and X <= left + span (in effect 0 <= X <= left + span
// only once the right edge has wrapped past 0).
bool inside_h(uint16_t camera_x, uint16_t margin, uint16_t span, uint16_t x) {
  const uint16_t left = static_cast<uint16_t>(camera_x - margin);
  const uint16_t right = static_cast<uint16_t>(left + span);
  if (left >= 0xFC00) return x <= left && x <= right;
  return left < x && x <= right;
}
bool inside_rows(uint16_t row, int top, int bottom) {
  const int r = static_cast<int16_t>(row);
  return top < r && r <= bottom;
}

enum class Window { Camera, Wide, Widest, Vertical, Scanner, ScannerWide };

bool model_inside(Window t, const World& w) {
  switch (t) {
    case Window::Camera: return inside_h(w.camera_x, 32, 320, w.x) && inside_rows(w.row, -32, 256);
    case Window::Wide: return inside_h(w.camera_x, 128, 512, w.x) && inside_rows(w.row, -32, 256);
    case Window::Widest: return inside_h(w.camera_x, 192, 640, w.x);
    case Window::Vertical:
      return (w.y_speed & 0x8000) ? static_cast<int16_t>(w.row) <= 288 : static_cast<int16_t>(w.row) > -64;
    case Window::Scanner: return w.scan_left < w.x && w.x <= w.scan_right;
    case Window::ScannerWide: {
      const uint16_t left = (w.scan_left - 32) & 0x8000 ? 0 : static_cast<uint16_t>(w.scan_left - 32);
      return left < w.x && w.x <= w.scan_right + 32;
    }
  }
  return false;
}

// The reference T each vertical test leaves in DP $76.
int vertical_margin(Window t) { return t == Window::Vertical ? 0x40 : 0x20; }

struct WindowEntry {
  Window window;
  uint32_t near_entry, long_entry;  // long_entry 0: none
};
const WindowEntry kWindows[] = {
    {Window::Camera, 0xBDF78C, 0xBDF7D0}, {Window::Wide, 0xBDF7D4, 0},    {Window::Widest, 0xBDF81C, 0xBDF845},
    {Window::Vertical, 0xBDF85B, 0},      {Window::Scanner, 0xBCBC63, 0}, {Window::ScannerWide, 0xBCBC77, 0},
};

// Positions around every edge of every window.
std::vector<World> worlds() {
  std::vector<World> out;
  const World base;
  for (const int dx : {-200, -193, -192, -191, -129, -128, -127, -64, -33, -32, -31, 0, 100, 287, 288, 289, 383, 384,
                       385, 447, 448, 449, 600}) {
    World w = base;
    w.x = static_cast<uint16_t>(base.camera_x + dx);
    out.push_back(w);
  }
  for (const int row : {-1000, -500, -65, -64, -63, -33, -32, -31, 0, 255, 256, 257, 288, 289, 1000}) {
    for (const uint16_t speed : {0x0000, 0x0100, 0xFF00}) {
      World w = base;
      w.row = static_cast<uint16_t>(row);
      w.y_speed = speed;
      out.push_back(w);
    }
  }
  // Near column 0: the wrap rule; and a left edge in $8000-$FBFF.
  for (const uint16_t cam : {0, 20, 100, 150}) {
    for (const uint16_t x : {0, 1, 288, 289, 384, 484, 485, 0xFFE0, 0xFFF0, 0x8000}) {
      World w = base;
      w.camera_x = cam;
      w.x = x;
      out.push_back(w);
    }
  }
  // A left edge of exactly $FC00 takes the wrap rule, $FBFF the ordinary one.
  for (const uint16_t margin : {32, 128, 192}) {
    for (const uint16_t edge : {0xFC00, 0xFBFF}) {
      for (const uint16_t x : {uint16_t{0x0000}, uint16_t{0x0100}, edge, static_cast<uint16_t>(edge + 1)}) {
        World w = base;
        w.camera_x = static_cast<uint16_t>(edge + margin);
        w.x = x;
        out.push_back(w);
      }
    }
  }
  for (const uint16_t x : {0x0000, 0x7000, 0x8000, 0x9000, 0xA000}) {
    World w = base;
    w.camera_x = 0x8020;  // left edge $8000: an ordinary unsigned edge
    w.x = x;
    out.push_back(w);
  }
  // The scanner's window: edges, and a left edge below 32.
  for (const uint16_t x : {0x03BF, 0x03C0, 0x03C1, 0x03E0, 0x03E1, 0x0520, 0x0521, 0x0540, 0x0541}) {
    World w = base;
    w.x = x;
    out.push_back(w);
  }
  for (const uint16_t x : {0, 1, 2}) {
    World w = base;
    w.scan_left = 10;
    w.scan_right = 330;
    w.x = x;
    out.push_back(w);
  }
  return out;
}

class KeepAliveTest : public ActorRoutineTest {
 protected:
  void SetUp() override {
    ActorRoutineTest::SetUp();
    h.place(qel_listing::actors_keep_alive);
    qel_test::place_stubs(h, handover_stubs());
    qel_test::add_routines(h, kKeepAliveRoutines);
  }
  // Every other run enters with the carry and overflow set: the window tests
  // set up their own borrow and carry.
  MachineOutcome run(uint32_t entry, const World& w, uint8_t kind, bool patterned = false) {
    const uint8_t flags = entry_flags_ ^= 1;
    h.on_start([w, flags](CpuState& c) {
      set_world(w);
      c.x = 0x7770;
      c.flag_c = flags;
      c.flag_v = flags;
    });
    return qel_test::run_both(h, entry, {.call_kind = kind, .patterned = patterned});
  }
  uint8_t entry_flags_ = 0;
};

class WindowTest : public KeepAliveTest, public ::testing::WithParamInterface<WindowEntry> {};

TEST_P(WindowTest, AnswersAsTheStatedWindow) {
  {
    const WindowEntry& t = GetParam();
    for (const World& w : worlds()) {
      for (const bool far : {false, true}) {
        if (far && t.long_entry == 0) continue;
        SCOPED_TRACE(testing::Message() << std::hex << t.near_entry << " cam " << w.camera_x << " x " << w.x
                                        << " row " << std::dec << static_cast<int16_t>(w.row) << " speed "
                                        << std::hex << w.y_speed << (far ? " long" : ""));
        const MachineOutcome o =
            run(far ? t.long_entry : t.near_entry, w, far ? kCallKindJsl : kCallKindJsr, true);
        // "dp $76, a scratch word that the tests with a vertical part
        // overwrite with their vertical reference"
        qel_test::expect_declared_changes(h, o, {.scratch = {qel_test::dp_cells(0x76)}});
        EXPECT_EQ(o.flag_c, model_inside(t.window, w) ? 0 : 1);
        EXPECT_EQ(o.x, kSlot);
        const bool vertical = t.window == Window::Vertical ||
                              ((t.window == Window::Camera || t.window == Window::Wide) &&
                               inside_h(w.camera_x, t.window == Window::Camera ? 32 : 128,
                                        t.window == Window::Camera ? 320 : 512, w.x));
        if (vertical) {
          EXPECT_EQ(word(o, 0x0076), static_cast<uint16_t>(kYBase + vertical_margin(t.window) - y_for_row(w)));
        }
        EXPECT_TRUE(logged(o).empty());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachWindow, WindowTest, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowEntry>& i) {
                           char name[16];
                           std::snprintf(name, sizeof name, "At%06X", i.param.near_entry);
                           return std::string(name);
                         });

// The checks: which window, what they continue in, the debug path.
struct CheckCase {
  uint32_t entry;
  Window window;
  bool debug_path;
  uint16_t outside_to;
};
const CheckCase kChecks[] = {
    {0xBDF4DF, Window::Camera, true, kDespawn},  {0xBDF4EE, Window::Wide, true, kDespawn},
    {0xBCBCA2, Window::Scanner, true, kDespawn}, {0xBCBCB9, Window::ScannerWide, true, kDespawn},
    {0xBDF849, Window::Vertical, false, kShared}, {0xBDF852, Window::Vertical, false, kFull},
    {0xBCBC98, Window::ScannerWide, false, kFull},
};

TEST_F(KeepAliveTest, ChecksHandAnActorOutsideToTheirReleaseAndKeepOneInside) {
  World in;                      // inside every window
  World out;                     // outside every window, the vertical one included
  out.x = 0x2000;
  out.row = static_cast<uint16_t>(-2000);
  for (const CheckCase& c : kChecks) {
    for (const uint16_t debug : {0, 1, 2, 3}) {
      for (const bool outside : {false, true}) {
        for (const uint16_t despawn_carry : {0, 1}) {
          World w = outside ? out : in;
          w.debug = debug;
          ASSERT_EQ(model_inside(c.window, w), !outside);
          SCOPED_TRACE(testing::Message() << std::hex << c.entry << " debug " << debug << (outside ? " out" : " in")
                                          << " despawn carry " << despawn_carry);
          h.on_start([w, despawn_carry](CpuState&) {
            set_world(w);
            set16(kDespawnCarry, despawn_carry);
          });
          const MachineOutcome o = qel_test::run_both(h, c.entry, {.call_kind = kCallKindJsl});
          std::vector<uint16_t> expected;
          if (c.debug_path && debug == 2) {
            expected = {kForced};
          } else if (outside) {
            expected = {c.outside_to};
          }
          EXPECT_EQ(logged(o), expected);
          if (expected.empty()) {
            EXPECT_EQ(o.flag_c, 0);
          } else if (expected[0] == kDespawn) {
            EXPECT_EQ(o.flag_c, despawn_carry);  // the despawn's own answer
          } else {
            EXPECT_EQ(o.flag_c, 1);
          }
        }
      }
    }
  }
}

// Reload 3: three frames outside count 2, 1, 0 with the carry set; the
// fourth hands over; kept there, the count is 0 and hands over again next
// frame; a frame inside reloads.
TEST_F(KeepAliveTest, CountdownHandsOverOnTheFourthFrameOutside) {
  World w;
  w.x = 0x2000;  // outside
  w.reload = 3;
  w.countdown = 3;
  struct Frame {
    bool outside;
    uint16_t despawn_carry;
    uint16_t count_after;
    uint8_t carry;
    bool handed;
  };
  const Frame frames[] = {
      {true, 0, 2, 1, false},      {true, 0, 1, 1, false}, {true, 0, 0, 1, false}, {true, 0, 0, 0, true},
      {true, 1, 0xFFFF, 1, true},  {false, 0, 3, 0, false}, {true, 0, 2, 1, false},
  };
  uint16_t count = 3;
  for (size_t i = 0; i < std::size(frames); ++i) {
    const Frame& f = frames[i];
    SCOPED_TRACE(i);
    World now = w;
    now.x = f.outside ? 0x2000 : 0x0480;
    now.countdown = count;
    h.on_start([now, f](CpuState&) {
      set_world(now);
      set16(kDespawnCarry, f.despawn_carry);
    });
    const MachineOutcome o = qel_test::run_both(h, 0xBDF4BA, {.call_kind = kCallKindJsl});
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, kSlot), f.count_after);
    EXPECT_EQ(o.flag_c, f.carry);
    EXPECT_EQ(logged(o), f.handed ? std::vector<uint16_t>{kDespawn} : std::vector<uint16_t>{});
    count = f.count_after;
  }
}

TEST_F(KeepAliveTest, CountdownTakesTheDebugPath) {
  World w;
  w.debug = 2;
  w.countdown = 5;
  h.on_start([w](CpuState&) { set_world(w); });
  const MachineOutcome o = qel_test::run_both(h, 0xBDF4BA, {.call_kind = kCallKindJsl});
  EXPECT_EQ(logged(o), std::vector<uint16_t>{kForced});
  EXPECT_EQ(field(o, wram::Sprite_Var14F9, kSlot), 5);
}

TEST_F(KeepAliveTest, DeadlinesInsideTheChecksEndAsTheWholeRun) {
  World w;
  w.x = 0x2000;
  w.row = static_cast<uint16_t>(-2000);
  h.on_start([w](CpuState&) { set_world(w); });
  for (const CheckCase& c : kChecks) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    EXPECT_EQ(expect_same_when_cut(h, c.entry, {0, 30, 80, 160, 300, 600}, {.call_kind = kCallKindJsl})[0], c.entry);
  }
  for (const uint32_t entry : {0xBDF4BAu, 0xBDF7D0u, 0xBDF845u}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    EXPECT_EQ(expect_same_when_cut(h, entry, {0, 30, 80, 160, 300}, {.call_kind = kCallKindJsl})[0], entry);
  }
}

}  // namespace
