// Paths in the system code page become UTF-16 before they reach the wide file API, so every
// file operation of the Windows side goes through one set of calls.
#pragma once
#include <cstddef>

// Room for any path the launcher builds (260 units) with a wide margin.
constexpr size_t WIN32_PATH_CAP = 1024;

// Converts a terminated path in the system code page into out (WIN32_PATH_CAP units).
// False when it does not fit or cannot be converted; the caller then fails as a whole.
bool win32_acp_path(const char* path, wchar_t* out);
