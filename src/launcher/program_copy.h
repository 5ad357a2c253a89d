// Copying the launcher so that the file it lands on is always whole: the copy is written
// beside its target under a new name, handed to the disk, and only then moved over the
// target in one replacing move. A process killed at any moment leaves the target as it was
// or complete, never cut short (a cut launcher would crash at every start).
#pragma once
#include "os_types.h"

// The new copy's name beside `target`: the target with ".zelk-new". 0, or -1 when it does
// not fit cap units.
int program_new_copy_path(wchar16* out, int cap, const wchar16* target);
// Writes the whole of `from` to `to` as a program file and hands it to the disk. 0, or -1,
// or OS_DISK_FULL when the disk is full (whatever was written is removed again).
int write_program_copy(const wchar16* from, const wchar16* to);
// write_program_copy to the new name, then the replacing move over `target` (read-only
// cleared first). 0, or -1 or OS_DISK_FULL with the target as it was and no new copy left.
int install_program_copy(const wchar16* from, const wchar16* target);
