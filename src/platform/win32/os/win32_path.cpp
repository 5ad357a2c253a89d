// The conversion of code-page paths for the wide file API.
#include "win32_path.h"
#include <windows.h>

bool win32_acp_path(const char* path, wchar_t* out) {
  if (!path) return false;
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, out, (int)WIN32_PATH_CAP);
  return n > 0;
}
