// String tables.
#include "engine/strtab.h"

#include <cstring>

#include "engine/brel.h"
#include "engine/disk.h"

// Parses small text files into a table of keys and their values, in either of two line formats,
// and answers lookups by linear search. Both loaders feed add_key and add_value, which append to
// flat arrays. A value carries no key of its own: it belongs to the key added last, so a key has
// to go in before its values. first_value marks where each key's run begins, and
// brel_destroy_stable releases the whole table.
const char *const brel_no_stable_string = " ";

namespace {

constexpr int LINE_SIZE = 1023;  // lines of up to 1022 characters

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char *copy_text(const char *text, size_t n) {
  char *copy = static_cast<char *>(brel_malloc(static_cast<uint32_t>(n)));
  if (copy) std::memcpy(copy, text, n);  // brel_malloc's spare zero bytes end it
  return copy;
}

// Appends to a growing array of the guarded allocator; false when it cannot grow.
template <typename T>
bool push(T *&array, int32_t count, T value) {
  // Grows by one element per call. The caller's pointer changes only after success, so a failed
  // call leaves its array and count usable.
  T *grown = static_cast<T *>(brel_realloc(array, static_cast<uint32_t>((count + 1) * sizeof(T))));
  if (!grown) return false;
  grown[count] = value;
  array = grown;
  return true;
}

cdict *new_table() {
  cdict *table = static_cast<cdict *>(brel_calloc(sizeof(cdict)));
  if (table) brel_items_created++;
  return table;
}

// A new key unless it equals the last one added, whose values then continue.
void add_key(cdict *table, const char *key, size_t n) {
  // Only the last key is compared, because values can join a run only at the end of the values
  // array.
  if (table->key_count > 0) {
    const char *last = table->keys[table->key_count - 1];
    if (std::strlen(last) == n && std::memcmp(last, key, n) == 0) return;
  }
  char *copy = copy_text(key, n);
  if (!copy) return;
  // The new key's run starts at the current value_count. key_count rises only after both pushes
  // succeed; if the second fails, the extra first_value slot lies beyond the count and the next
  // key overwrites it.
  if (!push(table->first_value, table->key_count, table->value_count) ||
      !push(table->keys, table->key_count, copy)) {
    brel_free(copy);
    return;
  }
  table->key_count++;
}

void add_value(cdict *table, const char *text, size_t n) {
  if (table->key_count == 0) return;
  char *copy = copy_text(text, n);
  if (!copy) return;
  if (!push(table->values, table->value_count, copy)) {
    brel_free(copy);
    return;
  }
  table->value_count++;
}

int find_key(const cdict *table, const char *key) {
  if (!table || !key) return -1;
  for (int k = 0; k < table->key_count; k++)
    if (std::strcmp(table->keys[k], key) == 0) return k;
  return -1;
}

int values_of(const cdict *table, int k) {
  // A run ends where the next key's begins, or at value_count for the last key. With first_value
  // {0, 1} and 4 values, key 0 has 1 value and key 1 has 3.
  int end = k + 1 < table->key_count ? table->first_value[k + 1] : table->value_count;
  return end - table->first_value[k];
}

void read_config_line(cdict *table, const char *line) {
  if (!line[0] || line[0] == '/') return;
  const char *at = line;
  while (*at && !is_key_char(*at)) {
    if (*at == '/') return;
    at++;
  }
  if (!*at) return;
  const char *key = at;
  while (is_key_char(*at)) at++;
  add_key(table, key, at - key);
  // Tested before the colons are skipped, since the next loop consumes them along with the blanks.
  const bool list = at[0] == ':' && at[1] == ':';
  while (*at == ':' || *at == ' ') at++;
  if (!list) {
    // A plain value keeps its inner blanks, so "My Game" is one value. With nothing after the
    // colon the key stays, with zero values.
    if (*at) add_value(table, at, std::strlen(at));
    return;
  }
  while (*at) {
    const char *value = at;
    while (*at && *at != ' ') at++;
    add_value(table, value, at - value);
    while (*at == ' ') at++;
  }
}

}  // namespace

cdict *brel_load_stable_config(const char *path) {
  cbuffer *file = brel_fopen(path, "r");
  if (!file) return nullptr;
  cdict *table = new_table();
  char line[LINE_SIZE];
  while (table && brel_fgets_sensitive(line, sizeof line, file)) read_config_line(table, line);
  brel_fclose(file);
  return table;
}

const char *brel_sts(const cdict *table, const char *key, int i) {
  int k = find_key(table, key);
  if (k < 0 || i < 0 || i >= values_of(table, k)) return brel_no_stable_string;
  // The text still belongs to the table and is valid until brel_destroy_stable.
  return table->values[table->first_value[k] + i];
}

int cdict_entries(const cdict *table, const char *key) {
  int k = find_key(table, key);
  return k < 0 ? 0 : values_of(table, k);
}

void brel_destroy_stable(cdict *table) {
  if (!table) return;
  for (int k = 0; k < table->key_count; k++) brel_free(table->keys[k]);
  for (int v = 0; v < table->value_count; v++) brel_free(table->values[v]);
  brel_free(table->keys);
  brel_free(table->values);
  brel_free(table->first_value);
  brel_free(table);
  brel_items_created--;
}

cdict *brel_load_stable(const char *path) {
  cbuffer *file = brel_fopen(path, "r");
  if (!file) return nullptr;
  cdict *table = brel_load_stable_from_file(file);
  brel_fclose(file);
  return table;
}

// Reads from the file's current position and leaves closing it to the caller.
cdict *brel_load_stable_from_file(cbuffer *file) {
  cdict *table = new_table();
  if (!table) return nullptr;
  char line[LINE_SIZE];
  bool in_values = false;
  while (brel_fgets_sensitive(line, sizeof line, file)) {
    if (!line[0] || line[0] == '/') continue;
    if (!in_values) {
      const char *at = line;
      while (*at && !is_key_char(*at) && *at != '/') at++;
      // Lines without a key, such as a lone brace, are passed over.
      if (!is_key_char(*at)) continue;
      const char *key = at;
      while (is_key_char(*at)) at++;
      add_key(table, key, at - key);
      in_values = true;
      continue;
    }
    // Quoted values up to a closing brace; an open quote takes the rest.
    const char *end = std::strchr(line, '}');
    const char *at = line;
    for (;;) {
      const char *open = std::strchr(at, '"');
      // Quotes after the closing brace are ignored.
      if (!open || (end && open > end)) break;
      const char *close = std::strchr(open + 1, '"');
      if (!close) {
        add_value(table, open + 1, std::strlen(open + 1));
        break;
      }
      add_value(table, open + 1, close - open - 1);
      at = close + 1;
    }
    // Until a brace appears, further lines keep adding to the same key.
    if (end) in_values = false;
  }
  return table;
}
