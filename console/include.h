// Code tabs: the working cart's code is one text in which the sixteen code
// tabs (pstate.code_tab) are joined by the separator "\n-->8\n"; includes
// are refused in this build.
//
// The cart loader calls the split, the merge and the flattener; the program
// runner completes this module (the line mapping of find_tab_line, the
// include table). Main thread only.
#pragma once

#include <cstdint>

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
