// Buttons and input.
#include "console/button.h"

// Empty until buttons and input are built: the button state stays as the
// register page leaves it, and nothing is blocked.
void read_buttons() {}
void update_buttons() {}
void block_buttons() {}
