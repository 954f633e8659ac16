// Persistent cart data: the 64 words a running cart opens under an
// identifier of its choice, kept between runs as a text file in the
// cart-data folder (pstate.cdata_path, or the application data's "cdata/"
// while that is not set): identifier + ".knd.txt", eight lines of eight
// words, each "%08x" of the word's 32 bits, words 0..63 in order.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr int CDATA_ID_MAX = 64;
constexpr int CDATA_FILE_SIZE = 520;

// 1 for the characters of an identifier: a-z, 0-9, '-' and '_'.
int is_legal_cdata_cart_label_char(int ch);

// Opens the cart data of id for the running cart program: the words become
// the file's (0 where it has none). 0 loaded; 1 nothing loaded (no cart
// program runs, there is no file, or the file is there but cannot be read:
// the words are then 0, and for the last the reason is logged and
// pstate.cdata_unreadable set); 2 refused, with the script error text in
// *error ("cartdata() can only be called once", "cart data id too long",
// "cart data id: bad char"), the identifier left unset; 3 null id.
int load_cdata(const char *id, const char **error);
// Writes the open cart data of the running cart program and clears
// cart_data_dirty. 0 (also when there is nothing to write), 1 when the file
// cannot be written, or must not be: a file that could not be read when
// the cart opened its data (pstate.cdata_unreadable) is never written over
// while anything stands at its name. The old file is then left whole, the
// failure is logged and pstate.cdata_save_failed set, and the first failure
// after a success is reported as "** could not save cart data: <id>" (on
// standard output in exec mode, else as a status message).
int save_cdata();
// The cart-data file of id into out (1024 bytes); returns out.
char *cdata_file_name(const char *id, char *out);
