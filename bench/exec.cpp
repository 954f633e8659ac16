// Start-up in exec mode: the wall time from starting `kirna -home DIR -x
// cart.kn` to the first line the cart writes with printh, and to the
// process's end (the cart ends right after). Runs the player beside this
// build's data.pod several times and prints the fastest, median and slowest
// run (the goal: under 100 ms to the first printh).
//   bench_exec [runs]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

struct timing {
  double running = -1;  // "RUNNING: ..." seen
  double printh = -1;   // the cart's first line
  double end = -1;
};

// Starts the player with its standard output on a pipe and stamps the lines.
timing run_once(const std::string &kirna, const std::string &home, const std::string &folder) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  timing t;
  const double start = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    execl(kirna.c_str(), "kirna", "-home", home.c_str(), "-x", "first.kn", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string pending;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    pending.append(buffer, size_t(n));
    size_t at;
    while ((at = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, at);
      pending.erase(0, at + 1);
      if (line.rfind("RUNNING: ", 0) == 0) t.running = now_ms() - start;
      else if (line == "first" && t.printh < 0) t.printh = now_ms() - start;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  t.end = now_ms() - start;
  return t;
}

void report(const char *what, std::vector<double> ms) {
  ms.erase(std::remove_if(ms.begin(), ms.end(), [](double v) { return v < 0; }), ms.end());
  if (ms.empty()) {
    std::printf("%-28s not seen\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s min %6.1f ms   median %6.1f ms   max %6.1f ms\n", what, ms.front(), ms[ms.size() / 2],
              ms.back());
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string build = KIRNA_BINARY_DIR;
  const std::string folder = build + "/bench/exec";
  const std::string home = folder + "/home";
  std::system(("mkdir -p '" + folder + "'").c_str());
  std::ofstream(folder + "/first.kn") << "kirna cartridge // www.kirna.example\nversion 35\n__lua__\n"
                                         "printh(\"first\")\n";
  std::vector<double> running, printh, end;
  for (int i = 0; i < runs; i++) {
    const timing t = run_once(build + "/kirna", home, folder);
    running.push_back(t.running);
    printh.push_back(t.printh);
    end.push_back(t.end);
  }
  std::printf("exec mode, %d runs of a cart whose first line is printh:\n", runs);
  report("to \"RUNNING:\"", running);
  report("to the first printh", printh);
  report("to the end of the process", end);
  return 0;
}
