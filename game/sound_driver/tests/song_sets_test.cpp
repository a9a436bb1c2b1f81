// Song and sample-set transfers against the scripted responder: the common
// list from a fresh walk, a song's list after it, the cumulative sample map,
// duplicates, an empty list, the loop-address wrap and the driver start.
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/wram.h"

namespace {

using namespace sound_test;

struct Sample {
  uint16_t number, loop;
  std::vector<uint8_t> data;
  uint32_t record;  // where its record lies
};

const Sample kSamples[] = {
    {3, 2, {0x31, 0x32, 0x33, 0x34}, 0xC50000},
    {7, 0, {0x71, 0x72, 0x73}, 0xC50100},
    {12, 5, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6}, 0xC50200},
    {0x60, 0xF000, {0x61, 0x62}, 0xC50300},  // its pointer lies past bank $89; its loop address wraps
};

class SongSetsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    add_sound_routines(h);
  }

  // The image: lists common [3, 7], song 0 [7, 12, $60], song 1 empty;
  // sample $60's record pointer lies past bank $89, at $8A:0020, which is
  // work RAM (DP $20-$22) in this mapping: the start state puts it there.
  static void image(DiffHarness& harness) {
    place(harness, {&qel_listing::sound_driver_song_sets, &qel_listing::sound_driver_driver_upload});
    qel_test::RomImage& rom = harness.rom();
    auto words = [&rom](uint32_t at, std::vector<uint16_t> list) {
      for (size_t i = 0; i < list.size(); ++i) rom.put16(at + 2 * static_cast<uint32_t>(i), list[i]);
    };
    words(0x8AB245, {3, 7, 0xFFFF});
    words(0x8AB20D, {0xC000, 0xC010});
    words(0x8AC000, {7, 12, 0x60, 0xFFFF});
    words(0x8AC010, {0xFFFF});
    for (const Sample& s : kSamples) {
      if (s.number < 0x55) rom.put24(0x89FF00 + 3u * s.number, s.record);
      words(s.record, {s.loop, static_cast<uint16_t>(s.data.size())});
      rom.put(s.record + 4, s.data);
    }
    rom.put24(0x8AB159 + 3, 0xC60000);  // song 1's block: 2 bytes to $4000
    rom.put(0xC60000, {0x02, 0x00, 0x00, 0x40, 0xEE, 0xEF});
  }

  // Token, walker state in DP $16/$18/$1A, A, and the map in work RAM
  // (numbers other than those of `slots` hold $80 + n).
  static std::function<void(CpuState&)> start(uint8_t token, uint16_t dir, uint16_t data, uint16_t slot, uint16_t a,
                                               std::vector<std::pair<uint8_t, uint8_t>> slots = {}) {
    return [=](CpuState& c) {
      PortResponder::install(token, 0xBB);
      g_ram[wram::Sound_CommandToken] = token;
      for (int n = 0; n < 0x100; ++n) g_ram[0x7000 + n] = static_cast<uint8_t>(0x80 + n);
      for (const auto& [number, s] : slots) g_ram[0x7000 + number] = s;
      qel_test::set_wram16(0x7E0016, dir);
      qel_test::set_wram16(0x7E0018, data);
      qel_test::set_wram16(0x7E001A, slot);
      qel_test::set_wram16(0x7E0020, 0x0300);  // the record pointer of sample $60: $C5:0300
      g_ram[0x22] = 0xC5;
      c.a = a;
    };
  }
  static std::function<void(DiffHarness&)> with(std::function<void(CpuState&)> state) {
    return [state](DiffHarness& harness) {
      image(harness);
      harness.on_start(state);
    };
  }

  // What a walk changes: "the sample map under construction" ($7E:7000 +
  // number, a byte each), the walker's words DP $04-$15 (directory and data
  // addresses, the entry being sent, loop offset, length, slot, list
  // address), the mover's parameters DP $4C-$50, the token, and after the
  // common list the saved state DP $16/$18/$1A.
  static qel_test::DeclaredChanges walk_changes(bool saves) {
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Sound_SampleMap, 0x100), token_cell()},
                                .scratch = {qel_test::dp_cells(0x04, 0x12), qel_test::dp_cells(0x4C, 5)},
                                .io = kPorts};
    if (saves) d.results.push_back(qel_test::wram_cells(wram::Sound_WalkerSaved, 6));
    return d;
  }

  static std::vector<uint8_t> entry(uint16_t start, uint16_t loop) {
    return {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(loop),
            static_cast<uint8_t>(loop >> 8)};
  }
};

// The common list from $3200/$3300/slot 0: each sample's data, then its
// directory entry, then the 255-byte map; the state is kept in DP $16-$1A.
TEST_F(SongSetsTest, CommonListFromAFreshWalk) {
  const auto state = start(0x29, 0x1111, 0x2222, 0x0033, 0);
  with(state)(h);
  const MachineOutcome o = run_against_plain(h, with(state), 0x8AB3F1, {.call_kind = kCallKindJsl});
  ASSERT_EQ(PortResponder::transfers().size(), 4u + 4 + 3 + 4 + 255);
  const std::vector<PortResponder::Transfer> t = PortResponder::transfers();
  EXPECT_EQ(t[0].address, 0x3300);
  EXPECT_EQ(t[4].address, 0x3200);
  std::vector<uint8_t> e;
  for (int i = 4; i < 8; ++i) e.push_back(t[i].data);
  EXPECT_EQ(e, entry(0x3300, 0x3302));
  EXPECT_EQ(t[8].address, 0x3304);
  EXPECT_EQ(t[11].address, 0x3204);
  EXPECT_EQ(t[15].address, 0x04E0);
  EXPECT_EQ(t[15 + 3].data, 0);   // map[3] = slot 0
  EXPECT_EQ(t[15 + 7].data, 1);   // map[7] = slot 1
  EXPECT_EQ(t[15 + 4].data, 0x84);  // other numbers keep the map bytes in work RAM
  EXPECT_EQ(t.back().address, 0x05DE);
  EXPECT_EQ(word(o, 0x16), 0x3208);
  EXPECT_EQ(word(o, 0x18), 0x3307);
  EXPECT_EQ(word(o, 0x1A), 2);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  // From the pattern: the map bytes of the list's numbers, the walker's
  // words, the saved state, the mover's parameters and the token.
  run_declared_against_plain(h, with(state), 0x8AB3F1, walk_changes(true), {.call_kind = kCallKindJsl});
}

// A song list continues from DP $16/$18/$1A; a number seen before gets a
// new slot and a new copy; the map is cumulative; a loop address wraps.
TEST_F(SongSetsTest, SongListContinuesAfterTheCommonSamples) {
  const auto state = start(0x29, 0x3208, 0x3307, 2, 0, {{3, 0}, {7, 1}});
  with(state)(h);
  const MachineOutcome o = run_against_plain(h, with(state), 0x8AB40F, {.call_kind = kCallKindJsl});
  const std::vector<PortResponder::Transfer> t = PortResponder::transfers();
  ASSERT_EQ(t.size(), 3u + 4 + 6 + 4 + 2 + 4 + 255);
  EXPECT_EQ(t[0].address, 0x3307);  // sample 7 again, slot 2
  EXPECT_EQ(t[3].address, 0x3208);
  EXPECT_EQ(t[7].address, 0x330A);  // sample 12, slot 3
  EXPECT_EQ(t[13].address, 0x320C);
  std::vector<uint8_t> e;
  for (int i = 13; i < 17; ++i) e.push_back(t[i].data);
  EXPECT_EQ(e, entry(0x330A, 0x330F));
  EXPECT_EQ(t[17].address, 0x3310);  // sample $60, slot 4, loop $3310 + $F000 wraps
  e.clear();
  for (int i = 19; i < 23; ++i) e.push_back(t[i].data);
  EXPECT_EQ(e, entry(0x3310, 0x2310));
  const size_t map = 23;
  EXPECT_EQ(t[map + 3].data, 0);  // from the common list
  EXPECT_EQ(t[map + 7].data, 2);
  EXPECT_EQ(t[map + 12].data, 3);
  EXPECT_EQ(t[map + 0x60].data, 4);
  EXPECT_EQ(word(o, 0x16), 0x3208);  // not saved after a song list
  EXPECT_EQ(word(o, 0x04), 0x3214);
  EXPECT_EQ(word(o, 0x06), 0x3312);
  EXPECT_EQ(word(o, 0x10), 5);
  run_declared_against_plain(h, with(state), 0x8AB40F, walk_changes(false), {.call_kind = kCallKindJsl});
}

// An empty list sends the map alone and leaves the walker state as it was.
TEST_F(SongSetsTest, EmptyListSendsOnlyTheMap) {
  with(start(0xA9, 0x3208, 0x3307, 2, 1))(h);
  const MachineOutcome o = qel_test::run_both(h, 0x8AB40F, {.call_kind = kCallKindJsl});
  const std::vector<PortResponder::Transfer> t = PortResponder::transfers();
  ASSERT_EQ(t.size(), 255u);
  EXPECT_EQ(t[0].address, 0x04E0);
  EXPECT_EQ(t[0].token, 0x29);
  EXPECT_EQ(word(o, 0x04), 0x3208);
  EXPECT_EQ(word(o, 0x06), 0x3307);
  EXPECT_EQ(word(o, 0x10), 2);
}

// A song block, then the jump to $05E0 with bit 0 clear and bit 7 the
// inverse of the last token's; the routine returns once port 1 reads $FF.
TEST_F(SongSetsTest, SongBlockThenTheDriverStart) {
  for (const uint8_t before : {0x29, 0xA9}) {
    SCOPED_TRACE(int(before));
    with(start(before, 0x1111, 0x2222, 0x0033, 1))(h);
    const MachineOutcome o = qel_test::run_both(h, 0x8AB1C6, {.call_kind = kCallKindJsl});
    const std::vector<PortResponder::Transfer> t = PortResponder::transfers();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].address, 0x4000);
    EXPECT_EQ(t[1].data, 0xEF);
    EXPECT_EQ(t[2].address, 0x05E0);
    EXPECT_EQ(t[2].token, before == 0x29 ? 0x80 : 0x00);  // after the tokens of two bytes
    EXPECT_EQ(o.wram[wram::Sound_CommandToken], t[2].token);
    EXPECT_EQ(o.flag_m, 0);
    // From the pattern: the mover's parameters (DP $4C-$4E from the song
    // table, DP $4F-$50 from the header) and the token.
    qel_test::expect_declared_changes(h, 0x8AB1C6, {.results = {qel_test::dp_cells(0x4C, 5), token_cell()}, .io = kPorts},
                                      {.call_kind = kCallKindJsl});
  }
}

}  // namespace

namespace {

using namespace sound_test;

// A walk cut by frame deadlines resumes at a known address (the walker's
// loop head, the mover's entry), or inside the mover, which runs in the
// interpreter under the scheduler and stops wherever the deadline falls, and
// ends as an uncut run does.
TEST_F(SongSetsTest, CutWalksResumeAtKnownAddresses) {
  with(start(0x29, 0x1111, 0x2222, 0x0033, 0))(h);
  const std::vector<uint32_t> yields =
      qel_test::expect_same_when_cut(h, 0x8AB3F1, {200, 2000, 20000}, {.call_kind = kCallKindJsl});
  for (const uint32_t y : yields) {
    const bool in_mover = y >= 0x8AB4FF && y <= 0x8AB535;
    EXPECT_TRUE(y == 0x8AB44A || y == 0x8AB424 || y == 0x8AFF04 || in_mover) << std::hex << y;
  }
}

}  // namespace
