// The cart's output folder: the application data's "appdata/" + the embedded
// cart's title, whatever the title holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/config.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "shell/api_hooks.h"
#include "tests/shell/shell_support.h"

namespace {

std::string output_path(const std::string &name) {
  char out[BREL_PATH_MAX];
  return prefix_with_file_output_path(name.c_str(), out);
}

TEST(OutputPath, FilesGoToTheTitlesFolderBelowAppdata) {
  shell_machine machine;
  const std::string folder = std::string(cconfig.home) + "/appdata/kirna/";
  EXPECT_EQ(output_path("log.txt"), folder + "log.txt");
  EXPECT_EQ(output_path(""), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "made when missing";
  EXPECT_EQ(output_path(std::string(BREL_PATH_MAX, 'n')), "") << "a path that does not fit is not cut";

  // An application-data folder whose own path does not fit: no output path,
  // never one in the current folder.
  const std::string here = std::filesystem::current_path();
  const std::string empty = fresh_folder("current");
  std::filesystem::current_path(empty);
  std::snprintf(cconfig.home, sizeof cconfig.home, "/%s", std::string(BREL_PATH_MAX - 2, 'h').c_str());
  EXPECT_EQ(output_path("log.txt"), "");
  EXPECT_TRUE(std::filesystem::is_empty(empty)) << "nothing made in the current folder";

  // Without HOME and a home setting the application data is the current
  // folder, and so the output folder's place.
  const char *home = std::getenv("HOME");
  const std::string kept_home = home ? home : "";
  unsetenv("HOME");
  cconfig.home[0] = 0;
  EXPECT_EQ(output_path("log.txt"), "appdata/kirna/log.txt");
  EXPECT_TRUE(std::filesystem::is_directory(empty + "/appdata/kirna"));
  if (home) setenv("HOME", kept_home.c_str(), 1);
  std::filesystem::current_path(here);
}

// A pod whose item 4 (the title) holds the text given.
cpod *graphics_with_title(const std::string &title) {
  cpod *pod = brel_create_pod(5);
  for (int i = 0; i < 5; i++) {
    cbuffer *item = brel_create_buffer(int32_t(title.size()) + 1);
    if (i == 4) cbuffer_add_data(item, title.c_str(), int32_t(title.size()) + 1);
    cpod_add_item(pod, CPOD_FILE, item);
  }
  return pod;
}

TEST(OutputPath, ATitleNamesOneFolderInsideAppdata) {
  const struct {
    std::string title, folder;
  } cases[] = {
      {"..", "kirna"},
      {".", "kirna"},
      {"", "kirna"},
      {"../../x", ".._.._x"},
      {"/etc", "_etc"},
      {"a\\b\x01", "a_b_"},
      {std::string(100, 't'), std::string(100, 't')},
      {std::string(300, 't'), std::string(255, 't')},
      {std::string(300, '.'), "kirna"},
      // A cut never splits a character: "\xc3\xa9" across bytes 254 and 255,
      // a four-byte one from byte 253 or 252 on (its first byte three back
      // from the cut); bytes that begin no character are cut where they fall.
      {std::string(254, 't') + "\xc3\xa9", std::string(254, 't')},
      {std::string(253, 't') + "\xf0\x9f\x98\x80", std::string(253, 't')},
      {std::string(252, 't') + "\xf0\x9f\x98\x80", std::string(252, 't')},
      {std::string(253, 't') + "\xc3\xa9", std::string(253, 't') + "\xc3\xa9"},
      {std::string(250, 't') + std::string(10, '\x80'), std::string(250, 't') + std::string(5, '\x80')},
  };
  for (const auto &k : cases) {
    shell_machine machine;
    cpod *pod = graphics_with_title(k.title);
    cpod *kept = pstate.system_gfx;
    pstate.system_gfx = pod;
    const std::string appdata = std::string(cconfig.home) + "/appdata/";
    EXPECT_EQ(output_path("x.txt"), appdata + k.folder + "/x.txt") << k.title;
    EXPECT_TRUE(std::filesystem::is_directory(appdata + k.folder)) << k.title;
    pstate.system_gfx = kept;
    brel_destroy_pod(pod);
  }
}

// The earlier form places files beside the program, and a program inside an
// application bundle beside the bundle.
TEST(OutputPath, TheFirstAttemptPlacesFilesBesideTheProgram) {
  const struct {
    const char *program_folder, *name, *path;
  } cases[] = {
      {"/opt/kirna/", "shot.png", "/opt/kirna/shot.png"},
      {"/Applications/kirna.app/Contents/MacOS/", "shot.png", "/Applications/shot.png"},
      {"/kirna.app/Contents/MacOS/", "shot.png", "/shot.png"},
      {"/opt/kirna.app/Contents/", "shot.png", "/opt/kirna.app/Contents/shot.png"},
      {"/opt/app/Contents/MacOS/", "x", "/opt/app/Contents/MacOS/x"},
  };
  for (const auto &c : cases) {
    char out[BREL_PATH_MAX];
    EXPECT_STREQ(path_beside_program(c.program_folder, c.name, out), c.path) << c.program_folder;
  }
  char out[BREL_PATH_MAX], folder[BREL_PATH_MAX];
  EXPECT_STREQ(path_beside_program("/opt/", std::string(BREL_PATH_MAX, 'n').c_str(), out), "")
      << "a path that does not fit is not cut";
  EXPECT_EQ(std::string(prefix_with_file_output_path____first_attempt("shot.png", out)),
            std::string(brel_prefix_with_program_path("", folder)) + "shot.png");
}

}  // namespace
