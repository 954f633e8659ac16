// The boot: the booting state with its short animation (noise, the logo, the
// version line, the notice, the command-line cart's status lines), then the
// head cart (item 3 of data.pod) is installed, every embedded cart is
// mounted on the virtual disk under its own name, and the run is asked for.
// Also the shell's clock and the splash wait.
//
// Main thread only.
#pragma once

#include <cstdint>

struct draw_counter;

// The player's version: the boot's version line and the "version" line of
// "config.txt".
constexpr const char *KIRNA_VERSION_TEXT = "0.2.4B";

// The shell's clock (brel_get_time); tests replace it.
extern int32_t (*kirna_clock)();

// Enters MACHINE_BOOTING with a fresh script machine.
void boot_init();
// One step of the boot animation (step = boot_step + 4).
void move_boot();
// Installs item 3 of data.pod as the working cart, mounts items 3 onward on
// the virtual disk under their names and asks for the run. Without item 3:
// "head cart not found" and the machine stays booting.
void boot_embedded_cart();
// Mounts items 3 onward of data.pod on the virtual disk under their names
// (the working cart stays as it is).
void mount_embedded_carts();
// A boot text that update_bios_program plays; nothing in the player fills
// it. Bytes are glyphs drawn at the print cursor with the system font (4
// pixels on, 8 for codes 128 and up); '\n' goes 6 pixels down to x 0; 'C'
// (0x43) and the hex digit after it set the pen colour; 'D' (0x44) and the
// hex digit after it wait that many steps.
constexpr int KIRNA_BIOS_PROGRAM = 256;
extern char bios_program[KIRNA_BIOS_PROGRAM];
// One step of the boot text: plays it up to its next wait; at its end a
// booting machine stops in the console, printing "directory: /%s" in colour
// 12 when a current folder is set. boot_init rewinds it.
void update_bios_program();
// '0'..'9' and 'a'..'f' as 0..15; every other code 0.
int32_t boot_read_hex(int32_t c);
// Frames per second of the draws so far (0 before the sixth draw); the
// draws are counted by the screen (boot_draws, shell/screen.h).
int32_t get_boot_fps();
int32_t boot_fps_for(const draw_counter &counter, int32_t now);
// The splash wait (MACHINE_SPLASH_WAIT): any key or button boots again.
void move_splash();
// Loads the splash picture of the splash wait: 1 when there is one. The
// player has none, so this is 0 and start-up boots at once.
int32_t load_splash_bmp();
