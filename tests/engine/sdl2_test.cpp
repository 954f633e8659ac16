// The platform layer: start-up modes, the fatal exit, threads, key names,
// the opener and the downloader, the clipboard.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/sdl2.h"
#include "fake_app.h"
#include "tests/temp_folder.h"

namespace {

TEST(Platform, HeadlessWinsOverFramebufferAndStartsNoSubsystem) {
  brel_config_default();
  cconfig.headless = 1;
  cconfig.framebuffer = 1;
  FILE *log = temp_file();
  brel_state.log[0] = log;
  EXPECT_EQ(brel_system_init(), 0);
  brel_state.log[0] = nullptr;
  std::string text;
  std::rewind(log);
  for (int ch; (ch = std::fgetc(log)) != EOF;) text += static_cast<char>(ch);
  std::fclose(log);
  size_t headless = text.find(" running in headless mode\n");
  size_t framebuffer = text.find(" running in framebuffer mode\n");
  ASSERT_NE(headless, std::string::npos) << text;
  ASSERT_NE(framebuffer, std::string::npos) << text;
  EXPECT_LT(headless, framebuffer);
  EXPECT_EQ(text.find("Current video driver"), std::string::npos) << "headless stops after the versions";
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0u);
  brel_config_default();
}

TEST(Platform, FatalErrorEndsTheProcessWithStatus1) {
  EXPECT_EXIT(brel_fatal_error("no window"), ::testing::ExitedWithCode(1), "");
}

TEST(Platform, KeyNamesAreUpperCase) {
  const struct {
    int scancode;
    const char *name;
  } cases[] = {
      {SDL_SCANCODE_LEFT, "LEFT"}, {SDL_SCANCODE_A, "A"}, {SDL_SCANCODE_RETURN, "RETURN"}, {-1, "?"},
      {SDL_NUM_SCANCODES, "?"},
  };
  for (const auto &c : cases) EXPECT_STREQ(brel_get_key_name(c.scancode), c.name) << c.scancode;
}

std::atomic<int> worker_ran{0};
std::atomic<bool> worker_released{false};

TEST(Platform, DestroyedThreadsRunToTheirEnd) {
  worker_ran = 0;  // as an earlier run of this test left them
  worker_released = false;
  // The worker cannot finish before the test lets it go, which it does only
  // once brel_destroy_thread has returned: a destroy that waited for the
  // worker would hold both for the worker's whole 60 s.
  cthread *thread = brel_create_thread([](void *data) {
    for (int i = 0; i < 6000 && !worker_released; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    worker_ran = !worker_released ? 3 : data == nullptr ? 1 : 2;
    return 0;
  });
  ASSERT_NE(thread, nullptr);
  ASSERT_NE(thread->thread, nullptr);
  brel_destroy_thread(thread);  // returns at once; the worker goes on
  brel_destroy_thread(nullptr);
  EXPECT_EQ(worker_ran, 0) << "the worker ran to its end before the destroy returned";
  worker_released = true;
  for (int i = 0; i < 6000 && !worker_ran; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(worker_ran, 1) << "the worker gets a null pointer (3: it was never let go)";
}

// The whole of a stream, from its start.
std::string read_stream(FILE *f) {
  std::string text;
  std::rewind(f);
  for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
  return text;
}

std::string repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += piece;
  return out;
}

// A program of our own under the given name, first on PATH, that appends
// each argument it gets to a record file, one a line, and "--" after the
// last. As a downloader it writes "downloaded" to the file after "-O". While
// the file "hold" is in its folder it waits (at most a minute) before it
// does anything.
struct fake_program {
  temp_folder dir;
  std::string folder = dir.path;
  std::string record = folder + "/record.txt";
  std::string hold = folder + "/hold";
  std::string path_was = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit fake_program(const char *name) {
    const std::string script = folder + "/" + name;
    std::ofstream(script)
        << "#!/bin/sh\ni=0; while [ -e '" << hold << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << "'; done\necho -- >> '" << record
        << "'\nwhile [ $# -gt 0 ]; do [ \"$1\" = -O ] && printf downloaded > \"$2\"; shift; "
           "done\nexit 0\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", (folder + ":" + path_was).c_str(), 1);
  }
  ~fake_program() { setenv("PATH", path_was.c_str(), 1); }
  // The record once a run has written it whole, up to its "--" line (the
  // opener runs on its own), or after 60 s.
  std::string wait_for_record() const {
    auto whole = [](const std::string &text) {
      return text == "--\n" || (text.size() >= 4 && text.compare(text.size() - 4, 4, "\n--\n") == 0);
    };
    for (int i = 0; i < 6000 && !whole(read_file(record)); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(record);
  }
};

// A headless run opens nothing; a windowed one hands the path over as one
// argument, never through a shell, and starts at most one opener a second.
TEST(Platform, OpenerStartsOnlyWithADesktopAndAtMostOnceASecond) {
  fake_program opener("xdg-open");
  brel_config_default();
  cconfig.headless = 1;
  for (int i = 0; i < 20; i++) brel_launch_html("/folder");
  cconfig.headless = 0;
  const std::string odd = "-a b;$(touch " + opener.folder + "/x)'\"";
  FILE *log = temp_file();
  brel_state.log[0] = log;
  // The engine's clock moves only when the test moves it (the test clock, a
  // second a pass), so that the second call comes within the first one's
  // second however long that one's fork takes on a busy machine. The limit
  // counts from the last launch, an earlier test's too: the call is made a
  // pass at a time until the log says it started the opener.
  cconfig.test_clock = 1000;
  for (int i = 0; i < 6000 && read_stream(log).find("result: ") == std::string::npos; i++) {
    brel_test_clock_pass();
    brel_launch_html(odd.c_str());
  }
  brel_launch_html("/too soon");
  brel_state.log[0] = nullptr;
  EXPECT_EQ(opener.wait_for_record(), "./" + odd + "\n--\n");
  // The second call said it started nothing: no opener of it can come later.
  const std::string text = read_stream(log);
  EXPECT_NE(text.find("launch: [/too soon] not started: one a second\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("launch: [xdg-open /too soon]"), std::string::npos) << text;
  EXPECT_EQ(read_file(opener.record), "./" + odd + "\n--\n") << "nothing else was opened";
  EXPECT_FALSE(std::filesystem::exists(opener.folder + "/x")) << "no shell ran";
  brel_config_default();
}

// A web address reaches the opener encoded, in its own case; the log tells
// what was started. Each row waits out the one-a-second limit.
TEST(Platform, OpenerTakesAWebAddressEncodedAndLogsTheLaunch) {
  brel_config_default();
  const struct {
    std::string target, argument;
  } cases[] = {
      {"https://www.Kirna.example/Carts?q=a b&x=$(touch x);'\"",
       "https://www.Kirna.example/Carts?q=a%20b&x=%24%28touch%20x%29%3b%27%22"},
      {"http:Page Two", "http:Page%20Two"},
      // Whole escapes up to 1023 characters.
      {"http://a.example/" + std::string(2000, ' '), "http://a.example/" + repeat("%20", 335)},
  };
  for (const auto &c : cases) {
    fake_program opener("xdg-open");
    FILE *log = temp_file();
    brel_state.log[0] = log;
    // The one-a-second limit counts from the last launch: the call is made
    // again until the log says it started the opener.
    std::string text;
    for (int i = 0; i < 6000 && text.find("result: ") == std::string::npos; i++) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      brel_launch_html(c.target.c_str());
      text = read_stream(log);
    }
    brel_state.log[0] = nullptr;
    std::fclose(log);
    EXPECT_EQ(opener.wait_for_record(), c.argument + "\n--\n") << c.target;
    // The log keeps lines of a few hundred characters.
    if (c.argument.size() < 200) {
      EXPECT_NE(text.find("launch: [xdg-open " + c.argument + "] result: 0\n"), std::string::npos) << text;
    }
  }
  brel_config_default();
}

// The encoded forms of an address: a download's is lower case, the
// opener's keeps the case; every other byte is "%xx" in both.
TEST(Platform, AddressesEncodedForTheDownloaderAndTheOpener) {
  const std::string upper = "HTTP://WWW.KIRNA.EXAMPLE/A";
  const struct {
    std::string url;
    const char *download, *opener;
  } cases[] = {
      {"https://www.Kirna.example/Carts/X.png", "https://www.kirna.example/carts/x.png",
       "https://www.Kirna.example/Carts/X.png"},
      {"http://a.example/a b", "http://a.example/a%20b", "http://a.example/a%20b"},
      {"http://a.example/?q=1&r=_-.:/", "http://a.example/?q=1&r=_-.:/", "http://a.example/?q=1&r=_-.:/"},
      {"http://a.example/\t+%~\"'$;", "http://a.example/%09%2b%25%7e%22%27%24%3b",
       "http://a.example/%09%2b%25%7e%22%27%24%3b"},
      {"http://a.example/\xc3\xa9", "http://a.example/%c3%a9", "http://a.example/%c3%a9"},
      // Only web addresses are encoded for a download.
      {"/home/u/My Carts/x.png", "/home/u/My Carts/x.png", "/home/u/My%20Carts/x.png"},
      {upper, "HTTP://WWW.KIRNA.EXAMPLE/A", "HTTP://WWW.KIRNA.EXAMPLE/A"},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    char out[1024];
    brel_encode_download_url(c.url.c_str(), out, sizeof out);
    EXPECT_STREQ(out, c.download) << c.url;
    brel_create_osx_launch_html_string(c.url.c_str(), out, sizeof out);
    EXPECT_STREQ(out, c.opener) << c.url;
  }
  // A text longer than the buffer stops before the first piece that would
  // not fit: never half an escape.
  const struct {
    const char *url;
    int size;
    const char *download, *opener;
  } cut[] = {
      {"http://a b", 10, "http://a", "http://a"},
      {"http://a b", 11, "http://a", "http://a"},
      {"http://a b", 12, "http://a%20", "http://a%20"},
      {"http://ab", 1, "", ""},
  };
  for (const auto &c : cut) {
    char out[64];
    std::memset(out, 'Z', sizeof out);
    brel_encode_download_url(c.url, out, c.size);
    EXPECT_STREQ(out, c.download) << c.url << " in " << c.size;
    EXPECT_EQ(out[c.size], 'Z') << "nothing past the buffer";
    brel_create_osx_launch_html_string(c.url, out, c.size);
    EXPECT_STREQ(out, c.opener) << c.url << " in " << c.size;
  }
  const std::string long_url = "http://a.example/" + std::string(2000, ' ');
  char out[1024];
  brel_create_osx_launch_html_string(long_url.c_str(), out, sizeof out);
  EXPECT_EQ(std::strlen(out), 17u + 3 * 335) << "whole escapes up to 1023 characters";
}

// The downloader gets the address in its download encoding (web addresses
// only: upper case lowered, "%xx" for every byte outside the kept set, the
// length limit counted before encoding) and the file as it stands, each as
// one argument.
TEST(Platform, DownloadsHandTheEncodedAddressAndTheFileOverAsOneArgumentEach) {
  fake_program wget("wget");
  const std::string file = wget.folder + "/a b;'\".png";
  const std::string args = "\n-q\n-T\n30\n-t\n2\n-O\n" + file + "\n--\n";
  struct download_case {
    std::string url;
    const char *post;
    int result;
    std::string argument;  // the address the downloader got; "" when nothing ran
  };
  const std::string at_limit = "http://www.kirna.example/" + std::string(256 - 25, 'a');
  const std::string spaces = "http://www.kirna.example/" + std::string(256 - 25, ' ');
  const download_case cases[] = {
      {"http://www.Kirna.example/Cart s;$(touch x)'\"?a=1&b=%20", nullptr, 0,
       "http://www.kirna.example/cart%20s%3b%24%28touch%20x%29%27%22?a=1&b=%2520"},
      {"https://www.kirna.example/bbs/get_cart.php?cat=7&play_src=2&lid=abc_1-2", nullptr, 0,
       "https://www.kirna.example/bbs/get_cart.php?cat=7&play_src=2&lid=abc_1-2"},
      {at_limit, nullptr, 0, at_limit},
      {spaces, nullptr, 0, "http://www.kirna.example/" + repeat("%20", 256 - 25)},
      {at_limit + "a", nullptr, 1, ""},  // 257 characters
      {"-O/etc/passwd", nullptr, 1, ""},
      // Text that is no web address goes as it stands.
      {"HTTP://WWW.KIRNA.EXAMPLE/A B", nullptr, 0, "HTTP://WWW.KIRNA.EXAMPLE/A B"},
      {"ftp://a.example/A B", nullptr, 0, "ftp://a.example/A B"},
      {"http://a.example/x", "/tmp/post data", 0, "http://a.example/x"},
  };
  for (const download_case &c : cases) {
    std::filesystem::remove(wget.record);
    std::filesystem::remove(file);
    EXPECT_EQ(brel_wget_ex(c.url.c_str(), file.c_str(), c.post), c.result) << c.url;
    const std::string recorded =
        c.argument.empty() ? ""
        : c.post ? c.argument + "\n-q\n-T\n30\n-t\n2\n-O\n" + file + "\n--post-file=" + c.post + "\n--\n"
                 : c.argument + args;
    EXPECT_EQ(read_file(wget.record), recorded) << c.url;
    EXPECT_EQ(read_file(file), c.result ? "" : "downloaded") << c.url;
  }
  EXPECT_EQ(brel_wget(nullptr, file.c_str()), 1);
}

// What the download callbacks saw: the file and whether they ran on a
// thread of their own.
struct download_seen {
  std::atomic<int> loads{0}, errors{0};
  std::string file;
  std::thread::id thread;
};
download_seen seen;

TEST(Platform, CallbackDownloadsRunOneAtATimeOnAWorker) {
  // What an earlier run of this test saw (--gtest_repeat) does not count.
  seen.loads = 0;
  seen.errors = 0;
  seen.file.clear();
  seen.thread = std::thread::id();
  fake_program wget("wget");
  const std::string file = wget.folder + "/list.txt";
  auto on_load = [](const char *f) {
    seen.file = f;
    seen.thread = std::this_thread::get_id();
    seen.loads++;
  };
  auto on_error = [](const char *f) {
    seen.file = f;
    seen.errors++;
  };
  auto wait_for = [](std::atomic<int> &n) {
    for (int i = 0; i < 6000 && !n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n.load();
  };
  // The first download is held until the second has been asked for.
  std::ofstream(wget.hold) << "";
  ASSERT_EQ(brel_wget_with_callbacks("http://www.kirna.example/list", file.c_str(), on_load, on_error), 0);
  const int second =
      brel_wget_with_callbacks("http://www.kirna.example/other", file.c_str(), on_load, on_error);
  std::filesystem::remove(wget.hold);
  EXPECT_EQ(wait_for(seen.loads), 1);
  EXPECT_EQ(second, 1) << "a second download waits for the first";
  EXPECT_EQ(seen.errors, 0);
  EXPECT_EQ(seen.file, file);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(read_file(file), "downloaded");
  EXPECT_EQ(read_file(wget.record).substr(0, 30), "http://www.kirna.example/list\n");
  // A refused address calls on_error, and nothing runs. The worker clears
  // its busy flag just after the callback: the next start may need a retry.
  std::filesystem::remove(wget.record);
  const std::string too_long = "http://www.kirna.example/" + std::string(300, 'a');
  int started = 1;
  for (int i = 0; i < 6000 && started; i++) {
    started = brel_wget_with_callbacks(too_long.c_str(), file.c_str(), on_load, on_error);
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(started, 0);
  EXPECT_EQ(wait_for(seen.errors), 1);
  EXPECT_EQ(seen.loads, 1);
  EXPECT_FALSE(std::filesystem::exists(wget.record));
  EXPECT_EQ(brel_wget_with_callbacks("http://x", std::string(1024, 'f').c_str(), on_load, on_error), 1)
      << "a file name that does not fit is refused";
}

// SDL's dummy video driver keeps the clipboard text inside the process.
struct dummy_video {
  dummy_video() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  ~dummy_video() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  }
  bool ok;
};

std::string clipboard() {
  char *text = brel_get_clipboard_text();
  std::string copy = text ? text : "(null)";
  brel_free(text);
  return copy;
}

TEST(Platform, ClipboardReportsWhatThePlatformDid) {
  const temp_folder temp;
  const std::string folder = temp.path;
  const std::string big = folder + "/big.txt", zero = folder + "/zero.txt", out = folder + "/out.txt";
  std::ofstream(big) << std::string(1 << 20, 'a') << std::string(1 << 20, 'b');
  std::ofstream(zero, std::ios::binary) << std::string("before\0after", 12);
  // Without a video subsystem there is no clipboard.
  EXPECT_EQ(brel_set_clipboard_text("x"), -1);
  EXPECT_EQ(brel_has_clipboard_text(), 0);
  EXPECT_EQ(clipboard(), "") << "an empty text, still a block to free";
  EXPECT_EQ(brel_load_clipboard_from_file(zero.c_str()), 1) << "the file was read, the clipboard refused it";
  EXPECT_EQ(brel_save_clipboard_to_file(out.c_str()), 1);
  dummy_video video;
  ASSERT_TRUE(video.ok) << SDL_GetError();
  EXPECT_EQ(brel_set_clipboard_text(""), 0);
  EXPECT_EQ(brel_has_clipboard_text(), 0);
  EXPECT_EQ(clipboard(), "");
  EXPECT_EQ(brel_save_clipboard_to_file(out.c_str()), 1) << "no text to save";
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(brel_set_clipboard_text(nullptr), -1);
  EXPECT_EQ(brel_set_clipboard_text("k\xc3\xa4se"), 0);
  EXPECT_EQ(brel_has_clipboard_text(), 1);
  EXPECT_EQ(clipboard(), "k\xc3\xa4se");
  EXPECT_EQ(brel_set_clipboard_text_preemptive("other"), 0);
  EXPECT_EQ(clipboard(), "k\xc3\xa4se") << "the early claim sets nothing";
  EXPECT_EQ(brel_load_clipboard_from_file((folder + "/missing").c_str()), 1);
  EXPECT_EQ(brel_load_clipboard_from_file(big.c_str()), 0);
  EXPECT_EQ(clipboard(), std::string(1 << 20, 'a')) << "the first 1 MiB";
  EXPECT_EQ(brel_load_clipboard_from_file(zero.c_str()), 0);
  EXPECT_EQ(clipboard(), "before");
  EXPECT_EQ(brel_save_clipboard_to_file(out.c_str()), 0);
  EXPECT_EQ(read_file(out), "before");
  // A save that fails (the file-size limit shows it) leaves the old file whole.
  ASSERT_EQ(brel_set_clipboard_text(std::string(4096, 'c').c_str()), 0);
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*signal_was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int failed = brel_save_clipboard_to_file(out.c_str());
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, signal_was);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(read_file(out), "before");
  EXPECT_EQ(brel_save_clipboard_to_file((folder + "/no/such/folder").c_str()), 1);
}

TEST(Platform, StopwatchCountsProcessTime) {
  brel_timer_start();
  volatile uint64_t sink = 0;
  for (int i = 0; i < 2000000; i++) sink = sink + i;
  int32_t ns = brel_timer_end();
  EXPECT_GT(ns, 0);
}

}  // namespace
