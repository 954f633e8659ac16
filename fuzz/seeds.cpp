// kirna-fuzz-seeds SOURCE_DIR OUT_DIR: the seed corpus of every fuzzer,
// gathered from the tests' fixtures under SOURCE_DIR and made from them:
//   text_cart   every text cart and plain source file of tests/ and data/
//   cart_image  those carts as cart images, and their compressed code blocks
//   pod         pods holding every kind of chunk, plain and packed, and a
//               model, a material and an animation
//   lang        the language corpus and benchmarks, and the carts' code
//   image       the PNG fixtures, and small TGA (8 and 32 bits) and BMP files
//   bbs_code    the carts' sfx and songs as clipboard texts
//   png_cart    the carts as PNG carts (on a plain ground: no template here)
//   serial      operation sequences on the serial channels (fuzz/serial.cpp)
//   listing     listing pictures of the cart library and their cell texts
//               (fuzz/listing.cpp)
//   info        the library's info files and favourites files
//   xm          a module of every packing, loop and envelope kind, by the
//               player's writer (the build adds one written by make_xm.py)
// image, png_cart and listing also get crafted files that cost far more
// than their pixels when read carelessly: image data that inflates to about
// a gigabyte, and compressed text and colour-profile chunks that inflate to
// hundreds of megabytes (tests/engine/crafted_png.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/anim.h"
#include "engine/audio.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/model.h"
#include "engine/pod.h"
#include "engine/synth.h"
#include "engine/voxmap.h"
#include "sound/xm.h"
#include "storage/bbs_code.h"
#include "storage/cart.h"
#include "storage/compress.h"
#include "storage/disk.h"
#include "tests/engine/crafted_png.h"

namespace fs = std::filesystem;

namespace {

fs::path out_root;
int made = 0;

void put(const std::string &corpus, const std::string &name, const void *data, size_t size) {
  fs::create_directories(out_root / corpus);
  std::ofstream(out_root / corpus / name, std::ios::binary)
      .write(static_cast<const char *>(data), std::streamsize(size));
  made++;
}

std::string read_all(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files under root (recursively) with one of the extensions, in name order.
std::vector<fs::path> files(const fs::path &root, std::initializer_list<const char *> extensions) {
  std::vector<fs::path> found;
  if (!fs::is_directory(root)) return found;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() > (1 << 20)) continue;
    for (const char *e : extensions)
      if (entry.path().extension() == e) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A flat name for a fixture: its path below the source folder, '/' as '_'.
std::string flat(const fs::path &p, const fs::path &source) {
  std::string name = fs::relative(p, source).string();
  for (char &c : name)
    if (c == '/') c = '_';
  return name;
}

void carts(const fs::path &source) {
  std::vector<fs::path> all = files(source / "tests", {".kn", ".lua"});
  for (const fs::path &p : files(source / "data", {".kn"})) all.push_back(p);
  for (const fs::path &p : all) {
    const std::string text = read_all(p), name = flat(p, source);
    put("text_cart", name, text.data(), text.size());
    if (p.extension() != ".kn") continue;
    kirna_cart *cart = brel_load_kirna_cart(p.c_str());
    if (!cart) continue;
    std::vector<uint8_t> image(CART_IMAGE_SIZE);
    if (save_kirna_cart_32k(cart, image.data()) == 0) {
      put("cart_image", name + ".rom", image.data(), image.size());
      size_t n = CODE_AREA_SIZE;
      while (n > 0 && image[CART_ROM_SIZE + n - 1] == 0) n--;
      put("cart_image", name + ".code", image.data() + CART_ROM_SIZE, n);
      uint8_t *png = nullptr;
      int32_t length = 0;
      if (encode_kirna_cart_png(cart, image.data(), &png, &length) == 0)
        put("png_cart", name + ".png", png, size_t(length));
      brel_free(png);
    }
    put("lang", name + ".lua", cart->code, std::strlen(cart->code));
    std::vector<char> clip(BBS_CODE_MAX);
    put("bbs_code", name + ".sfx", clip.data(), size_t(convert_sfxes_to_bbs_code(cart, 8, clip.data(), 0)));
    put("bbs_code", name + ".song", clip.data(),
        size_t(convert_patterns_to_bbs_code(cart, 4, clip.data(), 0)));
    brel_destroy_kirna_cart(cart);
  }
  for (const fs::path &p : files(source / "tests" / "lang", {".lua"})) {
    const std::string text = read_all(p);
    put("lang", flat(p, source), text.data(), text.size());
  }
  for (const fs::path &p : files(source / "bench" / "lua", {".lua"})) {
    const std::string text = read_all(p);
    put("lang", flat(p, source), text.data(), text.size());
  }
}

cbitmap *pattern_bitmap(int w, int h, int bpp, int seed) {
  cbitmap *b = brel_create_bitmap(w, h, bpp);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w * bpp / 8; x++) b->rows[y][x] = uint8_t(seed + x * 7 + y * 13);
  b->user = seed;
  return b;
}

cpod *pod_of_every_kind() {
  cpod *pod = brel_create_pod(0);
  std::snprintf(pod->name, sizeof pod->name, "every kind");
  cpod_add_item(pod, CPOD_BITMAP, pattern_bitmap(5, 3, 8, 9));
  cpod_add_item(pod, CPOD_BITMAP, pattern_bitmap(4, 4, 32, 40));
  cvoxmap *m = brel_create_voxmap(3, 2, 4);
  for (int i = 0; i < 24; i++) m->voxels[i] = uint8_t(i * 3);
  cpod_add_item(pod, CPOD_VOXMAP, m);
  cpalette *pal = brel_create_palette();
  for (int i = 0; i < 768; i++) pal->rgb[i] = uint8_t(i * 5);
  cpod_add_item(pod, CPOD_PALETTE, pal);
  csound *s = brel_create_sound(50, 16);
  for (int i = 0; i < 100; i++) brel_sound_lock(s)[i] = uint8_t(i);
  brel_sound_release(s);
  s->freq = 11025;
  s->channels = 2;
  cpod_add_item(pod, CPOD_SOUND, s);
  cbuffer *f = brel_create_buffer(64);
  brel_fwrite("notes: a file item with some text in it", 1, 40, f);
  std::snprintf(f->name, sizeof f->name, "notes.txt");
  cpod_add_item(pod, CPOD_FILE, f);
  csynth *syn = brel_create_synth(1000);
  syn->seed = 1234;
  syn->node[0].kind = 3;
  syn->node[0].table_length = 3;
  syn->node[0].input[7] = {100, 4, 2, 55};
  // A sine through a delay, mixed with a step sequence: every part of a render.
  syn->node[1].kind = CSYNTH_GENERATOR;
  syn->node[1].waveform = SYNTH_SINE;
  syn->node[1].flags = 3;
  syn->node[1].input[0] = {440 << 16, 3, 2, 0};
  syn->node[1].input[1].base = 0x8000;
  syn->node[1].input[3].base = 0x100;
  syn->node[2].kind = CSYNTH_FILTER;
  syn->node[2].waveform = SYNTH_DELAY;
  syn->node[2].last = 1;
  syn->node[2].input[0].base = 5 << 16;
  syn->node[2].input[1].base = 0x8000;
  syn->node[3].kind = CSYNTH_GENERATOR;
  syn->node[3].waveform = SYNTH_STEPS;
  syn->node[3].table_length = 4;
  syn->node[3].input[2].base = 20 << 16;
  syn->node[4].kind = CSYNTH_FILTER;
  syn->node[4].waveform = SYNTH_MIX;
  syn->node[4].input[0] = {0, 2, 1, 0};
  syn->node[4].input[4].base = 0x10000;
  cpod_add_item(pod, CPOD_SYNTH, syn);
  return pod;
}

// A model of a quad and a triangle, a material, and an animation of one
// actor with states in a vector, a bone and the event channel.
cpod *pod_of_solids() {
  cpod *pod = brel_create_pod(0);
  cmodel *m = brel_create_model();
  const float v[4][3] = {{0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 0, 0.5f}};
  for (const auto &p : v) cmodel_new_vertex(m, p[0], p[1], p[2]);
  cmodel_new_quad(m, 0, 1, 2, 3);
  cmodel_new_triangle(m, 0, 2, 3);
  cpod_add_item(pod, CPOD_MODEL, m);
  cmaterial *mat = brel_create_material();
  cpod_add_item(pod, CPOD_MATERIAL, mat);
  canim *a = brel_create_anim();
  const int32_t actor = canim_new_actor(a);
  cactor &x = a->actor[actor];
  for (int t : {0, 8, 30}) canim_channel_insert_state(x.vec[0], t);
  x.bone_channels = 1;
  x.bone = static_cast<canim_channel **>(brel_calloc(sizeof(canim_channel *)));
  x.bone[0] = brel_create_anim_channel(16);
  canim_channel_insert_state(x.bone[0], 4);
  canim_channel_insert_state(x.events, 9);
  cpod_add_item(pod, CPOD_ANIM, a);
  return pod;
}

void pods() {
  cpod *solids = pod_of_solids();
  cbuffer *out = brel_create_buffer(256);
  brel_save_pod_file("", solids, out);
  put("pod", "solids.pod", out->data, size_t(out->length));
  brel_fclose(out);
  brel_destroy_pod(solids);

  cpod *pod = pod_of_every_kind();
  for (int packed = 0; packed < 2; packed++) {
    cconfig.pod_compression = packed;
    cbuffer *out = brel_create_buffer(256);
    brel_save_pod_file("", pod, out);
    put("pod", packed ? "every_kind_packed.pod" : "every_kind.pod", out->data, size_t(out->length));
    brel_fclose(out);
  }
  cconfig.pod_compression = 0;
  brel_destroy_pod(pod);
}

void images(const fs::path &source) {
  for (const fs::path &p : files(source / "tests", {".png"})) {
    const std::string data = read_all(p);
    put("image", flat(p, source), data.data(), data.size());
  }
  // Written by the engine's own writers into the corpus, then kept as seeds.
  fs::create_directories(out_root / "image");
  cbitmap *eight = pattern_bitmap(6, 5, 8, 3), *full = pattern_bitmap(6, 5, 32, 5);
  brel_save_tga((out_root / "image" / "eight.tga").c_str(), eight);
  brel_save_tga((out_root / "image" / "full.tga").c_str(), full);
  brel_save_bmp((out_root / "image" / "full.bmp").c_str(), full);
  brel_save_png((out_root / "image" / "small.png").c_str(), full);
  brel_destroy_bitmap(eight);
  brel_destroy_bitmap(full);
  made += 4;
}

// Operations as fuzz/serial.cpp reads them: an operation byte, then its
// big-endian fields.
void serial_seeds() {
  struct op {
    std::vector<uint8_t> bytes;
    void params(int channel, const std::string &text) {
      bytes.insert(bytes.end(), {0, uint8_t(channel >> 8), uint8_t(channel), uint8_t(text.size())});
      bytes.insert(bytes.end(), text.begin(), text.end());
    }
    void transfer(int channel, int address, int bits) {
      const int field = bits + 0x1000;
      bytes.insert(bytes.end(),
                   {1, uint8_t(channel >> 8), uint8_t(channel), uint8_t(address >> 8), uint8_t(address),
                    uint8_t(field >> 16), uint8_t(field >> 8), uint8_t(field)});
    }
    void code(uint8_t c) { bytes.push_back(c); }
  };
  op gpio, stream, pcm, params;
  gpio.transfer(0, 0x4300, 8);
  gpio.transfer(0, 0x4301, 4);
  gpio.transfer(3, 0x4302, 12);
  gpio.transfer(255, 0x4300, 800);
  gpio.transfer(130, 0x4300, 8);
  gpio.code(2);
  for (int i = 0; i < 9; i++) stream.transfer(i & 1, 0x8000, 0x3FFFF);
  stream.transfer(5, 0x8000, 80000);
  stream.code(2);
  pcm.transfer(0x808, 0x8000, 3000 * 8);
  pcm.bytes.insert(pcm.bytes.end(), {4, 4, 0});
  pcm.transfer(0x100, 0x6000, 0x3FFFF);
  pcm.bytes.insert(pcm.bytes.end(), {5, 4, 1, 2, 3, 4});
  pcm.transfer(0x800, 0x4300, 40);
  pcm.code(3);
  params.params(0x200, "leds:64 brightness:200");
  params.params(0x201, "1200");
  params.params(0x1000, "freq:5");
  params.transfer(0x200, 0x4300, 8);
  params.params(0x200, "dma:3");
  put("serial", "gpio", gpio.bytes.data(), gpio.bytes.size());
  put("serial", "stream", stream.bytes.data(), stream.bytes.size());
  put("serial", "pcm", pcm.bytes.data(), pcm.bytes.size());
  put("serial", "params", params.bytes.data(), params.bytes.size());
}

// A listing picture of 32 cells (cell 5 empty, one cell's title a full
// row), as a file and as cell texts, each behind fuzz/listing.cpp's road byte.
void listing_seeds() {
  cbitmap *picture = brel_create_bitmap(1024, 544, 32);
  std::string cells;
  for (int k = 0; k < 32; k++) {
    const std::string rows[5] = {k == 5 ? "0 0 0" : std::to_string(100 + k) + " " + std::to_string(k) + " 2",
                                 k == 7 ? std::string(128, 'T') : "Cart " + std::to_string(k), "Some Body!",
                                 k % 3 ? "" : "named-" + std::to_string(k), ""};
    for (int r = 0; r < 5; r++) {
      std::string row = rows[r].substr(0, 128);
      for (size_t x = 0; x < row.size(); x++)
        picture->rows[136 * (k / 8) + 128 + r][(128 * (k % 8) + int(x)) * 4 + 1] = uint8_t(row[x]);
      row.resize(128, '\0');
      cells += row;
    }
    for (int y = 0; y < 128; y += 9)
      for (int x = 0; x < 128; x++)
        picture->rows[136 * (k / 8) + y][(128 * (k % 8) + x) * 4 + 2] = uint8_t(k * 8);
  }
  const fs::path tmp = out_root / "listing.tmp.png";
  fs::create_directories(out_root);
  brel_save_png(tmp.c_str(), picture);
  brel_destroy_bitmap(picture);
  const std::string png = std::string(1, '\0') + read_all(tmp);
  fs::remove(tmp);
  put("listing", "page.png", png.data(), png.size());
  const std::string appended = std::string(1, '\x10') + png.substr(1);
  put("listing", "appended.png", appended.data(), appended.size());
  const std::string texts = std::string(1, '\x01') + cells;
  put("listing", "cells", texts.data(), texts.size());
}

// The crafted files: each stays under the fuzzers' input length (2 MiB)
// and, read carelessly, allocates far more than their memory limit.
void crafted_seeds() {
  std::string texts;
  for (int i = 0; i < 64; i++) texts += crafted::ztxt(16000000);
  const std::string profile = crafted::iccp(15 << 20);
  const std::string files[][3] = {
      {"image", "texts.png", crafted::with_chunks_after_header(crafted::plain_picture(4, 4), texts)},
      {"image", "profile.png", crafted::with_chunks_after_header(crafted::plain_picture(4, 4), profile)},
      {"image", "bomb.png", crafted::idat_bomb(64, 64, uint64_t(768) << 20)},
      {"png_cart", "texts.png",
       crafted::with_chunks_after_header(crafted::plain_picture(160, 205), texts + profile)},
      {"png_cart", "bomb.png", crafted::idat_bomb(160, 205, uint64_t(1) << 30)},
      {"listing", "texts.png",
       std::string(1, '\0') + crafted::with_chunks_after_header(crafted::plain_picture(1024, 544), texts)},
      {"listing", "bomb.png", std::string(1, '\0') + crafted::idat_bomb(1024, 544, uint64_t(1) << 30)},
  };
  for (const auto &f : files) put(f[0], f[1], f[2].data(), f[2].size());
}

void info_seeds() {
  const std::string texts[] = {
      "title: My Game\nauthor: Some Body\nlid: abc-4\nmid: 77\ncatsub: 3\n",
      "lid: abc-3\ncatsub: 0\n",
      "// a comment\ntags:: a b  c\nlid: 12345\n",
      "|abc-3                |                     |0      |some_body        |                     |my game\n"
      "|0 |0 |3 |me |carts/x.kn |x\n",
  };
  int i = 0;
  for (const std::string &t : texts) put("info", "info" + std::to_string(i++), t.data(), t.size());
}

// Two patterns (one empty), and instruments with a forward and a ping-pong
// loop and envelopes, written by the player's module writer.
void modules() {
  cxm *xm = brel_create_xm();
  std::snprintf(xm->name, sizeof xm->name, "seed");
  xm->song_length = 3;
  xm->restart = 1;
  xm->channels = 4;
  xm->patterns = 2;
  xm->instruments = 2;
  xm->tempo = 6;
  xm->bpm = 125;
  xm->order[1] = 1;
  xm->pattern = static_cast<xm_pattern *>(brel_calloc(2 * sizeof(xm_pattern)));
  xm->pattern[0] = {16, 16, static_cast<xm_cell *>(brel_calloc(16 * 4 * sizeof(xm_cell)))};
  xm->pattern[1] = {64, 0, nullptr};
  const xm_cell cells[] = {{49, 1, 0x40, 4, 0x37}, {61, 2, 0, 3, 0x10}, {97, 0, 0, 10, 0x0F},
                           {0, 0, 0x20, 11, 1},    {37, 1, 0, 1, 8},    {0, 0, 0, 2, 4},
                           {50, 2, 0, 15, 3},      {0, 0, 0, 13, 0x12}};
  for (int i = 0; i < 8; i++) xm->pattern[0].cells[i * 7 % 64] = cells[i];
  xm->instrument = static_cast<xm_instrument *>(brel_calloc(3 * sizeof(xm_instrument)));
  for (int i = 1; i <= 2; i++) {
    xm_instrument &inst = xm->instrument[i];
    inst.samples = 1;
    inst.length = 40 * i;
    inst.data = static_cast<int16_t *>(brel_calloc(uint32_t(inst.length + 1) * 2));
    for (int k = 0; k < inst.length; k++) inst.data[k] = int16_t(k * 800 * i - 16000);
    inst.loop_start = 4;
    inst.loop_length = 20;
    inst.type = i | XM_16BIT;
    inst.volume = 50;
    inst.relative_note = i * 3;
    const uint16_t env[] = {0, 64, 5, 20, 9, 50, 14, 0};
    std::memcpy(inst.volume_envelope, env, sizeof env);
    const uint8_t settings[XM_SETTINGS] = {4, 0, 1, 1, 2, 0, 0, 0, uint8_t(i == 1 ? 3 : 5), 0, 0, 0, 0, 0};
    std::memcpy(inst.settings, settings, sizeof settings);
    inst.fadeout = 2000;
  }
  cbuffer *out = brel_create_buffer(1024);
  brel_save_xm_to_file(xm, out);
  put("xm", "seed.xm", out->data, size_t(out->length));
  brel_fclose(out);
  brel_destroy_xm(xm);
  brel_free(xm);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kirna-fuzz-seeds SOURCE_DIR OUT_DIR\n");
    return 2;
  }
  const fs::path source = argv[1];
  out_root = argv[2];
  fs::remove_all(out_root);
  carts(source);
  pods();
  images(source);
  serial_seeds();
  listing_seeds();
  crafted_seeds();
  info_seeds();
  modules();
  std::printf("%d seeds in %s\n", made, out_root.c_str());
  return made > 0 ? 0 : 1;
}
