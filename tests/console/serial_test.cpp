// Serial channels as a cart drives them: the GPIO stream replayed into the
// GPIO page at the frame's end, the loopback pair, the PCM queue and its
// mixer, the parameter texts and the channel numbers outside the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/api.h"
#include "console/gpio.h"
#include "console/run.h"
#include "console/serial.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "tests/console/machine_support.h"
#include "tests/console/script_support.h"

namespace {

// A fresh machine running as a cart program, with a script state.
struct serial_cart : fresh_machine, cart_script {
  serial_cart() {
    pstate.machine_state = MACHINE_RUNNING;
    pstate.running_is_cart = 1;
    cconfig.sound_volume = 256;
    brel_state.audio_paused = 0;
  }
  void ok(const std::string &src) { ASSERT_EQ(run(src), LUA_OK) << src << ": " << error; }
};

void poke_bytes(int32_t address, std::initializer_list<int> bytes) {
  for (int b : bytes) kirna_poke(&pstate, pstate.ram_cart, address++, b);
}
int32_t peek_byte(int32_t address) { return kirna_peek(&pstate, pstate.ram_cart, address); }

// ---- GPIO stream ---------------------------------------------------------------------

TEST(Serial, GpioBytesReachThePageOnlyWhenTheFrameEnds) {
  struct transfer {
    int32_t channel, address, bits;
  };
  struct gpio_case {
    const char *name;
    std::vector<transfer> transfers;
    int32_t pin, expected;
  };
  const std::vector<gpio_case> cases = {
      {"two bytes on one channel: the last one stays", {{0, 0x4300, 8}, {0, 0x4301, 8}}, 0, 0xA5},
      {"four bits: only the low half", {{3, 0x4302, 4}}, 3, 0x0C},
      {"channel 1, 2, 1: three records", {{1, 0x4300, 8}, {2, 0x4301, 8}, {1, 0x4302, 16}}, 1, 0x7E},
      {"bits continue across calls", {{5, 0x4300, 4}, {5, 0x4301, 4}}, 5, 0x5A},
      {"bytes after half a byte: the last one half full", {{8, 0x4300, 4}, {8, 0x4301, 16}}, 8, 0x03},
      {"a byte count on 255 between records", {{6, 0x4300, 8}, {255, 0x4300, 800}, {6, 0x4302, 8}}, 6, 0x3C},
      {"channel 130 leaves pin 2 alone", {{2, 0x4300, 8}, {130, 0x4301, 8}}, 2, 0x5A},
      {"a transfer of 80000 bits spans several records", {{4, 0x8000, 80000}}, 4, 0x99},
  };
  for (const gpio_case &c : cases) {
    fresh_machine m;
    poke_bytes(0x4300, {0x5A, 0xA5, 0x3C, 0x7E});
    kirna_poke(&pstate, pstate.ram_cart, 0x8000 + 9999, 0x99);
    kirna_poke(&pstate, pstate.ram_cart, 0x5F80 + c.pin, 0x11);
    for (const transfer &t : c.transfers)
      EXPECT_EQ(write_to_serial_channel(t.channel, t.address, t.bits), t.bits) << c.name;
    EXPECT_EQ(peek_byte(0x5F80 + c.pin), 0x11) << c.name << ": before the frame's end";
    serial_end_frame();
    EXPECT_EQ(peek_byte(0x5F80 + c.pin), c.expected) << c.name;
    EXPECT_EQ(gpio_read(c.pin), c.expected) << c.name;
    kirna_poke(&pstate, pstate.ram_cart, 0x5F80 + c.pin, 0x22);
    serial_end_frame();
    EXPECT_EQ(peek_byte(0x5F80 + c.pin), 0x22) << c.name << ": the stream was cleared";
  }
}

TEST(Serial, FullGpioStreamDropsTheOpenRecordAndRecovers) {
  fresh_machine m;
  kirna_poke(&pstate, pstate.ram_cart, 0x4300, 0x42);
  // Whole 32 KiB transfers on alternating channels fill the 256 KiB stream.
  int32_t refused_at = -1;
  for (int i = 0; i < 10 && refused_at < 0; i++)
    if (write_to_serial_channel(i & 1, 0x8000, 0x8000 * 8) == 0) refused_at = i;
  EXPECT_EQ(refused_at, 7);
  ASSERT_EQ(status_messages.size(), 1u);
  EXPECT_EQ(status_messages[0], "serial buffer overflow @1000");
  EXPECT_EQ(write_to_serial_channel(9, 0x4300, 8), 8) << "a byte still fits after the refusal";
  serial_end_frame();
  EXPECT_EQ(gpio_read(9), 0x42);
  EXPECT_EQ(write_to_serial_channel(1, 0x4300, 0x8000 * 8), 0x8000 * 8) << "the next frame starts empty";
}

// A byte count on channel 255 is whole once written: an overflow after it
// keeps its two bytes, so the walk at the frame's end finds the records that
// follow.
TEST(Serial, AnOverflowAfterAByteCountKeepsTheRecordsInStep) {
  fresh_machine m;
  serial_init_runtime();  // a program starts: an empty stream
  kirna_poke(&pstate, pstate.ram_cart, 0x4300, 0x42);
  for (int i = 0; i < 7; i++) ASSERT_EQ(write_to_serial_channel(i & 1, 0x8000, 0x8000 * 8), 0x8000 * 8) << i;
  EXPECT_EQ(write_to_serial_channel(255, 0x4300, 8), 8);
  EXPECT_EQ(write_to_serial_channel(0, 0x8000, 0x8000 * 8), 0) << "refused: the stream is full";
  EXPECT_EQ(write_to_serial_channel(2, 0x4300, 8), 8);
  serial_end_frame();
  EXPECT_EQ(gpio_read(2), 0x42);
}

// ---- Loopback and other channels -----------------------------------------------------

TEST(Serial, LoopbackStoresTheBytesAgainAndForeignChannelsAreRefused) {
  serial_cart c;
  c.ok("poke(0x8000, 1, 2, 3) pset(0, 0, 12) pset(1, 0, 7)");
  expect_results(
      c, {
             {"serial(0x100, 0x8000, 3)", "3"},
             {"serial(0x101, 0x6000, 1), pget(0, 0), pget(1, 0)", "1, 12, 7"},
             {"peek(0x8000, 3)", "1, 2, 3"},
             {"serial(0x100, 0x8000, 1, 3)", "3"},
             {"serial(0x804, 0x8000, 4)", "0"},
             {"serial(0x1000, 0x8000, 4), serial(-1, 0x8000, 4), serial(0x7fff, 0x8000, 4)", "0, 0, 0"},
             {"serial(0x100, 0x8000, 0), serial(0x100, 0x8000, 4, 0)", "0, 0"},
         });
  // The loopback charges a unit per 64 bits transferred, as every channel.
  EXPECT_EQ(c.units("serial(0x100, 0x8000, 64)"), 8);
  // Repeats stop after a second of the CPU budget (4,194,304 units): 1025
  // of the 32767 asked for.
  EXPECT_EQ(c.units("serial(0x100, 0x8000, 0x7fff, 0x7fff)"), 1025 * (0x7FFF * 8) / 64);
  EXPECT_EQ(serial_channel_parameters(0x1000), nullptr);
  EXPECT_EQ(serial_channel_parameters(-1), nullptr);
  c.ok("serial(0x1000, \"freq:5\") serial(-3, \"leds:1\")");
  EXPECT_EQ(serial_channel_parameters(0x1000), nullptr) << "no record outside the table";
}

TEST(Serial, ParameterTextsSetTheRecordUntilTheFirstTransfer) {
  serial_cart c;
  // Records live as long as the process, and a program start zeroes them
  // rather than removing them: the cases take nine channels of page 2 that
  // no earlier test (nor an earlier run of this one) gave a record.
  int32_t base = 0x200;
  auto unused = [](int32_t from) {
    for (int32_t ch = from; ch < from + 9; ch++)
      if (serial_channel_parameters(ch)) return false;
    return true;
  };
  while (base < 0x2F0 && !unused(base)) base += 0x10;
  ASSERT_TRUE(unused(base)) << "no nine channels of page 2 without a record";
  struct param_case {
    int32_t channel;
    const char *text;
    int32_t freq, dma, brightness, leds, invert;
  };
  const param_case cases[] = {
      {base, "leds:64 brightness:200", 800000, 10, 200, 64, 0},
      {base + 1, "1200", 1200, 10, 55, 0, 0},
      {base + 2, "a", 800000, 10, 55, 0, 0},  // the numeric form without a number
      {base + 3, "  dma:3 freq:-7 invert:1", -7, 3, 55, 0, 1},
      {base + 4, "dma:3 leds 64 brightness:9", 800000, 3, 55, 0, 0},  // a word without a colon ends the text
      {base + 5, "colour:4 DMA:5 dma:6", 800000, 6, 55, 0, 0},        // unknown keys are skipped
      {base + 6, "freq:99999999999", 0x7FFFFFFF, 10, 55, 0, 0},
      {base + 7, "", 800000, 10, 55, 0, 0},
  };
  for (const param_case &p : cases) {
    set_serial_parameters(p.channel, p.text);
    const serial_channel_record *r = serial_channel_parameters(p.channel);
    ASSERT_NE(r, nullptr) << p.text;
    EXPECT_EQ(r->channel, p.channel) << p.text;
    EXPECT_EQ(r->high_byte, 2) << p.text;
    EXPECT_EQ(r->type, 0x100800) << p.text;
    EXPECT_EQ(r->freq, p.freq) << p.text;
    EXPECT_EQ(r->dma, p.dma) << p.text;
    EXPECT_EQ(r->brightness, p.brightness) << p.text;
    EXPECT_EQ(r->leds, p.leds) << p.text;
    EXPECT_EQ(r->invert, p.invert) << p.text;
  }
  // A long word is read no further than its first 1023 characters.
  set_serial_parameters(base + 8, (std::string(2000, 'x') + ":1 leds:5").c_str());
  EXPECT_EQ(serial_channel_parameters(base + 8)->leds, 0);
  const std::string ch = std::to_string(base);
  EXPECT_EQ(c.results("serial(" + ch + ", 0x4300, 1)"), "0");
  c.ok("serial(" + ch + ", \"leds:1\")");
  EXPECT_EQ(serial_channel_parameters(base)->leds, 64) << "written channels keep their parameters";
  EXPECT_EQ(serial_channel_parameters(base)->written, 1);
  serial_init_runtime();  // a program start zeroes every record
  EXPECT_EQ(serial_channel_parameters(base)->freq, 0);
  EXPECT_EQ(serial_channel_parameters(base)->written, 0);
}

// ---- PCM channel ---------------------------------------------------------------------

// Mixes count samples of value base and returns them.
std::vector<int16_t> mix(int count, int16_t base = 0) {
  std::vector<int16_t> samples(size_t(count), base);
  mix_serial_sound_buffer(samples.data(), count, count * 2);
  return samples;
}

TEST(Serial, PcmQueueKeepsAtMost2048BytesAndReportsAll) {
  serial_cart c;
  EXPECT_EQ(c.results("serial(0x808, 0x8000, 3000)"), "3000");
  EXPECT_EQ(c.results("stat(108)"), "2048");
  EXPECT_EQ(c.results("serial(0x808, 0x8000, 10)"), "10") << "a full queue drops the bytes";
  EXPECT_EQ(c.results("stat(108)"), "2048");
  mix(400);  // drains 100 bytes
  EXPECT_EQ(c.results("stat(108)"), "1948");
  EXPECT_EQ(c.results("serial(0x808, 0x8000, 200, 2)"), "400");
  EXPECT_EQ(c.results("stat(108)"), "2048");
  serial_init_runtime();
  EXPECT_EQ(c.results("stat(108)"), "0") << "a program start empties the queue";
}

TEST(Serial, PcmBytesAreScaledAveragedAndClipped) {
  serial_cart c;
  c.ok("memset(0x8000, 200, 4) memset(0x8004, 128, 3) memset(0x8010, 255, 1) memset(0x8011, 0, 1)");
  // The filter keeps its last value across calls: start from silence.
  c.ok("serial(0x808, 0x8006, 1)");
  mix(4);
  c.ok("serial(0x808, 0x8000, 6)");
  EXPECT_EQ(mix(8), (std::vector<int16_t>{9216, 18432, 18432, 18432, 18432, 18432, 18432, 18432}))
      << "the first sample is averaged with the previous call's last one";
  // Bit 5 of 0x5F36: raw samples; the volume scales them.
  c.ok("poke(0x5f36, 0x20)");
  cconfig.sound_volume = 128;
  EXPECT_EQ(mix(5), (std::vector<int16_t>{9216, 9216, 9216, 9216, 0})) << "one byte feeds 4 samples";
  cconfig.sound_volume = 300;  // above 256 counts as 256
  EXPECT_EQ(mix(4), (std::vector<int16_t>{18432, 18432, 18432, 18432}));
  EXPECT_EQ(c.results("stat(108)"), "2");
  EXPECT_EQ(mix(8), (std::vector<int16_t>(8, 0)));
  EXPECT_EQ(c.results("stat(108)"), "0");
  EXPECT_EQ(mix(4, 5), (std::vector<int16_t>(4, 5))) << "an empty queue adds nothing";
  // Soft clip: beyond +-24575 the excess counts a fifth.
  c.ok("serial(0x808, 0x8010, 2)");
  EXPECT_EQ(mix(8, 20000),
            (std::vector<int16_t>{30163, 30163, 30163, 30163, -12768, -12768, -12768, -12768}));
  c.ok("serial(0x808, 0x8011, 1)");
  EXPECT_EQ(mix(4, -30000), (std::vector<int16_t>(4, -32214)));
  // Paused audio leaves the queue and the samples alone.
  c.ok("serial(0x808, 0x8000, 1)");
  brel_state.audio_paused = 1;
  EXPECT_EQ(mix(4, 7), (std::vector<int16_t>(4, 7)));
  EXPECT_EQ(c.results("stat(108)"), "1");
  brel_state.audio_paused = 0;
  serial_init_runtime();
}

TEST(Serial, MixDownClipsSoftly) {
  int16_t dst[] = {100, 24000, -24000, 32767, -32768};
  const int16_t src[] = {-50, 2000, -2000, 32767, -32768};
  kirna_mix_down(dst, src, 5);
  EXPECT_EQ(std::vector<int16_t>(dst, dst + 5), (std::vector<int16_t>{50, 24860, -24860, 32767, -32768}));
}

}  // namespace
