// State shared by the two halves of the SDL2 video layer: presentation
// (sdl2_video.cpp) and window creation (window.cpp). Nothing else includes it.
#pragma once

#include <SDL.h>

#include <cstdint>

struct cbitmap;

extern SDL_Renderer *sdl_renderer;  // NULL in software mode
extern SDL_Texture *sdl_texture;    // streaming ARGB8888 of the last presented page's size
extern int32_t sdl_texture_w, sdl_texture_h;
extern SDL_Texture *fps_texture;  // 128 x 8 frame-rate overlay
extern cbitmap *fps_bmp;          // its drawing surface

constexpr int FPS_W = 128, FPS_H = 8;

// Gives the window the icon set by brel_set_window_icon, if any.
void apply_window_icon();
void set_scale_quality(bool nearest);
// Destroys renderer (with its textures) and window.
void destroy_window();
