// The HD replacement's test fixture: the module and its environment clean
// for every test, with the pack writers and the synthetic scene.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

// A word into a WRAM copy, low byte first.
inline void put16(std::vector<uint8_t>* wram, uint32_t a, uint16_t v) {
  (*wram)[a] = static_cast<uint8_t>(v);
  (*wram)[a + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace hd_test
