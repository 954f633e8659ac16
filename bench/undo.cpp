// Undo snapshots of a 64 KiB program text: taking a snapshot of a text buffer
// and pushing it after a one-character edit near the end (the usual case:
// typing at the bottom of a code tab) and near the start (the worst case for
// the patch size), and one undo plus redo step.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/text.h"
#include "engine/ctext.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The newest undo patch's size in bytes (the word behind it).
int32_t newest_patch_size(const ctext *t) {
  const cbuffer *u = t->undo->undo;
  if (u->length < 4) return 0;
  int32_t n;
  std::memcpy(&n, u->data + u->length - 4, 4);
  return n;
}

struct figures {
  double us;      // per edit and push
  int32_t patch;  // bytes of the last patch
};

// Edits the character `from_end` places before the end (or `from_start`
// places after the start) and pushes a snapshot, over and over for a second.
figures edit_and_push(ctext *t, int32_t at) {
  long runs = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 100; i++, runs++) {
      t->text[at] = t->text[at] == 'a' ? 'b' : 'a';
      t->cursor = at + 1;
      brel_backup_ctext(t);
    }
    // Keep the history bounded so memory growth does not enter the figure.
    brel_clear_undo_stack(t->undo);
    brel_backup_ctext(t);
    elapsed = seconds_since(start);
  } while (elapsed < 1.0);
  t->text[at] ^= 3;
  brel_backup_ctext(t);
  return {elapsed / runs * 1e6, newest_patch_size(t)};
}

}  // namespace

int main() {
  const int32_t size = 64 * 1024;
  std::string program = bench_text::typical_program(size);
  ctext *t = brel_create_ctext(nullptr, size);
  std::memcpy(t->text, program.data(), size);
  t->text[size] = 0;
  brel_backup_ctext(t);

  figures end = edit_and_push(t, size - 40);
  std::printf(
      "push 64 KiB text, edit near the end:   %8.1f us  patch %6d bytes  (target: under 300 us, under 100 "
      "bytes)\n",
      end.us, end.patch);
  figures begin = edit_and_push(t, 40);
  std::printf("push 64 KiB text, edit near the start: %8.1f us  patch %6d bytes\n", begin.us, begin.patch);

  // Undo and redo of an edit near the end.
  brel_clear_undo_stack(t->undo);
  brel_backup_ctext(t);
  t->text[size - 40] ^= 1;
  brel_backup_ctext(t);
  long runs = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 100; i++, runs++) {
      restore_undo_ctext_state(brel_undo(t->undo), t);
      restore_undo_ctext_state(brel_redo(t->undo), t);
    }
    elapsed = seconds_since(start);
  } while (elapsed < 1.0);
  std::printf("undo + redo with restore, 64 KiB text: %8.1f us\n", elapsed / runs * 1e6);
  brel_destroy_ctext(t);
  return 0;
}
