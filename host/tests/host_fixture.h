// Shared set-up of the game integration's tests: every process-wide value
// back to its start, the environment switches the integration reads cleared,
// and a console booted from a synthetic image with the game registered.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/blank_scan.h"
#include "host/debug_dump.h"
#include "host/invariant_monitor.h"
#include "host/qel1_game.h"
#include "host/ws_trace.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/dispatch.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "tools/asm816/asm816.h"
#include "testsupport/integration_env.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace host_test {

static qel_test::ResetHookRegistrar s_ppu_reset(&ppu_reset_process_state_for_tests);
static qel_test::ResetHookRegistrar s_shadow_reset(&ws_shadow_reset_process_state_for_tests);
static qel_test::ResetHookRegistrar s_host_reset(&qel1_host_reset_process_state_for_tests);

// A body that is never reached: tests install a table holding only it, so
// that the game's own table (and whatever bodies it has by then) stays out of
// the way of the synthetic guest code.
inline uint32_t UnreachableBody_M0X0(CpuState*) { return 0; }
inline const RecompDispatchEntry kPlaceholderTable[] = {
    RecompDispatchEntry{0xC0FFF0, {UnreachableBody_M0X0, nullptr, nullptr, nullptr}, 0},
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::clear_integration_environment();
    // The diagnostics that read their switches at their first use, which may
    // have been in a test before this one (a composed frame, a prefetch
    // guard's trace), start undecided, their switches cleared.
    for (const char* name : {"QEL1_WRAM_HASH_LOG", "QEL1_OAM_LOG", "QEL1_LIFECYCLE_TRACE",
                             "QEL1_LIFECYCLE_SAMPLE_EVERY_FRAME", "QEL1_SESSION_DIR", "QEL1_WS_TRACE", "QEL1_BLANK_SCAN",
                             "QEL1_AUTO_EXPORT", "QEL1_INVARIANT_MONITOR"}) {
      unsetenv(name);
    }
    Qel1DebugDumpClose();
    Qel1WsTraceClose();
    Qel1BlankScanClose();
    Qel1InvariantMonitorClose();
  }

  // Places test assembler source in the image.
  void place(const std::string& source) { qel_test::assemble(source).place(rom); }

  // Registers the game and creates the console from the image (replacing
  // one this test made before).
  void boot() {
    vexa_free(g_vexa);
    g_vexa = nullptr;
    recomp_dispatch_set_view({kPlaceholderTable, 1});
    RtlRegisterGame(Qel1GameInfo());
    bytes = rom.bytes();
    ASSERT_NE(VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
  }

  qel_test::RomImage rom;
  std::vector<uint8_t> bytes;
};

}  // namespace host_test
