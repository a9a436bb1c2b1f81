// Sprite palette slots: acquire, share, take, release and re-colour, with
// the slot tables, the upload queue entries and the debug overlay checked
// against the stated cases; and the queued colours reaching CGRAM through
// the vertical-blank drain.
#include "game/actors/tests/actors_fixture.h"
#include "game/boot/boot_palette_queue.bodies.h"
#include "game/boot/boot_palette_queue.image.h"

#include <array>

namespace {

using namespace actors_test;

struct Slots {
  std::array<uint16_t, 8> id{};
  std::array<uint16_t, 8> count{};
};

void write_slots(const Slots& s) {
  for (int n = 0; n < 8; ++n) {
    set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), s.id[n]);
    set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n), s.count[n]);
  }
}

Slots read_slots(const MachineOutcome& o) {
  Slots s;
  for (int n = 0; n < 8; ++n) {
    s.id[n] = word(o, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n));
    s.count[n] = word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * n));
  }
  return s;
}

void expect_slots(const MachineOutcome& o, const Slots& expected) {
  const Slots s = read_slots(o);
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(s.id[n], expected.id[n]) << "id of slot " << n;
    EXPECT_EQ(s.count[n], expected.count[n]) << "count of slot " << n;
  }
}

struct QueueEntry {
  uint16_t source;
  uint8_t bank, colour;
  bool operator==(const QueueEntry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const QueueEntry& e) {
  return os << std::hex << "{" << e.source << " " << int(e.bank) << " " << int(e.colour) << "}";
}

constexpr uint16_t kWriteStart = 5;

// The queue entries written from kWriteStart (or `first`) up to the write index.
std::vector<QueueEntry> queued(const MachineOutcome& o, uint16_t first = kWriteStart) {
  std::vector<QueueEntry> out;
  for (uint16_t i = first; i != word(o, wram::Palette_QueueWrite); i = (i + 1) & 15) {
    const uint16_t at = static_cast<uint16_t>(wram::Palette_UploadQueue + 4 * i);
    out.push_back({word(o, at), o.wram[at + 2], o.wram[at + 3]});
    if (out.size() > 16) break;
  }
  return out;
}

// Eight slots, each with its own id and count 1.
Slots all_busy() {
  Slots s;
  for (int n = 0; n < 8; ++n) {
    s.id[n] = static_cast<uint16_t>(0x9000 + 0x40 * n);
    s.count[n] = 1;
  }
  return s;
}

constexpr uint16_t kId = 0x8A20;

class PaletteSlotTest : public ActorRoutineTest {
 protected:
  MachineOutcome run(uint32_t entry, const Slots& s, uint16_t a, uint16_t x = 0, uint16_t bank_flag = 0,
                     uint16_t write_index = kWriteStart) {
    h.on_start([=](CpuState& c) {
      write_slots(s);
      set16(wram::Palette_QueueWrite, write_index);
      set16(wram::Palette_QueueRead, write_index);
      set16(wram::Level_Mode, bank_flag);
      set16(wram::Palette_SlotOffset, 0x7676);
      set16(wram::Debug_ValueTimer, 0);
      set16(wram::Debug_Value, 0x3535);
      set_field(wram::Sprite_OamAttr, 12, 0x4C00 | 0x0123);  // palette slot 6 (X 12)
      c.a = a;
      c.x = x;
      c.y = 0x2468;
    });
    return qel_test::run_both(h, entry, {.call_kind = static_cast<uint8_t>((entry & 0xFFFF) == 0xF1F4 ||
                                                                                  (entry & 0xFFFF) == 0xF2DA
                                                                              ? kCallKindJsr
                                                                              : kCallKindJsl),
                                     .patterned = patterned});
  }
  bool patterned = false;  // run from the pattern (the cases that declare their changes)
};

// The acquire's choice: the stated cases, through the long and the near
// entry. Expected: the slot shared or taken (-1: none), the table after.
// DP $76 is written by the second pass, which begins at the lowest free
// slot: a share found after a free slot leaves that slot's offset there; a
// share found in the first pass, or no slot, leaves DP $76 alone.
TEST_F(PaletteSlotTest, AcquireSharesAMatchingSlotElseTakesTheLowestFree) {
  struct Case {
    const char* what;
    Slots before;
    int slot;      // the slot whose bits come back, -1: none
    bool shared;   // no upload
    int dp76;      // the slot offset left in DP $76, -1: not written
  };
  Slots s5 = all_busy();
  s5.id[0] = 0;
  s5.count[0] = 0;
  s5.id[2] = 0;
  s5.count[2] = 0;
  s5.id[5] = kId;
  s5.count[5] = 3;
  Slots negative = s5;
  negative.id[5] = 0x9140;  // another id
  negative.id[3] = kId;
  negative.count[3] = 0xFFFF;
  Slots negative_full = all_busy();
  negative_full.id[3] = kId;
  negative_full.count[3] = 0xFFFF;
  Slots empty;
  Slots restart = all_busy();  // slot 4 freed with its count at 0, slot 6 at -2
  restart.id[4] = 0;
  restart.count[4] = 0;
  restart.id[6] = 0;
  restart.count[6] = 0xFFFE;
  Slots low_match_after_free = empty;  // slot 0 free, slot 7 holds the id
  low_match_after_free.id[7] = kId;
  low_match_after_free.count[7] = 0;
  Slots s5_first = s5;  // the id in slot 1, before the free slot 2; slot 0 busy
  s5_first.id[0] = 0x9F00;
  s5_first.count[0] = 1;
  s5_first.id[1] = kId;
  s5_first.id[5] = 0x9140;
  const Case cases[] = {
      {"empty table: slot 0", empty, 0, false, 0},
      {"slots 0 and 2 free, slot 5 holds the id", s5, 5, true, 0},
      {"slot 3 holds the id at count -1: lowest free", negative, 0, false, 0},
      {"slot 3 holds the id at count -1, none free", negative_full, -1, false, -1},
      {"all eight busy", all_busy(), -1, false, -1},
      {"free slot 4 at count 0 starts at 1", restart, 4, false, 8},
      {"a match at count 0 after a free slot is shared", low_match_after_free, 7, true, 0},
      {"a match before the free slots", s5_first, 1, true, -1},
  };
  patterned = true;
  for (const Case& c : cases) {
    for (const uint32_t entry : {0xBDF1F0u, 0xBDF1F4u}) {
      SCOPED_TRACE(testing::Message() << c.what << std::hex << " entry " << entry);
      const MachineOutcome o = run(entry, c.before, kId);
      Slots after = c.before;
      EXPECT_EQ(word(o, wram::Palette_WantedId), kId);
      EXPECT_EQ(o.y, 0x2468);
      if (c.slot < 0) {
        EXPECT_EQ(o.a, 0);
        EXPECT_EQ(o.x, 16);
        EXPECT_EQ(word(o, wram::Debug_ValueTimer), 0x0078);
        EXPECT_EQ(word(o, wram::Debug_Value), kId);
        EXPECT_TRUE(queued(o).empty());
      } else {
        after.count[c.slot] = static_cast<uint16_t>(after.count[c.slot] + 1);
        after.id[c.slot] = kId;
        EXPECT_EQ(o.a, c.slot * 0x200);
        EXPECT_EQ(o.x, 2 * c.slot);
        EXPECT_EQ(word(o, wram::Debug_ValueTimer), 0);
        if (c.shared) {
          EXPECT_TRUE(queued(o).empty());
        } else {
          EXPECT_EQ(queued(o), (std::vector<QueueEntry>{{kId, 0xBC, static_cast<uint8_t>(0x81 + 16 * c.slot)}}));
        }
      }
      EXPECT_EQ(word(o, wram::Palette_SlotOffset), c.dp76 < 0 ? 0x7676 : c.dp76);
      expect_slots(o, after);
      // The slot tables, the wanted id in DP $8C, the slot offset in DP $76,
      // the queued request and its write index, and the overlay's value and
      // timer when no slot is found.
      qel_test::expect_declared_changes(
          h, o,
          {.results = {qel_test::wram_cells(wram::Sprite_PaletteIds, 16),
                       qel_test::wram_cells(wram::Sprite_PaletteCounts, 16), qel_test::dp_cells(0x8C),
                       qel_test::dp_cells(0x76), qel_test::wram_cells(wram::Palette_UploadQueue + 4 * kWriteStart, 4),
                       qel_test::wram_cells(wram::Palette_QueueWrite), qel_test::wram_cells(wram::Debug_ValueTimer),
                       qel_test::wram_cells(wram::Debug_Value)}});
    }
  }
}

// With bit 4 of $1E15 set the colours come from bank $7F at id + $A5AD:
// id $C000 queues $7F:65AD. The write index wraps after 15.
TEST_F(PaletteSlotTest, BankFlagAndQueueWrap) {
  Slots s = all_busy();
  s.id[3] = 0;
  for (const uint16_t flag : {0x0010, 0xFFFF, 0xFFEF}) {
    SCOPED_TRACE(flag);
    const MachineOutcome o = run(0xBDF1F0, s, 0xC000, 0, flag, 15);
    const bool bank7f = flag & 0x0010;
    EXPECT_EQ(queued(o, 15), (std::vector<QueueEntry>{{static_cast<uint16_t>(bank7f ? 0x65AD : 0xC000),
                                                       static_cast<uint8_t>(bank7f ? 0x7F : 0xBC), 0xB1}}));
    EXPECT_EQ(word(o, wram::Palette_QueueWrite), 0);
  }
}

// Acquiring the same id twice gives the same bits and a count of 2, with
// the colours queued once; two releases free the slot again.
TEST_F(PaletteSlotTest, SameIdTwiceIsSharedAndTwoReleasesFreeIt) {
  const auto prepare = [](DiffHarness& r) {
    r.place(R"(
      org $BD:9000
      LDA #$8A20; JSL $BD:F1F0; STA $1F40
      LDA #$8A20; JSL $BD:F1F0; STA $1F42
      LDA $1AE3; STA $1F44
      LDA #$0000; JSL $BD:F2D6; STA $1F46
      LDA $1AE3; STA $1F48; LDA $1AD3; STA $1F4A
      LDA #$F1FF; JSL $BD:F2D6                  // bits 11-9 = 0, the other bits set
      RTS
    )");
  };
  const MachineOutcome o = run_against_interpreter(prepare, [](CpuState&) {
    write_slots(Slots{});
    set16(wram::Palette_QueueWrite, kWriteStart);
  }, 0xBD9000);
  EXPECT_EQ(word(o, 0x1F40), 0);
  EXPECT_EQ(word(o, 0x1F42), 0);
  EXPECT_EQ(word(o, 0x1F44), 2);
  EXPECT_EQ(word(o, 0x1F46), 0);       // A = X = the slot offset
  EXPECT_EQ(word(o, 0x1F48), 1);       // one reference left: still held
  EXPECT_EQ(word(o, 0x1F4A), kId);
  EXPECT_EQ(queued(o), (std::vector<QueueEntry>{{kId, 0xBC, 0x81}}));
  Slots after;
  expect_slots(o, after);  // id 0, count 0
}

// Release: bits 11-9 of A name the slot; the count goes down by one and the
// slot is free at 0 or below, the count left as it is.
TEST_F(PaletteSlotTest, ReleaseDecrementsAndFreesAtZeroOrBelow) {
  struct Case {
    uint16_t a;
    int slot;
    uint16_t count_before;
  };
  for (const Case c : {Case{0x1A00, 5, 2}, Case{0x1A00, 5, 1}, Case{0x1A00, 5, 0}, Case{0xF5FF, 2, 0x8000},
                       Case{0x0E00, 7, 0x7FFF}}) {
    for (const uint32_t entry : {0xBDF2D6u, 0xBDF2DAu}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.a << " count " << c.count_before << " entry " << entry);
      Slots s = all_busy();
      s.count[c.slot] = c.count_before;
      const MachineOutcome o = run(entry, s, c.a);
      Slots after = s;
      after.count[c.slot] = static_cast<uint16_t>(c.count_before - 1);
      if (static_cast<int16_t>(after.count[c.slot]) <= 0) after.id[c.slot] = 0;
      expect_slots(o, after);
      EXPECT_EQ(o.a, 2 * c.slot);
      EXPECT_EQ(o.x, 2 * c.slot);
      EXPECT_TRUE(queued(o).empty());
    }
  }
}

// Re-colour of the actor's palette slot (slot 6 from its attribute word):
// CODE_BDF23A leaves a slot that holds the id alone; CODE_BDF254 queues the
// colours in every case; neither changes the count.
TEST_F(PaletteSlotTest, RecolourReplacesTheSlotsColoursWithoutCounting) {
  struct Case {
    uint32_t entry;
    uint16_t id;
    bool upload;
  };
  const uint16_t held = all_busy().id[6];
  for (const Case c : {Case{0xBDF23A, 0x8800, true}, Case{0xBDF23A, held, false}, Case{0xBDF254, 0x8800, true},
                       Case{0xBDF254, held, true}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " id " << c.id);
    Slots s = all_busy();
    s.count[6] = 3;
    const MachineOutcome o = run(c.entry, s, c.id, 12);
    Slots after = s;
    after.id[6] = c.id;
    expect_slots(o, after);
    EXPECT_EQ(o.x, 12);
    EXPECT_EQ(o.a, c.upload ? 0x0C00 : c.id);
    EXPECT_EQ(word(o, wram::Palette_SlotOffset), 12);
    EXPECT_EQ(word(o, wram::Palette_WantedId), c.id);
    if (c.upload) {
      EXPECT_EQ(queued(o), (std::vector<QueueEntry>{{c.id, 0xBC, 0xE1}}));
    } else {
      EXPECT_TRUE(queued(o).empty());
    }
  }
}

// The colours of two acquired palettes (one from bank $BC, one from bank
// $7F with the bank flag) reach CGRAM colours 1-15 of their palettes when
// the vertical blank drains the queue; colour 0 stays.
TEST_F(PaletteSlotTest, QueuedColoursReachCgramInTheVerticalBlank) {
  const auto prepare = [](DiffHarness& r) {
    r.place(qel_listing::boot_palette_queue);
    r.place(R"(
      org $80:9000
      LDA #$8A20; JSL $BD:F1F0
      LDA #$0010; STA $1E15
      LDA #$C000; JSL $BD:F1F0
      JSR $A2CD; JSR $A2CD; JSR $A2CD
      RTS
    )");
    for (int i = 0; i < 15; ++i) r.rom().put16(0xBC8A20u + 2 * i, static_cast<uint16_t>(0x1000 + i));
  };
  DiffHarness bodies;
  place_actor_code(bodies);
  prepare(bodies);
  add_actor_routines(bodies);
  bodies.add_routine(0x80A2CD, CODE_80A2CD_M0X0);
  const MachineOutcome o = run_against_interpreter(prepare, [](CpuState&) {
    Slots s = all_busy();
    s.id[2] = 0;
    s.id[5] = 0;
    write_slots(s);
    for (int i = 0; i < 15; ++i) qel_test::set_wram16(0x7F65ADu + 2 * i, static_cast<uint16_t>(0x2000 + i));
  }, 0x809000, {}, &bodies);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(o.cgram[0xA1 + i], 0x1000 + i) << i;
    EXPECT_EQ(o.cgram[0xD1 + i], 0x2000 + i) << i;
  }
  EXPECT_EQ(o.cgram[0xA0], 0);
  EXPECT_EQ(o.cgram[0xD0], 0);
  EXPECT_EQ(word(o, wram::Palette_QueueRead), word(o, wram::Palette_QueueWrite));
}

TEST_F(PaletteSlotTest, DeadlinesInsideThePaletteRoutinesEndAsTheWholeRun) {
  h.on_start([](CpuState& c) {
    Slots s = all_busy();
    s.id[6] = 0;
    write_slots(s);
    c.a = kId;
    c.x = 12;
  });
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF1F0, {0, 30, 2000}, {.call_kind = kCallKindJsl}),
            (std::vector<uint32_t>{0xBDF1F0, 0xBDF1F4, 0xBDF1F3}));
  expect_same_when_cut(h, 0xBDF1F0, {100, 300, 600, 900, 1200}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(expect_same_when_cut(h, 0xBDF254, {0, 60}, {.call_kind = kCallKindJsl}),
            (std::vector<uint32_t>{0xBDF254, 0xBDF266}));
  expect_same_when_cut(h, 0xBDF2D6, {0, 30, 200}, {.call_kind = kCallKindJsl});
}

}  // namespace
