// Drawing of the status window: the layout (fixed at 96 DPI, scaled to the screen's), the
// font rule, the progress line, the status text with its dots, and the full repaint.
#pragma once
#include <cstdint>
#include "winapi.h"

// A place given by its top-left corner and its size.
struct StatusBox {
  int x;
  int y;
  int width;
  int height;
};

// Positions and sizes in client pixels.
struct StatusLayout {
  int dpi;               // the screen's dots per inch these figures are for (96 = 100 %)
  RECT frame_rect;       // drawn around the whole window
  RECT notice_rect;      // the copyright line is aligned to its bottom-right corner
  StatusBox banner_rect; // where the banner bitmap is copied
  int bar_y;             // y of the progress line
  int bar_left;          // x where the fill starts
  int bar_right;         // x where a full fill ends
  int bar_tick_height;   // height of the end ticks
  int text_right;        // x at which the status text ends; the dots start 3 pixels on
  int text_baseline;     // baseline of the status text and the dots
  StatusBox link_rect;   // the troubleshooting link
  int dots_gap;          // from text_right to the first dot
  int line_width;        // of the progress line, its ticks and the frame
  int font_height;       // cell height of the fonts, and of the large one
  int large_font_height;
};

// The fixed layout at 96 DPI, and the one in use: that layout scaled to the window's DPI
// (the same at 96 DPI).
extern const StatusLayout status_layout_96;
extern StatusLayout status_layout;

// Every pixel figure of the fixed layout scaled from 96 to dpi, rounded as MulDiv rounds.
StatusLayout scaled_status_layout(int dpi);

constexpr COLORREF STATUS_TRACK_COLOUR = RGB(192, 192, 192);
constexpr COLORREF STATUS_FILL_COLOUR = RGB(51, 151, 53);
constexpr COLORREF STATUS_TEXT_COLOUR = RGB(255, 0, 0);
constexpr COLORREF STATUS_LINK_COLOUR = RGB(0, 0, 255);

// Width of the status text field in characters; the text is right-justified in it.
constexpr int STATUS_FIELD_CHARS = 27;

// Creates the font of the rule (cell height 12, or 14 when large, at 96 DPI; default weight;
// the given face) and selects it into dc. Returns the font selected before, or null when the font
// could not be made (then nothing changed).
HFONT select_font(HDC dc, bool underline, bool large, const WCHAR* face);
// Selects previous back into dc and deletes the font it displaces; null does nothing.
void release_font(HDC dc, HFONT previous);

// The grey track with its end ticks, then the green fill for a progress code (the fill is
// cut to the track, and a code of 0 or less leaves it out).
void draw_progress_line(HDC dc, int32_t code);
// The StatusBoard's text right-justified to end at text_right, then the dots from
// text_right + 3, both opaque so that each call covers the previous one.
void draw_status_text(HDC dc);
// Everything: frame, copyright line, banner (when loaded; a picture smaller than its place
// is centred in it), progress line and text.
void paint_status_window(HDC dc, HBITMAP banner, int32_t code);
