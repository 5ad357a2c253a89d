// The replacement launcher: a new copy that the update fetched beside the launcher
// ("zelk.exe.n.exe") puts itself in place of "zelk.exe" and starts it. It first waits for
// the old launcher to end (its mutex, then its file), and a replacement that still cannot
// be made, like a first installation that cannot copy the launcher, is told to the user
// with its cause instead of ending in silence.
#pragma once
#include <cstdint>
#include "os_types.h"

// How long the replacement waits, in all, for the old launcher to let go of the launcher
// mutex, looking again every REPLACEMENT_MUTEX_POLL_MS. The old launcher holds it until its
// process has ended, which takes a moment after it started the replacement; past the wait
// the replacement goes on (a mutex still held then belongs to another launcher at work).
constexpr uint32_t REPLACEMENT_MUTEX_WAIT_MS = 10000;
constexpr uint32_t REPLACEMENT_MUTEX_POLL_MS = 50;

// How a copy of the launcher into place ended.
enum LauncherCopyEnd {
  LAUNCHER_COPY_STARTED = 0,       // in place, and the copy in place was started
  LAUNCHER_COPY_BUSY = -1,         // the target stayed held (in use, or not replaceable)
  LAUNCHER_COPY_DISK_FULL = -2,    // the disk is full
  LAUNCHER_COPY_UNWRITABLE = -3,   // the new copy could not be written beside the target
  LAUNCHER_COPY_NOT_STARTED = -4,  // in place, but it could not be started
};

// True for a path of 7 units or more whose last 6 units are exactly ".n.exe".
bool is_replacement_path(const wchar16* own_path);

// Waits (REPLACEMENT_MUTEX_WAIT_MS at most) until no process holds the launcher mutex.
// True when it was free, false when the wait ran out.
bool wait_for_launcher_mutex();

// The replacement launcher's work: waits for the launcher mutex, then copies the own file
// over the path without ".n.exe" through a new copy beside it and one replacing move
// (read-only cleared, a held target tried again for the few seconds of BUSY_WAIT_MS), and
// starts it with `command_line`. Returns a LauncherCopyEnd; on every end but the first the
// target is as it was and no new copy is left.
int replace_launcher(const wchar16* own_path, const wchar16* command_line);

// The message for a copy that did not end in LAUNCHER_COPY_STARTED, naming its cause and
// the file (`target`, the launcher's path in the install folder).
void show_launcher_copy_failure(int end, const wchar16* target);
