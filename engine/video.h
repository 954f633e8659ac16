// The video front end: window size and mode, presentation of the back page,
// and the frames-per-second measurement. The window itself (renderer,
// streaming texture, integer scale) is not built yet: the engine opens no
// window, and presenting shows nothing.
#pragma once

#include <cstdint>

extern int brel_video_inited;  // 1 between video start-up and video exit
extern int brel_screen_mode;   // 0 windowed, 1 fullscreen (initially 1)

int brel_video_init();
int brel_video_exit();
// Presents the back page in the window (waits for the vertical sync when the
// renderer does). Never called in headless mode.
void brel_blit_back_page();
// 1 when the window is in windowed mode.
int brel_get_windowed();
// Retitles the window when one exists.
void update_sdl_window_title(const char *text);

// Frame-rate measurement: the main loop stamps the start of every pass and the
// end of every drawn pass. brel_get_fps is the rate implied by the last drawn
// pass alone (1..1000), 60 before the first.
void brel_register_frame_start_for_fps();
void brel_register_frame_end_for_fps();
int brel_get_fps();
