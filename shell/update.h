// The per-pass update: hot keys, the pending command, the frame clock (a
// 16.16 accumulator of console steps owed), the draw-skip rule, one or two
// console steps of whatever the machine is doing, and the stopped and
// running machine's keys.
//
// Main thread only.
#pragma once

#include <cstdint>

// One frame step of the player: the application's update function, which
// main puts into the engine's application record (engine/app.h).
int brel_main_update();

// The 16.16 frame accumulator after a pass of elapsed_ms at the rate given:
// ((min(elapsed, 32000) << 16) / 1000) x rate added, a negative sum made 0,
// 0x10000 during the glitch test, then held to 0..0x20000 at 60 frames per
// second and 0..0x1FFFF otherwise.
int32_t frame_accumulator_after(int32_t accumulator, int32_t elapsed_ms, int32_t rate, int32_t fps,
                                int32_t glitch_test);
// How many passes in a row may skip their draw with this sleep per pass.
int32_t draw_skip_limit(int32_t sleep_ms);
// The draw-skip rule of a running (unpaused) pass, given the pointer: true
// when a step is due, or half a step with the pointer moved while no program
// runs (left shift held keeps it skipping); otherwise false for up to
// draw_skip_limit passes in a row, then one forced draw.
bool pass_draws(int32_t pointer_x, int32_t pointer_y);
// Reads the typed keys while a cart runs: the ctrl shortcuts, then the
// characters into the machine's typed-key queue.
void process_running_keypresses();
// Forgets the previous time stamp, pointer and skip count (start-up, tests).
void reset_frame_clock();
