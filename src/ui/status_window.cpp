// The status window: its class, creation, timer, painting and the keys and requests that
// hide or close it. The tray icon and menu are in tray_icon.cpp, the link in
// troubleshoot_link.cpp, the pixels in status_drawing.cpp.
#include "status_window.h"

#include "launcher_state.h"
#include "resource.h"
#include "session_end.h"
#include "status_animation.h"
#include "status_board.h"
#include "status_dpi.h"
#include "status_drawing.h"
#include "text16.h"
#include "tray_icon.h"
#include "troubleshoot_link.h"
#include "web_page.h"
#include "zelk_settings.h"

namespace {

constexpr UINT_PTR STATUS_TIMER = 0;
constexpr UINT STATUS_TICK_MS = 33;

HBITMAP banner = nullptr;
HWND troubleshoot_link = nullptr;

// The progress code as the window uses it: anything above 100 counts as 100.
int32_t current_code() {
  int32_t code = status_code();
  return code > 100 ? 100 : code;
}

void mirror_progress(int32_t code) {
  wchar16 text[STATUS_TEXT_UNITS];
  status_get_text(text);
  ui_mirror_progress(code, text);
}

void close_window(HWND window) {
  KillTimer(window, STATUS_TIMER);
  DestroyWindow(window);
  PostQuitMessage(0);
}

void on_create(HWND window) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(launcher_state.instance);
  banner = load_status_banner(instance);
  SetTimer(window, STATUS_TIMER, STATUS_TICK_MS, nullptr);
  tray_create(window, instance);
  troubleshoot_link = create_troubleshoot_link(window, instance);
  status_fit_dpi(window, &banner, troubleshoot_link);
}

void on_timer(HWND window) {
  advance_dots(&tick_count);
  int32_t code = current_code();
  mirror_progress(code);
  if (code < 0) {
    close_window(window);
    return;
  }
  HDC dc = GetDC(window);
  if (dc) {
    draw_progress_line(dc, code);
    draw_status_text(dc);
    ReleaseDC(window, dc);
  }
  if (code == 100) close_window(window);
}

void on_paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  paint_status_window(dc, banner, current_code());
  EndPaint(window, &paint);
}

void on_destroy(HWND window) {
  tray_destroy();
  KillTimer(window, STATUS_TIMER);
  PostQuitMessage(0);
  // The banner is kept with the window and goes with it.
  if (banner) DeleteObject(banner);
  banner = nullptr;
  troubleshoot_link = nullptr;
  status_hwnd.store(nullptr);
}

}  // namespace

LRESULT CALLBACK status_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      on_create(window);
      return 0;
    case WM_PAINT:
      on_paint(window);
      return 0;
    case WM_TIMER:
      on_timer(window);
      return 0;
    case WM_DESTROY:
      on_destroy(window);
      return 0;
    case WM_CLOSE:
      // The system's close command (Alt+F4) leaves the window open.
      return 0;
    case WM_SIZE:
      if (wparam == SIZE_MINIMIZED) ShowWindow(window, SW_HIDE);
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE) ShowWindow(window, SW_HIDE);
      return 0;
    case WM_HELP:
      open_page(nullptr, zelk_settings::FAQ_URL);
      return 0;
    case WM_STATUS_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_TRAY_NOTIFY:
      return tray_notify(window, lparam);
    case WM_COMMAND:
      return tray_command(window, wparam);
    case WM_DPICHANGED:
      status_dpi_changed(window, wparam, lparam, &banner, troubleshoot_link);
      return 0;
    case WM_QUERYENDSESSION:
      return session_query_end(window);
    case WM_ENDSESSION:
      session_end(window, wparam != 0);
      return 0;
    default:
      if (message != 0 && message == taskbar_created_message()) {
        tray_add_again();
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int run_status_window() {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(launcher_state.instance);
  WNDCLASSW window_class = {};
  window_class.style = 0;
  window_class.lpfnWndProc = status_window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZELK));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = TEXT("ZKLOADING1");
  RegisterClassW(&window_class);

  // The window is made for the system's DPI (450 x 240 at 96 DPI); signed division, so that a
  // screen narrower than the window puts it left of 0.
  status_use_dpi(ui_window_dpi(nullptr));
  int width = status_layout.frame_rect.right, height = status_layout.frame_rect.bottom;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  HWND window = CreateWindowExW(0, TEXT("ZKLOADING1"), TEXT("泽客"),
                                WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width,
                                height, nullptr, nullptr, instance, nullptr);
  if (!window) return 0;
  status_hwnd.store(window);
  ShowWindow(window, launcher_state.show_flag);
  UpdateWindow(window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 1;
}
