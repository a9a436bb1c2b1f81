// The player characters' routines the mod changed: each runs in the main
// program (the game's listing and bodies) and in the variant (its listing
// and bodies) from the same synthetic machine, each way against the
// interpreter and cut by frame deadlines; the two runs differ in exactly
// the words and registers the mod's changes touch, with the values stated
// for each program: the bounce, the boosted target speed, the Down+Y
// action that never starts, the take-off speed, the touch-down sound, the
// animation request that no longer happens, and the map character's
// request that stays 50.
#include "game/animation/animation_map_callbacks.image.h"
#include "game/bodies.h"
#include "game/player_callbacks/player_callbacks_conditional.image.h"
#include "game/player_callbacks/player_callbacks_stand_walk_choice.image.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.image.h"
#include "game/player_input/player_input_vertical.image.h"
#include "game/player_input/player_input_y_dash.image.h"
#include "game/player_main/player_main_contact.image.h"
#include "variant/tests/variant_fixture.h"
#include "variant/tests/variant_mod_fixture.h"
#include "variant/variant_player_changes.image.h"

namespace {

using namespace mod_test;
using VariantPlayerChanges = ModChangeTest;

const RoutineRow kGameRows[] = {
#include "game/animation/animation_map_callbacks.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_conditional.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_stand_walk_choice.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_takeoff_speed.routine_rows.inc"
#include "game/player_input/player_input_vertical.routine_rows.inc"
#include "game/player_input/player_input_y_dash.routine_rows.inc"
#include "game/player_main/player_main_contact.routine_rows.inc"
};

// Where the stubs note what they were given: the animation request's
// number and the queued sound effect (0 = none).
constexpr uint16_t kAnimLog = 0x0300, kSoundLog = 0x0302;
// Slot fields.
constexpr uint16_t kYSpeed = 0x0EF1, kXSpeed = 0x0E89, kState = 0x1029, kType = 0x0D45, kFlags1271 = 0x1271,
                   kContact = 0x12A5, kRequested = 0x16AD, kPhase = 0x16E5;

const std::string kStubs = R"(
  org $BE:80A4
  STA $7E:0300
  RTL
  org $BF:FB09
  STA $7E:0302
  RTL
  org $BB:A4C8
  RTL
  org $BB:A58D
  SEC
  RTL
  org $BF:A86A
  RTS
  org $BF:FA6C
  RTS
  org $B5:802F
  RTL
  org $BF:B538
  LDA #$0300
  RTS
  org $BF:B573
  LDA #$0300
  RTS
)";

struct Case {
  const char* what;
  uint32_t entry;
  const qel_test::ListingImage* game_listing;
  uint8_t call_kind;
  std::string extra_stubs;
  std::function<void(CpuState&)> start;
  std::vector<Word> words;
  std::function<void(const MachineOutcome& main, const MachineOutcome& variant)> registers = {};
  std::function<void(MachineOutcome&, const MachineOutcome&)> also = {};
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  const Program main{"main program", c.game_listing, rows_of(kGameRows, {c.entry})};
  const Program variant{"variant", &qel_listing::variant_player_changes, rows_of(variant_test::kVariantRows, {c.entry})};
  ASSERT_EQ(main.rows.size(), 1u);
  ASSERT_EQ(variant.rows.size(), 1u);
  RunSetup s;
  s.stubs = kStubs + c.extra_stubs;
  s.start = [&c](CpuState& cpu) {
    put(kAnimLog, 0);
    put(kSoundLog, 0);
    c.start(cpu);
  };
  s.options.call_kind = c.call_kind;
  const MachineOutcome m = run_program(main, c.entry, s, cuts_every(24, 480));
  const MachineOutcome v = run_program(variant, c.entry, s, cuts_every(24, 480));
  if (c.registers) c.registers(m, v);
  MachineOutcome mm = m;
  for (const Word& w : c.words) {
    EXPECT_EQ(word(m, w.offset), w.main) << std::hex << "main program at $" << w.offset;
    EXPECT_EQ(word(v, w.offset), w.variant) << std::hex << "variant at $" << w.offset;
    mm.wram[w.offset] = v.wram[w.offset];
    mm.wram[w.offset + 1] = v.wram[w.offset + 1];
  }
  if (c.also) c.also(mm, v);
  EXPECT_EQ(qel_test::outcome_diff(mm, v), "");
}

void same_a(MachineOutcome& m, const MachineOutcome& v) { m.a = v.a; }

TEST_F(VariantPlayerChanges, JumpsBouncesTurnsAndSoundsDifferFromTheMainProgramExactlyAsTheModChangesThem) {
  const uint8_t jsl = kCallKindJsl, jsr = kCallKindJsr;
  const auto slot = [](uint16_t field, uint16_t x) { return static_cast<uint16_t>(field + x); };
  // The contact of slot x with the actor at $10 of type $2F that throws back
  // (or not): falling, no approach, the box and the scan found it.
  const auto contact = [&](uint16_t x, uint16_t throws) {
    return [=](CpuState& cpu) {
      cpu.x = x;
      put(0x0082, x);
      put(0x0084, static_cast<uint16_t>(x - 2));
      put(0x0088, 0x0010);
      put(slot(kYSpeed, x), 0xFF00);
      put(slot(kType, 0x10), 0x002F);
      put(slot(0x109D, 0x10), throws);
      put(slot(kRequested, static_cast<uint16_t>(x - 2)), 0);
    };
  };
  const auto speed = [&](uint16_t x, uint16_t no_boost) {
    return [=](CpuState& cpu) {
      cpu.x = x;
      put(0x0082, x);
      put(0x0084, static_cast<uint16_t>(x - 2));
      put(0x007E, 0);
      put(0x1E15, no_boost);
    };
  };
  const auto down_y = [&](uint16_t character) {
    return [=](CpuState& cpu) {
      cpu.x = 2;
      put(0x0082, 2);
      put(0x0084, character);
      put(0x007E, 0x0400);
      put(0x0080, 0x4000);
      put(slot(0x1631, 2), 0);
      put(slot(kRequested, character), 0);
      put(slot(kXSpeed, 2), 0x0123);
      put(slot(kState, 2), 0x0011);
      put(slot(kPhase, character), 0x0005);
    };
  };
  const auto a_is = [](uint16_t main, uint16_t variant) {
    return [=](const MachineOutcome& m, const MachineOutcome& v) {
      EXPECT_EQ(m.a, main);
      EXPECT_EQ(v.a, variant);
    };
  };
  const Case cases[] = {
      // The callback after a ledge answer with carry set: no animation 10 in the variant, A = 10 in both.
      {"ledge answer carry set", 0xBEA514, &qel_listing::player_callbacks_stand_walk_choice, jsl,
       "org $BF:AC00\nSEC\nRTL\n", [&](CpuState& cpu) { cpu.x = 2; put(slot(kFlags1271, 2), 0); }, {{kAnimLog, 10, 0}},
       [](const MachineOutcome& m, const MachineOutcome& v) {
         EXPECT_EQ(m.a, 10);
         EXPECT_EQ(v.a, 10);
         // The call costs the four NOPs' 8 cycles; what remains is the stub's
         // own (STA long 6, RTL 6).
         EXPECT_EQ(m.cycles, v.cycles + 12);
       },
       [](MachineOutcome& m, const MachineOutcome& v) {
         m.cycles = v.cycles;
         same_dead_stack(m, v);
       }},
      {"ledge answer carry clear", 0xBEA514, &qel_listing::player_callbacks_stand_walk_choice, jsl,
       "org $BF:AC00\nCLC\nRTL\n", [&](CpuState& cpu) { cpu.x = 2; put(slot(kFlags1271, 2), 0); }, {{kAnimLog, 0, 0}}},
      {"partner mark set", 0xBEA514, &qel_listing::player_callbacks_stand_walk_choice, jsl,
       "org $BF:AC00\nSEC\nRTL\n", [&](CpuState& cpu) { cpu.x = 2; put(slot(kFlags1271, 2), 0x8000); }, {{kAnimLog, 0, 0}}},
      // Touch-down: 51 for slot 2 in the variant where the game plays 100.
      {"touch-down at slot 2", 0xBEA737, &qel_listing::player_callbacks_conditional, jsl, "",
       [&](CpuState& cpu) { cpu.x = 2; put(slot(kContact, 2), 0x0001); }, {{kSoundLog, 100, 51}}, {}, same_a},
      {"touch-down at slot 4", 0xBEA737, &qel_listing::player_callbacks_conditional, jsl, "",
       [&](CpuState& cpu) { cpu.x = 4; put(slot(kContact, 4), 0x0001); }, {{kSoundLog, 51, 51}}},
      {"no fresh contact ($0011)", 0xBEA737, &qel_listing::player_callbacks_conditional, jsl, "",
       [&](CpuState& cpu) { cpu.x = 2; put(slot(kContact, 2), 0x0011); }, {{kSoundLog, 0, 0}}},
      {"no fresh contact ($1001)", 0xBEA737, &qel_listing::player_callbacks_conditional, jsl, "",
       [&](CpuState& cpu) { cpu.x = 2; put(slot(kContact, 2), 0x1001); }, {{kSoundLog, 0, 0}}},
      // Take-off: 7.5 pixels per frame up; the signal as in the game.
      {"take-off", 0xBEA7D6, &qel_listing::player_callbacks_takeoff_speed, jsl, "",
       [&](CpuState& cpu) { cpu.x = 2; put(0x0579, 0); put(slot(kFlags1271, 2), 0); },
       {{slot(kYSpeed, 2), 0x0700, 0x0780}, {0x0579, 0x1000, 0x1000}}, {}, same_a},
      {"take-off of the partner", 0xBEA7D6, &qel_listing::player_callbacks_takeoff_speed, jsl, "",
       [&](CpuState& cpu) { cpu.x = 2; put(0x0579, 0); put(slot(kFlags1271, 2), 0x8000); },
       {{slot(kYSpeed, 2), 0x0700, 0x0780}, {0x0579, 0, 0}}, {}, same_a},
      // The bounce off a type-$2F actor.
      {"bounce of slot 2", 0xBFA712, &qel_listing::player_main_contact, jsr, "", contact(2, 1),
       {{slot(kYSpeed, 2), 0x0720, 0x0900}, {slot(0x1595, 0x10), 1, 1}}, {}, same_a},
      {"bounce of slot 4", 0xBFA712, &qel_listing::player_main_contact, jsr, "", contact(4, 0),
       {{slot(kYSpeed, 4), 0x0880, 0x0880}, {slot(0x1595, 0x10), 1, 1}}},
      // The target speed: one eighth more at slot 2 as well.
      {"target speed at slot 2", 0xBFB4E3, &qel_listing::player_input_vertical, jsr, "", speed(2, 0), {},
       a_is(0x0300, 0x0360),
       [](MachineOutcome& m, const MachineOutcome& v) {
         m.a = v.a;
         m.flag_c = v.flag_c;
         m.flag_n = v.flag_n;
         m.flag_z = v.flag_z;
         m.cycles = v.cycles;
       }},
      {"target speed at slot 4", 0xBFB4E3, &qel_listing::player_input_vertical, jsr, "", speed(4, 0), {},
       a_is(0x0360, 0x0360), [](MachineOutcome& m, const MachineOutcome& v) { m.cycles = v.cycles; }},
      {"target speed, boost off", 0xBFB4E3, &qel_listing::player_input_vertical, jsr, "", speed(2, 0x0400), {},
       a_is(0x0300, 0x0300)},
      // Down+Y of the lead character: the action never starts.
      {"Down+Y of the lead character", 0xBFBC9A, &qel_listing::player_input_y_dash, jsr, "", down_y(0),
       {{slot(kXSpeed, 2), 0, 0x0123}, {slot(kState, 2), 0x0052, 0x0011}, {kPhase, 0, 5}, {kAnimLog, 0x0067, 0}},
       [](const MachineOutcome& m, const MachineOutcome& v) {
         EXPECT_EQ(m.flag_c, 1);
         EXPECT_EQ(v.flag_c, 0);
       },
       [](MachineOutcome& m, const MachineOutcome& v) {
         m.a = v.a;
         m.x = v.x;
         m.y = v.y;
         m.flag_c = v.flag_c;
         m.flag_n = v.flag_n;
         m.flag_z = v.flag_z;
         m.cycles = v.cycles;
         same_dead_stack(m, v);
       }},
      {"Down+Y of the second character", 0xBFBC9A, &qel_listing::player_input_y_dash, jsr, "", down_y(2),
       {{slot(kXSpeed, 2), 0x0123, 0x0123}, {slot(kState, 2), 0x0011, 0x0011}},
       [](const MachineOutcome& m, const MachineOutcome& v) {
         EXPECT_EQ(m.flag_c, 0);
         EXPECT_EQ(v.flag_c, 0);
       }},
      // The map character's request 50 stays 50; others are not written.
      {"map request 50", 0xBCD856, &qel_listing::animation_map_callbacks, jsr, "", [](CpuState&) { put(0x1105, 50); },
       {{0x1105, 40, 50}}, a_is(40, 50), same_a},
      {"map request 49", 0xBCD856, &qel_listing::animation_map_callbacks, jsr, "", [](CpuState&) { put(0x1105, 49); },
       {{0x1105, 49, 49}}},
  };
  for (const Case& c : cases) run_case(c);
}

// The variant's listing is the game's with the mod's patch records in
// place (the Down+Y action that the patch makes unreachable is the game's but for its NOPs),
// and the game's instructions stand where the patch records say.
TEST_F(VariantPlayerChanges, ListingIsTheGamesWithTheModsBytes) {
  const auto& v = qel_listing::variant_player_changes;
  expect_game_code_with(v, qel_listing::player_callbacks_stand_walk_choice, 0xBEA514, 0xBEA527,
                        {{0x3EA522, {0x22, 0xA4, 0x80, 0xBE}, {0xEA, 0xEA, 0xEA, 0xEA}}});
  expect_game_code_with(v, qel_listing::player_callbacks_conditional, 0xBEA737, 0xBEA765, {{0x3EA748, {0x64}, {0x33}}});
  expect_game_code_with(v, qel_listing::player_callbacks_takeoff_speed, 0xBEA7D6, 0xBEA7EB,
                        {{0x3EA7D7, {0x00}, {0x80}}});
  expect_game_code_with(v, qel_listing::player_main_contact, 0xBFA712, 0xBFA86A,
                        {{0x3FA79F, {0x20, 0x07}, {0x00, 0x09}}});
  expect_game_code_with(v, qel_listing::player_input_vertical, 0xBFB4E3, 0xBFB538,
                        {{0x3FB514, {0xD0, 0x08}, {0xEA, 0xEA}}});
  expect_game_code_with(v, qel_listing::player_input_y_dash, 0xBFBC9A, 0xBFBCD7,
                        {{0x3FBCB4, {0xA9, 0x67}, {0x18, 0x60}},
                         {0x3FBCBF, {0x22, 0xA4, 0x80, 0xBE}, {0xEA, 0xEA, 0xEA, 0xEA}}},
                        {{0xBFBCB7, 0xBFBCBF}, {0xBFBCC3, 0xBFBCD5}});
  expect_game_code_with(v, qel_listing::animation_map_callbacks, 0xBCD856, 0xBCD865, {{0x3CD85F, {0x28}, {0x32}}});
  // The main program's instructions the text states at these addresses.
  expect_stated({
      {qel_listing::player_callbacks_stand_walk_choice, 0xBEA51F, {0xA9, 0x0A, 0x00, 0x22, 0xA4, 0x80, 0xBE, 0x6B}},
      {qel_listing::player_callbacks_conditional, 0xBEA747, {0xA9, 0x64, 0x00}},            // LDA #$0064
      {qel_listing::player_callbacks_conditional, 0xBEA74E, {0xA9, 0x33, 0x00}},            // LDA #$0033
      {qel_listing::player_callbacks_takeoff_speed, 0xBEA7D6, {0xA9, 0x00, 0x07}},          // LDA #$0700
      {qel_listing::player_main_contact, 0xBFA79C, {0xA6, 0x82, 0xA9, 0x20, 0x07}},          // LDX $82; LDA #$0720
      {qel_listing::player_main_contact, 0xBFA7A6, {0xA9, 0x80, 0x08, 0x9D, 0xF1, 0x0E}},    // LDA #$0880; STA $0EF1,X
      {qel_listing::player_input_vertical, 0xBFB50D, {0xA5, 0x4C, 0xA6, 0x82, 0xE0, 0x04, 0x00, 0xD0, 0x08, 0x85, 0x4C,
                                                      0x4A, 0x4A, 0x4A, 0x18, 0x65, 0x4C, 0x60}},
      {qel_listing::player_input_vertical, 0xBFB521, {0x60}},                                // RTS
      {qel_listing::player_input_y_dash, 0xBFBCB4, {0xA9, 0x67, 0x00}},                      // LDA #$0067
      {qel_listing::player_input_y_dash, 0xBFBCBF, {0x22, 0xA4, 0x80, 0xBE}},                // JSL $BE:80A4
      {qel_listing::player_input_y_dash, 0xBFBCD5, {0x18, 0x60}},                            // CLC; RTS
      {qel_listing::animation_map_callbacks, 0xBCD85E, {0xA9, 0x28, 0x00, 0x8D, 0x05, 0x11, 0x60}},
  });
}

}  // namespace
