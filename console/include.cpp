// Code tabs and the mapping of program lines back to them.
#include "lang/hooks.h"

// Until the code tabs are merged into one program, every line is its own line
// of tab 0.
int find_tab_line(int line, int *tab) {
  if (tab) *tab = 0;
  return line;
}
