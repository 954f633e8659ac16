// String tables.
#include "engine/strtab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/disk.h"
#include "fake_app.h"

namespace {

// The text as the file info.txt in the folder; its path.
std::string write_table(const temp_folder &folder, const std::string &text) {
  const std::string path = folder / "info.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path reaches a loader.
  std::ofstream(path) << text;
  return path;
}

// Collects the values of a key by index, in table order. A key that is absent or has no value
// counts zero entries and gives an empty vector.
std::vector<std::string> values(const cdict *table, const char *key) {
  std::vector<std::string> out;
  for (int i = 0; i < cdict_entries(table, key); i++) out.push_back(brel_sts(table, key, i));
  return out;
}

using texts = std::vector<std::string>;

TEST(StringTable, KeysValuesListsAndComments) {
  // The count is global, so the test compares against its value before the load. A table adds one
  // to it however many keys it holds.
  int live = brel_items_created;
  const temp_folder temp;
  cdict *t = brel_load_stable_config(write_table(temp,
                                                 "title: My Game \r\n"
                                                 "tags:: a b  c\td\n"
                                                 "tags:: e\n"
                                                 "// comment: no\n"
                                                 "  @/x: no\n"
                                                 "\n"
                                                 "author:\n"
                                                 "  -- name ::: Someone\n"
                                                 "title: Second\n")
                                         .c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(brel_items_created, live + 1);
  EXPECT_EQ(values(t, "title"), (texts{"My Game "})) << "the first of two title keys";
  // Two colons split the value at spaces, so the double space adds no empty entry and the tab
  // stays inside "c\td". The single colon of title keeps its value whole, trailing space included,
  // with the carriage return dropped.
  EXPECT_EQ(values(t, "tags"), (texts{"a", "b", "c\td", "e"})) << "consecutive lines share the key";
  EXPECT_EQ(values(t, "author"), texts{}) << "a key alone has no value";
  EXPECT_EQ(values(t, "name"), (texts{"Someone"}));
  // The five are title, tags, author, name and the second title: adjacent lines of one key merge,
  // while a key that returns later is counted again.
  EXPECT_EQ(t->key_count, 5);
  EXPECT_EQ(cdict_entries(t, "comment"), 0);
  EXPECT_EQ(cdict_entries(t, "x"), 0);

  EXPECT_STREQ(brel_sts(t, "tags", 4), " ") << "beyond the values";
  EXPECT_STREQ(brel_sts(t, "missing", 0), " ");
  EXPECT_STREQ(brel_sts(nullptr, "title", 0), " ");
  brel_destroy_stable(t);
  EXPECT_EQ(brel_items_created, live);
  EXPECT_EQ(brel_load_stable_config("/nonexistent/info.txt"), nullptr);
}

TEST(StringTable, ReadsFromTheVirtualDisk) {
  cbuffer *v = brel_fopen_vdisk("cart_info.txt", "w");
  const char text[] = "title:Disk\n";
  // The size leaves out the terminating zero, so the disk file holds the text alone.
  brel_fwrite(text, 1, sizeof text - 1, v);
  // The file was written under its bare name; the loader has to find it on the virtual disk
  // through the bbs/ prefix.
  cdict *t = brel_load_stable_config("bbs/cart_info.txt");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(brel_sts(t, "title", 0), "Disk");
  brel_destroy_stable(t);
}

// A folder opens for reading but every read of it fails: the readers end
// there as at the end of a file, with a table of nothing.
TEST(StringTable, AFolderIsReadAsAnEmptyTable) {
  const temp_folder temp;
  const std::string folder = temp / "info.txt";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The body runs in a child process, so neither the alarm nor the exit touches the test runner. A
  // reader that loops is killed by the signal, which is not an exit with code 0 and fails the
  // test.
  EXPECT_EXIT(
      {
        alarm(60);  // a reader that never ends is ended here
        cdict *a = brel_load_stable_config(folder.c_str());
        cdict *b = brel_load_stable(folder.c_str());
        const bool empty = a && b && a->key_count == 0 && b->key_count == 0;
        brel_destroy_stable(a);
        brel_destroy_stable(b);
        std::exit(empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StringTable, BraceFormat) {
  const temp_folder temp;
  cdict *t = brel_load_stable(write_table(temp,
                                          "// header\n"
                                          "names {\n"
                                          "  \"one\" \"two\"\n"
                                          "  no quote here\n"
                                          "  \"open to the end\n"
                                          "}\n"
                                          "empty\n"
                                          "{ }\n")
                                  .c_str());
  ASSERT_NE(t, nullptr);
  // Quoted strings are the values: the line without a quote adds none, and an unclosed quote runs
  // to the end of its line.
  EXPECT_EQ(values(t, "names"), (texts{"one", "two", "open to the end"}));
  EXPECT_EQ(cdict_entries(t, "empty"), 0);
  EXPECT_EQ(t->key_count, 2);
  brel_destroy_stable(t);
}

}  // namespace
