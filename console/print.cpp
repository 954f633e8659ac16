// The font and print engine, and the inline sound-effect text of printed
// strings.
#include "console/print.h"

#include <algorithm>
#include <cstring>

#include "console/gfx.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "engine/pod.h"
#include "engine/video.h"
#include "sound/audio.h"
#include "storage/cart.h"

// ---- Font and print engine --------------------------------------------------

uint8_t bitwise_font_dat[2048];
print_state print_context;
int32_t print_max_x;

static bool bitwise_font_built = false;

void init_bitwise_font() {
  std::memset(bitwise_font_dat, 0, sizeof bitwise_font_dat);
  cpod *font = pstate.system_font;
  for (int32_t g = 0; font && g < 256; g++) {
    const cbitmap *glyph = static_cast<const cbitmap *>(cpod_get_item(font, g, CPOD_BITMAP));
    if (!glyph || glyph->bpp != 8) continue;
    for (int32_t r = 0; r < std::min(glyph->height, 8); r++) {
      uint8_t bits = 0;
      for (int32_t c = 0; c < std::min(glyph->width, 8); c++)
        if (glyph->rows[r][c]) bits |= uint8_t(1 << c);
      bitwise_font_dat[8 * g + r] = bits;
    }
  }
  static const uint8_t header[5] = {4, 8, 6, 0, 0};
  std::memcpy(bitwise_font_dat, header, sizeof header);
  bitwise_font_built = true;
}

void init_print_context() {
  // The buffer is the guarded allocator's; start-up has none to free.
  std::memset(&print_context, 0, sizeof print_context);
}

void destroy_print_buffer() {
  brel_free(print_context.buffer);
  print_context.buffer = nullptr;
  print_context.pos = print_context.end = nullptr;
}

namespace {

// The value of a parameter byte: 0-9 for digits, b - 87 from 'a' up (a-f are
// 10-15, g 16 ... z 35), 0 for anything else.
int32_t param(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 0x61) return b - 87;
  return 0;
}

// Loads the five header bytes of the state's font; a header whose widths and
// height are all 0 means 8 x 8 glyphs.
void load_font_header(print_state *ps) {
  const uint8_t *f = ps->font;
  ps->char_w = f[0];
  ps->char_w2 = f[1];
  ps->char_h = f[2];
  ps->x_off = f[3];
  ps->y_off = f[4];
  if (!ps->char_w && !ps->char_w2 && !ps->char_h) ps->char_w = ps->char_w2 = ps->char_h = 8;
}

// Draws `code` as a glyph of the current font: the glyph unit is the one
// byte at the read position.
int32_t draw_glyph_byte(print_state *ps, uint8_t code) {
  const int32_t w = code < 128 ? ps->char_w : ps->char_w2;
  return draw_character(ps, ps->font + 8 * code, w, ps->char_h, ps->font[0]);
}

// Runs print steps until the text ends (0) or a step stops for this frame (1).
int32_t run_print_steps() {
  print_state *ps = &print_context;
  if (!ps->buffer) return 0;
  if (ps->wait_frames > 0) {
    ps->wait_frames--;
    return 1;
  }
  for (;;) {
    if (*ps->pos == 0) {
      destroy_print_buffer();
      return 0;
    }
    const uint8_t *before = ps->pos;
    const int32_t stop = kirna_print_char(ps);
    spend_cpu(int32_t(ps->pos - before));
    if (stop) return 1;
  }
}

// Code 6 and its command. `p` is at the code byte.
int32_t print_command(print_state *ps, const uint8_t *p) {
  draw_state &ds = pstate.draw_state;
  const uint8_t *q = p + 1;
  int32_t on = 1;
  if (*q == '-') {
    on = 0;
    q++;
  }
  const uint8_t cmd = *q;
  // Parameters a command needs; missing ones draw the code byte as a glyph.
  int needs = 0;
  switch (cmd) {
    case 'c':
    case 'd':
    case 'r':
    case 's':
    case 'x':
    case 'y': needs = 1; break;
    case 'j': needs = 2; break;
    default: break;
  }
  bool missing = cmd == 0;
  for (int k = 1; k <= needs && !missing; k++) missing = q[k] == 0;
  if (missing) return draw_glyph_byte(ps, 6);
  const int32_t p1 = needs >= 1 ? param(q[1]) : 0, p2 = needs >= 2 ? param(q[2]) : 0;
  ps->pos = q + 1 + needs;

  if (cmd >= '1' && cmd <= '9') {
    ps->wait_frames = (1 << (cmd - '1')) - 1;
    return 1;
  }
  switch (cmd) {
    case 'c':
      brel_rectfill(ps->target, 0, 0, 127, 127, uint32_t(p1));
      ds.cursor_x = ds.cursor_y = 0;
      break;
    case 'd': ps->char_delay = p1; break;
    case 'g':
      ds.cursor_x = ps->home_x;
      ds.cursor_y = ps->home_y;
      break;
    case 'h':
      ps->home_x = ds.cursor_x;
      ps->home_y = ds.cursor_y;
      break;
    case 'j':
      ds.cursor_x = p1 * 4;
      ds.cursor_y = p2 * 4;
      break;
    case 'r':
      ps->right_border = p1 * 4;
      ps->wrap = 1;
      break;
    case 's': ps->tab_w = p1 * 4; break;
    case 'x':
      ps->char_w = p1;
      ps->char_w2 = (ps->font[1] - ps->font[0]) + p1;
      break;
    case 'y': ps->char_h = p1; break;
    case '#': ps->solid_bg = on; break;
    case '$': ps->wrap = on; break;
    case '=': ps->stripey = on; break;
    case 'b': ps->padding = on; break;
    case 'i': ps->invert = on; break;
    case 'p': ps->big = on; break;
    case 't': ps->tall = on; break;
    case 'w': ps->wide = on; break;
    case '@':
    case '!': {
      // Hexadecimal address (and count for '@'), up to four digits each, then
      // the bytes to poke; everything stops at the end of the text.
      const uint8_t *r = q + 1;
      auto hex_field = [&r, ps]() {
        int32_t v = 0;
        for (int k = 0; k < 4 && r < ps->end; k++, r++) v = v * 16 + param(*r);
        return v;
      };
      const int32_t address = hex_field();
      if (cmd == '@') {
        const int32_t count = hex_field();
        for (int32_t k = 0; k < count && r < ps->end; k++, r++) {
          kirna_poke(&pstate, pstate.ram_cart, address + k, *r);
          spend_cpu(1);
        }
        ps->pos = r;
      } else {
        for (int32_t k = 0; r < ps->end; k++, r++) kirna_poke(&pstate, pstate.ram_cart, address + k, *r);
        // Printing ends: past the appended newline, onto the final zero.
        ps->pos = ps->end + (*ps->end ? 1 : 0);
      }
      break;
    }
    case '.':
    case ':': {
      const int32_t bytes = cmd == '.' ? 8 : 16;
      if (ps->end - (q + 1) < bytes) {
        ps->pos = q + 1;  // ignored: the bytes print as text
        break;
      }
      uint8_t rows[8];
      if (cmd == '.') {
        std::memcpy(rows, q + 1, 8);
      } else {
        auto hex = [](uint8_t b) -> int32_t {
          if (b >= '0' && b <= '9') return b - '0';
          if (b >= 'a' && b <= 'f') return b - 'a' + 10;
          if (b >= 'A' && b <= 'F') return b - 'A' + 10;
          return 0;
        };
        for (int r = 0; r < 8; r++) rows[r] = uint8_t(hex(q[1 + 2 * r]) * 16 + hex(q[2 + 2 * r]));
      }
      // The whole command is the glyph unit: a repeat draws it again.
      ps->pos = p;
      const int32_t stop = draw_character(ps, rows, 8, 8, ps->font[0]);
      if (ps->pos != p) ps->pos = q + 1 + bytes;
      return stop;
    }
    default: break;  // unknown commands are skipped
  }
  return 0;
}

}  // namespace

void reset_print_context() {
  print_state *ps = &print_context;
  const uint8_t attributes = pstate.ram[0x5F58];
  const bool enabled = attributes & 1;
  ps->padding = enabled ? (attributes >> 1) & 1 : 1;
  ps->wide = enabled && (attributes & 4);
  ps->tall = enabled && (attributes & 8);
  ps->solid_bg = enabled && (attributes & 16);
  ps->invert = enabled && (attributes & 32);
  ps->stripey = enabled && (attributes & 64);
  ps->big = 0;
  ps->font = enabled && (attributes & 128) ? pstate.ram + 0x5600 : bitwise_font_dat;
  load_font_header(ps);
  const uint8_t size = pstate.ram[0x5F59], wide_tab = pstate.ram[0x5F5A], offsets = pstate.ram[0x5F5B];
  if (size & 15) ps->char_w = size & 15;
  if (size >> 4) ps->char_h = size >> 4;
  if (wide_tab & 15) ps->char_w2 = wide_tab & 15;
  ps->tab_w = wide_tab >> 4 ? 4 * (wide_tab >> 4) + 4 : 16;
  if (offsets & 15) ps->x_off = offsets & 15;
  if (offsets >> 4) ps->y_off = offsets >> 4;
}

int32_t kirna_print_text(cbitmap *target, const char *text, int32_t length, int32_t flags, int32_t colour) {
  if (!text) return 0;
  if (!bitwise_font_built) init_bitwise_font();
  destroy_print_buffer();
  if (length < 0) length = 0;
  if (uint32_t(length) > ALLOC_LIMIT - ALLOC_SPARE - 4) return 0;
  uint8_t *buffer = static_cast<uint8_t *>(brel_calloc(uint32_t(length) + 4));
  if (!buffer) return 0;
  std::memcpy(buffer, text, size_t(length));

  print_state *ps = &print_context;
  std::memset(ps, 0, sizeof *ps);
  ps->buffer = buffer;
  ps->pos = buffer;
  ps->end = buffer + length;
  reset_print_context();
  const draw_state &ds = pstate.draw_state;
  ps->terminal = (flags & PRINT_TERMINAL) != 0;
  ps->wrap = (flags & PRINT_WRAP) != 0;
  ps->target = target;
  ps->right_border = target ? brel_clip_box(target).x1 : 128;
  ps->home_x = ds.print_home_x;
  ps->home_y = ds.cursor_y;
  ps->fg = colour & 15;
  ps->bg = (colour >> 4) & 15;
  ps->line_h = ps->char_h;
  ps->last_advance = ps->char_w;
  if (!(pstate.ram[0x5F36] & 4)) buffer[length] = '\n';
  return run_print_steps();
}

int32_t continue_print_text() { return run_print_steps(); }

int32_t kirna_print_char(print_state *ps) {
  draw_state &ds = pstate.draw_state;
  const uint8_t *p = ps->pos;
  const uint8_t code = *p;
  if (code >= 16) return draw_glyph_byte(ps, code);
  // Codes 1-5 take one or two parameter bytes; at the end of the text the
  // code byte is drawn as a glyph instead.
  if ((code >= 1 && code <= 5 && !p[1]) || (code == 5 && !p[2])) return draw_glyph_byte(ps, code);
  switch (code) {
    case 1:
      ps->repeat = param(p[1]);
      ps->pos = p + 2;
      return 0;
    case 2:
      ps->bg = param(p[1]) & 15;
      ps->solid_bg = 1;
      ps->pos = p + 2;
      return 0;
    case 3:
      ds.cursor_x += param(p[1]) - 16;
      ps->pos = p + 2;
      return 0;
    case 4:
      ds.cursor_y += param(p[1]) - 16;
      ps->pos = p + 2;
      return 0;
    case 5:
      ds.cursor_x += param(p[1]) - 16;
      ds.cursor_y += param(p[2]) - 16;
      ps->pos = p + 3;
      return 0;
    case 6: return print_command(ps, p);
    case 7: ps->pos = play_inline_sfx(p + 1); return 0;
    case 8: ds.cursor_x -= ps->last_advance; break;
    case 9:
      // A tab width of 0 (command "s0") leaves the cursor where it is.
      if (ps->tab_w > 0) {
        const int32_t x = ds.cursor_x + ps->tab_w - 1;
        ds.cursor_x = x - x % ps->tab_w;
      }
      break;
    case 10:
      ds.cursor_x = ps->home_x;
      if (ps->terminal) {
        ds.line_height = ps->line_h;
        cursor_cr();
        ds.line_height = 6;
      } else {
        ds.cursor_y += ps->line_h;
      }
      ps->line_h = ps->char_h;
      break;
    case 11: {
      // A missing parameter reads 0; the zero byte ending the text stays.
      const int32_t v = param(p[1]);
      ps->saved_x = ds.cursor_x;
      ps->saved_y = ds.cursor_y;
      ds.cursor_x = ps->last_x + v % 4 - 2;
      ds.cursor_y = ps->last_y + v / 4 - 8;
      ps->decoration_pending = 1;
      ps->pos = p + (p[1] ? 2 : 1);
      return 0;
    }
    case 12:
      ps->fg = param(p[1]) & 15;
      ds.pen_colour = param(p[1]);
      ps->pos = p + (p[1] ? 2 : 1);
      return 0;
    case 13: ds.cursor_x = ps->home_x; break;
    case 14:
      ps->font = pstate.ram + 0x5600;
      load_font_header(ps);
      break;
    case 15:
      ps->font = bitwise_font_dat;
      load_font_header(ps);
      break;
    default: break;
  }
  ps->pos = p + 1;
  return 0;
}

int32_t draw_character(print_state *ps, const uint8_t *rows, int32_t w, int32_t h, int32_t font_width) {
  draw_state &ds = pstate.draw_state;
  const uint8_t *glyph_at = ps->pos;
  ps->pos = glyph_at + 1;

  if (!ps->decoration_pending) {
    if (ps->wrap && ds.cursor_x > ps->right_border - w) {
      ds.cursor_x = ps->home_x;
      ds.cursor_y += ps->line_h;
      ps->line_h = h;
    }
    if (ps->terminal) {
      const int32_t hh = ps->big || ps->tall ? 2 * h : h;
      const int32_t limit = ds.camera_y - (hh + ps->y_off) + 128;
      if (ds.cursor_y > limit) scroll_immediate_mode_screen(ds.cursor_y - limit);
    }
    // Where the glyph is drawn, after any wrap and scroll: a decoration that
    // follows is placed over it.
    ps->last_x = ds.cursor_x;
    ps->last_y = ds.cursor_y;
  }
  const int32_t sx = ps->big || ps->wide ? 2 : 1, sy = ps->big || ps->tall ? 2 : 1;
  const int32_t col_step = ps->big || (ps->wide && ps->stripey) ? 2 : 1;
  const int32_t row_step = ps->big || (ps->tall && ps->stripey) ? 2 : 1;
  const int32_t left = ps->padding ? (ps->char_w - font_width + 1) * sx : 0;
  const int32_t top = ps->padding ? sy : 0;
  // The glyph's origin; 64 bits, as a cursor pushed far off by control codes
  // must not wrap around onto the screen.
  const int64_t gx = int64_t(ds.cursor_x) + cut16(ps->x_off - ds.camera_x);
  const int64_t gy = int64_t(ds.cursor_y) + cut16(ps->y_off - ds.camera_y);
  const int32_t cell_w = sx * w, cell_h = sy * h;

  cbitmap *target = ps->target;
  if (target) {
    const brel_clip_rect box = brel_clip_box(target);
    if (ps->solid_bg) {
      const int64_t y_from = std::max<int64_t>(gy - top, box.y0),
                    y_to = std::min<int64_t>(gy + cell_h - 1, box.y1 - 1);
      const int64_t x_from = std::max<int64_t>(gx - left, box.x0 - 1),
                    x_to = std::min<int64_t>(gx + cell_w - 1, box.x1);
      for (int64_t y = y_from; y <= y_to && x_from <= x_to; y++)
        draw_hline(target, int32_t(x_from), int32_t(x_to), int32_t(y), ps->bg);
    }
    // Only the part of the cell inside the clip is visited; the first row and
    // column keep the step's parity from -top and -left.
    auto first = [](int64_t from, int64_t lower, int64_t step) {
      if (from >= lower) return from;
      return from + (lower - from + step - 1) / step * step;
    };
    const int64_t r_from = first(-top, box.y0 - gy, row_step), r_to = std::min<int64_t>(cell_h, box.y1 - gy);
    const int64_t c_from = first(-left, box.x0 - gx, col_step), c_to = std::min<int64_t>(cell_w, box.x1 - gx);
    const int32_t rows_available = std::min(h, 8);
    const pixel_rule rule = current_rule();
    const int32_t ink = ps->fg & rule.and_mask;
    for (int64_t r = r_from; r < r_to; r += row_step) {
      const int64_t source_row = (r + sy) / sy - 1;
      const uint32_t bits = source_row >= 0 && source_row < rows_available ? rows[source_row] : 0;
      uint8_t *line = target->rows[gy + r];
      for (int64_t c = c_from; c < c_to; c += col_step) {
        // Bit (8 sx + c) / sx of the row shifted up by 8: glyph column
        // (c / sx) for c >= 0, empty padding to the left.
        const int64_t k = (8 * sx + c) / sx;
        uint32_t lit = k >= 8 && k < 16 ? (bits >> (k - 8)) & 1 : 0;
        if (ps->invert) lit ^= 1;
        if (lit) line[gx + c] = uint8_t(ink | (line[gx + c] & rule.keep));
      }
    }
  }
  spend_cpu((cell_w * cell_h + 1) / 2);
  ds.cursor_x += cell_w;
  print_max_x = std::max(print_max_x, ds.cursor_x);
  ps->line_h = std::max(ps->line_h, cell_h);
  ps->last_advance = cell_w;
  if (ps->decoration_pending) {
    ds.cursor_x = ps->saved_x;
    ds.cursor_y = ps->saved_y;
    ps->decoration_pending = 0;
  }
  if (ps->repeat > 0) {
    if (ps->repeat-- != 1) ps->pos = glyph_at;  // the same glyph again
  }
  if (ps->char_delay >= 1) {
    ps->wait_frames = ps->char_delay - 1;
    return 1;
  }
  return 0;
}

// ---- Inline sound-effect text -----------------------------------------------

namespace {

bool ends_sfx_text(uint8_t b) { return b == ' ' || b == '\n' || b == 0; }

// The parameter byte at p, moving past it; the zero byte that ends the text
// reads 0 and stays.
int32_t take_param(const uint8_t *&p) {
  if (!*p) return 0;
  return param(*p++);
}

}  // namespace

const uint8_t *parse_inline_sfx(const uint8_t *p, kirna_cart *cart, uint32_t busy_slots, int32_t *sfx_index) {
  int32_t index;
  if (*p >= '0' && *p <= '9') {
    index = *p++ - '0';
    if (*p >= '0' && *p <= '9') index = std::min(10 * index + (*p++ - '0'), 63);
    if (ends_sfx_text(*p)) {
      // An sfx number alone plays that sfx as it stands.
      *sfx_index = index;
      return *p == ' ' ? p + 1 : p;
    }
  } else {
    // The highest of 60-63 that no channel plays; 63 when all do.
    index = 63;
    for (int k = 3; k >= 0; k--)
      if (!(busy_slots & (1u << k))) {
        index = 60 + k;
        break;
      }
  }
  *sfx_index = index;
  kirna_sfx &sfx = cart->sfx[index];
  std::memset(&sfx, 0, sizeof sfx);
  sfx.speed = 4;
  for (;;) {
    if (*p == 's') {
      p++;
      sfx.speed = take_param(p);
    } else if (*p == 'l') {
      p++;
      sfx.loop_start = take_param(p);
      sfx.loop_end = take_param(p);
    } else if (*p == 'z') {
      p++;
      sfx.filter_flags = 2 * take_param(p);
    } else {
      break;
    }
  }
  int32_t note = 0;
  if (ends_sfx_text(*p)) {
    // No notes: one short blip.
    sfx.speed = 16;
    sfx.notes[0] = {46, 0, 5, 0, 0};
    note = 1;
  }
  int32_t octave = 3, instrument = 5, volume = 5, effect = 0;
  static const char note_names[] = "c d ef g a b";
  while (note < KIRNA_SFX_NOTES && !ends_sfx_text(*p)) {
    const uint8_t b = *p++;
    switch (b) {
      case '.': note++; break;
      case '<': volume = std::max(volume - 1, 0); break;
      case '>': volume = std::min(volume + 1, 7); break;
      case '[': octave = std::max(octave - 1, 0); break;
      case ']': octave = std::min(octave + 1, 5); break;
      case 'i': instrument = take_param(p) & 15; break;
      case 'v': volume = take_param(p) & 7; break;
      case 'x': effect = take_param(p) & 7; break;
      default: {
        const char *at = std::strchr(note_names, b);
        int32_t pitch = at ? int32_t(at - note_names) : 0;
        if (*p == '#') {
          pitch++;
          p++;
        }
        if (*p == '-') {
          pitch--;
          p++;
        }
        if (*p >= '0' && *p <= '5') octave = *p++ - '0';
        sfx.notes[note] = {std::min(std::max(pitch + 12 * octave, 0), 63), instrument & 7, volume, effect, 0};
        note++;
        break;
      }
    }
  }
  return *p == ' ' ? p + 1 : p;
}

const uint8_t *play_inline_sfx(const uint8_t *p) {
  kirna_cart *cart = pstate.ram_cart;
  if (!cart) {
    // Nothing to write into: the text is skipped.
    while (!ends_sfx_text(*p)) p++;
    return *p == ' ' ? p + 1 : p;
  }
  uint32_t busy = 0;
  for (int32_t channel = 0; channel < 4; channel++) {
    const kirna_sfx *playing = brel_get_kirna_channel_sfx(channel);
    for (int k = 0; k < 4; k++)
      if (playing == &cart->sfx[60 + k]) busy |= 1u << k;
  }
  int32_t index = 0;
  p = parse_inline_sfx(p, cart, busy, &index);
  if (!pstate.running_is_cart && brel_state.audio_paused) {
    cmusic_stop(nullptr, 0);
    brel_stop_all_sounds();
    brel_state.audio_paused = 0;
  }
  brel_play_sfx_ex(&cart->sfx[index], 0, 0, cart, -1);
  return p;
}
