// The record of the hidden temporary files being written, and their
// removal by a signal (engine/temporaries.h).
#include "engine/temporaries.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "engine/brel.h"

namespace {

// A record's states: free; being made, or taken back, by its writer; its
// file being written; taken by a signal's handler, which removes the file.
enum : int { FREE, BUSY, ARMED, TAKEN };

struct temporary_record {
  std::atomic<int> state{FREE};
  int dir = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a handler reads the records");

// More than any number of files written at once.
constexpr int RECORDS = 16;
temporary_record records[RECORDS];

void remove_and_end(int signal) {
  brel_remove_temporary_files();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The signals whose default action ends the process, as another process,
// the terminal or a limit sends them: the hang-up, the interrupt and quit
// keys, a termination, a write to a pipe nobody reads, the alarm and
// profiling clocks, the CPU and file-size limits, the user's signals, the
// asynchronous input and power ones, and the real-time ones. The faults a
// program makes itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT,
// SIGSYS) are left to their own handling and the core they leave.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                     SIGUSR1, SIGUSR2})
    sigaddset(&set, signal);
#if defined(SIGIO)
  sigaddset(&set, SIGIO);
#endif
#if defined(SIGPWR)
  sigaddset(&set, SIGPWR);
#endif
#if defined(SIGSTKFLT)
  sigaddset(&set, SIGSTKFLT);
#endif
#if defined(SIGRTMIN)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) sigaddset(&set, signal);
#endif
  return set;
}

// Takes each ending signal with remove_and_end: every one (taking it from
// any handler set before), or only those still at their default action.
void take_ending_signals(bool all) {
  const sigset_t set = ending_signals();
  for (int signal = 1; signal < NSIG; signal++) {
    if (sigismember(&set, signal) != 1) continue;
    struct sigaction before {};
    if (!all && (sigaction(signal, nullptr, &before) != 0 || before.sa_handler != SIG_DFL)) continue;
    brel_take_signal(signal, remove_and_end);
  }
}

}  // namespace

brel_ending_signals_held::brel_ending_signals_held() {
  const sigset_t set = ending_signals();
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

brel_ending_signals_held::~brel_ending_signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

int brel_record_temporary(int dir, const char *name) {
  const size_t n = std::strlen(name);
  if (dir < 0 || n > NAME_MAX) return -1;
  for (int i = 0; i < RECORDS; i++) {
    int state = FREE;
    if (!records[i].state.compare_exchange_strong(state, BUSY)) continue;
    records[i].dir = dir;
    std::memcpy(records[i].name, name, n + 1);
    records[i].state.store(ARMED);
    return i;
  }
  return -1;
}

bool brel_take_temporary(int record) {
  if (record < 0 || record >= RECORDS) return true;
  int state = ARMED;
  return records[record].state.compare_exchange_strong(state, BUSY);
}

void brel_forget_temporary(int record) {
  if (record >= 0 && record < RECORDS) records[record].state.store(FREE);
}

void brel_remove_temporary_files() {
  const int saved = errno;
  for (temporary_record &record : records) {
    int state = record.state.load();
    for (int waits = 0; state == BUSY && waits < 1000; waits++) {
      poll(nullptr, 0, 1);
      state = record.state.load();
    }
    if (state == ARMED && record.state.compare_exchange_strong(state, TAKEN))
      unlinkat(record.dir, record.name, 0);
  }
  errno = saved;
}

void brel_remove_temporaries_on_signals() { take_ending_signals(true); }

void brel_remove_temporaries_on_other_signals() { take_ending_signals(false); }
