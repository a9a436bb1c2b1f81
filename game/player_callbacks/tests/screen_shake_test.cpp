// Screen shake start, through both entries (the long one called from
// several banks): the magnitude of A in the
// amplitude word (by the sign flag the caller's load left), the phase back
// at 0, A the stored value on return, X and Y untouched, and any running
// shake replaced. Every run is the body against the interpreter on the same
// image; the expected words are worked out from the stated effect.
#include "game/player_callbacks/tests/hooks_fixture.h"

namespace {

using namespace hooks_fixture;

constexpr uint32_t kLongEntry = 0xBE96FA, kNearEntry = 0xBE96FE;

struct Row {
  const char* name;
  uint16_t a;
  uint8_t n;  // the sign flag as the caller's load left it
  uint16_t old_amplitude, old_phase;
  uint8_t db;  // also the caller's bank on the long entry
  uint16_t amplitude, a_after;
};

const Row kRows[] = {
    {"positive immediate", 0x0400, 0, 0x0000, 0x0000, 0xBE, 0x0400, 0x0400},
    {"negative word from memory", 0xFE00, 1, 0x0000, 0x0000, 0xBE, 0x0200, 0x0200},
    {"the most negative word stays itself", 0x8000, 1, 0x0000, 0xFFFF, 0xBE, 0x8000, 0x8000},
    {"zero stops the shake and resets the phase", 0x0000, 0, 0x0300, 0xFFFF, 0x80, 0x0000, 0x0000},
    {"a small start replaces a big running shake", 0x0200, 0, 0x0800, 0xFFFF, 0xB6, 0x0200, 0x0200},
    {"minus one becomes one", 0xFFFF, 1, 0x0100, 0x0000, 0x81, 0x0001, 0x0001},
    {"only the sign flag decides the negation", 0xFE00, 0, 0x0000, 0xFFFF, 0xBE, 0xFE00, 0xFE00},
};

class ScreenShakeTest : public HooksTest {};

TEST_F(ScreenShakeTest, StoresTheMagnitudeAndRestartsThePhase) {
  for (const auto& [entry, kind] : {std::pair{kLongEntry, kCallKindJsl}, std::pair{kNearEntry, kCallKindJsr}}) {
    for (const Row& r : kRows) {
      SCOPED_TRACE(testing::Message() << r.name << (kind == kCallKindJsl ? " (long entry)" : " (near entry)"));
      const MachineOutcome o = run(
          entry,
          [r](CpuState& st) {
            set16(wram::ScreenShake_Amplitude, r.old_amplitude);
            set16(wram::ScreenShake_Phase, r.old_phase);
            st.a = r.a;
            st.flag_n = r.n;
            st.x = 0x0004;
            st.y = 0x1234;
            st.db = r.db;
          },
          kind, kind == kCallKindJsl ? r.db : -1);
      EXPECT_EQ(at(o, wram::ScreenShake_Amplitude), r.amplitude);
      EXPECT_EQ(at(o, wram::ScreenShake_Phase), 0x0000);
      EXPECT_EQ(o.a, r.a_after);
      EXPECT_EQ(o.x, 0x0004);
      EXPECT_EQ(o.y, 0x1234);
      EXPECT_EQ(o.db, r.db);
      // From the pattern only the two shake words change (the run calls
      // from the caller's bank `run` left set).
      expect_declared(
          entry,
          [r](CpuState& st) {
            set16(wram::ScreenShake_Amplitude, r.old_amplitude);
            set16(wram::ScreenShake_Phase, r.old_phase);
            st.a = r.a;
            st.flag_n = r.n;
            st.x = 0x0004;
            st.y = 0x1234;
            st.db = r.db;
          },
          {.results = {qel_test::wram_cells(wram::ScreenShake_Amplitude), qel_test::wram_cells(wram::ScreenShake_Phase)}},
          kind);
    }
  }
}

// A deadline anywhere in either entry, the negation taken or not, ends as
// the whole run; the long entry may also yield behind its near call.
TEST_F(ScreenShakeTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Row& r : {kRows[0], kRows[1]}) {
    SCOPED_TRACE(r.name);
    const auto start = [r](CpuState& st) {
      st.a = r.a;
      st.flag_n = r.n;
    };
    expect_cuts(kLongEntry, start, kCallKindJsl);
    expect_cuts(kNearEntry, start, kCallKindJsr);
  }
}

}  // namespace
