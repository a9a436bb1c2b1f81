// The slope shapes: every routine at every pixel column 0-15, through the
// shape jump, against a table of heights generated from the seven groups'
// rules (not from the routines' instructions), with a synthetic profile at
// $81:86E5; body against interpreter on the listing's bytes; X after the
// call; a target that is no shape routine; and the records.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "game/physics/physics_slope_shapes.bodies.h"
#include "game/physics/physics_slope_shapes.image.h"
#include "game/tests/fixture_names.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "game/tests/dispatch_records.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/cut_every.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kSlopeRoutines[] = {
#include "game/physics/physics_slope_shapes.routine_rows.inc"
};

constexpr uint32_t kJump = 0x818448;
// A synthetic profile, and a byte after it that the 16-bit read fetches and drops.
constexpr std::array<uint8_t, 17> kProfile = {3, 0, 9, 31, 200, 17, 5, 5, 0, 1, 2, 250, 14, 7, 30, 11, 0xEE};

struct Shape {
  uint32_t address;
  std::function<int(int)> height;
  bool table;
};

// The 61 routines in address order, from the groups: flat k; 4x + k and the
// clamping pair; 2x + k; x + k; T[x] + k; x/4 + k; x/2 + k.
std::vector<Shape> shapes() {
  std::vector<Shape> out;
  const auto add = [&](std::function<int(int)> f, bool table = false) { out.push_back({0, std::move(f), table}); };
  for (const int k : {-1, 31, 27, 23, 19, 15, 11, 7, 3}) add([k](int) { return k; });
  for (const int k : {16, 0, -16, -32, -48}) add([k](int x) { return 4 * x + k; });
  add([](int x) { return std::min(4 * x - 16, 15); });
  add([](int x) { return std::max(4 * x - 16, 15); });
  for (const int k : {24, 16, 8, 0, -8, -16, -24}) add([k](int x) { return 2 * x + k; });
  for (const int k : {-12, -8, -4, 0, 4, 8, 12, 16, 20, 24, 28}) add([k](int x) { return x + k; });
  for (const int k : {28, 24, 20, 16, 12, 8, 4, 0, -4, -8}) add([k](int x) { return kProfile[x] + k; }, true);
  for (const int k : {28, 24, 20, 16, 12, 8, 4, 0}) add([k](int x) { return x / 4 + k; });
  for (const int k : {-4, 0, 4, 8, 12, 16, 20, 24, 28}) add([k](int x) { return x / 2 + k; });
  // Addresses: end to end from $81:8547, each as long as the group's
  // instructions (flat 4, 4x 7 / 3 for k = 0 / 15 for the pair, 2x 6 / 2,
  // x 5 / 1, table 13 / 9, x/4 7 / 3, x/2 6 / 2).
  const std::vector<int> lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 7, 3, 7, 7, 7, 15, 15, 6, 6, 6, 2, 6, 6, 6, 5, 5, 5, 1, 5, 5, 5, 5,
                                    5, 5, 5, 13, 13, 13, 13, 13, 13, 13, 9, 13, 13, 7, 7, 7, 7, 7, 7, 7, 3, 6, 2, 6, 6, 6, 6, 6, 6, 6};
  uint32_t at = 0x818547;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].address = at;
    at += static_cast<uint32_t>(lengths.at(i));
  }
  EXPECT_EQ(at, 0x8186E5u);
  return out;
}

std::string profile_source() {
  std::string s = "org $81:86E5\n";
  char buf[16];
  for (const uint8_t b : kProfile) {
    std::snprintf(buf, sizeof buf, " db $%02X\n", b);
    s += buf;
  }
  return s;
}

// A caller in bank $81: every offset 0-15 through the shape jump with X =
// $0ABC, the heights to $7F:2000 + 2x and X after the call to $7F:2100 + 2x.
constexpr const char* kCaller = R"(
org $81:9100
  STZ $60
loop:
  LDA $60
  LDX #$0ABC
  JSR $8448
  STX $62
  PHA
  LDA $60
  ASL A
  TAX
  PLA
  STA $7F2000,X
  LDA $62
  STA $7F2100,X
  INC $60
  LDA $60
  CMP #$0010
  BNE loop
  RTL
)";

void place_all(DiffHarness& d) {
  d.place(qel_listing::physics_slope_shapes);
  d.place(profile_source());
  d.place(kCaller);
}

class SlopeShapesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_all(h);
    qel_test::add_routines(h, kSlopeRoutines);
  }
};

TEST(SlopeShapeTable, StatedEndpointsOfTheGroups) {
  const std::vector<Shape> s = shapes();
  ASSERT_EQ(s.size(), 61u);
  const auto at = [&](uint32_t a) { return *std::find_if(s.begin(), s.end(), [a](const Shape& x) { return x.address == a; }); };
  EXPECT_EQ(at(0x8185DD).height(0), 0);
  EXPECT_EQ(at(0x8185DD).height(15), 15);
  EXPECT_EQ(at(0x818583).height(0), -48);
  EXPECT_EQ(at(0x81856B).height(15), 76);
  EXPECT_EQ(at(0x81858A).height(7), 12);
  EXPECT_EQ(at(0x81858A).height(8), 15);
  EXPECT_EQ(at(0x818599).height(7), 15);
  EXPECT_EQ(at(0x818599).height(8), 16);
  EXPECT_EQ(at(0x8186B0).height(3), 0);
  EXPECT_EQ(at(0x8186B0).height(12), 3);
  EXPECT_EQ(at(0x8186B3).height(1), -4);
  EXPECT_EQ(at(0x8186B3).height(14), 3);
  EXPECT_EQ(at(0x8186DF).height(15), 35);
  EXPECT_EQ(at(0x818547).height(9), -1);
  EXPECT_EQ(at(0x81854B).height(9), 31);
}

// Every routine at every offset, body against interpreter, against the table;
// X after the call is the offset for the table routines and $0ABC otherwise.
TEST_F(SlopeShapesTest, EveryShapeAtEveryOffsetThroughTheJump) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(testing::Message() << std::hex << s.address);
    const MachineOutcome o = qel_test::run_against_plain_image(
        h, place_all,
        [&s](CpuState& c) {
          qel_test::set_wram16(0x7E009A, static_cast<uint16_t>(s.address));
          c.y = 0x5A5A;
        },
        0x819100, {.call_kind = kCallKindJsl});
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(qel_test::word(o, 0x12000u + 2 * x), static_cast<uint16_t>(s.height(x))) << "offset " << x;
      EXPECT_EQ(qel_test::word(o, 0x12100u + 2 * x), s.table ? x : 0x0ABC) << "offset " << x;
    }
    EXPECT_EQ(o.y, 0x5A5A);
    EXPECT_EQ(qel_test::word(o, 0x9A), static_cast<uint16_t>(s.address));
    // A shape hands back its height in A and writes nothing: only the
    // caller's tables and its counter words DP $60 and $62 change.
    const MachineOutcome from_pattern = qel_test::run_against_plain_image(
        h, place_all,
        [&s](CpuState& c) {
          qel_test::set_wram16(0x7E009A, static_cast<uint16_t>(s.address));
          c.y = 0x5A5A;
        },
        0x819100, {.call_kind = kCallKindJsl, .patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(
                  h, from_pattern,
                  {.results = {qel_test::wram_cells(0x7F2000, 32), qel_test::wram_cells(0x7F2100, 32)},
                   .scratch = {qel_test::dp_cells(0x60, 4)}}),
              "");
  }
}

// Each routine's body called directly through the jump's body, for the
// registers it leaves: Y, the data bank and DP $9A untouched.
TEST_F(SlopeShapesTest, BodiesKeepYAndTheJumpWord) {
  h.boot(kJump, kCallKindJsr);
  for (const Shape& s : shapes()) {
    for (int x = 0; x < 16; ++x) {
      qel_test::set_wram16(0x7E009A, static_cast<uint16_t>(s.address));
      g_cpu.a = static_cast<uint16_t>(x);
      g_cpu.x = 0x0ABC;
      g_cpu.y = 0x1357;
      g_cpu.db = 0x81;
      ASSERT_EQ(qel_test::call_native(CODE_818448_M0X0, kJump), 0u);
      ASSERT_EQ(g_cpu.a, static_cast<uint16_t>(s.height(x))) << std::hex << s.address << " " << x;
      ASSERT_EQ(g_cpu.y, 0x1357);
      ASSERT_EQ(g_cpu.db, 0x81);
      ASSERT_EQ(qel_test::wram16(0x7E009A), static_cast<uint16_t>(s.address));
    }
  }
}

// A target that is none of the routines runs the guest code there.
TEST_F(SlopeShapesTest, OtherTargetRunsInTheInterpreter) {
  const auto place_more = [](DiffHarness& d) {
    place_all(d);
    d.place("org $81:9300\n LDA #$0042\n RTS");
  };
  place_more(h);
  const MachineOutcome o = qel_test::run_against_plain_image(
      h, place_more, [](CpuState&) { qel_test::set_wram16(0x7E009A, 0x9300); }, 0x819100, {.call_kind = kCallKindJsl});
  for (int x = 0; x < 16; ++x) EXPECT_EQ(qel_test::word(o, 0x12000u + 2 * x), 0x0042);
}

TEST_F(SlopeShapesTest, SameEndStateWhenCutAtDeadlines) {
  for (const uint32_t target : {0x81856Bu, 0x81858Au, 0x818601u, 0x8185DDu}) {
    h.on_start([target](CpuState&) { qel_test::set_wram16(0x7E009A, static_cast<uint16_t>(target)); });
    qel_test::expect_same_when_cut(h, 0x819100, qel_test::offsets_every(41, 2500, 20), {.call_kind = kCallKindJsl});
  }
}

TEST(SlopeShapesDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kSlopeRoutines);
}

}  // namespace
