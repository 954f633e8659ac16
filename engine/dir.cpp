// Directory listing, file queries and the calendar date.
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/disk.h"
#include "engine/log.h"
#include "engine/paths.h"

namespace {

// Copies text into a field of size bytes; false when it does not fit.
bool copy_field(char *field, size_t size, const char *text) {
  size_t n = std::strlen(text);
  // Equality is refused too, since the terminator needs a byte: a 16-byte field takes at most 15
  // characters.
  if (n >= size) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

}  // namespace

// Returns 0 with the first match in find, or 1. The record is cleared before any early return, so
// brel_find_close works after either result, and a stream opened here stays open until that call.
int brel_find_first(const char *folder, const char *filter, cfind *find, int32_t mask) {
  std::memset(find, 0, sizeof *find);
  if (!folder) return 1;
  find->mask = mask;
  // "*.png" leaves the suffix ".png"; a filter without a leading star leaves it empty, which
  // matches every name.
  const char *suffix = filter && filter[0] == '*' ? filter + 1 : "";
  // A path or filter cut to fit the record would list something else.
  if (!copy_field(find->folder, sizeof find->folder, folder) ||
      !copy_field(find->suffix, sizeof find->suffix, suffix))
    return 1;
  find->suffix_length = static_cast<int32_t>(std::strlen(find->suffix));
  // A folder that can't be opened leaves stream NULL, which brel_find_next reports as 1.
  find->stream = opendir(folder);
  return brel_find_next(find);
}

int brel_find_next(cfind *find) {
  if (!find || !find->stream) return 1;
  while (dirent *entry = readdir(find->stream)) {
    size_t length = std::strlen(entry->d_name);
    if (length >= sizeof find->name) continue;
    std::memcpy(find->name, entry->d_name, length + 1);
    char path[sizeof find->folder + sizeof find->name];
    struct stat st;
    int made = std::snprintf(path, sizeof path, "%s/%s", find->folder, find->name);
    // stat follows links, so a link is judged by its target.
    if (made > 0 && made < int(sizeof path) && stat(path, &st) == 0) {
      find->mode = static_cast<int32_t>(st.st_mode);
      find->size = st.st_size > INT_MAX ? INT_MAX : static_cast<int32_t>(st.st_size);
      find->time = static_cast<int32_t>(st.st_mtime);
    } else {
      // Mode 0 shares no bit with any mask, so an entry that can't be examined is passed over
      // below.
      find->mode = find->size = find->time = 0;
    }
    int32_t s = find->suffix_length;
    // The length test comes first because a name shorter than the suffix would put the comparison
    // before the start of name.
    bool name_fits = s == 0 || (static_cast<int32_t>(length) >= s &&
                                strcasecmp(find->name + length - s, find->suffix) == 0);
    if (name_fits && (find->mode & find->mask) != 0) return 0;
  }
  return 1;
}

int brel_find_close(cfind *find) {
  if (find && find->stream) {
    closedir(find->stream);
    // Cleared so that a second close does nothing.
    find->stream = nullptr;
  }
  return 0;
}

// Tests by opening for reading, so a name found only by brel_fopen's vdisk fallback counts as
// well.
int brel_file_exists(const char *path) {
  cbuffer *file = brel_fopen(path, "r");
  if (!file) return 0;
  brel_fclose(file);
  return 1;
}

int brel_directory_exists(const char *path) {
  cfind find;
  int found = brel_find_first(path, "", &find, BREL_FIND_FOLDERS) == 0;
  brel_find_close(&find);
  return found ? 1 : 0;
}

int brel_is_special_file(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0 && !S_ISREG(st.st_mode) ? 1 : 0;
}

int brel_get_datetime(cdatetime *when, int local) {
  std::time_t now = std::time(nullptr);
  std::tm parts;
  char text[64] = "";
  if (local ? localtime_r(&now, &parts) : gmtime_r(&now, &parts))
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  when->year = when->month = when->day = when->hour = when->minute = when->second = 0;
  // Returns 6 when all fields were read. If the time conversion failed, text is still empty,
  // sscanf gives EOF and the result is 0 with zeroed fields.
  int read = std::sscanf(text, "%d-%d-%d %d:%d:%d", &when->year, &when->month, &when->day, &when->hour,
                         &when->minute, &when->second);
  return read < 0 ? 0 : read;
}

int brel_get_date(int *year, int *month, int *day) {
  std::time_t now = std::time(nullptr);
  std::tm parts;
  if (!localtime_r(&now, &parts)) {
    brel_debug("warning: brel_get_date failed\n");
    return 0;
  }
  if (year) *year = parts.tm_year + 1900;
  if (month) *month = parts.tm_mon + 1;
  if (day) *day = parts.tm_mday;
  // Packs the date as decimal digits: 9 March 2024 gives 20240309.
  return (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
}

// out needs room for 32 bytes. Returns the characters written, 19 for a four-digit year.
int brel_print_date(int64_t t, char *out) {
  std::time_t when = static_cast<std::time_t>(t);
  std::tm parts;
  out[0] = 0;
  if (!localtime_r(&when, &parts)) return 0;
  return static_cast<int>(std::strftime(out, 32, "%Y-%m-%d %H:%M:%S", &parts));
}
