// The status window's pictures: every pixel it shows is drawn here.
#include "status_drawing.h"

#include "status_animation.h"
#include "status_board.h"
#include "text16.h"
#include "zelk_settings.h"

const StatusLayout status_layout_96 = {
    96,                   // dpi
    {0, 0, 450, 240},     // frame_rect
    {0, 0, 448, 238},     // notice_rect
    {155, 59, 157, 53},   // banner_rect
    123,                  // bar_y
    68,                   // bar_left
    396,                  // bar_right
    7,                    // bar_tick_height
    250,                  // text_right
    142,                  // text_baseline
    {10, 218, 50, 20},    // link_rect
    3,                    // dots_gap
    1,                    // line_width
    12,                   // font_height
    14,                   // large_font_height
};

StatusLayout status_layout = status_layout_96;

StatusLayout scaled_status_layout(int dpi) {
  if (dpi <= 0) dpi = 96;
  auto px = [dpi](int v) { return MulDiv(v, dpi, 96); };
  auto rect = [&px](RECT r) { return RECT{px(r.left), px(r.top), px(r.right), px(r.bottom)}; };
  auto box = [&px](StatusBox b) { return StatusBox{px(b.x), px(b.y), px(b.width), px(b.height)}; };
  const StatusLayout& l = status_layout_96;
  StatusLayout s = l;
  s.dpi = dpi;
  s.frame_rect = rect(l.frame_rect);
  s.notice_rect = rect(l.notice_rect);
  s.banner_rect = box(l.banner_rect);
  s.bar_y = px(l.bar_y);
  s.bar_left = px(l.bar_left);
  s.bar_right = px(l.bar_right);
  s.bar_tick_height = px(l.bar_tick_height);
  s.text_right = px(l.text_right);
  s.text_baseline = px(l.text_baseline);
  s.link_rect = box(l.link_rect);
  s.dots_gap = px(l.dots_gap);
  // A line never gets thinner than one pixel.
  s.line_width = px(l.line_width) > 0 ? px(l.line_width) : 1;
  s.font_height = px(l.font_height);
  s.large_font_height = px(l.large_font_height);
  return s;
}

HFONT select_font(HDC dc, bool underline, bool large, const WCHAR* face) {
  LOGFONTW font = {};
  font.lfHeight = large ? status_layout.large_font_height : status_layout.font_height;
  font.lfUnderline = underline ? 1 : 0;
  font.lfCharSet = DEFAULT_CHARSET;
  text16_copy(font.lfFaceName, LF_FACESIZE, face);
  HFONT made = CreateFontIndirectW(&font);
  if (!made) return nullptr;
  return static_cast<HFONT>(SelectObject(dc, made));
}

void release_font(HDC dc, HFONT previous) {
  if (!previous) return;
  HGDIOBJ ours = SelectObject(dc, previous);
  if (ours) DeleteObject(ours);
}

// A one-pixel line from (x1, y1) to (x2, y2), the end point left out.
static void line(HDC dc, int x1, int y1, int x2, int y2) {
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

// A line as wide as the layout's lines are: one-pixel lines side by side, down from a
// horizontal one and to the left of a vertical one (so a tick keeps its place beside the fill).
static void wide_line(HDC dc, int x1, int y1, int x2, int y2) {
  int w = status_layout.line_width;
  for (int i = 0; i < w; i++) {
    if (y1 == y2) line(dc, x1, y1 + i, x2, y2 + i);
    else line(dc, x1 - i, y1, x2 - i, y2);
  }
}

void draw_progress_line(HDC dc, int32_t code) {
  const StatusLayout& l = status_layout;
  HPEN grey = CreatePen(PS_SOLID, 0, STATUS_TRACK_COLOUR);
  HGDIOBJ previous = SelectObject(dc, grey);
  int h = l.bar_tick_height / 2;
  // The ticks reach as far above the track as below its last row.
  int w = l.line_width;
  wide_line(dc, l.bar_left - 1, l.bar_y - h, l.bar_left - 1, l.bar_y + h + w);
  wide_line(dc, l.bar_left - w, l.bar_y, l.bar_right + w, l.bar_y);
  wide_line(dc, l.bar_right + w, l.bar_y - h, l.bar_right + w, l.bar_y + h + w);
  SelectObject(dc, previous);
  DeleteObject(grey);

  int32_t width = l.bar_right - l.bar_left;
  int32_t fill = (int32_t)((int64_t)width * code / 100);
  if (fill <= 0) return;
  if (fill > width) fill = width;
  HPEN green = CreatePen(PS_SOLID, 0, STATUS_FILL_COLOUR);
  previous = SelectObject(dc, green);
  wide_line(dc, l.bar_left, l.bar_y, l.bar_left + fill, l.bar_y);
  SelectObject(dc, previous);
  DeleteObject(green);
}

void draw_status_text(HDC dc) {
  const StatusLayout& l = status_layout;
  HFONT previous_font = select_font(dc, false, false, TEXT("Sans Serif"));
  SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
  COLORREF previous_colour = SetTextColor(dc, STATUS_TEXT_COLOUR);

  // "%27s": the text right-justified in 27 characters, blanks on the left.
  wchar16 text[STATUS_TEXT_UNITS];
  status_get_text(text);
  int len = (int)text16_len(text);
  if (len > STATUS_FIELD_CHARS) len = STATUS_FIELD_CHARS;
  WCHAR field[STATUS_FIELD_CHARS + 1];
  int blanks = STATUS_FIELD_CHARS - len;
  for (int i = 0; i < blanks; i++) field[i] = ' ';
  for (int i = 0; i < len; i++) field[blanks + i] = text[i];
  field[STATUS_FIELD_CHARS] = 0;
  TextOutW(dc, l.text_right, l.text_baseline, field, STATUS_FIELD_CHARS);

  SetTextAlign(dc, TA_LEFT | TA_BASELINE);
  WCHAR dots[DOTS_WIDTH + 1];
  format_dots(dots, true);
  TextOutW(dc, l.text_right + l.dots_gap, l.text_baseline, dots, DOTS_WIDTH);

  SetTextColor(dc, previous_colour);
  release_font(dc, previous_font);
}

void paint_status_window(HDC dc, HBITMAP banner, int32_t code) {
  const StatusLayout& l = status_layout;
  HFONT previous_font = select_font(dc, false, true, TEXT("Arial"));
  Rectangle(dc, l.frame_rect.left, l.frame_rect.top, l.frame_rect.right, l.frame_rect.bottom);
  // A wider frame grows inwards, one more pixel at a time.
  for (int i = 1; i < l.line_width; i++) {
    RECT inner = {l.frame_rect.left + i, l.frame_rect.top + i, l.frame_rect.right - i, l.frame_rect.bottom - i};
    FrameRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }

  WCHAR copyright[128];
  utf8_to_text16(copyright, 128, zelk_settings::COPYRIGHT);
  RECT notice = l.notice_rect;
  DrawTextW(dc, copyright, -1, &notice, DT_SINGLELINE | DT_BOTTOM | DT_RIGHT);

  if (banner) {
    HDC memory = CreateCompatibleDC(dc);
    if (memory) {
      // The banner is drawn for a few screen scales; one drawn for less than this screen's is
      // centred in its place rather than stretched (a stretched picture is a blurred one).
      BITMAP size = {};
      int x = l.banner_rect.x, y = l.banner_rect.y, width = l.banner_rect.width, height = l.banner_rect.height;
      if (GetObjectW(banner, sizeof size, &size) == (int)sizeof size && size.bmWidth <= width &&
          size.bmHeight <= height) {
        x += (width - size.bmWidth) / 2;
        y += (height - size.bmHeight) / 2;
        width = size.bmWidth;
        height = size.bmHeight;
      }
      HGDIOBJ previous = SelectObject(memory, banner);
      BitBlt(dc, x, y, width, height, memory, 0, 0, SRCCOPY);
      SelectObject(memory, previous);
      DeleteDC(memory);
    }
  }
  draw_progress_line(dc, code);
  draw_status_text(dc);
  release_font(dc, previous_font);
}
