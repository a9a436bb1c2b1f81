// The diagnostic services the front-end calls around its frames (they live
// in host/, one file each): the scripted start-up route, WRAM dumps, the
// frame dumps and lifecycle trace, the flight recorder with its
// reproduction bundles, the widescreen trace, and the blank-margin and
// invariant monitors. (Input playback and the input record are in
// macos/input_playback.h.)
//
// Per completed emulated frame the host loop calls, in this order:
// Qel1BlankScanFrame, Qel1InvariantMonitorFrame, Qel1WramDumpFrame,
// Qel1DebugDumpFrame, Qel1FlightRecorderRecord (the frame composer feeds the
// widescreen trace itself). Each is a flag test while switched off.
//
// Main thread only.
#pragma once

#include "host/blank_scan.h"
#include "host/debug_dump.h"
#include "host/flight_recorder.h"
#include "host/invariant_monitor.h"
#include "host/script_run.h"
#include "host/wram_dump.h"
#include "host/ws_trace.h"
