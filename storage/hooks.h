// The calls cart storage makes upward: console lines and status messages
// (the readers report refused versions, corrupt carts, migrations and write
// failures), the notice that a cart record is about to be freed, and the
// pictures the PNG cart writer draws with. Storage owns the record; the
// application fills it in at start-up. Until then every hook does nothing
// (a status message reports 0, a picture is NULL).
//
// The console prints through the same wrappers, so each call reads the same
// wherever it is made. Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;
struct cpod;
struct kirna_cart;

struct kirna_storage_hooks {
  // One console line in the colour.
  void (*print_col)(const char *text, int32_t colour);
  // A transient status message for ms milliseconds; returns when it ends.
  int32_t (*show_message)(const char *text, int32_t ms);
  // Called by brel_destroy_kirna_cart before the record's memory goes: no
  // sound channel and no machine word may keep pointing into it.
  void (*cart_destroyed)(kirna_cart *cart);
  // The pictures a PNG cart is drawn with: the 160 x 205 32-bit cartridge
  // template and the console font. NULL while there are none (the writer
  // then draws the cart on a plain ground and leaves out the captions).
  const cbitmap *(*png_cart_template)();
  const cpod *(*png_cart_font)();
};

extern kirna_storage_hooks storage_hooks;

// Puts every hook back to its do-nothing default.
void reset_storage_hooks();

inline void kirna_print_col(const char *text, int32_t colour) { storage_hooks.print_col(text, colour); }
// One console line in colour 6.
inline void kirna_print(const char *text) { storage_hooks.print_col(text, 6); }
inline int32_t show_message(const char *text, int32_t ms) { return storage_hooks.show_message(text, ms); }
