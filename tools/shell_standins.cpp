// Stand-ins for the shell's calls that the console makes
// (console/shell_hooks.h), for programs that link the console without the
// shell: benchmarks and the tests of other subsystems. They do nothing.
#include "console/shell_hooks.h"

void kirna_print(const char *) {}
void kirna_print_2(const char *, int32_t, int32_t) {}
void activate_extpal_glitch() {}
