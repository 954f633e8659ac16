// Buttons and input: the button registers from keyboard, controllers and mouse.
#pragma once

// Reads the current input into the machine's button state (once a frame).
void read_buttons();
