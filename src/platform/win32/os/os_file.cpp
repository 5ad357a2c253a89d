// Files and folders on Windows through the wide API. Sharing is the system's own: the open
// modes map onto CreateFileW's share flags, so the rules of os_file.h hold as they stand.
#include "os_file.h"
#include <windows.h>
#include "win32_path.h"

namespace {

HANDLE handle_of(OsFile file) { return (HANDLE)file; }

DWORD disposition_of(int mode) {
  bool create = (mode & OS_CREATE) != 0, truncate = (mode & OS_TRUNCATE) != 0;
  if (create && truncate) return CREATE_ALWAYS;
  if (create) return OPEN_ALWAYS;
  if (truncate) return TRUNCATE_EXISTING;
  return OPEN_EXISTING;
}

// A failed write or flush: a full disk (or quota) is told apart from every other failure.
int failure_of_write() {
  DWORD error = GetLastError();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? OS_DISK_FULL : -1;
}

} // namespace

OsFile os_open_w(const wchar16* path, int mode) {
  if (!path || !path[0]) return OS_NO_FILE;
  DWORD access = 0, share = 0;
  if (mode & OS_READ) access |= GENERIC_READ;
  if (mode & OS_WRITE) access |= GENERIC_WRITE;
  if (mode & OS_SHARE_READ) share |= FILE_SHARE_READ;
  if (mode & OS_SHARE_WRITE) share |= FILE_SHARE_WRITE;
  if (mode & OS_SHARE_DELETE) share |= FILE_SHARE_DELETE;
  // Handles are never inherited (a null security record), as the processes we start get none.
  HANDLE h = CreateFileW(path, access, share, nullptr, disposition_of(mode), FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return OS_NO_FILE;
  return (OsFile)h;
}

OsFile os_open(const char* path, int mode) {
  wchar_t wide[WIN32_PATH_CAP];
  if (!win32_acp_path(path, wide)) return OS_NO_FILE;
  return os_open_w(wide, mode);
}

int os_read(OsFile file, void* buffer, int size) {
  if (file == OS_NO_FILE || size < 0) return -1;
  DWORD got = 0;
  if (!ReadFile(handle_of(file), buffer, (DWORD)size, &got, nullptr)) return -1;
  return (int)got;
}

int os_write(OsFile file, const void* buffer, int size) {
  if (file == OS_NO_FILE || size < 0) return -1;
  if (int fault = os_file_fault(file, size)) return fault;
  DWORD put = 0;
  if (!WriteFile(handle_of(file), buffer, (DWORD)size, &put, nullptr)) return failure_of_write();
  return (int)put;
}

int os_flush(OsFile file) {
  if (file == OS_NO_FILE) return -1;
  if (int fault = os_file_fault(file, 0)) return fault;
  return FlushFileBuffers(handle_of(file)) ? 0 : failure_of_write();
}

int64_t os_seek(OsFile file, int64_t offset, int from) {
  if (file == OS_NO_FILE) return -1;
  DWORD method = from == OS_SEEK_CUR ? FILE_CURRENT : from == OS_SEEK_END ? FILE_END : FILE_BEGIN;
  LARGE_INTEGER distance, now;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(handle_of(file), distance, &now, method)) return -1;
  return (int64_t)now.QuadPart;
}

int64_t os_file_size(OsFile file) {
  if (file == OS_NO_FILE) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size)) return -1;
  return (int64_t)size.QuadPart;
}

int os_close(OsFile file) {
  if (file == OS_NO_FILE) return -1;
  return CloseHandle(handle_of(file)) ? 0 : -1;
}

int64_t os_path_size(const char* path) {
  wchar_t wide[WIN32_PATH_CAP];
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!win32_acp_path(path, wide) || !GetFileAttributesExW(wide, GetFileExInfoStandard, &data))
    return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return ((int64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

int os_path_exists_w(const wchar16* path) {
  if (!path || !path[0]) return 0;
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

int os_path_exists(const char* path) {
  wchar_t wide[WIN32_PATH_CAP];
  if (!win32_acp_path(path, wide)) return 0;
  return os_path_exists_w(wide);
}

int os_delete_w(const wchar16* path) {
  if (!path || !path[0]) return -1;
  return DeleteFileW(path) ? 0 : -1;
}

int os_delete(const char* path) {
  wchar_t wide[WIN32_PATH_CAP];
  if (!win32_acp_path(path, wide)) return -1;
  return os_delete_w(wide);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
int os_move_w(const wchar16* from, const wchar16* to) {
  if (!from || !to || !from[0] || !to[0]) return -1;
  return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED) ? 0 : -1;
}

int os_move(const char* from, const char* to) {
  wchar_t wide_from[WIN32_PATH_CAP], wide_to[WIN32_PATH_CAP];
  if (!win32_acp_path(from, wide_from) || !win32_acp_path(to, wide_to)) return -1;
  return os_move_w(wide_from, wide_to);
}

// Without MOVEFILE_COPY_ALLOWED the move is a rename inside one volume: one step.
int os_replace_w(const wchar16* from, const wchar16* to) {
  if (!from || !to || !from[0] || !to[0]) return -1;
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int os_replace(const char* from, const char* to) {
  wchar_t wide_from[WIN32_PATH_CAP], wide_to[WIN32_PATH_CAP];
  if (!win32_acp_path(from, wide_from) || !win32_acp_path(to, wide_to)) return -1;
  return os_replace_w(wide_from, wide_to);
}

int os_copy_w(const wchar16* from, const wchar16* to) {
  if (!from || !to || !from[0] || !to[0]) return -1;
  return CopyFileW(from, to, FALSE) ? 0 : -1;
}

int os_copy(const char* from, const char* to) {
  wchar_t wide_from[WIN32_PATH_CAP], wide_to[WIN32_PATH_CAP];
  if (!win32_acp_path(from, wide_from) || !win32_acp_path(to, wide_to)) return -1;
  return os_copy_w(wide_from, wide_to);
}

int os_set_normal_attributes(const char* path) {
  wchar_t wide[WIN32_PATH_CAP];
  if (!win32_acp_path(path, wide)) return -1;
  return SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL) ? 0 : -1;
}

int os_set_normal_attributes_w(const wchar16* path) {
  if (!path || !path[0]) return -1;
  return SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) ? 0 : -1;
}

int os_short_path_w(const wchar16* path, wchar16* out, size_t cap) {
  if (!path || !path[0] || !out || cap == 0 || cap > 0x7fffffff) return -1;
  const DWORD n = GetShortPathNameW(path, out, (DWORD)cap);
  // A result that does not fit comes back as the room it needs, terminator included.
  if (n == 0 || n >= cap) return -1;
  return (int)n;
}

int os_set_readonly(const char* path) {
  wchar_t wide[WIN32_PATH_CAP];
  if (!win32_acp_path(path, wide)) return -1;
  DWORD now = GetFileAttributesW(wide);
  if (now == INVALID_FILE_ATTRIBUTES) return -1;
  return SetFileAttributesW(wide, now | FILE_ATTRIBUTE_READONLY) ? 0 : -1;
}

int os_make_dir_w(const wchar16* path) {
  if (!path || !path[0]) return -1;
  return CreateDirectoryW(path, nullptr) ? 0 : -1;
}

int os_make_dir(const char* path) {
  wchar_t wide[WIN32_PATH_CAP];
  if (!win32_acp_path(path, wide)) return -1;
  return os_make_dir_w(wide);
}

// Every missing folder on the way, from the outermost; one that is there already counts
// as made. The drive ("C:") itself is never created.
int os_make_dirs_w(const wchar16* path) {
  if (!path || !path[0]) return -1;
  size_t n = 0;
  while (path[n]) n++;
  if (n >= WIN32_PATH_CAP) return -1;
  wchar_t part[WIN32_PATH_CAP];
  for (size_t i = 0; i <= n; i++) {
    wchar_t c = path[i];
    bool end = c == 0 || c == L'\\' || c == L'/';
    part[i] = c;
    if (!end || i == 0 || (i == 2 && path[1] == L':') || part[i - 1] == L'\\' || part[i - 1] == L'/')
      continue;
    part[i] = 0;
    DWORD attributes = GetFileAttributesW(part);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(part, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return -1;
    }
    part[i] = c;
  }
  return 0;
}

int os_make_dirs(const char* path) {
  wchar_t wide[WIN32_PATH_CAP];
  if (!win32_acp_path(path, wide)) return -1;
  return os_make_dirs_w(wide);
}
