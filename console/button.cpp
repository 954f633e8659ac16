// Buttons and input.
#include "console/button.h"

// Empty until buttons and input are built: the button state stays as the
// register page leaves it.
void read_buttons() {}
