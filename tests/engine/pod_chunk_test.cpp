// Pod chunks of models, materials and animations: written and read back
// equal beside a voxel map, their byte sizes, the reader's clamping, and a
// fuzz run of their readers over truncated and mutated data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "engine/anim.h"
#include "engine/brel.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/model.h"
#include "engine/pod.h"
#include "engine/voxmap.h"
#include "tests/temp_folder.h"

namespace {

using bytes = std::string;

bytes save(cpod *pod) {
  cbuffer *b = brel_create_buffer(64);
  EXPECT_EQ(brel_save_pod_file("", pod, b), 0);
  bytes out(reinterpret_cast<char *>(b->data), b->length);
  brel_fclose(b);
  return out;
}

cpod *load(const bytes &data) {
  cbuffer *h = brel_fopen_memory(const_cast<char *>(data.data()), static_cast<int32_t>(data.size()));
  cpod *pod = brel_load_pod_file("MEM_POD", h);
  brel_fclose(h);
  return pod;
}

// The chunk bytes of one item alone (the pod header of 76 bytes removed).
bytes chunk_of(int32_t type, void *item) {
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, type, item);
  bytes b = save(pod);
  cpod_delete_item_soft(pod, 0);
  brel_destroy_pod(pod);
  return b.substr(76);
}

bytes u32(uint32_t v) { return bytes(reinterpret_cast<const char *>(&v), 4); }

// The 76 bytes of a pod's header chunk.
bytes pod_header() { return bytes("CPOD") + u32(68) + u32(1) + bytes(32, '\0') + u32(1) + bytes(28, '\0'); }

struct quiet_log {
  FILE *file = temp_file();
  quiet_log() { brel_state.log[0] = file; }
  ~quiet_log() {
    brel_state.log[0] = nullptr;
    std::fclose(file);
  }
  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string s;
    for (int c; (c = std::fgetc(file)) != EOF;) s += static_cast<char>(c);
    return s;
  }
};

cmodel *sample_model() {
  cmodel *m = brel_create_model();
  const float v[5][3] = {{0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 0, 0.5f}, {-1, 1, 2}};
  for (const auto &p : v) cmodel_new_vertex(m, p[0], p[1], p[2]);
  cmodel_new_quad(m, 0, 1, 2, 3);
  int big = cmodel_new_polygon(m, 6);  // heap lists
  for (int k = 0; k < 6; k++) {
    m->poly[big].index[k] = k % 5;
    m->poly[big].uv[2 * k] = 0.125f * k;
    m->poly[big].uv[2 * k + 1] = -0.5f * k;
  }
  m->poly[big].attr0 = -3;
  m->poly[big].attr1 = 700;
  int b0 = cmodel_new_polygon(m, 2), b1 = cmodel_new_polygon(m, 2);
  m->poly[b0].index[0] = 0;
  m->poly[b0].index[1] = 1;
  m->poly[b1].index[0] = 1;
  m->poly[b1].index[1] = 2;
  m->bone_vertex[4] = {0, 1, 0.75f, {}, {}};
  return m;
}

canim *sample_anim() {
  canim *a = brel_create_anim();
  a->word[0] = 11;
  a->word[1] = -12;
  canim_new_actor(a);
  canim_new_actor(a);
  cactor &x = a->actor[1];
  std::snprintf(x.name2, sizeof x.name2, "walker");
  x.word[2] = 5;
  x.word_a = 6;
  x.word_b = -7;
  for (int t : {0, 8, 30}) {
    int at = canim_channel_insert_state(x.vec[1], t);
    float v[3] = {float(t), 1.5f, -2};
    std::memcpy(x.vec[1]->values + 12 * at, v, 12);
  }
  x.vec[1]->commands[2] = CANIM_HOLD;
  x.bone_channels = 2;
  x.bone = static_cast<canim_channel **>(brel_calloc(2 * sizeof(canim_channel *)));
  x.bone[0] = brel_create_anim_channel(16);
  x.bone[1] = brel_create_anim_channel(16);
  int at = canim_channel_insert_state(x.bone[1], 4);
  float q[4] = {1, 2, 3, 4};
  std::memcpy(x.bone[1]->values + 16 * at, q, 16);
  at = canim_channel_insert_state(x.events, 9);
  uint32_t code = CANIM_EVENT_PLACE;
  std::memcpy(x.events->values + 24 * at, &code, 4);
  x.events->values[24 * at + 23] = 0x5A;
  return a;
}

bool same_channel(const canim_channel *a, const canim_channel *b) {
  if (a->states != b->states || a->element_size != b->element_size) return false;
  return a->states == 0 || (std::memcmp(a->values, b->values, a->states * a->element_size) == 0 &&
                            std::memcmp(a->times, b->times, 4 * a->states) == 0 &&
                            std::memcmp(a->commands, b->commands, 4 * a->states) == 0);
}

// A pod holding a model, a material, an animation and a voxel map.
cpod *sample_pod() {
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_MODEL, sample_model());
  cmaterial *mat = brel_create_material();
  for (int i = 0; i < 8; i++) mat->word[i] = 0x01010101u * i;
  mat->more[13] = 0xDEADBEEF;
  cpod_add_item(pod, CPOD_MATERIAL, mat);
  cpod_add_item(pod, CPOD_ANIM, sample_anim());
  cvoxmap *vox = brel_create_voxmap(3, 2, 2);
  brel_line3d(vox, 0, 0, 0, 3, 2, 2, 6);
  vox->user = 41;
  cpod_add_item(pod, CPOD_VOXMAP, vox);
  return pod;
}

TEST(PodChunks, ModelMaterialAnimationAndVoxmapRoundTrip) {
  int before = brel_items_created;
  cpod *pod = sample_pod();
  bytes data = save(pod);
  cpod *back = load(data);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->items, 4);
  EXPECT_EQ(save(back), data) << "what was read writes the same bytes";

  cmodel *a = static_cast<cmodel *>(cpod_get_item(pod, 0, CPOD_MODEL));
  cmodel *b = static_cast<cmodel *>(cpod_get_item(back, 0, CPOD_MODEL));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->vertices, a->vertices);
  EXPECT_EQ(b->polys, a->polys);
  EXPECT_EQ(b->bones, 2);
  EXPECT_EQ(std::memcmp(a->vertex, b->vertex, sizeof(brel_vector) * a->vertices), 0);
  for (int p = 0; p < a->polys; p++) {
    SCOPED_TRACE(p);
    ASSERT_EQ(b->poly[p].vertices, a->poly[p].vertices);
    EXPECT_EQ(b->poly[p].attr0, a->poly[p].attr0);
    EXPECT_EQ(b->poly[p].attr1, a->poly[p].attr1);
    EXPECT_EQ(std::memcmp(a->poly[p].index, b->poly[p].index, 4 * a->poly[p].vertices), 0);
    EXPECT_EQ(std::memcmp(a->poly[p].uv, b->poly[p].uv, 8 * a->poly[p].vertices), 0);
  }
  EXPECT_EQ(b->bone_vertex[4].bone1, 1);
  EXPECT_EQ(b->bone_vertex[4].weight, 0.75f);
  ASSERT_NE(b->bone_parent, nullptr) << "the reader decorates the model";
  EXPECT_EQ(b->bone_parent[1], 0);
  EXPECT_NE(b->bone_matrix, nullptr);

  EXPECT_EQ(std::memcmp(cpod_get_item(pod, 1, CPOD_MATERIAL), cpod_get_item(back, 1, CPOD_MATERIAL), 96), 0);

  canim *x = static_cast<canim *>(cpod_get_item(pod, 2, CPOD_ANIM));
  canim *y = static_cast<canim *>(cpod_get_item(back, 2, CPOD_ANIM));
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(y->actors, 2);
  EXPECT_EQ(y->word[1], -12);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const cactor &p = x->actor[i], &q = y->actor[i];
    EXPECT_STREQ(q.name, p.name);
    EXPECT_STREQ(q.name2, p.name2);
    EXPECT_EQ(std::memcmp(p.word, q.word, sizeof p.word), 0);
    EXPECT_EQ(q.word_a, p.word_a);
    EXPECT_EQ(q.word_b, p.word_b);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(same_channel(p.vec[k], q.vec[k])) << "vector channel " << k;
    ASSERT_EQ(q.bone_channels, p.bone_channels);
    for (int k = 0; k < p.bone_channels; k++) EXPECT_TRUE(same_channel(p.bone[k], q.bone[k])) << "bone " << k;
    EXPECT_TRUE(same_channel(p.events, q.events));
  }

  cvoxmap *v = static_cast<cvoxmap *>(cpod_get_item(back, 3, CPOD_VOXMAP));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->user, 41);
  EXPECT_EQ(std::memcmp(v->voxels, static_cast<cvoxmap *>(cpod_get_item(pod, 3, CPOD_VOXMAP))->voxels, 12),
            0);

  brel_destroy_pod(back);
  brel_destroy_pod(pod);
  EXPECT_EQ(brel_items_created, before) << "destroying the pods destroyed every object";
}

TEST(PodChunks, ByteSizes) {
  cmodel *m = brel_create_model();
  for (int i = 0; i < 3; i++) cmodel_new_vertex(m, 0, 0, 0);
  cmodel_new_triangle(m, 0, 1, 2);
  // Tag, size, three counts, 3 vertices, then one triangle of 6 + 3 x 12 bytes; no bone vertices.
  EXPECT_EQ(chunk_of(CPOD_MODEL, m).size(), 8u + 12 + 36 + 42);
  brel_destroy_model(m);

  canim *a = brel_create_anim();
  canim_new_actor(a);
  // Header of 8 words, then an actor of 100 bytes and its four empty channels.
  EXPECT_EQ(chunk_of(CPOD_ANIM, a).size(), 8u + 32 + 100 + 4 * 4);
  brel_destroy_anim(a);

  cmaterial *mat = brel_create_material();
  bytes c = chunk_of(CPOD_MATERIAL, mat);
  EXPECT_EQ(c.substr(0, 8), bytes("CMAT") + bytes("\x60\0\0\0", 4));
  EXPECT_EQ(c.size(), 8u + 96);
  brel_destroy_material(mat);
}

TEST(PodChunks, BoneNumbersAreClampedAndBoneVerticesFollowTheBones) {
  quiet_log log;
  cmodel *m = sample_model();
  m->bone_vertex[0].bone0 = 5;
  m->bone_vertex[0].bone1 = -3;
  cpod *pod = brel_create_pod(0);
  cpod_add_item(pod, CPOD_MODEL, m);
  cpod *back = load(save(pod));
  ASSERT_NE(back, nullptr);
  cmodel *b = static_cast<cmodel *>(cpod_get_item(back, 0, CPOD_MODEL));
  EXPECT_EQ(b->bone_vertex[0].bone0, 1);
  EXPECT_EQ(b->bone_vertex[0].bone1, 0);
  brel_destroy_pod(back);

  // A bone-vertex array without bones: logged, and not written, so the item
  // after the model still reads.
  cmodel *loose = brel_create_model();
  cmodel_new_vertex(loose, 1, 2, 3);
  loose->bone_vertex = static_cast<cbone_vertex *>(brel_calloc(sizeof(cbone_vertex) * loose->max_vertices));
  cpod_add_item(pod, CPOD_MODEL, loose);
  cpod_add_item(pod, CPOD_MATERIAL, brel_create_material());
  back = load(save(pod));
  EXPECT_NE(log.text().find("\nAssertion failed: Error: bad bone_vertex syncronisation!\n"),
            std::string::npos);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->items, 3);
  EXPECT_EQ(static_cast<cmodel *>(cpod_get_item(back, 1, CPOD_MODEL))->bone_vertex, nullptr);
  EXPECT_NE(cpod_get_item(back, 2, CPOD_MATERIAL), nullptr);
  brel_destroy_pod(back);
  brel_destroy_pod(pod);
}

// A model, material or animation cut anywhere past its tag is still read:
// its counts as far as they came, every value past the end 0 (a material's
// colour words too, not a new material's). So it is the object that the
// same chunk with zeros in place of its missing bytes gives, compared by
// what each writes back.
TEST(PodChunks, AChunkCutShortKeepsItsItemWithTheRestZero) {
  quiet_log log;
  int before = brel_items_created;
  cmodel *model = sample_model();
  canim *animation = sample_anim();
  cmaterial *material = brel_create_material();
  for (int i = 0; i < 8; i++) material->word[i] = 0x01010101u * (i + 1);
  material->more[13] = 0xDEADBEEF;
  struct {
    const char *kind;
    int32_t type;
    bytes chunk;
  } kinds[] = {{"model", CPOD_MODEL, chunk_of(CPOD_MODEL, model)},
               {"animation", CPOD_ANIM, chunk_of(CPOD_ANIM, animation)},
               {"material", CPOD_MATERIAL, chunk_of(CPOD_MATERIAL, material)}};
  brel_destroy_model(model);
  brel_destroy_anim(animation);
  brel_destroy_material(material);
  for (auto &k : kinds) {
    for (size_t n = 4; n < k.chunk.size(); n++) {
      SCOPED_TRACE(testing::Message()
                   << k.kind << " cut after " << n << " of " << k.chunk.size() << " bytes");
      cpod *cut = load(pod_header() + k.chunk.substr(0, n));
      cpod *padded = load(pod_header() + k.chunk.substr(0, n) + bytes(k.chunk.size() - n, '\0'));
      ASSERT_NE(cut, nullptr);
      ASSERT_EQ(cut->items, 1);
      ASSERT_NE(cpod_get_item(cut, 0, k.type), nullptr);
      ASSERT_NE(padded, nullptr);
      ASSERT_EQ(save(cut), save(padded));
      brel_destroy_pod(cut);
      brel_destroy_pod(padded);
    }
  }

  // Cut right after the model's counts: its 5 vertices are at the origin,
  // its 4 polygons have no corners, its 2 bones bind every vertex to bone 0
  // with weight 0.
  cpod *counts_only = load(pod_header() + kinds[0].chunk.substr(0, 20));
  ASSERT_NE(counts_only, nullptr);
  cmodel *m = static_cast<cmodel *>(cpod_get_item(counts_only, 0, CPOD_MODEL));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->vertices, 5);
  ASSERT_EQ(m->polys, 4);
  EXPECT_EQ(m->bones, 2);
  for (int v = 0; v < 5; v++) {
    EXPECT_EQ(m->vertex[v].x, 0);
    EXPECT_EQ(m->vertex[v].z, 0);
    EXPECT_EQ(m->bone_vertex[v].bone1, 0);
    EXPECT_EQ(m->bone_vertex[v].weight, 0);
  }
  for (int p = 0; p < 4; p++) EXPECT_EQ(m->poly[p].vertices, 0);
  brel_destroy_pod(counts_only);
  // Counts alone, far more than the chunk holds: 1,000 vertices and 500
  // polygons, every one of them 0.
  cpod *bare = load(pod_header() + bytes("CMOD") + u32(0) + u32(1000) + u32(500) + u32(0));
  ASSERT_NE(bare, nullptr);
  m = static_cast<cmodel *>(cpod_get_item(bare, 0, CPOD_MODEL));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->vertices, 1000);
  ASSERT_EQ(m->polys, 500);
  EXPECT_EQ(m->vertex[999].y, 0);
  EXPECT_EQ(m->poly[499].vertices, 0);
  brel_destroy_pod(bare);
  // Cut inside the second actor's name: the first actor whole, the second
  // with the name's first 3 bytes and nothing else.
  const bytes &anim = kinds[1].chunk;
  const size_t second = anim.find("actor1");
  ASSERT_NE(second, bytes::npos);
  cpod *half = load(pod_header() + anim.substr(0, second + 3));
  ASSERT_NE(half, nullptr);
  canim *a = static_cast<canim *>(cpod_get_item(half, 0, CPOD_ANIM));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->actors, 2);
  EXPECT_STREQ(a->actor[0].name, "actor0");
  EXPECT_EQ(a->actor[0].vec[1]->states, 0);
  EXPECT_STREQ(a->actor[1].name, "act");
  EXPECT_STREQ(a->actor[1].name2, "");
  EXPECT_EQ(a->actor[1].word[2], 0);
  EXPECT_EQ(a->actor[1].bone_channels, 0);
  EXPECT_EQ(a->actor[1].vec[1]->states, 0);
  brel_destroy_pod(half);
  EXPECT_EQ(brel_items_created, before);
}

// Counts that describe an object the reader cannot make, beyond the guarded
// allocator or far more than the data left could fill, refuse the chunk
// before anything is sized by them: nothing of it is made, and the pod ends
// there.
TEST(PodChunks, CountsThatCannotBeMadeEndThePod) {
  quiet_log log;
  int before = brel_items_created;
  cpod *mat_pod = brel_create_pod(0);
  cpod_add_item(mat_pod, CPOD_MATERIAL, brel_create_material());
  bytes material = save(mat_pod).substr(76);
  brel_destroy_pod(mat_pod);
  // An actor's names, its three words that start at -1 and its first
  // word; then come its bone channel count, four words and its channels.
  const bytes actor_head = bytes(64, '\0') + bytes(12, '\xff') + u32(0);
  const bytes three_empty_channels = bytes(12, '\0');
  const struct {
    const char *why;
    bytes body;
  } cases[] = {
      {"vertices beyond the allocator", bytes("CMOD") + u32(0) + u32(0x40000000) + u32(0) + u32(0)},
      {"12 MB of vertices from some 200 bytes", bytes("CMOD") + u32(0) + u32(0x00100000) + u32(0) + u32(0)},
      {"polygons", bytes("CMOD") + u32(0) + u32(0) + u32(0x7FFFFFFF) + u32(0)},
      {"more bones than polygons", bytes("CMOD") + u32(0) + u32(0) + u32(1) + u32(2)},
      {"a negative corner count", bytes("CMOD") + u32(0) + u32(0) + u32(1) + u32(0) + bytes("\xFF\xFF", 2)},
      {"more corners than a polygon holds",
       bytes("CMOD") + u32(0) + u32(0) + u32(1) + u32(0) + bytes("\xFF\x7F", 2)},
      // Two bytes claim 32,766 corners, some 393 KB of lists, where the
      // budget is 255 times the 106 bytes left plus 64 KiB.
      {"more corners than the data could fill",
       bytes("CMOD") + u32(0) + u32(0) + u32(1) + u32(0) + bytes("\xFE\x7F", 2)},
      {"actors", bytes("CANI") + u32(0) + u32(0xFFFFFFFF) + bytes(28, '\0')},
      {"states of a channel", bytes("CANI") + u32(0) + u32(1) + bytes(28, '\0') + actor_head + u32(0) +
                                  bytes(16, '\0') + u32(0x10000000)},
      {"bone channels", bytes("CANI") + u32(0) + u32(1) + bytes(28, '\0') + actor_head + u32(0x7FFFFFFF) +
                            bytes(16, '\0') + three_empty_channels},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    cpod *pod = load(pod_header() + material + c.body + material);
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(pod->items, 1) << "the bad chunk ends the pod";
    brel_destroy_pod(pod);
    EXPECT_EQ(brel_items_created, before) << "nothing of the refused object stays";
  }
  EXPECT_NE(log.text().find("brel_load_pod_file: Bad Chunk!\n"), std::string::npos);
}

// Every truncation and thousands of mutations of the sample pod: the reader
// returns a pod or NULL, the sanitizers see no access outside an object, and
// whatever was made dies with its pod.
TEST(PodChunks, FuzzTruncatedAndMutatedChunks) {
  cpod *pod = sample_pod();
  bytes source = save(pod);
  brel_destroy_pod(pod);
  quiet_log log;
  int before = brel_items_created;
  std::mt19937 rng(7321);
  for (size_t n = 0; n <= source.size(); n++) brel_destroy_pod(load(source.substr(0, n)));
  for (int round = 0; round < 4000; round++) {
    bytes data = source;
    int changes = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < changes && data.size() > 76; k++) {
      size_t at = 76 + rng() % (data.size() - 76);
      switch (rng() % 4) {
        case 0: data[at] = static_cast<char>(rng()); break;
        case 1: data[at] = static_cast<char>(data[at] ^ (1 << (rng() % 8))); break;
        case 2: data[at] = static_cast<char>(0xFF); break;  // large counts
        default: data.resize(at); break;
      }
    }
    brel_destroy_pod(load(data));
  }
  EXPECT_EQ(brel_items_created, before);
}

}  // namespace
