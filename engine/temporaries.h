// The hidden temporary files that replace files whole (brel_replace_file
// and its kin), recorded while they are written, so that a signal that
// ends the process at once removes the one under way first rather than
// leave a half-written file beside the file it was to replace.
//
// A writer makes its file and records it with the ending signals held in
// its thread, and takes the record back, renames or removes the file and
// frees the record with them held again: a handler in that thread never
// sees a file without its record, nor a record of a file that took its
// name. A handler in another thread and the writer each take the record
// before they act on the file (a compare-and-swap), so that only one of
// them does.
#pragma once

#include <csignal>

// Holds the ending signals (every one whose default action ends the
// process but the faults a program makes itself: SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGALRM, SIGXCPU, SIGUSR1...) off in this thread while
// it lives; one that came meanwhile is taken when it ends.
class brel_ending_signals_held {
 public:
  brel_ending_signals_held();
  ~brel_ending_signals_held();
  brel_ending_signals_held(const brel_ending_signals_held &) = delete;
  brel_ending_signals_held &operator=(const brel_ending_signals_held &) = delete;

 private:
  sigset_t before_;
};

// Records the temporary file name (one component), just made in the folder
// open at dir, which must stay open until the record is freed. The
// record's number, or -1 when all are in use (that file is then not
// removed by a signal).
int brel_record_temporary(int dir, const char *name);
// Takes record back before its writer renames or removes the file: false
// when a signal's handler took it first and is removing the file (the
// process is ending), which the writer then leaves alone. True for -1.
bool brel_take_temporary(int record);
// Frees a record taken back, once its file has its name or is gone.
void brel_forget_temporary(int record);
// Removes every temporary file recorded, for a handler that then ends the
// process: async-signal-safe. A record that a writer in another thread is
// making or taking back is waited for, up to a second.
void brel_remove_temporary_files();
// From here on the ending signals remove the temporary files recorded and
// end the process by the signal's default action, for programs that end at
// once on them (the tools); a signal ignored from the start stays ignored.
void brel_remove_temporaries_on_signals();
// As brel_remove_temporaries_on_signals, for the ending signals the program
// has not taken otherwise (still at their default action): the player,
// which ends through its exit on some (SIGINT, SIGTERM, SIGHUP) and
// outlives SIGPIPE, ends at once on the others as before, its temporary
// files removed first.
void brel_remove_temporaries_on_other_signals();
