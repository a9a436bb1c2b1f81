/*
 * Definitions for the runtime's host hooks: apart from printing a fatal message they keep no
 * state, and those with a result return 0.
 */
#include "macos/host_hooks.h"

#include <cstdio>

void host_report_fatal(const char* message) {
  // Passing null to %s would be undefined.
  if (message != nullptr) fprintf(stderr, "fatal: %s\n", message);
}

int host_report_has_fatal() { return 0; }
int host_report_write_minidump(const char*) { return 0; }
int host_report_preserve_crash_copy(const char*) { return 0; }
void host_report_init(const char*) {}
void host_report_set_output_directory(const char*) {}
void host_report_dump_json(const char*) {}
void host_report_crash_test_tick(uint64_t) {}
void HeadlessSpcUpload(SpcPlayer*, const uint8_t*, size_t) {}
