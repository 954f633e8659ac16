// A FIFO that nothing writes to, for the tests of readers that must not wait
// on one. Should the code under test still sit in an open of it after a
// generous deadline, the FIFO is opened and closed again and again from
// another thread, which sets each such open free: the test then fails
// instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class unwritten_fifo {
 public:
  explicit unwritten_fifo(std::string path) : path_(std::move(path)) {
    made_ = mkfifo(path_.c_str(), 0644) == 0;
  }
  bool made() const { return made_; }
  const std::string &path() const { return path_; }

  // Runs f; true when it returned before the deadline, without being set free.
  template <class F>
  bool returns_without_waiting(F &&f) const {
    std::atomic<bool> done{false}, freed{false};
    std::thread rescue([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!done) {
        if (std::chrono::steady_clock::now() > deadline) {
          freed = true;
          // A read-write open of a FIFO never waits itself; it counts as a
          // writer, which wakes an open waiting for one.
          const int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK);
          if (fd >= 0) close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    f();
    done = true;
    rescue.join();
    return !freed;
  }

 private:
  std::string path_;
  bool made_ = false;
};
