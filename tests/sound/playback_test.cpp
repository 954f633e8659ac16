// Playing sound effects and songs: channel choice and stealing, starting and
// stopping, note effects and instruments, the end of an effect, the song's
// walk through its patterns, and the music fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/text.h"
#include "engine/video.h"
#include "sound/mixer.h"
#include "tests/sound/sound_support.h"

namespace {

// Puts a busy effect of the given speed on channel ch.
void busy_effect(kirna_cart *cart, int id, int speed, int ch) {
  cart->sfx[id].speed = speed;
  ASSERT_EQ(brel_play_sfx_ex(&cart->sfx[id], 0, 0, cart, ch), ch);
}

TEST_F(SoundTest, ChannelChoiceInConsoleMode) {
  struct choice_case {
    const char *what;
    int music_mask;
    int effects[4];  // speed of the effect on channel i, 0: free
    bool music;      // music plays on all four lanes
    int expected;
  };
  const choice_case cases[] = {
      {"the first lane free of effect and music", 0, {9, 0, 0, 0}, false, 1},
      {"music everywhere, mask 0: the first free effect channel", 0, {9, 9, 0, 0}, true, 2},
      {"the mask keeps the music's lanes", 0x7, {0, 0, 0, 0}, true, 3},
      {"steal the lowest speed, the higher channel on a tie", 0, {10, 5, 5, 20}, false, 2},
      {"mask 0xF, music on every lane, all effects busy: none", 0xF, {1, 2, 3, 4}, true, -1},
      {"a reserved lane's effect is not stolen", 0x1, {1, 9, 9, 9}, true, 3},
  };
  for (const choice_case &k : cases) {
    SetUp();
    mask = k.music_mask;
    if (k.music) {
      note(20, 0, 30, 3, 5);
      pattern(0, 20, 20, 20, 20);
      brel_play_kirna_song(cart.get(), 0, 0);
    }
    for (int i = 0; i < 4; i++)
      if (k.effects[i]) busy_effect(cart.get(), 30 + i, k.effects[i], i);
    EXPECT_EQ(brel_play_sfx_ex(&sfx(40), 0, 0, cart.get(), -1), k.expected) << k.what;
  }
}

TEST_F(SoundTest, ChannelChoiceWithoutConsoleModeUsesTheUpperEight) {
  cconfig.console_audio = 0;
  for (int i = 8; i < 16; i++) {
    sfx(i).speed = 20 - i;  // channel 15 holds the lowest speed
    EXPECT_EQ(brel_play_sfx_ex(&sfx(i), 0, 0, cart.get(), -1), i);
  }
  EXPECT_EQ(brel_play_sfx_ex(&sfx(40), 0, 0, cart.get(), -1), 15) << "the lowest speed is stolen";
  EXPECT_EQ(brel_play_sfx_ex(nullptr, 0, 0, cart.get(), -1), -1);
  for (int i = 0; i < 16; i++) EXPECT_EQ(brel_get_kirna_channel_sfx(i), nullptr) << "-1 stops all sixteen";
}

TEST_F(SoundTest, StartingAndStoppingEffects) {
  sfx(5).speed = 4;
  EXPECT_EQ(brel_play_sfx_ex(&sfx(5), 8, 0, cart.get(), 3), 3);
  EXPECT_EQ(brel_get_sfx_playing_note(&sfx(5)), 8) << "before its first tick";
  EXPECT_EQ(ms0[3].tick_pos, 32);
  EXPECT_EQ(ms0[3].end_count, -4) << "no note count: never ends by count";
  EXPECT_EQ(ms0[3].console_index, 3);
  EXPECT_EQ(brel_play_sfx_ex(&sfx(5), 0, 2, cart.get(), 12), 12);
  EXPECT_EQ(ms0[12].end_count, 8);
  EXPECT_EQ(brel_play_sfx_ex(&sfx(5), 0, 2, cart.get(), 16), -1);
  EXPECT_EQ(brel_play_sfx_ex(&sfx(5), 0, 2, cart.get(), -2), -1);
  EXPECT_EQ(brel_play_sfx_ex(&sfx(5), 0, 0x7FFFFFFF, cart.get(), 1), 1) << "a huge count saturates";
  EXPECT_EQ(ms0[1].end_count, 0x7FFFFFFF);

  brel_stop_sfx(&sfx(5));
  for (int ch : {1, 3, 12})
    EXPECT_EQ(brel_get_kirna_channel_sfx(ch), nullptr) << "stopped on every channel " << ch;
  EXPECT_EQ(brel_get_sfx_playing_note(&sfx(5)), -1);

  brel_play_sfx_ex(&sfx(6), 0, 0, cart.get(), 2);
  brel_play_sfx_ex(nullptr, 0, 0, cart.get(), 2);
  EXPECT_EQ(brel_get_kirna_channel_sfx(2), nullptr);
  brel_play_sfx_ex(&sfx(6), 0, 0, cart.get(), 2);
  brel_release_looping_kirna_channel(2);
  EXPECT_EQ(ms0[2].loop_hold, 0);
  brel_release_looping_kirna_channel(99);
  EXPECT_EQ(brel_play_sfx(&sfx(6), cart.get()), 0);
  EXPECT_EQ(ms0[0].end_count, 32 * 1) << "the boot form plays the whole length";
  EXPECT_EQ(brel_get_kirna_channel_sfx(2), nullptr) << "and first stops the sfx elsewhere";
}

TEST_F(SoundTest, WhenAnEffectEnds) {
  // Renders channel 0 a tick at a time; the tick count after which its sfx
  // ended, or -1 when it plays on for 400 ticks.
  auto ticks_until_end = [&] {
    for (int t = 1; t <= 400; t++) {
      render(TICK_SAMPLES);
      if (!ms0[0].sfx) return t;
    }
    return -1;
  };
  struct end_case {
    const char *what;
    void (*make)(kirna_sfx &);
    int count;     // notes asked for (0: no end by count)
    bool release;  // the loop is released at once
    int ticks;     // when it ends, -1 not within 400 ticks
  };
  const end_case cases[] = {
      {"second note silent, speed 1: after the first tick",
       [](kirna_sfx &s) {
         s.speed = 1;
         s.notes[0] = {33, 0, 5, 0, 0};
       },
       0, false, 1},
      {"ends after its last audible note",
       [](kirna_sfx &s) {
         s.speed = 3;
         s.notes[4] = {33, 0, 5, 0, 0};
       },
       0, false, 15},
      {"a loop start without loop end is its length",
       [](kirna_sfx &s) {
         s.speed = 2;
         s.loop_start = 3;
         for (sfx_note &n : s.notes) n = {33, 0, 5, 0, 0};
       },
       0, false, 6},
      {"a note count ends it",
       [](kirna_sfx &s) {
         s.speed = 2;
         for (sfx_note &n : s.notes) n = {33, 0, 5, 0, 0};
       },
       5, false, 10},
      {"an echo plays on to the end of its notes",
       [](kirna_sfx &s) {
         s.speed = 1;
         s.filter_flags = 3 << 3;  // echo digit 1
         s.notes[0] = {33, 0, 5, 0, 0};
       },
       0, false, 32},
      {"a slide into the next note keeps it playing",
       [](kirna_sfx &s) {
         s.speed = 1;
         s.notes[0] = {33, 0, 5, 0, 0};
         s.notes[1] = {33, 0, 0, 1, 0};
       },
       0, false, 2},
      {"a loop plays for ever",
       [](kirna_sfx &s) {
         s.speed = 1;
         s.loop_start = 0;
         s.loop_end = 2;
         s.notes[0] = {33, 0, 5, 0, 0};
       },
       0, false, -1},
      {"a released loop plays to note 31 and then holds its channel",
       [](kirna_sfx &s) {
         s.speed = 1;
         s.loop_start = 0;
         s.loop_end = 2;
         s.notes[0] = {33, 0, 5, 0, 0};
       },
       0, true, -1},
      {"a released loop started with a count ends by it",
       [](kirna_sfx &s) {
         s.speed = 1;
         s.loop_start = 0;
         s.loop_end = 2;
       },
       40, true, 40},
  };
  for (const end_case &k : cases) {
    SetUp();
    hear_start_up_tick();
    k.make(sfx(1));
    ASSERT_EQ(brel_play_sfx_ex(&sfx(1), 0, k.count, cart.get(), 0), 0);
    if (k.release) brel_release_looping_kirna_channel(0);
    EXPECT_EQ(ticks_until_end(), k.ticks) << k.what;
    if (k.release && k.count == 0) {
      EXPECT_EQ(ms0[0].tick_pos, 400) << "the released loop ran on past its end";
    }
  }
}

// A held loop wraps from the last tick of its last note straight back to
// the first tick of its first: it repeats every (end - start) x speed ticks,
// never plays a tick of the note at its end, and never plays one tick more.
TEST_F(SoundTest, AHeldLoopRepeatsWithItsExactPeriod) {
  struct period_case {
    const char *what;
    int speed, loop_start, loop_end, offset;
    const char *notes;  // the note each tick plays, tick by tick
  };
  const period_case cases[] = {
      {"two notes at speed 1", 1, 0, 2, 0, "010101010101010101010101"},
      {"three notes at speed 3 after two before the loop", 3, 2, 5, 0, "000111222333444222333444222333444"},
      {"a loop of one note", 2, 4, 5, 0, "0011223344444444444444"},
      {"started inside the loop", 2, 1, 4, 3, "33112233112233112233"},
  };
  for (const period_case &k : cases) {
    SetUp();
    hear_start_up_tick();
    kirna_sfx &s = sfx(1);
    s.speed = k.speed;
    s.loop_start = k.loop_start;
    s.loop_end = k.loop_end;
    for (sfx_note &n : s.notes) n = {33, 0, 5, 0, 0};
    ASSERT_EQ(brel_play_sfx_ex(&s, k.offset, 0, cart.get(), 0), 0) << k.what;
    std::string heard;
    for (size_t t = 0; t < std::strlen(k.notes); t++) {
      heard += char('0' + brel_get_sfx_playing_note(&s));
      render(TICK_SAMPLES);
    }
    EXPECT_EQ(heard, k.notes) << k.what;
  }
}

TEST_F(SoundTest, NoteEffectsShapePitchVolumeAndStep) {
  struct effect_case {
    const char *what;
    int effect;
    int speed;
    int pos;  // tick position
    int fx0;  // register 0x5F40
    int32_t pitch, volume, dx;
  };
  const int32_t dx36 = get_dx_for_note_fine(36 << 16);
  const effect_case cases[] = {
      {"plain", 0, 4, 6, 0, 36 << 16, 1792, dx36},
      // Note 1 slides from note 0 (pitch 24, volume 3) over the note's ticks.
      {"slide, halfway", 1, 4, 6, 0, 30 << 16, (768 + 1792) / 2, get_dx_for_note_fine(30 << 16)},
      {"fade in", 4, 4, 5, 0, 36 << 16, 1792 / 4, dx36},
      {"fade out", 5, 4, 5, 0, 36 << 16, 1792 * 3 / 4, dx36},
      {"drop", 3, 4, 6, 0, 36 << 16, 1792, dx36 * 2 / 4},
      {"vibrato, step 3", 2, 4, 6, 0, 36 << 16, 1792, (dx36 * 129) >> 7},
      {"vibrato, step 6", 2, 8, 12, 0, 36 << 16, 1792, (dx36 * 126) >> 7},
      // Arpeggios step through the four-note group 0..3 (24, 36, 48, 12).
      {"fast arpeggio", 6, 4, 4, 0, 48 << 16, 1792, get_dx_for_note_fine(48 << 16)},
      {"slow arpeggio, slow sfx", 7, 10, 10, 0, 36 << 16, 1792, dx36},
      {"register: an octave lower", 0, 4, 6, 0x10, 24 << 16, 1792, get_dx_for_note_fine(24 << 16)},
  };
  for (const effect_case &k : cases) {
    SetUp();
    fx[0] = k.fx0;
    kirna_sfx &s = sfx(2);
    s.speed = k.speed;
    note(2, 0, 24, 0, 3);
    note(2, 1, 36, 0, 7, k.effect);
    note(2, 2, 48, 0, 7, k.effect);
    note(2, 3, 12, 0, 7, k.effect);
    brel_play_sfx_ex(&s, 0, 0, cart.get(), 0);
    mixer_channel &c = ms0[0];
    c.prev_pitch = 24;
    c.prev_volume = 3;
    c.tick_pos = k.pos;
    calculate_osc_state(&c, &c.osc);
    EXPECT_EQ(c.osc.pitch, k.pitch) << k.what;
    EXPECT_EQ(c.osc.volume, k.volume) << k.what;
    EXPECT_EQ(c.osc.dx, k.dx) << k.what;
  }
}

// A slide on the first note of an sfx, or of an instrument, starts from
// pitch 24 whatever the channel played before, and leaves the volume as it
// is: here from 24 up to 40 over four ticks.
TEST_F(SoundTest, ASlideOnAFirstNoteStartsFromPitch24) {
  const int32_t pitch_by_tick[4] = {24 << 16, 28 << 16, 32 << 16, 36 << 16};
  mixer_channel &c = ms0[0];

  sfx(4).speed = 4;
  note(4, 0, 40, 0, 5, 1);
  brel_play_sfx_ex(&sfx(4), 0, 0, cart.get(), 0);
  for (int k = 0; k < 4; k++) {
    c.prev_pitch = 60;
    c.prev_volume = 1;
    c.tick_pos = k;
    calculate_osc_state(&c, &c.osc);
    EXPECT_EQ(c.osc.pitch, pitch_by_tick[k]) << "sfx note 0, tick " << k;
    EXPECT_EQ(c.osc.volume, 5 << 8) << "sfx note 0, tick " << k;
  }

  // Instrument sfx 2 slides on its note 0; a custom note at pitch 24 plays
  // it at its own pitches.
  sfx(2).speed = 4;
  note(2, 0, 40, 1, 6, 1);
  sfx(9).speed = 8;
  note(9, 0, 24, 2, 7, 0, 128);
  brel_play_sfx_ex(&sfx(9), 0, 0, cart.get(), 0);
  for (int k = 0; k < 4; k++) {
    c.inst_prev_pitch = 60;
    c.inst_prev_volume = 1;
    c.tick_pos = k;
    c.inst_pos = k;
    calculate_osc_state(&c, &c.osc);
    EXPECT_EQ(c.osc.pitch, pitch_by_tick[k]) << "instrument note 0, tick " << k;
    EXPECT_EQ(c.osc.volume, 1536) << "instrument note 0, tick " << k;
  }
}

TEST_F(SoundTest, SfxFlagsDetuneBoostAndEcho) {
  kirna_sfx &s = sfx(3);
  s.speed = 4;
  note(3, 0, 36, 0, 4);
  struct flag_case {
    int flags, waveform;
    int32_t dx2_num;  // dx2 = dx x num / 256
    int32_t volume, echo, shape, noise;
  };
  const flag_case cases[] = {
      {0, 0, 256, 1024, 0, 0, 0},      {0, 7, 254, 1024, 0, 0, 0},      {1 << 3, 0, 193, 1280, 0, 0, 0},
      {2 << 3, 0, 384, 1280, 0, 0, 0}, {1 << 3, 7, 250, 1024, 0, 0, 0}, {2 << 3, 7, 508, 1024, 0, 0, 0},
      {1 << 3, 3, 255, 1280, 0, 0, 0}, {1 << 3, 6, 255, 1024, 0, 0, 0}, {6 << 3 | 6, 0, 256, 1024, 2, 1, 1},
  };
  for (const flag_case &k : cases) {
    s.filter_flags = k.flags;
    s.notes[0].waveform = k.waveform;
    mixer_channel &c = ms0[0];
    brel_play_sfx_ex(&s, 0, 0, cart.get(), 0);
    calculate_osc_state(&c, &c.osc);
    const int32_t dx = get_dx_for_note_fine(36 << 16);
    EXPECT_EQ(c.osc.dx2, dx * k.dx2_num / 256) << "flags " << k.flags << " waveform " << k.waveform;
    EXPECT_EQ(c.osc.volume, k.volume) << "flags " << k.flags << " waveform " << k.waveform;
    EXPECT_EQ(c.osc.echo, k.echo);
    EXPECT_EQ(c.osc.alt_shape, k.shape);
    EXPECT_EQ(c.osc.alt_noise, k.noise);
  }
}

TEST_F(SoundTest, CustomInstrumentsPlayRelativeToPitch24) {
  // Instrument sfx 2: notes 30 then 40, two ticks each, with vibrato.
  kirna_sfx &inst = sfx(2);
  inst.speed = 2;
  note(2, 0, 30, 1, 6, 2);
  note(2, 1, 40, 1, 6, 2);
  kirna_sfx &s = sfx(9);
  s.speed = 8;
  note(9, 0, 24, 2, 7, 0, 128);
  note(9, 1, 36, 2, 7, 2, 128);
  brel_play_sfx_ex(&s, 0, 0, cart.get(), 0);
  mixer_channel &c = ms0[0];
  struct step {
    int pos;
    int32_t pitch, volume, waveform;
  };
  // Pitch 24 plays the instrument at its own pitches; 36 an octave higher.
  const step steps[] = {{0, 30 << 16, 1536, 1}, {2, 40 << 16, 1536, 1}, {4, 0, 0, 0}, {8, 42 << 16, 1536, 1}};
  for (const step &k : steps) {
    c.tick_pos = k.pos;
    c.inst_pos = k.pos % 8;
    calculate_osc_state(&c, &c.osc);
    EXPECT_EQ(c.osc.waveform, k.waveform) << "pos " << k.pos;
    EXPECT_EQ(c.osc.volume, k.volume) << "pos " << k.pos;
    if (k.volume) {
      EXPECT_EQ(c.osc.pitch, k.pitch) << "pos " << k.pos;
    }
  }
  // Vibrato in both the note and the instrument's note swings twice as wide.
  c.tick_pos = 10;  // (10 >> 1) & 7 = 5
  c.inst_pos = 2;
  calculate_osc_state(&c, &c.osc);
  EXPECT_EQ(c.osc.dx, (get_dx_for_note_fine(c.osc.pitch) * 126) >> 7);
  c.prev_pitch = 0;
  c.tick_pos = 8;
  c.inst_pos = 3;
  calculate_osc_state(&c, &c.osc);
  EXPECT_EQ(c.inst_pos, 0) << "a new note of another pitch restarts its instrument";
}

// The older computation of a custom note: the instrument's note under the
// instrument position, relative to pitch 24 and at the note's share of its
// volume, in two slots used in turn.
TEST_F(SoundTest, InstrumentNotesInTwoAlternatingSlots) {
  sfx(3).speed = 2;
  note(3, 0, 30, 1, 7, 2);
  note(3, 1, 20, 4, 3, 5);
  sfx(4).speed = 1;
  sfx(4).loop_start = 1;  // a length of one note
  note(4, 0, 40, 2, 7);
  note(4, 1, 40, 2, 7);
  sfx(5).speed = 1;
  sfx(5).loop_start = 1;  // loops over notes 1..2
  sfx(5).loop_end = 3;
  note(5, 1, 10, 3, 7);
  note(5, 2, 50, 5, 7);
  struct inst_case {
    sfx_note custom;
    int32_t inst_pos;
    sfx_note want;
  };
  const inst_case cases[] = {
      {{24, 3, 7, 0, 128}, 0, {30, 1, 7, 2, 0}},   // pitch 24: the instrument's own pitch
      {{36, 3, 7, 0, 128}, 1, {42, 1, 7, 2, 0}},   // an octave up
      {{24, 3, 7, 0, 128}, 2, {20, 4, 3, 5, 0}},   // its second note
      {{24, 3, 3, 0, 128}, 3, {20, 4, 1, 5, 0}},   // volume 3 of 7 of its volume 3
      {{24, 3, 7, 0, 128}, 64, {24, 0, 0, 0, 0}},  // past its 32 notes: silent
      {{24, 4, 7, 0, 128}, 1, {24, 0, 0, 0, 0}},   // past its length of one note
      {{5, 4, 7, 0, 128}, 0, {21, 2, 7, 0, 0}},
      {{24, 5, 7, 0, 128}, 4, {10, 3, 7, 0, 0}},   // position 4 loops back to note 1
      {{60, 5, 7, 0, 128}, 2, {63, 5, 7, 0, 0}},   // the pitch stays within 0..63
      {{24, 13, 7, 0, 128}, 0, {40, 2, 7, 0, 0}},  // instrument 13 is taken as 7
  };
  mixer_channel c{};
  c.song = cart.get();
  note(7, 0, 40, 2, 7);
  for (const inst_case &k : cases) {
    c.inst_pos = k.inst_pos;
    const sfx_note *got = generate_sfx_inst_note(&c, k.custom);
    ASSERT_NE(got, nullptr);
    const sfx_note &w = k.want;
    EXPECT_EQ(std::vector<int32_t>({got->pitch, got->waveform, got->volume, got->effect, got->custom}),
              std::vector<int32_t>({w.pitch, w.waveform, w.volume, w.effect, w.custom}))
        << "pitch " << k.custom.pitch << " instrument " << k.custom.waveform << " at " << k.inst_pos;
  }
  c.inst_pos = 0;
  const sfx_note *first = generate_sfx_inst_note(&c, {24, 3, 7, 0, 128});
  const sfx_note *second = generate_sfx_inst_note(&c, {36, 3, 7, 0, 128});
  EXPECT_NE(first, second);
  EXPECT_EQ(first->pitch, 30) << "the previous note stays while the next is made";
  EXPECT_EQ(generate_sfx_inst_note(&c, {36, 3, 7, 0, 128}), first);

  c.song = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(generate_sfx_inst_note(&c, {24, 3, 7, 0, 128}), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no cart!\n");
}

// The queries that nothing in the player asks.
TEST_F(SoundTest, WhatPlaysAndHowTheMusicFades) {
  note(1, 0, 30, 3, 7);
  sfx(1).speed = 30;
  note(2, 0, 40, 3, 7);
  sfx(2).speed = 30;
  pattern(5, 1, 64, 64, 64);
  EXPECT_EQ(brel_any_sound_is_playing(), 0);
  EXPECT_EQ(brel_sfx_is_playing(&sfx(2)), 0);
  EXPECT_EQ(brel_sfx_is_playing(nullptr), 0);
  EXPECT_EQ(brel_kirna_song_is_playing(nullptr), -1);
  EXPECT_EQ(brel_music_get_fading_state(), 0);

  brel_play_sfx_ex(&sfx(2), 0, 0, cart.get(), 9);
  EXPECT_EQ(brel_sfx_is_playing(&sfx(2)), 1) << "on any of the sixteen channels";
  EXPECT_EQ(brel_any_sound_is_playing(), 1);
  brel_stop_sfx(&sfx(2));
  csound sound{};
  brel_lock_audio();
  ms0[12].sound = &sound;
  brel_unlock_audio();
  EXPECT_EQ(brel_any_sound_is_playing(), 1) << "a PCM sound counts";
  brel_stop_all_sounds();

  const auto other = std::make_unique<kirna_cart>();
  brel_play_kirna_song(cart.get(), 5, 1000);
  EXPECT_EQ(brel_kirna_song_is_playing(nullptr), 5);
  EXPECT_EQ(brel_kirna_song_is_playing(cart.get()), 5);
  EXPECT_EQ(brel_kirna_song_is_playing(other.get()), -1);
  EXPECT_EQ(brel_music_get_fading_state(), 1) << "fading in";
  fade_start_t = brel_get_time() - 1000;
  brel_update_music_fading();
  EXPECT_EQ(brel_music_get_fading_state(), 0) << "at full level";
  cmusic_stop(nullptr, 1000);
  EXPECT_EQ(brel_music_get_fading_state(), 2) << "fading out";
  brel_stop_kirna_song(nullptr);
  EXPECT_EQ(brel_music_get_fading_state(), 0) << "no song and no module: 0 whatever the fade";
}

// One line a channel on the back page, in the engine's second font.
TEST_F(SoundTest, ChannelLinesOnTheBackPage) {
  ASSERT_EQ(brel_text_init(), 0);
  brel_back_page = brel_create_bitmap(128, 128, 8);
  cbitmap *expected = brel_create_bitmap(128, 128, 8);
  sfx(1).speed = 4;
  brel_play_sfx_ex(&sfx(1), 0, 0, cart.get(), 2);
  pattern(0, 1, 64, 64, 64);
  brel_play_kirna_song(cart.get(), 0, 0);
  debug_kirna_channels();
  for (int ch = 0; ch < 16; ch++) {
    const char *state = ch == 2 ? "P - -4" : ch >= 4 && ch <= 7 ? "P S 128" : "- - 0";
    const std::string line = "chan " + std::to_string(ch) + " " + state;
    brel_draw_text(expected, line.c_str(), brel_font2, 0, 8 * ch);
  }
  for (int y = 0; y < 128; y++)
    ASSERT_TRUE(std::equal(expected->rows[y], expected->rows[y] + 128, brel_back_page->rows[y]))
        << "row " << y;
  brel_destroy_bitmap(expected);
  brel_destroy_bitmap(brel_back_page);
  brel_back_page = nullptr;
  brel_text_exit();
}

TEST_F(SoundTest, ASongWalksItsPatterns) {
  struct song_case {
    const char *what;
    int start;
    std::vector<std::pair<int, int>> patterns;  // pattern, flags
    std::vector<int> heard;                     // song_pattern after each pattern's end
  };
  const song_case cases[] = {
      {"on to the next, until an empty pattern", 0, {{0, 0}, {1, 0}}, {1, 2, 2}},
      {"the stop flag ends it", 0, {{0, 0}, {1, 4}}, {1, -1, -1}},
      {"loop back to the nearest loop start", 4, {{3, 1}, {4, 0}, {5, 2}}, {5, 3, 4, 5, 3}},
      {"loop back without a loop start goes to pattern 0", 1, {{0, 0}, {1, 0}, {2, 2}}, {2, 0, 1, 2, 0}},
      {"pattern 0 with loop back repeats itself", 0, {{0, 2}}, {0, 0, 0}},
      {"the last pattern ends the song at 64", 63, {{63, 0}}, {64, 64}},
  };
  for (const song_case &k : cases) {
    SetUp();
    hear_start_up_tick();
    for (int id : {1, 2, 3}) {
      sfx(id).speed = 1;
      sfx(id).loop_start = 2;  // two notes long: two ticks a pattern
      note(id, 0, 30, 3, 5);
    }
    for (auto [p, flags] : k.patterns) pattern(p, 1, 2, 3, 65, flags);
    brel_play_kirna_song(cart.get(), k.start, 0);
    EXPECT_EQ(brel_state.song_pattern, k.start);
    EXPECT_EQ(brel_state.pattern_advance_count, 0);
    std::vector<int> heard;
    for (size_t i = 0; i < k.heard.size(); i++) {
      render(2 * TICK_SAMPLES);
      heard.push_back(brel_state.song_pattern);
    }
    EXPECT_EQ(heard, k.heard) << k.what;
    const bool playing = ms0[4].is_music;
    EXPECT_EQ(brel_music_is_playing(), playing ? 1 : 0) << k.what;
  }
  EXPECT_EQ(brel_state.pattern_advance_count, 1) << "four lanes moved on in one buffer: one advance";
}

TEST_F(SoundTest, SongChannelsAndQueries) {
  hear_start_up_tick();
  sfx(7).speed = 3;
  sfx(8).speed = 5;
  sfx(8).loop_end = 4;  // loops: the non-looping lane decides the length
  pattern(2, 8, 70, 7, 64);
  brel_play_kirna_song(cart.get(), 2, 0);
  EXPECT_EQ(get_pattern_ticks_length(cart.get(), 2), 96);
  EXPECT_EQ(ms0[4].sfx, &sfx(8));
  EXPECT_EQ(ms0[5].sfx, nullptr) << "a silent id plays nothing";
  EXPECT_TRUE(ms0[5].is_music);
  EXPECT_EQ(ms0[6].sfx, &sfx(7));
  EXPECT_EQ(ms0[6].console_index, 2);
  EXPECT_EQ(ms0[6].end_count, 96);
  EXPECT_EQ(brel_music_is_playing(), 1);
  render(10 * TICK_SAMPLES);
  EXPECT_EQ(brel_get_kirna_song_ticks(), 10);
  pattern(3, 8, 64, 64, 64);  // every lane loops: the longest 32 x speed
  EXPECT_EQ(get_pattern_ticks_length(cart.get(), 3), 160);
  pattern(3, 64, 65, 200, -1);
  EXPECT_EQ(get_pattern_ticks_length(cart.get(), 3), 0);
  brel_play_kirna_song(cart.get(), 3, 0);
  EXPECT_EQ(brel_music_is_playing(), 0) << "an empty first pattern stops the old song and plays nothing";
  brel_play_kirna_song(cart.get(), 2, 0);
  brel_stop_kirna_song(cart.get());
  EXPECT_EQ(brel_music_is_playing(), 0);
}

TEST_F(SoundTest, MusicFadesInAndOut) {
  // The engine's clock stands still (the test clock, never moved on), so a
  // fade is read exactly where the test puts its start, however long the
  // calls between take on a busy machine.
  cconfig.test_clock = 1;
  sfx(1).speed = 30;
  note(1, 0, 30, 3, 7);
  pattern(0, 1, 64, 64, 64);
  brel_play_kirna_song(cart.get(), 0, 0);
  EXPECT_EQ(fade_vol, 0x10000) << "no fade: full level at once";

  cmusic_stop(nullptr, 1000);
  fade_start_t = brel_get_time() - 250;
  brel_update_music_fading();
  EXPECT_NEAR(fade_vol, 0xC000, 0x10000 / 100) << "a quarter of the way down";
  // Music channels are scaled by the level.
  calculate_osc_state(&ms0[4], &ms0[4].osc);
  EXPECT_EQ(ms0[4].osc.volume, (256 * ((1792 * (fade_vol >> 8)) / 256)) / 256);
  fade_start_t = brel_get_time() - 1000;
  brel_update_music_fading();
  EXPECT_EQ(fade_vol, 0);
  EXPECT_EQ(brel_music_is_playing(), 0) << "the music stops when the fade reaches 0";
  EXPECT_FALSE(ms0[4].is_music);

  brel_play_kirna_song(cart.get(), 0, 2000);
  EXPECT_LT(fade_vol, 0x10000 / 10) << "a fade in starts near silence";
  fade_start_t = brel_get_time() - 1000;
  brel_update_music_fading();
  EXPECT_NEAR(fade_vol, 0x8000, 0x10000 / 100);
  cmusic_stop(nullptr, 0);
  EXPECT_EQ(brel_music_is_playing(), 0);
  cconfig.test_clock = 0;
}

// A cart that goes away leaves no pointer to itself in the mixer.
TEST_F(SoundTest, ForgettingACartClearsEveryChannelThatNamesIt) {
  note(1, 0, 30, 3, 7);
  sfx(1).speed = 1;
  brel_play_sfx_ex(&sfx(1), 0, 0, cart.get(), 0);
  render(3 * TICK_SAMPLES);  // the effect ends; its channel keeps the owner
  ASSERT_EQ(ms0[0].sfx, nullptr);
  ASSERT_EQ(ms0[0].song, cart.get());
  pattern(0, 1, 1, 1, 1);
  brel_play_kirna_song(cart.get(), 0, 0);
  brel_stop_kirna_song(cart.get());
  for (int i = 0; i < MIX_CHANNELS; i++) EXPECT_NE(ms0[i].song, cart.get()) << i;
}

// Whatever bytes a cart holds in its sound effects, patterns and registers,
// the mixer renders within its buffers and keeps its records in range; the
// sanitizers of the test build catch any reach past them.
TEST_F(SoundTest, HostileSoundDataKeepsTheMixerWithinItsBounds) {
  brel_rng rng;
  brel_rng_seed(&rng, 1234);
  auto pick = [&](uint32_t n) { return int32_t(brel_rng_random(&rng, n)); };
  for (int round = 0; round < 20; round++) {
    SetUp();
    for (kirna_sfx &s : cart->sfx) {
      s.filter_flags = pick(256) & 0xFE;
      s.speed = pick(256);
      s.loop_start = pick(256);
      s.loop_end = pick(256);
      for (sfx_note &n : s.notes) n = {pick(64), pick(8), pick(8), pick(8), pick(2) * 128};
    }
    for (int p = 0; p < KIRNA_PATTERNS; p++)
      pattern(p, pick(256), pick(256), pick(256), pick(256), pick(256));
    for (int32_t &r : fx) r = pick(256);
    mask = pick(16);
    cconfig.console_audio = pick(2);
    for (int k = 0; k < 12; k++) {
      brel_play_sfx_ex(&sfx(pick(64)), pick(40) - 4, pick(70) - 5, cart.get(), pick(18) - 1);
      if (k % 4 == 0) brel_play_kirna_song(cart.get(), pick(64), pick(300));
      render(1 + pick(4096));
      for (const mixer_channel &c : ms0) {
        ASSERT_LE(c.tick_read, TICK_SAMPLES);
        ASSERT_GE(c.ring_index, 0);
        ASSERT_LT(c.ring_index, 8);
        ASSERT_LE(c.history_count, HISTORY_RECORDS);
        ASSERT_LE(std::abs(c.osc.noise), 6143);
        ASSERT_TRUE(!c.sfx || (c.sfx >= cart->sfx && c.sfx < cart->sfx + KIRNA_SFX));
      }
    }
  }
}

}  // namespace
