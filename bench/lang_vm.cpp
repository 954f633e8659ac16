// The script language's speed against stock lua5.2: the twelve benchmark
// programs of bench/lua at their speed-run REP, each run
// as a whole process through kirna-lang (unlimited budget) and through
// lua5.2 with the folder's shim, best of five runs each. The time is the
// child's processor time (user + system), which other work on a shared
// machine disturbs far less than the wall clock. Prints the times, the
// ratio ours/stock and the geometric mean of the ratios.
//   bench_lang_vm [--gc running|off] [BENCH_LUA_DIR]
// --gc is handed to kirna-lang: the collector running as usual (default) or
// off (everything allocated stays allocated).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct Program {
  const char *name;
  int rep;
};

static const Program programs[] = {
    {"b01_arith", 125},   {"b02_fib", 220},    {"b03_sieve", 500},  {"b04_hash", 250},
    {"b05_closure", 500}, {"b06_meta", 90},    {"b07_string", 200}, {"b08_coro", 3300},
    {"b09_sort", 32},     {"b10_queens", 170}, {"b11_mandel", 170}, {"b12_vararg", 600},
};

// Runs argv with standard output to /dev/null; its processor seconds, or -1
// on failure.
static double run_timed(const std::vector<std::string> &args) {
  fflush(stdout);  // the child must not repeat buffered output
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage use;
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return -1;
  double t = (double)use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + (double)use.ru_stime.tv_sec +
             use.ru_stime.tv_usec / 1e6;
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? t : -1;
}

static double best_of(int n, const std::vector<std::string> &args) {
  double best = -1;
  for (int i = 0; i < n; i++) {
    double t = run_timed(args);
    if (t < 0) return -1;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

int main(int argc, char **argv) {
  std::string gc = "running";
  fs::path dir;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--gc") == 0 && i + 1 < argc) gc = argv[++i];
    else dir = argv[i];
  }
  if (dir.empty()) dir = fs::path(KIRNA_SOURCE_DIR) / "bench" / "lua";
  if (!fs::exists(dir / "shim.lua")) {
    fprintf(stderr, "bench_lang_vm: no benchmark programs in %s\n", dir.c_str());
    return 1;
  }
  fs::path work = fs::temp_directory_path() / ("kirna_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  std::string runner = KIRNA_BINARY_DIR "/tools/kirna-lang";
  printf("%-12s %9s %9s %7s   (kirna-lang%s vs lua5.2, best of 5, processor time)\n", "program", "ours s",
         "stock s", "ratio", (" --gc " + gc).c_str());
  double logsum = 0;
  int n = 0;
  for (const Program &p : programs) {
    std::ifstream in(dir / (std::string(p.name) + ".lua"));
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    size_t at = text.find("local REP = 1\n");
    if (at == std::string::npos) {
      fprintf(stderr, "%s: no REP line\n", p.name);
      continue;
    }
    text.replace(at, 14, "local REP = " + std::to_string(p.rep) + "\n");
    fs::path file = work / (std::string(p.name) + ".lua");
    std::ofstream(file) << text;
    std::vector<std::string> ours = {runner, "--gc", gc, file.string()};
    double t_ours = best_of(5, ours);
    double t_stock =
        best_of(5, {"lua5.2", "-e", "dofile(\"" + (dir / "shim.lua").string() + "\")", file.string()});
    if (t_ours < 0 || t_stock < 0) {
      printf("%-12s failed\n", p.name);
      continue;
    }
    double ratio = t_ours / t_stock;
    logsum += std::log(ratio);
    n++;
    printf("%-12s %9.3f %9.3f %7.2f\n", p.name, t_ours, t_stock, ratio);
  }
  if (n > 0) printf("%-12s %29.2f\n", "geomean", std::exp(logsum / n));
  fs::remove_all(work);
  return 0;
}
