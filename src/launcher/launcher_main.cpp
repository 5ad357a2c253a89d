// The program's entry: the platform's start calls app_main, which is the launcher's entry
// function with a null previous instance.
#include "os_entry.h"
#include "startup.h"

int app_main(void* instance, const wchar16* command_line, int show_command) {
  return launcher_entry(instance, nullptr, command_line, show_command);
}
