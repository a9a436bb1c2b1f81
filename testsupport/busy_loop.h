// A busy 65816 loop for the interpreter's benchmarks: loads, stores, adds,
// read-modify-writes, stack, a call, branches and width changes, at $80:8000
// (the label `start`). It writes on every turn, so it is never idle.
#pragma once

namespace qel_test {

extern const char* const kBusyLoopSource;

}  // namespace qel_test
