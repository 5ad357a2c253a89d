// Strong random bytes for key material, from the kernel's generator.
#include <errno.h>
#include <sys/random.h>
#include "os_process.h"

int os_random_bytes(void* buffer, size_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += got;
    n -= (size_t)got;
  }
  return 0;
}
