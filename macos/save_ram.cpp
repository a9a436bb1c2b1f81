#include "macos/save_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/message_text.h"
#include "host/rom_verify.h"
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
  bool failed;          // the latest write failed
  double retry_at;      // then the time of the next try
  char failure[1024];
  char warning[1024];  // the latest write's, when it wrote without keeping the previous version
  char remedy[1024];   // what to do about the latest write's failure or warning (empty: the usual)
  char start_message[1024];
};
SaveRamKeeper s_keeper = {};
void (*s_report)(const char* failure) = nullptr;
void (*s_warn)(const char* warning) = nullptr;

// One write, with its outcome kept and reported.
bool write_now() {
  char reason[sizeof(s_keeper.failure)] = "";
  const bool written = RtlWriteSramWithReason(reason, sizeof(reason)) == 1;
  const bool recovered = written && s_keeper.failed;
  s_keeper.failed = !written;
  snprintf(s_keeper.failure, sizeof(s_keeper.failure), "%s", written ? "" : reason);
  snprintf(s_keeper.warning, sizeof(s_keeper.warning), "%s", RtlSramWriteWarning());
  snprintf(s_keeper.remedy, sizeof(s_keeper.remedy), "%s", RtlSramRemedy());
  if (s_report != nullptr && (!written || recovered)) s_report(written ? nullptr : s_keeper.failure);
  if (s_warn != nullptr && s_keeper.warning[0] != '\0') s_warn(s_keeper.warning);
  return written;
}

bool live() { return s_keeper.reference != nullptr && g_sram != nullptr && g_sram_size == s_keeper.size; }

void take_reference() { memcpy(s_keeper.reference, g_sram, s_keeper.size); }

}  // namespace

void Qel1SaveRamStart() {
  void (*report)(const char*) = s_report;
  void (*warn)(const char*) = s_warn;
  save_ram_reset_process_state_for_tests();
  s_report = report;
  s_warn = warn;
  RtlSetSaveRoot(Qel1TassaIsVariant() ? kQel1VariantSaveRamRoot : kQel1SaveRamRoot);
  if (g_sram == nullptr || g_sram_size == 0) return;
  s_keeper.reference = static_cast<uint8_t*>(malloc(g_sram_size));
  if (s_keeper.reference == nullptr) return;
  s_keeper.size = g_sram_size;
  RtlReadSramWithReason(s_keeper.start_message, sizeof(s_keeper.start_message));
  take_reference();
}

const char* Qel1SaveRamStartMessage() { return s_keeper.start_message; }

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
  // After a failed write the next try comes a settling time later, however
  // the game goes on saving: the player hears of the failure at every try.
  const bool due = s_keeper.failed ? now >= s_keeper.retry_at : settled || overdue;
  if (!due) return false;
  if (!write_now()) {
    s_keeper.retry_at = now + kQel1SaveRamSettleSeconds;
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
  if (!write_now()) return false;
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

bool Qel1SaveRamLastWriteFailed() { return s_keeper.failed; }

const char* Qel1SaveRamFailure() { return s_keeper.failure; }

namespace {

// The texts about the latest failed write: what failed, what became of the
// game's saving since the last good write, and what to do (the runtime's
// remedy for the cause, else room on the disk or a writable folder).
std::string failed_write_text(const char* saving) {
  const std::string what_to_do = s_keeper.remedy[0] != '\0'
                                     ? s_keeper.remedy
                                     : "Make room on the disk or make the folder writable before the next game.";
  return std::string("The game's saves could not be written.\n\n") + s_keeper.failure + "\n\n" +
         Qel1WrapText(std::string("What the game saved since its last successful write ") + saving + " " + what_to_do,
                      kQel1RefusalTextWidth);
}

}  // namespace

std::string Qel1SaveRamLossText() { return failed_write_text("is lost."); }

std::string Qel1SaveRamPendingText() {
  return failed_write_text("is not on the disk yet: the game goes on and keeps trying to write it.");
}

const char* Qel1SaveRamWarning() { return s_keeper.warning; }

std::string Qel1SaveRamWarningText() {
  if (s_keeper.failed || s_keeper.warning[0] == '\0') return std::string();
  return std::string("The game's saves were written, but their previous version could not be kept.\n\n") +
         s_keeper.warning + "\n\n" +
         Qel1WrapText(std::string("Only the newest save is on the disk, with no copy to fall back on. ") +
                          s_keeper.remedy,
                      kQel1RefusalTextWidth);
}

void Qel1SaveRamSetReporter(void (*report)(const char* failure)) { s_report = report; }

void Qel1SaveRamSetWarningReporter(void (*warn)(const char* warning)) { s_warn = warn; }

void save_ram_reset_process_state_for_tests() {
  free(s_keeper.reference);
  s_keeper = SaveRamKeeper{};
  s_report = nullptr;
  s_warn = nullptr;
}
