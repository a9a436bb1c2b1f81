/*
 * Turns stored preference values into checked settings, and settings back into stored values. The
 * loaders start from a default and lay over it just the stored parts that pass a type, length or
 * range test, so one bad entry costs that entry or its array rather than the whole record. Savers
 * build one complete value and hand it to store(), which writes it and passes the outcome to
 * note_write(); clearing the MSU-1 directory goes there directly. The shared state is the failure
 * reporter and a flag that keeps repeated failures quiet until a write works again.
 */
#include "macos/preferences.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/preferences.h"

namespace {

// These names are the stored format of the controls dictionary, used by both load and save.
// Renaming one makes an existing entry unfindable, so that part falls back to its default.
const char* const kControlsSources = "sources";
const char* const kControlsDeadzones = "deadzones";
const char* const kControlsKeys = "keys";
const char* const kControlsPads = "pads";
const char* const kControlsAssistKeys = "assistKeys";
const char* const kControlsAssistPads = "assistPads";
const char* const kControlsAssistEnabled = "assistEnabled";

int32_t saturate_int32(int64_t value) {
  // Pins instead of wrapping: 3000000000 becomes 2147483647, so a later range clamp still sees a
  // large positive number and not a negative one.
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// The decimal value of the leading part of the text, 0 when there is none
// (the way atoi reads it, but without its undefined overflow).
int32_t decimal_or_zero(const char* text) {
  // strtoll itself stops at the 64-bit limits, and the second step narrows to 32 bits: "12abc"
  // gives 12, "99999999999" gives 2147483647.
  const long long value = strtoll(text, nullptr, 10);
  return saturate_int32(value);
}

// A text read as a boolean: after blanks, an optional sign and zeros, true
// when the next character is Y, y, T, t or a digit 1-9.
bool text_bool(const std::string& text) {
  // Examples: " -007" skips the blank, the sign and both zeros and is true at the 7; "0.5" stops
  // at the point and is false; "+0" runs out of characters and is false.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The boolean value of a stored number or text; false for anything else.
bool stored_bool(const PlatformPrefValue* value) {
  if (value == nullptr) return false;
  if (value->is_number()) return value->number() != 0;
  if (value->type == PlatformPrefType::kString) return text_bool(value->text);
  return false;
}

// A stored number within [low, high].
bool stored_int_in(const PlatformPrefValue* value, int64_t low, int64_t high, int32_t* out) {
  // On failure *out stays untouched. Callers rely on this: they put the default there first and
  // ignore the result.
  if (value == nullptr || !value->is_number()) return false;
  const int64_t n = value->number();
  // The range is tested in 64 bits before narrowing; otherwise 4294967297 would pass as 1.
  if (n < low || n > high) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

// A stored small choice: its value when it is 0..maximum, else the fallback.
int32_t saved_choice(const char* key, int32_t maximum, int32_t fallback) {
  int32_t value = fallback;
  stored_int_in(platform_prefs_get(key), 0, maximum, &value);
  return value;
}

void (*s_report_failure)(const char* failure) = nullptr;
bool s_failure_told = false;  // since the last write that worked

// After a write of the store: the first failure (since the start, or since a
// write worked again) is told; the ones after it are not.
void note_write(bool written) {
  // A write that works rearms the report, so a later failure is told again.
  if (written) {
    s_failure_told = false;
    return;
  }
  if (s_failure_told) return;
  // Set even when no reporter is installed; installing one clears it again.
  s_failure_told = true;
  const std::string failure = platform_prefs_write_failure();
  const std::string text = "Settings could not be saved to " + platform_prefs_path() +
                           (failure.empty() ? "" : " (" + failure + ")") + "; changes last until the program ends";
  // The text lives only for this call, so a reporter that needs it later has to copy it.
  if (s_report_failure != nullptr) s_report_failure(text.c_str());
}

void store(const char* key, const PlatformPrefValue& value) { note_write(platform_prefs_set(key, value)); }

// Stores a choice below 3, and the fallback for anything larger.
void store_choice(const char* key, unsigned value, unsigned fallback) {
  // The value is unsigned, so a negative number from a caller arrives as a huge one and also ends
  // as the fallback. For the level edge, 3 is the fallback itself and is therefore still stored as
  // 3.
  store(key, PlatformPrefValue::Int(value < 3 ? value : fallback));
}

PlatformPrefValue int_array(const int32_t* values, int count) {
  PlatformPrefValue array = PlatformPrefValue::Array();
  for (int i = 0; i < count; ++i) array.append(PlatformPrefValue::Int(values[i]));
  return array;
}

// An environment name table: the index of the matching name, else -1.
int name_index(const char* text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (strcmp(text, names[i]) == 0) return i;
  }
  return -1;
}

// An unset variable or an unknown name leaves the field as it was. The match is exact, including
// case.
void apply_named(const char* variable, const char* const* names, int count, int32_t* field) {
  const char* text = getenv(variable);
  if (text == nullptr) return;
  const int index = name_index(text, names, count);
  if (index >= 0) *field = index;
}

// A set variable replaces the field even without digits, so an empty one writes 0. No range is
// checked here; the clamp at the end of Qel1MacLoadGraphics does that.
void apply_decimal(const char* variable, int32_t* field) {
  const char* text = getenv(variable);
  if (text != nullptr) *field = decimal_or_zero(text);
}

// hd_polish and hd_finish: the "_DEFAULT" variable only while nothing is
// stored for the field, the plain variable always.
void apply_hd_level(const PlatformPrefValue* stored, const char* key, const char* default_variable,
                    const char* variable, int32_t* field) {
  // Only the presence of the key counts: a stored value of the wrong type, which the load skipped,
  // still blocks the "_DEFAULT" variable.
  if (stored == nullptr || stored->find(key) == nullptr) apply_decimal(default_variable, field);
  apply_decimal(variable, field);
}

}  // namespace

void Qel1MacLoadGraphics(Qel1GraphicsSettings* out) {
  if (out == nullptr) return;
  Qel1GraphicsDefault(out);
  // The edge has a key of its own. It goes in before the record, so that anything the record
  // stores is laid over it.
  out->edge = Qel1MacSavedWidescreenEdge();

  const PlatformPrefValue* stored = platform_prefs_get(kQel1PrefGraphics);
  // A value of another type counts as nothing stored, which also lets the "_DEFAULT" variables
  // below take effect.
  if (stored != nullptr && stored->type != PlatformPrefType::kDict) stored = nullptr;
  if (stored != nullptr) {
    for (int i = 0; i < kQel1GraphicsFieldCount; ++i) {
      const PlatformPrefValue* value = stored->find(kFields[i].key);
      if (value != nullptr && value->is_number()) *Qel1GraphicsFieldPtr(out, i) = saturate_int32(value->number());
    }
  }

  // The display and preset names come before the single variables, so QEL1_UPSCALER and
  // QEL1_SCREEN win where both write the same field.
  if (const char* display = getenv("QEL1_DISPLAY")) Qel1CrtDisplayFromName(display, out);
  if (const char* preset_name = getenv("QEL1_CRT_PRESET")) {
    int preset = 0;
    if (Qel1CrtPresetFromName(preset_name, &preset)) Qel1CrtSettingsApplyPreset(&out->crt, preset);
  }
  // The position in each table is the field's value, so "sharp-bilinear" sets 3. Reordering the
  // names would change what gets stored, and the count passed below must match the table.
  static const char* const kUpscalers[] = {"nearest", "bilinear", "reconstruct", "sharp-bilinear"};
  static const char* const kScreens[] = {"raw", "crt", "composite", "trinitron"};
  apply_named("QEL1_UPSCALER", kUpscalers, 4, &out->upscaler);
  apply_named("QEL1_SCREEN", kScreens, 4, &out->screen);
  apply_decimal("QEL1_RECONSTRUCT_MODE", &out->reconstruct_mode);
  apply_decimal("QEL1_RECONSTRUCT_STRENGTH", &out->strength);
  apply_decimal("QEL1_RECONSTRUCT_SOFTNESS", &out->softness);
  apply_decimal("QEL1_RECONSTRUCT_SHADING", &out->shading);
  apply_hd_level(stored, "hd_polish", "QEL1_HD_POLISH_DEFAULT", "QEL1_HD_POLISH", &out->hd_polish);
  apply_hd_level(stored, "hd_finish", "QEL1_HD_FINISH_DEFAULT", "QEL1_HD_FINISH", &out->hd_finish);

  // Has to stay last: the steps above take stored numbers and environment values without checking
  // their ranges.
  Qel1GraphicsClamp(out);
}

void Qel1MacSaveGraphics(const Qel1GraphicsSettings* settings) {
  if (settings == nullptr) return;
  // A copy, because the field accessor hands out writable pointers and the caller's record is
  // const.
  Qel1GraphicsSettings copy = *settings;
  PlatformPrefValue dict = PlatformPrefValue::Dict();
  for (int i = 0; i < kQel1GraphicsFieldCount; ++i) {
    dict.set(kFields[i].key, PlatformPrefValue::Int(*Qel1GraphicsFieldPtr(&copy, i)));
  }
  store(kQel1PrefGraphics, dict);
}

void LoadInts(const PlatformPrefValue* dictionary, const char* key, int32_t* values, int count,
              Qel1BindingKind kind) {
  if (dictionary == nullptr || key == nullptr || values == nullptr) return;
  const PlatformPrefValue* array = dictionary->find(key);
  if (array == nullptr || array->type != PlatformPrefType::kArray) return;
  // Entries are matched by position alone, so an array of another length could put codes on the
  // wrong buttons; it is ignored whole.
  if (array->items.size() != static_cast<size_t>(count)) return;
  for (int i = 0; i < count; ++i) {
    int32_t code = 0;
    // A bad entry is skipped by itself, and its position keeps the value the caller put there.
    if (!stored_int_in(&array->items[i], INT32_MIN, INT32_MAX, &code)) continue;
    const bool valid = kind == kQel1BindingKeyCode ? Qel1KeyCodeValid(code) : Qel1PadCodeValid(code);
    if (valid) values[i] = code;
  }
}

void Qel1MacLoadControls(Qel1Controls* out) {
  if (out == nullptr) return;
  Qel1ControlsDefault(out);
  const PlatformPrefValue* stored = platform_prefs_get(kQel1PrefControls);
  // Without a dictionary all the defaults stand, including the one for assist.
  if (stored == nullptr || stored->type != PlatformPrefType::kDict) return;

  const PlatformPrefValue* sources = stored->find(kControlsSources);
  if (sources != nullptr && sources->type == PlatformPrefType::kArray && sources->items.size() == 2) {
    // Each player is judged alone: stored sources of 7 and 2 leave the first player's default and
    // set the second player's to 2.
    for (int p = 0; p < kQel1PlayerCount; ++p) stored_int_in(&sources->items[p], 0, 3, &out->sources[p]);
  }
  const PlatformPrefValue* deadzones = stored->find(kControlsDeadzones);
  if (deadzones != nullptr && deadzones->type == PlatformPrefType::kArray && deadzones->items.size() == 2) {
    for (int p = 0; p < kQel1PlayerCount; ++p) stored_int_in(&deadzones->items[p], 0, 100, &out->deadzones[p]);
  }
  // The two-dimensional table is read as one flat array, all buttons of the first player and then
  // those of the second. Qel1MacSaveControls writes the same order, and the two must stay in step.
  LoadInts(stored, kControlsKeys, &out->keys[0][0], kQel1PlayerCount * kQel1LogicalButtonCount,
           kQel1BindingKeyCode);
  LoadInts(stored, kControlsPads, &out->pads[0][0], kQel1PlayerCount * kQel1LogicalButtonCount,
           kQel1BindingPadCode);
  LoadInts(stored, kControlsAssistKeys, out->assistKeys, kQel1AssistActionCount, kQel1BindingKeyCode);
  LoadInts(stored, kControlsAssistPads, out->assistPads, kQel1AssistActionCount, kQel1BindingPadCode);
  // Unlike the parts above, a missing or unreadable value does not keep the default here: it
  // switches assist off.
  out->assistEnabled = stored_bool(stored->find(kControlsAssistEnabled)) ? 1 : 0;
}

void Qel1MacSaveControls(const Qel1Controls* controls) {
  if (controls == nullptr) return;
  PlatformPrefValue dict = PlatformPrefValue::Dict();
  dict.set(kControlsSources, int_array(controls->sources, kQel1PlayerCount));
  dict.set(kControlsDeadzones, int_array(controls->deadzones, kQel1PlayerCount));
  dict.set(kControlsKeys, int_array(&controls->keys[0][0], kQel1PlayerCount * kQel1LogicalButtonCount));
  dict.set(kControlsPads, int_array(&controls->pads[0][0], kQel1PlayerCount * kQel1LogicalButtonCount));
  dict.set(kControlsAssistKeys, int_array(controls->assistKeys, kQel1AssistActionCount));
  dict.set(kControlsAssistPads, int_array(controls->assistPads, kQel1AssistActionCount));
  dict.set(kControlsAssistEnabled, PlatformPrefValue::Int(controls->assistEnabled != 0 ? 1 : 0));
  store(kQel1PrefControls, dict);
}

int Qel1MacSavedHdTexturesEnabled() {
  const char* env = getenv("QEL1_HD_SPRITES");
  // An empty variable counts as unset. Any other text than "1" means off, even when the stored
  // choice is on.
  if (env != nullptr && env[0] != '\0') return strcmp(env, "1") == 0 ? 1 : 0;
  return stored_bool(platform_prefs_get(kQel1PrefHdTextures)) ? 1 : 0;
}

void Qel1MacSetHdTexturesEnabled(int enabled) {
  store(kQel1PrefHdTextures, PlatformPrefValue::Bool(enabled != 0));
}

char* Qel1MacSavedMsu1() {
  const PlatformPrefValue* stored = platform_prefs_get(kQel1PrefMsu1Directory);
  if (stored == nullptr || stored->type != PlatformPrefType::kString || stored->text.empty()) return nullptr;
  const std::string& directory = stored->text;
  const char* separator = directory.back() == '/' ? "" : "/";
  // One readable track is enough. If neither can be read the stored directory is kept, so a folder
  // that becomes available again is found by a later call.
  for (const char* track : {"track-1.pcm", "qel_msu-1.pcm"}) {
    const std::string path = directory + separator + track;
    if (access(path.c_str(), R_OK) == 0) return strdup(directory.c_str());
  }
  return nullptr;
}

void Qel1MacSetSavedMsu1(const char* directory) {
  // Null does not clear the choice; Qel1MacClearMsu1 does.
  if (directory == nullptr) return;
  store(kQel1PrefMsu1Directory, PlatformPrefValue::String(directory));
}

void Qel1MacClearMsu1() { note_write(platform_prefs_remove(kQel1PrefMsu1Directory)); }

int Qel1MacSavedFullscreenScaling() { return saved_choice(kQel1PrefFullscreenScaling, 2, 1); }

void Qel1MacSetFullscreenScaling(unsigned scaling) { store_choice(kQel1PrefFullscreenScaling, scaling, 1); }

int Qel1MacSavedWidescreenEdge() { return saved_choice(kQel1PrefWidescreenEdge, 3, 3); }

void Qel1MacSetWidescreenEdge(unsigned edge) { store_choice(kQel1PrefWidescreenEdge, edge, 3); }

void Qel1MacSetPreferencesFailureReporter(void (*report)(const char* failure)) {
  s_report_failure = report;
  // A new reporter starts fresh: it hears of the next failed write even if an earlier one was
  // already told, but past failures are not repeated to it.
  s_failure_told = false;
}
