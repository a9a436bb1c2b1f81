// The real spawn entries of bank $B5 in place of spawn stubs: the entries
// with the slot allocators, the graphics block claim and the template
// interpreter, and templates of field stores that a test lays out in the
// image. Command 0 of the image's command table ($B5:8080) is the end of a
// template ($B5:80B6), so a template is (field, value) word pairs and then
// $8000. A spawn takes the lowest free slot of its range (type word 0) and,
// for the entries that claim one, the highest free graphics block; it
// leaves the data bank at $B5 and the carry clear with DP $86 = the slot,
// or the carry set when no slot or block was free.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_slot_allocators.bodies.h"
#include "game/actors/actors_slot_allocators.image.h"
#include "game/actors/actors_spawn_entries.bodies.h"
#include "game/actors/actors_spawn_entries.image.h"
#include "game/actors/actors_template_interpreter.bodies.h"
#include "game/actors/actors_template_interpreter.image.h"
#include "game/wram.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

inline const RoutineRow kSpawnRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_slot_allocators.routine_rows.inc"
#include "game/actors/actors_spawn_entries.routine_rows.inc"
#include "game/actors/actors_template_interpreter.routine_rows.inc"
};

constexpr uint32_t kTemplateCommandTable = 0xB58080, kTemplateEnd = 0xB580B6;

inline void place_real_spawns(DiffHarness& h) {
  place_listings(h,
                 {&qel_listing::actors_gfx_blocks, &qel_listing::actors_slot_allocators,
                  &qel_listing::actors_spawn_entries, &qel_listing::actors_template_interpreter},
                 kSpawnRoutines);
  h.rom().put16(kTemplateCommandTable, static_cast<uint16_t>(kTemplateEnd));
}

// One field store of a template: the actor table's base (wram::Sprite_*)
// and the word stored at the new actor's slot.
struct TemplateField {
  uint16_t field, value;
};

// A template at $B5:at of field stores and the end.
inline void put_spawn_template(RomImage& rom, uint16_t at, std::initializer_list<TemplateField> fields) {
  uint32_t p = 0xB50000u + at;
  for (const TemplateField& f : fields) {
    rom.put16(p, f.field);
    rom.put16(p + 2, f.value);
    p += 4;
  }
  rom.put16(p, 0x8000);
}

// Every actor slot (0-114) and every graphics block (0-15) free; for a
// test's start hook, before it places its own actors.
inline void free_actor_slots() {
  for (uint16_t slot = 0; slot < 0x74; slot += 2) set_wram16(0x7E0000u + wram::Sprite_Type + slot, 0);
  for (uint16_t block = 0; block < 0x20; block += 2) set_wram16(0x7E0000u + wram::Sprite_GfxSlots + block, 0);
}

}  // namespace qel_test
