// The virtual disk: named files in memory for the life of the process.
#include <cstring>

#include "engine/disk.h"
#include "engine/paths.h"

cbuffer *vdisk_file[VDISK_MAX];
int vdisk_files = 0;

namespace {

constexpr size_t KEY_MAX = sizeof(cbuffer::name) - 1;

// The key of a path: its file name and extension without any folder. False
// when the path names no file or the key does not fit the name field.
bool vdisk_key(const char *path, char *key) {
  char name[BREL_PATH_MAX], extension[BREL_PATH_MAX];
  brel_split_filename(path, nullptr, name, extension);
  size_t name_length = std::strlen(name), extension_length = std::strlen(extension);
  if (name_length + extension_length == 0 || name_length + extension_length > KEY_MAX) return false;
  std::memcpy(key, name, name_length);
  std::memcpy(key + name_length, extension, extension_length + 1);
  return true;
}

cbuffer *find(const char *key) {
  for (int i = 0; i < vdisk_files; i++)
    if (std::strcmp(vdisk_file[i]->name, key) == 0) return vdisk_file[i];
  return nullptr;
}

}  // namespace

cbuffer *brel_fopen_vdisk(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  char key[sizeof(cbuffer::name)];
  if (!vdisk_key(path, key)) return nullptr;
  cbuffer *file = find(key);
  if (file) {
    if (mode[0] == 'r') {
      file->position = 0;
      return file;
    }
    if (mode[0] == 'w') {
      file->length = 0;
      file->position = 0;
      return file;
    }
    return nullptr;
  }
  if (mode[0] != 'w' || vdisk_files >= VDISK_MAX) return nullptr;
  file = brel_create_buffer(0);
  if (!file) return nullptr;
  file->vdisk = 1;
  std::memcpy(file->name, key, std::strlen(key) + 1);
  // The entry is in place before the count shows it to other readers.
  vdisk_file[vdisk_files] = file;
  vdisk_files++;
  return file;
}

int vdisk_file_owned(const cbuffer *handle) {
  if (!handle) return 0;
  for (int i = 0; i < vdisk_files; i++)
    if (vdisk_file[i] == handle) return 1;
  return 0;
}
