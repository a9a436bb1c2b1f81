/*
 * Puts a copy of the probe program where a test wants it, then parses the text report into
 * arguments and environment entries. Install the copy before the code under test starts it, and
 * wait for the report afterwards.
 */
#include "testsupport/spawn_probe.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef QEL1_SPAWN_PROBE_PATH
#define QEL1_SPAWN_PROBE_PATH ""
#endif

namespace qel_test {

std::string spawn_probe_path() { return QEL1_SPAWN_PROBE_PATH; }

void install_spawn_probe(const std::string& path) {
  namespace fs = std::filesystem;
  fs::copy_file(spawn_probe_path(), path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

bool wait_for_spawn_probe(const std::string& report_path, SpawnProbeReport* out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Existence alone ends the wait, so the report must be complete once its name appears.
  while (access(report_path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(report_path);
  SpawnProbeReport report;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("arg=", 0) == 0) {
      report.args.push_back(line.substr(4));
    } else if (line.rfind("env=", 0) == 0) {
      const std::string entry = line.substr(4);
      const size_t equals = entry.find('=');
      // Splits at the first equals sign, so A=b=c yields the name A and the value b=c.
      if (equals != std::string::npos) report.env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
  }
  *out = report;
  return true;
}

}  // namespace qel_test
