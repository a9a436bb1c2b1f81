/*
 * Gives tests a known starting state and the small helpers they share. reset_runtime clears the
 * process-wide state of the runtime modules, then runs the registered hooks; native_cpu prepares a
 * CPU state over g_ram. The file helpers work on plain paths, usually inside a TempDir, which
 * lives as long as its object. The WRAM helpers reach g_ram through wram_index, so an address
 * outside banks $7E and $7F throws.
 */
#include "testsupport/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "runtime/cpu_memory.h"
#include "runtime/dispatch.h"
#include "runtime/interp816.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_tier.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/tier2.h"
#include "runtime/savestate.h"
#include "runtime/util.h"
#include "runtime/vexa.h"
#include "runtime/watchdog.h"
#include "testsupport/after_each_test.h"
#include "testsupport/reset_hooks.h"

namespace qel_test {

namespace {
// Every binary that links this file watches each of its tests.
const bool kWatched = (watch_each_test(), true);
}  // namespace

void reset_runtime() {
  rtl_reset_process_state_for_tests();
  recomp_stack_reset_process_state_for_tests();
  watchdog_reset_process_state_for_tests();
  interp_bridge_reset_process_state_for_tests();
  interp816_reset_process_state_for_tests();
  dispatch_reset_process_state_for_tests();
  cpu_memory_reset_process_state_for_tests();
  vexa_reset_process_state_for_tests();
  dma_reset_process_state_for_tests();
  util_reset_process_state_for_tests();
  interp_tier_reset_process_state_for_tests();
  tier2_reset_process_state_for_tests();
  // Tier-2 discoveries are written nowhere unless a test points them at its
  // own files (never at a shared path such as /dev/null).
  unsetenv("VEXARECOMP_TIER2_JOURNAL");
  unsetenv("VEXARECOMP_TIER2_MANIFEST");
  unsetenv("VEXARECOMP_TIER2_DIR");
  Tier2SetDefaultOutputEnabled(false);
  savestate_reset_process_state_for_tests();
  // Runs last, so the hooks find the runtime modules already reset.
  run_extra_reset_hooks();
}

void native_cpu(CpuState* st) {
  cpu_state_init(st, g_ram);
  st->flag_e = 0;
  st->flag_m = 0;
  st->flag_x = 0;
  // The flags above were set as separate fields; this brings the packed P register in line with
  // them.
  cpu_mirrors_to_p(st);
}

namespace {
std::string scratch_root() {
  const char* env = getenv("QEL1_TEST_TMPDIR");
  std::filesystem::path root = env && env[0] ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
  // mkdtemp does not create missing parent folders, so the root must exist first.
  std::filesystem::create_directories(root);
  return root.string();
}
}  // namespace

TempDir::TempDir() {
  std::string templ = scratch_root() + "/qel1-XXXXXX";
  // mkdtemp replaces the X characters in place and needs a writable, NUL-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without a filesystem exception, which must not
  // leave a destructor.
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Undoes line wrapping: a newline becomes a space, except after a slash, where it is dropped so
// that a wrapped path joins up again. "a\nb" gives "a b", while "saves/\nslot" gives "saves/slot".
std::string unwrapped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '\n') {
      out += c;
    } else if (out.empty() || out.back() != '/') {
      out += ' ';
    }
  }
  return out;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder gives an empty list, and an error midway ends the listing with the names
  // found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temporaries_beside(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string prefix = p.filename().string() + ".tmp";
  std::vector<std::string> names = names_in(p.has_parent_path() ? p.parent_path().string() : ".");
  // For "game.srm" this keeps "game.srm.tmp" and "game.srm.tmp1" but drops "game.srm" itself.
  std::erase_if(names, [&prefix](const std::string& name) { return name.compare(0, prefix.size(), prefix) != 0; });
  return names;
}

namespace {
size_t wram_index(uint32_t address) {
  const uint32_t bank = (address >> 16) & 0xFF;
  if (bank != 0x7E && bank != 0x7F) throw std::out_of_range("not a WRAM address");
  // The two banks form one 128 KiB range: $7F:0010 becomes index 0x10010.
  return ((bank - 0x7E) << 16) | (address & 0xFFFF);
}
}  // namespace

uint8_t wram8(uint32_t address) { return g_ram[wram_index(address)]; }
uint16_t wram16(uint32_t address) {
  // Indexing each byte separately lets a word at $7E:FFFF continue at $7F:0000, while one at
  // $7F:FFFF throws.
  return static_cast<uint16_t>(g_ram[wram_index(address)] | g_ram[wram_index(address + 1)] << 8);
}
void set_wram8(uint32_t address, uint8_t value) { g_ram[wram_index(address)] = value; }
void set_wram16(uint32_t address, uint16_t value) {
  g_ram[wram_index(address)] = static_cast<uint8_t>(value);
  g_ram[wram_index(address + 1)] = static_cast<uint8_t>(value >> 8);
}
// The sum wraps within 16 bits: D = 0xFFF0 with offset 0x20 reads $7E:0010. The current g_cpu.d is
// used, so set it before calling.
uint16_t dp16(uint8_t offset) { return wram16(0x7E0000u | static_cast<uint16_t>(g_cpu.d + offset)); }
void set_dp16(uint8_t offset, uint16_t value) { set_wram16(0x7E0000u | static_cast<uint16_t>(g_cpu.d + offset), value); }

}  // namespace qel_test
