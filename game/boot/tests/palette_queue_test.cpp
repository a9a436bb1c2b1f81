// The palette upload queue: one request per call, in queue order, with the
// read index wrapping after 15.
#include "game/boot/boot_palette_queue.bodies.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/boot_palette_queue.image.h"
#include "game/wram.h"
#include "runtime/dma.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace boot_test;

const char* const kCaller = R"(
    org $80:9000        // three calls in a row, as three level frames would make them
    JSR $A2CD
    JSR $A2CD
    JSR $A2CD
    RTS
)";

void place_code(DiffHarness& h) {
  h.place(qel_listing::boot_palette_queue);
  h.place(kCaller);
}

struct Request {
  uint16_t offset;
  uint8_t bank, colour;
};

class PaletteQueueTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place_code(h);
    h.add_routine(0x80A2CD, CODE_80A2CD_M0X0);
  }

  // Requests written at the ring positions from `first` on, as producers do;
  // colour words at each source: the request number and the word index.
  void queue(uint16_t first, std::vector<Request> requests, uint16_t line = 10, bool mark_channel = false) {
    h.on_start(queued(first, requests, line, mark_channel));
  }
  static std::function<void(CpuState&)> queued(uint16_t first, std::vector<Request> requests, uint16_t line,
                                               bool mark_channel = false) {
    return [=](CpuState&) {
      if (mark_channel) {
        for (uint16_t r = 0; r < 0x0B; ++r) dma_write(g_vexa->dma, 0x4300 + r, 0xA5);
      }
      uint16_t at = first;
      for (size_t n = 0; n < requests.size(); ++n) {
        const Request& r = requests[n];
        const uint32_t slot = 0x7E0000 + wram::Palette_UploadQueue + 4 * at;
        qel_test::set_wram16(slot, r.offset);
        qel_test::set_wram8(slot + 2, r.bank);
        qel_test::set_wram8(slot + 3, r.colour);
        for (int i = 0; i < 15; ++i) {
          qel_test::set_wram16((static_cast<uint32_t>(r.bank) << 16) + r.offset + 2 * i,
                               static_cast<uint16_t>((n + 1) << 8 | i));
        }
        at = (at + 1) & 15;
      }
      qel_test::set_wram16(0x7E0000 + wram::Palette_QueueRead, first);
      qel_test::set_wram16(0x7E0000 + wram::Palette_QueueWrite, at);
      qel_test::set_wram16(0x7E0000 + wram::Palette_SentCount, 7);
      g_vexa->timing.v = line;
    };
  }
};

TEST_F(PaletteQueueTest, EmptyQueueSendsNothingAndLeavesTheChannelAlone) {
  queue(5, {}, 10, true);
  const MachineOutcome o = run_both(h, 0x80A2CD);
  for (int r = 0; r < 0x0B; ++r) EXPECT_EQ(o.dma_registers[r], 0xA5) << r;
  EXPECT_EQ(word(o, wram::Palette_SentCount), 0);
  EXPECT_EQ(word(o, wram::Palette_QueueRead), 5);
  EXPECT_TRUE(writes_to(o, 0x2122).empty());
  EXPECT_EQ(o.cycles, 9u + 17 + 1 + 6);  // the caller's JSR and WAI, the first run, the taken branch, RTS
}

// The request's index byte $31 and bank $7F with offset $2779 put colours
// $31-$3F from $7F:2779 into CGRAM; the read index at 15 wraps to 0.
TEST_F(PaletteQueueTest, SendsFifteenColoursAndWrapsTheReadIndex) {
  queue(15, {{0x2779, 0x7F, 0x31}});
  const MachineOutcome o = run_both(h, 0x80A2CD);
  EXPECT_EQ(word(o, wram::Palette_QueueRead), 0);
  EXPECT_EQ(word(o, wram::Palette_SentCount), 1);
  EXPECT_EQ(o.cgram[0x30], 0);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(o.cgram[0x31 + i], 0x0100 | i) << i;
  EXPECT_EQ(o.cgram[0x40], 0);
  EXPECT_EQ(writes_to(o, 0x2121), (std::vector<uint8_t>{0x31}));
  // The read index and the count of requests sent; channel 0, CGRAM.
  qel_test::expect_declared_changes(
      h, 0x80A2CD,
      {.results = {qel_test::wram_cells(wram::Palette_QueueRead), qel_test::wram_cells(wram::Palette_SentCount)},
       .io = {0x4300, 0x4301, 0x4302, 0x4303, 0x4304, 0x4305, 0x4306, 0x2121, 0x2122, 0x420B}});
}

// Three requests go out one per call in queue order; the line the beam is on
// changes nothing.
TEST_F(PaletteQueueTest, OneRequestPerCallInQueueOrder) {
  for (const uint16_t line : {10, 230, 250}) {
    SCOPED_TRACE(line);
    const MachineOutcome o = run_against_plain_image(
        h, place_code, queued(14, {{0x2000, 0x7F, 0x11}, {0x3000, 0x7F, 0x21}, {0x4000, 0x7E, 0x01}}, line), 0x809000);
    EXPECT_EQ(writes_to(o, 0x2121), (std::vector<uint8_t>{0x11, 0x21, 0x01}));
    EXPECT_EQ(o.cgram[0x11], 0x0100);
    EXPECT_EQ(o.cgram[0x21], 0x0200);
    EXPECT_EQ(o.cgram[0x0F], 0x030E);
    EXPECT_EQ(word(o, wram::Palette_QueueRead), 1);
    EXPECT_EQ(word(o, wram::Palette_SentCount), 1);
  }
}

}  // namespace
