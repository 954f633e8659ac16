// A FIFO that nothing writes to, for the tests of readers that must not wait
// on one. Should the code under test still sit in an open of it after a
// generous deadline, the FIFO is opened and closed again and again from
// another thread, which sets each such open free: the test then fails
// instead of hanging. With hold_writer, the test itself holds the FIFO open
// for writing and never writes, so an open that does not wait succeeds and a
// read of it waits; the deadline then closes the writer, which ends such a
// read.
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
  ~unwritten_fifo() {
    if (writer_ >= 0) close(writer_);
  }
  unwritten_fifo(const unwritten_fifo &) = delete;
  unwritten_fifo &operator=(const unwritten_fifo &) = delete;
  bool made() const { return made_; }
  // A read-write open of a FIFO never waits, and counts as a writer.
  bool hold_writer() {
    if (writer_ < 0) writer_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return writer_ >= 0;
  }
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
          const int writer = writer_.exchange(-1);
          if (writer >= 0) close(writer);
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
  mutable std::atomic<int> writer_{-1};
};
