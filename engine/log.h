// The engine log "log.txt": one message at a time, each flushed at once.
//
// A message that starts a line gets the stamp "[%06d] " (milliseconds since
// start-up). Every message is indented by two spaces per nesting level; a
// leading "<" lowers the level before the message, a leading ">" raises it
// after (neither marker is written). Messages over 900 characters are replaced
// by "[debug string too long!]\n". While no log is open, messages are dropped.
// A message that would take brel_log_bytes past brel_log_limit is replaced
// by the line "** log full: later messages are dropped\n" (after a line
// break), and every later message is dropped: a program that logs without
// end cannot fill the disk.
// Main thread only.
#pragma once

constexpr int BREL_DEBUG_MAX = 900;

// Scratch buffer for formatting a message before passing it to brel_debug.
extern char brel_debug_string[4096];
// Current nesting level (never below 0) and whether the next message starts a
// line. Both belong to the process: start-up and shut-down leave them alone.
extern int brel_debug_indentation;
extern int print_debug_timestamp;
// Bytes written to the log (0 when it opens), and the most it takes: 64 MiB.
extern long long brel_log_bytes;
extern long long brel_log_limit;

int brel_debug(const char *text);
// Writes text as it is, with no stamp and no indentation (a line built in
// pieces), under the same byte limit and pipe handling as brel_debug.
int brel_log_write(const char *text);
// Formats into brel_debug_string (cut at its size) and logs the result.
int brel_debugf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Opens "log.txt" in the application-data folder (mode "w"); the slot stays
// empty when that fails. A log that is a FIFO whose reader has gone is
// closed by the next message, which never ends the player with SIGPIPE.
// brel_log_close closes every open log.
void brel_log_open();
void brel_log_close();

// Standard output, which a program's user reads: output lost there (a full
// disk, an I/O error) must not pass for success. brel_flush_stdout flushes
// it and keeps the reason of the first write that failed, which the stream
// itself forgets. brel_stdout_status, as the program ends: flushes it, and
// when anything written to it was lost says so on standard error
// ("PROGRAM: cannot write standard output: REASON") and returns 1 in place
// of a status of 0; otherwise status.
int brel_flush_stdout();
int brel_stdout_status(const char *program, int status);
// Whether a flush by brel_flush_stdout found that nothing reads standard
// output any more (a pipe whose reader has gone: EPIPE; a descriptor closed
// from the start: EBADF). Every later write would fail too.
bool brel_stdout_closed();
// Called first thing in main, before anything opens a file: puts /dev/null
// on each of the descriptors 0, 1 and 2 found closed, so that no file the
// program opens later (log.txt, an output) takes one of them and gets what
// was meant for the standard streams. Standard output goes on /dev/null
// read-only: every write to it still fails (EBADF) as on the closed
// descriptor, and counts as output that could not be written.
void brel_hold_standard_descriptors();
// Whether descriptor fd (0, 1 or 2) was found closed by
// brel_hold_standard_descriptors and holds /dev/null (an empty pipe where
// there is none) in its place.
bool brel_standard_descriptor_held(int fd);
