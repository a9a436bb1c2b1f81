// The SDL side of input, with virtual controllers under the dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include "macos/frontend_reset.h"
#include "macos/input.h"
#include "macos/preferences.h"
#include "macos/tests/virtual_controller.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

// Constructed during static initialisation, so the frontend's reset function is registered before
// the first SetUp calls reset_runtime.
static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

// Gives each test a running SDL and default controls. The tests share the global g_host_input:
// they attach virtual controllers, let OpenFirstController fill its two slots, then check what the
// input code reads from them.
class InputSdl : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(qel_test::start_sdl_for_controllers()) << SDL_GetError();
    Qel1ControlsDefault(&g_host_input.controls);
  }
  void TearDown() override {
    // Controllers are closed while SDL is still running; after SDL_Quit their handles would no
    // longer be valid.
    Qel1CloseControllers();
    SDL_Quit();
  }
};

TEST_F(InputSdl, SnapshotOfAController) {
  ASSERT_GE(qel_test::attach_virtual_controller(), 0) << SDL_GetError();
  OpenFirstController();
  SDL_GameController* pad = g_host_input.controllers[0];
  ASSERT_NE(pad, nullptr);
  using qel_test::set_axis;
  using qel_test::set_button;
  set_button(pad, SDL_CONTROLLER_BUTTON_A, true);
  set_button(pad, SDL_CONTROLLER_BUTTON_BACK, true);
  set_button(pad, SDL_CONTROLLER_BUTTON_GUIDE, true);
  set_button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  set_button(pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  set_button(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
  set_axis(pad, SDL_CONTROLLER_AXIS_LEFTX, -1234);
  // SDL's Y axes grow downwards while the snapshot's grow upwards, so the sign flips. Negating
  // -32768 would give 32768, which does not fit 16 bits, so 32767 is expected.
  set_axis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // fully up
  set_axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  set_axis(pad, SDL_CONTROLLER_AXIS_RIGHTY, 32767);  // fully down
  qel_test::set_trigger(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  // Triggers scale down by 129 and drop the fraction: 32767 gives 254, and 3869 gives 29, one
  // short of the 30 passed to GamepadBindingPressed below.
  qel_test::set_trigger(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 3869);  // 29.99 x 129
  // Values set on a virtual controller become readable only after an update.
  SDL_GameControllerUpdate();

  Qel1PadSnapshot s;
  Qel1FillPadSnapshot(pad, &s);
  EXPECT_EQ(s.buttons, kQel1SnapA | kQel1SnapBack | kQel1SnapGuide | kQel1SnapDpadLeft | kQel1SnapRightShoulder |
                           kQel1SnapRightStick);
  EXPECT_EQ(s.left_x, -1234);
  EXPECT_EQ(s.left_y, 32767);
  EXPECT_EQ(s.right_x, 32767);
  EXPECT_EQ(s.right_y, -32767);
  EXPECT_EQ(s.left_trigger, 254);
  EXPECT_EQ(s.right_trigger, 29);
  // The left stick pushed up presses code 102 and the D-pad code "up".
  EXPECT_TRUE(GamepadBindingPressed(&s, 102, 8192, 30));
  EXPECT_TRUE(GamepadBindingPressed(&s, kQel1PadCodeUp, 8192, 30));
  EXPECT_TRUE(GamepadBindingPressed(&s, 109, 8192, 30));
  EXPECT_FALSE(GamepadBindingPressed(&s, 111, 8192, 30));

  // The snapshot still holds the values from above, so the zeros show that a null pad overwrites
  // it.
  Qel1FillPadSnapshot(nullptr, &s);
  EXPECT_EQ(s.buttons, 0u);
  EXPECT_EQ(s.left_trigger, 0);
}

TEST_F(InputSdl, AtMostTwoControllersAndSlotsKeepTheirPlaces) {
  for (int i = 0; i < 3; ++i) ASSERT_GE(qel_test::attach_virtual_controller(), 0) << SDL_GetError();
  OpenFirstController();
  SDL_GameController* first = g_host_input.controllers[0];
  SDL_GameController* second = g_host_input.controllers[1];
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(qel_test::instance_of(first), qel_test::instance_of(second));
  OpenFirstController();  // nothing more to open: the same two stay
  EXPECT_EQ(g_host_input.controllers[0], first);
  EXPECT_EQ(g_host_input.controllers[1], second);

  // Slot 1 goes away: the controller in slot 2 stays there but becomes the
  // first controller of the routing.
  qel_test::set_button(second, SDL_CONTROLLER_BUTTON_Y, true);
  SDL_GameControllerUpdate();
  // The id is taken while the first controller is still open, since both the removal and the later
  // detach need it.
  const SDL_JoystickID first_id = qel_test::instance_of(first);
  Qel1ControllerRemoved(first_id);
  EXPECT_EQ(g_host_input.controllers[0], nullptr);
  EXPECT_EQ(g_host_input.controllers[1], second);
  Qel1PadSnapshot snapshots[2];
  // Snapshots are packed: with slot 0 empty, the controller in slot 1 lands in snapshots[0] and
  // the count is 1.
  ASSERT_EQ(Qel1ReadControllerSnapshots(snapshots), 1);
  EXPECT_EQ(snapshots[0].buttons, kQel1SnapY);
  // Detaching takes a device index, not an instance id. Without this step the first device would
  // still be attached and OpenFirstController could pick it again.
  ASSERT_TRUE(SDL_JoystickDetachVirtual(qel_test::device_index_of(first_id)) == 0) << SDL_GetError();

  // A controller-added event then fills slot 1 with the third controller.
  OpenFirstController();
  ASSERT_NE(g_host_input.controllers[0], nullptr);
  EXPECT_NE(qel_test::instance_of(g_host_input.controllers[0]), first_id);
  EXPECT_EQ(g_host_input.controllers[1], second);

  // Removing an unknown instance changes nothing.
  Qel1ControllerRemoved(-5);
  EXPECT_NE(g_host_input.controllers[0], nullptr);
  Qel1ControllerRemoved(qel_test::instance_of(second));
  EXPECT_EQ(g_host_input.controllers[1], nullptr);
}

TEST_F(InputSdl, AnUnfocusedWindowGetsNoInput) {
  g_host_input.controls.assistEnabled = 1;
  ASSERT_GE(qel_test::attach_virtual_controller(), 0) << SDL_GetError();
  OpenFirstController();
  SDL_GameController* pad = g_host_input.controllers[0];
  ASSERT_NE(pad, nullptr);
  // With real input held, the zeros below come from the missing focus and not from an idle pad.
  qel_test::set_button(pad, SDL_CONTROLLER_BUTTON_A, true);
  qel_test::set_trigger(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  SDL_GameControllerUpdate();

  // The dummy video driver never gives a window input focus.
  SDL_Window* window = SDL_CreateWindow("input", 0, 0, 64, 64, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  ASSERT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS, 0u);
  // Stale bits from an earlier poll; PollInput has to clear them, not just return 0.
  g_host_input.host_actions = 0xF;
  EXPECT_EQ(PollInput(window), 0u);
  EXPECT_EQ(g_host_input.host_actions, 0u);
  EXPECT_EQ(PollInput(nullptr), 0u);
  SDL_DestroyWindow(window);
}

TEST_F(InputSdl, SwitchingAssistStoresTheControlsAndClearsTheHostActions) {
  qel_test::TempDir dir;
  // Set before the first store, so the preferences go to the temporary folder.
  platform_set_user_data_dir_override(dir.path().c_str());
  g_host_input.host_actions = kQel1HostActionRewind;
  g_host_input.previous_host_actions = kQel1HostActionRewind;
  // Any nonzero argument such as 7 is expected to be stored as 1.
  Qel1MacAssistEnabled(7);
  EXPECT_EQ(g_host_input.controls.assistEnabled, 1);
  EXPECT_EQ(g_host_input.host_actions, 0u);
  EXPECT_EQ(g_host_input.previous_host_actions, 0u);
  // Reloading makes the following load show what was stored, not just what g_host_input holds.
  platform_prefs_reload();
  Qel1Controls loaded;
  Qel1MacLoadControls(&loaded);
  EXPECT_EQ(loaded.assistEnabled, 1);

  g_host_input.host_actions = kQel1HostActionFastForward;
  Qel1MacAssistEnabled(0);
  EXPECT_EQ(g_host_input.controls.assistEnabled, 0);
  EXPECT_EQ(g_host_input.host_actions, 0u);
  platform_prefs_reload();
  Qel1MacLoadControls(&loaded);
  EXPECT_EQ(loaded.assistEnabled, 0);
}

}  // namespace
