// GIF capture: a ring of the last seconds of 128 x 128 frames (recorded at
// 30 a second by the update, or at each flip of a cart that asks for it),
// written on request as a looping animated GIF through giflib, scaled up and
// named like screenshots.
//
// The file is written frame by frame through giflib's streaming calls, so a
// long capture at a large scale needs one picture's memory, not one per
// frame. giflib hands the bytes to a writer of ours, which puts them into
// the capture file made safely (shell/capture.h) and holds them to its
// budget. Frames after the first mark every pixel that did not change with
// the transparent index 17, so the previous frame shows through.
//
// Main thread only.
#include "shell/gif.h"

#include <gif_lib.h>
#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/video.h"
#include "shell/boot.h"
#include "shell/capture.h"
#include "shell/screen.h"

namespace {

constexpr int32_t SIDE = 128;
constexpr int32_t RING_SLOTS = 3600;
constexpr int32_t MAX_GIF_SCALE = 8;
constexpr int32_t MAX_GIF_SECONDS = 120;
constexpr GifPixelType TRANSPARENT = 17;
constexpr int32_t RLE_RUN_MAX = 32512;
constexpr int32_t TEST_STRIP_FRAMES = 60;

// The ring: `frames` slots hold the clip, oldest at `first`; bitmaps are
// made on first use and kept until free_video_ring.
cbitmap *ring[RING_SLOTS];
int32_t ring_length = 0;  // slots in use for the current gif_len (n)
int32_t first = 0;
int32_t frames = 0;  // video_clip_index: frames held, at most n - 1

int32_t ring_length_for(int32_t gif_len) {
  return std::min(std::clamp(gif_len, 0, MAX_GIF_SECONDS) * 30, RING_SLOTS);
}

const cbitmap *frame_at(int32_t i) { return ring[(first + i) % ring_length]; }

// Frame i scaled by s into the picture; pixels of frames after the first
// that did not change since the frame before become TRANSPARENT.
void scale_frame(int32_t i, int32_t s, int32_t colours, std::vector<GifPixelType> &picture) {
  const cbitmap *now = frame_at(i);
  const cbitmap *before = i > 0 ? frame_at(i - 1) : nullptr;
  const int32_t width = SIDE * s;
  GifPixelType row[SIDE];
  for (int32_t y = 0; y < SIDE; y++) {
    const uint8_t *src = now->rows[y];
    const uint8_t *old = before ? before->rows[y] : nullptr;
    for (int32_t x = 0; x < SIDE; x++)
      row[x] = old && old[x] == src[x] ? TRANSPARENT : GifPixelType(src[x] % colours);
    GifPixelType *out = picture.data() + size_t(y) * s * width;
    for (int32_t x = 0; x < SIDE; x++) std::fill_n(out + x * s, s, row[x]);
    for (int32_t k = 1; k < s; k++) std::memcpy(out + k * width, out, size_t(width));
  }
}

// 18 colours (16 and the transparent 17) when every recorded pixel is a base
// colour, else 256.
int32_t colour_count() {
  for (int32_t i = 0; i < frames; i++) {
    const cbitmap *f = frame_at(i);
    for (int32_t y = 0; y < SIDE; y++)
      for (int32_t x = 0; x < SIDE; x++)
        if (f->rows[y][x] >= 16) return 256;
  }
  return 18;
}

bool put_frame_extensions(GifFileType *gif, int32_t i) {
  if (i == 0) {
    static const GifByteType app_name[] = "NETSCAPE2.0";
    static const GifByteType loop[] = {1, 0, 0};  // loop for ever
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 11, app_name) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
      return false;
  }
  // A transparent index is given; 3 hundredths of a second; index 17.
  static const GifByteType control[] = {1, 3, 0, TRANSPARENT};
  return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
}

bool write_clip(GifFileType *gif, int32_t s, int32_t colours) {
  const int32_t map_size = 1 << GifBitSize(colours);
  std::vector<GifColorType> entries(size_t(map_size), GifColorType{0, 0, 0});
  for (int32_t k = 0; k < colours && brel_palette; k++)
    entries[size_t(k)] = {brel_palette->rgb[3 * k], brel_palette->rgb[3 * k + 1],
                          brel_palette->rgb[3 * k + 2]};
  ColorMapObject *map = GifMakeMapObject(map_size, entries.data());
  if (!map) return false;
  const int32_t side = SIDE * s;
  std::vector<GifPixelType> picture(size_t(side) * size_t(side));
  EGifSetGifVersion(gif, true);
  // The screen's colour-resolution field holds (colour count - 1) mod 8 in
  // its three bits: 1 for an 18-colour clip (the packed byte 0x94 with its
  // map of 32), 7 for 256 (0xF7). Readers take the field as advice only.
  bool ok = EGifPutScreenDesc(gif, side, side, colours, 0, map) != GIF_ERROR;
  for (int32_t i = 0; ok && i < frames; i++) {
    scale_frame(i, s, colours, picture);
    // The first frame's local map is let go here: the library would drop
    // its pointer, not the map, when the next frame has none.
    if (i > 0 && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    ok = put_frame_extensions(gif, i) &&
         EGifPutImageDesc(gif, 0, 0, side, side, false, i == 0 ? map : nullptr) != GIF_ERROR &&
         EGifPutLine(gif, picture.data(), side * side) != GIF_ERROR;
  }
  GifFreeMapObject(map);
  return ok;
}

// giflib's output: the bytes go to the capture file (the new file beside
// the capture's name) through a buffer, as long as they fit the room its
// budget leaves. giflib does not check every
// write it makes (the trailer's), so a failure is also kept here.
struct gif_sink {
  capture_file *file = nullptr;
  int64_t bytes = 0;  // offered, a refused write's included
  bool failed = false;
  bool over_room = false;  // failed by the budget's room
  std::vector<GifByteType> buffer;

  bool flush() {
    if (!failed && !buffer.empty() && !write_capture(*file, buffer.data(), buffer.size())) failed = true;
    buffer.clear();
    return !failed;
  }
};

constexpr size_t GIF_SINK_BUFFER = 1 << 16;

int put_gif_bytes(GifFileType *gif, const GifByteType *bytes, int n) {
  gif_sink &sink = *static_cast<gif_sink *>(gif->UserData);
  if (n < 0 || sink.failed) return 0;
  sink.bytes += n;
  if (sink.file->room >= 0 && sink.bytes > sink.file->room) {
    sink.failed = sink.over_room = true;
    return 0;
  }
  sink.buffer.insert(sink.buffer.end(), bytes, bytes + n);
  if (sink.buffer.size() >= GIF_SINK_BUFFER && !sink.flush()) return 0;
  return n;
}

}  // namespace

void shell_record_video_frame(cbitmap *bitmap) {
  if (!bitmap || bitmap->bpp != 8 || bitmap->width < SIDE || bitmap->height < SIDE) return;
  const int32_t n = ring_length_for(app.gif_len);
  if (n == 0) return;
  // A changed length starts a new clip.
  if (n != ring_length) {
    ring_length = n;
    first = frames = 0;
  }
  const int32_t slot = (first + frames) % n;
  if (!ring[slot]) ring[slot] = brel_create_bitmap(SIDE, SIDE, 8);
  cbitmap *frame = ring[slot];
  if (!frame) return;
  for (int32_t y = 0; y < SIDE; y++) std::memcpy(frame->rows[y], bitmap->rows[y], SIDE);
  if (kirna_clock() < pstate.extpal_glitch_end) draw_extpal_glitch(frame);
  // The ring holds the latest n - 1 frames; the spare slot takes the next.
  if (frames < n - 1) frames++;
  else first = (first + 1) % n;
}

void shell_reset_video() {
  first = frames = 0;
  app.rec_frames = 0;
}

int32_t shell_get_current_gif_len() { return (frames + 15) / 30; }

int32_t shell_save_gif(int32_t scale, int32_t to_output_folder, capture_budget *budget) {
  if (frames == 0) return 9;
  if (budget) budget->failure.clear();
  // A spent budget fails at once, before anything is written.
  if (capture_budget_spent(budget, ".gif", to_output_folder)) return 1;
  capture_file file = open_capture(".gif", to_output_folder, budget);
  gif_sink sink;
  sink.file = &file;
  int error = E_GIF_ERR_OPEN_FAILED;
  GifFileType *gif = file.fd < 0 ? nullptr : EGifOpen(&sink, put_gif_bytes, &error);
  if (!gif) {
    brel_debugf("** EGifOpenFileName error %d: %s\n", error, file.path.c_str());
    if (file.fd >= 0) file.error = ENOMEM;
    close_capture(file, false, 0, budget);
    note_capture_failure(budget, file);
    return 1;
  }
  brel_debugf("saving gif to: %s\n", file.path.c_str());
  const int32_t s = std::clamp(scale >= 1 ? scale : app.gif_scale, 1, MAX_GIF_SCALE);
  const bool written = write_clip(gif, s, colour_count());
  const bool closed = EGifCloseFile(gif, &error) != GIF_ERROR;
  const bool flushed = sink.flush();
  const bool whole = written && closed && flushed && !sink.failed;
  // Neither the disk nor the budget failed it: the encoder did (its memory).
  if (!whole && !file.error && !sink.over_room) file.error = ENOMEM;
  if (close_capture(file, whole, sink.bytes, budget)) return 0;
  brel_debug("** EGifSpew() GIF_ERROR\n");
  note_capture_failure(budget, file);
  return 1;
}

void free_video_ring() {
  for (cbitmap *&frame : ring) {
    brel_destroy_bitmap(frame);
    frame = nullptr;
  }
  ring_length = first = frames = 0;
}

int32_t video_clip_index() { return frames; }

const cbitmap *video_frame(int32_t i) { return i >= 0 && i < frames ? frame_at(i) : nullptr; }

// ---- Recording experiments ---------------------------------------------------------

void save_video() {
  static bool saved = false;
  if (saved) return;
  saved = true;
  char folder[BREL_PATH_MAX];
  brel_mkdir(brel_prefix_with_appdata_path("vidout/", folder));
  cbitmap *half = brel_create_bitmap(SIDE / 2, SIDE / 2, 32);
  if (!half) return;
  for (int32_t i = 0; i < frames; i++) {
    const cbitmap *f = frame_at(i);
    for (int32_t y = 0; y < SIDE / 2; y++) {
      uint32_t *out = reinterpret_cast<uint32_t *>(half->rows[y]);
      for (int32_t x = 0; x < SIDE / 2; x++) {
        int32_t sum[3] = {0, 0, 0};
        for (int32_t k = 0; k < 4 && brel_palette; k++) {
          const uint8_t *rgb = brel_palette->rgb + 3 * f->rows[2 * y + k / 2][2 * x + k % 2];
          for (int32_t c = 0; c < 3; c++) sum[c] += rgb[c];
        }
        out[x] = 0xFF000000u | uint32_t(sum[0] / 4) << 16 | uint32_t(sum[1] / 4) << 8 | uint32_t(sum[2] / 4);
      }
    }
    char name[64], path[BREL_PATH_MAX];
    std::snprintf(name, sizeof name, "vidout/frame%03d.tga", int(i));
    brel_save_tga(brel_prefix_with_appdata_path(name, path), half);
  }
  brel_destroy_bitmap(half);
}

int32_t rle_compress(const uint8_t *data, int32_t length, uint8_t *buffer) {
  int32_t out = 0;
  for (int32_t at = 0; at < length;) {
    const uint8_t value = data[at];
    int32_t run = 1;
    while (at + run < length && run < RLE_RUN_MAX && data[at + run] == value) run++;
    if (run < 128) {
      buffer[out++] = uint8_t(run);
    } else {
      buffer[out++] = uint8_t(0x80 | ((run - 128) >> 8));
      buffer[out++] = uint8_t((run - 128) & 0xFF);
    }
    buffer[out++] = value;
    at += run;
  }
  return out;
}

namespace {

// The screen's 128 x 128 pixels, row after row, at out.
bool copy_screen(uint8_t *out) {
  const cbitmap *screen = pstate.kirna_screen;
  if (!screen || screen->bpp != 8 || screen->width < SIDE || screen->height < SIDE) return false;
  for (int32_t y = 0; y < SIDE; y++) std::memcpy(out + y * SIDE, screen->rows[y], SIDE);
  return true;
}

// Bytes n bytes pack to with LZ4; 0 when they do not.
int32_t lz4_size(const uint8_t *data, int32_t n) {
  std::vector<char> packed(size_t(LZ4_compressBound(n)));
  const int size =
      LZ4_compress_default(reinterpret_cast<const char *>(data), packed.data(), n, int(packed.size()));
  return size > 0 ? size : 0;
}

std::vector<uint8_t> test_strip;
int32_t test_strip_frames = 0;

}  // namespace

void record_stream() {
  std::vector<uint8_t> screen(size_t(SIDE) * SIDE);
  if (!copy_screen(screen.data())) return;
  std::vector<uint8_t> rle(screen.size() * 2);
  const int32_t rle_size = rle_compress(screen.data(), int32_t(screen.size()), rle.data());
  std::printf("lz4: %d bytes  rle: %d bytes\n", int(lz4_size(screen.data(), int32_t(screen.size()))),
              int(rle_size));
}

void record_test_video() {
  constexpr size_t FRAME = size_t(SIDE) * SIDE;
  if (test_strip.empty()) test_strip.resize(FRAME * TEST_STRIP_FRAMES);
  if (!copy_screen(test_strip.data() + FRAME * size_t(test_strip_frames))) return;
  if (++test_strip_frames < TEST_STRIP_FRAMES) return;
  test_strip_frames = 0;
  std::vector<uint8_t> rle(test_strip.size() * 2);
  const int32_t rle_size = rle_compress(test_strip.data(), int32_t(test_strip.size()), rle.data());
  // 60 frames are two seconds of the clip's 30 a second.
  const int32_t bytes_a_second = lz4_size(rle.data(), rle_size) * 30 / TEST_STRIP_FRAMES;
  std::printf("rle+lz4: %5d k/s\n", int(bytes_a_second / 1024));
}
