// Drive letters on Linux: the map in ZELK_DRIVES (or C: at HOME), read afresh on every call
// so that a test can change it between calls. See os_drives.h for the format.
#include "os_drives.h"
#include "posix_drives.h"

#include <sys/statvfs.h>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t FOLDER_BYTES = 4096;

struct DriveEntry {
  char letter;           // 'A'..'Z'
  int kind;
  bool has_free;         // FREE was given in the map
  uint64_t free_bytes;
  char folder[FOLDER_BYTES];
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

int kind_from_word(const char* word, size_t len) {
  static const struct { const char* name; int kind; } kinds[] = {
      {"fixed", OS_DRIVE_FIXED},   {"removable", OS_DRIVE_REMOVABLE},
      {"remote", OS_DRIVE_REMOTE}, {"cdrom", OS_DRIVE_CDROM},
      {"ramdisk", OS_DRIVE_RAMDISK},
  };
  for (const auto& k : kinds)
    if (std::strlen(k.name) == len && std::strncmp(k.name, word, len) == 0) return k.kind;
  return -1;
}

// Parses one entry "LETTER=[KIND[,FREE]:]FOLDER" of [begin, end). false for a malformed one.
bool parse_entry(const char* begin, const char* end, DriveEntry* out) {
  if (end - begin < 3 || begin[1] != '=') return false;
  char letter = upper(begin[0]);
  if (letter < 'A' || letter > 'Z') return false;
  out->letter = letter;
  out->kind = OS_DRIVE_FIXED;
  out->has_free = false;
  out->free_bytes = 0;
  const char* folder = begin + 2;
  if (*folder != '/') {
    const char* colon = static_cast<const char*>(std::memchr(folder, ':', (size_t)(end - folder)));
    if (!colon) return false;
    const char* comma = static_cast<const char*>(std::memchr(folder, ',', (size_t)(colon - folder)));
    const char* word_end = comma ? comma : colon;
    out->kind = kind_from_word(folder, (size_t)(word_end - folder));
    if (out->kind < 0) return false;
    if (comma) {
      if (comma + 1 == colon) return false;
      uint64_t value = 0;
      for (const char* p = comma + 1; p < colon; p++) {
        if (*p < '0' || *p > '9' || value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + (uint64_t)(*p - '0');
      }
      out->has_free = true;
      out->free_bytes = value;
    }
    folder = colon + 1;
  }
  size_t len = (size_t)(end - folder);
  if (len == 0 || len >= FOLDER_BYTES) return false;
  std::memcpy(out->folder, folder, len);
  out->folder[len] = 0;
  return true;
}

// Finds the entry of a letter (the first one in the map wins). true when there is one.
bool find_drive(char letter, DriveEntry* out) {
  letter = upper(letter);
  const char* map = std::getenv("ZELK_DRIVES");
  if (!map) {
    const char* home = std::getenv("HOME");
    if (letter != 'C' || !home || !*home || std::strlen(home) >= FOLDER_BYTES) return false;
    out->letter = 'C';
    out->kind = OS_DRIVE_FIXED;
    out->has_free = false;
    out->free_bytes = 0;
    std::strcpy(out->folder, home);
    return true;
  }
  const char* p = map;
  while (*p) {
    const char* end = std::strchr(p, ';');
    if (!end) end = p + std::strlen(p);
    if (parse_entry(p, end, out) && out->letter == letter) return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

// The letter of a root "X:" or "X:\" (or "X:/"); 0 for anything else.
char root_letter(const wchar16* root) {
  if (!root || root[0] > 0x7F || root[1] != u':') return 0;
  if (root[2] != 0 && !((root[2] == u'\\' || root[2] == u'/') && root[3] == 0)) return 0;
  char letter = upper((char)root[0]);
  return (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

}  // namespace

int os_drive_roots(wchar16* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  int used = 0;
  DriveEntry entry;
  for (char letter = 'A'; letter <= 'Z'; letter++) {
    if (!find_drive(letter, &entry)) continue;
    if (used + 4 + 1 > capacity) {
      out[0] = 0;
      return 0;
    }
    out[used++] = (wchar16)letter;
    out[used++] = u':';
    out[used++] = u'\\';
    out[used++] = 0;
  }
  out[used] = 0;
  return used;
}

int os_drive_kind(const wchar16* root) {
  DriveEntry entry;
  char letter = root_letter(root);
  if (!letter || !find_drive(letter, &entry)) return OS_DRIVE_NO_ROOT;
  return entry.kind;
}

int os_drive_free_space(const wchar16* root, uint64_t* free_bytes) {
  DriveEntry entry;
  char letter = root_letter(root);
  if (!free_bytes || !letter || !find_drive(letter, &entry)) return -1;
  if (entry.has_free) {
    *free_bytes = entry.free_bytes;
    return 0;
  }
  struct statvfs fs;
  if (statvfs(entry.folder, &fs) != 0) return -1;
  *free_bytes = (uint64_t)fs.f_bavail * (uint64_t)fs.f_frsize;
  return 0;
}

int posix_drive_folder(char letter, char* out, size_t cap) {
  DriveEntry entry;
  if (!out || cap == 0 || !find_drive(letter, &entry)) return -1;
  size_t len = std::strlen(entry.folder);
  while (len > 0 && entry.folder[len - 1] == '/') len--;
  if (len >= cap) return -1;
  std::memcpy(out, entry.folder, len);
  out[len] = 0;
  return 0;
}
