// The built-in fonts (not built yet).
#include "engine/text.h"

int brel_text_init() { return 0; }
int brel_text_exit() { return 0; }
