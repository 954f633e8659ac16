// Cart helpers shared by the storage and console tests: an owning cart
// pointer, whole files, a cart's text and ROM bytes, and a cart with
// something in every section. They make no upward call.
#pragma once

#include <string>

#include "storage/cart.h"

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
