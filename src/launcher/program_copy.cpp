// The copy is made by reading and writing here rather than by the system's copy, so that it
// can be handed to the disk before the move makes it the launcher.
#include "program_copy.h"
#include "launcher_state.h"
#include "launcher_texts.h"
#include "os.h"
#include "text16.h"

namespace {
constexpr int COPY_STEP = 65536;
}

int program_new_copy_path(wchar16* out, int cap, const wchar16* target) {
  if (text16_len(target) + text16_len(LAUNCHER_NEW_SUFFIX) + 1 > (size_t)cap) return -1;
  text16_copy(out, (size_t)cap, target);
  text16_append(out, (size_t)cap, LAUNCHER_NEW_SUFFIX);
  return 0;
}

int write_program_copy(const wchar16* from, const wchar16* to) {
  OsFile source = os_open_w(from, OS_READ | OS_SHARE_READ);
  if (source == OS_NO_FILE) return -1;
  // A copy left by a process that was ended in the middle goes first, so the new one is
  // created afresh (as a program).
  os_set_normal_attributes_w(to);
  os_delete_w(to);
  OsFile copy = os_open_w(to, OS_WRITE | OS_CREATE | OS_TRUNCATE | OS_PROGRAM);
  int rc = copy == OS_NO_FILE ? -1 : 0;
  char buffer[COPY_STEP];
  while (rc == 0) {
    const int got = os_read(source, buffer, COPY_STEP);
    if (got <= 0) {
      rc = got < 0 ? -1 : 0;
      break;
    }
    const int wrote = os_write(copy, buffer, got);
    if (wrote != got) rc = wrote == OS_DISK_FULL ? OS_DISK_FULL : -1;
  }
  if (rc == 0) {
    const int flushed = os_flush(copy);
    if (flushed != 0) rc = flushed == OS_DISK_FULL ? OS_DISK_FULL : -1;
  }
  if (copy != OS_NO_FILE && os_close(copy) != 0 && rc == 0) rc = -1;
  os_close(source);
  if (rc != 0) os_delete_w(to);
  return rc;
}

int install_program_copy(const wchar16* from, const wchar16* target) {
  wchar16 fresh[PATH_UNITS];
  if (program_new_copy_path(fresh, PATH_UNITS, target) != 0) return -1;
  const int written = write_program_copy(from, fresh);
  if (written != 0) return written;
  os_set_normal_attributes_w(target);
  if (os_replace_w(fresh, target) == 0) return 0;
  os_delete_w(fresh);
  return -1;
}
