// start_process: starts a program with the command line made of its quoted path, one blank
// and an argument text, as the launcher and the update commit both do.
#pragma once
#include "os_types.h"

// Command line `"<path>" <args>` (an absent args counts as empty), cut to 1024 units. The
// process inherits no handle and is not waited for. 0 when it was created, -1 otherwise.
int start_process(const wchar16* path, const wchar16* args);
