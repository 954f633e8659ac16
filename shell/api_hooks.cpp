// The shell's side of the script API's calls (console/shell_hooks.h) that the
// shell does not carry out yet.
#include <cstdio>

#include "console/shell_hooks.h"
#include "engine/paths.h"

// Until the output folders are built, output goes to the application-data
// folder.
char *prefix_with_file_output_path(const char *name, char *out) { return brel_prefix_with_appdata_path(name, out); }
