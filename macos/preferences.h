// The front-end's stored choices: the graphics record ("GraphicsV1"), the
// control bindings ("HostControlsV1") and four single keys, with the rules
// that decide which stored values count, which environment variables win over
// them and which defaults stand in when nothing valid is stored.
//
// Reading never fails: missing keys, values of the wrong type, arrays of the
// wrong length and out-of-range entries are ignored and leave the defaults in
// place. Every save writes the whole record into the preference store
// (platform/preferences.h), which keeps it on disk at once; a save that does
// not reach the disk is told (Qel1MacSetPreferencesFailureReporter). Main
// thread only.
#pragma once

#include <cstdint>

#include "macos/graphics_settings.h"
#include "macos/input_mapping.h"

struct PlatformPrefValue;

constexpr const char* kQel1PrefGraphics = "GraphicsV1";
constexpr const char* kQel1PrefControls = "HostControlsV1";
constexpr const char* kQel1PrefHdTextures = "QEL1HdTexturesEnabled";
constexpr const char* kQel1PrefMsu1Directory = "QEL1Msu1Directory";
constexpr const char* kQel1PrefFullscreenScaling = "QEL1FullscreenScaling";
constexpr const char* kQel1PrefWidescreenEdge = "QEL1WidescreenEdge";

// Defaults, the saved edge, the stored "GraphicsV1" fields, the environment
// overrides (QEL1_DISPLAY, QEL1_CRT_PRESET, QEL1_UPSCALER, QEL1_SCREEN,
// QEL1_RECONSTRUCT_MODE/STRENGTH/SOFTNESS/SHADING, QEL1_HD_POLISH[_DEFAULT],
// QEL1_HD_FINISH[_DEFAULT]), then the clamp; each later step wins.
void Qel1MacLoadGraphics(Qel1GraphicsSettings* out);
// Writes the whole record as "GraphicsV1".
void Qel1MacSaveGraphics(const Qel1GraphicsSettings* settings);

// The default bindings with the valid parts of "HostControlsV1" laid over them.
void Qel1MacLoadControls(Qel1Controls* out);
// Writes the whole record as "HostControlsV1".
void Qel1MacSaveControls(const Qel1Controls* controls);

enum Qel1BindingKind { kQel1BindingKeyCode, kQel1BindingPadCode };
// Lays the stored array dictionary[key] over values when it has exactly count
// entries: each entry that is a number and a valid code of the kind replaces
// the value at its position. Any other length, or no array, changes nothing.
void LoadInts(const PlatformPrefValue* dictionary, const char* key, int32_t* values, int count,
              Qel1BindingKind kind);

// QEL1_HD_SPRITES when set and not empty (on exactly for "1"), else the stored
// boolean, else off.
int Qel1MacSavedHdTexturesEnabled();
void Qel1MacSetHdTexturesEnabled(int enabled);

// The stored MSU-1 pack directory as a new text from malloc (the caller frees
// it) when it is not empty and holds a readable "track-1.pcm" or
// "qel_msu-1.pcm"; else null.
char* Qel1MacSavedMsu1();
// Stores the chosen pack directory (the MSU-1 chooser).
void Qel1MacSetSavedMsu1(const char* directory);
void Qel1MacClearMsu1();

// The stored full-screen scaling (0 smooth, 1 sharp bilinear, 2 pixel sharp)
// when valid, else 1. Setting stores values below 3, else 1.
int Qel1MacSavedFullscreenScaling();
void Qel1MacSetFullscreenScaling(unsigned scaling);

// Called when a save of the store fails, with the text for the player
// ("Settings could not be saved to <file>; ..."): once, and again only after a
// save has worked in between (a setting dragged along would fail at every
// step). Null: nobody is told.
void Qel1MacSetPreferencesFailureReporter(void (*report)(const char* failure));

// The stored level-edge policy 0..3 when valid, else 3. Setting stores values
// below 3, else 3.
int Qel1MacSavedWidescreenEdge();
void Qel1MacSetWidescreenEdge(unsigned edge);
