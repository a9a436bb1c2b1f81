// Tier-2 discovery journal and coverage manifest: every gap in the recompiled
// coverage (a fallback into the interpreter, an interpreted call or jump to a
// routine without a body) becomes one discovery per site, target, entry mode
// and kind. New discoveries go to an append-only JSON-lines journal at once;
// the whole table goes to a JSON coverage manifest at exit.
#pragma once

#include <cstdint>
#include <cstdio>

enum Tier2Kind : uint8_t {
  kTier2IndirectDispatch = 0,
  kTier2IndirectGoto = 1,
  kTier2BankMiss = 2,
  kTier2CallGap = 3,
  kTier2GotoGap = 4,
};

// Outcomes: -1 pending (about to interpret), 1 clean, 0 abandoned at the step cap.
constexpr int kTier2Pending = -1;
constexpr int kTier2Bail = 0;
constexpr int kTier2Clean = 1;

// Finds or creates the record; returns its index, or -1 when no memory was
// left. The outcome matters only for the journal line of a new record.
int tier2_discover(uint32_t site, uint32_t target, uint8_t entry_mode, uint8_t kind, int outcome);
// Counts a run's outcome: a result of 0 is a bail, anything else clean.
void tier2_record(uint32_t site, uint32_t target, uint8_t entry_mode, uint8_t kind, uint32_t run_result);
void interp_tier2_stats(int* distinct, uint64_t* clean, uint64_t* bail);

const char* tier2_capture_manifest_path(const char* title);
const char* tier2_capture_journal_path(const char* title);
bool tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, const char* mode_name,
                                    const char* kind_name, int outcome, uint32_t frame);
void tier2_capture_close();

// Whether the journal and manifest go to the working directory when none of
// VEXARECOMP_TIER2_MANIFEST, VEXARECOMP_TIER2_DIR and VEXARECOMP_TIER2_JOURNAL
// names a place (on by default). Off, such a run writes no tier-2 file.
// Takes effect when the paths are first needed.
void Tier2SetDefaultOutputEnabled(bool enabled);

void Tier2CoverageWriteManifest(const char* path, const char* title);
void Tier2CoverageWriteDefaultManifest(const char* title);
void Tier2CoverageDumpJson(FILE* file);
void tier2_emit_discoveries(FILE* file, const char* indent);

// Closes the journal and forgets every record, counter and path (for tests).
void tier2_reset_process_state_for_tests();
