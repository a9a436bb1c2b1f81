// What the tests of the MiniVultra, the spawn barrel and the weather objects
// share: a synthetic level image with the type mains, the behaviour
// listing, the real routines these behaviours lean on (the bank-$B6
// velocity add, the speed ramps, the word random generator, the sine
// lookup over a sine table of our own, the player-slot look-up) and small
// stubs at the other callees' guest addresses that log each call (its
// address and A, or Y for the spawns) into WRAM. Frames run one after the
// other with WRAM carried from one to the next, bodies and interpreter
// compared on every frame.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/actors/actors_velocity_b6.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/movement/movement_random.bodies.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/sprites/sprites_sine_cosine.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/movement/movement_random.image.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/sprites/sprites_sine_cosine.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/carried_level.h"
#include "game/tests/level_callees.h"
#include "game/wram.h"
#include "testsupport/cut_yields.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace vultra_weather {

using namespace qel_test::level_callees;

inline const RoutineRow kServiceRows[] = {
#include "game/actors/actors_velocity_b6.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/movement/movement_random.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/sprites/sprites_sine_cosine.routine_rows.inc"
};

// Log tags of the other stubs: the low word of the callee's address.
constexpr uint16_t kWindowFree = 0xF421, kVerticalFree = 0xF852, kDespawn = 0xF476, kClearSlot = 0xF488,
                   kFreeShared = 0xF44B, kSpawnLow = 0x804C, kSpawnHigh = 0x802F, kSpawnPlain = 0x801C,
                   kSolidBody = 0x96D2;

// WRAM cells of the stubs, outside every actor field.
constexpr uint16_t kOutside = 0x1F86;  // non-zero: the window checks find the actor outside and free it
constexpr uint16_t kNoSlot = 0x1F88;   // non-zero: the spawns find no slot
// What the spawn stubs give a new actor: its type, Y speed, attributes.
constexpr uint16_t kSpawnedType = 0x00AA, kTemplateYSpeed = 0x0123, kTemplateAttr = 0x2155;

// The player under control: slot 2 of a one-player game.
constexpr uint16_t kPlayer = 0x02;

// The stubs. Each logs its address and A (the spawns Y) and leaves the CPU
// as its service says, keeping what the text says the callee keeps and
// spoiling the rest: the movement, Anim_Start, Anim_Advance, the despawns
// and the solid body spoil A, X, Y and the carry ("no caller here reads a
// register it leaves"), the sound start keeps X and Y ("keeps X and does
// not touch Y"), the window checks answer in the carry:
//   hit-consume test: X := DP $82, kept on return ("X = DP $82 on every
//     return"); takes and clears Sprite_HitEvent, carry set for 1 and $0020
//     (no defeat sound for these types);
//   Anim_Start: Sprite_Animation := A, animation speed $0100, data bank $BE;
//   Anim_Advance: data bank $BE;
//   the window checks: while kOutside is set the actor is freed (type 0);
//     the keep-alive check and the window release return X = DP $82 while
//     the actor stays, the release Y too, and leave DP $76 spoiled
//     (callee_stubs.h);
//   the despawns: the actor's type := 0;
//   the spawns: the first free slot of their range gets kSpawnedType, the
//     code-spawn source $8000, a cleared hit event, kTemplateYSpeed and
//     kTemplateAttr, DP $86 := its offset, carry clear, A, X and Y changed;
//     no slot (or kNoSlot set): carry set. The plain high-range spawn
//     returns with A = 0 and data bank $B5 either way and DP $86 = 0 when
//     it fails;
//   the solid body of bank $B6: logged only.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> a = {qel_test::kLogA};
  std::vector<Stub> s = {
      Stub{.at = 0xB696D2, .near = true, .logs = a, .spoils = qel_test::kSpoilAll},
      Stub{.at = 0xBFC6C9,
           .logs = a,
           .work = " LDX $82; LDA $1595,X; STZ $1595,X\n"
                   " CMP #$0001; BEQ hit; CMP #$0020; BEQ hit\n"
                   " CLC; BRA done\n"
                   " hit: SEC",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY},
      Stub{.at = 0xBE80AF, .logs = a, .work = " LDX $82; STA $10D1,X; LDA #$0100; STA $1139,X; PHK; PLB",
           .spoils = qel_test::kSpoilAll},
      Stub{.at = 0xBE80E1, .logs = a, .work = " PHK; PLB", .spoils = qel_test::kSpoilAll},
      Stub{.at = 0xBFFB09, .logs = a, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFF175, .logs = a, .spoils = qel_test::kSpoilAll},
  };
  const std::string free = " LDA #$0000; STA $7E:0D45,X";
  s.push_back(qel_test::keep_alive_stub(0xBDF4EE, a, " LDA $7E:1F86; CMP #$0001; BCC ka_in\n" + free + "\nka_in:"));
  s.push_back(qel_test::window_release_stub(0xBDF421, " LDA $7E:1F86; CMP #$0001", free, a));
  // The vertical-window despawn frees through the same release and leaves
  // what the releases leave.
  s.push_back(qel_test::window_release_stub(0xBDF852, " LDA $7E:1F86; CMP #$0001", free, a));
  // The releases leave X = DP $82 and change A; Y ends as the freed graphics
  // block's index where the full release runs (a full release ends with the
  // carry clear), and the slot-only release keeps it.
  using qel_test::kSpoilA, qel_test::kSpoilY, qel_test::kSetCarry, qel_test::kClearCarry;
  for (const auto& [despawn, spoils] : {std::pair{0xBDF476u, kSpoilA | kSpoilY | kClearCarry},
                                        std::pair{0xBDF488u, kSpoilA | kSetCarry},
                                        std::pair{0xBDF44Bu, kSpoilA | kSpoilY | kSetCarry}}) {
    s.push_back(Stub{.at = despawn, .logs = a, .work = " LDX $82; LDA #$0000; STA $7E:0D45,X", .spoils = spoils});
  }
  struct Spawn {
    uint32_t at;
    const char* first;
    const char* end;
    bool plain;
  };
  for (const Spawn& sp : {Spawn{0xB5804C, "0002", "001E", false}, Spawn{0xB5802F, "001E", "0034", false},
                          Spawn{0xB5801C, "001E", "0034", true}}) {
    std::string body = " LDA $7E:1F88; BNE none\n LDX #$" + std::string(sp.first) + "\n";
    body += "scan: LDA $7E:0D45,X; BEQ found; INX; INX; CPX #$" + std::string(sp.end) + "; BCC scan\n";
    body += "none:";
    body += sp.plain ? " STZ $86; PEA $B5B5; PLB; PLB; LDA #$0000; SEC; BRA done\n" : " SEC; BRA done\n";
    body += "found: LDA #$00AA; STA $7E:0D45,X; LDA #$8000; STA $7E:15FD,X\n"
            " LDA #$0000; STA $7E:1595,X; LDA #$0123; STA $7E:0EF1,X; LDA #$2155; STA $7E:0C69,X\n"
            " TXA; STA $86\n";
    body += sp.plain ? " PEA $B5B5; PLB; PLB; LDA #$0000; CLC" : " CLC";
    // "Neither spawn routine keeps A, X or Y"; the plain one returns A = 0.
    s.push_back(Stub{.at = sp.at, .logs = {qel_test::kLogY}, .work = body,
                     .spoils = sp.plain ? qel_test::kSpoilX | qel_test::kSpoilY : qel_test::kSpoilAXY});
  }
  return s;
}

// The log with A cleared at the calls of the callees that take no A, so
// that only the A values that are part of a behaviour are compared.
inline std::vector<Call> without_a_of(const std::vector<Call>& in, std::initializer_list<uint16_t> take_no_a) {
  std::vector<Call> out;
  for (Call c : in) {
    if (std::find(take_no_a.begin(), take_no_a.end(), c.callee) != take_no_a.end()) c.a = 0;
    out.push_back(c);
  }
  return out;
}

// An actor's position (pixel and fraction on each axis) and X speed, as a
// run leaves them in its slot.
struct Motion {
  uint16_t x, xsub, y, ysub, xspeed;
};
inline void expect_motion(const MachineOutcome& o, uint16_t slot, const Motion& want) {
  EXPECT_EQ(field(o, wram::Sprite_XPos, slot), want.x) << "X";
  EXPECT_EQ(field(o, wram::Sprite_XSub, slot), want.xsub) << "X fraction";
  EXPECT_EQ(field(o, wram::Sprite_YPos, slot), want.y) << "Y";
  EXPECT_EQ(field(o, wram::Sprite_YSub, slot), want.ysub) << "Y fraction";
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), want.xspeed) << "X speed";
}
inline bool called(const MachineOutcome& o, uint16_t callee) {
  for (const Call& c : calls(o)) {
    if (c.callee == callee) return true;
  }
  return false;
}

// The sine table of the test image: 256 words with both signs and odd low
// bytes, so that the sway's 32-bit add shows every byte.
inline uint16_t test_sine(unsigned angle) {
  const unsigned a = angle & 0xFF;
  const int v = (a < 128) ? static_cast<int>(a * 5 + 3) : -static_cast<int>((a - 128) * 7 + 1);
  return static_cast<uint16_t>(v * 3);
}

// The word random generator as the game describes it, on a copy of its
// two state words: returns the new word $34.
struct Random {
  uint16_t w34 = 0x1234, w36 = 0x1234;
  uint16_t next() {
    const uint16_t old34 = w34, old36 = w36;
    const uint16_t t = static_cast<uint16_t>((old36 << 1) | (old34 >> 15));
    const uint16_t mid = static_cast<uint16_t>((old34 >> 8) | (old36 << 8));
    w34 = static_cast<uint16_t>(mid ^ t);
    w36 = old34;
    return w34;
  }
};

// A level: the harness with the mains, one behaviour listing and its rows,
// the services and the stubs. Frames run from a WRAM picture: the first
// from `start`, each later one from the WRAM the previous frame's body left
// (the log emptied).
class Level : public qel_test::CarriedLevel {
 public:
  template <size_t N>
  Level(const qel_test::ListingImage& listing, const RoutineRow (&rows)[N]) {
    qel_test::reset_runtime();
    h.place(qel_listing::actors_main_trampolines);
    h.place(qel_listing::actors_velocity_b6);
    h.place(qel_listing::camera_player_slot);
    h.place(qel_listing::movement_random);
    h.place(qel_listing::physics_speed_ramps);
    h.place(qel_listing::sprites_sine_cosine);
    h.place(listing);
    qel_test::place_stubs(h, stubs());
    // Game data of the services: the ramp steps by rate, the sine table.
    table(0xBFB255, {0xB278, 0xB277, 0xB276, 0xB275, 0xB274, 0xB273, 0xB279, 0xB27A, 0xB267});
    std::vector<uint16_t> sine;
    for (unsigned a = 0; a < 256; ++a) sine.push_back(test_sine(a));
    table(0xBCBCF0, sine);
    qel_test::add_routines(h, kMainRows);
    qel_test::add_routines(h, kServiceRows);
    qel_test::add_routines(h, rows);
    carry_frames();
  }

  static void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
  static void set_field(uint16_t base, uint16_t slot, uint16_t value) {
    set16(static_cast<uint16_t>(base + slot), value);
  }

  void table(uint32_t address, const std::vector<uint16_t>& words) { h.place(qel_test::words_source(address, words)); }
  void bytes(uint32_t address, const std::vector<uint8_t>& data) { h.place(qel_test::bytes_source(address, data)); }

  // A stub's cell (kOutside, kNoSlot) from the next frame on.
  void cell(uint16_t address, uint16_t value) { cells_[address] = value; }

  // Frame deadlines all through one frame from the current picture: every
  // cut ends as the whole frame; the yields inside [lo, hi) fall only on
  // `given`, and each of `must` is among them.
  void expect_cuts(uint32_t entry, uint32_t lo, uint32_t hi, const std::set<uint32_t>& given,
                   const std::set<uint32_t>& must) {
    // Cuts every 12 master cycles over the whole frame (8 per CPU cycle at
    // most), so that every run of the frame takes a deadline.
    expect_cuts_within(entry, {.cuts = 4, .dense = 1u << 20, .dense_step = 12}, lo, hi, given, must);
  }

 protected:
  // What the reset code leaves: the position-add bytes ("DP $20, $23, $24
  // and $27 holding $00, $FF, $00 and $00"), the random state; a one-player
  // game with the player in slot 2.
  void first_picture() override {
    for (const uint32_t zero : {0x7E0020u, 0x7E0024u, 0x7E0027u}) qel_test::set_wram8(zero, 0x00);
    qel_test::set_wram8(0x7E0023, 0xFF);
    set16(0x0034, 0x1234);
    set16(0x0036, 0x1234);
    set16(wram::Game_CurrentPlayer, 0);
    set_field(wram::Sprite_Type, kPlayer, 0x0001);
  }
  void every_picture() override {
    for (const auto& [address, value] : cells_) set16(address, value);
  }
  // X = type x 4, as the actor loop leaves it.
  void entry_registers(CpuState& c) override {
    c.x = 0x0130;
    c.y = 0x5A5A;
  }

 private:
  std::map<uint16_t, uint16_t> cells_ = {{kOutside, 0}, {kNoSlot, 0}};
};

}  // namespace vultra_weather
