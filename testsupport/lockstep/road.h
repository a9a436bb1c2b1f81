// The game's main road for the lock-step runs: the synthetic cartridge (the
// joined image with the data the road's routines read, and the few pieces
// of the player's image that no listing gives and the road passes through),
// the pad scripts of its stretches and the work-RAM states they start from.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testsupport/lockstep/cartridge.h"
#include "testsupport/lockstep/lockstep.h"

namespace qel_lockstep {

// A work-RAM word of the running console (a bank-$7E/$7F offset) set; a
// word read from a copy of work RAM (the pads' view of the last frame).
void set_wram_word(uint32_t offset, uint16_t value);
inline uint16_t wram_word(const uint8_t* wram, uint32_t offset) {
  return static_cast<uint16_t>(wram[offset] | wram[offset + 1] << 8);
}

// The whole cartridge of the road for a program. With a screen start (test
// assembler source, placed at $CF:0000), the first screen's frame runs that
// code after its 16 frames instead of starting the level: it sets up the
// state of another screen and enters it. The road's guest code enters the
// screens' routines by calls (JSL, JSR) where the game jumps to them: they
// never return, and the interpreter hands a call, not a jump, to the body
// of the console that has one.
std::vector<uint8_t> road_cartridge(Program program, const std::string& screen_start = "");
// The same, as an image roads can share.
std::shared_ptr<const std::vector<uint8_t>> road_image(Program program, const std::string& screen_start = "");

// Pieces of it, each placing its own part.
void place_sound_data(Cartridge& cart);
void place_boot_data(Cartridge& cart, const std::string& screen_start);
void place_jump_tables(Cartridge& cart);
void place_level_data(Cartridge& cart);
void place_world_map_data(Cartridge& cart);
void place_screen_data(Cartridge& cart);
void place_level_starts(Cartridge& cart);
void place_end_credits_data(Cartridge& cart);
void place_animation_data(Cartridge& cart);
void place_play_data(Cartridge& cart);
void place_minigame_data(Cartridge& cart);
// A listing's named list of computed-transfer targets (`.targets NAME ...`).
std::vector<uint32_t> listing_targets(const std::string& listing, const std::string& name);

// The level the road plays, and the animation script every animation
// number names (right after the table of numbers, up to the first script
// routine at $BE:88FA).
constexpr uint16_t kRoadLevel = 1;
constexpr uint32_t kRoadAnimationScript = 0xBE88F4;
// The MiniVultra's flight script (its spawn template gives the pointer, which
// the road's actors placed in their slots do not have): the script runner
// reads it through the data bank $B6.
constexpr uint16_t kMiniVultraType = 0x4B;
constexpr uint32_t kRoadFlightScript = 0xB68812;
// The enemy spawn barrel steps through a script of six-byte records in bank
// $B6 from the record its spawn template names ($1375): the road's script
// releases an enemy through each of the four release routines in turn.
constexpr uint16_t kSpawnBarrelType = 0x4C;
constexpr uint32_t kRoadBarrelScript = 0xB68820;
// The revealed item turns into the item of its kind (the word $1375, which
// its spawn template gives) by the kind's template, from a table at $B6:BCA8
// that the road fills for kind 0.
constexpr uint16_t kRevealedItemType = 0x5E;
// The levels 0 to kThemeLevels - 1 start every level theme (and every
// frame part) once.
constexpr uint16_t kThemeLevels = 31;
// The first of the two levels whose theme initialisers end in the
// end-credits controller's set-up (theme initialisers 29 and 30).
constexpr uint16_t kCreditsLevel = 29;

// The road's first stretch: from the reset vector through the boot and the
// level start into the level, walking right.
Road boot_stretch(Program program);
// The whole main road: the boot stretch and the stretches that start from a
// save state taken in the level (walking about, the pause, and actors of
// every group of types in their slots).
std::vector<Road> main_road(Program program);

// The stretches outside a level: the world map (its opening, walks between
// its locations and across its screens, a level entered from it) and a
// level left for it; the intro, game-select and other screens. The level
// state is a save state taken inside the boot stretch's level.
std::vector<Road> world_map_stretches(Program program, const Road& boot, const std::vector<uint8_t>& level_state);
std::vector<Road> screen_stretches(Program program, const Road& boot);
// The starts of levels of every theme, each from the first screen; one of them.
std::vector<Road> level_start_stretches(Program program, const Road& boot);
Road level_start_stretch(Program program, const Road& boot, uint16_t level);
// The end credits on the first of the two credits levels, from a state
// taken after its start, with the controller actor placed.
std::vector<Road> end_credits_stretches(Program program, const Road& boot);
// The actor types of the level's objects and enemies, by groups of one
// stretch each (the player characters, 1 and 2, play every stretch), and
// the types among some that a group's stretch places in a state: those whose
// state tables hold it (a state past a type's table would read its handler
// from the bytes of the first handler's code).
const std::vector<std::vector<uint16_t>>& actor_groups();
std::vector<uint16_t> types_with_state(const std::vector<uint16_t>& types, uint16_t state);
// Actors of the given types into the full slots from 20 on, around the lead
// character, each in the given state with the road's animation started (at
// the given script offsets, one per actor, else the road's script).
void place_actors(const std::vector<uint16_t>& types, uint16_t state, const std::vector<uint16_t>& scripts = {});
// `count` actors of one type in the slots from 20 on, in the states from
// `first_state` on, one each.
void place_actors_in_states(uint16_t type, uint16_t first_state, uint16_t count);
// The stretches whose actors run the animation scripts of the engine's
// opcodes, from the level's state.
std::vector<Road> animation_stretches(const Road& level, const std::vector<uint8_t>& state);
// The stretches that put the lead character into each player state.
std::vector<Road> player_state_stretches(const Road& level, const std::vector<uint8_t>& state);
// The stretches of the boss in each of its states and sub-states.
std::vector<Road> boss_stretches(const Road& level, const std::vector<uint8_t>& state);
// The stretches of the minigame's actors in every state of their tables.
std::vector<Road> minigame_stretches(const Road& level, const std::vector<uint8_t>& state);
// Stretches of actors of one type, one actor in each of its states from
// `first` up to `states`, `per_stretch` of them a stretch, named
// "NAME-TT-FIRST"; `after` (if set) runs after they are placed.
struct TypeStretches {
  const char* name = "";
  uint16_t type = 0;
  uint16_t first = 0;
  uint16_t states = 0;
  uint16_t per_stretch = 1;
  uint32_t frames = 0;
  std::function<uint32_t(uint32_t frame, const uint8_t* wram)> pads;
  std::function<void()> after;
};
std::vector<Road> type_state_stretches(const Road& level, const std::vector<uint8_t>& state, const TypeStretches& t);
// The stretches of the types with more states than the actor groups start
// in, in their later states.
std::vector<Road> later_state_stretches(const Road& level, const std::vector<uint8_t>& state);
// The stretch of the swinging ropes.
std::vector<Road> rope_stretches(const Road& level, const std::vector<uint8_t>& state);

}  // namespace qel_lockstep
