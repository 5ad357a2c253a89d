// The status window's pictures: every pixel it shows is drawn here.
#include "status_drawing.h"

#include "status_animation.h"
#include "status_board.h"
#include "text16.h"
#include "zelk_settings.h"

const StatusLayout status_layout = {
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
};

HFONT select_font(HDC dc, bool underline, bool large, const WCHAR* face) {
  LOGFONTW font = {};
  font.lfHeight = large ? 14 : 12;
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

void draw_progress_line(HDC dc, int32_t code) {
  const StatusLayout& l = status_layout;
  HPEN grey = CreatePen(PS_SOLID, 0, STATUS_TRACK_COLOUR);
  HGDIOBJ previous = SelectObject(dc, grey);
  int h = l.bar_tick_height / 2;
  line(dc, l.bar_left - 1, l.bar_y - h, l.bar_left - 1, l.bar_y + h + 1);
  line(dc, l.bar_left - 1, l.bar_y, l.bar_right + 1, l.bar_y);
  line(dc, l.bar_right + 1, l.bar_y - h, l.bar_right + 1, l.bar_y + h + 1);
  SelectObject(dc, previous);
  DeleteObject(grey);

  int32_t width = l.bar_right - l.bar_left;
  int32_t fill = (int32_t)((int64_t)width * code / 100);
  if (fill <= 0) return;
  if (fill > width) fill = width;
  HPEN green = CreatePen(PS_SOLID, 0, STATUS_FILL_COLOUR);
  previous = SelectObject(dc, green);
  line(dc, l.bar_left, l.bar_y, l.bar_left + fill, l.bar_y);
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
  TextOutW(dc, l.text_right + 3, l.text_baseline, dots, DOTS_WIDTH);

  SetTextColor(dc, previous_colour);
  release_font(dc, previous_font);
}

void paint_status_window(HDC dc, HBITMAP banner, int32_t code) {
  const StatusLayout& l = status_layout;
  HFONT previous_font = select_font(dc, false, true, TEXT("Arial"));
  Rectangle(dc, l.frame_rect.left, l.frame_rect.top, l.frame_rect.right, l.frame_rect.bottom);

  WCHAR copyright[128];
  utf8_to_text16(copyright, 128, zelk_settings::COPYRIGHT);
  RECT notice = l.notice_rect;
  DrawTextW(dc, copyright, -1, &notice, DT_SINGLELINE | DT_BOTTOM | DT_RIGHT);

  if (banner) {
    HDC memory = CreateCompatibleDC(dc);
    if (memory) {
      HGDIOBJ previous = SelectObject(memory, banner);
      BitBlt(dc, l.banner_rect.x, l.banner_rect.y, l.banner_rect.width, l.banner_rect.height,
             memory, 0, 0, SRCCOPY);
      SelectObject(memory, previous);
      DeleteDC(memory);
    }
  }
  draw_progress_line(dc, code);
  draw_status_text(dc);
  release_font(dc, previous_font);
}
