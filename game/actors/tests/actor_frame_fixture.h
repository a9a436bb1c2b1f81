// Shared pieces of the actor-loop, type-dispatch and sprite-main tests: the
// sprite types and their mains as the original game lists them, a synthetic image
// (the sprite main table, a logging stub at every main and behaviour body,
// stubs for the loop's callees), a model of one loop frame built from the
// stated passes, and probe bodies that stand in for mains with a body.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "game/actors/actors_actor_loop.image.h"
#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_type_dispatch.image.h"
#include "game/actors/actors_actor_loop.bodies.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/actors/actors_type_dispatch.bodies.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/bodies.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "host/ws_cells.h"
#include "runtime/body_kit.h"
#include "runtime/interp816.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace actor_frame_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kFrameRoutines[] = {
#include "game/actors/actors_actor_loop.routine_rows.inc"
#include "game/actors/actors_type_dispatch.routine_rows.inc"
#include "game/actors/actors_main_trampolines.routine_rows.inc"
};

// ---- the sprite types ------------------------------------------------------------

enum class Main {
  None,        // no main of its own: the table word is whatever the image holds
  Bank,        // a main in bank $BF of another subsystem
  Trampoline,  // a long jump to the behaviour body `target`
  Small,       // a small main of its own behind the table (0x73, 0x75)
};
struct TypeEntry {
  uint8_t type;
  uint16_t main;  // the table word (bank $BF)
  Main kind;
  uint32_t target;
};
inline constexpr TypeEntry kTypes[121] = {
    {0x00, 0x849E, Main::Bank, 0},
    {0x01, 0x84A6, Main::Bank, 0},
    {0x02, 0x849F, Main::Bank, 0},
    {0x03, 0xC63E, Main::Bank, 0},
    {0x04, 0xC6AE, Main::Bank, 0},
    {0x05, 0xF0E3, Main::Bank, 0},
    {0x06, 0xC810, Main::Bank, 0},
    {0x07, 0xEF6A, Main::Bank, 0},
    {0x08, 0xC8C7, Main::Bank, 0},
    {0x09, 0xCABF, Main::Bank, 0},
    {0x0A, 0x0000, Main::None, 0},
    {0x0B, 0x0000, Main::None, 0},
    {0x0C, 0x0000, Main::None, 0},
    {0x0D, 0x8373, Main::Trampoline, 0xB6F581},
    {0x0E, 0x83DF, Main::Trampoline, 0xB6BA97},
    {0x0F, 0xEF63, Main::Bank, 0},
    {0x10, 0xDA20, Main::Bank, 0},
    {0x11, 0xD8EE, Main::Bank, 0},
    {0x12, 0xD91A, Main::Bank, 0},
    {0x13, 0xD970, Main::Bank, 0},
    {0x14, 0x838B, Main::Trampoline, 0xB6C4CF},
    {0x15, 0xD72A, Main::Bank, 0},
    {0x16, 0xD656, Main::Bank, 0},
    {0x17, 0xD462, Main::Bank, 0},
    {0x18, 0xD368, Main::Bank, 0},
    {0x19, 0xE0CC, Main::Bank, 0},
    {0x1A, 0xE05A, Main::Bank, 0},
    {0x1B, 0xDCBA, Main::Bank, 0},
    {0x1C, 0x0000, Main::None, 0},
    {0x1D, 0xDE49, Main::Bank, 0},
    {0x1E, 0x0000, Main::None, 0},
    {0x1F, 0x0000, Main::None, 0},
    {0x20, 0xD9D2, Main::Bank, 0},
    {0x21, 0xDDB9, Main::Bank, 0},
    {0x22, 0xCE93, Main::Bank, 0},
    {0x23, 0x0000, Main::None, 0},
    {0x24, 0x0000, Main::None, 0},
    {0x25, 0x839B, Main::Trampoline, 0xB6C299},
    {0x26, 0x0000, Main::None, 0},
    {0x27, 0x0000, Main::None, 0},
    {0x28, 0x8397, Main::Trampoline, 0xB6C2D4},
    {0x29, 0xC792, Main::Bank, 0},
    {0x2A, 0x83A7, Main::Trampoline, 0xB6C212},
    {0x2B, 0xC9A2, Main::Bank, 0},
    {0x2C, 0xE11F, Main::Bank, 0},
    {0x2D, 0xE228, Main::Bank, 0},
    {0x2E, 0x83A3, Main::Trampoline, 0xB6C212},
    {0x2F, 0xEFBE, Main::Bank, 0},
    {0x30, 0xEDE9, Main::Bank, 0},
    {0x31, 0xEC5A, Main::Bank, 0},
    {0x32, 0xEC53, Main::Bank, 0},
    {0x33, 0xE339, Main::Bank, 0},
    {0x34, 0x83EB, Main::Trampoline, 0xB6A6F0},
    {0x35, 0xE22D, Main::Bank, 0},
    {0x36, 0x840F, Main::Trampoline, 0xB6998A},
    {0x37, 0x0000, Main::None, 0},
    {0x38, 0xE342, Main::Bank, 0},
    {0x39, 0xEA1D, Main::Bank, 0},
    {0x3A, 0xEA04, Main::Bank, 0},
    {0x3B, 0xEF5C, Main::Bank, 0},
    {0x3C, 0xEF55, Main::Bank, 0},
    {0x3D, 0xEA09, Main::Bank, 0},
    {0x3E, 0x8413, Main::Trampoline, 0xB69A04},
    {0x3F, 0x83C7, Main::Trampoline, 0xB6A929},
    {0x40, 0xFCFC, Main::Bank, 0},
    {0x41, 0xD493, Main::Bank, 0},
    {0x42, 0xD466, Main::Bank, 0},
    {0x43, 0x83AB, Main::Trampoline, 0xB6C12D},
    {0x44, 0x8456, Main::Trampoline, 0xBDF500},
    {0x45, 0x83EF, Main::Trampoline, 0xB6836E},
    {0x46, 0x83F3, Main::Trampoline, 0xB685C0},
    {0x47, 0x0000, Main::None, 0},
    {0x48, 0x83F7, Main::Trampoline, 0xB6879F},
    {0x49, 0x83FB, Main::Trampoline, 0xB69385},
    {0x4A, 0x836F, Main::Trampoline, 0xB6F696},
    {0x4B, 0x83FF, Main::Trampoline, 0xB693EC},
    {0x4C, 0x8403, Main::Trampoline, 0xB696E6},
    {0x4D, 0x8407, Main::Trampoline, 0xB68738},
    {0x4E, 0x840B, Main::Trampoline, 0xB69905},
    {0x4F, 0x8417, Main::Trampoline, 0xB686CD},
    {0x50, 0x841B, Main::Trampoline, 0xB69B3E},
    {0x51, 0x841F, Main::Trampoline, 0xB69C02},
    {0x52, 0x83E7, Main::Trampoline, 0xB6A647},
    {0x53, 0x8423, Main::Trampoline, 0xB6A93B},
    {0x54, 0x8427, Main::Trampoline, 0xB6A93B},
    {0x55, 0x842B, Main::Trampoline, 0xB6A93B},
    {0x56, 0x842F, Main::Trampoline, 0xB6A9AB},
    {0x57, 0x8433, Main::Trampoline, 0xB6AA1E},
    {0x58, 0x8437, Main::Trampoline, 0xB6AC0F},
    {0x59, 0x843B, Main::Trampoline, 0xB6B087},
    {0x5A, 0x83E3, Main::Trampoline, 0xB6BA36},
    {0x5B, 0x0000, Main::None, 0},
    {0x5C, 0x83DB, Main::Trampoline, 0xB6B054},
    {0x5D, 0x83D7, Main::Trampoline, 0xB6BBDB},
    {0x5E, 0x83D3, Main::Trampoline, 0xB6BC48},
    {0x5F, 0x83CB, Main::Trampoline, 0xB6BCEB},
    {0x60, 0x83CF, Main::Trampoline, 0xB6BD0D},
    {0x61, 0x83C3, Main::Trampoline, 0xB6BD26},
    {0x62, 0x83BF, Main::Trampoline, 0xB6B087},
    {0x63, 0x83BB, Main::Trampoline, 0xB6BFC2},
    {0x64, 0x83B7, Main::Trampoline, 0xB6BE28},
    {0x65, 0x83B3, Main::Trampoline, 0xB6C0A6},
    {0x66, 0xFCEC, Main::Bank, 0},
    {0x67, 0xC8BF, Main::Bank, 0},
    {0x68, 0x839F, Main::Trampoline, 0xB6C233},
    {0x69, 0x83AF, Main::Trampoline, 0xB6A880},
    {0x6A, 0x8393, Main::Trampoline, 0xB6C425},
    {0x6B, 0x838F, Main::Trampoline, 0xB6C3C1},
    {0x6C, 0x837F, Main::Trampoline, 0xB6C6E8},
    {0x6D, 0x8383, Main::Trampoline, 0xB6D29A},
    {0x6E, 0x8387, Main::Trampoline, 0xB6D4A3},
    {0x6F, 0x837B, Main::Trampoline, 0xB6F340},
    {0x70, 0x8377, Main::Trampoline, 0xB6D922},
    {0x71, 0x843F, Main::Trampoline, 0xB6F489},
    {0x72, 0x836B, Main::Trampoline, 0xB6F82F},
    {0x73, 0x844E, Main::Small, 0},
    {0x74, 0x8367, Main::Trampoline, 0xB6FBA6},
    {0x75, 0x8443, Main::Small, 0},
    {0x76, 0x8363, Main::Trampoline, 0xB6FA24},
    {0x77, 0x835F, Main::Trampoline, 0x81D307},
    {0x78, 0x835B, Main::Trampoline, 0xB685C0},
};

// ---- addresses -------------------------------------------------------------------

constexpr uint32_t kLoop = 0xBF8000, kEndStep = 0xBF803C, kRestricted = 0xBF804B, kFrozen = 0xBF808D,
                   kPasses = 0xBF8091, kLightLoop = 0xBF8159;
constexpr uint32_t kDispatch = 0xBF8087, kJump = 0xBF808A, kLightDispatch = 0xBF8171;
constexpr uint32_t kMainTable = 0xBF8177;
constexpr uint32_t kKeepAliveWindow = 0xBDF886, kPlayerIndex = 0x809B9C, kPlayerRefresh = 0xBFC341;
constexpr uint32_t kAnimAdvance = 0xBE80E1, kKeepAliveCheck = 0xBDF4EE, kSharedPlayerMain = 0xBF84A8;
constexpr uint32_t kDriver = 0xC01000, kSchedule = 0xC20000;
// The stubs' log (the kit's, in bank $7E): its byte count, its entries (the
// number of words after the tag, the tag, the words).
constexpr uint16_t kLogCount = 0x1F00;
constexpr uint32_t kLog = 0x7E2000;
inline constexpr qel_test::StubPlaces kPlaces{.log_count = 0x7E0000u + kLogCount, .log_base = kLog};
constexpr uint16_t kFixedDrawSlot = 0x00DD;  // DP $DD: the type 0x75 actor the level frame draws
constexpr uint16_t kNoneWords = 0x9000;      // table word of a type without a main: $9000 + 4 x type

inline uint16_t table_word(const TypeEntry& t) {
  return t.kind == Main::None ? static_cast<uint16_t>(kNoneWords + 4 * t.type) : t.main;
}

// What a main's stub logs as its id: the low word of the address it stands at.
inline uint16_t stub_id(const TypeEntry& t) {
  return static_cast<uint16_t>(t.kind == Main::Trampoline ? t.target : table_word(t));
}

inline std::string hex24(uint32_t a) { return qel_test::long_address(a); }
inline std::string hex16(uint32_t v) { return "$" + qel_test::hex_word(v); }

// ---- the image ---------------------------------------------------------------------

// Every main or behaviour body is a stub that logs (its id, DP $82, X, Y)
// and returns with A, X, Y and the carry spoiled (nothing is stated to come
// back from a main; `Anim_Advance`: "the caller relies on no register it
// leaves"); the shared player main logs DP $84 as well. The loop loads Y only
// for type $26 (its state) and before the bit-3 and bit-4 passes, so the Y a
// main logs is the one the loop was entered with or the one the main before
// it spoiled, and a loop that loaded it for others would show. The loop's
// callees: the keep-alive window logs $F886 and "A and the flags are
// changed"; the player index answers as the original game does (Y = 2 x
// Game_CurrentPlayer for 1 and 2, else 2; X kept); the player refresh sets
// DP $82 and DP $84 from it ("DP $82 and DP $84 keep the values it set"),
// logs $C341 and spoils A, X, Y and the carry ("the loop uses nothing it
// returns").
inline std::vector<qel_test::Stub> frame_stubs() {
  std::map<uint32_t, uint16_t> sites;  // stub address -> id
  for (const TypeEntry& t : kTypes) {
    if (t.kind == Main::Small) continue;
    if (t.kind == Main::Trampoline) sites[t.target] = stub_id(t);
    else sites[0xBF0000u | table_word(t)] = stub_id(t);
  }
  sites.erase(0xBF849E);  // type 0x00: returns at once
  sites.erase(0xBF849F);  // the player mains: DP $84, then the shared main
  sites.erase(0xBF84A6);
  sites[kAnimAdvance] = 0x80E1;
  sites[kKeepAliveCheck] = 0xF4EE;
  std::map<uint16_t, uint32_t> ids;
  for (const auto& [at, id] : sites) {
    if (!ids.emplace(id, at).second) throw std::runtime_error("two stubs log " + hex16(id));
  }
  using qel_test::Stub;
  constexpr unsigned kMainSpoils = qel_test::kSpoilAll;
  const std::vector<qel_test::Logged> logs = {qel_test::log_dp(0x82), qel_test::kLogX, qel_test::kLogY};
  std::vector<Stub> stubs;
  for (const auto& [at, id] : sites) {
    stubs.push_back(Stub{.at = at, .logs = logs, .spoils = kMainSpoils, .tag = id});
  }
  std::vector<qel_test::Logged> shared = logs;
  shared.push_back(qel_test::log_dp(0x84));
  stubs.push_back(Stub{.at = kSharedPlayerMain, .logs = shared, .spoils = kMainSpoils});
  stubs.push_back(Stub{.at = kKeepAliveWindow, .spoils = qel_test::kSpoilA | qel_test::kSetCarry, .in_place = true});
  stubs.push_back(Stub{.at = kPlayerRefresh,
                       .near = true,
                       .work = "JSL $80:9B9C; STY $82; TYA; DEC A; DEC A; STA $84",
                       .spoils = kMainSpoils,
                       .in_place = true});
  return stubs;
}

// The source beside the stubs: type 0x00's bare return and the player mains'
// entries before the shared main, the player index (it logs nothing), the
// driver, the sprite main table.
inline std::string frame_source(const std::array<uint16_t, 121>& flags) {
  std::string s = R"(
    org $BF:849E
    RTL
    LDA #$0002; STA $84; BRA $84A8
    STZ $84

    org $80:9B9C
    LDY #$0002; LDA $056F; BEQ index_done; CMP #$0003; BPL index_done
    ASL A; TAY
    index_done: RTL

    org $C0:1000
    LDX #$0000
    frame: PHX
    LDA $C20000,X; CMP #$4000; BEQ keep_freeze; STA $1929
    keep_freeze: LDA $C20002,X; CMP #$4000; BEQ keep_debug; STA $0535
    keep_debug: LDA $C20004,X; STA $056F
    JSL $BF:8000
    PLX; TXA; CLC; ADC #$0006; TAX; CMP $C2FFFE; BCC frame
    RTL
  )";
  // The sprite main table.
  for (const TypeEntry& t : kTypes) {
    s += "org " + hex24(kMainTable + 4u * t.type) + "\ndw " + hex16(table_word(t)) + ", " + hex16(flags[t.type]) + "\n";
  }
  return s;
}

// The three listings, the table and the stubs.
inline void place_frame_code(DiffHarness& h, const std::array<uint16_t, 121>& flags) {
  h.place(qel_listing::actors_actor_loop);
  h.place(qel_listing::actors_type_dispatch);
  h.place(qel_listing::actors_main_trampolines);
  // Placed again into the same image (a later run of one test), the stubs
  // take the same places as before rather than following the earlier ones.
  const uint32_t next_at = kPlaces.code - 3;
  for (uint32_t i = 0; i < 3; ++i) h.rom().put8(next_at + i, 0);
  qel_test::place_stubs(h, frame_stubs(), kPlaces);
  h.place(frame_source(flags));
}

inline void add_frame_routines(DiffHarness& h) { qel_test::add_routines(h, kFrameRoutines); }

// ---- the world -----------------------------------------------------------------------

struct Actor {
  uint16_t slot, type, state = 0;
};

struct World {
  std::vector<Actor> actors;
  uint16_t freeze = 0, debug = 0, player = 1;
  uint16_t platform = 0x1234, status = 0xFFFF;
  uint16_t y = 0x7777, dp82 = 0x0BAD, dp84 = 0x0BAD, dd = 0;
  std::array<uint16_t, 121> flags{};
};

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

inline void apply(const World& w, CpuState& c) {
  for (uint16_t x = 0; x < wram::kSpriteLightSlotEnd; x += 2) {
    set16(wram::Sprite_Type + x, 0);
    set16(wram::Sprite_State + x, 0);
    set16(wram::Sprite_YPos + x, static_cast<uint16_t>(0x0100 + x));
  }
  for (const Actor& a : w.actors) {
    set16(wram::Sprite_Type + a.slot, a.type);
    set16(wram::Sprite_State + a.slot, a.state);
  }
  set16(wram::Sprite_FreezeMode, w.freeze);
  set16(wram::Debug_Mode, w.debug);
  set16(wram::Game_CurrentPlayer, w.player);
  set16(wram::Sprite_PlatformSlots, w.platform);
  set16(wram::Level_StatusFlags, w.status);
  set16(wram::Sprite_CurrentSlot, w.dp82);
  set16(wram::Player_CharIndex, w.dp84);
  set16(kFixedDrawSlot, w.dd);
  set16(kLogCount, 0);
  c.y = w.y;
  c.x = 0x5555;
}

// The log of a run: each entry's tag followed by its words.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram, kPlaces); }

// What the stubs log for one main run of `type` in `slot`, entered with X =
// type x 4 and Y = y: the shared player main logs DP $84 as its main set it;
// type 0x73 logs the animation step's stub and then the keep-alive check's,
// which finds X and Y as the animation step left them (the sign relies on
// no register it leaves); types 0x00 and 0x75 log nothing.
inline std::vector<uint16_t> stub_log(uint8_t type, uint16_t slot, uint16_t y) {
  const TypeEntry& t = kTypes[type];
  const uint16_t x = static_cast<uint16_t>(4 * type);
  switch (type) {
    case 0x00:
    case 0x75:
      return {};
    case 0x01:
      return {0x84A8, slot, x, y, 0};
    case 0x02:
      return {0x84A8, slot, x, y, 2};
    case 0x73:
      return {0x80E1, slot, x, y, 0xF4EE, slot, qel_test::kSpoiledX, qel_test::kSpoiledY};
    default:
      return {stub_id(t), slot, x, y};
  }
}

// ---- the model: one loop frame as the original game defines it ------------------------------

class Model {
 public:
  explicit Model(World w) : w_(std::move(w)) {
    for (const Actor& a : w_.actors) {
      type_[a.slot] = a.type;
      state_[a.slot] = a.state;
    }
  }

  std::vector<uint16_t> log;
  std::map<uint16_t, uint16_t> ypos;  // slots whose Y position a main set
  const World& world() const { return w_; }
  bool ran_end_step = false;

  void frame() {
    w_.platform = static_cast<uint16_t>((w_.platform & 0x00FF) << 8);
    w_.status &= static_cast<uint16_t>(~wram::kStatusLoopClearedBit);
    log.push_back(0xF886);
    for (uint16_t x = wram::kSpriteLightSlotFirst; x < wram::kSpriteLightSlotEnd; x += 2) {
      if (type(x) != 0) run(x);
    }
    ran_end_step = false;
    if (w_.freeze & 0x8000) {
      ++w_.freeze;
      return;
    }
    const uint16_t mode = w_.freeze & 0x001A;
    if (mode == 0) {
      for (uint16_t x = 2; x <= 50; x += 2) {
        if (type(x) != 0) run(x);
      }
    } else if (mode & 0x0018) {
      const uint16_t active = active_slot();
      w_.y = active;
      for (uint16_t x = 2; x <= 50; x += 2) {
        if (type(x) == 0) continue;
        if (mode & 0x0008) {
          if (x != active && (w_.flags[type(x)] & 0x0080)) run(x);
        } else if (type(x) == 0x45 || x == active) {
          run(x);
        }
      }
    } else {
      for (uint16_t x = 2; x <= 50; x += 2) {
        const uint16_t t = type(x);
        if (t == 0) continue;
        if (x < 6 || t == 0x17) {
          run(x);
        } else if (t == 0x26) {
          w_.y = state_[x];
          if (w_.y != 0 && w_.y != 5) run(x);
        }
      }
    }
    if (w_.debug == 2) w_.debug = 1;
    const uint16_t active = active_slot();
    w_.y = qel_test::kSpoiledY;  // the player refresh's
    w_.dp82 = active;
    w_.dp84 = static_cast<uint16_t>(active - 2);
    log.push_back(0xC341);
    ran_end_step = true;
  }

  // Schedules the next frame's inputs as the driver does.
  void set_freeze(uint16_t v) { w_.freeze = v; }
  void set_debug(uint16_t v) { w_.debug = v; }
  void set_player(uint16_t v) { w_.player = v; }

 private:
  World w_;
  std::map<uint16_t, uint16_t> type_, state_;

  uint16_t type(uint16_t x) const {
    const auto it = type_.find(x);
    return it == type_.end() ? 0 : it->second;
  }
  uint16_t active_slot() const { return (w_.player == 1 || w_.player == 2) ? static_cast<uint16_t>(2 * w_.player) : 2; }

  // One main as its stubs log it; X at the main is type x 4.
  void run(uint16_t x) {
    w_.dp82 = x;
    const uint8_t t = static_cast<uint8_t>(type(x));
    const std::vector<uint16_t> l = stub_log(t, x, w_.y);
    log.insert(log.end(), l.begin(), l.end());
    // A stub main leaves Y spoiled; types 0x00 and 0x75 keep it.
    if (t != 0x00 && t != 0x75) w_.y = qel_test::kSpoiledY;
    if (t == 0x01) w_.dp84 = 0;
    if (t == 0x02) w_.dp84 = 2;
    if (t == 0x75) {
      w_.dd = x;
      ypos[x] = 0x5000;
    }
  }
};

// ---- frames ----------------------------------------------------------------------------

// One frame's inputs, written before the loop runs (kKeep keeps the word as
// the previous frame left it): Sprite_FreezeMode, Debug_Mode and
// Game_CurrentPlayer.
struct Frame {
  uint16_t freeze, debug, player;
};
constexpr uint16_t kKeep = 0x4000;

inline Model run_model(const World& w, const std::vector<Frame>& frames, int* end_steps = nullptr) {
  Model m(w);
  for (const Frame& f : frames) {
    if (f.freeze != kKeep) m.set_freeze(f.freeze);
    if (f.debug != kKeep) m.set_debug(f.debug);
    m.set_player(f.player);
    m.frame();
    if (end_steps != nullptr && m.ran_end_step) ++*end_steps;
  }
  return m;
}

// The loop's body called frame after frame outside the scheduler, as the
// frame logic calls it (JSL, D = 0, DB = $80): mains without a body run
// nested in the interpreter and return into the loop's body, so the loop,
// the dispatch and the mains with a body stay native.
struct NativeRun {
  MachineOutcome machine;
  uint64_t interpreted = 0;  // instructions the interpreter ran meanwhile
  std::vector<uint32_t> results;
};
inline NativeRun run_native_frames(DiffHarness& h, const World& w, const std::vector<Frame>& frames) {
  h.on_start([w](CpuState& c) { apply(w, c); });
  h.boot(kLoop, kCallKindJsl);
  NativeRun r;
  const uint64_t before = g_interp816_insns_total;
  for (const Frame& f : frames) {
    if (f.freeze != kKeep) set16(wram::Sprite_FreezeMode, f.freeze);
    if (f.debug != kKeep) set16(wram::Debug_Mode, f.debug);
    set16(wram::Game_CurrentPlayer, f.player);
    g_cpu.d = 0;
    g_cpu.db = 0x80;
    r.results.push_back(qel_test::call_native(CODE_BF8000_M0X0, kLoop, kCallKindJsl));
  }
  r.interpreted = g_interp816_insns_total - before;
  r.machine = qel_test::capture_machine();
  return r;
}

// ---- probe bodies -------------------------------------------------------------------------

// Stand-ins with a body for every main in bank $BF and every behaviour body
// (and for the sign's two callees): each logs (its address's low word,
// DP $82, X, PB) through guest memory and returns by RTL, or returns
// g_probe_result instead when that is not 0 (an unwind count).
inline constexpr uint32_t kProbeAddresses[] = {
    0x81D307, 0xB6836E, 0xB685C0, 0xB686CD, 0xB68738, 0xB6879F, 0xB69385, 0xB693EC, 0xB696E6, 0xB69905,
    0xB6998A, 0xB69A04, 0xB69B3E, 0xB69C02, 0xB6A647, 0xB6A6F0, 0xB6A880, 0xB6A929, 0xB6A93B, 0xB6A9AB,
    0xB6AA1E, 0xB6AC0F, 0xB6B054, 0xB6B087, 0xB6BA36, 0xB6BA97, 0xB6BBDB, 0xB6BC48, 0xB6BCEB, 0xB6BD0D,
    0xB6BD26, 0xB6BE28, 0xB6BFC2, 0xB6C0A6, 0xB6C12D, 0xB6C212, 0xB6C233, 0xB6C299, 0xB6C2D4, 0xB6C3C1,
    0xB6C425, 0xB6C4CF, 0xB6C6E8, 0xB6D29A, 0xB6D4A3, 0xB6D922, 0xB6F340, 0xB6F489, 0xB6F581, 0xB6F696,
    0xB6F82F, 0xB6FA24, 0xB6FBA6, 0xBDF4EE, 0xBDF500, 0xBE80E1, 0xBF849E, 0xBF849F, 0xBF84A6, 0xBFC63E,
    0xBFC6AE, 0xBFC792, 0xBFC810, 0xBFC8BF, 0xBFC8C7, 0xBFC9A2, 0xBFCABF, 0xBFCE93, 0xBFD368, 0xBFD462,
    0xBFD466, 0xBFD493, 0xBFD656, 0xBFD72A, 0xBFD8EE, 0xBFD91A, 0xBFD970, 0xBFD9D2, 0xBFDA20, 0xBFDCBA,
    0xBFDDB9, 0xBFDE49, 0xBFE05A, 0xBFE0CC, 0xBFE11F, 0xBFE228, 0xBFE22D, 0xBFE339, 0xBFE342, 0xBFEA04,
    0xBFEA09, 0xBFEA1D, 0xBFEC53, 0xBFEC5A, 0xBFEDE9, 0xBFEF55, 0xBFEF5C, 0xBFEF63, 0xBFEF6A, 0xBFEFBE,
    0xBFF0E3, 0xBFFCEC, 0xBFFCFC,
};
inline uint32_t g_probe_result = 0;

inline void probe_log(CpuState* st, uint16_t v) {
  const uint16_t n = cpu_read16(st, 0x7E, kLogCount);
  cpu_write16(st, 0x7E, static_cast<uint16_t>((kLog & 0xFFFF) + n), v);
  cpu_write16(st, 0x7E, kLogCount, static_cast<uint16_t>(n + 2));
}
constexpr uint16_t kProbeWords = 3;  // after the tag: DP $82, X, PB

template <uint32_t A>
uint32_t probe_body(CpuState* st) {
  BODY("probe_body", A);
  RUN(A, 2);
  probe_log(st, kProbeWords);
  probe_log(st, static_cast<uint16_t>(A));
  probe_log(st, cpu_read16(st, 0, wram::Sprite_CurrentSlot));
  probe_log(st, st->x);
  probe_log(st, st->pb);
  if (g_probe_result != 0) return b.leave(g_probe_result);
  return b.rtl(A);
}

template <size_t... I>
constexpr std::array<RecompBody, sizeof...(I)> make_probes(std::index_sequence<I...>) {
  return {&probe_body<kProbeAddresses[I]>...};
}
inline constexpr auto kProbes = make_probes(std::make_index_sequence<std::size(kProbeAddresses)>{});

inline void add_probes(DiffHarness& h) {
  for (size_t i = 0; i < kProbes.size(); ++i) h.add_routine(kProbeAddresses[i], kProbes[i]);
}

// Twenty actors of mixed types: both player characters, the types the
// restricted passes pick by type ($17, $26 in states 3, 5 and 0, $45), two
// types that share a behaviour body with different flag bytes (0x53, 0x54),
// the small mains, a type without a main (0x0A, also 0x26), mains in bank $BF
// and trampolines into banks $B6, $81 and $BD; four light slots, one of them
// a second type 0x75 actor.
inline World twenty_actors() {
  World w;
  w.actors = {
      {2, 0x01},  {4, 0x02},     {6, 0x17},  {8, 0x26, 3},  {10, 0x26, 5}, {12, 0x26, 0}, {14, 0x45},
      {16, 0x53}, {18, 0x54},    {20, 0x73}, {22, 0x75},    {26, 0x29},    {30, 0x44},    {36, 0x0A},
      {48, 0x77}, {50, 0x78},    {52, 0x3C}, {60, 0x46},    {100, 0x75},   {114, 0x36},
  };
  for (const uint8_t t : {0x01, 0x02, 0x29, 0x53, 0x73, 0x44, 0x78, 0x26}) w.flags[t] = 0x0080;
  w.flags[0x54] = 0x0040;  // the keep bit only: not a bit-3 type
  return w;
}


// A test with the frame code and its routines' bodies in the harness.
class FrameCodeTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_frame_code(h, {});
    add_frame_routines(h);
  }
};


// The slots the actor loop ran, as its log shows them (the loop's own
// entries left out).
inline std::vector<uint16_t> slots_logged(const MachineOutcome& o) {
  std::vector<uint16_t> slots;
  const std::vector<uint16_t> log = logged(o);
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == 0xF886 || log[i] == 0xC341) continue;
    slots.push_back(log[i + 1]);
    i += log[i] == 0x84A8 ? 4 : 3;
  }
  return slots;
}

// `w` with the freeze mode `freeze` and `player` the current player.
inline World with_freeze(World w, uint16_t freeze, uint16_t player) {
  w.freeze = freeze;
  w.player = player;
  return w;
}

// ---- actors of placements the prefetch guard may hold ---------------------------------

// Entrance 5's placement list at $BD:9000: placement 1 at X 1100, inside
// the stock window, and placement 3 at X 1300, outside it.
constexpr uint16_t kGuardedEntrance = 5, kGuardedList = 0x9000;
inline void put_guarded_placements(qel_test::RomImage& rom) {
  rom.put16(qel1_cells::kPlacementTable + 2 * kGuardedEntrance, kGuardedList);
  for (const auto& [source, x] : {std::pair<uint16_t, uint16_t>{1, 1100}, {3, 1300}}) {
    const uint32_t rec = 0xBD0000 | static_cast<uint16_t>(kGuardedList + 8 * source);
    rom.put16(rec, 1);
    rom.put16(rec + 2, x);
  }
}

// Slots 2 (the first character) and 6 from placement 1; slot 4 (the second
// character), slot 14 (type $45) and the light slot 52 from placement 3.
inline World guarded_world() {
  World w;
  w.actors = {{2, 0x03}, {4, 0x02}, {6, 0x17}, {14, 0x45}, {52, 0x3C}};
  return w;
}
// The placement each slot of guarded_world() came from (its Sprite_Source).
inline const std::vector<std::pair<uint16_t, uint16_t>> kGuardedSources = {{2, 1}, {4, 3}, {6, 1}, {14, 3}, {52, 3}};

}  // namespace actor_frame_test
