// Plain threads and a small fixed pool of worker threads.
//
// Threads are started through the system's thread call so that a failure to
// start is a result (null), never an exception. The pool is made once and
// kept: running a job hands out task numbers to the waiting workers and to the
// calling thread, and returns when every task has run. Nothing is allocated
// per job.
#pragma once

#include <cstdint>

struct PlatformThread;

// Starts a thread that runs body(context). Null when the thread cannot start.
PlatformThread* platform_thread_start(void (*body)(void* context), void* context, const char* name);
// Waits for the thread to end and frees its handle (null is ignored).
void platform_thread_join(PlatformThread* thread);

struct PlatformThreadPool;

// One task of a job: task is 0 .. tasks - 1; worker tells which thread runs it
// (0 is the calling thread, 1 .. workers - 1 the pool's threads), so that a
// task can use per-worker scratch memory without locks.
using PlatformPoolTask = void (*)(void* context, int task, int worker);

// A pool that runs jobs on the caller plus extra_threads threads (0: the
// caller alone). Null when a thread cannot start (none is left running).
PlatformThreadPool* platform_thread_pool_create(int extra_threads);
void platform_thread_pool_destroy(PlatformThreadPool* pool);
// Threads that run tasks, the calling thread included (at least 1).
int platform_thread_pool_workers(const PlatformThreadPool* pool);
// Runs tasks 0 .. tasks - 1 and returns when all have finished. One job runs at
// a time; a second caller waits for the first job to end.
void platform_thread_pool_run(PlatformThreadPool* pool, int tasks, PlatformPoolTask task, void* context);

// Extra threads for a pool that shares the machine with a busy main thread:
// the processor count less two (one for the main thread, one for the caller),
// at least 0 and at most 7.
int platform_default_pool_threads();
