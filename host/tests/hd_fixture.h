// The HD replacement's test fixture: the module and its environment clean
// for every test, with the pack writers and the synthetic scene.
#pragma once

#include <gtest/gtest.h>

#include "host/tests/hd_scene_fixture.h"

namespace hd_test {

class HdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kHdVariables) unsetenv(name);
    hd_scene_reset_process_state_for_tests();
    Qel1HdSetPackByteLimitForTests(0);
  }
  void TearDown() override {
    hd_scene_reset_process_state_for_tests();
    Qel1HdSetPackByteLimitForTests(0);
    for (const char* name : kHdVariables) unsetenv(name);
  }
};

}  // namespace hd_test
