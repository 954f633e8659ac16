// Code tabs: the working cart's code is one text in which the sixteen code
// tabs (pstate.code_tab) are joined by the separator "\n-->8\n"; includes
// are refused in this build.
//
// The cart loader calls the split, the merge and the flattener; the program
// runner and the language's messages map lines of a compiled program back to
// a tab and a line in it (find_tab_line). Main thread only.
#pragma once

#include <cstdint>

// Maps a line of the whole compiled program (from 1) to the line within its
// code tab (0 beyond the last tab); stores the tab number (0..15) when `tab`
// is not null. The language's find_tab_line hook.
int find_tab_line(int line, int *tab);

// The separator line and its line breaks between two tabs.
extern const char *const KIRNA_TAB_SEPARATOR;  // "\n-->8\n"

// The highest tab index (0..15) that is not empty or is the current tab,
// plus 1: 1..16. Tabs that were never created count as empty.
int count_visible_tabs();
// The working cart's code := tab 0, then the separator and the next tab for
// every further tab in use; held to the code buffer's size. Nothing happens
// without a working cart or code tabs.
void merge_code_from_tabs();
// Empties every code tab, then cuts the working cart's code at each
// separator, at most 15 times, into tabs 0, 1, ...; a 16th or later separator
// stays inside tab 15. Each piece is cut to its tab's capacity.
void split_code_to_tabs();
// Copies source into target (which holds 0x40000 bytes) line by line, each
// line as the tokenizer sees it, so that strings and comments spanning lines
// stay whole; at most 65,536 lines. Returns 0; 1 when a line begins (after
// blanks) with "#include ", after printing "can not #include" (target then
// holds the lines before it).
int kirna_flatten_includes(const char *source, char *target);
constexpr int32_t FLATTEN_BUFFER_SIZE = 0x40000;

// ---- Includes -------------------------------------------------------------
// The flattener refuses #include, so the table stays empty in this build; the
// line mapping still honours it.

struct include_record {
  char name[260];
  int32_t start_line;  // lines of the flattened text
  int32_t end_line;
};
constexpr int KIRNA_INCLUDES_MAX = 257;
extern int32_t num_includes;
extern include_record include_info[KIRNA_INCLUDES_MAX];

int32_t last_included_files();
// Fields of record i; 0 or null outside 0..num_includes - 1.
int32_t included_start(int32_t i);
int32_t included_end(int32_t i);
const char *included_name(int32_t i);

// An include spec "name[:tab]" (tab in hexadecimal): the trimmed name (at most
// 255 characters) into name_out (256 bytes) when given, the tab or -1 into
// tab_out, and into path_out (BREL_PATH_MAX bytes) the file: a name starting
// with "/" below the root folder, any other beside the working cart's file.
// Returns 0; 1 for a null spec, a longer name or a path that does not fit
// (the outputs are then empty and -1).
int get_include_filename(const char *spec, char *path_out, int32_t *tab_out, char *name_out);
// Tab n of a merged code text: its start, and its length up to the next
// separator or the end into length_out; null when the text has fewer tabs.
const char *find_tab_content(const char *text, int32_t n, int32_t *length_out);
// The text an include would insert, as a new buffer for the caller to destroy:
// of a cart file, tab `tab` (all sixteen for -1), each tab followed by a line
// break ("could not find tab %d" and null when the cart has no such tab); of
// any other file, at most 0x1FFFF bytes as text (UTF-8, or UTF-16 / UTF-32
// after a byte-order mark), carriage returns dropped, in console characters,
// cut to 65,535 bytes, then a line break. Null when the file cannot be read.
struct cbuffer;
cbuffer *load_included_text(const char *path, int32_t tab);
