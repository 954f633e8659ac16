// The installers of install_demos and install_games with a data pod built
// for the test: the files written and their bytes, the lines printed, the
// favourites kept across install_games, a read-only root folder, and the
// player's own pod, which holds carts where the installers look for pods.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/config.h"
#include "engine/mem.h"
#include "engine/pod.h"
#include "shell/install.h"
#include "shell/start.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"
#include "tests/shell/shell_support.h"

namespace fs = std::filesystem;

namespace {

cbuffer *file_item(const std::string &name, const std::string &bytes) {
  cbuffer *file = brel_create_buffer(int32_t(bytes.size()) + 1);
  std::memcpy(file->data, bytes.data(), bytes.size());
  file->length = int32_t(bytes.size());
  std::snprintf(file->name, sizeof file->name, "%s", name.c_str());
  return file;
}

// A pod of file items saved as a file item of its own.
cbuffer *nested(const std::vector<std::string> &items) {
  cpod *pod = brel_create_pod(0);
  for (size_t i = 0; i < items.size(); i++)
    cpod_add_item(pod, CPOD_FILE, file_item(std::to_string(i), items[i]));
  cbuffer *saved = brel_create_buffer(64);
  EXPECT_EQ(brel_save_pod_file("", pod, saved), 0);
  brel_destroy_pod(pod);
  return saved;
}

std::string demo_bytes(int i) { return "demo cart " + std::to_string(i) + std::string(size_t(i) * 7, 'x'); }
std::string game_bytes(int k) { return "game " + std::to_string(k) + std::string(size_t(k) * 11, 'y'); }

// A data pod whose item 3 holds the demo pod and item 6 the preloaded pod
// (item 0 of that pod unused), as pstate.data_pod for the scope.
struct install_pod : shell_machine {
  install_pod() {
    cpod *pod = brel_create_pod(0);
    for (int i = 0; i < 3; i++) cpod_add_item(pod, CPOD_FILE, file_item("item", ""));
    std::vector<std::string> demos, games = {"unused"};
    for (int i = 0; demo_fn[i]; i++) demos.push_back(demo_bytes(i));
    for (int k = 1; bbsc_lid[k]; k++) games.push_back(game_bytes(k));
    cpod_add_item(pod, CPOD_FILE, nested(demos));
    cpod_add_item(pod, CPOD_FILE, file_item("item", ""));
    cpod_add_item(pod, CPOD_FILE, file_item("item", ""));
    cpod_add_item(pod, CPOD_FILE, nested(games));
    pstate.data_pod = pod;
    pstate.exec_mode = 1;
    pstate.machine_state = MACHINE_STOPPED;  // exec-mode console lines go to standard output
    fs::create_directories(pstate.root_path);
    vistra_exit();
  }
  ~install_pod() {
    vistra_exit();
    brel_destroy_pod(pstate.data_pod);
    pstate.data_pod = nullptr;
    data_pod_budget_left = -1;
  }
};

}  // namespace

TEST(Install, DemosAreCopiedByteForByte) {
  install_pod p;
  const std::vector<std::string> lines = stdout_lines_of(install_demo_carts);
  std::vector<std::string> want = {"installing demo carts to /demos/"};
  for (int i = 0; demo_fn[i]; i++) {
    want.push_back(demo_fn[i]);
    EXPECT_EQ(read_file(std::string(pstate.root_path) + "demos/" + demo_fn[i]), demo_bytes(i)) << demo_fn[i];
  }
  EXPECT_EQ(want.size(), 13u) << "twelve demo carts";
  EXPECT_EQ(lines, want);
}

// The demo pod takes what data.pod's budget had left after start-up: with
// nothing left it reads no cart, and every install takes up the same figure
// again, so that room for the carts lasts.
TEST(Install, TheDemoPodTakesWhatTheDataPodsBudgetLeft) {
  int64_t carts = 0;
  for (int i = 0; demo_fn[i]; i++) carts += int64_t(demo_bytes(i).size());
  const struct {
    int64_t left;
    size_t lines;
  } cases[] = {{0, 0}, {carts, 13}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.left);
    install_pod p;
    data_pod_budget_left = c.left;
    for (int run = 0; run < 2; run++) EXPECT_EQ(stdout_lines_of(install_demo_carts).size(), c.lines) << run;
    EXPECT_EQ(fs::exists(std::string(pstate.root_path) + "demos"), c.lines > 0);
  }
}

TEST(Install, GamesGoToTheCacheAndGamesFolderAndKeepTheFavourites) {
  install_pod p;
  const std::string favourites = std::string(cconfig.home) + "/favourites.txt";
  write_file(favourites, "|kept-1 | |0 |me | |kept\n");
  const std::vector<std::string> lines = stdout_lines_of([] {
    kirna_print_col("installing games to /games/", 14);
    install_preloaded_bbs_carts();
  });
  std::vector<std::string> want = {"installing games to /games/"};
  for (int k = 1; bbsc_lid[k]; k++) {
    want.push_back(game_name[k]);
    EXPECT_EQ(read_file(get_bbs_cart_filename(bbsc_lid[k])), game_bytes(k)) << bbsc_lid[k];
    EXPECT_EQ(read_file(std::string(pstate.root_path) + "games/" + game_fn[k]), game_bytes(k)) << game_fn[k];
  }
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(fs::exists(std::string(cconfig.home) + "/bbs/2/20480.kn.png")) << "an all-digit id's folder";
  EXPECT_NE(read_file(favourites).find("|kept-1 "), std::string::npos)
      << "the favourites file was not emptied";
  ASSERT_EQ(vistra_list[VISTRA_FAVOURITES].count(), 1);
  EXPECT_STREQ(vistra_list[VISTRA_FAVOURITES].items[0].lid, "kept-1");

  // The file changed meanwhile: reading it back adds what is new.
  write_file(favourites, "|kept-1 | |0 |me | |kept\n|new-2 | |0 |me | |new\n");
  install_preloaded_bbs_carts();
  EXPECT_EQ(vistra_list[VISTRA_FAVOURITES].count(), 1) << "the list is written before the copy";
}

TEST(Install, ReadOnlyRootSaysSoOnce) {
  if (geteuid() == 0) {
    // Root writes into read-only folders; a file in the way stands in.
    install_pod p;
    write_file(std::string(pstate.root_path) + "demos", "a file where the folder would be");
    const std::vector<std::string> lines = stdout_lines_of(install_demo_carts);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"installing demo carts to /demos/", "could not write to disk"}));
    return;
  }
  install_pod p;
  fs::permissions(pstate.root_path, fs::perms::owner_read | fs::perms::owner_exec);
  const std::vector<std::string> lines = stdout_lines_of(install_demo_carts);
  fs::permissions(pstate.root_path, fs::perms::owner_all);
  EXPECT_EQ(lines, (std::vector<std::string>{"installing demo carts to /demos/", "could not write to disk"}));
}

// A folder the carts go into that another user could change (here one
// every user may write in, as the demos or games folder may be when left
// so) gets no cart: it is said once, and the install stops as on a disk
// that cannot be written.
TEST(Install, AFolderNotTakenGetsNoCarts) {
  install_pod p;
  for (const char *folder : {"demos", "games"}) {
    const std::string path = std::string(pstate.root_path) + folder;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  }
  testing::internal::CaptureStderr();
  const std::vector<std::string> demos = stdout_lines_of(install_demo_carts);
  const std::vector<std::string> games = stdout_lines_of(copy_preloaded_bbs_carts);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(demos, (std::vector<std::string>{"installing demo carts to /demos/", "could not write to disk"}));
  EXPECT_EQ(games, (std::vector<std::string>{game_name[1], "could not write to disk"}));
  const std::string root = std::string(pstate.root_path);
  EXPECT_EQ(said, "the folder " + root +
                      "demos is not taken: every user may write in it; nothing is written there\n" +
                      "the folder " + root +
                      "games is not taken: every user may write in it; nothing is written there\n");
  EXPECT_TRUE(fs::is_empty(root + "demos"));
  EXPECT_TRUE(fs::is_empty(root + "games"));
}

TEST(Install, ThePlayersOwnPodHoldsNothingToInstall) {
  shell_machine m;
  pstate.exec_mode = 1;
  pstate.machine_state = MACHINE_STOPPED;
  pstate.data_pod = brel_load_pod((std::string(KIRNA_BINARY_DIR) + "/data.pod").c_str());
  ASSERT_NE(pstate.data_pod, nullptr);
  const std::vector<std::string> lines = stdout_lines_of([] {
    install_demo_carts();
    shell_install_preloaded_bbs_carts();
  });
  EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  EXPECT_FALSE(fs::exists(std::string(pstate.root_path) + "demos"));
  EXPECT_FALSE(fs::exists(std::string(pstate.root_path) + "games"));
  vistra_exit();
  brel_destroy_pod(pstate.data_pod);
  pstate.data_pod = nullptr;
}
