// The engine log: stamps, nesting markers and the length limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/log.h"
#include "tests/engine/text_match.h"
#include "tests/temp_folder.h"
#include "tests/unwritten_fifo.h"

namespace {

struct log_case {
  const char *name;
  int level;                          // nesting level before the messages
  std::vector<std::string> messages;  // each passed to brel_debug
  const char *written;                // with every stamp shown as "[T] "
  int level_after;
};

// Runs the messages against a fresh log that starts a line.
std::string run(const log_case &c) {
  FILE *log = temp_file();
  brel_state.log[0] = log;
  brel_debug_indentation = c.level;
  print_debug_timestamp = 1;
  for (const std::string &m : c.messages) brel_debug(m.c_str());
  brel_state.log[0] = nullptr;
  std::string text;
  std::rewind(log);
  for (int ch; (ch = std::fgetc(log)) != EOF;) text += static_cast<char>(ch);
  std::fclose(log);
  return replace_matches(text, "\\[[0-9]{6}\\] ", "[T] ");
}

TEST(Log, StampsNestingAndLimits) {
  const std::string at_limit(BREL_DEBUG_MAX, 'a');
  const std::string over_limit = ">" + std::string(BREL_DEBUG_MAX, 'b');
  const log_case cases[] = {
      {"a continued line gets one stamp", 0, {"abc", "def\n"}, "[T] abcdef\n", 0},
      {"indentation precedes every message", 1, {"abc", "def\n"}, "[T]   abc  def\n", 1},
      {"a phase nests its steps", 0, {">phase\n", "step\n", "<ok\n"}, "[T] phase\n[T]   step\n[T] ok\n", 0},
      {"< at level 0 stays at 0", 0, {"<x\n"}, "[T] x\n", 0},
      {"<> lowers before and raises after", 2, {"<>text\n"}, "[T]   text\n", 2},
      {"> alone writes only the stamp", 0, {">", "x\n"}, "[T]   x\n", 1},
      {"900 characters are written", 0, {at_limit}, nullptr, 0},
      {"901 are replaced, markers ignored", 1, {over_limit}, "[T] [debug string too long!]\n", 1},
      {"an empty message leaves the line open", 0, {"", "x\n"}, "[T] x\n", 0},
  };
  for (const log_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string written = run(c);
    EXPECT_EQ(written, c.written ? c.written : "[T] " + at_limit);
    EXPECT_EQ(brel_debug_indentation, c.level_after);
  }
  brel_debug_indentation = 0;
  print_debug_timestamp = 1;
}

// A log that has taken its most ends with one note; nothing after it is
// written, however much is logged.
TEST(Log, AFullLogEndsWithOneNote) {
  const long long limit_was = brel_log_limit;
  brel_log_limit = 50;
  brel_log_bytes = 0;
  log_case c{"full", 0, {"0123456789\n", "0123456789\n", "0123456789\n", "late\n", "later\n"}, nullptr, 0};
  EXPECT_EQ(run(c), "[T] 0123456789\n[T] 0123456789\n\n** log full: later messages are dropped\n");
  brel_log_limit = limit_was;
  brel_log_bytes = 0;
}

TEST(Log, MessagesWithoutAnOpenLogAreDropped) {
  ASSERT_EQ(brel_state.log[0], nullptr);
  EXPECT_EQ(brel_debug(">dropped\n"), 0);
  EXPECT_EQ(brel_debugf("<%s\n", "dropped"), 0);
  brel_debug_indentation = 0;
}

// "log.txt" may be a FIFO: with nothing reading from it, opening the log
// does not wait and no log is kept; with a reader, the log goes to it.
TEST(Log, AFifoIsLoggedToOnlyWhileSomethingReadsIt) {
  const temp_folder home;
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.path.c_str());
  unwritten_fifo fifo(home / "log.txt");
  ASSERT_TRUE(fifo.made());
  EXPECT_TRUE(fifo.returns_without_waiting([] { brel_log_open(); }));
  EXPECT_EQ(brel_state.log[0], nullptr);
  brel_log_close();

  const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(fifo.returns_without_waiting([] { brel_log_open(); }));
  ASSERT_NE(brel_state.log[0], nullptr);
  print_debug_timestamp = 0;
  brel_debug("through the pipe\n");
  brel_log_close();
  char got[64] = {};
  EXPECT_EQ(read(reader, got, sizeof got - 1), 17);
  EXPECT_STREQ(got, "through the pipe\n");
  close(reader);
  print_debug_timestamp = 1;
  cconfig.home[0] = 0;
}

// "log.txt" may be the user's link to a pipe the player was started with
// (/dev/stderr, standard error a pipe): the kernel's link in /proc that
// ends the way names no file, and is opened as it leads, so the whole log
// goes through the pipe and the link stays.
TEST(Log, TheUsersLinkToAnOpenPipeTakesTheLog) {
  const temp_folder home;
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.path.c_str());
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const std::string log = home / "log.txt", held = "/proc/self/fd/" + std::to_string(ends[1]);
  ASSERT_EQ(symlink(held.c_str(), log.c_str()), 0);
  brel_log_open();
  const bool opened = brel_state.log[0] != nullptr;
  print_debug_timestamp = 0;
  brel_debug("through the pipe\n");
  brel_log_close();
  print_debug_timestamp = 1;
  cconfig.home[0] = 0;
  close(ends[1]);
  std::string got;
  char piece[64];
  for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) > 0;) got.append(piece, size_t(n));
  close(ends[0]);
  EXPECT_TRUE(opened) << "no log kept";
  EXPECT_EQ(got, "through the pipe\n");
  char text[64] = {};
  EXPECT_EQ(readlink(log.c_str(), text, sizeof text - 1), ssize_t(held.size()));
  EXPECT_EQ(text, held) << "the link was replaced";
}

// A reader of the log FIFO may go away while the player runs: the next
// message then ends that log, never the player (a write to a pipe without a
// reader raises SIGPIPE, which ends a process). In a child process, so that
// a signal fails this test alone.
TEST(Log, AFifoWhoseReaderLeavesIsClosedWithoutEndingThePlayer) {
  const temp_folder home;
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.path.c_str());
  unwritten_fifo fifo(home / "log.txt");
  ASSERT_TRUE(fifo.made());
  // Both writers: a stamped message, and a line written as it is.
  for (int (*log_text)(const char *) : {brel_debug, brel_log_write}) {
    EXPECT_EXIT(
        {
          const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          brel_log_open();
          const bool opened = reader >= 0 && brel_state.log[0] != nullptr;
          log_text("read\n");
          close(reader);
          log_text("after the reader left\n");
          log_text("and later\n");
          const bool closed = brel_state.log[0] == nullptr;
          brel_log_close();
          // SIGPIPE is neither left held back nor pending.
          sigset_t mask;
          sigset_t pending;
          pthread_sigmask(SIG_BLOCK, nullptr, &mask);
          sigpending(&pending);
          const bool clean = !sigismember(&mask, SIGPIPE) && !sigismember(&pending, SIGPIPE);
          std::exit(opened && closed && clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  cconfig.home[0] = 0;
}

}  // namespace
