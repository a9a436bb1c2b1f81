#include "macos/save_ram.h"

#include <cstdlib>
#include <cstring>

#include "host/tassa.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"

namespace {

struct SaveRamKeeper {
  uint8_t* reference;   // the save RAM as last read, written or loaded
  uint32_t size;
  bool pending;         // the game changed it since it was last written
  double changed_at;    // time of the latest change seen
  double pending_since; // time of the first change not yet written
};
SaveRamKeeper s_keeper = {};

bool live() { return s_keeper.reference != nullptr && g_sram != nullptr && g_sram_size == s_keeper.size; }

void take_reference() { memcpy(s_keeper.reference, g_sram, s_keeper.size); }

}  // namespace

void Qel1SaveRamStart() {
  save_ram_reset_process_state_for_tests();
  RtlSetSaveRoot(Qel1TassaIsVariant() ? kQel1VariantSaveRamRoot : kQel1SaveRamRoot);
  if (g_sram == nullptr || g_sram_size == 0) return;
  s_keeper.reference = static_cast<uint8_t*>(malloc(g_sram_size));
  if (s_keeper.reference == nullptr) return;
  s_keeper.size = g_sram_size;
  RtlReadSram();
  take_reference();
}

bool Qel1SaveRamTick(double now) {
  if (!live()) return false;
  if (memcmp(s_keeper.reference, g_sram, s_keeper.size) != 0) {
    take_reference();
    if (!s_keeper.pending) s_keeper.pending_since = now;
    s_keeper.pending = true;
    s_keeper.changed_at = now;
  }
  if (!s_keeper.pending) return false;
  const bool settled = now - s_keeper.changed_at >= kQel1SaveRamSettleSeconds;
  const bool overdue = now - s_keeper.pending_since >= kQel1SaveRamLongestDelaySeconds;
  if (!settled && !overdue) return false;
  if (RtlWriteSram() != 1) {
    // Tried again after the next settling time.
    s_keeper.changed_at = now;
    s_keeper.pending_since = now;
    return false;
  }
  s_keeper.pending = false;
  return true;
}

bool Qel1SaveRamFlush() {
  if (!live()) return true;
  if (memcmp(s_keeper.reference, g_sram, s_keeper.size) != 0) {
    take_reference();
    s_keeper.pending = true;
  }
  if (!s_keeper.pending) return true;
  if (RtlWriteSram() != 1) return false;
  s_keeper.pending = false;
  return true;
}

void Qel1SaveRamAdoptLoaded() {
  if (!live()) return;
  take_reference();
  s_keeper.pending = false;
}

bool Qel1SaveRamPending() {
  return live() && (s_keeper.pending || memcmp(s_keeper.reference, g_sram, s_keeper.size) != 0);
}

void save_ram_reset_process_state_for_tests() {
  free(s_keeper.reference);
  s_keeper = SaveRamKeeper{};
}
