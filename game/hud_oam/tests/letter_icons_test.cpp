// HUD letter icons: the display timer (idle, countdown, the end that forgets
// the spawned icons, a request), the spawns of the collected letters whose
// icons are not up, in letter order with their templates, the state of each
// new icon, and a failed spawn that is not tried again. Every run is the
// bodies against the same image run in the interpreter; the outcomes are
// checked against a model written from the stated steps, and a run of many
// frames through the bodies shows the icons drawn for their display time.
#include "game/actors/tests/actors_fixture.h"
#include "game/hud_oam/tests/hud_letters_test.h"

namespace {

using namespace hud_letters_test;

// The template of each letter bit.
constexpr uint16_t kTemplates[4] = {0x8771, 0x875B, 0x8745, 0x872F};

struct Scene {
  uint16_t timer = 0, letters = 0;
  bool full = false;
};

void apply(const Scene& s) {
  clear_light_slots();
  set16(wram::HUD_LetterTimer, s.timer);
  set16(wram::Level_CollectedLetters, s.letters);
  set16(kSpawnFull, s.full ? 1 : 0);
  set16(wram::Sprite_CurrentSlot, 0x1234);
  set16(wram::Sprite_NewSlot, 0x4321);
}

struct After {
  uint16_t timer, letters, current_slot = 0x1234;
  std::vector<uint16_t> spawns;
  std::vector<uint16_t> letters_at_spawns;  // the letters word each spawn finds
};

After model(const Scene& s) {
  After a{s.timer, s.letters};
  if (s.timer == 0) return a;
  if (s.timer < 0x8000) {
    a.timer = static_cast<uint16_t>(s.timer - 1);
    if (a.timer == 0) a.letters &= 0x00FF;
    return a;
  }
  a.timer = 120;
  a.current_slot = 0;
  for (int n = 0; n < 4; ++n) {
    const uint16_t letter = static_cast<uint16_t>(1u << n), icon = static_cast<uint16_t>(0x100u << n);
    if ((a.letters & letter) && !(a.letters & icon)) {
      a.letters |= icon;  // recorded before the spawn
      a.spawns.push_back(kTemplates[n]);
      a.letters_at_spawns.push_back(a.letters);
    }
  }
  return a;
}

struct Case {
  const char* name;
  Scene scene;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"idle", {0, 0x0005}},
      {"counting down", {77, 0x0505}},
      {"the first display frame after a request", {120, 0x0505}},
      {"the last frame clears bits 8-15 only", {1, 0xF3F5}},
      {"a request with no letter", {0xFFFF, 0x00F0}},
      {"a request with letters 0 and 2", {0xFFFF, 0x0005}},
      {"a second request after letter 1", {0xFFFF, 0x0507}},
      {"a request with all four letters", {0xFFFF, 0x000F}},
      {"a request with every icon up", {0x8000, 0x0F0F}},
      {"an icon bit without its letter", {0xFFFF, 0x0102}},
      {"a request during a display", {0x9000, 0x0A0B}},
      {"no free light slot", {0xFFFF, 0x0003, true}},
  };
  return table;
}

class LetterIconsTest : public HudLettersTest {};

TEST_F(LetterIconsTest, TimerAndSpawnsFollowTheStatedSteps) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Scene s = c.scene;
    const auto start = [s](CpuState& st) {
      apply(s);
      st.a = 0x7777;
      st.x = 0x6666;
      st.y = 0x6666;
    };
    const MachineOutcome o = run(kLetterIcons, start);
    // From the pattern: the timer, the letters word, the current slot, and
    // what the spawn writes for its results: the new slot (DP $86) and the
    // type, tile word, position words and state of the slots it takes.
    std::vector<qel_test::Cells> results = {
        qel_test::wram_cells(wram::HUD_LetterTimer), qel_test::wram_cells(wram::Level_CollectedLetters),
        qel_test::wram_cells(wram::Sprite_CurrentSlot), qel_test::wram_cells(wram::Sprite_NewSlot)};
    for (uint16_t slot = kFirstLightSlot; slot < kFirstLightSlot + 8; slot += 2) {
      for (const uint16_t base : {wram::Sprite_Type, wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_OamAttr,
                                  wram::Sprite_State}) {
        results.push_back(qel_test::field_cells(base, slot));
      }
    }
    expect_declared(kLetterIcons, start, {.results = results});
    const After a = model(s);
    EXPECT_EQ(at(o, wram::HUD_LetterTimer), a.timer);
    EXPECT_EQ(at(o, wram::Level_CollectedLetters), a.letters);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), a.current_slot);
    EXPECT_EQ(spawn_log(o), a.spawns);
    EXPECT_EQ(letters_seen_by_spawns(o), a.letters_at_spawns);
    // The stand-in spawns into the light slots in order; each spawned icon
    // is in state 2, and a failed spawn writes no state.
    for (size_t i = 0; i < 4; ++i) {
      const uint16_t slot = static_cast<uint16_t>(kFirstLightSlot + 2 * i);
      const bool spawned = !s.full && i < a.spawns.size();
      EXPECT_EQ(at(o, wram::Sprite_Type + slot), spawned ? kSpawnedType : 0) << "slot " << slot;
      EXPECT_EQ(at(o, wram::Sprite_State + slot), spawned ? 2 : 0) << "slot " << slot;
      if (spawned) {
        EXPECT_EQ(at(o, wram::Sprite_OamAttr + slot), a.spawns[i]);
      }
    }
    const uint16_t last_spawned = static_cast<uint16_t>(kFirstLightSlot + 2 * (a.spawns.size() - 1));
    EXPECT_EQ(at(o, wram::Sprite_NewSlot), !s.full && !a.spawns.empty() ? last_spawned : 0x4321);
  }
}

// One icon on its own: the letter's bit moves to the icon byte before the
// spawn, the spawn gets the template, and the carry comes back as the spawn
// left it.
TEST_F(LetterIconsTest, OneIconSpawn) {
  struct Row {
    uint16_t bit, templ, letters;
    bool full;
  };
  for (const Row r : {Row{0x0001, 0x8771, 0x0001, false}, Row{0x0002, 0x875B, 0x0103, false},
                      Row{0x0004, 0x8745, 0x0005, true}, Row{0x0008, 0x872F, 0x070F, false}}) {
    SCOPED_TRACE(testing::Message() << "bit " << r.bit << (r.full ? " no free slot" : ""));
    const MachineOutcome o = run(kSpawnIcon, [r](CpuState& st) {
      apply({0, r.letters, r.full});
      st.a = r.bit;
      st.y = r.templ;
      st.flag_c = r.full ? 0 : 1;
    });
    EXPECT_EQ(at(o, wram::Level_CollectedLetters), r.letters | r.bit << 8);
    EXPECT_EQ(spawn_log(o), std::vector<uint16_t>{r.templ});
    EXPECT_EQ(letters_seen_by_spawns(o), std::vector<uint16_t>{static_cast<uint16_t>(r.letters | r.bit << 8)});
    EXPECT_EQ(o.flag_c, r.full ? 1 : 0);
    EXPECT_EQ(at(o, wram::Sprite_State + kFirstLightSlot), r.full ? 0 : 2);
    EXPECT_EQ(at(o, wram::Sprite_NewSlot), r.full ? 0x4321 : kFirstLightSlot);
  }
}

// A frame deadline anywhere in a request with spawns, a failed spawn, the
// end of a display or an idle frame ends as the whole interpreted run.
TEST_F(LetterIconsTest, DeadlineCutsEndAsTheWholeRun) {
  for (const char* name : {"a request with all four letters", "no free light slot",
                           "the last frame clears bits 8-15 only", "idle"}) {
    SCOPED_TRACE(name);
    Scene s;
    for (const Case& c : cases()) {
      if (std::string(c.name) == name) s = c.scene;
    }
    expect_cuts(kLetterIcons, [s](CpuState&) { apply(s); });
  }
  expect_cuts(kSpawnIcon, [](CpuState& st) {
    apply({0, 0x0002, false});
    st.a = 0x0002;
    st.y = 0x875B;
  });
}

// The frame share of the sprite passes (light slots, letter icons, overlay
// objects) run frame after frame through the bodies: a request spawns the
// icons, the light-slot pass draws them from the next frame on, the timer
// runs 120 frames and its last frame forgets the spawned icons, so that a
// later request spawns them again.
TEST_F(LetterIconsTest, CollectedLettersShowForTheirDisplayTime) {
  std::vector<uint8_t> carried;
  const auto frame = [&](const std::function<void()>& change = {}) {
    h.on_start([&](CpuState&) {
      if (!carried.empty()) std::copy(carried.begin(), carried.end(), g_ram);
      if (change) change();
    });
    const MachineOutcome o = h.run(kFrameDriver, {.way = qel_test::RunWay::Interpreted});
    EXPECT_TRUE(o.finished);
    EXPECT_GE(o.dispatch_hits, 3u);  // the three passes ran as bodies
    carried = o.wram;
    return o;
  };
  const auto icons_drawn = [](const MachineOutcome& o, const std::vector<uint16_t>& templates) {
    ASSERT_EQ(at(o, wram::OAM_WritePointer), 0x0200 + 4 * templates.size());
    uint16_t size_bits = 0;
    for (size_t i = 0; i < templates.size(); ++i) {
      const uint16_t e = static_cast<uint16_t>(0x0200 + 4 * i);
      EXPECT_EQ(at(o, e), 0x2000 | (templates[i] & 0xFF)) << "entry " << i;
      EXPECT_EQ(at(o, e + 2), templates[i]) << "entry " << i;
      size_bits = static_cast<uint16_t>(size_bits | size_bit_of(e));
    }
    EXPECT_EQ(at(o, kHighTable), size_bits);
  };

  MachineOutcome o = frame([] {
    clear_light_slots();
    set16(wram::Level_Type, 1);
    set16(wram::HUD_LetterTimer, 0xFFFF);
    set16(wram::Level_CollectedLetters, 0x0005);
  });
  EXPECT_EQ(at(o, wram::HUD_LetterTimer), 120);
  EXPECT_EQ(at(o, wram::Level_CollectedLetters), 0x0505);
  icons_drawn(o, {});  // spawned after the light-slot pass of this frame
  for (int f = 1; f <= 120; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    o = frame();
    icons_drawn(o, {0x8771, 0x8745});
    EXPECT_EQ(at(o, wram::HUD_LetterTimer), 120 - f);
    EXPECT_EQ(at(o, wram::Level_CollectedLetters), f < 120 ? 0x0505 : 0x0005);
  }
  o = frame();
  EXPECT_EQ(at(o, wram::HUD_LetterTimer), 0);
  EXPECT_EQ(spawn_log(o), (std::vector<uint16_t>{0x8771, 0x8745}));
  // A new request after the display: both icons are spawned again.
  o = frame([] { set16(wram::HUD_LetterTimer, 0xFFFF); });
  EXPECT_EQ(spawn_log(o), (std::vector<uint16_t>{0x8771, 0x8745, 0x8771, 0x8745}));
  EXPECT_EQ(at(o, wram::Level_CollectedLetters), 0x0505);
  o = frame();
  icons_drawn(o, {0x8771, 0x8745, 0x8771, 0x8745});
}

// The request with the light-object spawn itself in place of its stub: the
// actor system's allocators and template interpreter run each letter's
// template (here: the light type $77 and, as its attribute word, the
// template's own address) in the lowest free light slot, one slot after
// the other; each icon then gets state 2 and the icon bit, as stated. With
// every light slot taken no icon appears, and the bits still move.
TEST_F(LetterIconsTest, RequestsSpawnThroughTheRealTemplateSpawn) {
  const auto place_real = [](DiffHarness& d) {
    d.place(qel_listing::hud_oam_letter_icons);
    d.place(qel_listing::hud_oam_light_slots);
    d.place(high_bits_table());
    actors_test::place_actor_code(d);
    for (const uint16_t t : kTemplates) {
      actors_test::Template(t).store(wram::Sprite_Type, kSpawnedType).store(wram::Sprite_OamAttr, t).end().place(d);
    }
  };
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness real;
    place_real(real);
    qel_test::add_routines(real, kHudLetterRoutines);
    actors_test::add_actor_routines(real);
    const Scene s = c.scene;
    const MachineOutcome o = qel_test::run_against_plain_image(
        real, place_real,
        [s](CpuState& st) {
          apply(s);
          if (s.full) {
            for (uint16_t x = kFirstLightSlot; x <= kLastLightSlot; x += 2) set16(wram::Sprite_Type + x, 0x0040);
          }
          st.a = 0x7777;
          st.x = 0x6666;
          st.y = 0x6666;
        },
        kLetterIcons);
    const After a = model(s);
    EXPECT_EQ(at(o, wram::HUD_LetterTimer), a.timer);
    EXPECT_EQ(at(o, wram::Level_CollectedLetters), a.letters);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), a.current_slot);
    for (size_t i = 0; i < 4; ++i) {
      const uint16_t slot = static_cast<uint16_t>(kFirstLightSlot + 2 * i);
      if (s.full) {
        EXPECT_EQ(at(o, wram::Sprite_Type + slot), 0x0040) << "slot " << slot;
        continue;
      }
      const bool spawned = i < a.spawns.size();
      EXPECT_EQ(at(o, wram::Sprite_Type + slot), spawned ? kSpawnedType : 0) << "slot " << slot;
      EXPECT_EQ(at(o, wram::Sprite_State + slot), spawned ? 2 : 0) << "slot " << slot;
      EXPECT_EQ(at(o, wram::Sprite_OamAttr + slot), spawned ? a.spawns[i] : 0) << "slot " << slot;
    }
    if (!s.full && !a.spawns.empty()) {
      EXPECT_EQ(at(o, wram::Sprite_NewSlot), kFirstLightSlot + 2 * (a.spawns.size() - 1));
    }
  }
}

}  // namespace
