#include "testsupport/bound_sites.h"

#include <cstddef>
#include <cstdio>

#include "runtime/cpu_memory.h"
#include "runtime/interp_bridge.h"

namespace qel_test {

namespace {

constexpr size_t kSitesMax = 64;
BoundSite s_sites[kSitesMax];
size_t s_count = 0;

}  // namespace

uint32_t bound_site_hook(CpuState* st, uint32_t pc24) {
  for (size_t i = 0; i < s_count; ++i) {
    const BoundSite& b = s_sites[i];
    if (((b.site ^ pc24) & 0x7FFFFF) != 0) continue;
    if (st->x < b.bound) return 0;
    // As the body's run charged the transfer (runtime/body_kit.h, charge):
    // the rate of the run's bank, which is the site's.
    const uint64_t rate = ((pc24 >> 16) & 0xFF) >= 0x80 && (g_memsel & 1) ? 6 : 8;
    const uint64_t master = b.cycles * rate;
    st->insn_start_clock = st->master_clock;
    st->cycles += b.cycles;
    st->master_clock += master;
    // The interpreter owes the audio processor every master cycle it runs.
    bridge_add_audio_debt(st, master);
    return interp_bridge_pre_opcode_redirect((pc24 & 0xFF0000) | (b.label & 0xFFFF));
  }
  return 0;
}

void follow_bound_sites(std::span<const BoundSite> sites) {
  s_count = 0;
  for (const BoundSite& b : sites) {
    if (s_count == kSitesMax) {
      std::fprintf(stderr, "[bound_sites] more than %zu sites; $%06X and later are not followed\n", kSitesMax, b.site);
      break;
    }
    s_sites[s_count++] = b;
    interp_bridge_set_pre_opcode_hook(b.site, bound_site_hook);
  }
}

}  // namespace qel_test
