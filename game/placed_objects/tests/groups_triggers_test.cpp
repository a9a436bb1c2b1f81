// Kind-5 groups and the trigger records of kinds 8 and 10.
#include "game/actors/tests/actors_fixture.h"
#include <utility>

#include "game/placed_objects/tests/placed_objects_fixture.h"

namespace {

using namespace po_test;

class Groups : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

// Group record at index 2 whose run starts at index 4 (M = record 3):
// members at indexes 4, 5, 6 (the middle one of kind $000C), then the end
// record at 7.
constexpr int kGroup = 2;
Level group_level(uint16_t first_x, uint16_t last_x) {
  Level l;
  l.records = {{9, 0, 0, 0}, {9, 0, 0, 0}, {5, 0x7777, 0x7777, rec_addr(3)}, {9, 0, 0, 0},
               {1, first_x, 0x0100, tmpl(1)}, {0x000C, static_cast<uint16_t>((first_x + last_x) / 2), 0x0120, 0},
               {3, last_x, 0x0140, tmpl(3)}};
  return l;
}
Ram group_ram(uint16_t camera_x) {
  Ram r = level_ram(camera_x);
  set_window(r);
  r.sw(wram::Scanner_RecordIndex, kGroup);
  r.sw(wram::Sprite_NewSlot, 0x5555);
  return r;
}

TEST_F(Groups, ExtentTestsAgainstTheCameraWindow) {
  struct Case {
    const char* name;
    uint16_t camera_x, first_x, last_x;
    bool spawns;
  };
  const Case cases[] = {
      {"first member at +288 spawns", 1000, 1288, 1400, true},
      {"first member at +289 stops", 1000, 1289, 1400, false},
      {"last member on the left edge stops", 1000, 900, 968, false},
      {"last member one right of the left edge", 1000, 900, 969, true},
      {"left edge below zero: compared turned round", 10, 20, 200, true},
      {"left edge below zero, last member past it: stops", 10, 20, 0xFFF0, false},
      {"left edge $FC00 is turned round", 0xFC20, 0x0050, 0x0100, true},
      {"left edge $FBFF is compared plainly", 0xFC1F, 0x0050, 0x0100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machines m(group_level(c.first_x, c.last_x));
    const MachineOutcome o = run_both(m, via(kHandler[5]), group_ram(c.camera_x), at_record(kGroup));
    EXPECT_EQ(o.flag_c, c.spawns ? 1 : 0);
    EXPECT_EQ(link(o, kGroup), c.spawns ? 0xFF : 0);
    EXPECT_EQ(w(o, wram::Scanner_RecordIndex), kGroup);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(Groups, LeaderAndMembersComeIntoBeingTogether) {
  Machines m(group_level(1100, 1200));
  const MachineOutcome o = run_both(m, via(kHandler[5]), group_ram(1000), at_record(kGroup));
  ASSERT_EQ(o.flag_c, 1);
  EXPECT_EQ(link(o, kGroup), 0xFF);
  // The leader: the first free low slot.
  EXPECT_EQ(w(o, wram::Sprite_Type + 6), 0x0044);
  EXPECT_EQ(w(o, wram::Sprite_Source + 6), kGroup);
  // Members 4 and 6 from their templates in low slots, member 5 in a high one.
  const uint16_t s4 = link(o, 4), s5 = link(o, 5), s6 = link(o, 6);
  EXPECT_TRUE(s4 >= 8 && s4 <= 28) << s4;
  EXPECT_TRUE(s6 >= 8 && s6 <= 28) << s6;
  EXPECT_TRUE(s5 >= 30 && s5 <= 50) << s5;
  EXPECT_EQ(w(o, wram::Sprite_Type + s4), kTemplateTypeBase + 1);
  EXPECT_EQ(w(o, wram::Sprite_Type + s6), kTemplateTypeBase + 3);
  EXPECT_EQ(w(o, wram::Sprite_Type + s5), 0x005B);
  EXPECT_EQ(w(o, wram::Sprite_XPos + s5), 1150);
  EXPECT_EQ(w(o, wram::Sprite_YPos + s5), 0x0120);
  EXPECT_EQ(w(o, wram::Sprite_CurrentOamZ + s5), 0x00EC);
  for (auto [slot, index] : {std::pair<uint16_t, int>{s4, 4}, {s5, 5}, {s6, 6}}) {
    EXPECT_EQ(w(o, wram::Sprite_Source + slot), static_cast<uint16_t>(-index)) << index;
  }
  EXPECT_EQ(w(o, wram::Scanner_RecordIndex), kGroup);
  {
    // From the pattern, with what the extent test, the allocators and the
    // spawners read (the camera, the level, the window, the record index,
    // the link bytes of the group and its members, every slot's type, the
    // graphics blocks, the debug mode): the link bytes, dp $86, the blocks
    // claimed and the fields of the leader and the members change; dp $76
    // and $78 are scratch ("scratch for the index arithmetic").
    const Ram patterned = over_pattern(
        group_ram(1000),
        {qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Camera_Y),
         qel_test::wram_cells(wram::Level_Number), qel_test::wram_cells(wram::Level_YBase),
         qel_test::wram_cells(wram::Scanner_WindowLeft), qel_test::wram_cells(wram::Scanner_WindowRight),
         qel_test::wram_cells(wram::Scanner_RecordIndex), qel_test::wram_cells(wram::Level_PlacementLink + kGroup, 5),
         qel_test::wram_cells(wram::Sprite_Type, 52), qel_test::wram_cells(wram::Sprite_GfxSlots, 32),
         qel_test::wram_cells(wram::Debug_Mode), qel_test::wram_cells(wram::Sprite_NewSlot)});
    const MachineOutcome p = run_both(m, via(kHandler[5]), patterned, at_record(kGroup));
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Level_PlacementLink + kGroup, 5),
                                            qel_test::wram_cells(wram::Sprite_NewSlot),
                                            qel_test::wram_cells(wram::Sprite_GfxSlots, 32)},
                                .scratch = {qel_test::dp_cells(0x76, 4)}};
    for (const uint16_t slot : {uint16_t{6}, s4, s5, s6}) {
      for (const uint16_t f : {wram::Sprite_Type, wram::Sprite_Source, wram::Sprite_XPos, wram::Sprite_YPos,
                               wram::Sprite_CurrentOamZ, wram::Sprite_Pose, wram::Sprite_XSub, wram::Sprite_YSub,
                               wram::Sprite_HitEvent, wram::Sprite_Var11A1, wram::Sprite_DisplayedPose,
                               wram::Sprite_ContactFlags, wram::Sprite_OamAttr}) {
        d.results.push_back(qel_test::field_cells(f, slot));
      }
    }
    qel_test::expect_declared_changes(m.h, p, d);
    EXPECT_EQ(p.flag_c, 1);
  }
  // A second reach passes over it and makes nothing.
  Ram again = group_ram(1000);
  again.b = o.wram;
  const MachineOutcome o2 = run_both(m, via(kHandler[5]), again, at_record(kGroup));
  EXPECT_EQ(o2.flag_c, 1);
  EXPECT_EQ(o2.wram, o.wram);
}

TEST_F(Groups, LinkedMemberIsSkippedAndNoLeaderSlotStops) {
  Machines m(group_level(1100, 1200));
  Ram r = group_ram(1000);
  r.b[wram::Level_PlacementLink + 4] = 1;
  MachineOutcome o = run_both(m, via(kHandler[5]), r, at_record(kGroup));
  EXPECT_EQ(link(o, 4), 1);
  EXPECT_NE(link(o, 6), 0);
  Ram full = group_ram(1000);
  for (uint16_t s = 2; s <= 28; s += 2) full.sw(static_cast<uint16_t>(wram::Sprite_Type + s), 0x77);
  o = run_both(m, via(kHandler[5]), full, at_record(kGroup));
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(link(o, kGroup), 0);
  EXPECT_EQ(link(o, 5), 0);
}

TEST_F(Groups, RetryHookRunsTheMemberLoopInTheWidenedView) {
  Machines m(group_level(1100, 1200));
  Ram r = group_ram(1000);
  r.b[wram::Level_PlacementLink + kGroup] = 0xFF;
  r.b[wram::Level_PlacementLink + 4] = 8;
  r.sw(wram::Sprite_Type + 8, 0x41);
  {
    Widescreen ws(kQel1Aspect16x9);
    m.start(r, at_record(kGroup));
    const MachineOutcome o = m.h.run(via(kHandler[5]), long_call());
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(link(o, 4), 8);      // still its own actor
    EXPECT_NE(link(o, 5), 0);      // the missing members came back
    EXPECT_NE(link(o, 6), 0);
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Sprite_Type + link(o, 6))), kTemplateTypeBase + 3);
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Sprite_Source + link(o, 6))), static_cast<uint16_t>(-6));
    EXPECT_EQ(w(o, wram::Scanner_RecordIndex), kGroup);
    EXPECT_EQ(o.s, 0x01FF);
  }
  // Natively the group is passed over.
  const MachineOutcome native = run_both(m, via(kHandler[5]), r, at_record(kGroup));
  EXPECT_EQ(link(native, 5), 0);
}

TEST_F(Groups, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  Machines m(group_level(1100, 1200));
  Ram r = group_ram(1000);
  r.sw(wram::Debug_Mode, 1);
  expect_cuts(m, via(kHandler[5]), r, at_record(kGroup));
}

// ---- triggers ----------------------------------------------------------------------

class Triggers : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

constexpr int kTrigger = 1;
Level trigger_level(uint16_t kind, uint16_t x, uint16_t param) {
  Level l;
  l.records = {{9, 0, 0, 0}, {kind, x, 0x0100, param}};
  return l;
}
Ram trigger_ram(uint16_t camera_x) {
  Ram r = level_ram(camera_x);
  r.sw(wram::Scanner_RecordIndex, kTrigger);
  return r;
}

// A second reach of a fired trigger of `kind`, from the work RAM the first
// reach left with `word` set to `marker`: it passes, and the word keeps the
// marker (a record does its work once).
void expect_a_second_reach_passes(Machines& m, uint16_t kind, uint16_t camera_x, const MachineOutcome& first,
                                  uint16_t word, uint16_t marker) {
  Ram again = trigger_ram(camera_x);
  again.b = first.wram;
  again.sw(word, marker);
  const MachineOutcome o = run_both(m, via(kHandler[kind]), again, at_record(kTrigger));
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(w(o, word), marker);
}

TEST_F(Triggers, CountdownRecordFiresOnceInsideTheCameraWindow) {
  struct Case {
    uint16_t camera_x, x;
    bool fires;
  };
  const Case cases[] = {{0x0100, 0x0120, true},  {0x0100, 0x00E0, false}, {0x0100, 0x00E1, true},
                        {0x0100, 0x0220, true},  {0x0100, 0x0221, false}, {0x0010, 0x0050, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Machines m(trigger_level(10, c.x, 0x0123));
    const MachineOutcome o = run_both(m, via(kHandler[10]), trigger_ram(c.camera_x), at_record(kTrigger));
    EXPECT_EQ(o.flag_c, c.fires ? 1 : 0);
    EXPECT_EQ(w(o, wram::Scanner_Countdown), c.fires ? 0x0123 : 0);
    EXPECT_EQ(link(o, kTrigger), c.fires ? 1 : 0);
    // From the pattern, with what the handler reads (the camera, the level,
    // the record's index and its link byte): it changes only the countdown
    // and the link byte when it fires, and the scratch words dp $76, $78.
    const Ram patterned = over_pattern(
        trigger_ram(c.camera_x),
        {qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Level_Number),
         qel_test::wram_cells(wram::Level_YBase), qel_test::wram_cells(wram::Scanner_RecordIndex),
         qel_test::wram_cells(wram::Level_PlacementLink + kTrigger, 1)});
    const MachineOutcome p = run_both(m, via(kHandler[10]), patterned, at_record(kTrigger));
    qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x76, 4)}};
    if (c.fires) {
      d.results = {qel_test::wram_cells(wram::Scanner_Countdown),
                   qel_test::wram_cells(wram::Level_PlacementLink + kTrigger, 1)};
    }
    qel_test::expect_declared_changes(m.h, p, d);
    EXPECT_EQ(p.flag_c, o.flag_c);
    if (!c.fires) continue;
    expect_a_second_reach_passes(m, 10, c.camera_x, o, wram::Scanner_Countdown, 5);
  }
}

TEST_F(Triggers, EffectRecordsCallTheirRoutineOnce) {
  struct Case {
    uint16_t routine;
    uint16_t request_before, request_after, counter_after, flags_before, flags_after;
  };
  const Case cases[] = {
      {0xFD31, 0x00F0, 0x00F0, 0x001F, 0x0000, 0x0000}, {0xFD38, 0x00F0, 0x00F0, 0x0000, 0x0000, 0x0000},
      {0xFD46, 0x00FF, 0x00FE, 0x7777, 0x0000, 0x0000}, {0xFD50, 0x00F0, 0x00F2, 0x7777, 0x0101, 0x0111},
      {0xFD63, 0x00FF, 0x00FD, 0x7777, 0xFFFF, 0xFFEF}, {0xFD76, 0x00FF, 0x0000, 0x7777, 0x0000, 0x0000},
      {0xFD7D, 0x00FF, 0x0001, 0x7777, 0x0000, 0x0000}, {0xFD84, 0x00FF, 0x0002, 0x7777, 0x0000, 0x0000},
      {0xFD8B, 0x00FF, 0x0003, 0x7777, 0x0000, 0x0000}, {0xFD92, 0x00FF, 0x0004, 0x7777, 0x0000, 0x0000},
      {0xFD99, 0x00FF, 0x0005, 0x7777, 0x0000, 0x0000}, {0xFDB3, 0x00FF, 0x00FB, 0x7777, 0x0000, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    Machines m(trigger_level(8, 0x0180, c.routine));
    Ram r = trigger_ram(0x0100);
    r.sw(wram::Screen_EffectRequested, c.request_before);
    r.sw(wram::Screen_EffectTable5, 0x7777);
    r.sw(wram::Level_Mode, c.flags_before);
    const MachineOutcome o = run_both(m, via(kHandler[8]), r, at_record(kTrigger));
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(link(o, kTrigger), 1);
    EXPECT_EQ(w(o, wram::Screen_EffectRequested), c.request_after);
    EXPECT_EQ(w(o, wram::Screen_EffectTable5), c.counter_after);
    EXPECT_EQ(w(o, wram::Level_Mode), c.flags_after);
    EXPECT_EQ(w(o, wram::Sprite_Type + 6), c.routine == 0xFD99 ? kTriggerSpawnType : 0);
    expect_a_second_reach_passes(m, 8, 0x0100, o, wram::Screen_EffectRequested, 0x5A5A);
  }
}

// Kind 8's own window: Camera_X - 32 < X <= Camera_X + 288.
TEST_F(Triggers, EffectRecordFiresOnlyInsideTheCameraWindow) {
  for (const auto& [x, fires] : {std::pair{uint16_t{0x00E0}, false}, std::pair{uint16_t{0x00E1}, true},
                                 std::pair{uint16_t{0x0220}, true}, std::pair{uint16_t{0x0221}, false}}) {
    SCOPED_TRACE(x);
    Machines m(trigger_level(8, x, 0xFD7D));
    Ram r = trigger_ram(0x0100);
    r.sw(wram::Screen_EffectRequested, 0x00FF);
    const MachineOutcome o = run_both(m, via(kHandler[8]), r, at_record(kTrigger));
    EXPECT_EQ(o.flag_c, fires ? 1 : 0);
    EXPECT_EQ(link(o, kTrigger), fires ? 1 : 0);
    EXPECT_EQ(w(o, wram::Screen_EffectRequested), fires ? 0x0001 : 0x00FF);
  }
}

TEST_F(Triggers, SpawnTriggerWithNoSlotStillRequestsItsEffect) {
  Machines m(trigger_level(8, 0x0180, 0xFD99));
  Ram r = trigger_ram(0x0100);
  for (uint16_t s = 2; s <= 28; s += 2) r.sw(static_cast<uint16_t>(wram::Sprite_Type + s), 0x77);
  const MachineOutcome o = run_both(m, via(kHandler[8]), r, at_record(kTrigger));
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(w(o, wram::Screen_EffectRequested), 5);
  EXPECT_EQ(link(o, kTrigger), 1);
  EXPECT_EQ(o.db, 0xBD);
}

TEST_F(Triggers, LeftOfTheLevelStartBothKindsStop) {
  for (uint16_t kind : {8, 10}) {
    Machines m(trigger_level(kind, 0x0005, 0xFD7D));
    const MachineOutcome o = run_both(m, via(kHandler[kind]), trigger_ram(0x0010), at_record(kTrigger));
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(link(o, kTrigger), 0);
  }
}

TEST_F(Triggers, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  for (uint16_t kind : {8, 10}) {
    Machines m(trigger_level(kind, 0x0180, 0xFD99));
    expect_cuts(m, via(kHandler[kind]), trigger_ram(0x0100), at_record(kTrigger));
  }
}

// The spawning effect record with the actor system's spawn itself in place
// of its stand-in (the spawn entry, the template interpreter and its
// commands over the stand-ins' entries; the template at $B5:8C1B as a test
// lays it out): the actor comes into the first free low slot with the
// fields the entry clears cleared and the template's type, and the effect
// request is made; with every low slot taken, no actor and the same
// request. The routine gives the data bank back either way.
const RoutineRow kSpawnRows[] = {
#include "game/actors/actors_spawn_entries.routine_rows.inc"
#include "game/actors/actors_template_commands.routine_rows.inc"
#include "game/actors/actors_template_interpreter.routine_rows.inc"
};

TEST_F(Triggers, SpawnTriggerWithTheRealTemplateSpawn) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "no free slot" : "a free slot");
    Machines m(trigger_level(8, 0x0180, 0xFD99));
    for (DiffHarness* d : {&m.h, &m.plain}) {
      for (const qel_test::ListingImage* l : {&qel_listing::actors_spawn_entries, &qel_listing::actors_template_commands,
                                             &qel_listing::actors_template_interpreter}) {
        d->place(*l);
      }
      for (uint8_t n = 0; n < 24; ++n) d->rom().put16(0xB58080 + 2u * n, static_cast<uint16_t>(actors_test::kCommandOrder[n]));
      actors_test::Template(0x8C1B).store(wram::Sprite_Type, kTriggerSpawnType).end().place(*d);
    }
    qel_test::add_routines(m.h, kSpawnRows);
    Ram r = trigger_ram(0x0100);
    if (full) {
      for (uint16_t s = 2; s <= 28; s += 2) r.sw(static_cast<uint16_t>(wram::Sprite_Type + s), 0x77);
    }
    for (const uint16_t base : {0x1595, 0x11A1, 0x109D, 0x0D11, 0x0AE5}) r.sw(static_cast<uint16_t>(base + 6), 0x5A5A);
    const MachineOutcome o = run_both(m, via(kHandler[8]), r, at_record(kTrigger));
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(link(o, kTrigger), 1);
    EXPECT_EQ(w(o, wram::Screen_EffectRequested), 5);
    EXPECT_EQ(w(o, wram::Sprite_Type + 6), full ? 0x77 : kTriggerSpawnType);
    for (const uint16_t base : {0x1595, 0x11A1, 0x109D, 0x0D11, 0x0AE5}) {
      EXPECT_EQ(w(o, static_cast<uint16_t>(base + 6)), full ? 0x5A5A : 0) << std::hex << base;
    }
    EXPECT_EQ(o.db, 0xBD);
  }
}

}  // namespace
