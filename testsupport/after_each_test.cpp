/*
 * Adds a GoogleTest listener that compares the working directory before and after each test, then
 * runs the registered resets. Registering a reset also installs the listener.
 */
#include "testsupport/after_each_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace qel_test {

namespace {

std::vector<AfterEachTest>& resets() {
  // Built on first use, so registration also works from static initialisers in other files.
  static std::vector<AfterEachTest> list;
  return list;
}

std::string working_directory() {
  char here[PATH_MAX];
  return getcwd(here, sizeof(here)) != nullptr ? std::string(here) : std::string("(none: it was removed)");
}

class EachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { cwd_ = working_directory(); }
  void OnTestEnd(const testing::TestInfo&) override {
    if (working_directory() != cwd_) {
      ADD_FAILURE() << "the test left the working directory changed: it was " << cwd_ << ", it is "
                    << working_directory();
      // The tests after it start where this one did.
      if (chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
    }
    // Resets run in the order they were registered.
    for (AfterEachTest reset : resets()) reset();
  }
  std::string cwd_;
};

}  // namespace

void add_after_each_test(AfterEachTest reset) {
  watch_each_test();
  for (AfterEachTest r : resets()) {
    if (r == reset) return;
  }
  resets().push_back(reset);
}

void watch_each_test() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The listener list takes ownership of the object and deletes it.
  testing::UnitTest::GetInstance()->listeners().Append(new EachTest);
}

}  // namespace qel_test
