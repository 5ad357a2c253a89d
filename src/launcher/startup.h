// The launcher's entry function and its start-up sequence: self-replacement, hand-over to
// the installed copy, the two named mutexes, options, OEM block, installation, update and
// the hand-off to the engine.
#pragma once
#include "launcher_state.h"

// How the sequence ends: the process exit code, and whether the entry function returns it
// (only when the engine has no entry point) rather than ending the process at once.
struct StartupEnd {
  int code;
  int by_return;
};

// The entry function: instance, previous instance (always null), the command-line text
// after the program name, the show command (not used).
int launcher_entry(void* instance, void* previous, const wchar16* command_line, int show_command);

// The whole sequence; the installation dialogs and the window loops may end the process
// themselves (code 2).
StartupEnd run_startup(void* instance, const wchar16* command_line);

// Pieces of the sequence, for tests.

// Step 3: forms the install folder from the profile folder and checks that every path the
// launcher and the update form in it fits 259 units, and 259 bytes in the system code page,
// where the folder must have a form at all (its own name, or else its short name). The
// profile folder is refused, never cut, when one does not fit.
enum InstallPathsCheck {
  INSTALL_PATHS_FIT = 0,
  INSTALL_PATHS_TOO_LONG = -1,
  INSTALL_PATHS_NOT_IN_CODE_PAGE = -2,
};
int check_install_paths(const wchar16* profile, wchar16 install_dir[PATH_UNITS]);
// Appends `more` to `path` with exactly one backslash between them, within cap units.
// 0, or -1 when the result did not fit (it is then cut).
int path_append(wchar16* path, int cap, const wchar16* more);
// Step 11: delete the leftover replacement, load the engine, call engine_start.
StartupEnd engine_handoff(LauncherState* state);
