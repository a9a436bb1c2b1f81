// A whole level frame's sprite-table build with every HUD pass running as
// its body: the frame start, the light slots, the banana counter with the
// letter icons, the HUD actor images, the lives counter with its digits
// (through the digit drawer), the overlay objects, and the end that hides
// what is left. Only the draw-order sort, the sprite layer, the single-sprite
// drawer, the extra-life service and the light-object spawn are stand-ins.
//
// The HUD state runs over several frames: the banana count reaches 100 two
// bananas after 98, two letters are collected, and the lives shown go from
// 9 to 10 (or 99 to 100, shown as 99). Each frame runs through the bodies
// against the interpreter on the same image, carries its work RAM into the
// next, and its sprite table must equal the one computed here from the HUD
// layout: light-slot icons at their screen bytes, the banana icon at X 16
// Y 8 and its digits from X 32 in steps of 8 (top half Y 8, bottom Y 16), the
// lives digits at X 215/225 or a lone one at 220 on the counter's line.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "game/hud_oam/hud_oam_banana_counter.bodies.h"
#include "game/hud_oam/hud_oam_hud_images.bodies.h"
#include "game/hud_oam/hud_oam_letter_icons.bodies.h"
#include "game/hud_oam/hud_oam_light_slots.bodies.h"
#include "game/hud_oam/hud_oam_oam_frame.bodies.h"
#include "game/placed_objects/placed_objects_hud_digits.bodies.h"
#include "game/hud_oam/hud_oam_banana_counter.image.h"
#include "game/hud_oam/hud_oam_hud_images.image.h"
#include "game/hud_oam/hud_oam_oam_frame.image.h"
#include "game/hud_oam/tests/hud_letters_test.h"
#include "game/placed_objects/placed_objects_hud_digits.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using hud_letters_test::high_bits_table;
using namespace qel_test::fixture_names;

const qel_test::RoutineRow kAllPasses[] = {
#include "game/hud_oam/hud_oam_banana_counter.routine_rows.inc"
#include "game/hud_oam/hud_oam_hud_images.routine_rows.inc"
#include "game/hud_oam/hud_oam_letter_icons.routine_rows.inc"
#include "game/hud_oam/hud_oam_light_slots.routine_rows.inc"
#include "game/hud_oam/hud_oam_oam_frame.routine_rows.inc"
#include "game/placed_objects/placed_objects_hud_digits.routine_rows.inc"
};

constexpr uint32_t kFrame = 0x809000;  // JSR the frame start; JSR the hide-the-rest; RTS
constexpr uint16_t kCounterSlot = 0x002C;
constexpr uint16_t kAttr = 0x3400;
constexpr uint16_t kLifeCalls = 0x1D60;  // the extra-life stand-in counts its calls here
constexpr uint16_t kHidden = 0xF0FF;
constexpr uint16_t kTemplates[4] = {0x8771, 0x875B, 0x8745, 0x872F};  // the letters' spawn templates

// Stand-ins: the sort and the sprite layer draw nothing; the single-sprite
// drawer writes one entry (position word / 16 - 256 as the screen bytes,
// the actor's tile word); the extra-life service counts its call and raises
// the lives shown; the palette acquire answers slot 5 in A. None keeps a
// register for its caller.
std::vector<qel_test::Stub> stand_ins() {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  return {
      // The sort "uses direct page $6C as scratch"; the sprite layer "returns with the data bank set to $80 on
      // every exit".
      Stub{.at = 0xB88344, .spoils = all, .scratch = {0x6C}},
      Stub{.at = 0xBBA849, .work = " PEA $8080; PLB; PLB", .spoils = all},
      Stub{.at = 0xBBA772,
           .work = " PHA; TXA; LSR A; LSR A; LSR A; LSR A; SEC; SBC #$0100; AND #$00FF; STA $90\n"
                   " PLA; LSR A; LSR A; LSR A; LSR A; SEC; SBC #$0100; XBA; AND #$FF00; ORA $90\n"
                   " LDX $8E; STA $0000,X; LDA $0C69,Y; STA $0002,X; TXA; CLC; ADC #$0004; STA $8E",
           // "it keeps X / 16 - 256 in direct page $90 and A / 16 - 256 in direct page $92"
           .spoils = all, .scratch = {0x90, 0x92}},
      Stub{.at = 0xB6A84B,
           .work = " INC $" + qel_test::hex_word(kLifeCalls) + "; INC $" + qel_test::hex_word(wram::HUD_LivesShown),
           .spoils = all},
      Stub{.at = 0xBDF1F0, .work = " LDA #$0A00", .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry},
      hud_letters_test::spawn_stub(),
  };
}

void place_all(DiffHarness& h) {
  h.place(qel_listing::hud_oam_oam_frame);
  h.place(qel_listing::hud_oam_banana_counter);
  h.place(qel_listing::hud_oam_letter_icons);
  h.place(qel_listing::hud_oam_light_slots);
  h.place(qel_listing::hud_oam_hud_images);
  h.place(qel_listing::placed_objects_hud_digits);
  h.place(high_bits_table());
  qel_test::place_stubs(h, stand_ins());
  h.place("org $80:9000\n JSR $A150; JSR $A203; RTS\n");
}

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
constexpr uint16_t pos(int pixel) { return static_cast<uint16_t>(16 * (pixel + 256)); }

struct Entry {
  uint16_t position, tile;
  bool operator==(const Entry&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Entry)
constexpr uint16_t at(int x, int y) { return static_cast<uint16_t>((y & 0xFF) << 8 | (x & 0xFF)); }

// The HUD a frame shows, as the player sees it.
struct Shown {
  std::vector<int> icons;  // letters whose icon is up, in slot order
  int bananas;             // the counter's number; -1 when it is not drawn
  int lives;               // the number the lives counter shows
};

constexpr int kCounterX = 200, kCounterY = 24;  // the lives counter's screen position

// The frame's sprite table from the HUD layout, and which entries are large.
std::vector<Entry> layout(const Shown& s, uint16_t frame, std::vector<int>& large) {
  std::vector<Entry> e;
  // A light slot's icon: the spawn stand-in puts it at screen X = the
  // template's low byte, Y $20, with the template as its tile word.
  for (const int letter : s.icons) {
    large.push_back(static_cast<int>(e.size()));
    e.push_back({at(kTemplates[letter] & 0xFF, 0x20), kTemplates[letter]});
  }
  if (s.bananas >= 0) {
    large.push_back(static_cast<int>(e.size()));
    e.push_back({at(16, 8), static_cast<uint16_t>((0x01E0 + ((frame >> 1) & 0x0E)) | kAttr)});
    const std::string digits = std::to_string(s.bananas);
    for (size_t i = 0; i < digits.size(); ++i) {
      const int x = 32 + 8 * static_cast<int>(i);
      const uint16_t tile = static_cast<uint16_t>((0x66 + (digits[i] - '0')) | kAttr);
      e.push_back({at(x, 8), tile});
      e.push_back({at(x, 16), static_cast<uint16_t>(tile | 0x10)});
    }
  }
  e.push_back({at(kCounterX, kCounterY), 0x2468});  // the counter actor's own image
  const int shown = s.lives > 99 ? 99 : s.lives;
  const int digit_y = kCounterY + 256 - 0xA2;  // the counter's vertical word / 16 - $A2
  const auto digit = [&](int x, int d) {
    const uint16_t tile = static_cast<uint16_t>((0x66 + d) | kAttr);
    e.push_back({at(x, digit_y), tile});
    e.push_back({at(x, digit_y + 8), static_cast<uint16_t>(tile | 0x10)});
  };
  if (shown >= 10) {
    digit(215, shown / 10);
    digit(225, shown % 10);
  } else {
    digit(220, shown);
  }
  return e;
}

class HudLevelFrameTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::vector<uint8_t> carried;  // the low 8 KiB of work RAM between frames

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kAllPasses);
    place_all(h);
  }

  // The level as it stands when two more bananas have been collected after
  // 98 shown, with letters 0 and 2 just collected (their icons requested).
  static void start_of_scene(uint16_t lives) {
    hud_letters_test::clear_light_slots();
    set16(wram::Level_Type, 1);
    set16(wram::Debug_Mode, 0);
    set16(wram::Level_Flags, 0);
    set16(wram::HUD_BananaShown, 98);
    qel_test::set_wram8(0x7E0000u + wram::HUD_BananaDigits, 8);
    qel_test::set_wram8(0x7E0000u + wram::HUD_BananaDigits + 1, 9);
    qel_test::set_wram8(0x7E0000u + wram::HUD_BananaDigits + 2, 0);
    qel_test::set_wram8(0x7E0000u + wram::HUD_BananaDigits + 3, 0);
    set16(wram::HUD_BananaTimer, 0);
    set16(wram::HUD_SpriteAttr, kAttr);
    set16(wram::Player_BananaCount, 100);
    set16(wram::Level_CollectedLetters, 0x0005);
    set16(wram::HUD_LetterTimer, 0x8000);
    set16(wram::HUD_TimerSlot, 0);
    set16(wram::HUD_AnimalTokenSlot, 0);
    set16(wram::HUD_LivesCounterSlot, kCounterSlot);
    set16(wram::HUD_LivesShown, lives);
    set16(static_cast<uint16_t>(wram::Sprite_XPos + kCounterSlot), pos(kCounterX));
    set16(static_cast<uint16_t>(wram::Sprite_CurrentOamZ + kCounterSlot), pos(kCounterY));
    set16(static_cast<uint16_t>(wram::Sprite_OamAttr + kCounterSlot), 0x2468);
    set16(static_cast<uint16_t>(wram::Sprite_Var14F9 + kCounterSlot), 0);
    set16(wram::FrameCounter, 0x0013);
    set16(kLifeCalls, 0);
  }

  // One frame through the bodies against the same image run wholly in the
  // interpreter (a harness without routines); the next frame
  // starts from this one's work RAM with the frame counter one on.
  MachineOutcome frame(uint16_t lives, int n) {
    const std::vector<uint8_t> before = carried;
    const auto prepare = [before, lives](CpuState& st) {
      st.db = 0x80;
      if (before.empty()) {
        start_of_scene(lives);
        return;
      }
      for (uint16_t a = 0; a < 0x2000; ++a) qel_test::set_wram8(0x7E0000u + a, before[a]);
      set16(wram::FrameCounter, static_cast<uint16_t>(word_of(before, wram::FrameCounter) + 1));
    };
    SCOPED_TRACE("frame " + std::to_string(n));
    const MachineOutcome o = qel_test::run_against_plain_image(h, place_all, prepare, kFrame);
    carried.assign(o.wram.begin(), o.wram.begin() + 0x2000);
    return o;
  }

  static uint16_t word_of(const std::vector<uint8_t>& m, uint16_t a) {
    return static_cast<uint16_t>(m[a] | m[a + 1u] << 8);
  }

  static void expect_table(const MachineOutcome& o, const Shown& s) {
    std::vector<int> large;
    const std::vector<Entry> want = layout(s, word(o, wram::FrameCounter), large);
    std::vector<Entry> got;
    for (size_t n = 0; n < 128; ++n) {
      got.push_back({word(o, static_cast<uint16_t>(0x0200 + 4 * n)), word(o, static_cast<uint16_t>(0x0202 + 4 * n))});
    }
    for (size_t n = 0; n < want.size(); ++n) EXPECT_EQ(got[n], want[n]) << "entry " << n;
    for (size_t n = want.size(); n < 128; ++n) EXPECT_EQ(got[n].position, kHidden) << "entry " << n;
    for (int w = 0; w < 16; ++w) {
      uint16_t bits = 0;
      for (const int n : large) {
        if (n / 8 == w) bits = static_cast<uint16_t>(bits | 1u << (2 * (n % 8) + 1));
      }
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::OAM_HighTable + 2 * w)), bits) << "high word " << w;
    }
  }
};

TEST_F(HudLevelFrameTest, HundredBananasTradeForOneLifeWhileLettersAndLivesAreDrawn) {
  struct Case {
    const char* name;
    uint16_t lives_before;
    int lives_after;
  };
  for (const Case& c : {Case{"lives 9 to 10", 9, 10}, Case{"lives 99 to 100 shown as 99", 99, 100}}) {
    SCOPED_TRACE(c.name);
    carried.clear();
    const int before = c.lives_before, after = c.lives_after;

    // Frame 1: the icons are spawned but drawn from the next frame on; the
    // counter steps from 98 to 99.
    MachineOutcome o = frame(c.lives_before, 1);
    expect_table(o, {{}, 99, before});
    EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0505);
    EXPECT_EQ(word(o, wram::HUD_LetterTimer), 120);

    // Frame 2: 100 bananas become a life; the counter starts again at 0
    // and the lives digits show the new count in the same frame.
    o = frame(c.lives_before, 2);
    expect_table(o, {{0, 2}, 0, after});
    EXPECT_EQ(word(o, wram::Player_BananaCount), 0);
    EXPECT_EQ(word(o, kLifeCalls), 1);

    // Later frames show 0 for the rest of the display time and give no
    // more lives.
    for (int n = 3; n <= 6; ++n) {
      o = frame(c.lives_before, n);
      expect_table(o, {{0, 2}, 0, after});
    }
    EXPECT_EQ(word(o, kLifeCalls), 1);
    EXPECT_EQ(word(o, wram::HUD_BananaTimer), 60 - 5);
    EXPECT_EQ(word(o, wram::HUD_LetterTimer), 120 - 5);
  }
}

}  // namespace
