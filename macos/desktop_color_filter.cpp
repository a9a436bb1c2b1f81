/*
 * Passes pixels through one shared colour table, reached by a replaceable set of functions. Init
 * stores the profile and builds the table, Apply maps pixels while it is active, and Destroy
 * switches it off. The table belongs to no single filter, so the latest setup applies to them all.
 */
#include "macos/desktop_color_filter.h"

#include <cstring>

namespace {

// The pointer is kept, not the struct, so a replacement has to stay alive while it is set.
const Qel1ColorLutOps* s_ops_override = nullptr;

const Qel1ColorLutOps* lut() { return s_ops_override != nullptr ? s_ops_override : Qel1DefaultColorLutOps(); }

const char* const kDisplayNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
const char* const kParseNames[4] = {"raw", "crt", "composite", "trinitron"};

bool lut_active() {
  const Qel1ColorLutOps* ops = lut();
  return ops != nullptr && ops->active != nullptr && ops->active();
}

}  // namespace

void Qel1DesktopColorFilterSetLutOps(const Qel1ColorLutOps* ops) { s_ops_override = ops; }

bool Qel1DesktopScreenFilterValid(uint32_t kind) { return kind < 4; }

const char* Qel1DesktopScreenFilterName(uint32_t kind) { return kind < 4 ? kDisplayNames[kind] : kDisplayNames[0]; }

bool Qel1DesktopScreenFilterFromName(const char* name, uint32_t* out) {
  if (name == nullptr || out == nullptr) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    if (strcmp(name, kParseNames[i]) == 0) {
      *out = i;
      return true;
    }
  }
  return false;
}

bool Qel1DesktopColorFilterInit(Qel1DesktopColorFilter* filter, uint32_t kind) {
  if (filter == nullptr || !Qel1DesktopScreenFilterValid(kind)) return false;
  filter->kind = kind;
  const Qel1ColorLutOps* ops = lut();
  // Without setup functions, kind 0 still succeeds because it needs no table. The kind is already
  // stored, and stays stored on failure.
  if (ops == nullptr || ops->setup_kind == nullptr) return kind == 0;
  const int result = ops->setup_kind(static_cast<int>(kind));
  return kind == 0 ? result == 0 : result > 0;
}

void Qel1DesktopColorFilterDestroy(Qel1DesktopColorFilter* filter) {
  const Qel1ColorLutOps* ops = lut();
  // Runs even for a null filter.
  if (ops != nullptr && ops->setup_kind != nullptr) ops->setup_kind(0);
  if (filter != nullptr) filter->kind = 0;
}

const uint32_t* Qel1DesktopColorFilterApply(const Qel1DesktopColorFilter* filter, const uint32_t* source,
                                            uint32_t* destination, size_t pixel_count) {
  if (filter == nullptr || source == nullptr || filter->kind == 0) return source;
  if (destination == nullptr || !lut_active()) return nullptr;
  lut()->map(source, destination, pixel_count);
  return destination;
}
