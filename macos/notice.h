// Short notices over the game picture: a failed quick save or quick load is
// shown where the player looks, as a banner at the bottom of the window (in
// full screen too) for kQel1NoticeSeconds, besides the status text in the
// window title. Drawn with the dialog view's font at every present, over the
// picture and any open dialog.
//
// Main thread only.
#pragma once

#include <SDL.h>

#include <string>

#include "macos/ui_view.h"

constexpr double kQel1NoticeSeconds = 4.0;
// The banner's colours (ARGB): a dark red, mostly opaque, under white text.
constexpr uint32_t kQel1NoticeBackground = 0xE8701818u;
constexpr uint32_t kQel1NoticeText = 0xFFFFFFFFu;

// What a notice tells of. A later success of the same kind answers it: the
// notice goes at once (a successful quick load takes away the banner of a
// failed one, but not that of a failed quick save or of the game's saves).
enum class Qel1NoticeKind { kOther, kQuickSave, kQuickLoad, kSaveRam, kPreferences };

// Shows the text from now on for kQel1NoticeSeconds (replacing a notice still shown).
void Qel1ShowNotice(const std::string& text, Qel1NoticeKind kind = Qel1NoticeKind::kOther);
// A success of this kind: a notice of the same kind still shown goes.
void Qel1ClearNotice(Qel1NoticeKind kind);
// The text shown now, or empty when the notice has run out or there is none.
std::string Qel1NoticeText();

// Draws the banner for an output of width x height pixels into canvas (sized
// to the output, transparent elsewhere); false when there is nothing to show.
bool Qel1NoticeRender(int width, int height, Qel1UiCanvas* canvas);
// The banner for an output of width x height pixels as Qel1NoticeRender
// draws it, drawn again only when the text or the size changed; null when no
// notice is shown. *generation (when given) is the picture's number: another
// number, another picture. The canvas stays valid until the next call.
const Qel1UiCanvas* Qel1NoticePicture(int width, int height, uint64_t* generation);
// Lays the banner over the presented picture, in output pixels (the present
// step calls it; nothing when no notice is shown).
void Qel1NoticeDraw(SDL_Renderer* renderer);

// The clock the notices run on, in seconds (tests); null restores the steady clock.
void Qel1NoticeSetClockForTests(double (*clock)());
void notice_reset_process_state_for_tests();
