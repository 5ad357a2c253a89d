// Logical drives on Windows: the system's drive list, drive types and free space.
#include "os_drives.h"
#include <windows.h>

int os_drive_roots(wchar16* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  // The list is ended by a second terminator, which the count leaves out.
  DWORD used = GetLogicalDriveStringsW((DWORD)(capacity - 1), out);
  if (used == 0 || used >= (DWORD)capacity) {
    out[0] = 0;
    return 0;
  }
  out[used] = 0;
  return (int)used;
}

int os_drive_kind(const wchar16* root) {
  // The values of OsDriveKind are those of the DRIVE_* constants.
  return (int)GetDriveTypeW(root);
}

int os_drive_free_space(const wchar16* root, uint64_t* free_bytes) {
  ULARGE_INTEGER available;
  if (!free_bytes || !GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) return -1;
  *free_bytes = available.QuadPart;
  return 0;
}
