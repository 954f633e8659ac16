// Shared helpers of the cart storage tests: test doubles of the shell's calls
// (console/shell_hooks.h) that record what they were asked, a scratch folder
// that is also the application-data folder, and small cart builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/kirna.h"

struct console_line {
  std::string text;
  int32_t colour;
};
// Everything the doubles were asked since the last storage_env.
extern std::vector<console_line> console_lines;
extern std::vector<std::string> status_messages;
extern int editor_state_resets;

// A fresh machine record and a new, empty scratch folder that serves as the
// application-data folder; removes both at scope end.
struct storage_env {
  std::string dir;  // with a trailing "/"
  storage_env();
  ~storage_env();
  std::string path(const std::string &name) const { return dir + name; }
};

// Owns a cart and destroys it at scope end.
struct cart_ptr {
  kirna_cart *p;
  explicit cart_ptr(kirna_cart *c) : p(c) {}
  ~cart_ptr() { brel_destroy_kirna_cart(p); }
  kirna_cart *operator->() const { return p; }
  kirna_cart *get() const { return p; }
};

// Whole files as byte strings.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// The text of a cart as the writer makes it (with its header).
std::string cart_text(kirna_cart *cart);
// A cart read from text held in memory (as from the virtual disk).
kirna_cart *cart_from_text(const std::string &text);
// The cart's ROM bytes 0x0000-0x42FF as the memory map shows them.
std::string rom_bytes(kirna_cart *cart);
// Where two byte strings first differ, for failure messages: "same" or the
// offset with a few bytes of each.
std::string first_difference(const std::string &a, const std::string &b);
// A cart with something in every section: code with glyphs and letters,
// sprites, label, flags, map, sfx, music and change mask.
kirna_cart *full_cart();
