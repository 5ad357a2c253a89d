// Logical drives: the list of drive roots ("C:\", "D:\", ...), the kind of each drive and
// the free space it offers, as the launcher needs them to propose a download folder.
//
// Windows asks the system. The Linux side has no drive letters; there a letter is a folder
// named by the environment variable ZELK_DRIVES, a list of entries separated by ';':
//     LETTER=[KIND[,FREE]:]FOLDER
// KIND is fixed (the default), removable, remote, cdrom or ramdisk; FREE, when given, is
// the free space to report in bytes instead of asking the file system (so that a test or a
// demo can set up drives of equal or of no free space). Examples:
//     ZELK_DRIVES='C=/home/me;D=removable:/media/stick;E=fixed,0:/srv/full'
// Without ZELK_DRIVES there is one drive, C:, the fixed drive at the folder in HOME. The
// Linux file layer maps a path that begins with a mapped "X:" to the drive's folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include "os_types.h"

// Kinds of drive, with the values that Windows gives them.
enum OsDriveKind {
  OS_DRIVE_UNKNOWN = 0,
  OS_DRIVE_NO_ROOT = 1,
  OS_DRIVE_REMOVABLE = 2,
  OS_DRIVE_FIXED = 3,
  OS_DRIVE_REMOTE = 4,
  OS_DRIVE_CDROM = 5,
  OS_DRIVE_RAMDISK = 6,
};

// Writes the drive roots one after the other, each ended by a terminator, with one more
// terminator after the last (in letter order). Returns the units written without that last
// terminator; 0 when there is no drive or the list does not fit into capacity units.
int os_drive_roots(wchar16* out, int capacity);

// The kind of the drive whose root is given ("C:\"); OS_DRIVE_NO_ROOT for an unknown root.
int os_drive_kind(const wchar16* root);

// The free space available to the caller on the drive, in bytes. 0, or -1 when it cannot be
// read.
int os_drive_free_space(const wchar16* root, uint64_t* free_bytes);
