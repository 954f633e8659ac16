// The bracketed text forms of sound effects and songs that travel through
// the clipboard: "[sfx]", a header, then hexadecimal digits, then "[/sfx]".
//
//   header   "%02x%02x": plain sfx: their count and 0; a song: the number
//            of sfx carried and the number of patterns
//   sfx      for each carried sfx its index "%02x", then its 68 cart-image
//            bytes (0x3200 + 68 index ..) as "%02x" each
//   patterns song form only: for each pattern its four channel bytes (the
//            sfx id, bits 0-6) as "%02x" each and its flags & 15 as one "%x"
//
// Main thread only.
#pragma once

#include <cstdint>

struct kirna_cart;

// Bytes an output buffer of the writers holds; the longest text (64 sfx and
// 64 patterns) is far shorter.
constexpr int32_t BBS_CODE_MAX = 65536;

// The sfx text of sfx 0..n-1 (n held to 0..64) with header (n, 0). out holds
// BBS_CODE_MAX bytes, or is null: the text then goes on the system clipboard
// (with preemptive set only to brel_set_clipboard_text_preemptive). Returns
// the length of the text, 0 when the clipboard refuses it.
int32_t convert_sfxes_to_bbs_code(const kirna_cart *cart, int32_t n, char *out, int32_t preemptive);
// The song text of patterns 0..n-1 (n held to 0..64) and the sfx they play:
// first the instruments their channels' sfx use (custom notes name sfx 0..7
// by their waveform), then the channels' own sfx (ids below 64), each once,
// in the order the patterns and channels first name them. out and the result
// as above.
int32_t convert_patterns_to_bbs_code(const kirna_cart *cart, int32_t n, char *out, int32_t preemptive);
// A new cart holding what an sfx or song text carries: each sfx at its index
// (taken modulo 64), patterns 0.. from the pattern part, sprite flag 0 := the
// number of sfx read whole (64 for a text whose header names patterns), flag
// 1 := the number of patterns read whole. Reading stops at the end of the
// text or at any character that is no hexadecimal digit ('[' of the closing
// marker among them); what was read stays. NULL when the text holds no
// "[sfx]" or memory runs out.
kirna_cart *convert_bbs_code_to_song(const char *text);
