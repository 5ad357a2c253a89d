// Files and folders on Linux, with the Windows sharing rules emulated across processes.
//
// Every open made here takes part in a small lock table kept as open-file-description locks
// on bytes far beyond any real data of the file (they do not stop plain reads or writes, only
// other opens of ours). A holder keeps a shared lock on one byte per access it has and one
// per access it refuses to share:
//
//   byte  SHARE_BASE+0  has read access        SHARE_BASE+2  refuses to share reading
//   byte  SHARE_BASE+1  has write access       SHARE_BASE+3  refuses to share writing
//                                              SHARE_BASE+4  refuses moves and deletes
//
// An open succeeds when no other holder refuses what it asks for and it refuses nothing that
// another holder has. The test and the taking of the locks happen under an exclusive flock
// on the file, so two processes opening at once cannot both win. Locks go with the
// descriptor: when the file is closed, or its process dies, they are gone.
#include "os_file.h"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include "posix_text.h"

namespace {

constexpr off_t SHARE_BASE = (off_t)0x7ffffffffffff000LL;

// The most one write() hands the kernel. On the virtual machine the benchmarks run on, a
// write of a megabyte or more spends most of its time in the page cache's allocation of new
// pages (zeroing them, most likely the host faulting back memory it had taken), where
// smaller writes mostly do not: writing a 1 GiB file in one call cost 0.9 to 1.9 processor
// seconds, in 1 MiB calls 0.3 to 1.9, in 256 KiB calls 0.2 (only when far more new page
// cache is wanted than memory was lately freed does every size pay). Smaller pieces cost
// more system calls again (64 KiB: 0.23 s, 16 KiB: 0.34).
constexpr int WRITE_PIECE = 256 << 10;
enum { BYTE_HAS_READ = 0, BYTE_HAS_WRITE = 1, BYTE_DENY_READ = 2, BYTE_DENY_WRITE = 3, BYTE_DENY_DELETE = 4 };

int lock_byte(int fd, int which, short type, int cmd, struct flock* out = nullptr) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = SHARE_BASE + which;
  fl.l_len = 1;
  int rc = fcntl(fd, cmd, &fl);
  if (out) *out = fl;
  return rc;
}

// True when a descriptor other than fd holds a lock on that byte.
bool held_by_other(int fd, int which) {
  struct flock fl;
  if (lock_byte(fd, which, F_WRLCK, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Checks the sharing rules for an open of fd with the given access and sharing, and
// records this holder in the table. 0, or -1 (EBUSY) on a sharing violation. fd must be
// open for reading for the shared locks to be taken.
int share_enter(int fd, bool want_read, bool want_write, bool share_read, bool share_write,
                bool share_delete) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return -1;
  int rc = 0;
  if ((want_read && held_by_other(fd, BYTE_DENY_READ)) || (want_write && held_by_other(fd, BYTE_DENY_WRITE)) ||
      (!share_read && held_by_other(fd, BYTE_HAS_READ)) || (!share_write && held_by_other(fd, BYTE_HAS_WRITE))) {
    rc = -1;
  } else {
    if (want_read) lock_byte(fd, BYTE_HAS_READ, F_RDLCK, F_OFD_SETLK);
    if (want_write) lock_byte(fd, BYTE_HAS_WRITE, F_RDLCK, F_OFD_SETLK);
    if (!share_read) lock_byte(fd, BYTE_DENY_READ, F_RDLCK, F_OFD_SETLK);
    if (!share_write) lock_byte(fd, BYTE_DENY_WRITE, F_RDLCK, F_OFD_SETLK);
    if (!share_delete) lock_byte(fd, BYTE_DENY_DELETE, F_RDLCK, F_OFD_SETLK);
  }
  flock(fd, LOCK_UN);
  if (rc != 0) errno = EBUSY;
  return rc;
}

// True when one of our opens holds the file at that kernel path without allowing it to be
// moved or deleted (or, with `any_open`, holds it at all).
bool is_held(const char* kpath, bool any_open = false) {
  int fd = open(kpath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = held_by_other(fd, BYTE_DENY_DELETE) ||
              (any_open && (held_by_other(fd, BYTE_HAS_READ) || held_by_other(fd, BYTE_HAS_WRITE)));
  close(fd);
  return held;
}

bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

OsFile open_kernel(const char* kpath, int mode) {
  bool want_read = (mode & OS_READ) != 0;
  bool want_write = (mode & OS_WRITE) != 0;
  int flags = O_CLOEXEC | O_NOCTTY;
  // Write access is opened read-write so the lock table can be joined; a file the user may
  // write but not read is then opened write-only and takes no part in sharing.
  flags |= want_write ? O_RDWR : O_RDONLY;
  if (mode & OS_CREATE) flags |= O_CREAT;
  const mode_t created = (mode & OS_PROGRAM) ? 0755 : 0644;
  int fd = open(kpath, flags, created);
  bool lockable = true;
  if (fd < 0 && want_write && !want_read && errno == EACCES) {
    fd = open(kpath, (flags & ~O_RDWR) | O_WRONLY, created);
    lockable = false;
  }
  if (fd < 0) return OS_NO_FILE;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return OS_NO_FILE;
  }
  if (lockable && share_enter(fd, want_read, want_write, (mode & OS_SHARE_READ) != 0,
                              (mode & OS_SHARE_WRITE) != 0, (mode & OS_SHARE_DELETE) != 0) != 0) {
    close(fd);
    return OS_NO_FILE;
  }
  // Only cut the file once the open is known to be allowed.
  if ((mode & OS_TRUNCATE) && want_write && ftruncate(fd, 0) != 0) {
    close(fd);
    return OS_NO_FILE;
  }
  return (OsFile)fd;
}

int copy_kernel(const char* from, const char* to) {
  OsFile src = open_kernel(from, OS_READ | OS_SHARE_READ);
  if (src == OS_NO_FILE) return -1;
  struct stat st;
  if (fstat((int)src, &st) != 0) {
    close((int)src);
    return -1;
  }
  OsFile dst = open_kernel(to, OS_WRITE | OS_CREATE);
  if (dst == OS_NO_FILE) {
    close((int)src);
    return -1;
  }
  int rc = ftruncate((int)dst, 0);
  char buffer[65536];
  while (rc == 0) {
    ssize_t got = read((int)src, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      rc = got < 0 ? -1 : 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write((int)dst, buffer + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        rc = -1;
        break;
      }
      done += put;
    }
  }
  // A copy keeps the permissions of its source, so a copied launcher stays runnable.
  if (rc == 0 && fchmod((int)dst, st.st_mode & 07777) != 0) rc = -1;
  if (close((int)dst) != 0) rc = -1;
  close((int)src);
  return rc;
}

int delete_kernel(const char* kpath) {
  struct stat st;
  if (lstat(kpath, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  // As on Windows, a file that someone holds open cannot be deleted, and neither can a
  // read-only one.
  if (is_held(kpath)) return -1;
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return -1;
  return unlink(kpath) == 0 ? 0 : -1;
}

int move_kernel(const char* from, const char* to) {
  if (is_held(from)) return -1;
  // Fails when `to` exists, as a plain move does on Windows.
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : -1;
}

// As on Windows, an open target (even one that allows deleting) and a read-only one are not
// replaced; a rename is one step for everyone who opens the name.
int replace_kernel(const char* from, const char* to) {
  struct stat st;
  if (lstat(from, &st) != 0 || S_ISDIR(st.st_mode) || is_held(from)) return -1;
  if (lstat(to, &st) == 0) {
    if (S_ISDIR(st.st_mode) || is_held(to, true)) return -1;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return -1;
  }
  return rename(from, to) == 0 ? 0 : -1;
}

int make_dirs_kernel(char* kpath) {
  struct stat st;
  if (stat(kpath, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
  size_t len = std::strlen(kpath);
  for (size_t i = 1; i <= len; i++) {
    if (kpath[i] != '/' && kpath[i] != 0) continue;
    char saved = kpath[i];
    kpath[i] = 0;
    if (mkdir(kpath, 0755) != 0 && errno != EEXIST) {
      kpath[i] = saved;
      return -1;
    }
    kpath[i] = saved;
  }
  return stat(kpath, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int set_write_bits(const char* kpath, bool writable) {
  struct stat st;
  if (stat(kpath, &st) != 0) return -1;
  mode_t m = st.st_mode & 07777;
  m = writable ? (m | S_IWUSR) : (m & ~(mode_t)(S_IWUSR | S_IWGRP | S_IWOTH));
  return chmod(kpath, m) == 0 ? 0 : -1;
}

// An 8.3 name: one to eight characters, then optionally a dot and one to three more, all
// printable ASCII other than blanks and the characters a file name cannot hold.
bool has_short_form(const std::string& name) {
  const size_t dot = name.find('.');
  const size_t base = dot == std::string::npos ? name.size() : dot;
  const size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base < 1 || base > 8 || (dot != std::string::npos && (extension < 1 || extension > 3))) return false;
  for (size_t i = 0; i < name.size(); i++) {
    const unsigned char c = (unsigned char)name[i];
    if (i == dot) continue;
    if (c <= ' ' || c >= 0x7f || std::strchr("\\/:*?\"<>|.", c)) return false;
  }
  return true;
}

// The short name that `folder` keeps for its entry `component`: a symbolic link beside it
// with an 8.3 name whose content is exactly that component. A component that is itself
// short has no other name.
bool short_name_in(const char* folder, const std::string& component, std::string* found) {
  if (has_short_form(component)) return false;
  DIR* dir = opendir(folder);
  if (!dir) return false;
  bool got = false;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!has_short_form(name)) continue;
    const std::string link = std::string(folder) + (folder[std::strlen(folder) - 1] == '/' ? "" : "/") + name;
    char target[POSIX_PATH_BYTES];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (component == target) {
      *found = name;
      got = true;
      break;
    }
  }
  closedir(dir);
  return got;
}

} // namespace

OsFile os_open(const char* path, int mode) {
  char k[POSIX_PATH_BYTES];
  if (posix_path_from_acp(path, k) != 0) return OS_NO_FILE;
  return open_kernel(k, mode);
}

OsFile os_open_w(const wchar16* path, int mode) {
  char k[POSIX_PATH_BYTES];
  if (posix_path_from_w(path, k) != 0) return OS_NO_FILE;
  return open_kernel(k, mode);
}

int os_read(OsFile file, void* buffer, int size) {
  if (file == OS_NO_FILE || size < 0) return -1;
  for (;;) {
    ssize_t n = read((int)file, buffer, (size_t)size);
    if (n >= 0) return (int)n;
    if (errno != EINTR) return -1;
  }
}

int os_write(OsFile file, const void* buffer, int size) {
  if (file == OS_NO_FILE || size < 0) return -1;
  if (int fault = os_file_fault(file, size)) return fault;
  int done = 0;
  while (done < size) {
    const int piece = size - done < WRITE_PIECE ? size - done : WRITE_PIECE;
    ssize_t n = write((int)file, static_cast<const char*>(buffer) + done, (size_t)piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && disk_full(errno)) return OS_DISK_FULL;
    if (n <= 0) return -1;
    done += (int)n;
  }
  return done;
}

int os_flush(OsFile file) {
  if (file == OS_NO_FILE) return -1;
  if (int fault = os_file_fault(file, 0)) return fault;
  while (fsync((int)file) != 0) {
    if (errno == EINTR) continue;
    return disk_full(errno) ? OS_DISK_FULL : -1;
  }
  return 0;
}

int64_t os_seek(OsFile file, int64_t offset, int from) {
  if (file == OS_NO_FILE) return -1;
  int whence = from == OS_SEEK_CUR ? SEEK_CUR : from == OS_SEEK_END ? SEEK_END : SEEK_SET;
  off_t at = lseek((int)file, (off_t)offset, whence);
  return at < 0 ? -1 : (int64_t)at;
}

int64_t os_file_size(OsFile file) {
  struct stat st;
  if (file == OS_NO_FILE || fstat((int)file, &st) != 0) return -1;
  return (int64_t)st.st_size;
}

int os_close(OsFile file) {
  if (file == OS_NO_FILE) return -1;
  return close((int)file) == 0 ? 0 : -1;
}

int64_t os_path_size(const char* path) {
  char k[POSIX_PATH_BYTES];
  struct stat st;
  if (posix_path_from_acp(path, k) != 0 || stat(k, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (int64_t)st.st_size;
}

int os_path_exists(const char* path) {
  char k[POSIX_PATH_BYTES];
  struct stat st;
  return posix_path_from_acp(path, k) == 0 && stat(k, &st) == 0 ? 1 : 0;
}

int os_path_exists_w(const wchar16* path) {
  char k[POSIX_PATH_BYTES];
  struct stat st;
  return posix_path_from_w(path, k) == 0 && stat(k, &st) == 0 ? 1 : 0;
}

int os_delete(const char* path) {
  char k[POSIX_PATH_BYTES];
  return posix_path_from_acp(path, k) == 0 ? delete_kernel(k) : -1;
}

int os_delete_w(const wchar16* path) {
  char k[POSIX_PATH_BYTES];
  return posix_path_from_w(path, k) == 0 ? delete_kernel(k) : -1;
}

int os_move(const char* from, const char* to) {
  char a[POSIX_PATH_BYTES], b[POSIX_PATH_BYTES];
  if (posix_path_from_acp(from, a) != 0 || posix_path_from_acp(to, b) != 0) return -1;
  return move_kernel(a, b);
}

int os_move_w(const wchar16* from, const wchar16* to) {
  char a[POSIX_PATH_BYTES], b[POSIX_PATH_BYTES];
  if (posix_path_from_w(from, a) != 0 || posix_path_from_w(to, b) != 0) return -1;
  return move_kernel(a, b);
}

int os_replace(const char* from, const char* to) {
  char a[POSIX_PATH_BYTES], b[POSIX_PATH_BYTES];
  if (posix_path_from_acp(from, a) != 0 || posix_path_from_acp(to, b) != 0) return -1;
  return replace_kernel(a, b);
}

int os_replace_w(const wchar16* from, const wchar16* to) {
  char a[POSIX_PATH_BYTES], b[POSIX_PATH_BYTES];
  if (posix_path_from_w(from, a) != 0 || posix_path_from_w(to, b) != 0) return -1;
  return replace_kernel(a, b);
}

int os_copy(const char* from, const char* to) {
  char a[POSIX_PATH_BYTES], b[POSIX_PATH_BYTES];
  if (posix_path_from_acp(from, a) != 0 || posix_path_from_acp(to, b) != 0) return -1;
  return copy_kernel(a, b);
}

int os_copy_w(const wchar16* from, const wchar16* to) {
  char a[POSIX_PATH_BYTES], b[POSIX_PATH_BYTES];
  if (posix_path_from_w(from, a) != 0 || posix_path_from_w(to, b) != 0) return -1;
  return copy_kernel(a, b);
}

int os_set_normal_attributes(const char* path) {
  char k[POSIX_PATH_BYTES];
  return posix_path_from_acp(path, k) == 0 ? set_write_bits(k, true) : -1;
}

int os_set_normal_attributes_w(const wchar16* path) {
  char k[POSIX_PATH_BYTES];
  return posix_path_from_w(path, k) == 0 ? set_write_bits(k, true) : -1;
}

int os_short_path_w(const wchar16* path, wchar16* out, size_t cap) {
  char k[POSIX_PATH_BYTES];
  struct stat st;
  if (!out || cap == 0 || posix_path_from_w(path, k) != 0 || stat(k, &st) != 0) return -1;
  // The path is walked from its root; each component is looked up in the folder its long
  // form names so far, and the result is built from the short names found on the way.
  std::string long_so_far, result;
  const char* p = k;
  while (*p) {
    const char* slash = std::strchr(p, '/');
    const std::string component = slash ? std::string(p, slash) : std::string(p);
    const bool last = !slash;
    std::string name = component;
    if (!component.empty()) {
      std::string found;
      if (short_name_in(long_so_far.empty() ? "/" : long_so_far.c_str(), component, &found)) name = found;
    }
    long_so_far += component;
    result += name;
    if (last) break;
    long_so_far += '/';
    result += '/';
    p = slash + 1;
  }
  const size_t n = posix_path_to_w(out, cap, result.c_str());
  return n + 1 < cap ? (int)n : -1;
}

int os_set_readonly(const char* path) {
  char k[POSIX_PATH_BYTES];
  return posix_path_from_acp(path, k) == 0 ? set_write_bits(k, false) : -1;
}

int os_make_dir_w(const wchar16* path) {
  char k[POSIX_PATH_BYTES];
  if (posix_path_from_w(path, k) != 0) return -1;
  return mkdir(k, 0755) == 0 ? 0 : -1;
}

int os_make_dir(const char* path) {
  char k[POSIX_PATH_BYTES];
  if (posix_path_from_acp(path, k) != 0) return -1;
  return mkdir(k, 0755) == 0 ? 0 : -1;
}

int os_make_dirs_w(const wchar16* path) {
  char k[POSIX_PATH_BYTES];
  return posix_path_from_w(path, k) == 0 ? make_dirs_kernel(k) : -1;
}

int os_make_dirs(const char* path) {
  char k[POSIX_PATH_BYTES];
  return posix_path_from_acp(path, k) == 0 ? make_dirs_kernel(k) : -1;
}
