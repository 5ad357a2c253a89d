// Files and folders. Sharing follows the Windows rules the launcher relies on: a file opened
// with OS_SHARE_NONE cannot be opened again (by this or another process) until it is closed,
// and an open for writing fails while someone holds the file without write sharing. A file
// held open can be moved or deleted only when every holder allows it (OS_SHARE_DELETE).
#pragma once
#include <cstddef>
#include <cstdint>
#include "os_types.h"

typedef intptr_t OsFile;
constexpr OsFile OS_NO_FILE = -1;

enum OsOpenMode {
  OS_READ = 1,          // read access
  OS_WRITE = 2,         // write access
  OS_CREATE = 4,        // create when missing (else the file must exist)
  OS_TRUNCATE = 8,      // cut to zero length
  OS_SHARE_READ = 16,   // others may read while it is open
  OS_SHARE_WRITE = 32,  // others may write while it is open
  OS_SHARE_DELETE = 64, // others may move or delete it while it is open
  OS_PROGRAM = 128,     // a file this open creates may be run (a program's copy)
  OS_SHARE_NONE = 0,
};

enum OsSeekFrom { OS_SEEK_SET = 0, OS_SEEK_CUR = 1, OS_SEEK_END = 2 };

// The result of os_write and os_flush when the disk (or the user's share of it) is full.
constexpr int OS_DISK_FULL = -2;

// Path in the system code page / in UTF-16. New files get rw-r--r-- (rwxr-xr-x with
// OS_PROGRAM).
OsFile os_open(const char* path, int mode);
OsFile os_open_w(const wchar16* path, int mode);
int os_read(OsFile file, void* buffer, int size);          // bytes read, 0 at end, -1 error
int os_write(OsFile file, const void* buffer, int size);   // bytes written, -1, OS_DISK_FULL
// Hands what the system still holds of the file's content to the disk, so that a move made
// afterwards cannot put a file in place whose content is still missing. 0, -1, OS_DISK_FULL.
int os_flush(OsFile file);
int64_t os_seek(OsFile file, int64_t offset, int from);    // new position, -1 error
int64_t os_file_size(OsFile file);                         // -1 error
int os_close(OsFile file);

int64_t os_path_size(const char* path);                    // size of a file by name, -1
int os_path_exists(const char* path);                      // 1 when something is there
int os_path_exists_w(const wchar16* path);
// Delete, move and copy fail, as on Windows, while one of our opens holds the file in a way
// that does not allow it; delete also fails on a read-only file.
int os_delete(const char* path);
int os_delete_w(const wchar16* path);
int os_move(const char* from, const char* to);             // fails if `to` exists
int os_move_w(const wchar16* from, const wchar16* to);
// Moves `from` over `to` in one step: whoever opens `to` finds either the old file or the
// new one, never a part of either. Both must be on one volume (the new file is made beside
// its target). Fails while `to` is open anywhere, or `from` is held without OS_SHARE_DELETE;
// a read-only `to` may be refused too (clear it first).
int os_replace(const char* from, const char* to);
int os_replace_w(const wchar16* from, const wchar16* to);
int os_copy(const char* from, const char* to);             // overwrites `to`, keeps the mode
int os_copy_w(const wchar16* from, const wchar16* to);
int os_set_normal_attributes(const char* path);            // clears read-only
int os_set_normal_attributes_w(const wchar16* path);
int os_set_readonly(const char* path);                     // for tests and tools
int os_make_dir(const char* path);                         // one level; fails if it exists
int os_make_dir_w(const wchar16* path);
int os_make_dirs(const char* path);                        // with every missing parent; 0
int os_make_dirs_w(const wchar16* path);                   // when the folder is there at the end

// The short form of an existing path, as the system gives it: each component that has a
// short name (the 8.3 names a Windows volume may keep beside long ones, plain ASCII) is
// replaced by it, and the others stay as they are, so a volume that keeps no short names
// gives the path back unchanged. On Linux a short name is a symbolic link in the same folder
// whose name has the 8.3 form and whose content is the long name (a test makes one; there
// is none otherwise). Units written, or -1 when the path does not exist or does not fit cap.
int os_short_path_w(const wchar16* path, wchar16* out, size_t cap);

// A test's full disk: while a fault is installed, os_write and os_flush ask it first and
// fail with its answer (OS_DISK_FULL, say) when that is not 0. nullptr removes it; the
// record must outlive its installation.
struct OsFileFault {
  int (*before_write)(void* self, OsFile file, int size);  // size 0 for a flush
  void* self;
};
void os_file_fault_install(const OsFileFault* fault);
// What the backends ask: 0, or the failure to report for this write or flush.
int os_file_fault(OsFile file, int size);
