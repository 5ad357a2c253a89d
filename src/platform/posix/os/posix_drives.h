// The Linux side's drive-letter map (ZELK_DRIVES, see os_drives.h), shared by the posix
// file layer, which turns "X:\..." into the drive's folder.
#pragma once
#include <cstddef>

// The folder of the drive with this letter (either case), as a kernel path without a
// trailing slash ("" for a drive at "/"), into cap bytes. 0, or -1 when the letter is not
// mapped or the folder does not fit.
int posix_drive_folder(char letter, char* out, size_t cap);
