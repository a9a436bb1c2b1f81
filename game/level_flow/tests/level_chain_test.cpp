// A synthetic level started from the game-mode sequencer through the whole
// chain of bodies: the start, restart and re-entry steps, the loaders, the
// per-level reset, the player spawn, the entrance dispatch with the level's
// handler and its placements, and the init finish, up to the first call of
// the level's frame step. The machine must end as in a run that interprets
// everything, every routine of the chain must have run as its body, and
// WRAM must hold what the steps state for the level that starts: the level
// number, the sequencer, the characters on the level's start point as the
// entrance moves and sets them, their animations and a ridden buddy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/level_flow/tests/entrance_fixture.h"
#include "game/level_flow/tests/level_start_fixture.h"
#include "game/tests/fixture_names.h"

namespace {

namespace en = entrance_fixture;
namespace st = level_start_fixture;
using namespace qel_test::fixture_names;

constexpr uint16_t kFrame = st::kFrameStepAddress & 0xFFFF;

// The levels: attribute bit 6 lets a ridden buddy be carried in.
const std::vector<st::Level> kLevels = {
    {0x10, 0x0000, 0x0100, 0x0100, 1}, {0x31, 0x0000, 0x0280, 0x0120, 3},
    {0x44, 0x0040, 0x0500, 0x0090, 4}, {0x52, 0x0000, 0x0040, 0x0100, 5},
};
constexpr uint16_t kBuddySlot = 0x0018;

// The entrance bodies, each recording its entry.
#define LF_ENTERED(name, address) h.add_routine(address, st::Entered<address, name##_M0X0>)
void add_entered_entrance(DiffHarness& h) {
  LF_ENTERED(CODE_8086B1, 0x8086B1);
  LF_ENTERED(CODE_8085B7, 0x8085B7);
  LF_ENTERED(CODE_80855D, 0x80855D);
  LF_ENTERED(CODE_80852C, 0x80852C);
  LF_ENTERED(CODE_808558, 0x808558);
  LF_ENTERED(CODE_B8822B, 0xB8822B);
  LF_ENTERED(CODE_80862B, 0x80862B);
  LF_ENTERED(CODE_808686, 0x808686);
  LF_ENTERED(CODE_8086CF, 0x8086CF);
  LF_ENTERED(CODE_80877B, 0x80877B);
  LF_ENTERED(CODE_808787, 0x808787);
  LF_ENTERED(CODE_8088F8, 0x8088F8);
  LF_ENTERED(CODE_808915, 0x808915);
}
#undef LF_ENTERED

struct ChainCase {
  const char* name;
  uint16_t routine, list, index;    // the sequencer on entry
  std::vector<uint16_t> lists;      // the step table from $80:81E3
  uint16_t player, old_level, destination, request, restart_byte;
  uint16_t status, carried, buddy_type;
  uint16_t level;                   // the level that starts
  std::vector<uint32_t> entrance;   // the entrance bodies entered, in order
  uint16_t frames;                  // calls of the level's frame step
};

// The image of both harnesses: levels, step table, entrance table words,
// and what a test puts into WRAM before the driver runs.
void place_case(DiffHarness& h, const ChainCase& c, bool bodies) {
  st::place_start_chain(h, {0x8086B1, 0x809B9C}, false);
  for (const qel_test::ListingImage* l :
       {&qel_listing::level_flow_entrance_dispatch, &qel_listing::level_flow_entrance_handlers,
        &qel_listing::level_flow_walk_in, &qel_listing::animation_start_variants, &qel_listing::camera_player_slot}) {
    h.place(*l);
  }
  h.place(en::callee_stubs(false) + en::table_entry(0x31, en::kFromLeft) + en::table_entry(0x52, en::kLaunch) +
          en::table_entry(0x44, en::kSpecial));
  st::place_levels(h, kLevels);
  st::place_step_table(h, c.lists);
  if (bodies) {
    st::add_entered_chain(h);
    qel_test::add_routines(h, en::kEntranceRoutines);
    qel_test::add_routines(h, en::kCalleeRoutines);
    add_entered_entrance(h);  // these in place of the plain bodies, recording their entries
  }
  h.on_start([c](CpuState&) {
    st::set16(wram::Level_Number, c.old_level);
    st::set16(st::kDestination, c.destination);
    st::set16(wram::Level_StartProgressCheck, c.request);
    qel_test::set_wram8(st::kRestartLevels + c.old_level, static_cast<uint8_t>(c.restart_byte));
    st::set16(wram::Game_StepRoutine, c.routine);
    st::set16(wram::Game_StepList, c.list);
    st::set16(wram::Game_StepIndex, c.index);
    st::set16(wram::Game_CurrentPlayer, c.player);
    st::set16(wram::Level_StatusFlags, c.status);
    st::set16(st::kBuddyCarried, c.carried);
    st::set16(wram::LevelExit_Word0516, c.buddy_type);
    st::set16(wram::Sprite_FreezeMode, 0x0040);
    // What the work-RAM reset of the start step clears and the re-entry
    // keeps: a buddy's type in the slot the spawn hands out, its
    // attributes, and the entrance's call log.
    en::set_field(wram::Sprite_Type, kBuddySlot, 0x000B);
    en::set_field(wram::Sprite_OamAttr, kBuddySlot, 0x4C00);
    qel_test::clear_live_log();
    // The attributes the player templates give slots 2 and 4, and the slot
    // the actor spawn hands out.
    qel_test::set_wram16(st::kTemplateAttr + 2, 0x1200);
    qel_test::set_wram16(st::kTemplateAttr + 4, 0x0600);
    qel_test::set_wram16(st::kSpawnedSlot, kBuddySlot);
  });
}

TEST(LevelChain, LevelStartsFromTheSequencerThroughTheWholeNativeChainToItsFirstFrame) {
  const std::vector<uint32_t> walk_in = {0x8086B1, 0x80877B, 0x808787, 0x8085B7, 0x80855D, 0x8088F8};
  const std::vector<uint32_t> launch = {0x8086B1, 0x8086CF, 0x8085B7, 0x80855D};
  const std::vector<uint32_t> special = {0x8086B1, 0x808915, 0x80852C, 0x80862B, 0x808686, 0x808558, 0xB8822B};
  const ChainCase cases[] = {
      // The mode switch's list: the start step loads the destination, the
      // partner walks in with the character under control.
      {"start", 0x827B, 0x81E3, 0, {0x827B, kFrame, 0, 0, 0, 0, 0, 0, 0}, 1, 0x10, 0x31, 0, 0, 0x0001, 0, 9, 0x31,
       walk_in, 2},
      // The restart step restarts the list $81E5, whose start step takes
      // the restart level of the map entry's request; the second character
      // under control is launched upward, the partner absent.
      {"restart", 0x822E, 0x81E9, 3, {0, 0x827B, kFrame, 0, 0, 0, 0, 0, 0}, 2, 0x20, 0x31, 1, 0x52, 0x0000, 0, 9, 0x52,
       launch, 1},
      // Re-entry after the restart: the short load of the destination, a
      // buddy of type 11 carried in and mounted in the special entrance.
      {"re-entry", 0x822E, 0x81E9, 3, {0, 0x82CF, kFrame, 0, 0, 0, 0, 0, 0}, 2, 0x10, 0x44, 0, 0, 0x0001, 0x000B,
       0x000B, 0x44, special, 1},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness reference;
    place_case(reference, c, false);
    DiffHarness h;
    place_case(h, c, true);
    const MachineOutcome interpreted = reference.run(st::kDriver, {.way = qel_test::RunWay::Interpreted});
    st::entered().clear();
    const MachineOutcome o = h.run(st::kDriver, {.way = qel_test::RunWay::Interpreted});
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, o), "");
    EXPECT_LT(o.interpreted_instructions, interpreted.interpreted_instructions);

    // The chain as bodies: the spawn, inside it the entrance, then the
    // init finish.
    const std::vector<uint32_t>& e = st::entered();
    const auto spawn = std::find(e.begin(), e.end(), st::kSpawn);
    const auto finish = std::find(e.begin(), e.end(), st::kInitFinish);
    ASSERT_NE(spawn, e.end());
    ASSERT_NE(finish, e.end());
    std::vector<uint32_t> between;
    for (auto it = spawn; it != finish; ++it) {
      if (std::find(c.entrance.begin(), c.entrance.end(), *it) != c.entrance.end()) between.push_back(*it);
    }
    EXPECT_EQ(between, c.entrance);

    // The sequencer reached the level's first frame step; NMI back on.
    EXPECT_EQ(word(o, wram::Level_Number), c.level);
    EXPECT_EQ(word(o, wram::Game_StepRoutine), kFrame);
    EXPECT_EQ(st::args_of(o, st::kFrameStep).size(), c.frames);
    EXPECT_EQ(o.cpu_registers[2], 1);  // NMI on again

    const st::Level* lv = nullptr;
    for (const st::Level& l : kLevels) {
      if (l.number == c.level) lv = &l;
    }
    ASSERT_NE(lv, nullptr);
    const uint16_t active = static_cast<uint16_t>(2 * c.player), partner = active ^ 6;
    const uint16_t ax = lv->start_x, y = lv->start_y;
    const uint16_t aci = static_cast<uint16_t>(active - 2), pci = static_cast<uint16_t>(partner - 2);
    const auto field = [&](uint16_t base, uint16_t slot) { return en::at(o, base, slot); };
    const auto anim = [&](uint16_t n, uint16_t slot) {
      const uint16_t ci = static_cast<uint16_t>(slot - 2);
      return en::Event{static_cast<uint16_t>(en::kAnimStart), static_cast<uint16_t>(ci != 0 ? n + 0x68 : n), slot, ci};
    };
    // Whatever the entrance, both characters stand on the level's start
    // row, and DP $82/$84 are left on the partner.
    EXPECT_EQ(field(wram::Sprite_YPos, active), y);
    EXPECT_EQ(field(wram::Sprite_YPos, partner), y);
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), partner);
    EXPECT_EQ(word(o, wram::Player_CharIndex), pci);
    EXPECT_EQ(field(wram::Sprite_CurrentOamZ, partner), 0x00D8);
    if (std::string(c.name) == "start") {
      EXPECT_EQ(word(o, wram::Level_StartProgressCheck), 0);
      EXPECT_EQ(field(wram::Sprite_State, active), 0x0046);
      EXPECT_EQ(field(wram::Sprite_State, partner), 0x0032);
      EXPECT_EQ(field(wram::Sprite_XPos, active), static_cast<uint16_t>(ax - 80));
      EXPECT_EQ(field(wram::Sprite_XPos, partner), static_cast<uint16_t>(ax - 108));
      EXPECT_EQ(field(wram::Sprite_XSpeed, active), 0x0300);
      EXPECT_EQ(field(wram::Sprite_XSpeed, partner), 0x0300);
      EXPECT_EQ(field(wram::Sprite_Var1375, active), ax);
      EXPECT_EQ(field(wram::Sprite_OamAttr, active), 0x2200);  // priority 2 over the template's bits
      EXPECT_EQ(field(wram::Sprite_OamAttr, partner), 0x2600);
      EXPECT_EQ(word(o, wram::Sprite_FreezeMode), 1);
      EXPECT_EQ(en::events(o), (std::vector<en::Event>{anim(2, active), anim(2, partner)}));
    } else if (std::string(c.name) == "restart") {
      EXPECT_EQ(word(o, wram::Level_StartProgressCheck), 0);
      EXPECT_EQ(word(o, wram::Level_ReturnNumber), 0x0016);
      EXPECT_EQ(field(wram::Sprite_State, active), 0x0047);
      EXPECT_EQ(field(wram::Sprite_YSpeed, active), 0x0C00);
      EXPECT_EQ(field(wram::Sprite_XSpeed, active), 0);
      EXPECT_EQ(field(wram::Sprite_XPos, active), ax);
      EXPECT_EQ(field(wram::Sprite_XPos, partner), ax);
      EXPECT_EQ(field(wram::Sprite_Pose, active), 0);
      EXPECT_EQ(field(wram::Sprite_State, partner), 0x000C);
      EXPECT_EQ(field(wram::Sprite_Pose, partner), 0);
      EXPECT_EQ(field(wram::Sprite_Var11A1, partner), 0);
      EXPECT_EQ(word(o, wram::Sprite_FreezeMode), 8);
      // The player template's type is not 2: animation 9 for the character
      // under control, none for the absent partner.
      EXPECT_EQ(en::events(o), (std::vector<en::Event>{anim(9, active)}));
    } else {
      // The carried buddy: the ride word of the character under control
      // asked for a ride, the spawn gave the buddy its slot.
      EXPECT_EQ(word(o, st::kBuddyCarried), 0);
      EXPECT_EQ(en::at(o, wram::Player_RiddenBuddySlot, aci), kBuddySlot);
      EXPECT_EQ(en::at(o, wram::Player_RiddenBuddySlot, pci), 0);
      EXPECT_EQ(field(wram::Sprite_State, active), 0x0030);
      EXPECT_EQ(field(wram::Sprite_CurrentOamZ, active), 0x00DC);
      EXPECT_EQ(field(wram::Sprite_CurrentOamZ, kBuddySlot), 0x00E4);
      EXPECT_EQ(field(wram::Sprite_Var1375, kBuddySlot), active);
      EXPECT_EQ(field(wram::Sprite_XPos, kBuddySlot), ax);
      EXPECT_EQ(field(wram::Sprite_YPos, kBuddySlot), y);
      EXPECT_EQ(field(wram::Sprite_OamAttr, active), 0x0C00);   // the buddy's palette bits
      EXPECT_EQ(field(wram::Sprite_OamAttr, kBuddySlot), 0x4600);  // the rider's
      EXPECT_EQ(field(wram::Sprite_State, partner), 0x0036);
      EXPECT_EQ(field(wram::Sprite_XPos, partner), ax);
      EXPECT_EQ(word(o, wram::Sprite_FreezeMode), 0x0040);
      // Riding animation $1E + type 11 - 9, then the partner's special one.
      EXPECT_EQ(en::events(o), (std::vector<en::Event>{anim(0x20, active), anim(0x60, partner)}));
      // The buddy spawned from the type-11 template, after the trail reset
      // and before the player palettes.
      std::vector<st::LoggedCall> spawned;
      std::vector<uint16_t> order;
      for (const st::LoggedCall& k : st::logged(o)) {
        if (k.id == st::kSpawnActor) spawned.push_back(k);
        if (k.id == st::kTrail || k.id == st::kSpawnActor || k.id == st::kPlayerPalettes) order.push_back(k.id);
      }
      ASSERT_EQ(spawned.size(), 1u);
      EXPECT_EQ(spawned[0].y, 0x88B7);
      EXPECT_EQ(order, (std::vector<uint16_t>{st::kTrail, st::kSpawnActor, st::kPlayerPalettes}));
    }
  }
}

}  // namespace
