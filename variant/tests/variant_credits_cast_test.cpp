// The credits controller's cast state in the variant and the routine the
// mod added at $81:D4E3: the state takes the end step at once (no cast
// actor, state 2, the frame count from the word at $81:DEB2), through the
// variant's bodies natively and in the interpreter on the same bytes;
// frame deadlines on entry to either body; the added record in the
// variant's dispatch table; and the listing: the game's with the patch
// record's bytes in place.
#include <cstring>

#include "game/end_credits/end_credits_controller.image.h"
#include "runtime/dispatch.h"
#include "variant/tests/variant_fixture.h"
#include "variant/tests/variant_mod_fixture.h"
#include "variant/variant_credits_cast.image.h"

namespace {

using namespace mod_test;
using VariantCreditsCast = ModChangeTest;

constexpr uint32_t kCastState = 0x81D4CE, kEndStep = 0x81D4E3;
constexpr uint16_t kController = 0x0050, kScript = 0x116D, kCount = 0x1375, kState = 0x1029;
constexpr uint16_t kSecondWord = 0x0123;
// The body counts each 16-bit indexed store at 6 cycles, as the processor's
// data sheet does; the interpreter one more: three stores on the way.
constexpr uint64_t kIndexedStoreExtra = 3;

void image(DiffHarness& h, uint16_t first_word) {
  h.place(qel_listing::variant_credits_cast);
  // The record at $81:DEB0, and the records before it (never read).
  h.rom().put16(0x81DEB0, first_word);
  h.rom().put16(0x81DEB2, kSecondWord);
  for (uint32_t a = 0x81DE00; a < 0x81DEB0; a += 2) h.rom().put16(a, 0x0001);
  variant_test::route_to_variant(h, {kCastState, kEndStep});
  h.on_start([](CpuState& cpu) {
    cpu.y = kController;
    cpu.x = 0x7777;
    put(static_cast<uint16_t>(kScript + kController), 0xD000);
    put(static_cast<uint16_t>(kCount + kController), 0x0009);
    put(static_cast<uint16_t>(kState + kController), 0x0005);
    put(0x00BE, 0x4444);
  });
}

RunOptions jsl(RunWay way = RunWay::Body) {
  RunOptions o;
  o.way = way;
  o.call_kind = kCallKindJsl;
  return o;
}

uint16_t slot(const MachineOutcome& o, uint16_t field) { return word(o, static_cast<uint16_t>(field + kController)); }

// The game's end step at $81:D4E3 is the added routine; the game's wait
// and its record step are left out.
TEST_F(VariantCreditsCast, ListingIsTheGamesWithTheModsBytes) {
  expect_game_code_with(qel_listing::variant_credits_cast, qel_listing::end_credits_controller, kCastState, 0x81D4F0,
                        {{0x01D4D1,
                          {0xBD, 0x6D, 0x11, 0x85, 0xBE, 0xB2, 0xBE, 0x30, 0x09, 0xDD, 0x75, 0x13},
                          {0xA9, 0xB0, 0xDE, 0x9D, 0x6D, 0x11, 0x85, 0xBE, 0x5C, 0xE3, 0xD4, 0x81}}},
                        {{0x81D4DD, kEndStep}});
  // The main program's instructions after the record: BEQ $D4F0; INC
  // $1375,X; RTL.
  expect_bytes_at(qel_listing::end_credits_controller, 0x81D4DD, {0xF0, 0x11, 0xFE, 0x75, 0x13, 0x6B});
}

TEST_F(VariantCreditsCast, CreditsSequenceRunsTheNewRoutineNatively) {
  MachineOutcome first;
  for (const uint16_t first_word : {uint16_t{0xFFFF}, uint16_t{0x0012}}) {
    SCOPED_TRACE(first_word);
    DiffHarness h;
    image(h, first_word);
    const MachineOutcome interpreted = h.run(kCastState, jsl(RunWay::Interpreted));
    MachineOutcome native = h.run(kCastState, jsl());
    ASSERT_TRUE(native.finished);
    ASSERT_TRUE(interpreted.finished);
    // The thirteen instructions of the two routines ran as bodies.
    EXPECT_EQ(native.interpreted_instructions + 13, interpreted.interpreted_instructions);
    EXPECT_EQ(native.cycles + kIndexedStoreExtra, interpreted.cycles);
    MachineOutcome same = interpreted;
    same.cycles = native.cycles;
    EXPECT_EQ(qel_test::outcome_diff(same, native), "");
    // Stated: the pointer at the record, state 2, the count from its second
    // word, DB = $81, Y = 2 and A = that word.
    EXPECT_EQ(slot(native, kScript), 0xDEB0);
    EXPECT_EQ(word(native, 0x00BE), 0xDEB0);
    EXPECT_EQ(slot(native, kState), 2);
    EXPECT_EQ(slot(native, kCount), kSecondWord);
    EXPECT_EQ(native.db, 0x81);
    EXPECT_EQ(native.y, 2);
    EXPECT_EQ(native.a, kSecondWord);
    EXPECT_EQ(native.x, kController);
    // The first word is not read: a positive one gives the same machine.
    if (first_word == 0xFFFF) {
      first = native;
    } else {
      EXPECT_EQ(qel_test::outcome_diff(first, native), "");
    }
  }
}

// Frame deadlines: on entry to the handler nothing is written and the
// resume address is $81:D4CE; between the two bodies the pointer words hold
// $DEB0, the state is unchanged and the resume address is $81:D4E3. Either
// way the next frames end as the whole run.
TEST_F(VariantCreditsCast, DeadlinesOnEntryToEitherBody) {
  DiffHarness h;
  image(h, 0xFFFF);
  const MachineOutcome whole = h.run(kCastState, jsl(RunWay::Interpreted));
  const uint64_t entry = h.entry_clock(kCastState, kCallKindJsl);
  bool saw_handler = false, saw_end_step = false;
  for (uint64_t offset = 0; offset <= 480; offset += 4) {
    SCOPED_TRACE(offset);
    RunOptions o = jsl();
    o.deadline = entry + offset;
    MachineOutcome cut = h.run(kCastState, o);
    EXPECT_TRUE(cut.finished);
    MachineOutcome same = whole;
    same.cycles = cut.cycles;
    EXPECT_EQ(qel_test::outcome_diff(same, cut), "");
    // Yields after the state (in the caller) end the same and need nothing more.
    if (cut.yields.empty() || (cut.yields.front() != kCastState && cut.yields.front() != kEndStep)) continue;
    o.max_frames = 1;
    const MachineOutcome at_yield = h.run(kCastState, o);
    if (cut.yields.front() == kCastState) {
      saw_handler = true;
      EXPECT_EQ(slot(at_yield, kScript), 0xD000);
      EXPECT_EQ(word(at_yield, 0x00BE), 0x4444);
      EXPECT_EQ(slot(at_yield, kState), 5);
    } else {
      EXPECT_EQ(cut.yields.front(), kEndStep);
      saw_end_step = true;
      EXPECT_EQ(slot(at_yield, kScript), 0xDEB0);
      EXPECT_EQ(word(at_yield, 0x00BE), 0xDEB0);
      EXPECT_EQ(slot(at_yield, kState), 5);
      EXPECT_EQ(slot(at_yield, kCount), 0x0009);
    }
  }
  EXPECT_TRUE(saw_handler);
  EXPECT_TRUE(saw_end_step);
}

TEST_F(VariantCreditsCast, VariantTableHoldsTheAddedRecord) {
  const RecompDispatchEntry* added = nullptr;
  for (size_t i = 0; i < g_variant_dispatch_table_count; ++i) {
    if (g_variant_dispatch_table[i].pc24 == kEndStep) added = &g_variant_dispatch_table[i];
  }
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->body[0], &qel_variant::bank_81_D4E3_M0X0);
  for (int m = 1; m < 4; ++m) EXPECT_EQ(added->body[m], nullptr);
  EXPECT_EQ(added->inline_arg_bytes, 0);
  for (size_t i = 0; i < g_dispatch_table_count; ++i) EXPECT_NE(g_dispatch_table[i].pc24, kEndStep);
}

}  // namespace
