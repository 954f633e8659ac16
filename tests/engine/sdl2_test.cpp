// The platform layer: start-up modes, the fatal exit, threads, key names.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/log.h"
#include "engine/sdl2.h"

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

TEST(Platform, StopwatchCountsProcessTime) {
  brel_timer_start();
  volatile uint64_t sink = 0;
  for (int i = 0; i < 2000000; i++) sink = sink + i;
  int32_t ns = brel_timer_end();
  EXPECT_GT(ns, 0);
}

}  // namespace
