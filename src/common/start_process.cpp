// start_process, shared by the launcher and the update commit.
#include "start_process.h"
#include "os_process.h"
#include "text16.h"

constexpr int START_COMMAND_UNITS = 1024;

int start_process(const wchar16* path, const wchar16* args) {
  if (!path) return -1;
  wchar16 command[START_COMMAND_UNITS];
  text16_copy(command, START_COMMAND_UNITS, ZTEXT("\""));
  text16_append(command, START_COMMAND_UNITS, path);
  text16_append(command, START_COMMAND_UNITS, ZTEXT("\" "));
  text16_append(command, START_COMMAND_UNITS, args ? args : ZTEXT(""));
  return os_create_process_w(path, command) == 0 ? 0 : -1;
}
