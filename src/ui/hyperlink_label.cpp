// The hyperlink label's procedure and its attach / detach / destroy. While attached, the
// control's user-data word points at its label.
#include "hyperlink_label.h"

#include <cstdlib>
#include <cstring>

#include "text16.h"

// Turns an existing control into a clickable link by replacing its window procedure and storing
// the label's address in the window's user data. hyperlink_label_proc looks the label up there,
// paints the text, tracks the mouse, opens the address on a click and passes other messages to the
// former procedure. An attached label must therefore stay at the same address until detach or
// destroy.
HyperlinkLabel home_link = {};
HyperlinkLabel licence_link = {};

namespace {

void paint_label(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  WCHAR text[256];
  if (GetWindowTextW(window, text, 256) <= 0) text[0] = 0;
  SetTextColor(dc, RGB(0, 0, 255));
  DrawTextW(dc, text, -1, &client, DT_SINGLELINE | DT_BOTTOM);
  SelectObject(dc, previous);
  EndPaint(window, &paint);
}

}  // namespace

LRESULT CALLBACK hyperlink_label_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages can arrive before attach has stored the pointer, so a zero word falls back to default
  // handling.
  HyperlinkLabel* label = reinterpret_cast<HyperlinkLabel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!label) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_PAINT:
      paint_label(window);
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, label->hovering == 1 ? IDC_HAND : IDC_ARROW));
      return TRUE;
    case WM_NCHITTEST:
      // A static control is transparent to the mouse; the label wants the mouse itself.
      return HTCLIENT;
    case WM_MOUSEMOVE:
      // Windows reports a mouse leave once per request, so tracking is requested on the first move
      // of each visit; WM_MOUSELEAVE resets hovering for the next one.
      if (label->hovering == 0) {
        TRACKMOUSEEVENT track = {};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = window;
        TrackMouseEvent(&track);
        label->hovering = 1;
      }
      return 0;
    case WM_LBUTTONUP:
      if (label->url) ShellExecuteW(nullptr, nullptr, label->url, nullptr, nullptr, SW_SHOWNORMAL);
      return 0;
    case WM_MOUSELEAVE:
      label->hovering = 0;
      return 0;
    default:
      return CallWindowProcW(label->previous_proc, window, message, wparam, lparam);
  }
}

int HyperlinkLabel::attach(HWND window, const WCHAR* address) {
  if (control || !IsWindow(window)) return 0;
  LONG_PTR previous = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hyperlink_label_proc));
  if (!previous) return 0;
  previous_proc = reinterpret_cast<WNDPROC>(previous);
  // The call below returns the old value, which may rightly be 0, so only the error code shows
  // failure; success does not reset it, hence the clearing.
  SetLastError(0);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  DWORD error = GetLastError();
  control = window;
  if (error != 0) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_proc));
    control = nullptr;
    previous_proc = nullptr;
    return 0;
  }
  hovering = 0;
  url = nullptr;
  if (address && address[0]) {
    // The extra unit is the terminating NUL. If the allocation fails, the label still attaches but
    // a click does nothing.
    size_t units = text16_len(address) + 1;
    url = static_cast<WCHAR*>(std::malloc(units * sizeof(WCHAR)));
    if (url) std::memcpy(url, address, units * sizeof(WCHAR));
  }
  InvalidateRect(window, nullptr, TRUE);
  return 1;
}

HWND HyperlinkLabel::detach() {
  if (!control) return nullptr;
  HWND window = control;
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_proc));
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  control = nullptr;
  previous_proc = nullptr;
  hovering = 0;
  std::free(url);
  url = nullptr;
  return window;
}

void HyperlinkLabel::destroy() {
  if (!control) return;
  // DestroyWindow sends last messages through hyperlink_label_proc, which still needs
  // previous_proc, so the window goes before the fields are cleared.
  DestroyWindow(control);
  std::free(url);
  url = nullptr;
  control = nullptr;
}
