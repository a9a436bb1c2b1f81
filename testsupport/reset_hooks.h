// Areas with process-wide state of their own register a reset here, so that
// qel_test::reset_runtime() reaches them without this library knowing them.
#pragma once

namespace qel_test {

using ResetHook = void (*)();
// Registers a hook once (repeated registrations of the same hook are ignored).
void add_reset_hook(ResetHook hook);
void run_extra_reset_hooks();

// Registers a hook at static-initialisation time:
//   static qel_test::ResetHookRegistrar reg(&my_area_reset_for_tests);
struct ResetHookRegistrar {
  explicit ResetHookRegistrar(ResetHook hook) { add_reset_hook(hook); }
};

}  // namespace qel_test
