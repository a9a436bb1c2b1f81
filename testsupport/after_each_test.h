// What the kit does after every test of a binary (a test event listener, once
// the test's fixture is gone), so that a binary run whole as one process, as a
// developer runs it, gives each test the process that a test of its own has
// under CTest:
//  - a test that leaves the working directory changed fails, naming both, and
//    the tests after it start where it did;
//  - the resets registered here put back process-wide state that tests set.
// The kit installs it in every binary that links qel_testsupport's test
// environment (testsupport/test_env.h).
#pragma once

namespace qel_test {

using AfterEachTest = void (*)();
// Registers a reset to run after every test (repeated registrations of the
// same reset are ignored).
void add_after_each_test(AfterEachTest reset);
// Installs the listener (once).
void watch_each_test();

}  // namespace qel_test
