/*
 * Keeps each hook once and runs them in the order first added.
 */
#include "testsupport/reset_hooks.h"

#include <vector>

namespace qel_test {

namespace {
// Built on first call, so static initializers may add hooks.
std::vector<ResetHook>& hooks() {
  static std::vector<ResetHook> list;
  return list;
}
}  // namespace

void add_reset_hook(ResetHook hook) {
  for (ResetHook h : hooks()) {
    if (h == hook) return;
  }
  hooks().push_back(hook);
}

void run_extra_reset_hooks() {
  for (ResetHook h : hooks()) h();
}

}  // namespace qel_test
