// The gui dispatcher. The player adds no gui elements, so the dispatcher's
// pass returns at once (without taking the audio lock).
#pragma once

int brel_gui_init();
int brel_gui_exit();
// One dispatch over the gui elements; the main loop guards it with
// brel_processing_gui so it is never entered twice.
int brel_process_gui();
