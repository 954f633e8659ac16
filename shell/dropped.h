// Files dropped on the window: a dropped cart is kept for load("@dropped"); a
// running cart reads any other file (at most 256 KiB) and a PNG picture (at
// most 128 x 128, in screen colours) through its serial channels.
//
// Main thread only.
#pragma once

// Once per update: the file last dropped on the window (brel_state.dropped_file,
// cleared here in every case). A cart is not loaded ("can not load"); with
// the machine stopped and no cart program, "could not load cartridge" on the
// console; a name holding "knm.png" is refused; any other file not named
// ".png" goes to the dropped-file channel (above 256 KiB: "file is too large
// (256k max)"); a PNG picture backs up the sprite sheet (backup_gfx) and goes
// in screen colours to the dropped-picture channel (above 128 pixels a side,
// refused from its header: "image is too large (128 max)"). Names are
// matched ignoring case.
void handle_dropped_file();
// Dropped files reach the player through handle_dropped_file: nothing to do.
void handle_dropped_file_html();
