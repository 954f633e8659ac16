// Game controllers: mapping files, and the slots with their rest-position
// validation, driven through SDL's virtual joysticks.
#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/input.h"
#include "fake_app.h"
#include "tests/temp_folder.h"

namespace {

constexpr const char *GUID = "03000000aa0000001111000000000000";

std::string captured_log(FILE *log) {
  std::rewind(log);
  std::string text;
  for (int ch; (ch = std::fgetc(log)) != EOF;) text += static_cast<char>(ch);
  return text;
}

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0)
        << SDL_GetError();
    brel_config_default();
    home = scratch.path;
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    log = temp_file();
    brel_state.log[0] = log;
  }
  void TearDown() override {
    brel_joystick_exit();
    brel_state.log[0] = nullptr;
    std::fclose(log);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
    brel_config_default();
  }

  // A virtual pad that SDL maps as a game controller; returns its joystick
  // for setting values.
  SDL_Joystick *attach() {
    int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(device, 0) << SDL_GetError();
    SDL_Joystick *handle = SDL_JoystickOpen(device);
    EXPECT_NE(handle, nullptr) << SDL_GetError();
    return handle;
  }

  void set(SDL_Joystick *pad, int axis_or_button, int value, bool axis) {
    if (axis) {
      SDL_JoystickSetVirtualAxis(pad, axis_or_button, static_cast<Sint16>(value));
    } else {
      SDL_JoystickSetVirtualButton(pad, axis_or_button, static_cast<Uint8>(value));
    }
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
  }

  temp_folder scratch;
  std::string home;
  FILE *log = nullptr;
};

TEST_F(Controllers, MappingLinesSkipCommentsAndBlanksAndLogTheOutcome) {
  std::string text = std::string("// a comment\r\n\n   \t\n") + "  " + GUID +
                     ",Test Pad,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,  \r\n" + GUID +
                     ",Test Pad,a:b1,b:b0,leftx:a0,lefty:a1,platform:Linux,\n" + "not a mapping\n" +
                     "   / also a comment";
  EXPECT_EQ(brel_add_controller_mappings(text.c_str()), 3);
  std::string logged = captured_log(log);
  EXPECT_NE(logged.find(std::string(" added controller mapping: ") + GUID + ",Test Pad,a:b0"),
            std::string::npos)
      << logged << "(trimmed before it is handed on)";
  EXPECT_NE(logged.find(std::string(" updated controller mapping: ") + GUID + ",Test Pad,a:b1"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(" failed to add controller mapping: not a mapping\n"), std::string::npos) << logged;
  SDL_JoystickGUID guid = SDL_JoystickGetGUIDFromString(GUID);
  char *mapping = SDL_GameControllerMappingForGUID(guid);
  ASSERT_NE(mapping, nullptr);
  EXPECT_NE(std::string(mapping).find("a:b1"), std::string::npos) << "the later line wins: " << mapping;
  SDL_free(mapping);
}

TEST_F(Controllers, UserMappingFileIsCreatedOnceThenRead) {
  std::string path = home + "/sdl_controllers.txt";
  add_sdl_controllers();
  EXPECT_EQ(read_file(path), "// add SDL2 game controller mappings to this file\n");
  EXPECT_EQ(captured_log(log).find("Reading controller mappings"), std::string::npos);
  add_sdl_controllers();
  EXPECT_NE(captured_log(log).find("Reading controller mappings: " + path + "\n"), std::string::npos);
}

// A mapping file whose line cannot be written (a file-size limit of 0
// bytes, in a child process) is removed, never left empty: the next start
// makes it whole.
TEST_F(Controllers, UserMappingFileWhoseLineCannotBeWrittenIsRemoved) {
  const std::string path = home + "/sdl_controllers.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    add_sdl_controllers();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(path)) << "left with " << std::filesystem::file_size(path) << " bytes";
  add_sdl_controllers();
  EXPECT_EQ(read_file(path), "// add SDL2 game controller mappings to this file\n");
}

// What stands at the application-data file's name is the user's, whether
// or not it can be read: it is never made anew, a link whose file is gone
// is never written through, and the log says why. Another user's link (to
// a private file here) is not read, and nothing of that file reaches the
// log; that row needs root to give a link away and says when it is
// skipped. (A file without read permission, which root reads, is the
// end-to-end test's, run as another user.)
TEST_F(Controllers, UserMappingFileThatCannotBeReadIsLeftAlone) {
  const std::string path = home + "/sdl_controllers.txt";
  std::ofstream(home + "/private.txt") << "ROOT_SECRET\n";
  ASSERT_EQ(chmod((home + "/private.txt").c_str(), 0600), 0);
  const struct {
    std::string reason;
    int (*make)(const char *path);
  } cases[] = {
      {"a link that leads nowhere", [](const char *p) { return symlink("elsewhere.txt", p); }},
      {"not a regular file", [](const char *p) { return mkdir(p, 0755); }},
      {"a link of another user's: " + path,
       [](const char *p) { return symlink("private.txt", p) | lchown(p, 65534, gid_t(-1)); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.make(path.c_str()) != 0) {
      std::printf("row that needs root, skipped as uid %u: %s\n", unsigned(geteuid()), c.reason.c_str());
      std::filesystem::remove(path);
      continue;
    }
    add_sdl_controllers();
    EXPECT_NE(captured_log(log).find("** could not read controller mappings " + path + ": " + c.reason +
                                     "; the file is left as it is\n"),
              std::string::npos)
        << captured_log(log);
    EXPECT_EQ(captured_log(log).find("ROOT_SECRET"), std::string::npos) << "the private file was read";
    EXPECT_FALSE(std::filesystem::exists(home + "/elsewhere.txt")) << "made through the link";
    EXPECT_TRUE(std::filesystem::remove(path));
  }
}

TEST_F(Controllers, AxesAndButtonsCountOnlyAfterRestingOnce) {
  SDL_Joystick *pad = attach();
  set(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768, true);
  set(pad, SDL_CONTROLLER_BUTTON_A, 1, false);
  brel_joystick_init();
  ASSERT_NE(captured_log(log).find("Controller 0: "), std::string::npos) << captured_log(log);

  int32_t x = 1, trigger = 1;
  uint32_t buttons = 1;
  brel_get_joystick_axes(0, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, &x, &trigger);
  EXPECT_EQ(trigger, 0) << "resting away from the centre";
  set(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1000, true);
  brel_get_joystick_axes(0, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, &x, &trigger);
  set(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, true);
  brel_get_joystick_axes(0, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, &x, &trigger);
  EXPECT_EQ(trigger, 32767) << "validated once it passed the middle";

  brel_get_joystick(0, &x, nullptr, &buttons);
  EXPECT_EQ(buttons, 0u) << "A held since the pad was connected";
  set(pad, SDL_CONTROLLER_BUTTON_A, 0, false);
  brel_get_joystick(0, &x, nullptr, &buttons);
  set(pad, SDL_CONTROLLER_BUTTON_A, 1, false);
  set(pad, SDL_CONTROLLER_AXIS_LEFTX, -20000, true);
  brel_get_joystick(0, &x, nullptr, &buttons);
  EXPECT_EQ(buttons, 1u << SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(x, -20000);

  brel_get_joystick(3, &x, nullptr, &buttons);
  EXPECT_EQ(buttons, 0u) << "no pad there";
  SDL_JoystickClose(pad);
}

TEST_F(Controllers, RemovingAPadMovesTheNextDownWithItsMarks) {
  SDL_Joystick *pads[3] = {attach(), attach(), attach()};
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // their arrival, seen by the first pass
  brel_joystick_init();
  // The third pad's B button validated (released, then held).
  brel_get_joystick(2, nullptr, nullptr, nullptr);
  set(pads[2], SDL_CONTROLLER_BUTTON_B, 1, false);
  uint32_t buttons = 0;
  brel_get_joystick(2, nullptr, nullptr, &buttons);
  ASSERT_EQ(buttons, 1u << SDL_CONTROLLER_BUTTON_B);

  SDL_JoystickClose(pads[1]);
  ASSERT_EQ(SDL_JoystickDetachVirtual(1), 0);
  SDL_Event event;
  bool removed = false;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) removed = true;
    brel_input_event(&event, 0);
  }
  ASSERT_TRUE(removed);
  EXPECT_EQ(brel_state.joystick_notice.disconnected, 0x101);
  brel_get_joystick(1, nullptr, nullptr, &buttons);
  EXPECT_EQ(buttons, 1u << SDL_CONTROLLER_BUTTON_B) << "slot 1 now holds the third pad, still validated";
  SDL_JoystickClose(pads[0]);
  SDL_JoystickClose(pads[2]);
}

}  // namespace

namespace {

// Pads are mapped by SDL's own database and the user's files: the engine's
// built-in table adds only the catch-all row for SDL's HID devices.
TEST_F(Controllers, BuiltInTableAddsOnlyTheCatchAllRow) {
  int before = SDL_GameControllerNumMappings();
  brel_joystick_init();
  EXPECT_LE(SDL_GameControllerNumMappings() - before, 1);
  SDL_JoystickGUID hid = SDL_JoystickGetGUIDFromString("hidapi");
  char *mapping = SDL_GameControllerMappingForGUID(hid);
  ASSERT_NE(mapping, nullptr) << "the catch-all row is registered";
  EXPECT_NE(std::string(mapping).find("a:b0,b:b1,x:b2,y:b3"), std::string::npos) << mapping;
  SDL_free(mapping);
}

}  // namespace
