// Keyframe animation: state search and insertion, linear and smooth
// sampling, held bone states, event search, actors, and the bone pose.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/anim.h"
#include "engine/brel.h"

namespace {

// Builds keyframe channels from short lists of times and values, samples them at chosen times and
// compares the results with figures worked out by hand, then does the same for an actor that poses
// two bones from such channels. Channels are filled through the insertion that is itself under
// test, and events are laid over a state's raw bytes. The item count is taken when the counter is
// constructed and compared when it leaves scope, so it must be declared before the first engine
// object and outlive the last.
struct counted {
  int before = brel_items_created;
  ~counted() { EXPECT_EQ(brel_items_created, before); }
};

// A channel of element size `size` with states at the given times whose
// first float is the given value.
canim_channel *channel(int32_t size, const std::vector<int32_t> &times, const std::vector<float> &first) {
  // The caller owns the result: it destroys the channel or hangs it on an actor.
  canim_channel *c = brel_create_anim_channel(size);
  for (size_t i = 0; i < times.size(); i++) {
    // Equal times go in after each other, so ascending times keep the order of the lists. Only the
    // first float of the element is set here.
    int32_t at = canim_channel_insert_state(c, times[i]);
    std::memcpy(c->values + at * size, &first[i], sizeof(float));
  }
  return c;
}

// Writes the code at byte 0, the root at 4 and the position at 12 to 23, leaving bytes 8 to 11 as
// they were; the element must hold at least 24 bytes.
void put_event(canim_channel *c, int32_t at, uint32_t code, int32_t root, float x, float y, float z) {
  uint8_t *v = c->values + at * c->element_size;
  std::memcpy(v, &code, 4);
  std::memcpy(v + 4, &root, 4);
  const float pos[3] = {x, y, z};
  std::memcpy(v + 12, pos, 12);
}

TEST(AnimChannel, LinearSamplingAndInsertion) {
  canim_channel *c = channel(12, {0, 10, 20}, {0, 10, 40});
  const struct {
    int32_t t;
    float want;
  } cases[] = {{5, 5}, {15, 25}, {20, 40}, {99, 40}, {-3, 0}, {10, 10}};
  for (const auto &k : cases) {
    float out[3] = {-1, -1, -1};
    canim_channel_evaluate(c, k.t, out);
    EXPECT_FLOAT_EQ(out[0], k.want) << "t = " << k.t;
  }
  EXPECT_EQ(canim_channel_insert_state(c, 10), 2) << "after the state already at 10";
  EXPECT_EQ(std::vector<int32_t>(c->times, c->times + c->states), (std::vector<int32_t>{0, 10, 10, 20}));
  EXPECT_EQ(canim_channel_insert_state(c, -5), 0);
  EXPECT_EQ(c->times[1], 0) << "later states moved up";
  float out[3];
  canim_channel_evaluate(c, 10, out);
  EXPECT_FLOAT_EQ(out[0], 0) << "two states at one time: the later one's value (new, zero) holds";
  // Removes the state at -5, which leaves four of the five and puts time 0 in front again.
  canim_channel_delete(c, 0);
  canim_channel_delete(c, 9);  // out of range: nothing
  EXPECT_EQ(c->states, 4);
  EXPECT_EQ(c->times[0], 0);
  brel_destroy_anim_channel(c);

  canim_channel *empty = brel_create_anim_channel(12);
  float keep[3] = {7, 8, 9};
  canim_channel_evaluate(empty, 3, keep);
  canim_channel_evaluate_nonlinear(empty, 3, keep);
  EXPECT_EQ(keep[0], 7) << "an empty channel leaves out alone";
  brel_destroy_anim_channel(empty);
}

// The wanted place is the index of the first state whose time is greater than t, or the number of
// states when there is none: 5 into {10, 0} gives 0, and 10 into {10, 0} gives 2.
TEST(AnimChannel, InsertGoesAfterEveryStateAtItsTime) {
  const struct {
    std::vector<int32_t> times;
    int32_t t, want;
  } cases[] = {
      // clang-format off
      {{}, 4, 0},          {{5}, 5, 1},          {{5}, 4, 0},        {{0, 0, 10}, 0, 2},
      {{0, 0, 10}, -1, 0}, {{0, 0, 10}, 10, 3},  {{0, 0, 10}, 5, 2}, {{0, 10, 10, 20}, 10, 3},
      {{3, 3, 3}, 3, 3},   {{0, 10, 20}, 99, 3},
      // Times that do not ascend (a pod may carry them): below the first
      // time is still the front, wherever the later times lie.
      {{10, 0}, 5, 0},     {{10, 0}, 0, 0},      {{20, 10, 0}, 15, 0}, {{10, 0}, 10, 2},
      // clang-format on
  };
  for (const auto &k : cases) {
    // Insertion sorts nothing, so the times are set directly.
    canim_channel *c = brel_create_anim_channel(12);
    canim_channel_set_num_states(c, static_cast<int32_t>(k.times.size()));
    for (size_t i = 0; i < k.times.size(); i++) {
      c->times[i] = k.times[i];
      // Old states hold 1, so a new state that kept a neighbour's bytes would not read as 0 below.
      const float one = 1;
      std::memcpy(c->values + i * 12, &one, sizeof one);
    }
    EXPECT_EQ(canim_channel_insert_state(c, k.t), k.want)
        << "insert at " << k.t << " into " << ::testing::PrintToString(k.times);
    std::vector<int32_t> want_times = k.times;
    want_times.insert(want_times.begin() + k.want, k.t);
    EXPECT_EQ(std::vector<int32_t>(c->times, c->times + c->states), want_times) << "later states moved up";
    float fresh = -1;
    std::memcpy(&fresh, c->values + k.want * 12, sizeof fresh);
    EXPECT_EQ(fresh, 0) << "the new state sits at the returned position";
    brel_destroy_anim_channel(c);
  }
}

TEST(AnimChannel, SmoothSamplingMeetsTheStatesAndKeepsConstants) {
  canim_channel *ramp = channel(12, {0, 10, 20, 30}, {0, 10, 40, 50});
  canim_channel *flat = channel(12, {0, 10, 20, 30}, {6, 6, 6, 6});
  for (int32_t t = -5; t <= 35; t += 5) {
    float r[3], f[3];
    canim_channel_evaluate_nonlinear(ramp, t, r);
    canim_channel_evaluate_nonlinear(flat, t, f);
    EXPECT_NEAR(f[0], 6, 1e-4) << "a constant channel stays constant at t = " << t;
    if (t % 10 == 0 && t >= 0 && t <= 30) {
      EXPECT_NEAR(r[0],
                  t == 20   ? 40
                  : t == 30 ? 50
                            : t,
                  1e-4)
          << "a state's own time gives its value, t = " << t;
    }
    // Only bounds are checked between states, since the smooth curve need not pass through the
    // linear 25.
    if (t == 15) {
      EXPECT_GT(r[0], 10);
      EXPECT_LT(r[0], 40);
    }
  }
  brel_destroy_anim_channel(ramp);
  brel_destroy_anim_channel(flat);
}

TEST(AnimChannel, EventSearch) {
  canim_channel *c = channel(24, {0, 10, 20, 30}, {0, 0, 0, 0});
  const uint32_t codes[] = {1, 2, 1, 2};
  for (int i = 0; i < 4; i++) put_event(c, i, codes[i], 0, 0, 0, 0);
  // The latest state at or before t with the code wins: at 25, code 2 is found at index 1. With
  // none that early, the first later one is taken, so 5 also gives 1; an absent code gives -1.
  const struct {
    int32_t t;
    uint32_t code;
    int32_t want;
  } cases[] = {{25, 2, 1}, {5, 2, 1}, {35, 2, 3}, {35, 1, 2}, {0, 1, 0}, {12, 3, -1}};
  for (const auto &k : cases)
    EXPECT_EQ(canim_channel_index_for_command(c, k.t, k.code), k.want) << "t " << k.t << " code " << k.code;
  brel_destroy_anim_channel(c);
}

TEST(Anim, ActorsAndTheBonePose) {
  counted counter;
  canim *anim = brel_create_anim();
  for (int i = 0; i < 3; i++) EXPECT_EQ(canim_new_actor(anim), i);
  EXPECT_STREQ(anim->actor[2].name, "actor2");
  EXPECT_EQ(anim->actor[2].word[1], -1);
  EXPECT_EQ(anim->actor[2].vec[0]->element_size, 12);
  EXPECT_EQ(anim->actor[2].events->element_size, 24);
  // Deleting changes the order, so an index kept from before may name another actor or none.
  canim_delete_actor(anim, 0);
  canim_delete_actor(anim, 7);
  EXPECT_EQ(anim->actors, 2);
  EXPECT_STREQ(anim->actor[0].name, "actor2") << "the last actor moved into the hole, keeping its name";

  cactor &a = anim->actor[0];
  float scale[3], pos[3], rot[3];
  // With no states yet, scale comes out as 1 and position as 0.
  cactor_evaluate(&a, 4, scale, pos, rot);
  EXPECT_EQ(scale[1], 1);
  EXPECT_EQ(pos[1], 0);

  // Bone 0 holds state 0 until time 10, then interpolates; bone 1 interpolates throughout.
  a.bone_channels = 2;
  // The test frees neither this array nor the bone channels itself; that is left to the clearing
  // at the end.
  a.bone = static_cast<canim_channel **>(brel_calloc(2 * sizeof(canim_channel *)));
  a.bone[0] = channel(16, {0, 10, 20}, {0, 100, 200});
  a.bone[0]->commands[0] = CANIM_HOLD;
  a.bone[1] = channel(16, {0, 10}, {0, 100});
  // Four floats for each bone, then four for the placing event: its position at 8 to 10 and its
  // root at 11.
  float pose[12];
  std::memset(pose, 0, sizeof pose);
  pose[11] = 123;
  // At 5 the hold keeps bone 0 at 0 while bone 1 is halfway, at 50. At 15 bone 0 interpolates to
  // 150, and bone 1 is past its last state and stays at 100.
  const struct {
    int32_t t;
    float bone0, bone1;
  } cases[] = {{5, 0, 50}, {10, 100, 100}, {15, 150, 100}};
  for (const auto &k : cases) {
    cactor_evaluate_bones(&a, k.t, pose);
    EXPECT_FLOAT_EQ(pose[0], k.bone0) << "t = " << k.t;
    EXPECT_FLOAT_EQ(pose[4], k.bone1) << "t = " << k.t;
  }
  EXPECT_EQ(pose[11], 123) << "without a placing event the last entry is left alone";

  // The event at time 0 still places the pose at 40.
  int32_t at = canim_channel_insert_state(a.events, 0);
  put_event(a.events, at, CANIM_EVENT_PLACE, -1, 1, 2, 3);
  cactor_evaluate_bones(&a, 40, pose);
  EXPECT_EQ(pose[8], 1);
  EXPECT_EQ(pose[10], 3);
  int32_t root;
  // The root is stored as integer bits in a float slot; -1 read as a float is a NaN, which equals
  // nothing, so the bits are copied out.
  std::memcpy(&root, &pose[11], 4);
  EXPECT_EQ(root, -1);
  // Clearing empties the animation but leaves the object itself, which still has to be destroyed.
  brel_clear_anim(anim);
  EXPECT_EQ(anim->actors, 0);
  brel_destroy_anim(anim);
}

}  // namespace
