// The status window at its screen's DPI. At 96 DPI nothing here changes what the window
// shows; on other screens every figure of its layout grows with the DPI, the banner is taken
// from those drawn for larger screens, and a move to another screen takes its layout along.
#include "status_dpi.h"

#include "launcher_state.h"
#include "resource.h"
#include "status_drawing.h"

namespace {

// The banners that are drawn (by src/resources/draw_pictures.py), smallest first.
struct BannerPicture {
  int id;
  int width;
};
constexpr BannerPicture BANNERS[] = {{IDB_BANNER, 157}, {IDB_BANNER_150, 236}, {IDB_BANNER_200, 314}};

void apply_layout(HWND window, int dpi, HBITMAP* banner, HWND link) {
  status_use_dpi(dpi);
  if (*banner) DeleteObject(*banner);
  *banner = load_status_banner(reinterpret_cast<HINSTANCE>(launcher_state.instance));
  const StatusBox& box = status_layout.link_rect;
  if (link) MoveWindow(link, box.x, box.y, box.width, box.height, TRUE);
  InvalidateRect(window, nullptr, TRUE);
}

}  // namespace

void status_use_dpi(int dpi) { status_layout = scaled_status_layout(dpi); }

HBITMAP load_status_banner(HINSTANCE instance) {
  int id = IDB_BANNER;
  for (const BannerPicture& b : BANNERS)
    if (b.width <= status_layout.banner_rect.width) id = b.id;
  HBITMAP banner = LoadBitmapW(instance, MAKEINTRESOURCEW(id));
  if (!banner && id != IDB_BANNER) banner = LoadBitmapW(instance, MAKEINTRESOURCEW(IDB_BANNER));
  return banner;
}

void status_fit_dpi(HWND window, HBITMAP* banner, HWND link) {
  int dpi = ui_window_dpi(window);
  if (dpi == status_layout.dpi) return;
  RECT now = {};
  GetWindowRect(window, &now);
  apply_layout(window, dpi, banner, link);
  // Keep the window's middle where it was.
  int width = status_layout.frame_rect.right, height = status_layout.frame_rect.bottom;
  int x = (now.left + now.right - width) / 2, y = (now.top + now.bottom - height) / 2;
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void status_dpi_changed(HWND window, WPARAM wparam, LPARAM lparam, HBITMAP* banner, HWND link) {
  apply_layout(window, HIWORD(wparam), banner, link);
  const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
  if (suggested)
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}
