// Buttons and input: the button registers from keyboard, controllers and
// mouse, and the block that keeps buttons held at a program start from
// counting as presses.
#pragma once

// Reads the current input into the machine's button state (once a frame).
void read_buttons();
// Reads the buttons of every player for this frame step (the main loop's
// _update_buttons).
void update_buttons();
// Marks every held button as blocked until it is released.
void block_buttons();
