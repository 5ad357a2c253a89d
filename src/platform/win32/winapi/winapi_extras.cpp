// Our own additions to the Windows API on the Windows side.
#include "winapi_win32.h"

void ui_mirror_progress(int, const wchar16*) {}

namespace {

// A screen's DPI is asked of its monitor (Windows 8.1 and later, shcore.dll): for a window
// that is aware of each monitor's DPI, as zelk.exe is by its manifest, that is the window's
// DPI. Windows 7 has one DPI for every screen, which its screen device context tells.
typedef HRESULT(WINAPI* DpiOfMonitor)(HMONITOR, int kind, UINT* x, UINT* y);
constexpr int EFFECTIVE_DPI = 0;  // the DPI the user chose for that monitor

DpiOfMonitor monitor_dpi_call() {
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return shcore ? (DpiOfMonitor)(void*)GetProcAddress(shcore, "GetDpiForMonitor") : nullptr;
}

int screen_dpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return 96;
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

int ui_window_dpi(HWND window) {
  static const DpiOfMonitor of_monitor = monitor_dpi_call();
  int dpi = 0;
  if (of_monitor) {
    // Without a window: the primary monitor, in whose middle the launcher's windows open.
    POINT origin = {0, 0};
    HMONITOR monitor = window ? MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)
                              : MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    UINT x = 0, y = 0;
    if (monitor && of_monitor(monitor, EFFECTIVE_DPI, &x, &y) == S_OK) dpi = (int)y;
  }
  if (dpi <= 0) dpi = screen_dpi();
  return dpi > 0 ? dpi : 96;
}
