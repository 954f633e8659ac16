// Serial channels: byte streams between carts and the host.
#pragma once

// Ends the frame's serial transfers (called by flip).
void serial_end_frame();
