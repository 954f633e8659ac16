// PCM sounds on the mixer: which channel a sound takes, what it plays,
// what detaches it, and a pod's sound and synthesiser played and destroyed
// with nothing left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/pod.h"
#include "engine/synth.h"
#include "tests/sound/sound_support.h"

namespace {

// The device counts as open, and all sixteen channels are heard.
struct PcmTest : SoundTest {
  void SetUp() override {
    SoundTest::SetUp();
    brel_sound_inited = 1;
    cconfig.console_audio = 0;
  }
  void TearDown() override {
    SoundTest::TearDown();
    brel_sound_inited = 0;
  }
};

// A sound of n samples, each `value`.
csound *constant_sound(int n, int16_t value, int loop = 0) {
  csound *s = brel_create_sound(n, 16);
  int16_t *samples = reinterpret_cast<int16_t *>(brel_sound_lock(s));
  for (int i = 0; i < n; i++) samples[i] = value;
  brel_sound_release(s);
  s->loop = loop;
  return s;
}

TEST_F(PcmTest, SoundsTakeTheFreeChannelsThenTheShortestOfTheLastFour) {
  std::vector<csound *> sounds;
  for (int i = 0; i < 8; i++) {
    sounds.push_back(constant_sound(1000 - 10 * i, 100, i == 7));
    brel_play_sound(sounds.back());
    EXPECT_EQ(sounds.back()->channel, 8 + i);
    EXPECT_EQ(ms0[8 + i].sound, sounds.back());
  }
  // All busy: of 12..15 the shortest sound is 15's, which loops and so
  // keeps its channel.
  csound *extra = constant_sound(50, 1);
  brel_play_sound(extra);
  EXPECT_EQ(extra->channel, -1) << "the shortest sound of 12..15 loops: nothing is attached";
  brel_stop_sound(sounds[7]);
  EXPECT_EQ(ms0[15].sound, nullptr);
  brel_play_sound(extra);
  EXPECT_EQ(extra->channel, 15) << "a channel came free";
  csound *another = constant_sound(60, 1);
  brel_play_sound(another);
  EXPECT_EQ(another->channel, 15) << "the shortest, 50 samples, on channel 15, gives way";
  EXPECT_EQ(brel_sound_is_playing(extra), 0);
  EXPECT_EQ(brel_sound_is_playing(another), 1);

  brel_play_sound(sounds[0]);
  EXPECT_EQ(sounds[0]->channel, 8) << "playing again detaches first, and channel 8 is then free";

  brel_stop_all_sounds();
  EXPECT_EQ(brel_sound_is_playing(another), 0) << "a stop of every channel detaches the sound too";
  EXPECT_EQ(another->channel, 15) << "the sound still names its old channel";
  for (csound *s : sounds) brel_destroy_sound(s);
  brel_destroy_sound(extra);
  brel_destroy_sound(another);
  brel_destroy_sound(nullptr);
  brel_play_sound(nullptr);
  EXPECT_EQ(brel_sound_is_playing(nullptr), 0);
}

TEST_F(PcmTest, WithoutADeviceNothingIsAttached) {
  brel_sound_inited = 0;
  csound *s = constant_sound(10, 1);
  brel_play_sound(s);
  EXPECT_EQ(s->channel, -1);
  csound_set_volume(s, 100);
  EXPECT_EQ(s->volume, 256) << "the volume is only stored while the device is open";
  brel_sound_inited = 1;
  csound_set_volume(s, 100);
  EXPECT_EQ(s->volume, 100);
  brel_destroy_sound(s);
}

TEST_F(PcmTest, DestroyingAPlayingSoundClearsItsChannelFirst) {
  csound *s = constant_sound(5000, 1234);
  brel_play_sound(s);
  ASSERT_EQ(s->channel, 8);
  EXPECT_EQ(render(100)[50], 1234);
  const int before = brel_items_created;
  brel_destroy_sound(s);
  EXPECT_EQ(brel_items_created, before - 1);
  EXPECT_EQ(ms0[8].sound, nullptr);
  EXPECT_EQ(render(100)[50], 0) << "the mixer never reads the freed samples";

  // A sound of no samples clears its channel at the next pass.
  csound *empty = brel_create_sound(0, 16);
  brel_play_sound(empty);
  ASSERT_EQ(ms0[8].sound, empty);
  render(10);
  EXPECT_EQ(ms0[8].sound, nullptr);
  EXPECT_EQ(brel_sound_is_playing(empty), 0);
  brel_destroy_sound(empty);
}

// A pod holding a sound and a synthesiser, saved and read back: both play
// on the mixer, and destroying the pod while they play leaves no object
// and no channel behind.
TEST_F(PcmTest, APodsSoundAndSynthesiserPlayAndGoWithThePod) {
  const int before = brel_items_created;
  std::string bytes;
  {
    cpod *pod = brel_create_pod(0);
    cpod_add_item(pod, CPOD_SOUND, constant_sound(3000, 2000));
    csynth *syn = brel_create_synth(4000);
    syn->node[0] = {};
    syn->node[0].kind = CSYNTH_GENERATOR;
    syn->node[0].waveform = SYNTH_SQUARE;
    syn->node[0].input[0].base = 441 << 16;
    syn->node[0].input[1].base = 0x8000;
    cpod_add_item(pod, CPOD_SYNTH, syn);
    cbuffer *out = brel_create_buffer(256);
    brel_save_pod_file("", pod, out);
    bytes.assign(reinterpret_cast<const char *>(out->data), size_t(out->length));
    brel_fclose(out);
    brel_destroy_pod(pod);
  }
  ASSERT_EQ(brel_items_created, before);

  cbuffer *h = brel_fopen_memory(bytes.data(), int32_t(bytes.size()));
  cpod *pod = brel_load_pod_file("", h);
  brel_fclose(h);
  ASSERT_NE(pod, nullptr);
  csound *sound = static_cast<csound *>(cpod_get_item(pod, 0, CPOD_SOUND));
  csynth *syn = static_cast<csynth *>(cpod_get_item(pod, 1, CPOD_SYNTH));
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(syn, nullptr);
  EXPECT_EQ(brel_items_created, before + 3);

  brel_synth_generate(syn, nullptr, 0);
  ASSERT_NE(syn->sound, nullptr);
  EXPECT_EQ(syn->sound->samples, 4000);
  EXPECT_EQ(brel_items_created, before + 4) << "the rendered sound is the synthesiser's";
  brel_play_sound(sound);
  brel_play_sound(syn->sound);
  EXPECT_EQ(sound->channel, 8);
  EXPECT_EQ(syn->sound->channel, 9);
  const std::vector<int16_t> out = render(1000);
  // 2000 from the sound plus the 441 Hz square (50 samples a cycle) at half
  // scale, +-16384, past its fade-in.
  EXPECT_EQ(out[310], 2000 + 16384);
  EXPECT_EQ(out[335], 2000 - 16384);

  brel_destroy_pod(pod);
  EXPECT_EQ(brel_items_created, before);
  for (const mixer_channel &c : ms0) EXPECT_EQ(c.sound, nullptr);
  render(100);
}

}  // namespace
