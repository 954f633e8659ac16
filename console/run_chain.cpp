// The run chain: breadcrumbs of carts that loaded each other.
#include <cstdio>
#include <cstring>

#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "storage/disk.h"

namespace {

static_assert(sizeof(run_chain_entry::cart_filename) == sizeof(machine_record::cart_filename),
              "an entry keeps the working cart's file name whole");

// Slots 0 to chain_items - 1 are in use, the newest last; slots above keep old contents until a
// push overwrites them.
run_chain_entry run_chain_item[KIRNA_RUN_CHAIN_MAX];
int32_t chain_items = 0;

run_chain_entry *top() { return chain_items > 0 ? &run_chain_item[chain_items - 1] : nullptr; }

}  // namespace

void add_run_chain_item(const char *file, const char *label, int32_t pending) {
  // With 511 entries in use the push is dropped without a word to the caller, so a later pop would
  // then remove an older entry.
  if (chain_items >= KIRNA_RUN_CHAIN_MAX - 1) return;
  run_chain_entry &e = run_chain_item[chain_items++];
  std::snprintf(e.cart_filename, sizeof e.cart_filename, "%s", file ? file : "");
  std::snprintf(e.label, sizeof e.label, "%s", label ? label : "");
  // Taken from pstate at the moment of the push, so push before run_param changes for the next
  // cart.
  std::snprintf(e.parameter, sizeof e.parameter, "%s", pstate.run_param);
  e.pending = pending;
}

void reset_run_chain() {
  chain_items = 0;
  pstate.devkit_notice_shown = 0;
}

void pop_run_chain() {
  if (chain_items > 0) chain_items--;
}

int32_t run_chain_items() { return chain_items; }

// The pointer leads into the entry's slot: a pop leaves its text intact, but the next push into
// that slot overwrites it.
const char *get_run_chain_label() { return top() ? top()->label : nullptr; }
const char *get_run_chain_filename() { return top() ? top()->cart_filename : nullptr; }
const char *get_run_chain_param_str() { return top() ? top()->parameter : nullptr; }

void run_chain_cancel_pending() {
  // Once confirmed, an entry has pending 0 and a late cancel leaves it alone.
  if (top() && top()->pending) chain_items--;
}

void run_chain_confirm_pending() {
  if (top()) top()->pending = 0;
}

void follow_current_breadcrumb() {
  run_chain_entry *e = top();
  if (!e) return;
  // A cart that fails to load leaves the working cart in place; that one runs.
  load_working_cart(e->cart_filename);
  pstate.pending_command = COMMAND_RUN;
  std::snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "%s", e->parameter);
  pstate.load_indicator = 20;
  // Removed only after its file name and parameter have been read through e.
  chain_items--;
  close_paused_menu();
}
