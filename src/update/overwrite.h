// Opening a local file for overwriting even when it is read-only or held open elsewhere,
// and making the folders a new file needs.
#pragma once
#include "os_file.h"

// Clears read-only, then opens `path` for reading and writing, created or emptied. When
// that fails (the file is held open without write sharing) the file is moved aside to
// "<path>_del.0" .. "_del.9" (the first free name) and the open is tried once more.
// Returns the open file or OS_NO_FILE.
OsFile open_for_overwrite(const char* path);

// Creates every missing folder on the way to the file `path` (system code page). 0, or -1.
int make_parent_folders(const char* path);
