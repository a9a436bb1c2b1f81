// The end credits of the road: the cast script, the credits scripts the
// cast sprites and their states play, a credit line and the cast sprites'
// spawn template, in the formats the design states; and the stretch that
// runs the sequence on the first credits level with its controller actor.
#include <iterator>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "testsupport/credits_reader_code.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint32_t kCastScript = 0x81D9FA;
constexpr uint32_t kCreditsScript = 0x81FF00;  // the cast's own script
constexpr uint32_t kCreditLine = 0x81FF20;
constexpr uint32_t kCaption = 0x81FF30;        // a word naming the line
// The scripts the sprite states start at their hand-overs.
constexpr uint32_t kStateScripts[] = {0x81E834, 0x81E89F, 0x81EABD, 0x81EC54};
constexpr uint16_t kCastStates = 17;            // the states of the credits sprites
constexpr uint32_t kFrames = 600;


// Command bytes: $80 + the handler's place in the command table, which
// holds the reader's listed handlers in order.
constexpr uint8_t kRestart = 0x80, kCall = 0x81, kJump = 0x82, kSound = 0x84, kSoundFar = 0x85, kSoundAlt2 = 0x86,
                  kCount = 0x87, kLoop = 0x88;

// A credits script at an address: a frame of pose 1, twice a frame of
// pose 2 through the count and loop commands, the three sound commands, a
// jump over nothing to a last frame, and the restart.
std::vector<uint8_t> credits_script(uint32_t at) {
  const uint16_t loop = static_cast<uint16_t>(at + 5), next = static_cast<uint16_t>(at + 20);
  return {0x08, 0x01, 0x00,
          kCount, 0x02,
          0x04, 0x02, 0x00,
          kLoop, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8),
          kSound, 0x10, kSoundFar, 0x11, kSoundAlt2, 0x12,
          kJump, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
          0x08, 0x01, 0x00,
          kRestart};
}

// The routines the credits data names by address, which a script's call
// command runs; a script of a frame, the call, and the restart for each.
constexpr uint16_t kCalledRoutines[] = {0xE889, 0xEAAF, 0xEBA5, 0xED81, 0xEE8A};
std::vector<uint8_t> calling_script(uint16_t routine) {
  return {0x08, 0x01, 0x00, kCall, 0x00, 0x00, static_cast<uint8_t>(routine), static_cast<uint8_t>(routine >> 8),
          0x08, 0x02, 0x00, kRestart};
}
constexpr uint32_t kCallingScripts = 0x81FF40;  // 16 bytes each
// The scripts the called routines start.
constexpr uint32_t kStartedScripts[] = {0x81E1BC, 0x81EBAC, 0x81ED9B};

}  // namespace

void place_end_credits_data(Cartridge& cart) {
  cart.place(qel_test::credits_reader_code(), "credits script reader's unlisted code");
  cart.put(kCreditsScript, credits_script(kCreditsScript), "credits script");
  for (const uint32_t s : kStateScripts) cart.put(s, credits_script(s), "credits script");
  for (const uint32_t s : kStartedScripts) cart.put(s, credits_script(s), "credits script");
  for (size_t k = 0; k < std::size(kCalledRoutines); ++k)
    cart.put(kCallingScripts + 16 * static_cast<uint32_t>(k), calling_script(kCalledRoutines[k]), "credits script");
  cart.put(kCreditLine, {0x43, 0x41, 0x53, 0xD4}, "credit line");
  cart.put16(kCaption, static_cast<uint16_t>(kCreditLine), "credit caption");
  // The cast: one sprite of every walking state, 24 frames apart, from the
  // right edge walking left or from the left walking right, every other
  // one with the caption; then the end mark with the countdown.
  std::vector<uint8_t> cast;
  auto word = [&cast](uint16_t w) {
    cast.push_back(static_cast<uint8_t>(w));
    cast.push_back(static_cast<uint8_t>(w >> 8));
  };
  for (uint16_t state = 3; state < kCastStates; ++state) {
    const bool from_right = state % 2 == 0;
    word(24);                                                     // delay
    word(state);                                                  // state
    word(static_cast<uint16_t>(from_right ? 0x0090 : 0xFF60));    // X offset from $00C8
    word(0x0000);                                                 // Y offset from $013C
    word(static_cast<uint16_t>(from_right ? 0xFE00 : 0x0200));    // X speed
    word(0x00D0);                                                 // depth
    word(0x849B);                                                 // palette id
    const size_t pick = state % (std::size(kCalledRoutines) + 1);  // the plain script or a calling one
    word(static_cast<uint16_t>(pick == 0 ? kCreditsScript : kCallingScripts + 16 * (pick - 1)));  // script
    word(state % 2 == 1 ? static_cast<uint16_t>(kCaption) : 0);   // caption
  }
  word(0x8000);  // end mark
  word(0x0060);  // the countdown of state 2
  cart.put(kCastScript, cast, "cast script");
  // The closing roll's text, $81:F071 up to its end address $81:F3E7: lines
  // of characters whose last has bit 7 set, the first of four characters
  // and the others of three, so that the lines end on the end address.
  std::vector<uint8_t> roll = {0x45, 0x4E, 0x44, 0xD3};
  while (roll.size() < 0xF3E7 - 0xF071) roll.insert(roll.end(), {0x54, 0x48, 0xC5});
  cart.put(0x81F071, roll, "closing roll");
  // The short roll of the request, $81:EFDE up to $81:F070: four lines of
  // 32 characters and one of 18, which scroll away within a stretch.
  std::vector<uint8_t> short_roll;
  for (const size_t length : {32u, 32u, 32u, 32u, 18u}) {
    for (size_t i = 0; i + 1 < length; ++i) short_roll.push_back(static_cast<uint8_t>(i % 3 == 2 ? 0x20 : 0x41 + i % 26));
    short_roll.push_back(0xDA);
  }
  cart.put(0x81EFDE, short_roll, "short roll");
  // The cast sprites' spawn template: type $77, then the end command.
  cart.put(0xB5FE01, {0x45, 0x0D, 0x77, 0x00, 0x00, 0x80}, "cast spawn template");
}

std::vector<Road> end_credits_stretches(Program program, const Road& boot) {
  const Road level = level_start_stretch(program, boot, kCreditsLevel);
  const std::vector<uint8_t> state = state_after(level, 150);
  Road credits = level;
  credits.name = "end-credits";
  credits.frames = kFrames;
  // The controller actor in slot 20 in its init state; the player
  // characters are taken off (the init state puts them into a state the
  // road's data does not hold).
  credits.prepare = [state] {
    load_start_state(state);
    set_wram_word(0x0D45 + 2, 0);
    set_wram_word(0x0D45 + 4, 0);
    constexpr uint16_t kSlot = 20;
    set_wram_word(0x0D45 + kSlot, 0x0077);
    set_wram_word(0x1029 + kSlot, 0x0000);
    set_wram_word(0x0B19 + kSlot, 0x0080);
    set_wram_word(0x0BC1 + kSlot, 0x0100);
  };
  credits.pads = nullptr;

  // The second credits level, whose frame runs only a roll: the short roll
  // requested, scrolled up and ended.
  const Road roll_level = level_start_stretch(program, boot, kCreditsLevel + 1);
  const std::vector<uint8_t> roll_state = state_after(roll_level, 150);
  Road roll = roll_level;
  roll.name = "credits-roll";
  roll.frames = kFrames;
  roll.prepare = [roll_state] {
    load_start_state(roll_state);
    set_wram_word(0x36B5 + 0x10000, 0x0001);  // $7F:36B5: the roll requested
  };
  roll.pads = nullptr;
  return {credits, roll};
}

}  // namespace qel_lockstep
