// The program's entry, the same on both systems: the platform's own start (main on Linux,
// wWinMain on Windows) calls app_main with the module instance, the command-line text
// after the program name and the show command. A program defines app_main and links the
// zelk_os_entry library.
#pragma once
#include "os_types.h"

int app_main(void* instance, const wchar16* command_line, int show_command);
