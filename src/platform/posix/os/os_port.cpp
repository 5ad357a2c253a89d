// The holder of a port, from Linux's tables of sockets: /proc/net/udp (or tcp) gives the
// socket's inode, and the process that has a descriptor for that inode holds it.
#include "os_port.h"

#include <dirent.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The inode of the socket bound to the port, or 0. Addresses in the table are the 32 bits
// as they lie in memory (network order read as a native number), ports in host order.
unsigned long long socket_inode(OsPortKind kind, uint32_t address, uint16_t port) {
  FILE* f = fopen(kind == OS_PORT_UDP ? "/proc/net/udp" : "/proc/net/tcp", "r");
  if (!f) return 0;
  const unsigned want_port = (unsigned)((port & 0xff) << 8 | port >> 8);
  char line[512];
  unsigned long long found = 0;
  if (!fgets(line, sizeof line, f)) line[0] = 0;  // the heading
  while (!found && fgets(line, sizeof line, f)) {
    unsigned local = 0, local_port = 0, state = 0;
    unsigned long long inode = 0;
    if (sscanf(line, " %*d: %8X:%4X %*8X:%*4X %2X %*s %*s %*s %*d %*d %llu", &local, &local_port, &state,
               &inode) != 4)
      continue;
    // A socket on every address holds the port on each; asked for every address, a socket
    // on any one of them holds it there.
    if (local_port != want_port || (address != 0 && local != address && local != 0)) continue;
    if (kind == OS_PORT_TCP_LISTEN && state != 0x0A) continue;  // only a listening socket holds it
    found = inode;
  }
  fclose(f);
  return found;
}

bool holds_inode(const char* pid, unsigned long long inode) {
  char path[300];
  snprintf(path, sizeof path, "/proc/%s/fd", pid);
  DIR* fds = opendir(path);
  if (!fds) return false;  // another user's process
  char want[48];
  snprintf(want, sizeof want, "socket:[%llu]", inode);
  bool held = false;
  while (dirent* e = readdir(fds)) {
    char link[600], target[64];
    snprintf(link, sizeof link, "/proc/%s/fd/%s", pid, e->d_name);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strcmp(target, want) == 0) {
      held = true;
      break;
    }
  }
  closedir(fds);
  return held;
}

}  // namespace

int os_port_holder(OsPortKind kind, uint32_t address, uint16_t port, char* name, int name_size, int* pid) {
  unsigned long long inode = socket_inode(kind, address, port);
  if (inode == 0 || name_size < 1) return -1;
  DIR* processes = opendir("/proc");
  if (!processes) return -1;
  int result = -1;
  while (dirent* e = readdir(processes)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || !holds_inode(e->d_name, inode)) continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/comm", e->d_name);
    FILE* comm = fopen(path, "r");
    name[0] = 0;
    if (comm) {
      if (fgets(name, name_size, comm)) name[strcspn(name, "\n")] = 0;
      fclose(comm);
    }
    *pid = atoi(e->d_name);
    result = 0;
    break;
  }
  closedir(processes);
  return result;
}
