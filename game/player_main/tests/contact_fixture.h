// Shared pieces of the contact and shared-state tests: the two listings with
// their bodies, stubs for the callees of other families that log each call
// with the A it got and the current slot and character index, programmable
// stubs for the hitbox and overlap-scan services, and a run through the
// bodies against the same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "game/player_main/player_main_contact.bodies.h"
#include "game/player_main/player_main_shared_states.bodies.h"
#include "game/player_main/player_main_contact.image.h"
#include "game/player_main/player_main_shared_states.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/player_main/tests/states_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace contact_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kContactRoutines[] = {
#include "game/player_main/player_main_contact.routine_rows.inc"
#include "game/player_main/player_main_shared_states.routine_rows.inc"
};

using states_fixture::hex4;
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t base, uint16_t index = 0) {
  return word(o, static_cast<uint16_t>(base + index));
}

// Callees of other families (24-bit addresses).
constexpr uint32_t kNumberedHitbox = 0xBBA4C8, kOverlapScan = 0xBBA58D, kSetAnimation = 0xBE80A4;
constexpr uint32_t kChainReward = 0xBFFA6C, kSpawnEffect = 0xB5802F;
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kPhysicsChain = 0xBF8584;
constexpr uint32_t kGroundPush = 0xBFA555, kEmbedded = 0xBFA4B7, kStateRequests = 0xBF876C;

// What the programmable stubs hand back: the scan's carry (bit 0), slot
// ($88) and candidate top ($B0); the box's bottom edge ($AC); the carry of
// the hit-event and input stubs.
constexpr uint16_t kScanHit = 0x1E80, kScanSlot = 0x1E82, kScanTop = 0x1E84, kBoxBottom = 0x1E86;
constexpr uint16_t kHitCarry = 0x1E88, kInputCarry = 0x1E8A;

// The call log of the player-state tests: each call's id (the callee's
// address, low word), A, DP $82 and DP $84.
using states_fixture::Call;
using states_fixture::calls;
using states_fixture::kLog;
using states_fixture::kLogIndex;

// A stub at `address` (24 bits) that logs its call, runs `extra` and
// returns by RTL (`far`) or RTS (states_fixture::stub); `log_y`: the Y it
// got is logged in the place of A.
inline std::string logging_stub(uint32_t address, bool far, const std::string& extra = "", bool log_y = false) {
  if (!log_y) return states_fixture::stub(address, far, extra);
  return qel_test::stub_source({.at = address,
                                .near = !far,
                                .logs = {qel_test::kLogY, qel_test::log_dp(0x82), qel_test::log_dp(0x84)},
                                .work = extra,
                                .spoils = qel_test::kSpoilAll},
                               states_fixture::kPlaces);
}

// Stubs for every callee of both listings. The hitbox stub writes the box's
// bottom edge and returns as the hitbox entries do, the animation start as
// the starts do (states_fixture::hitbox_stub, anim_start_stub), the scan stub its slot, candidate top and carry; the effect
// spawn logs its Y (the template) as its A; the hit-event and input stubs
// return the carry they are given; the physics chain returns as its core
// does (states_fixture::chain_stub).
inline std::string callee_stubs() {
  const auto carry_from = [](uint16_t cell) { return "LDA $" + hex4(cell) + "; LSR A"; };
  std::string s;
  s += states_fixture::hitbox_stub(kNumberedHitbox, "LDA $" + hex4(kBoxBottom) + "; STA $AC");
  s += logging_stub(kOverlapScan, true,
                    "LDA $" + hex4(kScanSlot) + "; STA $88; LDA $" + hex4(kScanTop) + "; STA $B0; " + carry_from(kScanHit));
  s += states_fixture::anim_start_stub(kSetAnimation);
  s += logging_stub(kChainReward, false);
  s += logging_stub(kSpawnEffect, true, "", true);
  s += logging_stub(kHitEvents, false, carry_from(kHitCarry));
  s += logging_stub(kProcessInput, false, carry_from(kInputCarry));
  s += states_fixture::chain_stub(kPhysicsChain);
  for (const uint32_t a : {kGroundPush, kEmbedded, kStateRequests}) s += logging_stub(a, false);
  return s;
}

// A test of some listings of this folder with every body of theirs, and the
// stand-ins for their callees in `stubs` (after the kit's logger); its
// routines are entered by `kEntryKind` unless a run names another way.
template <uint8_t kEntryKind>
class ListingsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::string stubs;
  // The direct-page scratch that stubs placed as text leave spoiled: every
  // run from the pattern allows it.
  std::vector<qel_test::Cells> stub_scratch;

  ListingsTest(std::span<const qel_test::RoutineRow> routines,
               std::initializer_list<const qel_test::ListingImage*> listings, std::string callee_stubs,
               std::initializer_list<uint64_t> cut_offsets)
      : stubs(std::move(callee_stubs)), routines_(routines), listings_(listings), cut_offsets_(cut_offsets) {}

  void SetUp() override {
    qel_test::reset_runtime();
    for (const qel_test::RoutineRow& r : routines_) {
      h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
    }
  }

  void place_all(DiffHarness& d) const {
    for (const qel_test::ListingImage* l : listings_) d.place(*l);
    d.place(qel_test::logger_source(states_fixture::kPlaces) + stubs);
  }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kEntryKind) {
    place_all(h);
    return boot_test::run_against_code(h, [this](DiffHarness& d) { place_all(d); }, start, entry,
                                       {.call_kind = kind});
  }

  // The same run from work RAM filled with the pattern: every change must
  // be declared in `d` (states_fixture::StatesTest::run_declared).
  MachineOutcome run_declared(uint32_t entry, const std::function<void(CpuState&)>& start,
                              const qel_test::DeclaredChanges& d, uint8_t kind = kEntryKind) {
    place_all(h);
    const MachineOutcome o = boot_test::run_against_code(h, [this](DiffHarness& r) { place_all(r); },
                                                         states_fixture::with_empty_log(start), entry,
                                                         {.call_kind = kind, .patterned = true});
    qel_test::DeclaredChanges all = states_fixture::with_log_places(d);
    all.scratch.insert(all.scratch.end(), stub_scratch.begin(), stub_scratch.end());
    EXPECT_EQ(qel_test::undeclared_changes(h, o, all), "");
    return o;
  }

  // Frame deadlines at every cut offset end as the whole interpreted run;
  // the first cut (offset 0) yields at the routine's entry.
  void expect_cuts(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kEntryKind) {
    place_all(h);
    h.on_start(start);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, cut_offsets_, {.call_kind = kind});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }

 private:
  std::span<const qel_test::RoutineRow> routines_;
  std::vector<const qel_test::ListingImage*> listings_;
  std::vector<uint64_t> cut_offsets_;
};

// A test with both listings, the callee stubs and every body of the two
// listings, entered by JSR.
class ContactTest : public ListingsTest<kCallKindJsr> {
 protected:
  ContactTest()
      : ListingsTest(kContactRoutines, {&qel_listing::player_main_contact, &qel_listing::player_main_shared_states},
                     callee_stubs(), {0, 1, 20, 60, 120, 200, 320, 500}) {
    stub_scratch = states_fixture::chain_scratch();
  }
};

// A named change to a test's default scene, for a table of cases.
template <class Scene>
struct SceneCase {
  const char* name;
  std::function<void(Scene&)> change;
};

// The default scene with the change of the case named `name` in `table`.
template <class Scene>
Scene scene_named(const std::vector<SceneCase<Scene>>& table, const std::string& name) {
  Scene s;
  for (const SceneCase<Scene>& c : table) {
    if (c.name == name) c.change(s);
  }
  return s;
}

}  // namespace contact_fixture
