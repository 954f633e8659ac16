// The mixer and its oscillators, checked against values worked out by hand
// from the synthesis formulas: phase steps, the first samples of a note, the
// soft clip, the master volume, half rate, the effect registers, the fade-out
// of a finished note, and the mixer's pause, output hook, recording and
// history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/mem.h"
#include "sound/mixer.h"
#include "tests/sound/sound_support.h"

namespace {

TEST(Oscillator, PhaseStepOfAPitch) {
  struct step_case {
    double pitch;
    int32_t step;
  };
  // 440 Hz (pitch 33) is 880 Hz x 65536 / 22050 = 2615 halved for its octave.
  const step_case cases[] = {
      {0, 194},     {12, 388},  {33, 1307},
      {36, 1554},   {63, 7392}, {33.5, 1346},  // halfway to the next semitone: the two frequencies' mean
      {-200, 8},                               // the lowest step
      {200, 32768},                            // the highest
  };
  for (const step_case &k : cases)
    EXPECT_EQ(get_dx_for_note_fine(int32_t(k.pitch * 65536)), k.step) << "pitch " << k.pitch;
  EXPECT_EQ(get_dx_for_note(33), 1307);
  EXPECT_EQ(get_dx_for_note(57), 5230) << "integer pitches have no limits and double per octave";
}

TEST(Oscillator, EqualStepsMakeOneTriangleOfOneAndAHalfTimesTheHeight) {
  mixer_channel channel{};
  osc_state o{};
  o.waveform = 0;
  o.volume = 7 << 8;
  o.dx = o.dx2 = 512;
  o.phase2 = 12345;  // ignored: the secondary starts in phase with the primary
  int16_t out[TICK_SAMPLES];
  mix_osc_tick_new(&o, out, TICK_SAMPLES, &channel);
  EXPECT_EQ(*std::max_element(out, out + TICK_SAMPLES), 16128);
  EXPECT_EQ(out[0], -16128);
  EXPECT_EQ(o.phase, (183 * 512) & 0xFFFF);
}

TEST(Oscillator, SilenceRestartsThePhaseUnlessAnEchoRings) {
  mixer_channel channel{};
  osc_state o{};
  o.waveform = 3;
  o.dx = o.dx2 = 1000;
  o.phase = 777;
  int16_t out[TICK_SAMPLES];
  std::fill(out, out + TICK_SAMPLES, int16_t(1));
  mix_osc_tick_new(&o, out, TICK_SAMPLES, &channel);
  EXPECT_TRUE(std::all_of(out, out + TICK_SAMPLES, [](int16_t s) { return s == 0; }));
  EXPECT_EQ(o.phase, 0);

  // With an echo level the ring's tick two back comes through at half strength.
  channel.echo_level = 1;
  o.echo = 1;
  channel.ring_index = 3;
  for (int i = 0; i < TICK_SAMPLES; i++) channel.ring[1][i] = int16_t(100 * i);
  mix_osc_tick_new(&o, out, TICK_SAMPLES, &channel);
  EXPECT_EQ(out[7], 350);
  EXPECT_EQ(out[182], 9100);
}

// The older renderer, one oscillator function per waveform, draws what the
// renderer in use draws for every periodic waveform, shape flag, detune and
// echo; it has no noise, so waveform 6 leaves only the echo.
TEST(Oscillator, TheOlderRendererDrawsTheSameForEveryPeriodicWaveform) {
  mixer_channel channel{};
  for (int slot = 0; slot < 8; slot++)
    for (int i = 0; i < TICK_SAMPLES; i++)
      channel.ring[slot][i] = int16_t((slot + 1) * (i * 37 % 2001 - 1000));
  channel.ring_index = 5;
  int cases = 0;
  for (int waveform = 0; waveform < 8; waveform++)
    for (int alt = 0; alt < 2; alt++)
      for (int detune = 0; detune < 3; detune++)
        for (int echo = 0; echo < 3; echo++)
          for (int volume : {0, 3 << 8, 2240})
            for (int32_t dx2 : {1307, 1302, 2615}) {
              SCOPED_TRACE(testing::Message()
                           << "waveform " << waveform << " alt " << alt << " detune " << detune << " echo "
                           << echo << " volume " << volume << " dx2 " << dx2);
              osc_state o{};
              o.waveform = waveform;
              o.alt_shape = alt;
              o.detune = detune;
              o.echo = echo;
              channel.echo_level = echo;
              o.volume = o.env_volume = volume;
              o.dx = 1307;
              o.dx2 = dx2;
              o.phase = 40000;
              o.phase2 = 99999;
              osc_state old = o;
              int16_t want[TICK_SAMPLES], got[TICK_SAMPLES];
              std::fill(got, got + TICK_SAMPLES, int16_t(0x5A5A));
              mix_osc_tick_new(&o, want, TICK_SAMPLES, &channel);
              mix_osc_tick_old(&old, got, TICK_SAMPLES, &channel);
              if (waveform == 6) {
                // Silence, and the echo's half of the ring's tick over it.
                const int16_t *r = channel.ring[(channel.ring_index - (echo == 2 ? 4 : 2)) & 7];
                for (int i = 0; i < TICK_SAMPLES; i++) want[i] = int16_t(echo ? 2 * r[i] / 4 : 0);
              }
              ASSERT_TRUE(std::equal(want, want + TICK_SAMPLES, got));
              EXPECT_EQ(old.phase, o.phase);
              EXPECT_EQ(old.phase2, o.phase2);
              cases++;
            }
  EXPECT_EQ(cases, 8 * 2 * 3 * 3 * 3 * 3);
}

TEST(Oscillator, SteppedNoiseHoldsEachValueFor64MinusPitchSamples) {
  mixer_channel channel{};
  osc_state o{};
  o.waveform = 6;
  o.alt_noise = 1;
  o.volume = 5 << 8;
  o.pitch = 54 << 16;
  o.dx = o.dx2 = get_dx_for_note_fine(o.pitch);
  int16_t out[TICK_SAMPLES];
  mix_osc_tick_new(&o, out, TICK_SAMPLES, &channel);
  // A new value at every tenth sample (the first one is the empty "next").
  int changes = 0;
  for (int i = 11; i < TICK_SAMPLES; i++) {
    if (i % 10 != 0) {
      EXPECT_EQ(out[i], out[i - 1]) << "sample " << i;
    }
    if (out[i] != out[i - 1]) changes++;
  }
  EXPECT_GT(changes, 10) << "the held values are random";
  for (int16_t s : out) EXPECT_LE(std::abs(s), 6143 * 1920 / 2048);
}

TEST(Oscillator, RandomWalkNoiseStaysWithinItsLevel) {
  mixer_channel channel{};
  osc_state o{};
  o.waveform = 6;
  o.volume = 7 << 8;
  o.env_volume = 7 << 8;
  o.base_pitch = 60;
  o.dx = o.dx2 = get_dx_for_note_fine(60 << 16);
  int16_t out[TICK_SAMPLES];
  int distinct = 0;
  for (int t = 0; t < 50; t++) {
    mix_osc_tick_new(&o, out, TICK_SAMPLES, &channel);
    ASSERT_LE(std::abs(o.noise), 6143);
    distinct += out[0] != out[100];
  }
  EXPECT_GT(distinct, 25);
}

// The audio thread draws from its own generator: the main thread's sequence
// is the same whether or not noise plays.
TEST_F(SoundTest, NoiseLeavesTheMainGeneratorAlone) {
  brel_srand(99);
  const uint32_t expected = brel_rand();
  brel_srand(99);
  note(1, 0, 40, 6, 7);
  sfx(1).speed = 8;
  ASSERT_EQ(brel_play_sfx_ex(&sfx(1), 0, 0, cart.get(), -1), 0);
  render(2000);
  EXPECT_EQ(brel_rand(), expected);
}

// The first samples of a pitch-33 note of volume 5, after the silent tick
// that opens the first pass: each tick begins with a 64-sample cross-fade
// from the (silent) previous oscillator.
TEST_F(SoundTest, FirstSamplesOfANote) {
  struct sample_case {
    int waveform;
    int volume_word;
    std::vector<std::pair<int, int16_t>> samples;
  };
  const sample_case cases[] = {
      {0,
       256,
       {{0, 0},
        {1, -165},
        {2, -302},
        {10, -363},
        {25, 4474},
        {63, 290},
        {64, 1215},
        {100, -11258},
        {182, 5544}}},
      {3, 256, {{0, 0}, {1, -89}, {10, -899}, {63, -5668}, {64, -5758}, {100, 5758}, {182, 5758}}},
      // A master volume of 128 halves every sample after the sum.
      {3, 128, {{1, -45}, {63, -2834}, {64, -2879}, {100, 2879}}},
  };
  for (const sample_case &k : cases) {
    SetUp();
    cconfig.sound_volume = k.volume_word;
    note(0, 0, 33, k.waveform, 5);
    ASSERT_EQ(brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), -1), 0);
    const std::vector<int16_t> out = render(2 * TICK_SAMPLES);
    for (int i = 0; i < TICK_SAMPLES; i++) ASSERT_EQ(out[size_t(i)], 0) << "the start-up tick";
    for (const auto &[i, value] : k.samples)
      EXPECT_EQ(out[size_t(TICK_SAMPLES + i)], value)
          << "waveform " << k.waveform << " volume " << k.volume_word << " sample " << i;
  }
}

// A one-note sfx ends after its tick; the oscillator then fades out over 64
// samples and the channel falls silent.
TEST_F(SoundTest, AFinishedNoteFadesOutOver64Samples) {
  note(0, 0, 33, 3, 5);
  sfx(0).speed = 1;
  brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), -1);
  hear_start_up_tick();
  const std::vector<int16_t> out = render(3 * TICK_SAMPLES);
  EXPECT_EQ(ms0[0].sfx, nullptr);
  const std::pair<int, int16_t> fade[] = {{0, 5758},   {1, 5668},   {10, 4858},
                                          {20, -3958}, {40, -2159}, {63, 89}};
  for (const auto &[i, value] : fade) EXPECT_EQ(out[size_t(TICK_SAMPLES + i)], value) << "fade sample " << i;
  for (int i = TICK_SAMPLES + 64; i < 3 * TICK_SAMPLES; i++) ASSERT_EQ(out[size_t(i)], 0) << i;
}

// A volume option or configuration line above 256 plays exactly as loud as
// 256; the stored value stays as given.
TEST_F(SoundTest, VolumesAbove256PlayAsLoudAs256) {
  auto play = [&](int32_t sound_volume, int32_t music_volume) {
    SetUp();
    cconfig.sound_volume = sound_volume;
    cconfig.music_volume = music_volume;
    note(0, 0, 33, 3, 7);
    note(1, 0, 45, 3, 7);
    note(2, 0, 21, 0, 7);
    sfx(2).speed = 30;
    pattern(0, 2, 64, 64, 64);
    brel_play_kirna_song(cart.get(), 0, 0);
    brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 1);
    brel_play_sfx_ex(&sfx(1), 0, 0, cart.get(), 2);
    std::vector<int16_t> out = render(4 * TICK_SAMPLES);
    EXPECT_EQ(cconfig.sound_volume, sound_volume);
    EXPECT_EQ(cconfig.music_volume, music_volume);
    return out;
  };
  const std::vector<int16_t> unity = play(256, 256);
  ASSERT_NE(*std::max_element(unity.begin(), unity.end()), 0);
  const int32_t loud[][2] = {{999, 256}, {256, 999}, {70000, 70000}, {0x7FFFFFFF, 0x7FFFFFFF}};
  for (const auto &v : loud) EXPECT_EQ(play(v[0], v[1]), unity) << "sound " << v[0] << ", music " << v[1];
  const std::vector<int16_t> quiet = play(-5, -5);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t s) { return s == 0; })) << "below 0 is 0";
}

TEST(Mixer, SoftClipAtEverySum) {
  struct clip_case {
    int16_t a, b, sum;
  };
  const clip_case cases[] = {
      {30000, 30000, 31660}, {-30000, -30000, -31660}, {32767, 32767, 32767},
      {20000, 4575, 24575},  {20000, 4576, 24576},     {-20000, -4575, -24575},
  };
  for (const clip_case &k : cases) {
    int16_t dst[1] = {k.a};
    const int16_t src[1] = {k.b};
    mix_down(dst, src, 1);
    EXPECT_EQ(dst[0], k.sum) << k.a << " + " << k.b;
  }
}

// Every sample twice: the channel plays an octave lower, and its ticks
// advance half as fast.
TEST_F(SoundTest, HalfRateRepeatsEverySampleOfTheLane) {
  auto play = [&](int register_bits, int n) {
    SetUp();
    note(0, 0, 40, 1, 6);
    fx[0] = register_bits;
    brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 0);
    return render(n);
  };
  const std::vector<int16_t> normal = play(0, 2 * TICK_SAMPLES + 1);
  const std::vector<int16_t> slow = play(0x01, 4 * TICK_SAMPLES);
  for (int i = 0; i < 4 * TICK_SAMPLES; i++) ASSERT_EQ(slow[size_t(i)], normal[size_t(i / 2)]) << i;
  EXPECT_EQ(ms0[0].tick_pos, 2) << "732 samples at half rate render 367: the start-up tick and two more";
  play(0x00, 4 * TICK_SAMPLES);
  EXPECT_EQ(ms0[0].tick_pos, 3);
  play(0x02, 4 * TICK_SAMPLES);
  EXPECT_EQ(ms0[0].tick_pos, 3) << "lane 1's bit leaves lane 0 alone";
}

TEST_F(SoundTest, EffectRegistersCrushAndFilterTheLane) {
  // A square of +-5758 after the first 64 samples.
  struct register_case {
    const char *what;
    int reg, bits;
    std::vector<std::pair<int, int16_t>> samples;
  };
  const register_case cases[] = {
      {"crush to four magnitude bits", 2, 0x01, {{64, -4096}, {100, 4096}}},
      {"mask 0xF007", 2, 0x10, {{64, int16_t(-5758 & 0xF007)}, {100, 5758 & 0xF007}}},
      // Low-pass 12: each sample = (12 x previous + 4 x sample) / 16.
      {"low-pass 12", 3, 0x01, {{0, 0}, {1, -22}, {2, -61}}},
      {"low-pass 8", 3, 0x10, {{1, -44}, {2, -111}}},
      {"low-pass 15", 3, 0x11, {{1, -5}, {2, -15}}},
  };
  for (const register_case &k : cases) {
    SetUp();
    hear_start_up_tick();
    note(0, 0, 33, 3, 5);
    fx[k.reg] = k.bits;
    brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 0);
    const std::vector<int16_t> out = render(TICK_SAMPLES);
    for (const auto &[i, value] : k.samples) EXPECT_EQ(out[size_t(i)], value) << k.what << ", sample " << i;
  }
}

TEST_F(SoundTest, EchoRegisterAddsTheTickFourBack) {
  hear_start_up_tick();
  // Note 0 loud, notes 1-7 silent: with echo level 2 tick 4 repeats tick 0
  // at half strength (it holds no note of its own).
  note(0, 0, 33, 3, 5);
  sfx(0).speed = 1;
  for (int i = 1; i < 8; i++) note(0, i, 33, 3, 0);
  fx[1] = 0x01;
  brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 0);
  const std::vector<int16_t> out = render(6 * TICK_SAMPLES);
  EXPECT_EQ(out[4 * TICK_SAMPLES + 100], 5758 / 2);
  EXPECT_NE(ms0[0].sfx, nullptr) << "an echo keeps the sfx playing after its last audible note";
}

TEST_F(SoundTest, AnEffectSilencesTheMusicOfItsLane) {
  note(1, 0, 30, 3, 7);
  sfx(1).speed = 16;
  note(2, 5, 40, 3, 1);  // an effect that is silent for its first five notes
  sfx(2).speed = 16;
  pattern(0, 64, 64, 1, 64);
  brel_play_kirna_song(cart.get(), 0, 0);
  const std::vector<int16_t> music = render(400);
  EXPECT_NE(music[300], 0) << "the song plays on lane 2";
  ASSERT_EQ(brel_play_sfx_ex(&sfx(2), 0, 0, cart.get(), 2), 2);
  const std::vector<int16_t> out = render(400);
  for (int i = 0; i < 400; i++) ASSERT_EQ(out[size_t(i)], 0) << i;
}

TEST_F(SoundTest, PausedOrMismatchedDeviceGivesSilenceAndHoldsTheChannels) {
  note(0, 0, 33, 3, 5);
  sfx(0).speed = 16;
  brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 0);
  brel_state.paused = 1;
  EXPECT_EQ(render(500), std::vector<int16_t>(500, 0));
  brel_state.paused = 0;
  brel_state.audio_paused = 1;
  EXPECT_EQ(render(500), std::vector<int16_t>(500, 0));
  brel_state.audio_paused = 0;
  brel_state.audio_obtained = {44100, 2};
  EXPECT_EQ(render(500), std::vector<int16_t>(500, 0));
  EXPECT_EQ(ms0[0].tick_pos, 0) << "nothing advanced while held";
  brel_state.audio_obtained = {22050, 1};
  EXPECT_NE(render(500)[300], 0);
}

TEST_F(SoundTest, StereoAt44100WritesEverySampleFourTimes) {
  note(0, 0, 33, 3, 5);
  brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 0);
  brel_state.audio_requested = {44100, 2};
  brel_state.audio_obtained = {44100, 2};
  const std::vector<int16_t> out = render(4 * 300);  // 300 mixed samples: the start-up tick and 117
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[size_t(4 * (TICK_SAMPLES + 70) + i)], -5758) << i;
  EXPECT_EQ(ms0[0].tick_read, 117);
}

TEST_F(SoundTest, BuffersLongerThanAChannelAreMixedInParts) {
  note(0, 0, 33, 1, 5);
  sfx(0).speed = 255;
  brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 0);
  const std::vector<int16_t> whole = render(10000);
  SetUp();
  note(0, 0, 33, 1, 5);
  sfx(0).speed = 255;
  brel_play_sfx_ex(&sfx(0), 0, 0, cart.get(), 0);
  EXPECT_EQ(render_in(10000, 1000), whole) << "the device's buffer size does not change the sound";
}

TEST_F(SoundTest, PostMixHookAndRecordingSeeTheFinishedBuffer) {
  static std::vector<int> calls;
  calls.clear();
  brel_set_post_mix_func([](int16_t *samples, int count, int bytes) {
    calls.push_back(count);
    calls.push_back(bytes);
    samples[0] = 1234;  // the hook may add to the output
  });
  brel_audio_rec();
  render(300);
  render(200);
  cbuffer *rec = brel_audio_end();
  render(100);
  EXPECT_EQ(calls, (std::vector<int>{300, 600, 200, 400, 100, 200}));
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->length, 1000) << "500 samples recorded, none after the end";
  int16_t first;
  std::memcpy(&first, rec->data, 2);
  EXPECT_EQ(first, 1234) << "the recording holds what the hook left";

  // A full recording stops growing rather than allocate on the audio thread.
  brel_audio_rec();
  const int32_t capacity = rec->capacity;
  render_in(capacity / 2 + 5000, 4000);
  EXPECT_EQ(brel_audio_end()->length, capacity);
  EXPECT_EQ(rec->capacity, capacity);
}

TEST_F(SoundTest, APcmSoundPlaysOverTheChannelAndClearsItWhenDone) {
  for (int loop : {0, 1}) {
    SetUp();
    csound *sound = brel_create_sound(300, 16);
    ASSERT_NE(sound, nullptr);
    sound->loop = loop;
    int16_t *samples = reinterpret_cast<int16_t *>(sound->data);
    for (int i = 0; i < 300; i++) samples[i] = int16_t(i + 1);
    brel_lock_audio();
    ms0[8].sound = sound;
    ms0[8].sfx = &sfx(0);
    ms0[8].song = cart.get();
    brel_unlock_audio();
    cconfig.console_audio = 0;  // all sixteen channels are heard
    const std::vector<int16_t> out = render(400);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[299], 300);
    EXPECT_EQ(out[300], loop ? 1 : 0) << "loop " << loop;
    render(10);
    if (loop) {
      EXPECT_EQ(ms0[8].sound, sound) << "a looping sound never clears its channel";
    } else {
      EXPECT_EQ(ms0[8].sound, nullptr);
      EXPECT_EQ(ms0[8].sfx, nullptr);
      EXPECT_EQ(ms0[8].song, nullptr);
    }
    brel_stop_all_sounds();
    brel_destroy_sound(sound);
  }
}

// The state query picks the record of the tick being heard at a moment
// within the last buffer.
TEST_F(SoundTest, TheStateQueryAnswersTheTickHeardAtAMoment) {
  hear_start_up_tick();
  EXPECT_EQ(brel_get_kirna_mixer_state(0, 0)->sfx, nullptr) << "no tick rendered yet";
  note(0, 0, 33, 3, 5);
  sfx(0).speed = 2;
  brel_play_sfx_ex(&sfx(0), 3, 0, cart.get(), 0);
  render(4 * TICK_SAMPLES);  // 4 ticks, 5 records (one at the end)
  const int32_t start = ms0[0].history_t;
  ASSERT_EQ(ms0[0].history_count, 5);
  const kirna_mixer_state *first = brel_get_kirna_mixer_state(0, start - 1000);
  EXPECT_EQ(first->tick_pos, 6);
  EXPECT_EQ(first->note, 3);
  EXPECT_EQ(first->sfx, &sfx(0));
  // The buffer lasts 33 ms: a moment 17 ms in is record 2 of 0..4.
  EXPECT_EQ(brel_get_kirna_mixer_state(0, start + 17)->tick_pos, 8);
  EXPECT_EQ(brel_get_kirna_mixer_state(0, start + 100000)->tick_pos, 10) << "at most the last record";
  EXPECT_EQ(brel_get_kirna_mixer_state(16, start)->sfx, nullptr);
  EXPECT_EQ(brel_get_kirna_mixer_state(-1, start)->sfx, nullptr) << "-1 asks for music only";
}

}  // namespace
