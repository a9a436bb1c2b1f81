// Test environment: a reset of all process-wide runtime state, temporary
// directories, and helpers for WRAM and the direct page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"

namespace qel_test {

// Puts every process-wide runtime value back to its start: registers, WRAM,
// console pointers, recomp stack, watchdog, scheduler state, dispatch view,
// fallback counters and tier-2 records. No tier-2 journal or manifest is
// written unless a test sets VEXARECOMP_TIER2_JOURNAL/_MANIFEST/_DIR after this
// (the working-folder default is off).
void reset_runtime();

// Initialises g_cpu for a body test: native mode, m = x = 0, S = $01FF, DB = 0.
void native_cpu(CpuState* st = &g_cpu);

// A fresh directory under the build's test scratch area (or the system's),
// removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);

// Text as it was before a message box's wrapping: a line break after a slash
// (a path broken after one of its folders) is dropped, any other one becomes
// a space.
std::string unwrapped(const std::string& text);

// The names in a folder, sorted (none for a folder that does not exist).
std::vector<std::string> names_in(const std::string& folder);

// The names in the folder of path that begin with "<name>.tmp" (name: the
// last part of path), sorted: what a writer left of a temporary file beside
// it (the whole-file writer names its own "<name>.tmp.<process>.<n>").
std::vector<std::string> temporaries_beside(const std::string& path);

// WRAM access by bank $7E/$7F address (bank in bits 16-23).
uint8_t wram8(uint32_t address);
uint16_t wram16(uint32_t address);
void set_wram8(uint32_t address, uint8_t value);
void set_wram16(uint32_t address, uint16_t value);
// Direct-page access relative to g_cpu.d.
uint16_t dp16(uint8_t offset);
void set_dp16(uint8_t offset, uint16_t value);

}  // namespace qel_test
