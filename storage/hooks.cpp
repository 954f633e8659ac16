// The storage hooks' do-nothing defaults.
#include "storage/hooks.h"

namespace {

void print_nothing(const char *, int32_t) {}
int32_t show_nothing(const char *, int32_t) { return 0; }
void forget_nothing(kirna_cart *) {}
const cbitmap *no_template() { return nullptr; }
const cpod *no_font() { return nullptr; }

// Filled by position, so the entries must follow the field order of kirna_storage_hooks.
constexpr kirna_storage_hooks default_hooks = {print_nothing, show_nothing, forget_nothing, no_template,
                                               no_font};

}  // namespace

// No slot may be null: the inline wrappers call through it untested.
kirna_storage_hooks storage_hooks = default_hooks;

// Overwrites the whole record, dropping all installed hooks at once.
void reset_storage_hooks() { storage_hooks = default_hooks; }
