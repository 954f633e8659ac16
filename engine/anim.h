// Keyframe animation: an animation is a list of actors; each actor carries
// keyframe channels (three of 3-float states, one per bone of 4-float states
// and one of 24-byte events). Channels are sampled at an integer time by
// binary search and interpolation; an actor's bone and event channels give a
// pose for a skinned model (engine/model.h).
//
// Samplers never read past a channel's state count or its element size.
// Animations are pod items (CPOD_ANIM). Main thread only.
#pragma once

#include <cstdint>

struct canim_channel {
  int32_t states;        // in use
  int32_t capacity;      // allocated
  int32_t element_size;  // bytes of one state value
  uint8_t *values;       // capacity * element_size bytes
  int32_t *times;        // ascending
  uint32_t *commands;    // CANIM_HOLD or 0 (interpolate)
};

// A state's command: keep this state's value until the next state.
constexpr uint32_t CANIM_HOLD = 1;
// The event code that places the skeleton: word 1 the root bone number
// (negative: the root bone's tip), words 3..5 the position (floats).
constexpr uint32_t CANIM_EVENT_PLACE = 2;

struct cactor {
  char name[32];          // "actor%d" with its index in a new actor
  char name2[32];         // empty in a new actor
  int32_t spare;          // -1 in a new actor; not stored
  int32_t word[3];        // -1 in a new actor; stored in pod files
  canim_channel *vec[3];  // element size 12
  canim_channel **bone;   // bone_channels channels of element size 16; NULL in a new actor
  canim_channel *events;  // element size 24
  int32_t word_a;         // 0 in a new actor; stored
  int32_t bone_channels;
  int32_t word_b;  // 0 in a new actor; stored
};

struct canim {
  int32_t actors;
  cactor *actor;    // room for `actors` records at least; the first `actors` in use
  int32_t word[2];  // stored in pod files, 0 in a new animation
};

// Counted in brel_items_created; NULL is ignored by the destroyer.
canim *brel_create_anim();
void brel_destroy_anim(canim *anim);
// Deletes every actor, the last first.
void brel_clear_anim(canim *anim);
// The new actor's index (its four channels made empty); -1 when out of memory.
int32_t canim_new_actor(canim *anim);
// n new actors (n >= 1) made as canim_new_actor makes one, with the actor
// array grown once: the first one's index, or -1 when out of memory (none
// is then added).
int32_t canim_new_actors(canim *anim, int32_t n);
// The last actor moves into the freed slot. Out-of-range indexes are ignored.
void canim_delete_actor(canim *anim, int32_t index);

canim_channel *brel_create_anim_channel(int32_t element_size);
void brel_destroy_anim_channel(canim_channel *channel);
// Grows the arrays to at least n states; the state count becomes n (0 when
// the arrays could not grow).
void canim_channel_set_num_states(canim_channel *channel, int32_t n);
// A state at time t after every state at or before t; its value bytes are the
// caller's to fill (zero here), its command 0. The new index, or -1.
int32_t canim_channel_insert_state(canim_channel *channel, int32_t t);
void canim_channel_delete(canim_channel *channel, int32_t index);
void canim_channel_clear(canim_channel *channel);

// The last state whose time is <= t; 0 for fewer than two states or t at or
// before the first time.
int32_t canim_channel_index_for_t(const canim_channel *channel, int32_t t);
// The state for an event code at t: the state found by time when it carries
// the code, else the nearest earlier one with it, else the nearest later one;
// -1 when none.
int32_t canim_channel_index_for_command(const canim_channel *channel, int32_t t, uint32_t code);
// Linear and smooth sampling of 3-float states into out; an empty channel
// leaves out as it is.
void canim_channel_evaluate(const canim_channel *channel, int32_t t, float *out);
void canim_channel_evaluate_nonlinear(const canim_channel *channel, int32_t t, float *out);
// out1 from (1, 1, 1), out2 and out3 from 0, each sampled from its channel.
void cactor_evaluate(const cactor *actor, int32_t t, float *out1, float *out2, float *out3);
// pose: bone_channels + 1 entries of 4 floats (engine/model.h).
void cactor_evaluate_bones(const cactor *actor, int32_t t, float *pose);
