// GDI objects and device contexts: stock objects, brushes, pens, fonts, bitmaps (compatible
// and device-independent ones converted to 32-bit pixels), and the window, memory and display
// DCs with their selected objects and text attributes.
#include <algorithm>
#include <cstring>
#include "ws_internal.h"

namespace ws {

void Surface::resize(int w, int h, uint32_t fill) {
  width = w;
  height = h;
  pixels.assign((size_t)w * (size_t)h, fill);
}

Menu::~Menu() {}

namespace {
HGDIOBJ stock[20] = {};
HBITMAP default_bitmap = nullptr;

template <class T> HGDIOBJ make_stock(T* o) {
  o->stock = true;
  return (HGDIOBJ)add_object(o);
}
}  // namespace

void gdi_init_stock() {
  Guard g(lock());
  if (stock[0]) return;
  const COLORREF brushes[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                              RGB(64, 64, 64), RGB(0, 0, 0)};
  for (int i = 0; i < 5; i++) {
    Brush* b = new Brush;
    b->color = brushes[i];
    stock[i] = make_stock(b);
  }
  Brush* hollow = new Brush;
  hollow->hollow = true;
  stock[NULL_BRUSH] = make_stock(hollow);
  const COLORREF pens[] = {RGB(255, 255, 255), RGB(0, 0, 0)};
  for (int i = 0; i < 2; i++) {
    Pen* p = new Pen;
    p->color = pens[i];
    stock[WHITE_PEN + i] = make_stock(p);
  }
  Pen* none = new Pen;
  none->style = PS_NULL;
  stock[NULL_PEN] = make_stock(none);
  // The GUI font of a Chinese desktop: a 9-point face (12 pixels) that has the CJK glyphs.
  for (int i : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT,
                SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT}) {
    Font* f = new Font;
    f->log.lfHeight = -12;
    f->log.lfCharSet = DEFAULT_CHARSET;
    const char16_t* face = (i == OEM_FIXED_FONT || i == ANSI_FIXED_FONT || i == SYSTEM_FIXED_FONT)
                               ? u"Courier New" : u"MS Shell Dlg";
    lstrcpynW(f->log.lfFaceName, face, LF_FACESIZE);
    stock[i] = make_stock(f);
  }
  Brush* dcb = new Brush;
  dcb->color = RGB(255, 255, 255);
  stock[DC_BRUSH] = make_stock(dcb);
  Pen* dcp = new Pen;
  stock[DC_PEN] = make_stock(dcp);
  Bitmap* one = new Bitmap;
  one->surface.resize(1, 1, 0);
  one->bits_per_pixel = 1;
  default_bitmap = (HBITMAP)make_stock(one);
}

HGDIOBJ stock_object(int index) {
  gdi_init_stock();
  return index >= 0 && index < 20 ? stock[index] : nullptr;
}

HFONT default_gui_font() { return (HFONT)stock_object(DEFAULT_GUI_FONT); }

Font* font_of(HFONT font) {
  Font* f = get<Font>(font);
  return f ? f : get<Font>(default_gui_font());
}

Surface* dc_surface(Dc* dc) {
  if (dc->type == DcType::memory) {
    Bitmap* b = get<Bitmap>(dc->bitmap);
    return b ? &b->surface : nullptr;
  }
  if (dc->type == DcType::display) return nullptr;
  return root_surface(dc->hwnd);
}

static Dc* new_dc(DcType type) {
  gdi_init_stock();
  Dc* dc = new Dc;
  dc->type = type;
  dc->pen = (HPEN)stock[BLACK_PEN];
  dc->brush = (HBRUSH)stock[WHITE_BRUSH];
  dc->font = (HFONT)stock[SYSTEM_FONT];
  dc->bitmap = type == DcType::memory ? default_bitmap : nullptr;
  return dc;
}

// A DC on a window's client area, clipped to what of it is on its root's surface.
HDC window_dc(HWND hwnd, const RECT* limit, bool paint) {
  Dc* dc = new_dc(DcType::window);
  dc->hwnd = hwnd;
  dc->from_begin_paint = paint;
  POINT o = client_origin_on_surface(hwnd);
  dc->origin_x = o.x;
  dc->origin_y = o.y;
  dc->clip = visible_client_on_surface(hwnd);
  if (limit) {
    RECT l = *limit;
    OffsetRect(&l, o.x, o.y);
    IntersectRect(&dc->clip, &dc->clip, &l);
  }
  return (HDC)add_object(dc);
}

}  // namespace ws

using namespace ws;

HGDIOBJ GetStockObject(int index) { return stock_object(index); }

HBRUSH CreateSolidBrush(COLORREF color) {
  Brush* b = new Brush;
  b->color = color & 0xFFFFFF;
  return (HBRUSH)add_object(b);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  Pen* p = new Pen;
  p->style = style;
  p->width = width <= 0 ? 1 : width;
  p->color = color & 0xFFFFFF;
  return (HPEN)add_object(p);
}

HFONT CreateFontIndirectW(const LOGFONTW* log) {
  if (!log) return nullptr;
  Font* f = new Font;
  f->log = *log;
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;
  return (HFONT)add_object(f);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = (BYTE)italic;
  lf.lfUnderline = (BYTE)underline;
  lf.lfStrikeOut = (BYTE)strike_out;
  lf.lfCharSet = (BYTE)charset;
  lf.lfOutPrecision = (BYTE)out_precision;
  lf.lfClipPrecision = (BYTE)clip_precision;
  lf.lfQuality = (BYTE)quality;
  lf.lfPitchAndFamily = (BYTE)pitch_and_family;
  if (face) lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Dc* dc = get<Dc>(hdc);
  if (!dc || !object) return nullptr;
  Guard g(lock());
  if (get<Pen>(object)) {
    HGDIOBJ old = dc->pen;
    dc->pen = (HPEN)object;
    return old;
  }
  if (get<Brush>(object)) {
    HGDIOBJ old = dc->brush;
    dc->brush = (HBRUSH)object;
    return old;
  }
  if (get<Font>(object)) {
    HGDIOBJ old = dc->font;
    dc->font = (HFONT)object;
    return old;
  }
  if (Bitmap* b = get<Bitmap>(object)) {
    if (dc->type != DcType::memory) return nullptr;
    // A bitmap can be selected into one memory DC at a time.
    if (b->selected && dc->bitmap != object) return nullptr;
    HGDIOBJ old = dc->bitmap;
    if (Bitmap* ob = get<Bitmap>(old)) ob->selected = 0;
    dc->bitmap = (HBITMAP)object;
    b->selected = 1;
    return old;
  }
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  Guard g(lock());
  Object* o = nullptr;
  for (Kind k : {Kind::brush, Kind::pen, Kind::font, Kind::bitmap})
    if ((o = find_object(object, k))) break;
  if (!o) return FALSE;
  if (o->stock) return TRUE;
  if (o->kind == Kind::bitmap && static_cast<Bitmap*>(o)->selected) return FALSE;
  remove_object(object);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  if (Bitmap* b = get<Bitmap>(object)) {
    if (!out) return (int)sizeof(BITMAP);
    if (size < (int)sizeof(BITMAP)) return 0;
    BITMAP bm{0, b->surface.width, b->surface.height, b->surface.width * 4, 1,
              (WORD)b->bits_per_pixel, nullptr};
    memcpy(out, &bm, sizeof bm);
    return (int)sizeof(BITMAP);
  }
  if (Font* f = get<Font>(object)) {
    if (!out) return (int)sizeof(LOGFONTW);
    if (size < (int)sizeof(LOGFONTW)) return 0;
    memcpy(out, &f->log, sizeof(LOGFONTW));
    return (int)sizeof(LOGFONTW);
  }
  if (Brush* b = get<Brush>(object)) {
    if (!out) return (int)sizeof(LOGBRUSH);
    if (size < (int)sizeof(LOGBRUSH)) return 0;
    LOGBRUSH lb{b->hollow ? BS_NULL : BS_SOLID, b->color, 0};
    memcpy(out, &lb, sizeof lb);
    return (int)sizeof(LOGBRUSH);
  }
  return 0;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  if (!get<Dc>(hdc) || width < 0 || height < 0) return nullptr;
  Bitmap* b = new Bitmap;
  b->surface.resize(std::max(width, 1), std::max(height, 1), 0);
  if (width == 0 || height == 0) b->surface.resize(1, 1, 0);
  return (HBITMAP)add_object(b);
}

// Converts device-independent pixels (1, 4, 8, 16, 24 or 32 bits, bottom-up or top-down,
// uncompressed; 16 bits as 5-5-5) to a 32-bit bitmap. The colour table holds RGB values.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) {
  if (!get<Dc>(hdc) || !header || header->biSize < 40) return nullptr;
  int width = header->biWidth;
  int64_t rows = header->biHeight < 0 ? -(int64_t)header->biHeight : header->biHeight;
  if (width <= 0 || rows <= 0 || width > 16384 || rows > 16384) return nullptr;
  int height = (int)rows;
  Bitmap* b = new Bitmap;
  b->bits_per_pixel = header->biBitCount;
  b->surface.resize(width, height, 0);
  if ((init & CBM_INIT) && bits && info) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int bpp = h.biBitCount;
    if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) ||
        (h.biCompression != BI_RGB) || usage != DIB_RGB_COLORS) {
      delete b;
      return nullptr;
    }
    uint32_t colors = 0;
    if (bpp <= 8) colors = h.biClrUsed ? h.biClrUsed : (1u << bpp);
    const uint8_t* table = (const uint8_t*)info + h.biSize;
    size_t row = (((size_t)width * (size_t)bpp + 31) / 32) * 4;
    bool top_down = h.biHeight < 0;
    const uint8_t* src = (const uint8_t*)bits;
    for (int y = 0; y < height; y++) {
      const uint8_t* line = src + row * (size_t)(top_down ? y : height - 1 - y);
      uint32_t* out = b->surface.row(y);
      for (int x = 0; x < width; x++) out[x] = dib_pixel(bpp, line, x, table, colors);
    }
  }
  return (HBITMAP)add_object(b);
}

// ---- Device contexts ----------------------------------------------------------------------

HDC GetDC(HWND hwnd) {
  if (!hwnd) return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  if (!window(hwnd)) return nullptr;
  return window_dc(hwnd, nullptr, false);
}

int ReleaseDC(HWND, HDC hdc) {
  if (!get<Dc>(hdc)) return 0;
  remove_object(hdc);
  return 1;
}

HDC CreateCompatibleDC(HDC) { return (HDC)add_object(new_dc(DcType::memory)); }

HDC CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const void*) {
  if (!driver || lstrcmpiW(driver, u"DISPLAY") != 0) return nullptr;
  return (HDC)add_object(new_dc(DcType::display));
}

BOOL DeleteDC(HDC hdc) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return FALSE;
  if (Bitmap* b = get<Bitmap>(dc->bitmap)) b->selected = 0;
  remove_object(hdc);
  return TRUE;
}

int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return screen_dpi();
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case HORZRES: return screen_width();
    case VERTRES: return screen_height();
  }
  return 0;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  Window* w = window(hwnd);
  if (!w || !ps) return nullptr;
  memset(ps, 0, sizeof *ps);
  RECT update = w->has_update ? w->update : RECT{0, 0, 0, 0};
  bool erase = w->update_erase;
  w->has_update = false;
  w->update_erase = false;
  HDC dc = window_dc(hwnd, &update, true);
  ps->hdc = dc;
  ps->rcPaint = update;
  ps->fErase = FALSE;
  if (erase) ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, (WPARAM)dc, 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
  if (ps && get<Dc>(ps->hdc)) remove_object(ps->hdc);
  return TRUE;
}

COLORREF SetTextColor(HDC hdc, COLORREF c) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text_color;
  dc->text_color = c & 0xFFFFFF;
  return old;
}
COLORREF GetTextColor(HDC hdc) {
  Dc* dc = get<Dc>(hdc);
  return dc ? dc->text_color : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF c) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bk_color;
  dc->bk_color = c & 0xFFFFFF;
  return old;
}
COLORREF GetBkColor(HDC hdc) {
  Dc* dc = get<Dc>(hdc);
  return dc ? dc->bk_color : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  Dc* dc = get<Dc>(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}
int GetBkMode(HDC hdc) {
  Dc* dc = get<Dc>(hdc);
  return dc ? dc->bk_mode : 0;
}
UINT SetTextAlign(HDC hdc, UINT align) {
  Dc* dc = get<Dc>(hdc);
  if (!dc) return 0xFFFFFFFF;
  UINT old = dc->align;
  dc->align = align;
  return old;
}
UINT GetTextAlign(HDC hdc) {
  Dc* dc = get<Dc>(hdc);
  return dc ? dc->align : 0xFFFFFFFF;
}
