// The replacement waits for the old launcher before it touches its file: a launcher that
// started its replacement still holds the launcher mutex and its own file while it ends, and
// the new launcher, started too early, would find the mutex held and give way in silence.
#include "self_replace.h"
#include "busy_retry.h"
#include "launcher_texts.h"
#include "launcher_ui.h"
#include "os.h"
#include "program_copy.h"
#include "start_process.h"
#include "startup.h"
#include "text16.h"

bool is_replacement_path(const wchar16* own_path) {
  size_t len = text16_len(own_path);
  size_t suffix = text16_len(LAUNCHER_REPLACEMENT_SUFFIX);
  return len >= suffix + 1 && text16_cmp(own_path + len - suffix, LAUNCHER_REPLACEMENT_SUFFIX) == 0;
}

bool wait_for_launcher_mutex() {
  for (uint32_t waited = 0;; waited += REPLACEMENT_MUTEX_POLL_MS) {
    // Opening the mutex makes it when nobody holds it; it is closed again at once, so the
    // launcher started next can take it. No handle at all counts as held.
    int existed = 0;
    const intptr_t mutex = os_mutex_open(LAUNCHER_LAUNCHER_MUTEX, &existed);
    if (mutex) os_mutex_close(mutex);
    if (mutex && !existed) return true;
    if (waited >= REPLACEMENT_MUTEX_WAIT_MS) return false;
    os_sleep(REPLACEMENT_MUTEX_POLL_MS);
  }
}

int replace_launcher(const wchar16* own_path, const wchar16* command_line) {
  wchar16 target[PATH_UNITS], fresh[PATH_UNITS];
  text16_copy(target, PATH_UNITS, own_path);
  target[text16_len(target) - text16_len(LAUNCHER_REPLACEMENT_SUFFIX)] = 0;
  if (program_new_copy_path(fresh, PATH_UNITS, target) != 0) return LAUNCHER_COPY_UNWRITABLE;
  wait_for_launcher_mutex();
  // The copy is written once beside the target; the old launcher's file may still be held
  // for a moment after its mutex has gone (its process is ending), or by a scanner, so the
  // write and the move are tried again as the update tries a busy file. A full disk ends it
  // at once: waiting does not free space.
  int written = -1;
  const bool placed = retry_while_busy([&] {
    if (written != 0) {
      written = write_program_copy(own_path, fresh);
      if (written == OS_DISK_FULL) return true;
      if (written != 0) return false;
    }
    os_set_normal_attributes_w(target);
    return os_replace_w(fresh, target) == 0;
  });
  if (written == OS_DISK_FULL) return LAUNCHER_COPY_DISK_FULL;
  if (!placed) {
    os_delete_w(fresh);
    return written == 0 ? LAUNCHER_COPY_BUSY : LAUNCHER_COPY_UNWRITABLE;
  }
  return start_process(target, command_line) == 0 ? LAUNCHER_COPY_STARTED : LAUNCHER_COPY_NOT_STARTED;
}

void show_launcher_copy_failure(int end, const wchar16* target) {
  const wchar16* before = LAUNCHER_TEXT_COPY_UNWRITABLE_1;
  const wchar16* after = LAUNCHER_TEXT_COPY_UNWRITABLE_2;
  if (end == LAUNCHER_COPY_BUSY) {
    before = LAUNCHER_TEXT_COPY_BUSY_1;
    after = LAUNCHER_TEXT_COPY_BUSY_2;
  } else if (end == LAUNCHER_COPY_DISK_FULL) {
    before = LAUNCHER_TEXT_COPY_DISK_FULL_1;
    after = LAUNCHER_TEXT_COPY_DISK_FULL_2;
  } else if (end == LAUNCHER_COPY_NOT_STARTED) {
    before = LAUNCHER_TEXT_COPY_NOT_STARTED_1;
    after = LAUNCHER_TEXT_COPY_NOT_STARTED_2;
  }
  wchar16 text[3 * PATH_UNITS];
  text16_copy(text, 3 * PATH_UNITS, before);
  text16_append(text, 3 * PATH_UNITS, target);
  text16_append(text, 3 * PATH_UNITS, after);
  show_launcher_error(text);
}
