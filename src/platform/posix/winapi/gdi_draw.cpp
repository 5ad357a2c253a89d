// Drawing into pixel buffers: rectangles with the DC's pen and brush, lines that leave out
// their end point, single pixels, brush fills and frames, bit-block copies and icons.
#include <algorithm>
#include <cstdlib>
#include "ws_internal.h"

namespace ws {

static RECT clip_of(Dc* dc, Surface* s) {
  RECT r{0, 0, s->width, s->height};
  if (dc->type != DcType::memory && !IntersectRect(&r, &dc->clip, &r)) return RECT{0, 0, 0, 0};
  if (dc->limited && !IntersectRect(&r, &dc->limit, &r)) return RECT{0, 0, 0, 0};
  return r;
}

void fill_surface_rect(Dc* dc, RECT r, COLORREF color) {
  Surface* s = dc_surface(dc);
  if (!s) return;
  RECT c = clip_of(dc, s);
  if (!IntersectRect(&r, &r, &c)) return;
  uint32_t px = to_pixel(color);
  for (int y = r.top; y < r.bottom; y++) {
    uint32_t* row = s->row(y);
    for (int x = r.left; x < r.right; x++) row[x] = px;
  }
}

void blend_pixel(Dc* dc, int sx, int sy, COLORREF color, int alpha) {
  Surface* s = dc_surface(dc);
  if (!s || alpha <= 0) return;
  RECT c = clip_of(dc, s);
  if (sx < c.left || sx >= c.right || sy < c.top || sy >= c.bottom) return;
  uint32_t& p = s->row(sy)[sx];
  if (alpha >= 255) {
    p = to_pixel(color);
    return;
  }
  uint32_t src = to_pixel(color);
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = (int)((p >> shift) & 0xFF), b = (int)((src >> shift) & 0xFF);
    out |= (uint32_t)((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
  }
  p = out;
}

// A logical rectangle moved to surface coordinates.
static RECT to_surface(Dc* dc, RECT r) {
  OffsetRect(&r, dc->origin_x, dc->origin_y);
  return r;
}

static void plot(Dc* dc, int x, int y, COLORREF color) {
  blend_pixel(dc, x + dc->origin_x, y + dc->origin_y, color, 255);
}

// Bresenham from (x0, y0) towards (x1, y1); the last point is not drawn.
static void line(Dc* dc, int x0, int y0, int x1, int y1, Pen* pen) {
  if (!pen || pen->style == PS_NULL) return;
  int dx = abs(x1 - x0), dy = -abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  int w = pen->width > 1 ? pen->width : 1;
  int lo = -(w - 1) / 2, hi = w / 2;
  while (!(x0 == x1 && y0 == y1)) {
    for (int oy = lo; oy <= hi; oy++)
      for (int ox = lo; ox <= hi; ox++) plot(dc, x0 + ox, y0 + oy, pen->color);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

}  // namespace ws

using namespace ws;

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return FALSE;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  Brush* b = get<Brush>(dc->brush);
  Pen* p = get<Pen>(dc->pen);
  if (b && !b->hollow) fill_surface_rect(dc, to_surface(dc, RECT{left, top, right, bottom}), b->color);
  if (p && p->style != PS_NULL && right - left > 0 && bottom - top > 0) {
    // The outline lies inside the rectangle: columns left and right - 1, rows top and bottom - 1.
    int w = std::max(1, p->width);
    fill_surface_rect(dc, to_surface(dc, RECT{left, top, right, std::min(bottom, top + w)}), p->color);
    fill_surface_rect(dc, to_surface(dc, RECT{left, std::max(top, bottom - w), right, bottom}), p->color);
    fill_surface_rect(dc, to_surface(dc, RECT{left, top, std::min(right, left + w), bottom}), p->color);
    fill_surface_rect(dc, to_surface(dc, RECT{std::max(left, right - w), top, right, bottom}), p->color);
  }
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = dc->pos;
  dc->pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return FALSE;
  line(dc, (int)dc->pos.x, (int)dc->pos.y, x, y, get<Pen>(dc->pen));
  dc->pos = POINT{x, y};
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return CLR_INVALID;
  plot(dc, x, y, color & 0xFFFFFF);
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return CLR_INVALID;
  Surface* s = dc_surface(dc);
  if (!s) return CLR_INVALID;
  int sx = x + dc->origin_x, sy = y + dc->origin_y;
  RECT c = clip_of(dc, s);
  if (sx < c.left || sx >= c.right || sy < c.top || sy >= c.bottom) return CLR_INVALID;
  return to_colorref(s->row(sy)[sx]);
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Dc* dc = get<Dc>(hdc);
  if (!dc || !rect) return 0;
  if ((uintptr_t)brush <= 31 && brush) brush = GetSysColorBrush((int)(uintptr_t)brush - 1);
  Brush* b = get<Brush>(brush);
  if (!b) return 0;
  if (!b->hollow) fill_surface_rect(dc, to_surface(dc, *rect), b->color);
  return 1;
}

int FrameRect(HDC hdc, const RECT* r, HBRUSH brush) {
  Dc* dc = get<Dc>(hdc);
  Brush* b = get<Brush>(brush);
  if (!dc || !r || !b) return 0;
  if (IsRectEmpty(r)) return 1;
  fill_surface_rect(dc, to_surface(dc, RECT{r->left, r->top, r->right, r->top + 1}), b->color);
  fill_surface_rect(dc, to_surface(dc, RECT{r->left, r->bottom - 1, r->right, r->bottom}), b->color);
  fill_surface_rect(dc, to_surface(dc, RECT{r->left, r->top, r->left + 1, r->bottom}), b->color);
  fill_surface_rect(dc, to_surface(dc, RECT{r->right - 1, r->top, r->right, r->bottom}), b->color);
  return 1;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  Dc* d = get<Dc>(dest);
  if (!d) return FALSE;
  if (rop == BLACKNESS || rop == WHITENESS) {
    fill_surface_rect(d, to_surface(d, RECT{x, y, x + width, y + height}),
                      rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255));
    return TRUE;
  }
  if (rop == PATCOPY) {
    Brush* b = get<Brush>(d->brush);
    if (b && !b->hollow) fill_surface_rect(d, to_surface(d, RECT{x, y, x + width, y + height}), b->color);
    return TRUE;
  }
  Dc* s = get<Dc>(source);
  if (!s || rop != SRCCOPY) return FALSE;
  Surface* src = dc_surface(s);
  Surface* dst = dc_surface(d);
  if (!src || !dst) return FALSE;
  // Copy through a temporary so that a copy within one surface cannot smear.
  std::vector<uint32_t> block((size_t)std::max(0, width) * (size_t)std::max(0, height), 0);
  std::vector<bool> have(block.size(), false);
  RECT sc = clip_of(s, src);
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++) {
      int px = sx + i + s->origin_x, py = sy + j + s->origin_y;
      if (px < sc.left || px >= sc.right || py < sc.top || py >= sc.bottom) continue;
      block[(size_t)j * width + i] = src->row(py)[px];
      have[(size_t)j * width + i] = true;
    }
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++)
      if (have[(size_t)j * width + i])
        blend_pixel(d, x + i + d->origin_x, y + j + d->origin_y, to_colorref(block[(size_t)j * width + i]), 255);
  return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  Dc* dc = get<Dc>(hdc);
  Icon* ic = get<Icon>(icon);
  if (!dc || !ic) return FALSE;
  const Surface& img = ic->image;
  if (img.width == 0) return TRUE;
  if (cx <= 0) cx = img.width;
  if (cy <= 0) cy = img.height;
  for (int j = 0; j < cy; j++)
    for (int i = 0; i < cx; i++) {
      uint32_t p = img.pixels[(size_t)(j * img.height / cy) * img.width + (i * img.width / cx)];
      blend_pixel(dc, x + i + dc->origin_x, y + j + dc->origin_y, to_colorref(p & 0xFFFFFF), (int)(p >> 24));
    }
  return TRUE;
}
