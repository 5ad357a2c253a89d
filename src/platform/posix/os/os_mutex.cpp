// Named mutexes on Linux: one file per name in a namespace folder, held through a shared
// flock by every open handle. The mutex exists while some handle (of any process of the
// user) holds its file; the kernel drops the lock when the holder closes it or dies, so a
// mutex vanishes with its last holder. The folder is ZELK_MUTEX_DIR when set (tests give
// every case its own), else a private folder of the user.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "os_process.h"
#include "posix_text.h"

namespace {

// The namespace folder, made private to the user when we create it.
int mutex_dir(char out[POSIX_PATH_BYTES]) {
  const char* dir = getenv("ZELK_MUTEX_DIR");
  if (dir && *dir) {
    if (std::strlen(dir) >= POSIX_PATH_BYTES - 300) return -1;
    std::strcpy(out, dir);
  } else {
    const char* run = getenv("XDG_RUNTIME_DIR");
    int n = run && *run ? snprintf(out, POSIX_PATH_BYTES, "%s/zelk-mutex", run)
                        : snprintf(out, POSIX_PATH_BYTES, "/tmp/zelk-mutex-%u", (unsigned)getuid());
    if (n <= 0 || n >= (int)POSIX_PATH_BYTES - 300) return -1;
  }
  if (mkdir(out, 0700) != 0 && errno != EEXIST) return -1;
  struct stat st;
  // A folder that someone else owns (or a link planted in /tmp) is not ours to trust.
  if (lstat(out, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return -1;
  return 0;
}

// File name for a mutex name: letters, digits, '-' and '.' stay; every other UTF-8 byte
// (the backslash of "Global\\ZELK" included) becomes %XX, so distinct names never meet.
int mutex_file(const wchar16* name, char out[POSIX_PATH_BYTES]) {
  if (mutex_dir(out) != 0) return -1;
  char utf8[512];
  posix_text16_to_utf8(utf8, sizeof utf8, name);
  if (!utf8[0]) return -1;
  size_t n = std::strlen(out);
  out[n++] = '/';
  for (const unsigned char* p = (const unsigned char*)utf8; *p; p++) {
    if (n + 4 >= POSIX_PATH_BYTES) return -1;
    bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                 *p == '-' || (*p == '.' && p != (const unsigned char*)utf8);
    if (plain) {
      out[n++] = (char)*p;
    } else {
      snprintf(out + n, 4, "%%%02X", *p);
      n += 3;
    }
  }
  out[n] = 0;
  return 0;
}

int lock_wait(int fd, int how) {
  while (flock(fd, how) != 0)
    if (errno != EINTR) return -1;
  return 0;
}

} // namespace

intptr_t os_mutex_open(const wchar16* name, int* existed) {
  if (existed) *existed = 0;
  if (!name) return 0;
  char path[POSIX_PATH_BYTES];
  if (mutex_file(name, path) != 0) return 0;
  char gate_path[POSIX_PATH_BYTES];
  if (mutex_dir(gate_path) != 0) return 0;
  std::strcat(gate_path, "/.gate");
  // The gate serialises every open in the folder, so "is anyone there?" and "I am here"
  // happen as one step even though flock cannot turn an exclusive lock into a shared one
  // atomically.
  int gate = open(gate_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (gate < 0) return 0;
  if (lock_wait(gate, LOCK_EX) != 0) {
    close(gate);
    return 0;
  }
  intptr_t handle = 0;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    int was_there = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (lock_wait(fd, LOCK_SH) == 0) {
      if (existed) *existed = was_there;
      handle = (intptr_t)fd + 1;
    } else {
      close(fd);
    }
  }
  flock(gate, LOCK_UN);
  close(gate);
  return handle;
}

void os_mutex_close(intptr_t mutex) {
  if (mutex > 0) close((int)(mutex - 1));
}
