#include "testsupport/named_pipe.h"

#include <fcntl.h>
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
  unlink(path_.c_str());
  if (mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path_);
  rescue_->thread = std::thread([this, text = std::move(rescue), rescue_seconds] {
    std::unique_lock<std::mutex> lock(rescue_->mutex);
    if (rescue_->wake.wait_for(lock, std::chrono::duration<double>(rescue_seconds), [this] { return rescue_->done; })) {
      return;
    }
    // Opens only when a reader waits on the pipe.
    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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

}  // namespace qel_test
