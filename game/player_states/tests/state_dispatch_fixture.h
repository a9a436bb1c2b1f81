// Shared pieces of the tests that reach the player state handlers the way
// the game does, through a character's main and the shared player main's
// jump through the state table: the situations a table of cases puts the
// character in, the state of a handler, every handler run in every
// situation for both characters, and the scan for a deadline that meets a
// routine at its entry.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "game/player_main/tests/mains_fixture.h"
#include "game/player_main/tests/states_fixture.h"
#include "game/tests/fixture_names.h"
#include "testsupport/test_env.h"

namespace state_dispatch {

using mains_fixture::Character;
using namespace qel_test::fixture_names;

// Where a table of cases puts the character (each test file takes those
// its handlers tell apart and gives each its set-up).
enum class Situation { Ground, Air, Riding, Rope, VerticalRope, SwingingRope, Ledge, Hit };

inline const char* name(Situation s) {
  switch (s) {
    case Situation::Ground: return "on the ground";
    case Situation::Air: return "in the air";
    case Situation::Riding: return "riding";
    case Situation::Rope: return "on a rope";
    case Situation::VerticalRope: return "on a vertical rope";
    case Situation::SwingingRope: return "on a swinging rope";
    case Situation::Ledge: return "at a ledge";
    case Situation::Hit: return "hit";
  }
  return "";
}

// The slots of the ridden buddy and of the rope in the situations.
constexpr uint16_t kSituationBuddy = 0x0010, kSituationRope = 0x0020;

// What the handlers' situations have in common: the contact flags ($0101
// on the ground, riding and at a ledge, none in the air), the Y speed (none
// on the ground, `air_y_speed` in the air, $0020 climbing the vertical
// rope), the ridden buddy (type $09) in the character's buddy word, the
// rope (type $30, $31 the swinging one) attached on either rope.
inline void set_situation_basics(uint16_t slot, Situation s, uint16_t air_y_speed) {
  using states_fixture::set16;
  using states_fixture::set_field;
  set_field(wram::Sprite_Type, kSituationRope, 0x30);
  switch (s) {
    case Situation::Ground:
      set_field(wram::Sprite_ContactFlags, slot, 0x0101);
      set_field(wram::Sprite_YSpeed, slot, 0);
      break;
    case Situation::Air:
      set_field(wram::Sprite_ContactFlags, slot, 0x0000);
      set_field(wram::Sprite_YSpeed, slot, air_y_speed);
      break;
    case Situation::Riding:
      set_field(wram::Sprite_ContactFlags, slot, 0x0101);
      set_field(wram::Buddy_Slot1, static_cast<uint16_t>(slot - 2), kSituationBuddy);
      set_field(wram::Sprite_Type, kSituationBuddy, 0x09);
      break;
    case Situation::VerticalRope:
      set16(wram::Player_AttachedSlot, kSituationRope);
      set_field(wram::Sprite_YSpeed, slot, 0x0020);
      break;
    case Situation::SwingingRope:
      set16(wram::Player_AttachedSlot, kSituationRope);
      set_field(wram::Sprite_Type, kSituationRope, 0x31);
      break;
    case Situation::Ledge:
      set_field(wram::Sprite_ContactFlags, slot, 0x0101);
      break;
    default:
      break;
  }
}

// The state whose table word is `handler` (the table lists the handlers in
// address order).
inline uint16_t state_of(uint16_t handler) {
  const auto& hs = mains_fixture::kHandlers;
  return static_cast<uint16_t>(std::find(hs.begin(), hs.end(), handler) - hs.begin());
}

// The character in `slot` in `state`, as a situation has it.
using SituationSetUp = void (*)(uint16_t slot, uint16_t state, Situation s);

// For both characters, each of `handlers` in each of `situations` reached
// through the main (expect_dispatched_handler_ends_as_interpreter with the
// deadlines `offsets`); `check` then reads the run with the bodies.
template <size_t N>
void expect_every_handler_ends_as_interpreter(
    void (*place)(DiffHarness&), const qel_test::RoutineRow (&own)[N], std::span<const uint16_t> handlers,
    std::span<const Situation> situations, SituationSetUp situation, const std::vector<uint64_t>& offsets,
    const std::function<void(const Character&, const MachineOutcome&)>& check = {}) {
  for (const Character ch : {mains_fixture::kLead, mains_fixture::kSecond}) {
    for (const uint16_t handler : handlers) {
      for (const Situation s : situations) {
        SCOPED_TRACE(testing::Message() << "handler $" << mains_fixture::hex4(handler) << " " << name(s) << " slot "
                                        << ch.slot);
        const uint16_t state = state_of(handler);
        const MachineOutcome native = mains_fixture::expect_dispatched_handler_ends_as_interpreter(
            place, own, ch, [&ch, state, s, situation](CpuState&) { situation(ch.slot, state, s); }, offsets);
        if (check) check(ch, native);
      }
    }
  }
}

// Deadlines from `from` cycles after the main's entry of `ch`, every
// `step` up to `limit`, until a cut yields at $BF:`entry` (the handler's
// routines `own` as bodies, `start` setting up WRAM). With `as_whole`,
// every cut that yields there ends as the whole interpreted run. True when
// one did.
template <size_t N>
bool cut_yields_at(void (*place)(DiffHarness&), const qel_test::RoutineRow (&own)[N], const Character& ch,
                   const std::function<void(CpuState&)>& start, uint16_t entry, uint64_t from, uint64_t step,
                   uint64_t limit, bool as_whole = false) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, mains_fixture::kMainRoutines);
  qel_test::add_routines(h, own);
  h.on_start(start);
  MachineOutcome whole;
  if (as_whole) whole = h.run(ch.main, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
  const uint64_t at0 = h.entry_clock(ch.main, kCallKindJsl);
  bool seen = false;
  for (uint64_t offset = from; offset < limit && !seen; offset += step) {
    const MachineOutcome cut =
        h.run(ch.main, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl, .deadline = at0 + offset});
    EXPECT_TRUE(cut.finished) << "deadline entry+" << offset;
    if (!cut.finished) return false;
    for (const uint32_t y : cut.yields) seen = seen || (y & 0xFFFFFF) == (0xBF0000u | entry);
    if (seen && as_whole) {
      MachineOutcome expected = whole;
      expected.cycles = cut.cycles;
      EXPECT_EQ(qel_test::outcome_diff(expected, cut), "");
    }
  }
  return seen;
}

// The image of a dispatch test: the mains, the handlers' `listings`, the
// stubs' logger with `stubs`, and the state table in address order.
inline void place_handlers(DiffHarness& h, std::span<const qel_test::ListingImage* const> listings,
                           const std::string& stubs) {
  h.place(qel_listing::player_main_mains);
  for (const qel_test::ListingImage* l : listings) h.place(*l);
  h.place(states_fixture::logger() + stubs + mains_fixture::table_source(mains_fixture::kHandlers));
}

// The deadlines, in cycles after the main's entry, at which every handler
// in every situation is cut.
inline const std::vector<uint64_t> kHandlerDeadlines = {0, 1, 40, 200, 450, 470, 520, 600, 800, 1200, 2000, 3000};

// A routine's entry and the handler whose frame reaches it.
struct Reach {
  uint16_t entry, handler;
};

// Each handler reaching its own entry.
inline std::vector<Reach> handler_entries(std::span<const uint16_t> handlers) {
  std::vector<Reach> reaches;
  for (const uint16_t handler : handlers) reaches.push_back({handler, handler});
  return reaches;
}

// For each of `characters` and each of `reaches`, with the character on the
// ground in the handler's state: scanning the deadline every `step` cycles
// from 32 on up to `limit` finds a cut that yields at the entry (with
// `as_whole`, each such cut ending as the whole interpreted run).
template <size_t N>
void expect_a_cut_yields_at_each_entry(void (*place)(DiffHarness&), const qel_test::RoutineRow (&own)[N],
                                       std::initializer_list<Character> characters, const std::vector<Reach>& reaches,
                                       SituationSetUp situation, uint64_t step, uint64_t limit,
                                       bool as_whole = false) {
  for (const Character& ch : characters) {
    for (const Reach& r : reaches) {
      SCOPED_TRACE(testing::Message() << "entry $" << mains_fixture::hex4(r.entry) << " of handler $"
                                      << mains_fixture::hex4(r.handler) << " slot " << ch.slot);
      EXPECT_TRUE(cut_yields_at(
          place, own, ch,
          [&ch, &r, situation](CpuState&) { situation(ch.slot, state_of(r.handler), Situation::Ground); }, r.entry,
          32, step, limit, as_whole));
    }
  }
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

}  // namespace state_dispatch
