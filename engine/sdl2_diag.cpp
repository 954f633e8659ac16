// Descriptions of the graphics set-up in "log.txt": the renderer after every
// window creation, and drivers, displays and modes on request.
#include <SDL.h>

#include <cstdio>
#include <string>

#include "engine/brel.h"
#include "engine/log.h"
#include "engine/video.h"

namespace {

// Searched from the top by brel_pixel_format_name, which hands out these literals directly, so a
// name found here stays valid for the whole run.
constexpr struct {
  uint32_t format;
  const char *name;
} format_names[] = {
    {SDL_PIXELFORMAT_UNKNOWN, "Unknwon"},
    {SDL_PIXELFORMAT_INDEX1LSB, "Index1LSB"},
    {SDL_PIXELFORMAT_INDEX1MSB, "Index1MSB"},
    {SDL_PIXELFORMAT_INDEX4LSB, "Index4LSB"},
    {SDL_PIXELFORMAT_INDEX4MSB, "Index4MSB"},
    {SDL_PIXELFORMAT_INDEX8, "Index8"},
    {SDL_PIXELFORMAT_RGB332, "RGB332"},
    {SDL_PIXELFORMAT_RGB444, "RGB444"},
    {SDL_PIXELFORMAT_RGB555, "RGB555"},
    {SDL_PIXELFORMAT_BGR555, "BGR555"},
    {SDL_PIXELFORMAT_ARGB4444, "ARGB4444"},
    {SDL_PIXELFORMAT_ABGR4444, "ABGR4444"},
    {SDL_PIXELFORMAT_ARGB1555, "ARGB1555"},
    {SDL_PIXELFORMAT_ABGR1555, "ABGR1555"},
    {SDL_PIXELFORMAT_RGB565, "RGB565"},
    {SDL_PIXELFORMAT_BGR565, "BGR565"},
    {SDL_PIXELFORMAT_RGB24, "RGB24"},
    {SDL_PIXELFORMAT_BGR24, "BGR24"},
    {SDL_PIXELFORMAT_RGB888, "RGB888"},
    {SDL_PIXELFORMAT_BGR888, "BGR888"},
    {SDL_PIXELFORMAT_ARGB8888, "ARGB8888"},
    {SDL_PIXELFORMAT_RGBA8888, "RGBA8888"},
    {SDL_PIXELFORMAT_ABGR8888, "ABGR8888"},
    {SDL_PIXELFORMAT_BGRA8888, "BGRA8888"},
    {SDL_PIXELFORMAT_ARGB2101010, "ARGB2101010"},
    {SDL_PIXELFORMAT_YV12, "YV12"},
    {SDL_PIXELFORMAT_IYUV, "IYUV"},
    {SDL_PIXELFORMAT_YUY2, "YUY2"},
    {SDL_PIXELFORMAT_UYVY, "UYVY"},
    {SDL_PIXELFORMAT_YVYU, "YVYU"},
};

}  // namespace

// The result is either a literal from the table or the caller's buffer, so it must be used before
// that buffer is written again or goes out of scope. A format missing from the table comes out in
// hexadecimal: 0x12 gives "0x00000012", 10 characters and a zero, which fits the 16 bytes.
const char *brel_pixel_format_name(uint32_t format, char buffer[16]) {
  for (const auto &f : format_names)
    if (f.format == format) return f.name;
  std::snprintf(buffer, 16, "0x%8.8x", format);
  return buffer;
}

// A null info stands for the renderer of the main window; without a window or renderer nothing is
// written. The work is skipped as well while brel_state.log is empty.
void SDLTest_PrintRenderer(const SDL_RendererInfo *info) {
  if (!brel_state.log[0]) return;
  SDL_RendererInfo current;
  if (!info) {
    SDL_Renderer *renderer = sdl_window ? SDL_GetRenderer(sdl_window) : nullptr;
    if (!renderer || SDL_GetRendererInfo(renderer, &current) != 0) return;
    info = &current;
  }
  // Built whole, then written as it is: no stamp or indentation inside.
  std::string text;
  // Holds one formatted number line at a time. The renderer's name has no known length, so it is
  // appended to the string directly and never passes through here.
  char piece[64];
  text += "  renderer ";
  text += info->name ? info->name : "";
  text += ":\n";
  std::snprintf(piece, sizeof piece, "   flags: 0x%8.8X (", info->flags);
  text += piece;
  bool first = true;
  // Goes from the lowest bit up, and a bit without a name here is shown as its value: flags 0x0E
  // give "Accelerated | PresentVSync | 0x00000008".
  for (int bit = 0; bit < 32; bit++) {
    uint32_t flag = 1u << bit;
    if (!(info->flags & flag)) continue;
    if (!first) text += " | ";
    first = false;
    if (flag == SDL_RENDERER_ACCELERATED) {
      text += "Accelerated";
    } else if (flag == SDL_RENDERER_PRESENTVSYNC) {
      text += "PresentVSync";
    } else {
      std::snprintf(piece, sizeof piece, "0x%8.8x", flag);
      text += piece;
    }
  }
  text += ")\n";
  std::snprintf(piece, sizeof piece,
                "   texture formats (%d): ", static_cast<int>(info->num_texture_formats));
  text += piece;
  char buffer[16];
  // SDL's texture_formats array has 16 entries, so the second bound keeps the read inside it
  // whatever count is reported. Appending copies the name, which lets each round reuse the buffer.
  for (uint32_t i = 0; i < info->num_texture_formats && i < 16; i++) {
    if (i > 0) text += ", ";
    text += brel_pixel_format_name(info->texture_formats[i], buffer);
  }
  text += "\n";
  if (info->max_texture_width || info->max_texture_height) {
    std::snprintf(piece, sizeof piece, "   max texture size: %dx%d\n", info->max_texture_width,
                  info->max_texture_height);
    text += piece;
  }
  brel_log_write(text.c_str());
}

// brel_system_init calls this after SDL_Init. In framebuffer mode video is not running, so the
// current driver is logged as "(null)" and the display part ends early.
void log_system_info() {
  int drivers = SDL_GetNumVideoDrivers();
  if (drivers <= 0) {
    brel_debug("No built-in video drivers\n");
  } else {
    brel_debug("Built-in video drivers:");
    for (int i = 0; i < drivers; i++) brel_debugf(" %d %s", i, SDL_GetVideoDriver(i));
    brel_debug("\n");
  }
  const char *driver = SDL_GetCurrentVideoDriver();
  brel_debugf("Current video driver: %s\n", driver ? driver : "(null)");

  int renderers = SDL_GetNumRenderDrivers();
  if (renderers <= 0) {
    brel_debug("No built-in render drivers\n");
  } else {
    brel_debug("Built-in render drivers:\n");
    for (int i = 0; i < renderers; i++) {
      SDL_RendererInfo info;
      if (SDL_GetRenderDriverInfo(i, &info) == 0) SDLTest_PrintRenderer(&info);
    }
  }
  // After the drivers that could be used, the one the main window really uses, if it exists yet.
  SDLTest_PrintRenderer(nullptr);

  int displays = SDL_GetNumVideoDisplays();
  if (displays <= 0) {
    brel_debug("No displays found\n");
    return;
  }
  brel_debug("Displays:\n");
  char buffer[16];
  for (int d = 0; d < displays; d++) {
    const char *name = SDL_GetDisplayName(d);
    brel_debugf("[%s]\n ", name ? name : "");
    // A negative count, SDL's sign of failure, just skips the loop; the display's name is already
    // logged.
    int modes = SDL_GetNumDisplayModes(d);
    for (int m = 0; m < modes; m++) {
      SDL_DisplayMode mode;
      // An unreadable mode leaves a gap in the numbering, as m is SDL's own index.
      if (SDL_GetDisplayMode(d, m, &mode) != 0) continue;
      brel_debugf("  display_mode %d: %d x %d (%d) ", m, mode.w, mode.h, mode.refresh_rate);
      brel_log_write(brel_pixel_format_name(mode.format, buffer));
      brel_debug("\n");
    }
  }
}
