// The drawing API: screen clearing, camera, clip, palettes, fill pattern, pen
// and print cursor, pixels, lines, rectangles, ovals, sprites, the tile map,
// textured lines, text, sprite flags, the end of a frame and the register
// reset.
//
// Screen coordinates of shapes, pset, pget, spr, sspr's destination and map
// are the whole-number arguments minus the camera, cut to signed 16 bits;
// clip coordinates ignore the camera; print stores its position without it
// (the print engine applies it).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/api.h"
#include "console/button.h"
#include "console/gfx.h"
#include "console/map.h"
#include "console/mem.h"
#include "console/print.h"
#include "console/run.h"
#include "console/serial.h"
#include "console/shell_hooks.h"
#include "engine/gfx.h"
#include "storage/cart.h"

namespace {

draw_state &ds() { return pstate.draw_state; }

// The subtraction runs on unsigned values, so an extreme argument wraps instead of overflowing a
// signed integer, and cut16 then folds the result: with the camera at -1, x = 32767 gives 32768,
// which becomes -32768.
int32_t screen_x(int32_t x) { return cut16(int32_t(uint32_t(x) - uint32_t(ds().camera_x))); }
int32_t screen_y(int32_t y) { return cut16(int32_t(uint32_t(y) - uint32_t(ds().camera_y))); }

cbitmap *sprite_source() { return pstate.ram_cart ? pstate.ram_cart->current_gfx_bitmap : nullptr; }

// Step 1 of the colour rule for the raw argument c: the pen colour is its
// integer part's low byte; in colour fill-pattern mode bit 0x1000 of the
// integer part sets the fill pattern from the fraction (and clears the
// secondary-palette flag).
void take_colour_argument(int32_t c) {
  // c is a 16.16 number, so its integer part sits in the upper half: 8.0 is 0x00080000 and sets
  // the pen to 8.
  ds().pen_colour = (c >> 16) & 0xFF;
  // Bits 0x100 and 0x200 of the integer part become pattern flags 16 and 17. For example
  // 0x11085A5A sets pen 8 and pattern 0x15A5A.
  if (ds().colour_fillp_mode == 1 && (c & 0x10000000))
    ds().fill_pattern = (c & 0xFFFF) | (c & 0x1000000 ? 0x10000 : 0) | (c & 0x2000000 ? 0x20000 : 0);
}

// The colour byte of colour col (0-255) through the draw palette, or the
// secondary palette while fill_pattern bit 18 is set.
int32_t resolve_colour(int32_t col) {
  const int32_t *pal = ds().draw_pal;
  // Each half of the byte is looked up on its own, and the masks drop the transparency bit 16 from
  // both. With draw_pal[2] = 21 and draw_pal[1] = 1, colour 0x21 gives 0x50 | 1 = 0x51.
  const int32_t byte = (pal[col & 15] & 15) | ((pal[(col >> 4) & 15] << 4) & 0xFF);
  // The secondary palette is indexed by the low half of the byte already mapped above, so the draw
  // palette still applies first.
  return ds().fill_pattern & 0x40000 ? ds().second_pal[byte & 15] : byte;
}

// The scratch bitmaps of spr and sspr: kept between calls, made again only
// when the size differs; every pixel 16 (unreached, transparent) before use.
cbitmap *spr_scratch = nullptr;
// Kept apart from spr_scratch so that alternating spr and sspr calls of different sizes don't
// rebuild a shared bitmap each time.
cbitmap *sspr_scratch = nullptr;

// Takes the pointer by reference so that a rebuilt bitmap replaces the old one in the static
// variable. The result belongs to that variable and callers must not destroy it; free_draw_scratch
// does so.
cbitmap *scratch_of(cbitmap *&scratch, int32_t w, int32_t h) {
  if (!scratch || scratch->width != w || scratch->height != h) {
    brel_destroy_bitmap(scratch);
    scratch = brel_create_bitmap(w, h, 8);
    // The static pointer is now null too, so the next call tries the allocation again; spr and
    // sspr draw nothing on null.
    if (!scratch) return nullptr;
  }
  // Treats the pixels as one unbroken run of w * h bytes, one byte per pixel at depth 8.
  std::memset(scratch->pixels, 16, size_t(w) * size_t(h));
  return scratch;
}

// Draws a line between camera-adjusted ends and charges for it.
void line_between(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour) {
  x0 = screen_x(x0);
  y0 = screen_y(y0);
  x1 = screen_x(x1);
  y1 = screen_y(y1);
  cbitmap *target = pstate.draw_target;
  // The ends are compared after the camera and the 16-bit cut, so the choice fits what is drawn. A
  // single point counts as vertical. Straight lines are charged an eighth of the diagonal rate: a
  // returned count of 128 costs 8 here and 64 for draw_line.
  if (x0 == x1) {
    spend_cpu(draw_vline(target, x0, y0, y1, colour) / 16);
  } else if (y0 == y1) {
    spend_cpu(draw_hline(target, x0, x1, y0, colour) / 16);
  } else {
    spend_cpu(draw_line(target, x0, y0, x1, y1, colour) / 2);
  }
}

// Packs the transparency bits of the draw palette into one number with colour 0 at bit 15, the
// same layout palt takes as its argument. The default palette gives 0x8000.
int32_t palt_mask() {
  int32_t mask = 0;
  for (int i = 0; i < 16; i++)
    if (ds().draw_pal[i] & 16) mask |= 1 << (15 - i);
  return mask;
}

// Entry 0 gets 16, which is colour 0 with the transparency bit set; the others map to themselves
// and are opaque. Resetting the draw palette therefore also undoes palt.
void reset_draw_pal() {
  for (int i = 0; i < 16; i++) ds().draw_pal[i] = i ? i : 16;
}
void reset_screen_pal() {
  for (int i = 0; i < 16; i++) ds().screen_pal[i] = i;
}
// Unlike the other two palettes this one isn't reset to the identity: its defaults come from the
// 16 bytes at 0x60 of initial_state.
void reset_second_pal() {
  for (int i = 0; i < 16; i++) ds().second_pal[i] = initial_state[0x60 + i];
}

void set_screen_pal(int k, int32_t v) {
  // Eight bits are kept here, not four, so bit 7 survives in the entry and can be tested on the
  // next line.
  ds().screen_pal[k] = v & 255;
  if (v & 128) activate_extpal_glitch();
}

// Steps 1-9 of flip(): the frame ends and the slice with it.
void end_frame() {
  record_resource_data();
  if (pstate.fps == 30) record_resource_data();
  if (pstate.fps == 15) {
    record_resource_data();
    record_resource_data();
  }
  update_paused_menu();
  read_buttons();
  pstate.hold_frame = 0;
  serial_end_frame();
  // Both cycle counts restart here, before the yield, so the next frame's spending is measured
  // from zero.
  lua_reset_cpu_cycles();
  pstate.cycles_since_flip = 0;
  // In step mode the text cursor goes back to the top left and a stop command is left pending for
  // after this frame.
  if (kirna_frame_step_mode()) {
    ds().cursor_x = ds().cursor_y = ds().print_home_x = 0;
    pstate.pending_command = COMMAND_STOP;
  }
  // The back page has to be copied to kirna_screen first, because the recorder reads that bitmap.
  if (kirna_rec_frames()) {
    blit_kirna_back_page_to_kirna_screen(0);
    record_video_frame(pstate.kirna_screen);
  }
  // Comes last, so the input, serial and recording work above is complete before control leaves
  // the program.
  lua_cpu_superyield();
}

int oval_handler(lua_State *L, bool filled) {
  // The colour argument is taken before anything is drawn, because it may also replace the fill
  // pattern that the drawing uses.
  const int32_t colour = getp_col(L, 5);
  const int32_t x0 = screen_x(arg_int(L, 1)), y0 = screen_y(arg_int(L, 2));
  const int32_t x1 = screen_x(arg_int(L, 3)), y1 = screen_y(arg_int(L, 4));
  cbitmap *target = pstate.draw_target;
  if (filled) {
    // The corners may come in any order; they are sorted after the camera is applied, so the
    // drawing code gets left, top, right, bottom.
    spend_cpu(draw_filloval(target, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1),
                            colour) /
              16);
  } else {
    spend_cpu(
        draw_oval(target, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), colour) /
        2);
  }
  return 0;
}

int circle_handler(lua_State *L, bool filled) {
  const int n = lua_gettop(L);
  if (n < 2) return 0;
  // The radius stays in 16.16 form here because its fraction is needed below; without the argument
  // it is 4.
  const int32_t raw_r = n < 3 ? 4 << 16 : arg_raw(L, 3);
  // The shift rounds down, so -0.5 becomes -1 and is rejected. That return comes before getp_col,
  // so a negative radius also leaves the pen colour as it was.
  const int32_t r = raw_r >> 16;
  if (r < 0) return 0;
  // With 0x5F36 bit 1 a radius of at least half past the whole number widens
  // the box by one pixel.
  const int32_t e = (pstate.ram[0x5F36] & 2) && (raw_r & 0x8000) ? 1 : 0;
  const int32_t colour = getp_col(L, 4);
  const int32_t cx = screen_x(arg_int(L, 1)), cy = screen_y(arg_int(L, 2));
  cbitmap *target = pstate.draw_target;
  if (filled) {
    // With cx = 64 and a radius of 4 the box runs from 60 to 68; a radius of 4.5 with the widening
    // on makes it 60 to 69, so only the right and bottom sides move.
    spend_cpu(draw_filloval(target, cx - r, cy - r, cx + r + e, cy + r + e, colour) / 16);
  } else {
    spend_cpu(draw_oval(target, cx - r, cy - r, cx + r + e, cy + r + e, colour) / 2);
  }
  return 0;
}

}  // namespace

void free_draw_scratch() {
  brel_destroy_bitmap(spr_scratch);
  brel_destroy_bitmap(sspr_scratch);
  // Clearing the pointers lets scratch_of build new bitmaps if a sprite is drawn again after this.
  spr_scratch = sspr_scratch = nullptr;
}

// ---- Colours and pixel counts -------------------------------------------------

int32_t getp_col(lua_State *L, int idx) {
  // A given colour is stored as the new pen before it is resolved, so it stays in force for later
  // calls; an omitted one reuses the current pen.
  if (lua_gettop(L) >= idx) take_colour_argument(arg_raw(L, idx));
  return resolve_colour(ds().pen_colour & 0xFF);
}

// The counterpart of getp_col for the knf_ functions, which read their arguments straight from the
// call's slots; lua_fastarg counts from 0, hence idx - 1.
int32_t getp_col_fast(lua_State *L, int idx) {
  if (idx <= lua_nargs(L)) {
    const TValue *slot = lua_fastarg(L, idx - 1);
    // An argument that isn't a number draws with colour 0 through the palettes and leaves the pen
    // unchanged.
    if (lua_slottype(slot) != LUA_TNUMBER) return resolve_colour(0);
    take_colour_argument(lua_tonumber_from_tvalue(slot));
  }
  return resolve_colour(ds().pen_colour & 0xFF);
}

// Counts the pixels of a rectangle that lie inside the clip box, for charging. A negative size
// counts by its absolute value without moving the start. For x = -3 and w = 8 with a box from 0 to
// 128, x1 is 5, so 5 columns count.
int32_t count_pixels(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!pstate.draw_target) return 0;
  // 64-bit sums keep x + w, and the negation of the smallest w, from overflowing.
  int64_t x0 = x, y0 = y, x1 = int64_t(x) + (w < 0 ? -int64_t(w) : w),
          y1 = int64_t(y) + (h < 0 ? -int64_t(h) : h);
  const brel_clip_rect box = brel_clip_box(pstate.draw_target);
  x0 = std::max<int64_t>(x0, box.x0);
  y0 = std::max<int64_t>(y0, box.y0);
  x1 = std::min<int64_t>(x1, box.x1);
  y1 = std::min<int64_t>(y1, box.y1);
  return x1 > x0 && y1 > y0 ? int32_t((x1 - x0) * (y1 - y0)) : 0;
}

// ---- Screen, camera, clip, palettes, pen and cursor ---------------------------

int kn_cls(lua_State *L) {
  const int32_t c = arg_int(L, 1);
  ds().cursor_x = ds().cursor_y = ds().print_home_x = 0;
  ds().clip_rect[0] = ds().clip_rect[1] = 0;
  ds().clip_rect[2] = ds().clip_rect[3] = 128;
  // clip_rect is only the stored rectangle; this call must follow a change to it, here and in
  // kn_clip. It runs before the fill so that the fill works under the full-screen clip.
  update_gfx_clipping();
  // The number as it is: no palette, pattern or mask (cls(16) stores 16).
  if (pstate.draw_target) brel_rectfill(pstate.draw_target, 0, 0, 127, 127, uint32_t(c));
  // A flat charge, equal to 128 * 128 / 16, the rate per pixel that filled shapes pay.
  spend_cpu(1024);
  return 0;
}

int kn_camera(lua_State *L) {
  auto peek16 = [](int32_t a) {
    return cut16(kirna_peek(&pstate, pstate.ram_cart, a) | kirna_peek(&pstate, pstate.ram_cart, a + 1) << 8);
  };
  // Both old values are read before the pokes below overwrite them. The registers hold 16 bits,
  // low byte first: -8 is stored as 0xF8, 0xFF, and cut16 restores the sign on reading.
  const int32_t old_x = peek16(0x5F28), old_y = peek16(0x5F2A);
  const int32_t x = arg_int(L, 1), y = arg_int(L, 2);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F28, x & 255);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F29, (x >> 8) & 255);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F2A, y & 255);
  kirna_poke(&pstate, pstate.ram_cart, 0x5F2B, (y >> 8) & 255);
  push_int(L, old_x);
  push_int(L, old_y);
  return 2;
}

int kn_clip(lua_State *L) {
  int32_t *r = ds().clip_rect;
  // A copy, because r points at the live rectangle, which is overwritten before the old values are
  // returned.
  const int32_t old[4] = {r[0], r[1], r[2], r[3]};
  // Corners, not sizes: left, top, right, bottom, with the last two exclusive. With fewer than
  // four arguments this full screen stands.
  int64_t n[4] = {0, 0, 128, 128};
  if (lua_gettop(L) >= 4) {
    n[0] = arg_int(L, 1);
    n[1] = arg_int(L, 2);
    n[2] = n[0] + arg_int(L, 3);
    n[3] = n[1] + arg_int(L, 4);
    if (lua_gettop(L) >= 5 && lua_toboolean(L, 5)) {
      // Intersect with the old rectangle.
      for (int axis = 0; axis < 2; axis++) {
        const int64_t lo = old[axis], hi = old[axis + 2];
        // Clamping both edges into the old range makes a rectangle wholly outside it empty: with
        // old 10 to 50 and new 60 to 80, both edges become 50.
        n[axis] = std::max(std::min(n[axis], hi), lo);
        n[axis + 2] = std::max(std::min(n[axis + 2], hi), lo);
      }
    }
  }
  for (int i = 0; i < 4; i++) r[i] = int32_t(std::min<int64_t>(std::max<int64_t>(n[i], 0), 128));
  update_gfx_clipping();
  push_int(L, old[0]);
  push_int(L, old[1]);
  // Stored as corners but returned as width and height, so the four results can be passed back to
  // clip.
  push_int(L, old[2] - old[0]);
  push_int(L, old[3] - old[1]);
  return 4;
}

int kn_pal(lua_State *L) {
  const int n = lua_gettop(L);
  if (n >= 1 && lua_istable(L, 1)) {
    const int32_t p = arg_int(L, 2);
    // lua_next needs the previous key on top of the stack, so the loop pops only the value; the
    // nil starts the walk.
    lua_pushnil(L);
    while (lua_next(L, 1)) {
      if (lua_type(L, -2) == LUA_TNUMBER) {
        // Keys wrap at 16, so in a plain 16-entry list the last entry, key 16, sets colour 0.
        const int k = arg_int(L, -2) & 15;
        const int32_t v = arg_int(L, -1);
        if (p == 0) {
          // Bit 16 of the old entry is kept, so changing a colour doesn't change its transparency.
          ds().draw_pal[k] = (v & 15) | (ds().draw_pal[k] & 16);
        } else if (p == 1) {
          set_screen_pal(k, v);
        } else if (p == 2) {
          ds().second_pal[k] = v & 255;
        }
      }
      // Charged for each table entry, including those whose key isn't a number.
      spend_cpu(2);
      lua_pop(L, 1);
    }
    return 0;
  }
  if (n >= 2) {
    const int k = arg_int(L, 1) & 15;
    const int32_t v = arg_int(L, 2), p = arg_int(L, 3);
    int32_t old = 0;
    if (p == 0) {
      old = ds().draw_pal[k];
      ds().draw_pal[k] = (v & 15) | (old & 16);
      // The transparency bit stays in the table but not in the result: from the default state
      // pal(0, 8) stores 24 and returns 0.
      old &= ~16;
    } else if (p == 1) {
      old = ds().screen_pal[k];
      set_screen_pal(k, v);
    } else if (p == 2) {
      old = ds().second_pal[k];
      ds().second_pal[k] = v & 255;
    }
    push_int(L, old);
    return 1;
  }
  // One number resets the palette it names, or all three for -1; other numbers do nothing. A lone
  // argument of another type, even a numeric string, falls through to the full reset below.
  if (n == 1 && lua_type(L, 1) == LUA_TNUMBER) {
    switch (arg_int(L, 1)) {
      case 0: reset_draw_pal(); break;
      case 1: reset_screen_pal(); break;
      case 2: reset_second_pal(); break;
      case -1:
        reset_draw_pal();
        reset_screen_pal();
        reset_second_pal();
        break;
      default: break;
    }
    return 0;
  }
  reset_draw_pal();
  reset_screen_pal();
  reset_second_pal();
  return 0;
}

int kn_palt(lua_State *L) {
  const int n = lua_gettop(L);
  // Taken before any change, since the mask form returns the previous state.
  const int32_t old_mask = palt_mask();
  if (n >= 2) {
    const int k = arg_int(L, 1) & 15;
    const int32_t old = ds().draw_pal[k] & 16;
    // Only bit 16 is touched; the colour the entry maps to stays.
    ds().draw_pal[k] = lua_toboolean(L, 2) ? ds().draw_pal[k] | 16 : ds().draw_pal[k] & ~16;
    lua_pushboolean(L, old != 0);
    return 1;
  }
  // Colour i is transparent exactly when bit 15 - i of the mask is set; with
  // no mask only colour 0 is.
  const int32_t mask = n == 1 ? arg_int(L, 1) : 0x8000;
  // A mask of 0x8001 makes colours 0 and 15 transparent and all others opaque.
  for (int i = 0; i < 16; i++)
    ds().draw_pal[i] = (mask >> (15 - i)) & 1 ? ds().draw_pal[i] | 16 : ds().draw_pal[i] & ~16;
  if (n == 1) spend_cpu(2);
  push_int(L, old_mask);
  return 1;
}

int kn_fillp(lua_State *L) {
  const int32_t old = ds().fill_pattern;
  if (lua_gettop(L) == 0) {
    ds().fill_pattern = 0;
  } else {
    const int32_t p = arg_raw(L, 1);
    // The integer part is the 16-bit pattern; the half, quarter and eighth of the fraction become
    // flags 16, 17 and 18. 0x5A5A.8 is the raw value 0x5A5A8000 and gives 0x15A5A.
    ds().fill_pattern = ((p >> 16) & 0xFFFF) | (p & 0x8000 ? 0x10000 : 0) | (p & 0x4000 ? 0x20000 : 0) |
                        (p & 0x2000 ? 0x40000 : 0);
  }
  // The old pattern in the integer part, its flags as one half and one quarter.
  lua_pushnumber(L, int32_t(uint32_t(old & 0xFFFF) << 16 | (old & 0x10000 ? 0x8000u : 0) |
                            (old & 0x20000 ? 0x4000u : 0)));
  return 1;
}

int kn_color(lua_State *L) {
  const int32_t old = ds().pen_colour;
  if (lua_gettop(L) == 0) {
    ds().pen_colour = 6;
  } else {
    take_colour_argument(arg_raw(L, 1));
  }
  push_int(L, old);
  return 1;
}

int kn_cursor(lua_State *L) {
  const int32_t old_x = ds().cursor_x, old_y = ds().cursor_y, old_pen = ds().pen_colour;
  // The x position is also the print home, so both move together.
  ds().cursor_x = ds().print_home_x = cut16(arg_int(L, 1));
  ds().cursor_y = arg_int(L, 2);
  if (lua_gettop(L) >= 3) take_colour_argument(arg_raw(L, 3));
  push_int(L, old_x);
  push_int(L, old_y);
  push_int(L, old_pen);
  return 3;
}

// ---- Pixels, lines, rectangles, ovals -----------------------------------------

int32_t knf_pset(lua_State *L) {
  if (lua_nargs(L) < 2) return 0;
  const int32_t colour = getp_col_fast(L, 3);
  // The pattern is read after getp_col_fast has run, so a pattern carried in the colour argument
  // already applies to this pixel.
  putpixel(pstate.draw_target, screen_x(fast_int(L, 1)), screen_y(fast_int(L, 2)), colour, ds().fill_pattern);
  return 0;
}

int32_t knf_pget(lua_State *L) {
  if (lua_nargs(L) < 2) return 0;
  return fast_int_result(
      brel_getpixel(pstate.draw_target, screen_x(fast_int(L, 1)), screen_y(fast_int(L, 2))) & 15);
}

int kn_line(lua_State *L) {
  const int n = lua_gettop(L);
  if (n == 0) {
    // Marks the stored end point as unusable: the next two-coordinate call only sets a start. So
    // line(), line(10, 10), line(20, 10) draws one line, from (10, 10) to (20, 10).
    ds().line_restart = 1;
    return 0;
  }
  if (n == 1) {
    ds().line_restart = 1;
    // Called only for its effect of setting the pen; the resolved colour isn't needed.
    getp_col(L, 1);
    return 0;
  }
  if (n >= 4) {
    const int32_t colour = getp_col(L, 5);
    const int32_t x1 = arg_int(L, 3), y1 = arg_int(L, 4);
    // The end is remembered without the camera, so a continued line uses the camera in force when
    // it is drawn.
    ds().line_end_x = cut16(x1);
    ds().line_end_y = cut16(y1);
    ds().line_restart = 0;
    line_between(arg_int(L, 1), arg_int(L, 2), x1, y1, colour);
    return 0;
  }
  const int32_t colour = getp_col(L, 3);
  const int32_t x = arg_int(L, 1), y = arg_int(L, 2);
  // The previous end must be read before the new point replaces it below.
  const int32_t from_x = ds().line_end_x, from_y = ds().line_end_y;
  const bool restart = ds().line_restart & 1;
  ds().line_end_x = cut16(x);
  ds().line_end_y = cut16(y);
  if (restart) {
    ds().line_restart = 0;
    return 0;
  }
  line_between(x, y, from_x, from_y, colour);
  return 0;
}

int32_t knf_rect(lua_State *L) {
  const int32_t colour = getp_col_fast(L, 5);
  const int32_t x0 = screen_x(fast_int(L, 1)), y0 = screen_y(fast_int(L, 2));
  const int32_t x1 = screen_x(fast_int(L, 3)), y1 = screen_y(fast_int(L, 4));
  cbitmap *target = pstate.draw_target;
  int32_t count = draw_hline(target, x0, x1, y0, colour);
  // A rectangle one row high is drawn once, and the vertical sides below leave out the rows
  // already drawn, so the corners aren't counted twice.
  if (y1 != y0) count += draw_hline(target, x0, x1, y1, colour);
  const int32_t top = std::min(y0, y1), bottom = std::max(y0, y1);
  if (bottom - top > 1) {
    count += draw_vline(target, x0, top + 1, bottom - 1, colour);
    count += draw_vline(target, x1, top + 1, bottom - 1, colour);
  }
  if (count) spend_cpu(count / 16);
  return 0;
}

int32_t knf_rectfill(lua_State *L) {
  const int32_t colour = getp_col_fast(L, 5);
  cbitmap *target = pstate.draw_target;
  // The clip box can't be asked for without a target; the colour argument has already taken effect
  // by then.
  if (!target) return 0;
  const int32_t x0 = screen_x(fast_int(L, 1)), y0 = screen_y(fast_int(L, 2));
  const int32_t x1 = screen_x(fast_int(L, 3)), y1 = screen_y(fast_int(L, 4));
  const brel_clip_rect box = brel_clip_box(target);
  // The box's right and bottom edges are exclusive while the loops run to inclusive ends, hence
  // the - 1. Cutting first keeps a huge rectangle from looping over rows or columns outside the
  // clip.
  const int32_t left = std::max(std::min(x0, x1), box.x0), right = std::min(std::max(x0, x1), box.x1 - 1);
  const int32_t top = std::max(std::min(y0, y1), box.y0), bottom = std::min(std::max(y0, y1), box.y1 - 1);
  if (right < left || bottom < top) return 0;
  int32_t count = 0;
  // Narrow tall rectangles go by columns, everything else by rows.
  if (right - left <= 7 && bottom - top > 4) {
    for (int32_t x = left; x <= right; x++) count += draw_vline(target, x, top, bottom, colour);
  } else {
    for (int32_t y = top; y <= bottom; y++) count += draw_hline(target, left, right, y, colour);
  }
  spend_cpu(count / 16);
  return 0;
}

int kn_circ(lua_State *L) { return circle_handler(L, false); }
int kn_circfill(lua_State *L) { return circle_handler(L, true); }
int kn_oval(lua_State *L) { return oval_handler(L, false); }
int kn_ovalfill(lua_State *L) { return oval_handler(L, true); }

// ---- Sprites, flags, map, textured lines --------------------------------------

int kn_spr(lua_State *L) {
  const int n = lua_gettop(L);
  const int32_t number = arg_int(L, 1);
  // The unsigned comparison rejects negative numbers as well as those above 255.
  if (uint32_t(number) > 255) return 0;
  int32_t w = 0x10000, h = 0x10000;
  bool flip_x = false, flip_y = false;
  if (n >= 4) {
    w = arg_raw(L, 4);
    h = arg_raw(L, 5);
  }
  if (n >= 6) {
    flip_x = lua_toboolean(L, 6);
    flip_y = lua_toboolean(L, 7);
  }
  // 0x2000 is an eighth of a tile, one pixel; anything smaller draws nothing.
  if (w < 0x2000 || h < 0x2000) return 0;
  // Sizes are in tiles as 16.16 numbers, and shifting by 13 instead of 16 multiplies by 8 pixels:
  // 1.5 tiles is 0x18000 and gives 12.
  const int32_t pw = std::min(w >> 13, 128), ph = std::min(h >> 13, 128);
  cbitmap *scratch = scratch_of(spr_scratch, pw, ph);
  if (!scratch) return 0;
  const int32_t x = screen_x(arg_int(L, 2)), y = screen_y(arg_int(L, 3));
  // The sheet has 16 sprites a row, so sprite 17 starts at (8, 8). Flips and the draw palette are
  // applied on the way into the scratch bitmap; the second step places it on the target.
  kirna_blit(sprite_source(), scratch, (number % 16) * 8, (number / 16) * 8, 0, 0, pw, ph, flip_x, flip_y,
             ds().draw_pal);
  kirna_draw_sprite(scratch, pstate.draw_target, 0, 0, x, y, pw, ph);
  spend_cpu(count_pixels(x, y, pw, ph));
  return 0;
}

int kn_sspr(lua_State *L) {
  const int n = lua_gettop(L);
  const int32_t sx = arg_int(L, 1), sy = arg_int(L, 2), sw = arg_int(L, 3), sh = arg_int(L, 4);
  int32_t dw = sw, dh = sh;
  if (n >= 7) {
    dw = arg_int(L, 7);
    dh = arg_int(L, 8);
  }
  bool flip_x = n >= 9 && lua_toboolean(L, 9), flip_y = n >= 10 && lua_toboolean(L, 10);
  if (sw < 1 || sw > 128 || sh < 1 || sh > 128 || dw == 0 || dh == 0) return 0;
  int32_t x = screen_x(arg_int(L, 5)), y = screen_y(arg_int(L, 6));
  // A negative size mirrors the picture and moves its start by that size.
  if (dw < 0) {
    // With x = 50 and dw = -16 the picture covers 34 to 49. The flip is toggled, not set, so a
    // negative size together with flip_x shows the picture unmirrored.
    x += dw;
    dw = -dw;
    flip_x = !flip_x;
  }
  if (dh < 0) {
    y += dh;
    dh = -dh;
    flip_y = !flip_y;
  }
  cbitmap *scratch = scratch_of(sspr_scratch, sw, sh);
  if (!scratch) return 0;
  kirna_blit(sprite_source(), scratch, sx, sy, 0, 0, sw, sh, flip_x, flip_y, ds().draw_pal);
  kirna_stretch_blit(scratch, pstate.draw_target, x, y, dw, dh);
  spend_cpu(count_pixels(x, y, dw, dh));
  return 0;
}

int kn_sget(lua_State *L) {
  push_int(L, brel_getpixel(sprite_source(), arg_int(L, 1), arg_int(L, 2)) & 15);
  return 1;
}

int kn_sset(lua_State *L) {
  const int32_t x = arg_int(L, 1), y = arg_int(L, 2);
  // The colour is stored as a plain value from 0 to 15, without the draw palette; without the
  // argument the pen is used.
  const int32_t c = (lua_gettop(L) >= 3 ? arg_int(L, 3) : ds().pen_colour) & 15;
  if (uint32_t(x) > 127 || uint32_t(y) > 127) return 0;
  // Through the memory map, so the shared half of the map follows.
  const int32_t a = y * 64 + (x >> 1);
  // A byte holds two pixels, the even x in the low half, so it is read first to keep the
  // neighbour. For (5, 2) the address is 130; with b = 0x21 and c = 7 the new byte is 0x71.
  const int32_t b = kirna_peek(&pstate, pstate.ram_cart, a);
  kirna_poke(&pstate, pstate.ram_cart, a, x & 1 ? (b & 0x0F) | (c << 4) : (b & 0xF0) | c);
  return 0;
}

int kn_fget(lua_State *L) {
  const int n = lua_gettop(L);
  if (n == 0) return 0;
  const uint32_t number = uint32_t(arg_int(L, 1));
  const int32_t flags = number < 256 && pstate.ram_cart ? pstate.ram_cart->sprite_flags[number] : 0;
  if (n == 1) {
    push_int(L, flags & 255);
    return 1;
  }
  const uint32_t f = uint32_t(arg_int(L, 2));
  // The range test on f comes before the shift, so a flag number too large to shift by is never
  // used; out-of-range sprites and flags give false.
  lua_pushboolean(L, number < 256 && f < 8 && ((flags >> f) & 1));
  return 1;
}

int kn_fset(lua_State *L) {
  const int n = lua_gettop(L);
  const uint32_t number = uint32_t(arg_int(L, 1));
  if (n < 2 || number > 255 || !pstate.ram_cart) return 0;
  int32_t &flags = pstate.ram_cart->sprite_flags[number];
  if (n == 2) {
    flags = arg_int(L, 2) & 255;
    return 0;
  }
  const uint32_t f = uint32_t(arg_int(L, 2));
  if (f > 7) return 0;
  // With flags at 4, setting flag 1 gives 6 and clearing flag 2 gives 0.
  flags = lua_toboolean(L, 3) ? flags | (1 << f) : flags & ~(1 << f);
  return 0;
}

int kn_map(lua_State *L) {
  const int n = lua_gettop(L);
  const int32_t width = pstate.ram[0x5F57] ? pstate.ram[0x5F57] : 256, base = pstate.ram[0x5F56];
  // The default height is the rows that fit in the map's memory: from base 0x80 up, all bytes to
  // 0x10000, otherwise 0x2000 bytes. A width of 128 gives 64 rows in the second case and 256 at
  // base 0x80.
  int32_t cw = width, ch = (base >= 0x80 ? 0x10000 - base * 256 : 0x2000) / width;
  // An explicit nil keeps the default, so a script can skip the size and still pass a layer.
  if (n >= 5 && !lua_isnil(L, 5)) cw = arg_int(L, 5);
  if (n >= 6 && !lua_isnil(L, 6)) ch = arg_int(L, 6);
  const int32_t layer = arg_int(L, 7);
  if (cw < 1 || ch < 1) return 0;
  cbitmap *target = pstate.draw_target;
  cbitmap *source = sprite_source();
  if (!target || !source || !pstate.ram_cart) return 0;
  int32_t cx = arg_int(L, 1), cy = arg_int(L, 2);
  int32_t x = screen_x(arg_int(L, 3)), y = screen_y(arg_int(L, 4));
  const brel_clip_rect box = brel_clip_box(target);
  // Whole tiles left of and above the clip rectangle are skipped.
  if (x < box.x0 - 7) {
    // For x = -20 and a box starting at 0, k is 2 and x becomes -4, so the partly visible tile is
    // kept. The cell position and the count move by the same k, so the tiles still line up.
    const int32_t k = (box.x0 - x) / 8;
    cx += k;
    cw -= k;
    x += 8 * k;
  }
  if (y < box.y0 - 7) {
    const int32_t k = (box.y0 - y) / 8;
    cy += k;
    ch -= k;
    y += 8 * k;
  }
  // One tile more than fits, because both edges can cut a tile: a box 128 wide allows 135 / 8 + 1
  // = 17 columns.
  const int32_t columns = std::min(cw, (box.x1 - box.x0 + 7) / 8 + 1);
  const int32_t rows = std::min(ch, (box.y1 - box.y0 + 7) / 8 + 1);
  if (rows < 1) {
    spend_cpu(0);
    return 0;
  }
  const bool tile_zero = pstate.ram[0x5F36] & 8;
  const int32_t *flags = pstate.ram_cart->sprite_flags;
  int32_t total = 0;
  for (int32_t r = 0; r < rows; r++)
    for (int32_t c = 0; c < columns; c++) {
      const int32_t t = map_getpixel(cx + c, cy + r);
      if (t == 0 && !tile_zero) continue;
      // One shared bit is enough: layer 3 draws tiles with flag 0 or flag 1. Layer 0 turns the
      // filter off.
      if (layer && !(flags[t & 255] & layer)) continue;
      kirna_draw_sprite_pal(source, target, (t % 16) * 8, (t / 16) * 8, x + 8 * c, y + 8 * r, 8, 8,
                            ds().draw_pal);
      // Charges the tile's area inside the clip, transparent pixels included; skipped tiles cost
      // nothing.
      total += count_pixels(x + 8 * c, y + 8 * r, 8, 8);
    }
  spend_cpu(total);
  return 0;
}

int kn_mget(lua_State *L) {
  push_int(L, map_getpixel(arg_int(L, 1), arg_int(L, 2)));
  return 1;
}

int kn_mset(lua_State *L) {
  map_putpixel(arg_int(L, 1), arg_int(L, 2), arg_int(L, 3) & 255);
  return 0;
}

int kn_tline(lua_State *L) {
  const int n = lua_gettop(L);
  // Here the camera is shifted up to 16.16 so that the line's ends keep their fractions, which
  // screen_x would lose.
  const uint32_t cam_x = uint32_t(ds().camera_x) << 16, cam_y = uint32_t(ds().camera_y) << 16;
  const int32_t x0 = int32_t(uint32_t(arg_raw(L, 1)) - cam_x), y0 = int32_t(uint32_t(arg_raw(L, 2)) - cam_y);
  const int32_t x1 = int32_t(uint32_t(arg_raw(L, 3)) - cam_x), y1 = int32_t(uint32_t(arg_raw(L, 4)) - cam_y);
  // The default step is 0x2000, an eighth of a map tile, so the texture moves on by one sprite
  // pixel per step along x and not at all along y.
  const int32_t mdx = n >= 7 ? arg_raw(L, 7) : 0x2000, mdy = n >= 8 ? arg_raw(L, 8) : 0;
  const int32_t count =
      draw_tline(pstate.draw_target, x0, y0, x1, y1, arg_raw(L, 5), arg_raw(L, 6), mdx, mdy, arg_int(L, 9));
  spend_cpu(2 * count);
  return 0;
}

// ---- Text, frames, displays, reset --------------------------------------------

int kn_print(lua_State *L) {
  const int n = lua_gettop(L);
  if (n == 0) return 0;
  const char *text;
  size_t length = 0;
  // Declared outside the branches because text may point into it until the print call is done.
  char other[64];
  const int type = lua_type(L, 1);
  if (type == LUA_TNUMBER || type == LUA_TSTRING) {
    // Returns the length separately, so a string with zero bytes inside is printed whole.
    text = lua_tolstring(L, 1, &length);
  } else if (type == LUA_TBOOLEAN) {
    text = lua_toboolean(L, 1) ? "true" : "false";
    length = std::strlen(text);
  } else {
    // Other types print as their type name in brackets, so a table gives [table] and nil gives
    // [nil].
    std::snprintf(other, sizeof other, "[%s]", lua_typename(L, type));
    text = other;
    length = std::strlen(text);
  }
  int32_t colour;
  // With two arguments the second is the colour; with three, arguments two and three are the
  // position and the pen is used; from four on, the fourth is the colour.
  if (n == 2) {
    colour = getp_col(L, 2);
  } else if (n >= 4) {
    colour = getp_col(L, 4);
  } else {
    colour = ds().draw_pal[ds().pen_colour & 15] & 15;
  }
  int32_t flags;
  if (n >= 3) {
    ds().cursor_x = ds().print_home_x = arg_int(L, 2);
    ds().cursor_y = arg_int(L, 3);
    flags = 0;
  } else {
    // Only a print without a position runs in terminal mode, and it wraps only while the running
    // program isn't a cart.
    flags = PRINT_TERMINAL | (pstate.running_is_cart ? 0 : PRINT_WRAP);
  }
  // Cleared before each print, since it is shared state and is returned below as this call's
  // result.
  print_max_x = 0;
  const int32_t size = int32_t(std::min<size_t>(length, 0x7FFFFFF0));
  if (kirna_print_text(pstate.draw_target, text, size, flags, colour)) {
    // A print that waits for later frames ends this one, as flip does.
    end_frame();
    // No result is pushed on this path, unlike a print that finishes at once.
    return 0;
  }
  push_int(L, print_max_x);
  return 1;
}

int kn_flip(lua_State *L) {
  (void)L;
  end_frame();
  return 0;
}

int kn_holdframe(lua_State *L) {
  (void)L;
  // Lasts for one frame at most, as end_frame clears it.
  pstate.hold_frame = 1;
  return 0;
}

int kn__map_display(lua_State *L) {
  const int32_t i = std::min(std::max(cut16(arg_int(L, 1)), 0), 7);
  // Displays other than 0 need bit 0 of 0x5F36; without it the call returns false and the current
  // display stays.
  if (i != 0 && !(pstate.ram[0x5F36] & 1)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  set_draw_display(i);
  lua_pushboolean(L, 1);
  return 1;
}

int kn_reset(lua_State *L) {
  (void)L;
  reset_registers_to_defaults();
  return 0;
}
