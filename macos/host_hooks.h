// The host side of the runtime's reporting hooks.
//
// All emulation, audio production and reporting run on the main thread and no
// crash reporter is built in, so these hooks do nothing (host_report_fatal only
// prints). The audio lock hooks RtlApuLock/RtlApuUnlock, host_report_breadcrumb
// and HeadlessSpcInitialize, which the runtime calls, live with the runtime in
// runtime/rtl.h and are empty in the same way.
#pragma once

#include <cstddef>
#include <cstdint>

struct SpcPlayer;

// Prints "fatal: <message>\n" to standard error for a non-null message and returns.
void host_report_fatal(const char* message);
// Always 0: no fatal report is kept.
int host_report_has_fatal();
// Always 0: nothing is written.
int host_report_write_minidump(const char* reason);
// Always 0: nothing is kept.
int host_report_preserve_crash_copy(const char* destination);
// These return at once.
void host_report_init(const char* application);
void host_report_set_output_directory(const char* directory);
void host_report_dump_json(const char* path);
void host_report_crash_test_tick(uint64_t frame);
void HeadlessSpcUpload(SpcPlayer* player, const uint8_t* data, size_t length);
