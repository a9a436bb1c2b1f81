// The light controller, alone and together with the light-switch barrel and
// the ceiling light: the light states, sounds and flicker, frame by frame,
// against what the controller's and barrel's steps say (a small model of
// them here), and the palette and light-source effects the raster code gets.
#include "game/enemies_hazards_objects/tests/lights_fixture.h"

namespace {

using namespace lights_test;

constexpr uint16_t kListOn = 0xBFB2, kListOff = 0xBFB5;

// The lights as the stated steps move them, for comparison frame by frame.
struct Model {
  FlickerLists lists;
  uint16_t flags = 0, time_left = 0;
  uint16_t state = 0, on = 0, off = 0, countdown = 0, ptr = 0, count = 0;  // the controller
  uint16_t b_state = 0, b_rest = 0, b_lit = 0;                            // the barrel
  std::vector<uint16_t> sounds;

  uint8_t list_byte(uint16_t address) const {
    const int i = address - 0xBFB1;
    if (i >= 1 && i < 4) return lists.on[i - 1];
    if (i >= 4 && i < 17) return lists.off[i - 4];
    return 0;
  }
  void flicker() {
    if (count != 0) {
      if (--count == 0) flags ^= kLightsOn;
    } else if (const uint8_t d = list_byte(ptr); d != 0) {
      count = d;
      ++ptr;
    }
  }
  void controller() {
    switch (state) {
      case 0:
        time_left = on;
        on = 0;
        flags |= kRequest | kLightsOn;
        state = 1;
        [[fallthrough]];
      case 1:
        if (time_left != 0 && --time_left == 0) flags &= ~kRequest;
        if (!(flags & kRequest)) {
          state = 2, ptr = kListOff, count = 0, on = 0;
          sounds.push_back(0x0058);
          flags &= ~kLightsOn;
        }
        flicker();
        return;
      case 2:
        if (flags & kRequest) {
          state = 1, ptr = kListOn, count = 0, on = 0;
          sounds.push_back(0x002D);
          flags |= kLightsOn;
        }
        flicker();
        return;
      case 3:
        countdown = on;
        state = 4;
        flags |= kLightsOn;
        return;
      case 4:
        if (--countdown & 0x8000) {
          state = 5, countdown = off, flags &= ~kLightsOn, ptr = kListOn, count = 0;
        }
        flicker();
        return;
      case 5:
        if (--countdown & 0x8000) {
          state = 4, countdown = on, flags |= kLightsOn, ptr = kListOn, count = 0;
        }
        flicker();
        return;
    }
  }
  void barrel(bool touch) {
    if (b_state == 0 && touch) {
      b_state = 2, b_rest = 0x20, flags &= ~kRequest, time_left = b_lit;
    } else if (b_state == 1) {
      if (!(b_rest & 0x8000)) {
        --b_rest;
      } else if (!touch) {
        b_state = 0;
      }
    } else if (b_state == 2) {
      flags |= kRequest;
      b_state = 1;
    }
  }
};

void controller(Machine& m, uint16_t state, uint16_t on, uint16_t off) {
  m.set_field(wram::Sprite_Type, kControllerSlot, 0x64);
  m.set_field(wram::Sprite_State, kControllerSlot, state);
  m.set_field(kOnTime, kControllerSlot, on);
  m.set_field(kOffTime, kControllerSlot, off);
  m.set_field(wram::Sprite_Pose, kControllerSlot, 0x1234);
  m.set_field(wram::Sprite_DisplayedPose, kControllerSlot, 0x1234);
  m.set_field(wram::Sprite_XPos, kControllerSlot, 0x0100);
  m.set_field(wram::Sprite_YPos, kControllerSlot, 0x0200);
}

std::vector<uint16_t> sounds_in(const std::vector<uint16_t>& log) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == kSound) out.push_back(log[++i]);
  }
  return out;
}

class LightControllerTest : public LightsTest {
 protected:
  // Runs the frames, comparing the machine with the model after each.
  void run_frames(Machine& m, Model& model, int frames, const std::vector<int>& touch_frames = {},
                  bool with_barrel = false) {
    for (int f = 0; f < frames; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      const bool touch = std::find(touch_frames.begin(), touch_frames.end(), f) != touch_frames.end();
      m.set(kScriptTouch, touch ? 1 : 0);
      const size_t before = model.sounds.size();
      model.controller();
      if (with_barrel) model.barrel(touch);
      const MachineOutcome o = run_frame(m, kFrameDriver);
      EXPECT_EQ(word(o, kFlags), model.flags);
      EXPECT_EQ(word(o, kTimeLeft), model.time_left);
      EXPECT_EQ(field(o, wram::Sprite_State, kControllerSlot), model.state);
      EXPECT_EQ(field(o, kListPtr, kControllerSlot), model.ptr);
      EXPECT_EQ(field(o, kFlickerCount, kControllerSlot), model.count);
      EXPECT_EQ(sounds_in(logged(o)), std::vector<uint16_t>(model.sounds.begin() + before, model.sounds.end()));
      // Nothing of the controller shows.
      EXPECT_EQ(field(o, wram::Sprite_Pose, kControllerSlot), 0);
      EXPECT_EQ(field(o, wram::Sprite_DisplayedPose, kControllerSlot), 0);
      EXPECT_EQ(field(o, wram::Sprite_XPos, kControllerSlot), 0);
      EXPECT_EQ(field(o, wram::Sprite_YPos, kControllerSlot), 0);
      if (with_barrel) {
        EXPECT_EQ(field(o, wram::Sprite_State, kBarrelSlot), model.b_state);
      }
    }
  }
};

// The switched program: on for the template's time, out with sound $0058
// and the off flicker when the time runs out, back on with sound $002D and
// the on flicker when the request comes back.
TEST_F(LightControllerTest, DarkLevelSwitchesItsLightsOnAndOffWithSoundsAndFlickerInSwitchedMode) {
  set_actors({{kControllerSlot, kController, 0x64}});
  // Frame 0 from work RAM filled with the pattern, no other actor of the
  // type: nothing changes but the light words, the controller's state,
  // times, flicker words, pose and position words.
  {
    Machine p;
    p.fill_with_pattern();
    for (uint16_t s = 6; s < 0x34; s = static_cast<uint16_t>(s + 2)) p.set_field(wram::Sprite_Type, s, 0);
    controller(p, 0, 4, 0);
    p.set_field(kListPtr, kControllerSlot, 0xBFB1);  // an empty list: the first flicker step fetches nothing
    p.set_field(kFlickerCount, kControllerSlot, 0);
    p.set(kFlags, 0x0001);
    p.set(wram::Level_Number, 0x0001);
    const MachineOutcome o = run_frame(p, kFrameDriver);
    EXPECT_EQ(word(o, kFlags), 0x0301);
    std::vector<qel_test::Cells> changes = {qel_test::wram_cells(kFlags), qel_test::wram_cells(kTimeLeft),
                                            qel_test::wram_cells(wram::Sprite_CurrentSlot)};
    for (const uint16_t base : {wram::Sprite_State, kOnTime, kListPtr, kFlickerCount, wram::Sprite_Pose,
                                wram::Sprite_DisplayedPose, wram::Sprite_XPos, wram::Sprite_YPos}) {
      changes.push_back(qel_test::field_cells(base, kControllerSlot));
    }
    qel_test::expect_declared_changes(h, o, {.results = changes});
  }
  Machine m;
  controller(m, 0, 4, 0);
  m.set(kFlags, 0x0001);
  Model model;
  model.flags = 0x0001, model.on = 4;
  // Frame 0: lights on, request raised, time 4 then counted to 3 at once.
  run_frames(m, model, 1);
  EXPECT_EQ(m(kFlags), 0x0301);
  EXPECT_EQ(m(kTimeLeft), 3);
  EXPECT_EQ(m.field(kOnTime, kControllerSlot), 0);
  // Frame 3: the time reaches 0, the same frame the lights go out.
  run_frames(m, model, 3);
  EXPECT_EQ(m(kFlags), 0x0001);
  EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 2);
  EXPECT_EQ(m.field(kListPtr, kControllerSlot), kListOff + 1);
  EXPECT_EQ(m.field(kFlickerCount, kControllerSlot), 2);
  // The off flicker 2, 1, 4: toggles 2, 3 and 7 frames on (with a fetch
  // frame after each toggle), then it rests on its 0 byte with the lights
  // on (three toggles, opposite to the switch).
  run_frames(m, model, 12);
  EXPECT_EQ(m(kFlags), 0x0201);
  EXPECT_EQ(m.field(kListPtr, kControllerSlot), kListOff + 3);
  // The request comes back: on with sound $002D and the on flicker.
  m.set(kFlags, static_cast<uint16_t>(m(kFlags) | kRequest));
  model.flags |= kRequest;
  run_frames(m, model, 12);
  EXPECT_EQ(m(kFlags), 0x0301);  // 3, 2: an even list leaves the switch's state
  EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 1);
  EXPECT_EQ(model.sounds, (std::vector<uint16_t>{0x0058, 0x002D}));
}

// Lit time 0: the time never counts, the request stays and the lights stay
// on; only a withdrawn request puts them out.
TEST_F(LightControllerTest, ZeroLitTimeKeepsTheLightsOnUntilTheRequestIsWithdrawn) {
  set_actors({{kControllerSlot, kController, 0x64}});
  Machine m;
  controller(m, 0, 0, 0);
  Model model;
  run_frames(m, model, 40);
  EXPECT_EQ(m(kFlags), 0x0300);
  EXPECT_TRUE(model.sounds.empty());
  m.set(kFlags, kLightsOn);
  model.flags = kLightsOn;
  run_frames(m, model, 1);
  EXPECT_EQ(model.sounds, (std::vector<uint16_t>{0x0058}));
}

// The cycling program: on n + 1 frames, off m + 1 frames, in turn, no
// sounds, the on flicker at each switch; the first frame sets bit 9 and
// runs no flicker step.
TEST_F(LightControllerTest, DarkLevelCyclesItsLightsWithFlickerInCyclingMode) {
  set_actors({{kControllerSlot, kController, 0x64}});
  for (const uint16_t on : {uint16_t{0}, uint16_t{5}, uint16_t{12}}) {
    SCOPED_TRACE(on);
    Machine m;
    controller(m, 3, on, 7);
    m.set_field(kListPtr, kControllerSlot, kListOn);  // the template's start values
    m.set_field(kFlickerCount, kControllerSlot, 0);
    Model model;
    model.state = 3, model.on = on, model.off = 7, model.ptr = kListOn;
    run_frames(m, model, 1);
    EXPECT_EQ(m(kFlags), kLightsOn);
    EXPECT_EQ(m.field(kFlickerCount, kControllerSlot), 0);  // no flicker step in the first frame
    EXPECT_EQ(m.field(kCountdown, kControllerSlot), on);
    // The lit phase lasts on + 1 frames of state 4: the decrement from 0
    // to $FFFF switches.
    for (uint16_t f = 0; f < on; ++f) run_frames(m, model, 1);
    EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 4);
    run_frames(m, model, 1);
    EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 5);
    EXPECT_EQ(m.field(kCountdown, kControllerSlot), 7);
    run_frames(m, model, 7);
    EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 5);
    run_frames(m, model, 1);
    EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 4);
    run_frames(m, model, 60);
    EXPECT_TRUE(model.sounds.empty());
  }
}

// A reloaded time from $8001 to $FFFF ends its phase in its first frame; a
// flicker list that starts with its 0 byte changes nothing.
TEST_F(LightControllerTest, NegativeReloadEndsThePhaseAtOnceAndAnEmptyListDoesNotFlicker) {
  FlickerLists lists;
  lists.on[0] = 0;
  set_flicker_lists(lists);
  set_actors({{kControllerSlot, kController, 0x64}});
  Machine m;
  controller(m, 3, 2, 0x8001);
  Model model;
  model.lists = lists, model.state = 3, model.on = 2, model.off = 0x8001;
  run_frames(m, model, 3);
  EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 4);
  run_frames(m, model, 1);  // on for 3 frames, then off
  EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 5);
  EXPECT_EQ(m(kFlags), 0);
  run_frames(m, model, 1);  // $8001 - 1 = $8000: negative, on again at once
  EXPECT_EQ(m.field(wram::Sprite_State, kControllerSlot), 4);
  EXPECT_EQ(m(kFlags), kLightsOn);
  EXPECT_EQ(m.field(kListPtr, kControllerSlot), kListOn);  // stays on the terminator
}

// A second controller: the one that starts while another of its type is in
// slots 6 to 50 clears its own slot and does nothing else; the player slots
// 2 and 4 are not looked at.
TEST_F(LightControllerTest, SecondControllerRemovesItself) {
  for (const uint16_t state : {uint16_t{0}, uint16_t{3}}) {
    for (const uint16_t other : {uint16_t{0x04}, uint16_t{0x06}, uint16_t{0x32}, uint16_t{0x34}}) {
      SCOPED_TRACE(testing::Message() << state << " " << std::hex << other);
      set_actors({{kControllerSlot, kController, 0x64}});
      Machine m;
      controller(m, state, 9, 9);
      m.set_field(wram::Sprite_Type, other, 0x64);
      m.set(kFlags, 0x0001);
      const MachineOutcome o = run_frame(m, kFrameDriver);
      const bool seen = other >= 0x06 && other < 0x34;
      EXPECT_EQ(field(o, wram::Sprite_Type, kControllerSlot), seen ? 0 : 0x64);
      EXPECT_EQ(word(o, kFlags), seen ? 0x0001 : (state == 0 ? 0x0301 : 0x0201));
      EXPECT_EQ(field(o, wram::Sprite_State, kControllerSlot), seen ? state : state + 1);
      if (seen) {
        EXPECT_EQ(logged(o), (std::vector<uint16_t>{kClear, kControllerSlot}));
      }
    }
  }
}

// Two controllers starting in one frame: the lower slot runs first, finds
// the other and removes itself; the higher one then finds none and starts.
TEST_F(LightControllerTest, OfTwoStartingControllersTheLowerSlotRemovesItself) {
  constexpr uint16_t kOther = 0x12;
  set_actors({{kControllerSlot, kController, 0x64}, {kOther, kController, 0x64}});
  Machine m;
  controller(m, 0, 9, 0);
  m.set_field(wram::Sprite_Type, kOther, 0x64);
  m.set_field(kOnTime, kOther, 20);
  const MachineOutcome o = run_frame(m, kFrameDriver);
  EXPECT_EQ(field(o, wram::Sprite_Type, kControllerSlot), 0);
  EXPECT_EQ(field(o, wram::Sprite_Type, kOther), 0x64);
  EXPECT_EQ(field(o, wram::Sprite_State, kOther), 1);
  EXPECT_EQ(word(o, kTimeLeft), 19);  // the survivor's time, counted once
  EXPECT_EQ(word(o, kFlags), 0x0300);
}

// The three together in a dark level: the controller (slot 8) before the
// barrel (slot 10) before the ceiling light (slot 12). The touch withdraws
// the request, so the next frame puts the lights out (sound $0058) before the
// barrel raises it again; the frame after turns them back on (sound $002D)
// and the barrel's time counts from there. Meanwhile the controller shows
// the barrel's palette for the request, and the ceiling light hands its
// position to the raster code every frame.
TEST_F(LightControllerTest, LightsControllerBarrelAndCeilingLightTogetherGiveTheLightStatesAndEffects) {
  set_actors({{kControllerSlot, kController, 0x64}, {kBarrelSlot, kBarrel, 0x63}, {kLampSlot, kLamp, 0x5A}});
  Machine m;
  controller(m, 0, 30, 0);
  m.set_field(wram::Sprite_Type, kBarrelSlot, 0x63);
  m.set_field(kLitTime, kBarrelSlot, 50);
  m.set_field(wram::Sprite_Type, kLampSlot, 0x5A);
  m.set_field(wram::Sprite_XPos, kLampSlot, 0x0420);
  m.set_field(wram::Sprite_YPos, kLampSlot, 0x0090);
  m.set(kLightX, kNoLight);
  Model model;
  model.on = 30, model.b_lit = 50;
  // Lights on for 30 frames; the player touches the barrel in frame 10 and
  // again (after the rest) in frame 60; the time of the second runs out.
  run_frames(m, model, 140, {10, 60, 61}, true);
  EXPECT_EQ(model.sounds, (std::vector<uint16_t>{0x0058, 0x002D, 0x0058, 0x002D, 0x0058}));
  EXPECT_EQ(m(kLightX), 0x0420);
  EXPECT_EQ(m(kLightY), 0x0090);

  // Frame by frame around one touch, with the palettes the controller and
  // the barrel ask for.
  Machine n;
  controller(n, 0, 0, 0);
  n.set_field(wram::Sprite_Type, kBarrelSlot, 0x63);
  n.set_field(kLitTime, kBarrelSlot, 8);
  n.set_field(wram::Sprite_Type, kLampSlot, 0x5A);
  MachineOutcome o = run_frame(n, kFrameDriver);  // lights on, requested
  EXPECT_EQ(word(o, kFlags), 0x0300);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPalette, 0x8CCE, kControllerSlot, kHitbox, kOverlap, 0x0041, kPalette,
                                              0x8CCE, kBarrelSlot, kKeepAlive, kWindow, kLampSlot}));
  n.set(kScriptTouch, 1);
  o = run_frame(n, kFrameDriver);  // the touch: the request withdrawn after the controller ran
  EXPECT_EQ(word(o, kFlags), 0x0200);
  EXPECT_EQ(word(o, kTimeLeft), 8);
  n.set(kScriptTouch, 0);
  o = run_frame(n, kFrameDriver);  // out (sound $58, the unrequested palette), then requested again
  EXPECT_EQ(word(o, kFlags), 0x0100);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kSound, 0x0058, kPalette, 0x8CB0, kControllerSlot, kPalette, 0x8CCE,
                                              kBarrelSlot, kWindow, kLampSlot}));
  EXPECT_EQ(word(o, kTimeLeft), 7);  // the frame that put them out counted once
  o = run_frame(n, kFrameDriver);    // on again (sound $2D), no count in that frame
  EXPECT_EQ(word(o, kFlags), 0x0300);
  EXPECT_EQ(word(o, kTimeLeft), 7);
  EXPECT_EQ(sounds_in(logged(o)), (std::vector<uint16_t>{0x002D}));
  o = run_frame(n, kFrameDriver);
  EXPECT_EQ(word(o, kTimeLeft), 6);
}

// A state beyond the six reads the image's next word (the first bytes of
// the switched tail, JSR $BF86: $8620) and the runtime runs it in bank $B6.
TEST_F(LightControllerTest, StateBeyondTheTableRunsTheWordThereInTheRuntime) {
  for (DiffHarness* each : {&h, &plain}) {
    qel_test::place_stubs(*each, {qel_test::Stub{.at = 0xB68620, .logs = {qel_test::kLogY}, .work = " TYA"}});
  }
  Machine m;
  controller(m, 6, 0, 0);
  m.set(wram::Sprite_CurrentSlot, kControllerSlot);
  const MachineOutcome o = run_frame(m, kController);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{0x8620, kControllerSlot}));
  EXPECT_EQ(field(o, wram::Sprite_Pose, kControllerSlot), 0);
}

TEST_F(LightControllerTest, DeadlinesEndAsTheWholeRunAtTheGivenBlocks) {
  struct Case {
    uint16_t state, flags, time_left, count, countdown, other;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {
      {0, 0x0000, 0, 0, 0, 0, {0xB6BE28, 0xB6BE5C, 0xB6BE5F, 0xB6BE62, 0xB6BE7C, 0xB6BE8F, 0xB6BE97, 0xB6BE4D}},
      {0, 0x0000, 0, 0, 0, 0x20, {0xB6BF7C, 0xB6BF80, 0xB6BF84, 0xB6BE61}},
      {1, 0x0300, 1, 0, 0, 0, {0xB6BE81, 0xB6BE86, 0xB6BE99, 0xB6BEB3, 0xB6BF86, 0xB6BF9C, 0xB6BFAA, 0xB6BE50}},
      {2, 0x0000, 0, 1, 0, 0, {0xB6BEBE, 0xB6BEC6, 0xB6BF8D, 0xB6BF92, 0xB6BF9B, 0xB6C03F, 0xB6BE53}},
      {2, 0x0100, 0, 0, 0, 0, {0xB6BEC9, 0xB6BEE3, 0xB6BFAA}},
      {3, 0x0000, 0, 0, 0, 0, {0xB6BEFB, 0xB6BEFE, 0xB6BF01, 0xB6BF66, 0xB6BF6E, 0xB6BF73, 0xB6BF7A, 0xB6BF7C}},
      {3, 0x0000, 0, 0, 0, 0x32, {0xB6BF80, 0xB6BF84, 0xB6BF00}},
      {4, 0x0200, 0, 0, 3, 0, {0xB6BF16, 0xB6BF1D, 0xB6BEEF, 0xB6BF9C, 0xB6BFB0, 0xB6BEF2}},
      {4, 0x0200, 0, 0, 0, 0, {0xB6BF20}},
      {5, 0x0000, 0, 0, 3, 0, {0xB6BF3E, 0xB6BF45}},
      {5, 0x0000, 0, 0, 0, 0, {0xB6BF48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << std::hex << c.flags);
    h.on_start([c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kControllerSlot);
      set_field(wram::Sprite_Type, kControllerSlot, 0x64);
      if (c.other != 0) set_field(wram::Sprite_Type, c.other, 0x64);  // a second controller
      set_field(wram::Sprite_State, kControllerSlot, c.state);
      set_field(kFlickerCount, kControllerSlot, c.count);
      set_field(kCountdown, kControllerSlot, c.countdown);
      set_field(kListPtr, kControllerSlot, kListOn + 2);  // on the on list's 0 byte
      set16(kFlags, c.flags);
      set16(kTimeLeft, c.time_left);
    });
    const std::vector<uint32_t> yields = cut_every_block(h, kController);
    for (const uint32_t block : c.blocks) EXPECT_TRUE(has(yields, block)) << std::hex << block;
  }
}

}  // namespace
