// The probe program (testsupport/probe/spawn_probe.cpp) that tests start in
// place of a sibling program or a file-chooser tool, and its report.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qel_test {

// Absolute path of the built probe program.
std::string spawn_probe_path();

// Copies the probe to path (executable), e.g. a temporary directory's
// "QEL1Recomp-HD-Tassa" or "zenity".
void install_spawn_probe(const std::string& path);

struct SpawnProbeReport {
  std::vector<std::string> args;             // argv[0] first
  std::map<std::string, std::string> env;    // the environment it received
  bool has_env(const std::string& name) const { return env.count(name) != 0; }
};

// Waits (up to about ten seconds) until the probe's report file exists and
// reads it; false when none appeared.
bool wait_for_spawn_probe(const std::string& report_path, SpawnProbeReport* out);

}  // namespace qel_test
