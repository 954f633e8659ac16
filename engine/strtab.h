// String tables: keys with ordered lists of text values, read from small
// text files such as the online cart library's information files.
//
//   title: My Game        the key "title" with the value "My Game"
//   tags:: a b  c         a list: the values "a", "b" and "c"
//   // comment            lines starting with "/" (or empty) are skipped
//
// Consecutive lines with the same key add to that key; the same key again
// after another one starts a second key that lookups never reach.
#pragma once

#include <cstdint>

#include "engine/mem.h"

struct cdict {
  int32_t key_count;
  int32_t value_count;   // values of all keys together
  char **keys;           // in file order
  char **values;         // grouped by key, in key order
  int32_t *first_value;  // per key: the index of its first value
};

// The text returned for a missing key or value: one blank.
extern const char *const brel_no_stable_string;

// Reads the file (the virtual disk included); NULL when it cannot be opened.
cdict *brel_load_stable_config(const char *path);
// The i-th value of the first key equal to key, or brel_no_stable_string.
const char *brel_sts(const cdict *table, const char *key, int i);
// The number of values of the first key equal to key; 0 when it is missing.
int cdict_entries(const cdict *table, const char *key);
void brel_destroy_stable(cdict *table);

// The older brace format: a line holding a key, then lines of double-quoted
// values up to a line with "}".
cdict *brel_load_stable(const char *path);
cdict *brel_load_stable_from_file(cbuffer *file);
