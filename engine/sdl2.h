// The thin platform layer over SDL2: start-up and shut-down, the fatal-error
// exit, threads, focus, key names, the clipboard and the host's opener. Its
// clock is declared in engine/clock.h, its audio device and lock in
// engine/audio.h.
//
// Run modes (engine options): headless starts no SDL subsystem at all (no
// window, no audio); framebuffer starts every subsystem but video.
#pragma once

#include <cstddef>
#include <cstdint>

// Focus flag of the program, initially 1; written by the window layer and
// the event pass.
extern int brel_system_active;

// Starts SDL as the run mode asks. Does not return when SDL cannot start.
// A run that is not headless then quits on a hang-up (brel_quit_on_hangup).
int brel_system_init();
int brel_system_exit();
// Prints any SDL error and "\n\n** FATAL ERROR: <text>\n\n" on standard output,
// logs the line, shuts the engine down and ends the process with status 1.
[[noreturn]] void brel_fatal_error(const char *text);

// An engine thread. The function gets a null pointer; its result is ignored.
struct SDL_Thread;
struct cthread {
  SDL_Thread *thread;  // NULL when SDL could not start it
};
typedef int (*brel_thread_func)(void *data);
// Starts the function on a new thread; the handle is returned even when SDL
// fails to start it. Threads are never joined.
cthread *brel_create_thread(brel_thread_func function);
// Detaches the thread (it runs to its end on its own) and frees the handle.
void brel_destroy_thread(cthread *thread);

// 1 in framebuffer mode, while brel_system_active is set, or while the main
// window has the keyboard focus.
int brel_is_app_active();
// Upper-case display name of a scancode ("?" when SDL has none). The text
// lives in one static buffer that every call overwrites.
const char *brel_get_key_name(int scancode);

// The system clipboard, plain UTF-8 text; there is none while the video
// subsystem is not running (headless and framebuffer modes).
// A copy of the clipboard text from brel_malloc for the caller to brel_free
// (an empty text when there is none); null when no copy can be made.
char *brel_get_clipboard_text();
// Puts the text on the clipboard: 0, or -1 when there is no clipboard or it
// refuses the text.
int brel_set_clipboard_text(const char *text);
// Called before brel_set_clipboard_text by code that produces clipboard text,
// for a platform that must claim the clipboard early; nothing here. Returns 0.
int brel_set_clipboard_text_preemptive(const char *text);
// 1 when the clipboard holds text, else 0.
int brel_has_clipboard_text();
// Puts the text of the file on the clipboard: up to 1 MiB, ending at the
// first zero byte. 0, or 1 when the file cannot be opened or the clipboard
// refuses the text.
int brel_load_clipboard_from_file(const char *path);
// Writes the clipboard text to the file: 0, or 1 when the clipboard holds no
// text or the file cannot be written.
int brel_save_clipboard_to_file(const char *path);

// Asks the host to open a folder, file or web address with its opener
// program ("xdg-open", or "open" on macOS). The program is started directly
// with one argument, never through a shell: a web address (starting with
// "http:" or "https:") in its encoded form (brel_create_osx_launch_html_string,
// at most 1023 characters), any other path unchanged (one starting with '-'
// gets "./" in front); the call does not wait for it.
// A headless run starts nothing, and at most one opener starts a second:
// further calls within that second start nothing. Each call is logged:
// "launch: [opener path] result: 0" once started.
void brel_launch_html(const char *path);

// Downloads: the URL, in its download encoding (brel_encode_download_url), is
// handed to "wget" ("curl" on macOS) as one argument, never through a shell,
// and the download is written to the file. URLs longer than BREL_URL_MAX
// characters (before encoding), or starting with '-', are refused.
constexpr size_t BREL_URL_MAX = 256;
// Waits for the download: 1 when refused, otherwise 0 whatever the program
// did (the caller checks the file). A post file is sent as the request's
// body ("--post-file"; not on macOS).
int brel_wget(const char *url, const char *file);
int brel_wget_ex(const char *url, const char *file, const char *post_file);
// The same, watched while it runs: as soon as keep_going(context) returns
// false, or the file grows past max_bytes (0: no limit), the program and
// anything it started are ended and reaped before the call returns. 0 the
// program ended on its own, 1 refused, 2 stopped. The caller removes the
// file of a stopped download.
int brel_wget_watched(const char *url, const char *file, const char *post_file, int64_t max_bytes,
                      bool (*keep_going)(void *), void *context);
// One download at a time on a worker thread: 0 when it started; 1 when
// another is still running, the file name is over 1023 characters or no
// thread can start (no callback is then called). The worker calls on_error
// with the file name for a refused URL, otherwise on_load once the program
// has ended; either runs on the worker thread and may be null.
typedef void (*brel_wget_callback)(const char *file);
int brel_wget_with_callbacks(const char *url, const char *file, brel_wget_callback on_load,
                             brel_wget_callback on_error);
// The worker's body (argument unused); returns 0.
int brel_wget_worker(void *);

// The encoded forms of a web address, for a program that takes the address
// as one argument (never read by a shell). Both write at most size - 1
// characters and a zero into out (size >= 1), stopping before a byte whose
// encoded form would not fit; every other byte is written as '%' and two
// lower-case hexadecimal digits.
// For a download: an address starting with "http://" or "https://" has its
// upper-case letters made lower case and keeps lower-case letters, digits and
// "-./:_&=?"; any other text is copied unchanged.
void brel_encode_download_url(const char *url, char *out, int size);
// For the opener: letters of both cases, digits and "-./:=?&_" are kept.
void brel_create_osx_launch_html_string(const char *url, char *out, int size);
