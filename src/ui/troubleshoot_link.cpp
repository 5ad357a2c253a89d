// The troubleshooting link of the status window. Its hover flag is bit 0 of the button's
// user-data word; the other bits are left as they are.
#include "troubleshoot_link.h"

#include "status_drawing.h"
#include "web_page.h"
#include "zelk_settings.h"

namespace {

WNDPROC link_previous_proc = nullptr;

LONG_PTR hover_word(HWND link) { return GetWindowLongPtrW(link, GWLP_USERDATA); }

void paint_link(HWND link) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(link, &paint);
  RECT client;
  GetClientRect(link, &client);
  SetBkMode(dc, TRANSPARENT);
  HFONT previous = select_font(dc, false, true, TEXT("Arial"));
  WCHAR text[256];
  if (GetWindowTextW(link, text, 256) <= 0) text[0] = 0;
  SetTextColor(dc, STATUS_LINK_COLOUR);
  DrawTextW(dc, text, -1, &client, 0);
  release_font(dc, previous);
  EndPaint(link, &paint);
}

LRESULT CALLBACK link_proc(HWND link, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint_link(link);
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, (hover_word(link) & 1) ? IDC_HAND : IDC_ARROW));
      return TRUE;
    case WM_MOUSEMOVE:
      if (!(hover_word(link) & 1)) {
        TRACKMOUSEEVENT track = {};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = link;
        TrackMouseEvent(&track);
        SetWindowLongPtrW(link, GWLP_USERDATA, hover_word(link) | 1);
      }
      return 0;
    case WM_LBUTTONDOWN:
      // Not passed on: the button never looks pressed and never takes the focus.
      return 0;
    case WM_LBUTTONUP:
      open_page(nullptr, zelk_settings::FAQ_URL);
      return 0;
    case WM_MOUSELEAVE:
      SetWindowLongPtrW(link, GWLP_USERDATA, hover_word(link) & ~(LONG_PTR)1);
      return 0;
    default:
      return CallWindowProcW(link_previous_proc, link, message, wparam, lparam);
  }
}

}  // namespace

HWND create_troubleshoot_link(HWND parent, HINSTANCE instance) {
  const StatusBox& box = status_layout.link_rect;
  HWND link = CreateWindowExW(0, TEXT("BUTTON"), TEXT("疑难解答"), WS_CHILD | WS_VISIBLE, box.x, box.y,
                              box.width, box.height, parent, nullptr, instance, nullptr);
  if (!link) return nullptr;
  link_previous_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(link, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(link_proc)));
  return link;
}
