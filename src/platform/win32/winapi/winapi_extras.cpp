// Our own additions to the Windows API on the Windows side.
#include "winapi_win32.h"

void ui_mirror_progress(int, const wchar16*) {}
