/*
 * Runs the game from the main thread: each pass of the loop polls events, reads input, emulates,
 * draws, feeds audio and presents, with the pacing code deciding when a pass may start and whether
 * it presents. Keys, window events, menus and controller actions mostly just set fields of
 * g_frontend, which the loop tests at fixed points. Quick load and rewind jump in time, so they go
 * through ReconcileHostTimeline before emulation goes on. Code that stalls or jumps raises
 * pacing_reset_request. Two counters index recorded input: host_frame_counter moves with emulated
 * frames, host_action_frame_counter with passes that reach input, rewinding ones included.
 */
#include "macos/host_loop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/frame_composer.h"
#include "host/hd_services.h"
#include "host/qel1_game.h"
#include "host/tassa.h"
#include "host/ws_view.h"
#include "macos/audio_pump.h"
#include "macos/diagnostics.h"
#include "macos/env_flags.h"
#include "macos/frontend_state.h"
#include "macos/haptics.h"
#include "macos/host_video.h"
#include "macos/input.h"
#include "macos/menus.h"
#include "macos/metal_presenter.h"
#include "macos/msu1_pack.h"
#include "macos/notice.h"
#include "macos/preferences.h"
#include "macos/rewind.h"
#include "macos/save_ram.h"
#include "macos/ui_script.h"
#include "platform/message_box.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"

#ifndef QEL1_BUILD_REVISION
#define QEL1_BUILD_REVISION "0000000"
#endif

namespace {

// Environment switches of the loop, read at their first use.
struct LoopEnvironment {
  // False until environment() has filled the other fields; later changes to the variables are not
  // seen.
  bool read;
  bool live_title;          // QEL1_LIVE_TITLE
  bool pause_after_set;     // QEL1_PAUSE_AFTER_FRAME holds a base-10 number
  int64_t pause_after_frame;
};
LoopEnvironment s_env = {};

// The result refers to the static s_env, so RunHostLoop can hold it for its whole run.
const LoopEnvironment& environment() {
  if (!s_env.read) {
    s_env.read = true;
    s_env.live_title = Qel1EnvFlagSet("QEL1_LIVE_TITLE");
    // The parser's result is kept apart from the number, so frame 0 can be asked for and still be
    // told from a variable that is not set.
    s_env.pause_after_set = Qel1ParseInt64(getenv("QEL1_PAUSE_AFTER_FRAME"), &s_env.pause_after_frame);
  }
  return s_env;
}

double now() { return FramePacerNow(); }

// Seconds on the steady clock (the pacer's clock counts ticks).
double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void add_phase(double* profile, int phase, double start, double end) {
  // Adds instead of assigning, because one pass can enter a phase more than once: three
  // fast-forwarded frames sum into the same slots, and kWorkRender also takes the time of
  // PreparePresentation. A null profile turns the measuring off.
  if (profile != nullptr) profile[phase] += end - start;
}

const char* aspect_text(int aspect) {
  // A value other than the two wide aspects falls back to the 4:3 name, which keeps the array
  // index in range.
  return kQel1AspectNames[aspect == kQel1Aspect16x10 || aspect == kQel1Aspect16x9 ? aspect : kQel1Aspect4x3];
}

const char* layer_view_text(unsigned mask) {
  // The cases match the masks set by F3 to F6 in Qel1HandleKeyDown. F2 sets 0xFF, which lands in
  // the default; so does a mask with two layers, such as 3.
  switch (mask) {
    case 1: return "BG1";
    case 2: return "BG2";
    case 4: return "BG3";
    case 16: return "OBJ";
    default: return "composite";
  }
}

bool command_held(Uint16 mod) { return (mod & KMOD_GUI) != 0; }
bool option_held(Uint16 mod) { return (mod & KMOD_ALT) != 0; }

// The message of a failed emulated frame, or null when it ran. An image
// accepted only by a pinned digest may be another game altogether.
const char* frame_failure(char* buffer, size_t size) {
  const char* note = g_frontend.rom_pinned ? " The image was accepted by the digest in QEL1_ALLOW_ROM_SHA256 and may "
                                             "not be the supported image of the game."
                                           : "";
  // Tested before the stop address, so a runtime failure is the one reported when both conditions
  // hold. The returned pointer is the caller's buffer, which must outlive its use.
  if (g_fail) {
    snprintf(buffer, size, "Runtime failure (off-rails execution).%s", note);
    return buffer;
  }
  if (Qel1LastLleResult() == 0) {
    snprintf(buffer, size, "Execution stopped at $%06x.%s", Qel1ResumePc(), note);
    return buffer;
  }
  return nullptr;
}

// Called once per emulated frame, after the picture is drawn and the counter advanced: n is the
// new count, and word is the input the frame really ran with. The flight recorder comes last and
// records the frame even when the WRAM dump refused it.
void diagnostics_after_frame(int64_t n, uint32_t word) {
  Qel1FrontendState& f = g_frontend;
  Qel1BlankScanFrame(n, g_frame_pixels, f.frame_width, kQel1PictureHeight, Qel1VideoTerrainReady());
  Qel1InvariantMonitorFrame(n);
  char message[256] = "";
  if (!Qel1WramDumpFrame(&f.wram_dump, n, vexa_frame_counter, g_ram, message, sizeof(message))) {
    // This frame is left out of the dump (its line on standard error says
    // why). A player's run pauses from the next host frame on, so that no
    // more frames go by undumped while room is made; the frames after the
    // resume are offered to the dump again. Nobody can resume a run that
    // plays by itself, which the pause would hold for ever: it ends after
    // this frame with its own status, the frames before it kept in the dump.
    Qel1SetStatus("WRAM dump failed: %.180s", message);
    if (f.unattended_by != nullptr) {
      fprintf(stderr, "WRAM dump failed: %s; the run ends at frame %ld instead of pausing, as %s plays it "
              "without a player\n", message, static_cast<long>(n), f.unattended_by);
      // Set besides quit_request so that this end can be told from an ordinary quit.
      f.wram_dump_cut_short = true;
      f.quit_request = true;
    } else {
      f.paused = 1;
    }
    UpdateTitle();
  }
  Qel1DebugDumpFrame(n);
  Qel1FlightRecorderRecord(n, word);
}

void write_assist_log_forward() {
  Qel1FrontendState& f = g_frontend;
  if (!Qel1DiagOutputIsOpen(&f.assist_log)) return;
  Qel1DiagOutputPrintf(&f.assist_log, "%ld forward host=%ld guest=%u fast=%d history=%zu\n",
          static_cast<long>(f.host_action_frame_counter), static_cast<long>(g_host_pacing.host_frame_counter),
          vexa_frame_counter, f.fast_forward, static_cast<size_t>(Qel1RewindRecordCount()));
}

void write_assist_log_rewind() {
  Qel1FrontendState& f = g_frontend;
  if (!Qel1DiagOutputIsOpen(&f.assist_log)) return;
  Qel1DiagOutputPrintf(&f.assist_log, "%ld rewind host=%ld guest=%u pops=%lu history=%zu\n",
          static_cast<long>(f.host_action_frame_counter), static_cast<long>(g_host_pacing.host_frame_counter),
          vexa_frame_counter, static_cast<unsigned long>(g_rewind.pops), static_cast<size_t>(Qel1RewindRecordCount()));
}

// One rewind step while rewind is held: no emulation, audio or diagnostics.
void rewind_step(Qel1PacingCycle* cycle) {
  Qel1FrontendState& f = g_frontend;
  // Only the first step of a held rewind does this; the flag stays set until RunHostLoop sees the
  // button released. The reconcile also ends pad playback, whose words belong to the frames being
  // undone.
  if (!g_rewind.rewinding) ReconcileHostTimeline();
  g_rewind.rewinding = true;
  // Comes before the step, since a restored state replaces the memory that the pending save data
  // is taken from.
  Qel1SaveRamFlush();
  switch (RewindOneStep(g_frame_pixels, f.status, sizeof(f.status))) {
    case kQel1RewindRestored:
      Qel1SaveRamAdoptLoaded();
      ReconcileHostTimeline();
      break;
    case kQel1RewindFailed:
      // The step has put its reason in f.status. Pausing stops the loop from retrying the failed
      // step in its next pass while the button is still held.
      f.paused = 1;
      break;
    case kQel1RewindNothing:
      break;
  }
  Present();
  // Rewind steps leave the loop early, so the pacing calls at the end of a normal pass are not
  // reached and this one takes their place.
  Qel1PacingRewindPresented(cycle);
  write_assist_log_rewind();
}

// QEL1_PAUSE_AFTER_FRAME reached: pause with every input source quiet.
void pause_after_frame() {
  Qel1FrontendState& f = g_frontend;
  f.paused = 1;
  f.single_step_request = false;
  // Both playbacks are dropped and the action bits cleared, so a recorded or held action does not
  // carry over into the resumed run.
  Qel1InputPlaybackFree(&f.pad_playback);
  Qel1InputPlaybackFree(&f.assist_playback);
  g_host_input.host_actions = 0;
  g_host_input.previous_host_actions = 0;
  StopControllerRumble();
  ResetAudioTimeline();
  UpdateTitle();
}

}  // namespace

const char* Qel1BuildRevision() { return QEL1_BUILD_REVISION; }

const char* Qel1ProductName() { return Qel1TassaIsVariant() ? "Tassomar Lumiro" : "QEL1 Lumiro"; }

void Qel1FormatWindowTitle(char* buffer, size_t size) {
  const Qel1FrontendState& f = g_frontend;
  const char* running = f.paused ? "PAUSED" : "running";
  const char* aspect = aspect_text(Qel1VideoGetAspect());
  const char* layers = layer_view_text(Qel1DebugLayerMask());
  if (!environment().live_title) {
    snprintf(buffer, size, "%s %s | %s | %s | %s | %s", Qel1ProductName(), Qel1BuildRevision(), running, aspect,
             layers, f.status);
  } else if (g_host_pacing.measured_fps > 0) {
    // The rate is left out until one has been measured, so the title does not show 0.0 FPS at the
    // start.
    snprintf(buffer, size, "%s %s | frame %ld | %.1f FPS | %s | %s | %s | %s", Qel1ProductName(), Qel1BuildRevision(),
             static_cast<long>(g_host_pacing.host_frame_counter), g_host_pacing.measured_fps, running, aspect, layers,
             f.status);
  } else {
    snprintf(buffer, size, "%s %s | frame %ld | %s | %s | %s | %s", Qel1ProductName(), Qel1BuildRevision(),
             static_cast<long>(g_host_pacing.host_frame_counter), running, aspect, layers, f.status);
  }
}

void UpdateWindowTitle() {
  // Reached without a window too, for example through UpdateTitle; then there is no title to set,
  // while the menus are still updated.
  if (g_frontend.window == nullptr) return;
  char title[512];
  Qel1FormatWindowTitle(title, sizeof(title));
  SDL_SetWindowTitle(g_frontend.window, title);
}

// Refreshes both the title and the menu marks from the current state. Call it after changing
// something that either one shows; UpdateWindowTitle is enough when only the status text or the
// counters changed.
void UpdateTitle() {
  const Qel1FrontendState& f = g_frontend;
  UpdateWindowTitle();
  Qel1MacUpdateMenuState(f.paused, f.fullscreen, f.fullscreen_scaling, Qel1VideoGetAspect(),
                         static_cast<int>(Qel1VideoGetEdgePolicy()), Qel1DebugLayerMask(),
                         Qel1DebugProvenanceOverlay() ? 1 : 0, f.msu1_pack != nullptr ? 1 : 0,
                         (Qel1TassaIsVariant() || Qel1TassaSavedEnabled()) ? 1 : 0, Qel1HdEnabled() ? 1 : 0);
  Qel1MacUpdateGraphicsMenuState(f.graphics.display, f.graphics.upscaler, f.graphics.screen);
}

// Brings the host side back in step after the emulated machine jumped to another moment: audio,
// queued presentation, music, haptics, recorded input and pacing. Call it after the new state is
// in g_ram, because the music is worked out from there.
void ReconcileHostTimeline() {
  Qel1FrontendState& f = g_frontend;
  ResetAudioTimeline();
  Qel1MacMetalPresenterFlush();
  Qel1Msu1Reset(f.msu1_pack);
  // Has to follow the reset, which would otherwise undo what was just observed. It may also
  // replace f.status, so a message that must stay visible is set after this function.
  ObserveMsu1MusicState(f.msu1_pack, g_ram, f.status, sizeof(f.status));
  // Drops the values captured before the jump, so they are not compared with RAM from another
  // moment and taken for a stomp.
  f.stomp_probe = Qel1StompProbe{};
  StopControllerRumble();
  // A jump in time ends input playback.
  Qel1InputPlaybackFree(&f.pad_playback);
  g_host_pacing.pacing_reset_request = 1;
}

// Used when a rewind ends. A failure goes to standard error and play continues; quick load makes
// the same call itself in order to show the failure in the status.
void ReanchorRecorder() {
  char message[256] = "";
  if (!Qel1FlightRecorderReanchorAfterStateLoad(g_host_pacing.host_frame_counter, message, sizeof(message))) {
    fprintf(stderr, "recorder reanchor failed: %s\n", message);
  }
}

void Qel1ToggleHdTextures(bool f10) {
  Qel1HdToggle();
  // Stores the state after the toggle, read back from the HD code, so the preference follows what
  // is really in force.
  Qel1MacSetHdTexturesEnabled(Qel1HdEnabled() ? 1 : 0);
  // The three escapes are the UTF-8 bytes of a dash. The space after \x94 matters: a hex escape
  // takes in all hex digits that follow it.
  Qel1SetStatus("Upscaled HD textures %s \xE2\x80\x94 Verdanth only%s", Qel1HdEnabled() ? "ON" : "OFF",
                f10 ? " | F10 compare" : "");
  // While paused the loop presents again but draws no new picture, so without this redraw the
  // switch would not show until the next emulated frame.
  if (g_frontend.paused) {
    Qel1DrawPpuFrame();
    Present();
  }
}

// Does not refresh the title or menus itself; the key handler does so after calling it.
void Qel1TogglePause() {
  Qel1FrontendState& f = g_frontend;
  f.paused = f.paused ? 0 : 1;
  if (!f.paused) {
    // Time has passed without audio being produced, so the timeline starts afresh on resume.
    ResetAudioTimeline();
  } else {
    StopControllerRumble();
    Qel1AudioPauseDevice();
  }
  // Drops a step asked for before the change, which would otherwise run one frame right after
  // pausing.
  f.single_step_request = false;
  g_host_pacing.pacing_reset_request = 1;
}

// A null failure means that writes work again after a failure. Each outcome sets the exit status
// too, so a recovery takes back kQel1ExitSavesNotWritten and the run can end with kQel1ExitOk.
void Qel1ReportSaveRamWrite(const char* failure) {
  if (failure != nullptr) {
    // Shown as long as the writes keep failing: every failed try shows it anew.
    Qel1SetStatus("%s", failure);
    Qel1ShowNotice(failure, Qel1NoticeKind::kSaveRam);
    platform_set_message_box_exit_status(kQel1ExitSavesNotWritten);
  } else {
    Qel1SetStatus("%s", "The game's saves are written again");
    Qel1ClearNotice(Qel1NoticeKind::kSaveRam);
    platform_set_message_box_exit_status(kQel1ExitOk);
  }
  UpdateTitle();
}

void Qel1ReportSaveRamWarning(const char* warning) {
  Qel1SetStatus("%s", warning);
  Qel1ShowNotice(warning, Qel1NoticeKind::kSaveRam);
  UpdateTitle();
}

// Failure must not be null here, unlike in Qel1ReportSaveRamWrite: there is no call for a
// recovery.
void Qel1ReportPreferencesWrite(const char* failure) {
  Qel1SetStatus("%s", failure);
  Qel1ShowNotice(failure, Qel1NoticeKind::kPreferences);
  UpdateWindowTitle();
}

void Qel1HostQuickSave() {
  // QuickSave writes its message into f.status, which is why the failure branch can show that same
  // text as the notice and the title picks it up.
  if (QuickSave(g_frontend.graphics.state_slot, g_frontend.status, sizeof(g_frontend.status))) {
    Qel1ClearNotice(Qel1NoticeKind::kQuickSave);
  } else {
    Qel1ShowNotice(g_frontend.status, Qel1NoticeKind::kQuickSave);
  }
  UpdateTitle();
}

void Qel1HostQuickLoad() {
  Qel1FrontendState& f = g_frontend;
  // Must precede the load: changes of the running game are written out before the state replaces
  // the memory they sit in.
  Qel1SaveRamFlush();
  if (QuickLoad(f.graphics.state_slot, f.status, sizeof(f.status))) {
    Qel1ClearNotice(Qel1NoticeKind::kQuickLoad);
    // Follows a successful load only; after a failed one, neither the save data nor the timeline
    // is touched here.
    Qel1SaveRamAdoptLoaded();
    ReconcileHostTimeline();
    char message[256] = "";
    if (!Qel1FlightRecorderReanchorAfterStateLoad(g_host_pacing.host_frame_counter, message, sizeof(message))) {
      // Set after ReconcileHostTimeline, so it replaces the load message. The precision cuts the
      // reason at 160 characters to leave room in the status.
      Qel1SetStatus("loaded; recorder reanchor failed: %.160s", message);
    }
    // Draws the loaded state at once, so it is visible even if the game is paused.
    Qel1DrawPpuFrame();
    Present();
  } else {
    Qel1ShowNotice(f.status, Qel1NoticeKind::kQuickLoad);
  }
  UpdateTitle();
}

void SetFullscreenScaling(int mode) {
  static const char* const kNames[] = {"smooth", "sharp bilinear", "pixel sharp"};
  // Indexed by mode and holding the upscaler number for graphics settings: mode 0 gives 1, mode 1
  // gives 3, mode 2 gives 0. Keep it in the same order as kNames.
  static const int kUpscalers[] = {1, 3, 0};
  // Guards both tables; another mode changes nothing and is not saved.
  if (mode < 0 || mode > 2) return;
  Qel1FrontendState& f = g_frontend;
  f.fullscreen_scaling = mode;
  f.graphics.upscaler = kUpscalers[mode];
  Qel1MacSaveGraphics(&f.graphics);
  Qel1MacSetFullscreenScaling(static_cast<unsigned>(mode));
  ApplyPresentationGeometry();
  Qel1SetStatus("fullscreen scaling: %s", kNames[mode]);
  g_host_pacing.pacing_reset_request = 1;
  Present();
  UpdateTitle();
}

void Qel1HandleKeyDown(const SDL_KeyboardEvent& key) {
  // Auto-repeat would otherwise flip toggles such as F7 back and forth while the key is held.
  if (key.repeat != 0) return;
  Qel1FrontendState& f = g_frontend;
  const SDL_Keycode code = key.keysym.sym;
  const Uint16 mod = key.keysym.mod;
  // The chain takes the first match, so the fixed keys here win over menu shortcuts. Those are
  // asked last, and a tag of 0 means that no item matched.
  if (code == SDLK_q && command_held(mod)) {
    f.quit_request = true;
  } else if (code == SDLK_RETURN && option_held(mod)) {
    SetFullscreen(f.fullscreen ? 0 : 1);
  } else if (code == SDLK_F2) {
    Qel1DebugSetLayerMask(0xFF);
  } else if (code == SDLK_F1) {
    Qel1DebugSetProvenanceOverlay(Qel1DebugProvenanceOverlay() ? 0 : 1);
  } else if (code == SDLK_ESCAPE) {
    // Escape leaves fullscreen first; it takes a second press, now in a window, to open the pause
    // menu.
    if (f.fullscreen) {
      SetFullscreen(0);
    } else {
      OpenPauseMenu(0);
    }
  } else if (code == SDLK_F3) {
    Qel1DebugSetLayerMask(1);
  } else if (code == SDLK_F4) {
    Qel1DebugSetLayerMask(2);
  } else if (code == SDLK_F5) {
    Qel1DebugSetLayerMask(4);
  } else if (code == SDLK_F6) {
    Qel1DebugSetLayerMask(16);
  } else if (code == SDLK_F7) {
    Qel1TogglePause();
  } else if (code == SDLK_F8) {
    // Only a request: the loop runs one frame for it and clears it at the end of that pass. It is
    // ignored while the game runs.
    if (f.paused) f.single_step_request = true;
  } else if (code == SDLK_F9) {
    ExportRepro();
  } else if (code == SDLK_F11) {
    Qel1HostQuickSave();
  } else if (code == SDLK_F10) {
    Qel1ToggleHdTextures(true);
  } else if (code == SDLK_s && command_held(mod)) {
    Qel1HostQuickSave();
  } else if (code == SDLK_F12) {
    Qel1HostQuickLoad();
  } else if (code == SDLK_l && command_held(mod)) {
    Qel1HostQuickLoad();
  } else if (const int tag = Qel1MacMenuShortcutTag(code, mod)) {
    // The menu items' key equivalents (refused while the item is disabled).
    Qel1MacMenuChoose(tag);
  }
  // Runs after each fresh key press, matched or not, so the branches above need no refresh of
  // their own.
  UpdateTitle();
}

void Qel1HandleWindowEvent(const SDL_WindowEvent& event) {
  // -1 means that the event says nothing about visibility, as with a resize, and leaves the
  // presenter's state alone.
  int active = -1;
  bool reset = false;
  switch (event.event) {
    case SDL_WINDOWEVENT_SHOWN: active = 1; break;
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED: active = 0; break;
    case SDL_WINDOWEVENT_RESTORED: active = 1; reset = true; break;
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: reset = true; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: active = 1; reset = true; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: active = 0; reset = true; break;
    default: break;
  }
  if (active >= 0) Qel1MacMetalPresenterSetActive(active);
  if (reset) g_host_pacing.pacing_reset_request = 1;
}

bool Qel1HandleControllerEvent(const SDL_Event& event) {
  if (event.type == SDL_CONTROLLERDEVICEADDED) {
    OpenFirstController();
  } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
    // For a removal, SDL puts the joystick instance id in which; for an added device it is a
    // device index.
    Qel1ControllerRemoved(event.cdevice.which);
  } else {
    // False tells the caller that the event was not a controller being added or removed.
    // PollEvents has no further use for it and ignores the result.
    return false;
  }
  return true;
}

void PollEvents() {
  // Scripted steps run before the queue is read, once per call, even when no event is waiting.
  Qel1UiScriptTick();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        g_frontend.quit_request = true;
        break;
      case SDL_WINDOWEVENT:
        Qel1HandleWindowEvent(event.window);
        break;
      case SDL_KEYDOWN:
        Qel1HandleKeyDown(event.key);
        break;
      default:
        Qel1HandleControllerEvent(event);
        break;
    }
  }
}

// Emulates one frame and carries it through drawing, diagnostics and audio. Returns false only
// when the machine stopped; then quit_request is set, and the frame is neither counted nor drawn.
// A diagnostics failure can pause or end the run while this still returns true.
bool Qel1RunEmulatedFrame(uint32_t pad_word, double* profile) {
  Qel1FrontendState& f = g_frontend;
  const double start = now();
  // Captured before the frame runs, so the stored state and picture belong to the same moment, the
  // end of the previous frame. Nothing is captured while assists are off.
  if (g_host_input.controls.assistEnabled && g_host_pacing.host_frame_counter % kQel1RewindCaptureInterval == 0) {
    Qel1RewindCapture(g_frame_pixels);
  }
  // Indexed by the count before this frame is added. Fast-forwarding from count 100 thus takes the
  // recorded words 100, 101 and 102, while live input repeats the same pad_word for all three.
  const uint32_t word = Qel1InputPlaybackWordOr(&f.pad_playback, g_host_pacing.host_frame_counter, pad_word);
  Qel1DebugRecordInput(word);

  const double emulation_start = now();
  add_phase(profile, kWorkInput, start, emulation_start);
  // Taken directly before the frame, since the check after RtlRunFrame works on the difference
  // that this one frame made in RAM.
  Qel1StompProbeCapture(&f.stomp_probe, g_ram);
  RtlRunFrame(word);
  if (Qel1StompProbeAccepted(&f.stomp_probe, g_ram)) PulseStompHaptic();
  ObserveMsu1MusicState(f.msu1_pack, g_ram, f.status, sizeof(f.status));
  const double emulation_end = now();
  add_phase(profile, kWorkEmulation, emulation_start, emulation_end);

  char buffer[256];
  if (const char* failure = frame_failure(buffer, sizeof(buffer))) {
    f.quit_request = true;
    f.game_stopped = true;
    // Set before ShowError, so that the status is already in place when the message box comes up.
    platform_set_message_box_exit_status(kQel1ExitGameStopped);
    ShowError("QEL1Recomp stopped", failure);
    return false;
  }

  Qel1DrawPpuFrame();
  const int64_t n = ++g_host_pacing.host_frame_counter;
  const double draw_end = now();
  add_phase(profile, kWorkRender, emulation_end, draw_end);

  diagnostics_after_frame(n, word);
  const double diagnostics_end = now();
  add_phase(profile, kWorkDiagnostics, draw_end, diagnostics_end);

  // Comes after the diagnostics, so a pause they have just set already counts for this frame's
  // audio.
  PumpAudio(f.msu1_pack, &f.graphics, f.fast_forward || f.paused);
  add_phase(profile, kWorkAudio, diagnostics_end, now());
  return true;
}

void RunHostLoop(Qel1PacingCycle* cycle) {
  Qel1FrontendState& f = g_frontend;
  const LoopEnvironment& env = environment();
  while (!f.quit_request) {
    // Placed ahead of the pause check, so pending save data is still looked after while the game
    // is paused.
    Qel1SaveRamTick(seconds_now());
    // Paused: only events and a re-present every 16 ms.
    if (f.paused && !f.single_step_request) {
      PollEvents();
      if (f.quit_request) break;
      // Asked again because the events may have resumed the game or requested a step; then this
      // pass goes straight on to a frame without the delay.
      if (f.paused && !f.single_step_request) {
        g_host_pacing.pacing_reset_request = 1;
        Present();
        SDL_Delay(16);
        continue;
      }
    }
    const bool single_step = f.paused && f.single_step_request;
    // False means that no frame is to start yet. Events are still polled, and a pending single
    // step stays set for a later pass.
    if (!Qel1PacingBeginFrame(cycle, single_step)) {
      PollEvents();
      continue;
    }

    double profile[kWorkPhaseCount] = {};
    const double work_start = now();
    PollEvents();
    const double events_end = now();
    add_phase(profile, kWorkEvents, work_start, events_end);
    if (f.quit_request) break;
    // The poll above may have paused the game; nothing has been emulated yet, so this pass can
    // simply be dropped.
    if (f.paused && !f.single_step_request) {
      g_host_pacing.pacing_reset_request = 1;
      continue;
    }
    Qel1PacingAfterEvents(cycle, single_step);

    const uint32_t pad_word = PollInput(f.window);
    uint32_t actions = g_host_input.host_actions;
    if (Qel1InputPlaybackActive(&f.assist_playback)) {
      actions = Qel1InputPlaybackFrame(&f.assist_playback, f.host_action_frame_counter);
      // Written back so that code reading g_host_input sees the recorded actions instead of the
      // live ones.
      g_host_input.host_actions = actions;
    }
    ++f.host_action_frame_counter;
    // Only newly pressed actions count here, so holding the button saves or loads once. With both
    // pressed together, the save comes first and the load then reads that same slot.
    const uint32_t newly_set = Qel1TakeHostActionEdges(actions);
    if (newly_set & kQel1HostActionQuickSave) Qel1HostQuickSave();
    if (newly_set & kQel1HostActionQuickLoad) Qel1HostQuickLoad();

    const bool rewind_held = (actions & kQel1HostActionRewind) != 0;
    // Rewind wins when both are held, and a single step ignores both, so it advances by exactly
    // one frame.
    const int fast_forward = (!single_step && (actions & kQel1HostActionFastForward) && !rewind_held) ? 1 : 0;
    if (fast_forward != f.fast_forward) {
      f.fast_forward = fast_forward;
      // Done on entering and on leaving fast-forward, as audio production changes at both ends.
      ResetAudioTimeline();
    }
    if (!single_step && rewind_held) {
      rewind_step(cycle);
      continue;
    }
    // First pass after the rewind button is released: the timeline and the recorder must be
    // settled before a new frame follows the restored one.
    if (g_rewind.rewinding) {
      g_rewind.rewinding = false;
      ReconcileHostTimeline();
      ReanchorRecorder();
    }
    add_phase(profile, kWorkInput, events_end, now());

    // Emulated frames: one, or three while fast-forwarding.
    int frames = 0;
    bool stopped = false;
    do {
      stopped = !Qel1RunEmulatedFrame(pad_word, profile);
      // Counts this pass only. A quit raised by the diagnostics ends the burst early, so fewer
      // than three frames may have run.
      ++frames;
    } while (!stopped && !f.quit_request && f.fast_forward && frames < 3);
    if (stopped || f.quit_request) break;

    write_assist_log_forward();
    const double title_start = now();
    // About once a second at 60 frames per second, when the count reaches 120, 180 and so on.
    if (env.live_title && g_host_pacing.host_frame_counter % 60 == 0) UpdateWindowTitle();
    const double render_start = now();
    add_phase(profile, kWorkTitle, title_start, render_start);
    PreparePresentation();
    const double work_end = now();
    add_phase(profile, kWorkRender, render_start, work_end);

    Qel1PacingWorkDone(cycle, work_start, work_end, profile);
    // When the pacing turns the present down, the frame has still been emulated and counted; only
    // its display is skipped, and the time goes to events.
    if (Qel1PacingBeforePresent(cycle, single_step)) {
      const double submit = now();
      PresentRenderer();
      const double presented = now();
      Qel1PacingPresented(cycle, work_start, work_end, submit, presented, single_step, f.paused != 0);
    } else {
      PollEvents();
    }

    if (env.pause_after_set && env.pause_after_frame == g_host_pacing.host_frame_counter) pause_after_frame();
    // Tests for at least the target, because a fast-forwarded pass adds three: with a target of
    // 100, the count can go from 99 to 102. Values below 1 switch the test off.
    if (f.smoke_test_frames >= 1 && g_host_pacing.host_frame_counter >= f.smoke_test_frames) {
      Qel1SetStatus("smoke test complete at frame %ld", static_cast<long>(g_host_pacing.host_frame_counter));
      UpdateTitle();
      f.quit_request = true;
    }
    // Uses up the step, so the next pass finds the game paused again.
    f.single_step_request = false;
  }
}

// Clears the read flag along with the values, so the next environment() call looks at the
// variables again.
void host_loop_reset_process_state_for_tests() { s_env = LoopEnvironment{}; }
