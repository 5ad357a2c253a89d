// The subset of the Windows API that the launcher and the user interface speak. On Windows
// it is the real SDK (plus our few extras); elsewhere it is our own software window system.
#pragma once

#if defined(_WIN32)
#include "win32/winapi/winapi_win32.h"
#else
#include "posix/winapi/winapi_posix.h"
#endif
