// The shell's record (console/app.h); the shell fills it.
#include "console/app.h"

app_state app;
