// The proposed download path of OEM mode: the folder "我的下载" on the fixed drive with the
// most free space, and the file name carried by the link.
#include "download_path.h"

#include "launcher_state.h"
#include "oem_block.h"
#include "os_drives.h"
#include "text16.h"

namespace {

constexpr int DRIVE_LIST_UNITS = 259;

// The path-append rule: exactly one backslash between base and part; an empty part leaves
// base as it is. Cut to cap units.
void path_append(wchar16* base, size_t cap, const wchar16* part) {
  if (!part[0]) return;
  size_t len = text16_len(base);
  if (len > 0 && base[len - 1] != u'\\') text16_append(base, cap, ZTEXT("\\"));
  while (*part == u'\\') part++;
  text16_append(base, cap, part);
}

// The last component of a name: the text after its last "\", "/" or ":".
const wchar16* last_component(const wchar16* name) {
  const wchar16* last = name;
  for (const wchar16* p = name; *p; p++)
    if (*p == u'\\' || *p == u'/' || *p == u':') last = p + 1;
  return last;
}

}  // namespace

void propose_download_path(wchar16* out, const wchar16* link_name) {
  wchar16 root[PATH_UNITS];
  if (choose_download_drive(root, PATH_UNITS) == 1) {
    text16_copy(out, PATH_UNITS, root);
    path_append(out, PATH_UNITS, ZTEXT("我的下载"));
  } else {
    text16_copy(out, PATH_UNITS, ZTEXT("C:\\"));
  }
  // Only the last component of the name, so that the path stays inside the folder.
  path_append(out, PATH_UNITS, last_component(link_name));
}

int choose_download_drive(wchar16* out, int capacity) {
  wchar16 roots[DRIVE_LIST_UNITS];
  int used = os_drive_roots(roots, DRIVE_LIST_UNITS);
  if (used <= 0 || used >= DRIVE_LIST_UNITS) return 0;
  roots[used] = 0;
  const wchar16* best = nullptr;
  uint64_t best_free = 0;
  for (const wchar16* root = roots; *root; root += text16_len(root) + 1) {
    uint64_t free_bytes = 0;
    if (os_drive_kind(root) != OS_DRIVE_FIXED) continue;
    if (os_drive_free_space(root, &free_bytes) != 0) continue;
    if (free_bytes > best_free) {
      best = root;
      best_free = free_bytes;
    }
  }
  if (!best || capacity <= 0) return 0;
  text16_copy(out, (size_t)capacity, best);
  return 1;
}
