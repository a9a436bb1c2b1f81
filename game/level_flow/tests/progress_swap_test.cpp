// The two players' progress blocks of play mode 2: the store, the exchange
// (with the map-progress rebuild and banana digits as bodies), the exchange
// that keeps the new links, the new-game fill and the ridden-buddy look-up,
// as bodies against the interpreter (whole and cut by frame deadlines), and
// the buffers, live progress and derived map data against what the stated
// layout gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "game/level_flow/tests/progress_fixture.h"

namespace progress_fixture {
namespace {

constexpr uint32_t kFill = 0xB8923E, kExchangeKeep = 0xB89256, kExchange = 0xB89283, kBuddySlot = 0xB88128;
constexpr uint32_t kBuf[2] = {kBuffer0 - 0x7E0000u, kBuffer1 - 0x7E0000u};  // offsets in the captured WRAM

using Bytes = std::vector<uint8_t>;

// The live progress as a buffer holds it: DP $3E-$49, $056F-$0686, $7E:F9FC-$7E:FAFB.
Bytes live_image(const uint8_t* ram) {
  Bytes b(ram + 0x3E, ram + 0x4A);
  b.insert(b.end(), ram + 0x056F, ram + 0x0687);
  b.insert(b.end(), ram + 0xF9FC, ram + 0xFAFC);
  return b;
}
Bytes buffer(const MachineOutcome& o, int s) {
  return Bytes(o.wram.begin() + kBuf[s], o.wram.begin() + kBuf[s] + kBlockSize);
}

// A random block of a player in play mode 2 with selector `s` (bytes 4-7).
Bytes random_block(unsigned seed, uint8_t s) {
  std::mt19937 gen(seed);
  Bytes b(kBlockSize);
  for (uint8_t& v : b) v = static_cast<uint8_t>(gen());
  b[4] = 2, b[5] = 0, b[6] = s, b[7] = 0;
  b[12 + 0] = 1, b[12 + 1] = 0;  // Game_CurrentPlayer 1
  return b;
}

struct Start {
  Bytes live;
  Bytes other;  // the other buffer's content
  Bytes own;    // the live player's (stale) buffer
  uint8_t selector;
  uint8_t new_links[8];
  uint8_t derived_junk = 0x5A;
};

void load(const Start& st) {
  const Bytes& l = st.live;
  std::memcpy(g_ram + 0x3E, l.data(), 12);
  std::memcpy(g_ram + 0x056F, l.data() + 12, 280);
  std::memcpy(g_ram + 0xF9FC, l.data() + 292, 256);
  const int s = st.selector;
  std::memcpy(g_ram + kBuf[s], st.own.data(), kBlockSize);
  std::memcpy(g_ram + kBuf[s ^ 1], st.other.data(), kBlockSize);
  std::memset(g_ram + 0xFAFC, st.derived_junk, 0x10000 - 0xFAFC);  // derived data before: junk
  std::memcpy(g_ram + 0xFBFC, st.new_links, 8);
}

Start make_start(uint8_t s, unsigned seed) {
  Start st;
  st.selector = s;
  st.live = random_block(seed, s);
  st.other = random_block(seed + 1, s ^ 1);
  st.own = random_block(seed + 2, s);
  for (int k = 0; k < 8; ++k) st.new_links[k] = static_cast<uint8_t>(0x41 + k);
  return st;
}

// The derived data after a rebuild from `flags` (the reset, the clearing
// characters, the new links emptied, levels 1 and $EC connected) and the
// fix-up; the index table is the identity and the rebuild's own table empty.
Bytes derived_after(const uint8_t* flags) {
  Bytes d(0x10000 - 0xFAFC, 0);  // $7E:FAFC onward
  for (int i = 1; i < 256; ++i)
    if (flags[i] & 1) d[i] = (flags[i] & 0x80) ? 2 : 1;
  auto at = [&](uint32_t a) -> uint8_t& { return d[a - 0xFAFC]; };
  at(0xFBFC) = 0xEC;           // the pair (index of $EC, index of 1)
  at(0xFC00) = 0x01;           // ... whose second byte is record 0's first slot
  at(0xFC00 + 4 * 0xEC) = 0x01;
  at(0xFC00 + 4 * 0x01) = 0xEC;
  at(0xFBE6) = at(0xFAFD);     // the fix-up's copy of entry 1
  return d;
}

class ProgressSwapTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::level_flow_progress_swap);
    h.place(qel_listing::level_flow_progress_flags);
    h.place(qel_listing::level_load_progress);
    h.place(qel_listing::level_load_gameplay_helpers);
    qel_test::place_stubs(h, {map_reset_stub()});
    qel_test::add_routines(h, kSwapRoutines);
    qel_test::add_routines(h, kProgressRoutines);
    qel_test::add_routines(h, kRebuildRoutines);
    qel_test::add_routines(h, kHelperRoutines);
    place_index_table(h);
    h.rom().put8(kRebuildTable, 0x00);
  }
  MachineOutcome run(uint32_t entry, const Start& st, bool cuts) {
    h.on_start([&st](CpuState&) { load(st); });
    return run_long_call(h, entry, cuts);
  }
};

void expect_exchanged(const MachineOutcome& o, const Start& st, bool kept_links) {
  const int s = st.selector;
  EXPECT_EQ(buffer(o, s), st.live) << "the live progress stored in its own buffer";
  EXPECT_EQ(buffer(o, s ^ 1), st.other) << "the other buffer is only read";
  EXPECT_EQ(live_image(o.wram.data()), st.other) << "the other player's progress is live";
  EXPECT_EQ(o.wram[wram::PlayerSelector], s ^ 1);
  const uint16_t bananas = word(o, wram::Player_BananaCount);
  EXPECT_EQ(word(o, wram::HUD_BananaShown), bananas);
  EXPECT_EQ(o.wram[wram::HUD_BananaDigits], bananas % 10);
  EXPECT_EQ(o.wram[wram::HUD_BananaDigits + 1], bananas / 10 % 10);
  EXPECT_EQ(o.wram[wram::HUD_BananaDigits + 2], static_cast<uint8_t>(bananas / 100));
  Bytes derived = derived_after(st.other.data() + 12 + (0x0583 - 0x056F));
  if (kept_links) std::copy(st.new_links, st.new_links + 8, derived.begin() + (0xFBFC - 0xFAFC));
  EXPECT_EQ(Bytes(o.wram.begin() + 0xFAFC, o.wram.begin() + 0x10000), derived);
}

// What an exchange may change: the live progress (its three parts) and the
// live player's buffer, the shown bananas and their digits (through the
// divider), the derived map data from $7E:FAFC on, and the link step's DP
// $76/$78; the transfers go "through the console's work-RAM data port".
qel_test::DeclaredChanges exchange_changes(const Start& st) {
  return {.results = {qel_test::dp_cells(0x3E, 12), qel_test::wram_cells(0x056F, 280),
                      qel_test::wram_cells(0xF9FC, 0x10000 - 0xF9FC),
                      qel_test::wram_cells(kBuf[st.selector], kBlockSize), qel_test::wram_cells(wram::HUD_BananaShown),
                      qel_test::wram_cells(wram::HUD_BananaDigits, 3)},
          .scratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)},
          .io = {0x2180, 0x2181, 0x2182, 0x2183, 0x4204, 0x4205, 0x4206}};
}

TEST_F(ProgressSwapTest, TwoPlayerProgressBlocksAreStoredAndExchangedNatively) {
  for (uint8_t s : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "selector " << int(s));
    const Start st = make_start(s, 10u + s);
    const MachineOutcome o = run(kExchange, st, s == 1);
    expect_exchanged(o, st, false);
    qel_test::expect_declared_changes(h, kExchange, exchange_changes(st), {.call_kind = kCallKindJsl});
    // the stated steps in order: the rebuild's reset values of the restart
    // levels are overwritten by the loaded ones (checked above), and the
    // loaded selector is the other buffer's own
    EXPECT_EQ(word(o, wram::PlayMode), 2);
  }
}

TEST_F(ProgressSwapTest, ExchangeKeepingTheNewLinksRestoresThemAndEndsTheSameWhenCut) {
  const Start st = make_start(0, 30);
  const MachineOutcome o = run(kExchangeKeep, st, true);
  expect_exchanged(o, st, true);
  EXPECT_EQ(o.s, 0x01FF);
}

TEST_F(ProgressSwapTest, TwoExchangesBringBackTheFirstPlayer) {
  const Start st = make_start(1, 40);
  h.place("org $B8:F800\nJSL $B8:9283; JSL $B8:9283; RTL\n");
  h.on_start([&st](CpuState&) { load(st); });
  qel_test::RunOptions jsl;
  jsl.call_kind = kCallKindJsl;
  const MachineOutcome o = qel_test::run_both(h, 0xB8F800, jsl, false);
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(live_image(o.wram.data()), st.live);
  EXPECT_EQ(buffer(o, 0), st.other);
  EXPECT_EQ(buffer(o, 1), st.live);
  EXPECT_EQ(o.wram[wram::PlayerSelector], 1);
}

TEST_F(ProgressSwapTest, OutsidePlayModeTwoNothingChanges) {
  for (uint8_t mode : {0, 1}) {
    Start st = make_start(0, 50u + mode);
    st.live[4] = mode;
    h.on_start([&st](CpuState&) { load(st); });
    qel_test::RunOptions jsl;
    jsl.call_kind = kCallKindJsl;
    const MachineOutcome o = qel_test::run_both(h, kExchange, jsl);
    EXPECT_EQ(live_image(o.wram.data()), st.live);
    EXPECT_EQ(buffer(o, 0), st.own);
    EXPECT_EQ(buffer(o, 1), st.other);
    EXPECT_TRUE(o.bbus_writes.empty()) << "the port is not touched";
    qel_test::expect_declared_changes(h, kExchange, {}, jsl);
  }
}

TEST_F(ProgressSwapTest, NewGameFillsBothBuffersAndEndsTheSameWhenCut) {
  for (uint8_t s : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "selector " << int(s));
    Start st = make_start(s, 60u + s);
    st.live[4] = 0;  // whatever the play mode
    st.derived_junk = 0;
    const MachineOutcome o = run(kFill, st, s == 0);
    Bytes other = st.live;
    other[6] = s ^ 1;
    EXPECT_EQ(buffer(o, s), st.live);
    EXPECT_EQ(buffer(o, s ^ 1), other);
    EXPECT_EQ(o.wram[wram::PlayerSelector], s);
    // the fix-up: levels 1 and $EC connected, $7E:FBE6 := $7E:FAFD
    EXPECT_EQ(o.wram[0xFC00 + 4 * 0xEC] == 0x01 || o.wram[0xFC01 + 4 * 0xEC] == 0x01 ||
                  o.wram[0xFC02 + 4 * 0xEC] == 0x01 || o.wram[0xFC03 + 4 * 0xEC] == 0x01,
              true);
    EXPECT_EQ(o.wram[0xFBE6], o.wram[0xFAFD]);
  }
}

TEST_F(ProgressSwapTest, RiddenBuddyLookUp) {
  struct Case {
    uint16_t x, lead, second, x_after, y_after;
  };
  const Case cases[] = {
      {4, 0x0010, 0x0000, 4, 2},       // the second character rides nothing
      {4, 0x0000, 0x0016, 0x0016, 2},  // it rides the buddy in slot $16
      {2, 0x0012, 0x0016, 0x0012, 0},
      {2, 0x0000, 0x0016, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "X " << c.x << " words " << c.lead << " " << c.second);
    h.on_start([c](CpuState& cpu) {
      cpu.x = c.x;
      set16(wram::Buddy_Slot1, c.lead);
      set16(wram::Buddy_Slot2, c.second);
    });
    const MachineOutcome o = qel_test::run_both(h, kBuddySlot);
    EXPECT_EQ(o.x, c.x_after);
    EXPECT_EQ(o.y, c.y_after);
    EXPECT_EQ(o.a, c.x == 2 ? c.lead : c.second);
    qel_test::expect_declared_changes(h, kBuddySlot, {});  // a look-up in registers
    EXPECT_EQ(qel_test::expect_same_when_cut(h, kBuddySlot, {0, 8, 16, 24}).size(), 4u);
  }
}

}  // namespace
}  // namespace progress_fixture
