// What a window looks like from outside: its frame and caption (drawn by the system), its
// pixels as tests read them, and its picture saved as a PNG file with libpng.
#include <png.h>
#include <cstdio>
#include "ws_driver.h"
#include "ws_internal.h"

namespace ws {

// The non-client area of a top-level window: a grey frame, and for captioned windows a
// caption bar with the small class icon, the title and a close box.
// A child's frame: a dark line for WS_BORDER, a sunken edge for WS_EX_CLIENTEDGE.
static void paint_child_frame(HWND hwnd, Window* w) {
  int frame, caption;
  nonclient_metrics(w->style, w->ex_style, &frame, &caption);
  if (!frame) return;
  Surface* s = root_surface(hwnd);
  if (!s) return;
  Dc dc;
  dc.type = DcType::window;
  dc.hwnd = hwnd;
  RECT vis = visible_client_on_surface(w->parent);
  dc.clip = vis;
  RECT wr, rr;
  GetWindowRect(hwnd, &wr);
  GetWindowRect(root_of(hwnd), &rr);
  OffsetRect(&wr, -rr.left, -rr.top);
  auto box = [&](RECT r, COLORREF top_left, COLORREF bottom_right) {
    fill_surface_rect(&dc, RECT{r.left, r.top, r.right, r.top + 1}, top_left);
    fill_surface_rect(&dc, RECT{r.left, r.top, r.left + 1, r.bottom}, top_left);
    fill_surface_rect(&dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
    fill_surface_rect(&dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottom_right);
  };
  if (w->ex_style & WS_EX_CLIENTEDGE) {
    box(wr, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    InflateRect(&wr, -1, -1);
    box(wr, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
  } else {
    box(wr, GetSysColor(COLOR_WINDOWFRAME), GetSysColor(COLOR_WINDOWFRAME));
  }
}

void paint_nonclient(HWND hwnd) {
  Window* w = window(hwnd);
  if (w && w->parent) {
    paint_child_frame(hwnd, w);
    return;
  }
  if (!w || !w->surface) return;
  w->nc_dirty = false;
  int frame, caption;
  nonclient_metrics(w->style, w->ex_style, &frame, &caption);
  if (!frame && !caption) return;
  Surface* s = w->surface.get();
  Dc dc;
  dc.type = DcType::window;
  dc.hwnd = hwnd;
  dc.clip = RECT{0, 0, s->width, s->height};
  uint32_t face = to_pixel(GetSysColor(COLOR_BTNFACE));
  uint32_t dark = to_pixel(GetSysColor(COLOR_WINDOWFRAME));
  for (int y = 0; y < s->height; y++)
    for (int x = 0; x < s->width; x++) {
      bool in_frame = x < frame || y < frame + caption || x >= s->width - frame || y >= s->height - frame;
      if (!in_frame) continue;
      bool edge = x == 0 || y == 0 || x == s->width - 1 || y == s->height - 1;
      s->row(y)[x] = edge ? dark : face;
    }
  if (!caption) return;
  RECT bar{frame, frame, s->width - frame, frame + caption - 1};
  fill_surface_rect(&dc, bar, GetSysColor(COLOR_ACTIVECAPTION));
  int x = frame + 4;
  HICON icon = w->icon_small ? w->icon_small : (w->cls->icon_small ? w->cls->icon_small : w->cls->icon);
  if (icon) {
    Icon* ic = get<Icon>(icon);
    if (ic && ic->image.width) {
      int top = frame + (caption - 1 - 16) / 2;
      for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) {
          uint32_t p = ic->image.pixels[(size_t)(j * ic->image.height / 16) * ic->image.width +
                                        (i * ic->image.width / 16)];
          blend_pixel(&dc, x + i, top + j, to_colorref(p & 0xFFFFFF), (int)(p >> 24));
        }
      x += 20;
    }
  }
  Font* font = font_of(default_gui_font());
  int asc, desc;
  font_metrics(font, &asc, &desc, nullptr, nullptr);
  int base = frame + (caption - 1 - (asc + desc)) / 2 + asc;
  dc.clip = RECT{frame, frame, s->width - frame - ((w->style & WS_MINIMIZEBOX) ? 46 : 22), frame + caption - 1};
  draw_text_run(&dc, x, base, w->text.c_str(), (int)w->text.size(), font, GetSysColor(COLOR_CAPTIONTEXT));
  if (w->style & WS_SYSMENU) {
    dc.clip = RECT{0, 0, s->width, s->height};
    int cx = s->width - frame - 12, cy = frame + (caption - 1) / 2;
    for (int d = -4; d <= 4; d++) {
      blend_pixel(&dc, cx + d, cy + d, RGB(255, 255, 255), 255);
      blend_pixel(&dc, cx + d, cy - d, RGB(255, 255, 255), 255);
    }
    if (w->style & WS_MINIMIZEBOX)
      for (int d = -4; d <= 4; d++) blend_pixel(&dc, cx - 24 + d, cy + 4, RGB(255, 255, 255), 255);
  }
}

}  // namespace ws

using namespace ws;

COLORREF ws_client_pixel(HWND hwnd, int x, int y) {
  Guard g(lock());
  Window* w = window(hwnd);
  Surface* s = root_surface(hwnd);
  if (!w || !s) return CLR_INVALID;
  RECT c;
  GetClientRect(hwnd, &c);
  if (x < 0 || y < 0 || x >= c.right || y >= c.bottom) return CLR_INVALID;
  POINT o = client_origin_on_surface(hwnd);
  int sx = o.x + x, sy = o.y + y;
  if (sx < 0 || sy < 0 || sx >= s->width || sy >= s->height) return CLR_INVALID;
  return to_colorref(s->row(sy)[sx]);
}

void ws_flush_paint() {
  ThreadQueue* q = current_queue();
  for (int round = 0; round < 16; round++) {
    bool any = false;
    for (HWND h : windows_of_thread(q)) {
      Window* w = window(h);
      if (!w || !IsWindowVisible(h)) continue;
      if (!w->parent && w->nc_dirty) paint_nonclient(h);
      if (w->has_update) {
        any = true;
        if (w->parent) paint_nonclient(h);
        call_proc(h, WM_PAINT, 0, 0);
      }
    }
    if (!any) return;
  }
}

int zelk_save_window_png(HWND hwnd, const char* path) {
  Window* w = window(hwnd);
  if (!w || !path) return -1;
  if (w->queue == current_queue()) ws_flush_paint();
  std::vector<uint32_t> pixels;
  int width, height;
  {
    Guard g(lock());
    Surface* s = root_surface(hwnd);
    if (!s) return -1;
    RECT area{0, 0, s->width, s->height};
    if (w->parent) {
      RECT wr, rr;
      GetWindowRect(hwnd, &wr);
      GetWindowRect(root_of(hwnd), &rr);
      OffsetRect(&wr, -rr.left, -rr.top);
      if (!IntersectRect(&area, &area, &wr)) return -1;
    }
    width = (int)(area.right - area.left);
    height = (int)(area.bottom - area.top);
    pixels.resize((size_t)width * (size_t)height);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) pixels[(size_t)y * width + x] = s->row(area.top + y)[area.left + x];
  }
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row((size_t)width * 3);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      uint32_t p = pixels[(size_t)y * width + x];
      row[3 * x] = (png_byte)(p >> 16);
      row[3 * x + 1] = (png_byte)(p >> 8);
      row[3 * x + 2] = (png_byte)p;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0 ? 0 : -1;
}
