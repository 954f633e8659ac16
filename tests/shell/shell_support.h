// A player machine for the shell's tests, built as start-up builds it but
// without the engine's start-up or a window: the font and graphics of
// data.pod, the display pages, the RAM cart, the working cart, the code tabs,
// and the booting state. The application-data folder is a folder of the
// build. Torn down (script state included) at scope end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct shell_machine {
  shell_machine();
  ~shell_machine();
};

// The test's clock: kirna_clock reads it while a clock_override lives.
extern int32_t fake_now;
struct clock_override {
  explicit clock_override(int32_t start);
  ~clock_override();
};

// Standard output of fn (exec-mode console lines), split into lines.
std::vector<std::string> stdout_lines_of(void (*fn)());
std::vector<std::string> split_lines(const std::string &text);

// A whole file as bytes (empty when it cannot be read).
std::string read_file(const std::string &path);

// A fresh empty folder below the build folder, this process's own; it is
// removed when the process ends.
std::string fresh_folder(const std::string &name);
void write_file(const std::string &path, const std::string &text);

// What the engine logs while it lives, in place of the log it had.
struct log_capture {
  log_capture();
  ~log_capture();
  std::string text() const;
  // The logged lines that hold what, each from what on (past its stamp and
  // indentation), without the line end.
  std::vector<std::string> lines_from(const std::string &what) const;
  FILE *file, *saved;
};
