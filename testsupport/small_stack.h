// Runs a piece of a test on a thread of its own with a small host stack, so
// that code whose host stack grows with guest work (rather than with the
// depth of guest calls) overflows there instead of passing on the main
// thread's large one.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qel_test {

constexpr size_t kSmallHostStack = 256 * 1024;

// Runs `work` on a new thread with a stack of `bytes` and waits for it.
// Returns false when the thread could not be made.
inline bool run_in_small_stack(const std::function<void()>& work, size_t bytes = kSmallHostStack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool made = pthread_attr_setstacksize(&attr, bytes) == 0;
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  made = made && pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (made) pthread_join(thread, nullptr);
  return made;
}

}  // namespace qel_test
