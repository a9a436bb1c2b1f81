// Sine and cosine lookups: every angle through the far entries and the near
// routines against the interpreter, and the word returned against a sine
// table computed here and placed at $BC:BCF0.
#include <cmath>

#include "game/sprites/sprites_sine_cosine.bodies.h"
#include "game/sprites/sprites_sine_cosine.image.h"
#include "game/sprites/tests/layer_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "testsupport/game_fixture.h"
#include "testsupport/declared_changes.h"
#include "testsupport/plain_image_run.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kSineRoutines[] = {
#include "game/sprites/sprites_sine_cosine.routine_rows.inc"
};

constexpr uint32_t kSinFar = 0xBCBCD0, kCosFar = 0xBCBCD4, kSin = 0xBCBCD8, kCos = 0xBCBCE2;

uint16_t sine(int a) { return static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::sin(a * M_PI / 128) * 256))); }

std::string table() {
  std::vector<uint16_t> words;
  for (int a = 0; a < 256; ++a) words.push_back(sine(a));
  return qel_test::words_source(0xBCBCF0, words);
}

void place(DiffHarness& h) {
  h.place(qel_listing::sprites_sine_cosine);
  h.place(table());
}

class SineCosineTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST(SineCosineRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kSineRoutines); }

struct Entry {
  uint32_t address;
  RecompBody body;
  uint8_t kind;
  int shift;  // a quarter turn for the cosine
};
const Entry kEntries[] = {{kSinFar, CODE_BCBCD0_M0X0, kCallKindJsl, 0},
                          {kCosFar, CODE_BCBCD4_M0X0, kCallKindJsl, 64},
                          {kSin, CODE_BCBCD8_M0X0, kCallKindJsr, 0},
                          {kCos, CODE_BCBCE2_M0X0, kCallKindJsr, 64}};

// Every angle, with high bytes that must be ignored, through each entry's
// body: A, X, the flags, Y and the data bank.
TEST_F(SineCosineTest, EveryAngleReadsTheTable) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kSineRoutines);
  h.boot(kSinFar, kCallKindJsl);
  for (const Entry& e : kEntries) {
    for (int a = 0; a < 256; ++a) {
      for (uint16_t high : {0x0000, 0x7F00, 0xFF00}) {
        const uint16_t angle = static_cast<uint16_t>(high | a);
        SCOPED_TRACE(testing::Message() << std::hex << e.address << " angle " << angle);
        g_cpu.a = angle;
        g_cpu.y = 0x1234;
        g_cpu.db = 0x7E;
        g_cpu.flag_c = 1;  // set before: the lookup clears it
        ASSERT_EQ(qel_test::call_native(e.body, e.address, e.kind), 0u);
        const int index = (a + e.shift) & 0xFF;
        EXPECT_EQ(g_cpu.a, sine(index));
        EXPECT_EQ(g_cpu.x, 2 * index);
        EXPECT_EQ(g_cpu.y, 0x1234);
        EXPECT_EQ(g_cpu.db, 0x7E);
        EXPECT_EQ(g_cpu.flag_c, 0);
        EXPECT_EQ(g_cpu.flag_z, g_cpu.a == 0);
        EXPECT_EQ(g_cpu.flag_n, g_cpu.a >> 15);
      }
    }
  }
}

// A sample of angles through each entry against the interpreter.
TEST_F(SineCosineTest, BodiesAgreeWithTheInterpreter) {
  for (const Entry& e : kEntries) {
    for (uint16_t angle : {0x0000, 0x003F, 0x0040, 0x007F, 0x00C0, 0x00FF, 0x01FF, 0xFFC0, 0x8040}) {
      SCOPED_TRACE(testing::Message() << std::hex << e.address << " angle " << angle);
      qel_test::reset_runtime();
      DiffHarness h;
      place(h);
      qel_test::add_routines(h, kSineRoutines);
      qel_test::run_against_plain_image(
          h, place,
          [angle](CpuState& c) {
            c.a = angle;
            c.y = 0x1234;
          },
          e.address, {.call_kind = e.kind});
    }
  }
}

// The stated cases: $01FF reads entry $FF; the cosines of $C0 and $FFC0 read
// entry 0 (the carry out of bit 15 is dropped); of $3F entry $7F, of $40 $80.
TEST_F(SineCosineTest, StatedCases) {
  struct Case {
    uint32_t entry;
    uint16_t angle;
    int index;
  };
  const Case cases[] = {{kSinFar, 0x0000, 0x00}, {kSinFar, 0x01FF, 0xFF}, {kCosFar, 0x00C0, 0x00},
                        {kCosFar, 0xFFC0, 0x00}, {kCosFar, 0x003F, 0x7F}, {kCosFar, 0x0040, 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.angle);
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kSineRoutines);
    h.on_start([c](CpuState& s) { s.a = c.angle; });  // "A = the angle"
    // The lookup writes no memory.
    const MachineOutcome o = qel_test::expect_declared_changes(h, c.entry, {}, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.a, sine(c.index));
    EXPECT_EQ(o.x, 2 * c.index);
  }
}

TEST_F(SineCosineTest, CutAtTheGivenAddressesEndsTheSame) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kSineRoutines);
  h.on_start([](CpuState& c) { c.a = 0x0037; });
  qel_test::expect_same_when_cut(h, kCosFar, {0, 1, 6, 12, 20}, {.call_kind = kCallKindJsl});
  qel_test::expect_same_when_cut(h, kSin, {0, 1, 5}, {.call_kind = kCallKindJsr});
}

}  // namespace
