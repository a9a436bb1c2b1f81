// The repository's own commands, run from a copy of tools/ with stand-ins for
// the package manager and for CMake: what tools/test.sh asks CMake for, and
// that it fails when the build folder holds no test at all (as after
// tools/run.sh, whose build leaves the tests out). And the fuzzing build of
// docs/fuzzing.md: its own sources must compile with the clang that
// tools/deps.sh installs (with the system's C++ library), which the normal
// build never uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "testsupport/test_env.h"

namespace {

namespace fs = std::filesystem;

void write_script(const std::string& path, const std::string& text) {
  qel_test::write_text(path, "#!/bin/sh\n" + text);
  chmod(path.c_str(), 0755);
}

struct ScriptRun {
  int status = -1;
  std::string output;
  std::string cmake_calls;  // one line per call of the CMake stand-in
};

// Runs root/tools/<script> with PATH = the stand-ins, then the system's, and
// the further variables of env ("NAME=value ...").
ScriptRun run_tool(const qel_test::TempDir& dir, const std::string& script, const std::string& env = "") {
  const std::string stubs = dir.file("stubs");
  const std::string command = "cd " + dir.path() + " && env -i HOME=" + dir.path() + " PATH=" + stubs +
                              ":/usr/bin:/bin " + env + " bash root/tools/" + script + " > " + dir.file("output.txt") +
                              " 2>&1";
  ScriptRun r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.output = qel_test::read_text(dir.file("output.txt"));
  r.cmake_calls = qel_test::read_text(dir.file("cmake-calls.txt"));
  return r;
}

// A copy of tools/ in root/, every package reported as installed, and a CMake
// that notes its arguments and creates the build folder (configured, built,
// and without tests: ctest then finds none).
void prepare(const qel_test::TempDir& dir) {
  fs::create_directories(dir.file("root/tools"));
  for (const char* name : {"test.sh", "build.sh", "deps.sh", "run.sh"}) {
    fs::copy_file(std::string(QEL1_SOURCE_DIR) + "/tools/" + name, dir.file(std::string("root/tools/") + name));
  }
  fs::create_directories(dir.file("stubs"));
  write_script(dir.file("stubs/dpkg-query"), "printf 'install ok installed'\n");
  write_script(dir.file("stubs/cmake"),
               "echo \"$*\" >> " + dir.file("cmake-calls.txt") +
                   "\n"
                   "while [ $# -gt 0 ]; do\n"
                   "  if [ \"$1\" = -B ]; then mkdir -p \"$2\"; fi\n"
                   "  shift\n"
                   "done\n");
}

TEST(ToolsScripts, TestCommandSwitchesTheTestsOnAndFailsWhenNoTestRuns) {
  if (access("/usr/bin/ctest", X_OK) != 0) GTEST_SKIP() << "ctest is not installed";
  qel_test::TempDir dir;
  prepare(dir);
  const ScriptRun r = run_tool(dir, "test.sh");
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("No tests were found"), std::string::npos) << r.output;
  // The configure step asks for the tests (and the benchmarks' smoke runs)
  // whatever the folder was configured with before.
  EXPECT_NE(r.cmake_calls.find("-DQEL1_BUILD_TESTS=ON"), std::string::npos) << r.cmake_calls;
  EXPECT_NE(r.cmake_calls.find("-DQEL1_BUILD_BENCHMARKS=ON"), std::string::npos) << r.cmake_calls;
  EXPECT_NE(r.cmake_calls.find("-B " + dir.file("root/build")), std::string::npos) << r.cmake_calls;
}

TEST(ToolsScripts, SanitizerTestCommandAlsoSwitchesTheTestsOn) {
  if (access("/usr/bin/ctest", X_OK) != 0) GTEST_SKIP() << "ctest is not installed";
  qel_test::TempDir dir;
  prepare(dir);
  const ScriptRun r = run_tool(dir, "test.sh --sanitize");
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.cmake_calls.find("-DQEL1_SANITIZE=ON"), std::string::npos) << r.cmake_calls;
  EXPECT_NE(r.cmake_calls.find("-DQEL1_BUILD_TESTS=ON"), std::string::npos) << r.cmake_calls;
}

// --labels hands its expression to ctest's label filter, in either build;
// an option the command does not know is refused before anything is built.
TEST(ToolsScripts, LabelOptionChoosesTheTestsThatRun) {
  qel_test::TempDir dir;
  prepare(dir);
  write_script(dir.file("stubs/ctest"), "printf '%s\\n' \"$@\" > " + dir.file("ctest-args.txt") + "\n");
  ScriptRun r = run_tool(dir, "test.sh --sanitize --labels '^(runtime|fuzz)$'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.cmake_calls.find("-DQEL1_SANITIZE=ON"), std::string::npos) << r.cmake_calls;
  EXPECT_NE(qel_test::read_text(dir.file("ctest-args.txt")).find("\n-L\n^(runtime|fuzz)$\n"), std::string::npos)
      << qel_test::read_text(dir.file("ctest-args.txt"));
  for (const char* bad : {"test.sh --labels", "test.sh --label runtime"}) {
    SCOPED_TRACE(bad);
    qel_test::TempDir other;
    prepare(other);
    r = run_tool(other, bad);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.cmake_calls, "");
  }
}

// QEL1_JOBS sets the build's parallel jobs for both commands; a value that
// is no positive number is refused before anything is built.
TEST(ToolsScripts, BuildJobsFollowTheSetting) {
  if (access("/usr/bin/ctest", X_OK) != 0) GTEST_SKIP() << "ctest is not installed";
  for (const char* script : {"test.sh", "run.sh"}) {
    SCOPED_TRACE(script);
    qel_test::TempDir dir;
    prepare(dir);
    ScriptRun r = run_tool(dir, script, "QEL1_JOBS=3");
    EXPECT_NE(r.cmake_calls.find("--build " + dir.file("root/build") + " --parallel 3\n"), std::string::npos)
        << r.cmake_calls;
    qel_test::TempDir bad;
    prepare(bad);
    r = run_tool(bad, script, "QEL1_JOBS=0");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("QEL1_JOBS must be a positive whole number, not '0'."), std::string::npos) << r.output;
    EXPECT_EQ(r.cmake_calls.find("--build"), std::string::npos) << r.cmake_calls;
  }
}

TEST(ToolsScripts, FuzzBuildSourcesCompileWithClang) {
  if (access("/usr/bin/clang++", X_OK) != 0) GTEST_SKIP() << "clang is not installed (tools/deps.sh installs it)";
  qel_test::TempDir dir;
  const std::string root = QEL1_SOURCE_DIR;
  std::string files;
  for (const char* folder : {"testsupport", "fuzz"}) {
    for (const auto& entry : fs::directory_iterator(root + "/" + folder)) {
      if (entry.path().extension() == ".cpp") files += " " + entry.path().string();
    }
  }
  const std::string command = "/usr/bin/clang++ -std=c++20 -fsyntax-only -I" + root + files + " > " +
                              dir.file("output.txt") + " 2>&1";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << qel_test::read_text(dir.file("output.txt"));
}

// Every environment switch the programs read is named in the README: the
// names in the sources (outside tests and benchmarks) against its text.
TEST(ToolsScripts, ReadmeNamesEveryEnvironmentSwitch) {
  const std::string root = QEL1_SOURCE_DIR;
  const std::string readme = qel_test::read_text(root + "/README.md");
  ASSERT_FALSE(readme.empty());
  const std::regex name("\"((QEL1|VEXARECOMP)_[A-Z0-9_]+)\"");
  std::set<std::string> missing;
  size_t seen = 0;
  for (const char* area : {"runtime", "ppu", "audio", "coprocessors", "game", "host", "macos", "platform", "variant"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root + "/" + area)) {
      const std::string path = entry.path().string();
      if (path.find("/tests/") != std::string::npos || path.find("/bench/") != std::string::npos) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".inc") continue;
      const std::string text = qel_test::read_text(path);
      for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
        ++seen;
        const std::string switch_name = (*it)[1];
        if (readme.find("`" + switch_name + "`") == std::string::npos) missing.insert(switch_name);
      }
    }
  }
  EXPECT_GT(seen, 50u);
  std::string list;
  for (const std::string& m : missing) list += " " + m;
  EXPECT_TRUE(missing.empty()) << "not in the README:" << list;
}

}  // namespace
