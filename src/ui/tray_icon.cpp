// The notification-area icon of the status window and its menu. Both live exactly as long as
// the window: made in its WM_CREATE, removed in its WM_DESTROY; the icon is added again when
// the taskbar starts again (Explorer restarted), so a hidden window stays reachable.
#include "tray_icon.h"

#include <cstddef>

#include "resource.h"
#include "status_board.h"
#include "text16.h"
#include "web_page.h"
#include "zelk_settings.h"

namespace {

NOTIFYICONDATAW tray_data;
HMENU tray_menu = nullptr;

// The size of the record in its Shell 5.0 layout: everything up to the balloon flags.
constexpr DWORD TRAY_DATA_SIZE = (DWORD)(offsetof(NOTIFYICONDATAW, dwInfoFlags) + sizeof(DWORD));

void show_menu(HWND window) {
  HMENU popup = GetSubMenu(tray_menu, 0);
  WCHAR text[8];
  text16_copy(text, 8, IsWindowVisible(window) ? ZTEXT("隐藏") : ZTEXT("显示"));
  MENUITEMINFOW item = {};
  item.cbSize = sizeof item;
  item.fMask = MIIM_STRING;
  item.dwTypeData = text;
  SetMenuItemInfoW(popup, ID_SHOW_HIDE, FALSE, &item);
  POINT cursor = {};
  GetCursorPos(&cursor);
  SetForegroundWindow(window);
  TrackPopupMenu(popup, 0, cursor.x, cursor.y, 0, window, nullptr);
  PostMessageW(window, WM_NULL, 0, 0);
}

}  // namespace

void tray_create(HWND window, HINSTANCE instance) {
  tray_menu = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_TRAY_MENU));
  tray_data = NOTIFYICONDATAW{};
  tray_data.cbSize = TRAY_DATA_SIZE;
  tray_data.hWnd = window;
  tray_data.uID = 0;
  tray_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  tray_data.uCallbackMessage = WM_TRAY_NOTIFY;
  // The notification area shows a small icon: 16 pixels at 96 DPI, more on larger screens,
  // each drawn at its size in the icon group (the system would otherwise scale one up).
  int size = MulDiv(16, ui_window_dpi(window), 96);
  tray_data.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON, size, size, 0));
  text16_copy(tray_data.szTip, sizeof tray_data.szTip / sizeof tray_data.szTip[0], ZTEXT("泽客启动"));
  Shell_NotifyIconW(NIM_ADD, &tray_data);
}

void tray_destroy() {
  Shell_NotifyIconW(NIM_DELETE, &tray_data);
  if (tray_menu) DestroyMenu(tray_menu);
  tray_menu = nullptr;
  tray_data.hWnd = nullptr;
}

void tray_add_again() {
  if (tray_data.hWnd) Shell_NotifyIconW(NIM_ADD, &tray_data);
}

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(TEXT("TaskbarCreated"));
  return message;
}

void toggle_status_window(HWND window) {
  ShowWindow(window, IsWindowVisible(window) ? SW_HIDE : SW_SHOW);
}

LRESULT tray_notify(HWND window, LPARAM lparam) {
  switch ((UINT)lparam) {
    case WM_LBUTTONDBLCLK:
      toggle_status_window(window);
      break;
    case WM_RBUTTONUP:
      show_menu(window);
      break;
    default:
      break;
  }
  return 0;
}

LRESULT tray_command(HWND window, WPARAM wparam) {
  switch (LOWORD(wparam)) {
    case ID_SHOW_HIDE:
      toggle_status_window(window);
      break;
    case ID_EXIT:
      // No question: the window (and with it the icon) goes at once, then the process.
      DestroyWindow(window);
      ExitProcess(2);
      break;
    case ID_HELP:
      open_page(window, zelk_settings::HELP_URL);
      break;
    case ID_ABOUT:
      open_page(window, zelk_settings::ABOUT_URL);
      break;
    default:
      break;
  }
  return 0;
}
