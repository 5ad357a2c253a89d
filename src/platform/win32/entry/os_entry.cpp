// The Windows start of a program: WinMain hands the module instance, the command-line text
// after the program name (in UTF-16, as wWinMain would get it) and the show command on.
#include <windows.h>
#include "os_entry.h"
#include "os_process.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
  return app_main((void*)instance, os_command_line_w(), show_command);
}
