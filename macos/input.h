// The SDL side of input: the live controls, the two controller slots, the
// per-frame poll that feeds the pad word and the host-action word, and the
// controller slot upkeep (opening, removal, shut-down).
//
// Main thread only, except that the haptics worker (macos/haptics.h) reads
// controller slot 1 under its lock; slot changes go through
// Qel1SetControllerSlot for that reason.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "macos/input_mapping.h"

struct Qel1HostInputState {
  Qel1Controls controls;  // the live bindings (loaded at start-up, saved on change)
  SDL_GameController* controllers[kQel1MaxControllers];  // [0] slot 1 (the rumble target), [1] slot 2
  int input_latch;                 // set when the pause menu closes; cleared by the poll
  uint32_t host_actions;           // this host frame's HostActionWord
  uint32_t previous_host_actions;  // the word of the host frame before, for the rising edges
};
extern Qel1HostInputState g_host_input;

// Reads one controller into a snapshot (buttons, sticks with Y negated,
// triggers / 129). A null controller gives an all-zero snapshot.
void Qel1FillPadSnapshot(SDL_GameController* controller, Qel1PadSnapshot* snapshot);
// Snapshots of the open controllers, slot 1 first; a controller alone in slot
// 2 becomes snapshot 0. Returns the count (0..2).
int Qel1ReadControllerSnapshots(Qel1PadSnapshot snapshots[kQel1MaxControllers]);

// The host loop's input step: the pad word of both players for RtlRunFrame;
// leaves the HostActionWord in g_host_input.host_actions and opens the pause
// menu (OpenPauseMenu(0)) on the controller chord. Gives 0 while the window
// lacks input focus or a Command key is held.
uint32_t PollInput(SDL_Window* window);

// The bits of word that were not set in the previous host frame's word
// (quick save and quick load act on these); word becomes the previous word.
uint32_t Qel1TakeHostActionEdges(uint32_t word);

// Sets controller slot 0 (slot 1) or 1 (slot 2); slot 1 changes under the
// haptics worker's lock so that the worker never sees a half-closed controller.
void Qel1SetControllerSlot(int slot, SDL_GameController* controller);

// Opens game controllers into the empty slots (slot 1 first), skipping
// devices that are no game controller or already open. At most two are open.
// Called at start-up and on a controller-added event.
void OpenFirstController();

// A controller-removed event. For slot 1: the haptics worker's pending
// request is dropped and a running rumble call awaited before the controller
// is stopped, closed and its slot emptied; for slot 2 it is stopped and
// closed. A controller left in slot 2 stays there.
void Qel1ControllerRemoved(SDL_JoystickID instance_id);

// Shut-down: stops the rumble of slot 1 then slot 2 and closes them. The
// haptics worker must be stopped before.
void Qel1CloseControllers();

// Switches assist on or off (the pause menu's switch): stores the controls,
// drops the rewind history when switching off, and clears both host-action
// words.
void Qel1MacAssistEnabled(int enabled);

// Puts the input state back to its start (tests): zero controls, no
// controllers (not closed), no latch, no host actions.
void input_reset_process_state_for_tests();
