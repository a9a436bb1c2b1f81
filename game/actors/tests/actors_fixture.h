// Shared pieces of the actor routine tests: the code of every actor listing
// with its bodies, the command table and the callee stubs of a synthetic
// image, a template builder, and the comparison of a run through the bodies
// with a run of the same image in the interpreter alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_slot_allocators.image.h"
#include "game/actors/actors_spawn_entries.image.h"
#include "game/actors/actors_template_commands.image.h"
#include "game/actors/actors_template_interpreter.image.h"
#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_slot_allocators.bodies.h"
#include "game/actors/actors_spawn_entries.bodies.h"
#include "game/actors/actors_template_commands.bodies.h"
#include "game/actors/actors_template_interpreter.bodies.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/bodies.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace actors_test {

using namespace qel_test::fixture_names;
using qel_test::call_native;

inline const qel_test::RoutineRow kActorRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_slot_allocators.routine_rows.inc"
#include "game/actors/actors_spawn_entries.routine_rows.inc"
#include "game/actors/actors_template_commands.routine_rows.inc"
#include "game/actors/actors_template_interpreter.routine_rows.inc"
};

// ---- addresses ----------------------------------------------------------------

// Handlers, by address.
enum Handler : uint32_t {
  kEnd = 0xB580B6,
  kAnim = 0xB580BC,
  kEnd2 = 0xB580CF,
  kSub = 0xB580D1,
  kFlipNone = 0xB580E5,
  kFlipH = 0xB580F7,
  kFlipV = 0xB5810C,
  kFlipHV = 0xB58121,
  kPalette = 0xB58136,
  kPrio0 = 0xB58152,
  kPrio1 = 0xB58164,
  kPrio2 = 0xB58179,
  kPrio3 = 0xB5818E,
  kPlayerAnim = 0xB581A3,
  kBits = 0xB581CB,
  kBitsDim = 0xB581E3,
  kPlaceWorld = 0xB5821E,
  kMirrorStore = 0xB58283,
  kPaletteBits = 0xB582A5,
  kPlaceScreen = 0xB582BF,
  kContact = 0xB5831C,
  kGraphics = 0xB5833B,
  kCall = 0xB583C7,
  kPhaseAnim = 0xB583D8,
};

// The command table of the synthetic image: number n selects kCommandOrder[n].
// Deliberately not in address order, so that nothing may depend on it.
inline constexpr uint32_t kCommandOrder[24] = {
    kPlaceWorld, kEnd, kGraphics, kFlipH, kAnim, kPrio2, kSub, kPalette, kEnd2, kFlipNone, kCall, kPrio0,
    kBits, kMirrorStore, kFlipV, kPrio3, kPlaceScreen, kPlayerAnim, kFlipHV, kContact, kPhaseAnim, kPrio1,
    kBitsDim, kPaletteBits,
};

inline uint8_t command_number(uint32_t handler) {
  for (uint8_t n = 0; n < 24; ++n) {
    if (kCommandOrder[n] == handler) return n;
  }
  throw std::runtime_error("no such handler");
}

// Entry points.
constexpr uint32_t kSpawnLow = 0xB58000, kSpawnHigh = 0xB5801C, kSpawnHighBlock = 0xB5802F,
                   kSpawnLight = 0xB58037, kSpawnLowRun = 0xB58041, kSpawnLowBlock = 0xB5804C,
                   kSpawnInSlot = 0xB58052;

// Callees outside the actors (stubs here).
constexpr uint32_t kAnimStart = 0xBE802F, kPlayerSetAnimation = 0xBE80A4, kContactPoint = 0xB89797;
constexpr uint32_t kCalledRoutine = 0xB59F00;  // what the call command calls in these tests

// ---- the image ------------------------------------------------------------------

// Stubs that log what their callee sees in the original game, and leave behind
// what the original callees may: the animation start logs (1, A, DP $82, DP
// $86), stores A into the new actor's Sprite_Animation and returns with A,
// X, Y, the carry and the data bank changed ("X is used as scratch; Y and
// the data bank are not preserved"); Player_SetAnimation logs (2, A, DP
// $82, DP $84) and changes A, X, Y, the carry and the data bank; the called
// routine logs (3, A, X, Y, D) and returns with A, X, Y, the carry and the
// data bank changed, since the command pulls Y and sets the data bank back
// itself (D stays 0: the command reads DP $86 after the call through D).
// The contact point, which logs nothing, is (DP $A6 + 3, DP $A8 + 5).
inline std::vector<qel_test::Stub> actor_stubs() {
  using qel_test::Stub;
  return {
      Stub{.at = kAnimStart,
           .logs = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::log_dp(0x86)},
           .work = " LDX $86; STA $10D1,X; LDX #$7777; LDY #$6666; PEA $7E7E; PLB; PLB",
           .spoils = qel_test::kSpoilA | qel_test::kSetCarry,
           .tag = 1},
      Stub{.at = kPlayerSetAnimation,
           .logs = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::log_dp(0x84)},
           .work = " LDX $82; STA $10D1,X; LDY #$5555; PEA $7F7F; PLB; PLB",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry,
           .tag = 2},
      Stub{.at = kCalledRoutine,
           .near = true,
           .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, qel_test::kLogD},
           .work = " LDX #$1234; LDA #$9999; PEA $7F7F; PLB; PLB",
           .spoils = qel_test::kSpoilY | qel_test::kSetCarry,
           .tag = 3},
  };
}
inline std::string contact_point_source() {
  return R"(
    org $B8:9797
    LDA $A6; CLC; ADC #$0003; STA $1B07
    LDA $A8; CLC; ADC #$0005; STA $1B09
    RTL
  )";
}

// The word logger of tests whose stubs are written as source (`LDA #tag;
// JSL $C0:0200`, a word at a time): each word goes into the stubs' log as an
// entry of its own, so that logged() reads it in order with the others.
// kLogCount is the word such tests clear before a run (the log clears
// itself: every run starts from fresh work RAM).
inline std::string word_logger_source() {
  return R"(
    org $C0:0200
    PHP; REP #$30; PHX; PHA
    LDA $7F:7FFE; TAX
    LDA #$0000; STA $7F:8000,X
    LDA $01,S; STA $7F:8002,X
    TXA; CLC; ADC #$0004; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
}
constexpr uint16_t kLogCount = 0x1F00;

// Everything the actor code needs in an image: the listings, the command
// table and the stubs.
inline void place_actor_code(DiffHarness& h) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::actors_gfx_blocks, &qel_listing::actors_palette_slots, &qel_listing::actors_slot_allocators,
        &qel_listing::actors_spawn_entries, &qel_listing::actors_template_commands,
        &qel_listing::actors_template_interpreter}) {
    h.place(*l);
  }
  for (uint8_t n = 0; n < 24; ++n) h.rom().put16(0xB58080 + 2u * n, static_cast<uint16_t>(kCommandOrder[n]));
  qel_test::place_stubs(h, actor_stubs());
  h.place(word_logger_source());
  h.place(contact_point_source());
}

inline void add_actor_routines(DiffHarness& h) { qel_test::add_routines(h, kActorRoutines); }

// A test with the actor code and every actor body in its harness.
class ActorRoutineTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_actor_code(h);
    add_actor_routines(h);
  }
};

// ---- templates ---------------------------------------------------------------------

// A template as words: field stores and commands.
class Template {
 public:
  explicit Template(uint16_t address) : address_(address) {}
  uint16_t address() const { return address_; }
  // The address the next item will have.
  uint16_t here() const { return static_cast<uint16_t>(address_ + 2 * words_.size()); }

  Template& store(uint16_t base, uint16_t value) { return put({base, value}); }
  // A command word (the low byte is noise the interpreter ignores) and its operands.
  Template& command(uint32_t handler, std::initializer_list<uint16_t> operands = {}, uint8_t low = 0x5A) {
    words_.push_back(static_cast<uint16_t>(0x8000 | command_number(handler) << 8 | low));
    for (uint16_t w : operands) words_.push_back(w);
    return *this;
  }
  Template& end(uint8_t low = 0x00) { return command(kEnd, {}, low); }
  Template& put(std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) words_.push_back(w);
    return *this;
  }

  void place(DiffHarness& h) const {
    for (size_t i = 0; i < words_.size(); ++i) h.rom().put16(0xB50000u + address_ + 2 * static_cast<uint32_t>(i), words_[i]);
  }

 private:
  uint16_t address_;
  std::vector<uint16_t> words_;
};

// ---- runs --------------------------------------------------------------------------
// (The comparison is the boot tests' run_against_code.)

// Both ways on one prepared image: `prepare` places what the test needs
// besides the actor code (templates, colours) in both harnesses, `start`
// sets the start state. The reference interprets everything (no bodies);
// the other runs every actor routine through its body. The two machines
// must agree, and the body way must have run compiled code.
inline MachineOutcome run_against_interpreter(const std::function<void(DiffHarness&)>& prepare,
                                              const std::function<void(CpuState&)>& start, uint32_t entry,
                                              RunOptions options = {}, DiffHarness* bodies = nullptr) {
  const auto place_code = [&prepare](DiffHarness& h) {
    place_actor_code(h);
    prepare(h);
  };
  DiffHarness local;
  if (bodies == nullptr) {
    place_code(local);
    add_actor_routines(local);
  }
  return boot_test::run_against_code(bodies != nullptr ? *bodies : local, place_code, start, entry, options);
}

// The stub log of a run: each call's tag, then its words.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// A field word of a slot.
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  qel_test::set_wram16(0x7E0000u + base + slot, value);
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// Each release stub logs (its address, DP $82, the data bank), frees the
// slot in DP $82 as the release does (type and source 0), leaves X holding
// that slot and A changed, and leaves a carry the despawn must not pass on;
// the full release also changes Y ("Y is changed only by the graphics
// release"), the type-and-source release keeps it.
inline std::vector<qel_test::Stub> release_callees() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::log_dp(0x82), qel_test::kLogDataBank};
  const std::string frees = " LDX $82; STZ $0D45,X; STZ $15FD,X";
  return {
      Stub{.at = 0xBDF476, .logs = logs, .work = frees,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBDF488, .logs = logs, .work = frees, .spoils = qel_test::kSpoilA | qel_test::kClearCarry},
  };
}

// The release stubs as source, for tests that place their stubs so.
inline std::string release_stubs() {
  return R"(
    org $BD:F476
    JML $C0:0300
    org $BD:F488
    JML $C0:0340
    org $C0:0300
    LDA #$F476; JSL $C0:0200; LDA $82; JSL $C0:0200; PHB; PHB; PLA; AND #$00FF; JSL $C0:0200
    LDX $82; STZ $0D45,X; STZ $15FD,X; SEC; RTL
    org $C0:0340
    LDA #$F488; JSL $C0:0200; LDA $82; JSL $C0:0200; PHB; PHB; PLA; AND #$00FF; JSL $C0:0200
    LDX $82; STZ $0D45,X; STZ $15FD,X; CLC; RTL
  )";
}


// An actor's place against the camera window: the camera, the actor's X and
// Y.
struct WindowPos {
  uint16_t camera_x, camera_y, x, y;
};

// The view row of a place under the level's Y base (Y downward, rows above
// the view negative).
inline int window_row(const WindowPos& p, uint16_t y_base) {
  return static_cast<int16_t>(static_cast<uint16_t>(y_base - p.y - p.camera_y));
}

// The actor in `slot`, the current one, at `p` under the Y base `y_base`;
// X holds a value of its own on entry.
inline void put_window_pos(CpuState& c, uint16_t slot, uint16_t y_base, const WindowPos& p) {
  set16(wram::Sprite_CurrentSlot, slot);
  set16(wram::Camera_X, p.camera_x);
  set16(wram::Camera_Y, p.camera_y);
  set16(wram::Level_YBase, y_base);
  set_field(wram::Sprite_XPos, slot, p.x);
  set_field(wram::Sprite_YPos, slot, p.y);
  c.x = 0x7770;
}

}  // namespace actors_test
