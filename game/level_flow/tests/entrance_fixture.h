// Shared helpers of the entrance tests (the dispatch and placement routines,
// the entrance handlers and the walk-in steps): logging stubs for the
// animation start and the actor spawn, a scene of both player characters on
// the start point, and a model of the entrance written from its stated
// steps, against which the machine the bodies leave is compared. Every run
// is the bodies against the same image run wholly by the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "game/animation/animation_start_variants.image.h"
#include "game/animation/animation_start_variants.bodies.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/level_flow/level_flow_entrance_dispatch.bodies.h"
#include "game/level_flow/level_flow_entrance_handlers.bodies.h"
#include "game/level_flow/level_flow_walk_in.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/level_flow/level_flow_entrance_dispatch.image.h"
#include "game/level_flow/level_flow_entrance_handlers.image.h"
#include "game/level_flow/level_flow_walk_in.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/listing_image.h"
#include "testsupport/stub_source.h"
#include "testsupport/test_env.h"

namespace entrance_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kEntranceRoutines[] = {
#include "game/level_flow/level_flow_entrance_dispatch.routine_rows.inc"
#include "game/level_flow/level_flow_entrance_handlers.routine_rows.inc"
#include "game/level_flow/level_flow_walk_in.routine_rows.inc"
};
// The callees with bodies on which the entrance relies: the slot of the
// character under control and the player animation numbering.
inline const qel_test::RoutineRow kCalleeRoutines[] = {
#include "game/animation/animation_start_variants.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
};

// Entries.
constexpr uint32_t kSpecialActive = 0x80852C, kSpecialPartnerNear = 0x808558, kPartner = 0x80855D,
                   kActive = 0x8085B7, kMount = 0x80862B, kTemplate = 0x808686, kDispatch = 0x8086B1,
                   kSpecialPartner = 0xB8822B;
constexpr uint32_t kLaunch = 0x8086CF, kFromRight = 0x808725, kRide9 = 0x808733, kRide11 = 0x80873F,
                   kRide10 = 0x80874B, kRide12 = 0x808757, kBuddyState = 0x808761, kRideSetUp = 0x80876D,
                   kFromLeft = 0x80877B, kSlow2 = 0x808810, kSlow1 = 0x808818, kStand = 0x8088E2,
                   kSpecial = 0x808915;
constexpr uint32_t kFastWalkIn = 0x808787, kSlowWalkIn = 0x80881E, kCount = 0x808894, kExtraActor = 0x8088F8;
constexpr uint32_t kHandlers[] = {kLaunch, kFromRight, kRide9,  kRide11, kRide10, kRide12,
                                  kFromLeft, kSlow2,  kSlow1, kStand,  kSpecial};

// Callees of other subsystems.
constexpr uint32_t kAnimStart = 0xBE80AF, kSpawn = 0xB5804C;
constexpr uint32_t kEntranceTable = 0xBFFD60;

using qel_test::hex_word;
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t at(const MachineOutcome& o, uint16_t base, uint16_t index = 0) {
  return word(o, static_cast<uint16_t>(base + index));
}

// The call log (the kit's): per call the stub's id (the low word of its
// address), A, X, Y, DP $82, DP $84; a callee logs 0 for a register the text
// hands it nothing in (the animation start takes A, the spawn Y).
inline const std::vector<qel_test::Logged> kCallWords = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY,
                                                         qel_test::log_dp(0x82), qel_test::log_dp(0x84)};
inline const qel_test::Logged kNoArgument{"LDA #$0000"};
inline const std::vector<qel_test::Logged> kAnimationWords = {qel_test::kLogA, kNoArgument, kNoArgument,
                                                              qel_test::log_dp(0x82), qel_test::log_dp(0x84)};
inline const std::vector<qel_test::Logged> kSpawnWords = {kNoArgument, kNoArgument, qel_test::kLogY,
                                                          qel_test::log_dp(0x82), qel_test::log_dp(0x84)};
// The spawn stub's queue: the index at kSpawnIndex, the slots it hands out
// (0: none free) from kSpawnQueue.
constexpr uint16_t kSpawnIndex = 0x1E80, kSpawnQueue = 0x1E82;
// What a handler stub saw of the data bank.
constexpr uint16_t kSeenBank = 0x1E90;

struct Call {
  uint16_t id, a, x, y, slot, ci;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)
inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

// What the entrance asks of its callees: an animation start (the number
// the start got, with the second character's offset) or a spawn (the
// template), with the slot and character index in DP $82/$84.
struct Event {
  uint16_t id, value, slot, ci;
  bool operator==(const Event&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << hex_word(e.id) << " " << hex_word(e.value) << " $82=" << hex_word(e.slot)
            << " $84=" << hex_word(e.ci) << "}";
}
inline std::vector<Event> events(const MachineOutcome& o) {
  std::vector<Event> out;
  for (const Call& c : calls(o)) {
    if (c.id == static_cast<uint16_t>(kAnimStart)) out.push_back({c.id, c.a, c.slot, c.ci});
    if (c.id == static_cast<uint16_t>(kSpawn)) out.push_back({c.id, c.y, c.slot, c.ci});
  }
  return out;
}

// The stubs of the callees of other subsystems, with the kit's logger.
// - The animation start (where the player animation numbering runs on
//   into): logs, leaves the data bank at $BE and X on the slot in DP $82, as
//   the engine does, and spoils A, Y and the carry. Its code stands apart,
//   as the numbering's bytes leave too little room at its address.
// - The actor spawn: logs, hands out the next slot of its queue in DP $86
//   (the carry set for a 0, no slot free) with A = 0, the data bank $B5 on
//   success ("Success: carry clear, new slot offset in Sprite_NewSlot, A =
//   0, direct page 0, data bank $B5"; on failure "DB unchanged"), and spoils
//   X and Y.
inline std::string callee_stubs(bool with_spawn = true) {
  std::string s = qel_test::logger_source();
  s += qel_test::stub_source_apart({.at = kAnimStart,
                                    .logs = kAnimationWords,
                                    .work = " PEA $BEBE; PLB; PLB; LDX $82",
                                    .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry});
  if (!with_spawn) return s;
  s += qel_test::stub_source({.at = kSpawn,
                              .logs = kSpawnWords,
                              .work = " LDX $" + hex_word(kSpawnIndex) + "; LDA $" + hex_word(kSpawnQueue) +
                                      ",X; STA $86; INX; INX; STX $" + hex_word(kSpawnIndex) +
                                      "; LDA $86; BEQ spawn_none; LDA #$0000; PEA $B5B5; PLB; PLB; CLC; BRA done\n"
                                      "spawn_none: SEC",
                              .spoils = qel_test::kSpoilX | qel_test::kSpoilY});
  return s;
}

// A handler that only logs (and keeps the data bank it found) and returns.
inline std::string logging_handler(uint32_t address) {
  return qel_test::stub_source({.at = address,
                                .near = true,
                                .logs = kCallWords,
                                .work = " PHA; PHB; PHB; PLA; AND #$00FF; STA $" + hex_word(kSeenBank) + "; PLA",
                                .spoils = qel_test::kSpoilX | qel_test::kSpoilY});
}

// The entrance table word of a level.
inline std::string table_entry(uint16_t level, uint32_t handler) {
  return qel_test::words_source(kEntranceTable + 2u * level, {static_cast<uint16_t>(handler)});
}

// ---- the scene --------------------------------------------------------------

struct Slot {
  uint16_t state = 0, oamz = 0, pose = 0, dpose = 0, timer = 0, x = 0, y = 0, xspeed = 0, yspeed = 0, txspeed = 0,
           attr = 0, link = 0, type = 0;
  bool operator==(const Slot&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Slot& s) {
  return os << "{state " << hex_word(s.state) << " z " << hex_word(s.oamz) << " pose " << hex_word(s.pose) << "/" << hex_word(s.dpose)
            << " timer " << hex_word(s.timer) << " pos " << hex_word(s.x) << "," << hex_word(s.y) << " speed " << hex_word(s.xspeed)
            << "," << hex_word(s.yspeed) << " target " << hex_word(s.txspeed) << " attr " << hex_word(s.attr) << " $1375 "
            << hex_word(s.link) << " type " << hex_word(s.type) << "}";
}

struct Scene {
  uint16_t player = 1;       // Game_CurrentPlayer
  uint16_t level = 0x0020;   // Level_Number
  uint16_t level_type = 0;   // Level_Type
  bool present = true;       // bit 0 of $0579
  uint16_t status_other = 0x0140;  // the other bits of $0579
  uint16_t ride[2] = {0, 0};       // $0512, $0514 on entry
  uint16_t buddy_type = 0x0009;    // $0516 on entry
  uint16_t start_x = 0x0300, start_y = 0x0180;
  uint16_t shift_4 = 0;  // slot 4 this far right of the start point on entry
  uint16_t char_type[2] = {0x0001, 0x0002};
  uint16_t char_attr[2] = {0x3A12, 0x0C34};
  // The slots the spawn hands out, in order (0: none free), and the type
  // and attributes their templates gave them.
  std::vector<uint16_t> spawns = {0x0010, 0x0012};
  uint16_t spawn_type = 0x000A;
  uint16_t spawn_attr = 0x4B56;
};

// Every slot the scene sets and the tests look at.
inline std::vector<uint16_t> scene_slots(const Scene& s) {
  std::vector<uint16_t> out = {0, 2, 4};
  for (const uint16_t v : s.spawns) {
    if (v != 0 && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

inline Slot initial_slot(const Scene& s, uint16_t slot) {
  Slot r;
  const uint16_t k = slot;
  r.state = 0x0003;
  r.oamz = 0x00C0;
  r.pose = static_cast<uint16_t>(0x0110 + k);
  r.dpose = static_cast<uint16_t>(0x0220 + k);
  r.timer = static_cast<uint16_t>(0x0330 + k);
  r.xspeed = static_cast<uint16_t>(0x0440 + k);
  r.yspeed = static_cast<uint16_t>(0x0550 + k);
  r.txspeed = static_cast<uint16_t>(0x0660 + k);
  r.link = static_cast<uint16_t>(0x0770 + k);
  if (slot == 2 || slot == 4) {
    r.x = static_cast<uint16_t>(s.start_x + (slot == 4 ? s.shift_4 : 0));
    r.y = s.start_y;
    r.type = s.char_type[slot / 2 - 1];
    r.attr = s.char_attr[slot / 2 - 1];
  } else if (slot == 0) {
    r.x = 0x7F00;  // what the carrier words held before the entrance
    r.y = 0x7E00;
    r.attr = 0x1111;
  } else {
    r.x = static_cast<uint16_t>(0x0880 + k);
    r.y = static_cast<uint16_t>(0x0990 + k);
    r.type = s.spawn_type;
    r.attr = s.spawn_attr;
  }
  return r;
}

// Each word of a Slot with the field array it lives in.
inline constexpr std::pair<uint16_t, uint16_t Slot::*> kSlotFields[] = {
    {wram::Sprite_State, &Slot::state},         {wram::Sprite_CurrentOamZ, &Slot::oamz},
    {wram::Sprite_Pose, &Slot::pose},           {wram::Sprite_DisplayedPose, &Slot::dpose},
    {wram::Sprite_Var11A1, &Slot::timer},       {wram::Sprite_XPos, &Slot::x},
    {wram::Sprite_YPos, &Slot::y},              {wram::Sprite_XSpeed, &Slot::xspeed},
    {wram::Sprite_YSpeed, &Slot::yspeed},       {wram::Sprite_TargetXSpeed, &Slot::txspeed},
    {wram::Sprite_OamAttr, &Slot::attr},        {wram::Sprite_Var1375, &Slot::link},
    {wram::Sprite_Type, &Slot::type},
};

inline void write_slot(uint16_t slot, const Slot& v) {
  for (const auto& [base, word] : kSlotFields) set_field(base, slot, v.*word);
}

inline Slot read_slot(const MachineOutcome& o, uint16_t slot) {
  Slot r;
  for (const auto& [base, word] : kSlotFields) r.*word = at(o, base, slot);
  return r;
}

// The scene into WRAM, with DP $82/$84 on `slot` (the routines under test
// enter with them set; the dispatch sets them itself).
inline void apply(const Scene& s, uint16_t slot = 0) {
  for (const uint16_t k : scene_slots(s)) write_slot(k, initial_slot(s, k));
  set16(wram::Game_CurrentPlayer, s.player);
  set16(wram::Level_Number, s.level);
  set16(wram::Level_Type, s.level_type);
  set16(wram::Level_StatusFlags, static_cast<uint16_t>(s.status_other | (s.present ? 1 : 0)));
  set16(wram::Player_RiddenBuddySlot, s.ride[0]);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + 2), s.ride[1]);
  set16(wram::LevelExit_Word0516, s.buddy_type);
  set16(wram::Sprite_FreezeMode, 0x0040);
  set16(wram::Player_RequestedAnimation, 0x0EEE);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + 2), 0x0DDD);
  set16(wram::Sprite_CurrentSlot, slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(slot - 2));
  set16(wram::Sprite_NewSlot, 0x0BAD);
  set16(kSpawnIndex, 0);
  for (size_t i = 0; i < s.spawns.size(); ++i) set16(static_cast<uint16_t>(kSpawnQueue + 2 * i), s.spawns[i]);
  set16(static_cast<uint16_t>(kSpawnQueue + 2 * s.spawns.size()), 0);
  qel_test::clear_live_log();
}

// ---- the model of the entrance, from its stated steps --------------------

struct Model {
  std::map<uint16_t, Slot> slot;
  uint16_t ride[2] = {0, 0};  // by character index / 2
  uint16_t buddy_type = 0, freeze = 0x0040, cur = 0, ci = 0, new_slot = 0x0BAD;
  uint16_t requested[2] = {0x0EEE, 0x0DDD};
  uint16_t gcp = 1, level = 0, level_type = 0;
  bool present = true;
  std::vector<uint16_t> queue;
  size_t next = 0;
  std::vector<Event> log;

  explicit Model(const Scene& s, uint16_t slot_in = 0)
      : buddy_type(s.buddy_type), cur(slot_in), ci(static_cast<uint16_t>(slot_in - 2)), gcp(s.player),
        level(s.level), level_type(s.level_type), present(s.present), queue(s.spawns) {
    for (const uint16_t k : scene_slots(s)) slot[k] = initial_slot(s, k);
    ride[0] = s.ride[0];
    ride[1] = s.ride[1];
  }

  uint16_t& ride_of(uint16_t char_index) { return ride[(char_index / 2) & 1]; }
  uint16_t active_slot() const { return (gcp == 1 || gcp == 2) ? static_cast<uint16_t>(2 * gcp) : 2; }

  // The player animation start: the number kept as requested, plus $68 for
  // the second character.
  void animation(uint16_t n) {
    requested[(ci / 2) & 1] = n;
    log.push_back({static_cast<uint16_t>(kAnimStart), static_cast<uint16_t>(ci != 0 ? n + 0x68 : n), cur, ci});
  }
  // The riding animation: plus the ridden buddy's type minus 9.
  void riding_animation(uint16_t base) {
    animation(static_cast<uint16_t>(base + slot[ride_of(ci)].type - 9));
  }
  void spawn(uint16_t templ) {
    log.push_back({static_cast<uint16_t>(kSpawn), templ, cur, ci});
    new_slot = next < queue.size() ? queue[next] : 0;
    ++next;
  }

  static uint16_t template_of(uint16_t type) {
    switch (type) {
      case 10: return 0x888B;
      case 11: return 0x88B7;
      case 12: return 0x88E3;
      default: return 0x885F;
    }
  }

  void mount() {
    const uint16_t rider = cur;
    spawn(template_of(buddy_type));
    ride_of(ci) = new_slot;
    const uint16_t b = new_slot;
    slot[b].link = rider;
    const uint16_t rider_attr = slot[rider].attr;
    slot[rider].attr = static_cast<uint16_t>((rider_attr & ~0x0E00) | (slot[b].attr & 0x0E00));
    slot[b].x = slot[rider].x;
    slot[b].y = slot[rider].y;
    slot[b].attr = static_cast<uint16_t>((slot[b].attr & ~0x0E00) | (rider_attr & 0x0E00));
    slot[rider].oamz = 0x00DC;
    slot[b].oamz = 0x00E4;
    riding_animation(0x001E);
  }

  void place_active(uint16_t variant) {
    ci = static_cast<uint16_t>(cur - 2);
    Slot& me = slot[cur];
    if (ride_of(ci) != 0) {
      me.state = variant == 1 ? 0x0031 : variant == 3 ? 0x0046 : 0x0014;
      mount();
      return;
    }
    me.oamz = 0x00E4;
    switch (variant) {
      case 1: me.state = 0x0031; animation(3); break;
      case 2: me.state = 0x0041; animation(3); break;
      case 3: me.state = 0x0046; animation(2); break;
      default: animation(me.type == 2 ? 1 : 9); break;
    }
  }

  void partner_absent(Slot& me) {
    me.pose = 0;
    me.dpose = 0;
    me.timer = 0;
    me.state = 0x000C;
  }

  void place_partner(uint16_t variant) {
    ci = static_cast<uint16_t>(cur - 2);
    Slot& me = slot[cur];
    me.oamz = 0x00D8;
    if (!present) return partner_absent(me);
    if (variant == 1 || variant == 3) {
      me.state = 0x0032;
      animation(variant == 1 ? 3 : 2);
    } else {
      me.state = 0x0002;
      animation(1);
    }
  }

  void special_active() {
    ci = static_cast<uint16_t>(cur - 2);
    if (ride_of(ci) != 0) {
      slot[cur].state = 0x0030;
      mount();
      return;
    }
    slot[cur].state = 0x002B;
    animation(0x0060);
    slot[cur].oamz = 0x00E4;
  }

  void special_partner() {
    ci = static_cast<uint16_t>(cur - 2);
    Slot& me = slot[cur];
    me.oamz = 0x00D8;
    if (!present) return partner_absent(me);
    me.state = 0x0036;
    animation(0x0060);
  }

  void to_partner() { cur ^= 6; }

  static void priority2(Slot& s) { s.attr = static_cast<uint16_t>((s.attr & 0xCFFF) | 0x2000); }

  void extra_actor() {
    if (level == 0x38) spawn(0x8DF9);
    if (level == 0x3B) spawn(0x8E21);
  }

  uint16_t walk_count() const {
    if (level_type == 4) return 0x30;
    if (level_type == 8) return 0x70;
    if (level_type != 0) return level == 0x33 ? 0x50 : 0x40;
    switch (level) {
      case 0x16: return 0x80;
      case 0x6C: return 0x90;
      case 0x0C:
      case 0x17: return 0x60;
      default: return 0x40;
    }
  }

  void walk_tail(uint16_t a, uint16_t p) {
    priority2(slot[a]);
    priority2(slot[p]);
    if (ride_of(static_cast<uint16_t>(a - 2)) != 0) priority2(slot[ride_of(static_cast<uint16_t>(a - 2))]);
    freeze = 1;
  }

  void fast_walk_in() {
    place_active(3);
    to_partner();
    place_partner(3);
    extra_actor();
    const uint16_t a = active_slot(), p = a ^ 6;
    const uint16_t offset = slot[0].x, speed = slot[0].xspeed;
    slot[a].link = slot[a].x;
    slot[a].xspeed = slot[p].xspeed = speed;
    slot[a].yspeed = slot[p].yspeed = 0;
    slot[a].x = static_cast<uint16_t>(slot[a].x - offset);
    slot[p].x = static_cast<uint16_t>((speed & 0x8000) ? slot[a].x + 28 : slot[a].x - 28);
    walk_tail(a, p);
  }

  void slow_walk_in() {
    to_partner();
    place_partner(1);
    extra_actor();
    const uint16_t a = active_slot(), p = a ^ 6;
    slot[a].link = walk_count();
    slot[a].x = static_cast<uint16_t>(slot[a].x - 64);
    slot[p].x = static_cast<uint16_t>(slot[a].x - 28);
    slot[a].xspeed = slot[p].xspeed = 0x0100;
    slot[a].yspeed = slot[p].yspeed = 0;
    walk_tail(a, p);
  }

  void special() {
    special_active();
    to_partner();
    ci = static_cast<uint16_t>(cur - 2);
    special_partner();
    slot[cur].oamz = 0x00D8;
  }

  void riding_entrance(uint16_t type, void (Model::*entrance)()) {
    const uint16_t y = static_cast<uint16_t>(cur - 2);
    buddy_type = type;
    ride_of(y) = 1;
    (this->*entrance)();
    slot[ride_of(y)].state = 0x0007;
  }

  void from_right() {
    slot[0].x = 0xFFB0;
    slot[0].xspeed = 0xFD00;
    fast_walk_in();
  }
  void from_left() {
    slot[0].x = 0x0050;
    slot[0].xspeed = 0x0300;
    fast_walk_in();
  }

  void launch() {
    freeze = 8;
    place_active(0);
    Slot& me = slot[cur];
    me.state = 0x0047;
    me.xspeed = 0;
    me.txspeed = 0;
    me.yspeed = 0x0C00;
    me.pose = 0;
    me.dpose = 0;
    if (ride_of(ci) != 0) {
      slot[ride_of(ci)].pose = 0;
      slot[ride_of(ci)].dpose = 0;
    }
    to_partner();
    ci = static_cast<uint16_t>(cur - 2);
    place_partner(0);
    slot[cur].pose = 0;
    slot[cur].dpose = 0;
    slot[cur].state = 0x000C;
  }

  void stand() {
    place_active(0);
    to_partner();
    place_partner(0);
    extra_actor();
  }

  // A handler entered with DP $82/$84 on the character under control.
  void handler(uint32_t h) {
    switch (h) {
      case kLaunch: return launch();
      case kFromRight: return from_right();
      case kFromLeft: return from_left();
      case kRide9: return riding_entrance(9, &Model::from_left);
      case kRide11: return riding_entrance(11, &Model::from_right);
      case kRide10: return riding_entrance(10, &Model::from_left);
      case kRide12: return riding_entrance(12, &Model::special);
      case kSlow2: place_active(2); return slow_walk_in();
      case kSlow1: place_active(1); return slow_walk_in();
      case kStand: return stand();
      case kSpecial: return special();
      default: ADD_FAILURE() << "no handler " << hex_word(h);
    }
  }

  // The dispatch, then the handler.
  void dispatch(uint32_t h) {
    cur = active_slot();
    ci = static_cast<uint16_t>(cur - 2);
    handler(h);
  }
};

// Everything the model keeps against the machine.
inline void expect_model(const MachineOutcome& o, const Model& m) {
  for (const auto& [k, v] : m.slot) {
    SCOPED_TRACE(testing::Message() << "slot " << k);
    EXPECT_EQ(read_slot(o, k), v);
  }
  EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot), m.ride[0]);
  EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, 2), m.ride[1]);
  EXPECT_EQ(at(o, wram::LevelExit_Word0516), m.buddy_type);
  EXPECT_EQ(at(o, wram::Sprite_FreezeMode), m.freeze);
  EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), m.cur);
  EXPECT_EQ(at(o, wram::Player_CharIndex), m.ci);
  EXPECT_EQ(at(o, wram::Sprite_NewSlot), m.new_slot);
  EXPECT_EQ(at(o, wram::Player_RequestedAnimation), m.requested[0]);
  EXPECT_EQ(at(o, wram::Player_RequestedAnimation, 2), m.requested[1]);
  EXPECT_EQ(events(o), m.log);
}

// ---- the test base ----------------------------------------------------------

class EntranceTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::vector<const qel_test::ListingImage*> images = {
      &qel_listing::level_flow_entrance_dispatch, &qel_listing::level_flow_entrance_handlers,
      &qel_listing::level_flow_walk_in, &qel_listing::animation_start_variants, &qel_listing::camera_player_slot};
  std::string stubs = callee_stubs();

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kEntranceRoutines);
    qel_test::add_routines(h, kCalleeRoutines);
  }

  void place_all(DiffHarness& d) const {
    for (const qel_test::ListingImage* l : images) d.place(*l);
    d.place(stubs);
  }

  // The routine at `entry` through the bodies, against a harness without
  // bodies interpreting the same image; both must leave the same machine.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start,
                     uint8_t kind = kCallKindJsr) {
    place_all(h);
    return boot_test::run_against_code(h, [this](DiffHarness& d) { place_all(d); }, start, entry, {.call_kind = kind});
  }

  // From the pattern, with `start` (which sets what the routine reads):
  // only what an entrance may change. The fields of the scene's slots, the
  // ridden-buddy words and the buddy type, the actor-update mode, DP
  // $82/$84/$86, the requested animations, the jump pointer "direct page
  // $7A-$7D" and the variant in "the direct-page word $76", and the spawn
  // stand-in's queue index; the harness as `run` placed it.
  void expect_entrance_changes(uint32_t entry, const Scene& s, const std::function<void(CpuState&)>& start,
                               uint8_t kind = kCallKindJsr) {
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(wram::Player_RiddenBuddySlot, 4), qel_test::wram_cells(wram::LevelExit_Word0516),
                    qel_test::wram_cells(wram::Sprite_FreezeMode), qel_test::dp_cells(wram::Sprite_CurrentSlot),
                    qel_test::dp_cells(wram::Player_CharIndex), qel_test::dp_cells(wram::Sprite_NewSlot),
                    qel_test::wram_cells(wram::Player_RequestedAnimation, 4), qel_test::dp_cells(0x7A, 4),
                    qel_test::dp_cells(0x76), qel_test::wram_cells(kSpawnIndex)}};
    for (const uint16_t k : scene_slots(s)) {
      for (const auto& [base, word] : kSlotFields) d.results.push_back(qel_test::field_cells(base, k));
    }
    h.on_start(start);
    qel_test::expect_declared_changes(h, entry, d, {.call_kind = kind});
  }

  // Frame deadlines at every offset end as the whole interpreted run; the
  // first cut yields at the routine's entry.
  void expect_cuts(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsr,
                   std::initializer_list<uint64_t> offsets = {0, 1, 30, 90, 200, 400, 700, 1100, 1600, 2400}) {
    place_all(h);
    h.on_start(start);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }
};

}  // namespace entrance_fixture
