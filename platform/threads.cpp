/*
 * Wraps pthreads in a heap-allocated handle and builds a pool in which the caller works beside the
 * pool's threads. A run stores the job under the mutex, raises the generation and wakes the
 * threads, which then draw task numbers from one shared atomic counter. The caller draws too, then
 * waits until every pool thread has left the job, so the next run can reuse the same fields.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

struct PlatformThread {
  pthread_t handle;
  void (*body)(void*);
  void* context;
  char name[16];
};

namespace {

void* thread_entry(void* raw) {
  PlatformThread* t = static_cast<PlatformThread*>(raw);
#if defined(__linux__)
  // Uses pthread_self because the new thread may get here before pthread_create has stored the
  // handle.
  if (t->name[0] != '\0') pthread_setname_np(pthread_self(), t->name);
#endif
  t->body(t->context);
  return nullptr;
}

}  // namespace

PlatformThread* platform_thread_start(void (*body)(void* context), void* context, const char* name) {
  if (body == nullptr) return nullptr;
  PlatformThread* t = new (std::nothrow) PlatformThread{};
  if (t == nullptr) return nullptr;
  t->body = body;
  t->context = context;
  // Thread names are limited to 15 characters on some systems.
  if (name != nullptr) strncpy(t->name, name, sizeof(t->name) - 1);
  if (pthread_create(&t->handle, nullptr, thread_entry, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void platform_thread_join(PlatformThread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->handle, nullptr);
  delete thread;
}

struct PlatformThreadPool {
  static constexpr int kMaxThreads = 64;
  PlatformThread* threads[kMaxThreads] = {};
  int thread_count = 0;

  std::mutex job_mutex;  // one job at a time
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  uint64_t generation = 0;
  bool stop = false;
  int pending = 0;  // pool threads still inside the current job

  PlatformPoolTask task = nullptr;
  void* context = nullptr;
  int tasks = 0;
  std::atomic<int> next{0};

  void run_tasks(int worker) {
    // Relaxed order is enough: fetch_add gives out each number once, and the job's fields were
    // published through the mutex.
    for (int t = next.fetch_add(1, std::memory_order_relaxed); t < tasks;
         t = next.fetch_add(1, std::memory_order_relaxed)) {
      task(context, t, worker);
    }
  }
};

namespace {

// Start data for one thread; worker_main takes ownership and deletes it.
struct PoolWorker {
  PlatformThreadPool* pool;
  int worker;
};

void worker_main(void* raw) {
  PoolWorker* me = static_cast<PoolWorker*>(raw);
  PlatformThreadPool* pool = me->pool;
  const int worker = me->worker;
  delete me;
  // Starting at 0 lets a thread that is slow to start still join a job already posted as
  // generation 1.
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pool->mutex);
      pool->wake.wait(lock, [&] { return pool->stop || pool->generation != seen; });
      if (pool->stop) return;
      seen = pool->generation;
    }
    pool->run_tasks(worker);
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (--pool->pending == 0) pool->done.notify_one();
  }
}

}  // namespace

PlatformThreadPool* platform_thread_pool_create(int extra_threads) {
  PlatformThreadPool* pool = new (std::nothrow) PlatformThreadPool();
  if (pool == nullptr) return nullptr;
  extra_threads = std::clamp(extra_threads, 0, PlatformThreadPool::kMaxThreads);
  for (int i = 0; i < extra_threads; ++i) {
    PoolWorker* start = new (std::nothrow) PoolWorker{pool, i + 1};
    PlatformThread* t = start != nullptr ? platform_thread_start(worker_main, start, "qel1-pool") : nullptr;
    if (t == nullptr) {
      // No thread took over the start data, so it is freed here; destroy then joins the threads
      // already running.
      delete start;
      platform_thread_pool_destroy(pool);
      return nullptr;
    }
    pool->threads[pool->thread_count++] = t;
  }
  return pool;
}

void platform_thread_pool_destroy(PlatformThreadPool* pool) {
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->stop = true;
  }
  pool->wake.notify_all();
  for (int i = 0; i < pool->thread_count; ++i) platform_thread_join(pool->threads[i]);
  delete pool;
}

int platform_thread_pool_workers(const PlatformThreadPool* pool) { return pool != nullptr ? pool->thread_count + 1 : 1; }

void platform_thread_pool_run(PlatformThreadPool* pool, int tasks, PlatformPoolTask task, void* context) {
  if (task == nullptr || tasks <= 0) return;
  if (pool == nullptr || pool->thread_count == 0 || tasks == 1) {
    for (int t = 0; t < tasks; ++t) task(context, t, 0);
    return;
  }
  // Held until the job ends, so a task must not run a job of several tasks on its own pool: it
  // would wait forever.
  std::lock_guard<std::mutex> job(pool->job_mutex);
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->task = task;
    pool->context = context;
    pool->tasks = tasks;
    pool->next.store(0, std::memory_order_relaxed);
    // Counts threads, not tasks: even a thread that finds no task left must report back.
    pool->pending = pool->thread_count;
    ++pool->generation;
  }
  pool->wake.notify_all();
  pool->run_tasks(0);
  std::unique_lock<std::mutex> lock(pool->mutex);
  // An exhausted counter isn't enough, as other threads may still be inside their last task.
  pool->done.wait(lock, [&] { return pool->pending == 0; });
}

int platform_default_pool_threads() {
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // 8 processors give 6, 16 give 7, and 1 or a failed query (-1) gives 0.
  return static_cast<int>(std::clamp(processors - 2, 0L, 7L));
}
