// Overwriting busy files and making parent folders.
#include "overwrite.h"
#include <cstdio>
#include "os_text.h"
#include "update_context.h"

namespace {
constexpr int OVERWRITE_MODE = OS_READ | OS_WRITE | OS_CREATE | OS_TRUNCATE | OS_SHARE_READ;
}

OsFile open_for_overwrite(const char* path) {
  os_set_normal_attributes(path);
  OsFile file = os_open(path, OVERWRITE_MODE);
  if (file != OS_NO_FILE) return file;
  for (int i = 0; i < 10; i++) {
    char aside[UPDATE_PATH_BYTES];
    format_path(aside, "%s_del.%d", path, i);
    if (os_move(path, aside) == 0) break;
  }
  return os_open(path, OVERWRITE_MODE);
}

int make_parent_folders(const char* path) {
  // Found in UTF-16 so a trail byte of a double-byte character is never taken for a
  // backslash.
  wchar16 wide[UPDATE_PATH_BYTES];
  os_acp_to_text16(wide, UPDATE_PATH_BYTES, path);
  int last = -1;
  for (int i = 0; wide[i]; i++)
    if (wide[i] == '\\' || wide[i] == '/') last = i;
  if (last <= 0) return 0;
  wide[last] = 0;
  return os_make_dirs_w(wide);
}
