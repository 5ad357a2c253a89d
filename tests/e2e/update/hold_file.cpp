// Holds a file open for reading without write sharing, as another program on Windows may,
// until its standard input closes. Prints "held" once the file is open.
#include <cstdio>

#include "os_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hold_file PATH\n");
    return 2;
  }
  OsFile f = os_open(argv[1], OS_READ | OS_SHARE_READ);
  if (f == OS_NO_FILE) {
    fprintf(stderr, "hold_file: cannot open %s\n", argv[1]);
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  while (getchar() != EOF) {
  }
  os_close(f);
  return 0;
}
