// The platform layer: start-up modes, the fatal exit, threads, key names.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/sdl2.h"
#include "fake_app.h"

namespace {

TEST(Platform, HeadlessWinsOverFramebufferAndStartsNoSubsystem) {
  brel_config_default();
  cconfig.headless = 1;
  cconfig.framebuffer = 1;
  FILE *log = std::tmpfile();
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

TEST(Platform, DestroyedThreadsRunToTheirEnd) {
  cthread *thread = brel_create_thread([](void *data) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worker_ran = data == nullptr ? 1 : 2;
    return 0;
  });
  ASSERT_NE(thread, nullptr);
  ASSERT_NE(thread->thread, nullptr);
  brel_destroy_thread(thread);  // returns at once; the worker goes on
  brel_destroy_thread(nullptr);
  for (int i = 0; i < 500 && !worker_ran; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(worker_ran, 1) << "the worker gets a null pointer";
}

// The opener is a program of our own, first on PATH, that appends each
// argument it gets to a record file.
struct fake_opener {
  std::string folder = make_temp_dir();
  std::string record = folder + "/record.txt";
  std::string path_was = std::getenv("PATH") ? std::getenv("PATH") : "";
  fake_opener() {
    const std::string script = folder + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record
                          << "'; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", (folder + ":" + path_was).c_str(), 1);
  }
  ~fake_opener() { setenv("PATH", path_was.c_str(), 1); }
  // The record once it holds a line (the opener runs on its own), or after 5 s.
  std::string wait_for_record() const {
    for (int i = 0; i < 500 && read_file(record).empty(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(record);
  }
};

// A headless run opens nothing; a windowed one hands the path over as one
// argument, never through a shell, and starts at most one opener a second.
TEST(Platform, OpenerStartsOnlyWithADesktopAndAtMostOnceASecond) {
  fake_opener opener;
  brel_config_default();
  cconfig.headless = 1;
  for (int i = 0; i < 20; i++) brel_launch_html("/folder");
  cconfig.headless = 0;
  const std::string odd = "-a b;$(touch " + opener.folder + "/x)'\"";
  brel_launch_html(odd.c_str());
  brel_launch_html("/too soon");
  EXPECT_EQ(opener.wait_for_record(), "./" + odd + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(opener.record), "./" + odd + "\n") << "nothing else was opened";
  EXPECT_FALSE(std::filesystem::exists(opener.folder + "/x")) << "no shell ran";
  brel_config_default();
}

TEST(Platform, StopwatchCountsProcessTime) {
  brel_timer_start();
  volatile uint64_t sink = 0;
  for (int i = 0; i < 2000000; i++) sink = sink + i;
  int32_t ns = brel_timer_end();
  EXPECT_GT(ns, 0);
}

}  // namespace
