/*
 * Both classes make a FIFO, run one helper thread on it, and on destruction tell the thread to
 * stop, join it and remove the path. NamedPipe's thread sleeps until the destructor wakes it or
 * the rescue time runs out; PipeReader's polls and gathers text until end of file or stop. A mutex
 * guards the flags and text that the threads share.
 */
#include "testsupport/named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qel_test {

struct NamedPipe::Rescue {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread thread;
};

NamedPipe::NamedPipe(std::string path, std::string rescue, double rescue_seconds)
    : path_(std::move(path)), rescue_(std::make_unique<Rescue>()) {
  // mkfifo fails on an existing name, so a leftover file goes first.
  unlink(path_.c_str());
  if (mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path_);
  rescue_->thread = std::thread([this, text = std::move(rescue), rescue_seconds] {
    std::unique_lock<std::mutex> lock(rescue_->mutex);
    // The predicate is checked before sleeping too, so a destructor that sets done before this
    // wait begins is still noticed.
    if (rescue_->wake.wait_for(lock, std::chrono::duration<double>(rescue_seconds), [this] { return rescue_->done; })) {
      return;
    }
    // Opens only when a reader waits on the pipe.
    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With no reader, a non-blocking write-only open fails with ENXIO, and the rescue ends without
    // writing.
    if (fd < 0) return;
    if (!text.empty()) (void)!write(fd, text.data(), text.size());
    close(fd);
  });
}

NamedPipe::~NamedPipe() {
  {
    std::lock_guard<std::mutex> lock(rescue_->mutex);
    rescue_->done = true;
  }
  rescue_->wake.notify_all();
  rescue_->thread.join();
  unlink(path_.c_str());
}

struct PipeReader::Drain {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool closed = false;  // the writer closed its end
  bool stop = false;
  int fd = -1;
  std::thread thread;
};

PipeReader::PipeReader(std::string path) : path_(std::move(path)), drain_(std::make_unique<Drain>()) {
  unlink(path_.c_str());
  if (mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path_);
  drain_->fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (drain_->fd < 0) throw std::runtime_error("cannot open the pipe's read end: " + path_);
  drain_->thread = std::thread([d = drain_.get()] {
    char buffer[65536];
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->stop) return;
      }
      // Before a writer came the pipe is neither readable nor hung up.
      pollfd p = {d->fd, POLLIN, 0};
      // The 50 ms timeout bounds how long an idle thread takes to see stop.
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(d->fd, buffer, sizeof(buffer));
      if (n < 0) continue;  // nothing yet (EAGAIN) or interrupted
      std::lock_guard<std::mutex> lock(d->mutex);
      // Zero bytes means end of file; the thread ends here, so a later writer is not drained.
      if (n == 0) {
        d->closed = true;
        d->changed.notify_all();
        return;
      }
      d->text.append(buffer, static_cast<size_t>(n));
    }
  });
}

PipeReader::~PipeReader() {
  {
    std::lock_guard<std::mutex> lock(drain_->mutex);
    drain_->stop = true;
  }
  // Joined before the close, since the thread still polls and reads this descriptor.
  drain_->thread.join();
  close(drain_->fd);
  unlink(path_.c_str());
}

std::string PipeReader::text(double seconds, bool* closed) {
  std::unique_lock<std::mutex> lock(drain_->mutex);
  // Waiting releases the mutex, so the thread can go on appending.
  drain_->changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return drain_->closed; });
  if (closed != nullptr) *closed = drain_->closed;
  return drain_->text;
}

}  // namespace qel_test
