// Dialogs from the templates of zelk.rc (positions from dialog units, Escape and Enter, the
// headless default answer) and drawing into pixels (LineTo's end point, Rectangle, text
// alignment, PNG output).
#include <gtest/gtest.h>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>
#include "ui_driver.h"

namespace {

// Checks dialogs and drawing by their visible results. A dialog test queues callbacks and script
// steps first and opens the dialog last, because DialogBoxParamW returns only once the dialog has
// ended; the queued work runs while it is open and reaches it through the shared handle that
// record_proc stores. Command ids collect in a shared list that SetUp empties. Drawing tests paint
// on a small white bitmap and read single pixels back.
std::vector<int> commands;
// Keeps its value after the dialog has closed, which lets a test ask IsWindow about the old
// handle.
HWND dialog = nullptr;

// Dialog procedure shared by the dialog tests. Only id 1 ends the dialog, with 11, a value that
// differs from the id so that the result can be traced to this EndDialog. Other ids are just
// recorded, which is why Escape (id 2) leaves the dialog open.
INT_PTR record_proc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    dialog = h;
    ShowWindow(h, SW_SHOWNORMAL);
    // TRUE from WM_INITDIALOG lets the dialog manager set the initial focus itself.
    return TRUE;
  }
  if (m == WM_COMMAND) {
    // The low word holds the control's id; the high word carries the notification code and would
    // spoil the comparison.
    commands.push_back(LOWORD(w));
    if (LOWORD(w) == 1) EndDialog(h, 11);
    return TRUE;
  }
  return FALSE;
}

struct Dialogs : ::testing::Test {
  void SetUp() override {
    ui_reset();
    commands.clear();
    dialog = nullptr;
  }
};

TEST_F(Dialogs, ControlsArePlacedInPixelsFromDialogUnits) {
  ui_call([] {
    // A box of 90 by 10 dialog units at (36, 79), converted in place. Horizontal units are
    // quarters and vertical units eighths of the dialog font's base size, so the pixels depend on
    // that font.
    RECT du{36, 79, 36 + 90, 79 + 10};
    MapDialogRect(dialog, &du);
    HWND check = GetDlgItem(dialog, 1009);
    // A failed ASSERT leaves only this lambda; the dialog stays open and the queued steps below
    // still close it.
    ASSERT_TRUE(check);
    RECT wr, dr;
    GetWindowRect(check, &wr);
    POINT origin = ui_client_origin(dialog);
    // GetWindowRect answers in screen coordinates and MapDialogRect in client ones, so the client
    // origin is subtracted.
    EXPECT_EQ(du.left, wr.left - origin.x);
    EXPECT_EQ(du.top, wr.top - origin.y);
    EXPECT_EQ(du.right - du.left, wr.right - wr.left);
    // The dialog is centred on the screen.
    GetWindowRect(dialog, &dr);
    // left + right is twice the centre, so 1024 means a centre at x = 512. The tolerance of 1
    // allows for an odd number of pixels left over.
    EXPECT_LE(std::abs((int)(dr.left + dr.right) - 1024), 1);
    EXPECT_LE(std::abs((int)(dr.top + dr.bottom) - 768), 1);
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dialog, 1009));
  });
  ui_script("click 1009");
  ui_call([] { EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, 1009)); });
  // Escape has to come before Enter, since Enter presses the button that ends the dialog.
  ui_script("key ESCAPE; key RETURN");
  EXPECT_EQ(11, DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(137), nullptr, record_proc, 0));
  // The check box's click, then Escape as IDCANCEL and Enter as the default button (id 1).
  EXPECT_EQ((std::vector<int>{1009, 2, 1}), commands);
}

TEST_F(Dialogs, HeadlessDialogPressesItsDefaultButton) {
  // No step is queued that could close the dialog, so a result of 11 can only come from its
  // default button being pressed.
  EXPECT_EQ(11, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(137), nullptr, record_proc, 0));
  EXPECT_EQ((std::vector<int>{1}), commands);
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(Dialogs, TemplateTextsAndPicturesArrive) {
  ui_call([] {
    EXPECT_EQ(u"确认(&S)", ui_text(GetDlgItem(dialog, 1013)));
    EXPECT_EQ(u"xxxxxxxx", ui_text(GetDlgItem(dialog, 1169)));
    SetDlgItemTextW(dialog, 1011, u"C:\\我的下载\\a.exe");
    WCHAR buf[64];
    GetDlgItemTextW(dialog, 1011, buf, 64);
    // Building a u16string makes this compare the characters; two bare pointers would be compared
    // as addresses.
    EXPECT_EQ(std::u16string(u"C:\\我的下载\\a.exe"), buf);
    std::string png = std::string(WINAPI_OUTPUT) + "/oem_dialog_template.png";
    EXPECT_EQ(0, zelk_save_window_png(dialog, png.c_str()));
    // Ending with 5 instead of record_proc's 11 shows that this callback closed the dialog.
    EndDialog(dialog, 5);
  });
  EXPECT_EQ(5, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(136), nullptr, record_proc, 0));
}

TEST_F(Dialogs, ProgressBarPictureAndEllipsisInTheUpdateTemplate) {
  ui_call([] {
    HWND bar = GetDlgItem(dialog, 1105);
    ASSERT_TRUE(bar);
    // PBM_SETPOS returns the previous position: 0 at first, then 50. The 150 is cut to the range's
    // end, as the 100 read back shows.
    EXPECT_EQ(0, SendMessageW(bar, PBM_SETPOS, 50, 0));
    EXPECT_EQ(50, SendMessageW(bar, PBM_SETPOS, 150, 0));  // kept within the range
    EXPECT_EQ(100, SendMessageW(bar, PBM_GETPOS, 0, 0));
    SendMessageW(bar, PBM_SETPOS, 50, 0);
    HBITMAP banner = LoadBitmapW(nullptr, MAKEINTRESOURCEW(129));
    SendDlgItemMessageW(dialog, 1000, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)banner);
    SetDlgItemTextW(dialog, 1169, u"C:\\a very long folder name\\that goes on and on and on\\file.exe");
    SetDlgItemTextW(dialog, 1170, u"正在更新");
    SetDlgItemTextW(dialog, 1171, u"...");
    // The changes above must be painted before pixels are read.
    ws_flush_paint();
    RECT r;
    // With the position at 50 the fill ends at half the width, so samples at one and three
    // quarters stay well clear of the edge.
    GetClientRect(bar, &r);
    // The bar is filled to its middle in green and empty beyond.
    EXPECT_EQ(RGB(6, 176, 37), ws_client_pixel(bar, (int)r.right / 4, (int)r.bottom / 2));
    EXPECT_NE(RGB(6, 176, 37), ws_client_pixel(bar, (int)r.right * 3 / 4, (int)r.bottom / 2));
    // The banner sits in the middle of its picture control.
    HWND picture = GetDlgItem(dialog, 1000);
    GetClientRect(picture, &r);
    // Counts the pixels on the middle row that differ from the leftmost one, which is taken as the
    // background; a control without its picture would give 0.
    int inked = 0;
    for (int x = 0; x < r.right; x++)
      if (ws_client_pixel(picture, x, (int)r.bottom / 2) != ws_client_pixel(picture, 0, (int)r.bottom / 2)) inked++;
    EXPECT_GT(inked, 0);
    std::string png = std::string(WINAPI_OUTPUT) + "/update_dialog_template.png";
    EXPECT_EQ(0, zelk_save_window_png(dialog, png.c_str()));
    EndDialog(dialog, 0);
    // A static control does not own a bitmap set through STM_SETIMAGE, so the test deletes it,
    // after the window has been saved.
    DeleteObject(banner);
  });
  EXPECT_EQ(0, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(204), nullptr, record_proc, 0));
}

// Gives each test a memory context with a white 60 by 40 bitmap selected, so any other colour read
// back was drawn by the test.
struct Drawing : ::testing::Test {
  HDC screen = nullptr, dc = nullptr;
  HBITMAP bitmap = nullptr;
  void SetUp() override {
    screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen's context: a new memory context holds a monochrome
    // bitmap, and one compatible with that would lose the colours.
    bitmap = CreateCompatibleBitmap(screen, 60, 40);
    SelectObject(dc, bitmap);
    RECT all{0, 0, 60, 40};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  }
  void TearDown() override {
    // The context goes first, because a bitmap cannot be deleted while it is selected into one.
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteDC(screen);
  }
};

TEST_F(Drawing, LineToLeavesOutItsEndPoint) {
  // Width 0 gives a pen of one pixel, so each line covers exactly one row or column.
  HPEN pen = CreatePen(PS_SOLID, 0, RGB(192, 192, 192));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, 5, 10, nullptr);
  LineTo(dc, 15, 10);
  MoveToEx(dc, 20, 2, nullptr);
  LineTo(dc, 20, 9);
  // The old pen goes back first, since a selected pen must not be deleted.
  SelectObject(dc, old);
  DeleteObject(pen);
  for (int x = 5; x < 15; x++) EXPECT_EQ(RGB(192, 192, 192), GetPixel(dc, x, 10)) << x;
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 15, 10));
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 4, 10));
  // The line from y = 2 to y = 9 covers rows 2 to 8, so its last grey pixel is at 8.
  EXPECT_EQ(RGB(192, 192, 192), GetPixel(dc, 20, 8));
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 20, 9));
}

TEST_F(Drawing, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(dc, red);
  // Right and bottom are exclusive: the outline runs over columns 2 to 11 and rows 3 to 8, the
  // fill over 3 to 10 and 4 to 7, and (12, 9) stays white. Only the brush was selected, so the
  // outline uses the context's default black pen.
  Rectangle(dc, 2, 3, 12, 9);
  SelectObject(dc, old);
  DeleteObject(red);
  EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 2, 3));
  EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 11, 8));
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 3, 4));
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 10, 7));
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 12, 9));
}

// Finds the first and last columns holding a pixel that is neither white paper nor the blue of an
// opaque text cell, so only glyphs count. With nothing drawn, first stays 1000 and last stays -1.
int inked_columns(HDC dc, int* first, int* last) {
  *first = 1000;
  *last = -1;
  for (int x = 0; x < 60; x++)
    for (int y = 0; y < 40; y++)
      if (GetPixel(dc, x, y) != RGB(255, 255, 255) && GetPixel(dc, x, y) != RGB(0, 0, 255)) {
        *first = std::min(*first, x);
        *last = std::max(*last, x);
      }
  return *last - *first;
}

TEST_F(Drawing, TextAlignsRightOrLeftOnItsBaseline) {
  LOGFONTW lf{};
  // A positive height asks for a cell 12 pixels high; a negative one would set the height of the
  // characters without internal leading.
  lf.lfHeight = 12;
  lstrcpynW(lf.lfFaceName, u"Sans Serif", LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
  TextOutW(dc, 40, 20, u"正在", 2);
  int first, last;
  inked_columns(dc, &first, &last);
  // Right alignment at x = 40 ends the text before that column, so 39 is the last it may ink. The
  // lower bound of 36 leaves room for blank columns at the glyph's side.
  EXPECT_LE(last, 39);
  EXPECT_GE(last, 36);
  // Nothing below the baseline's descent nor above the cell.
  for (int x = 0; x < 60; x++) EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, x, 24)) << x;
  RECT all{0, 0, 60, 40};
  // The red text has to go, or inked_columns would count it together with the dots.
  FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  SetTextAlign(dc, TA_LEFT | TA_BASELINE);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(0, 0, 255));
  // Dots ink only near the baseline at y = 20, so row 12 shows the cell's background alone and
  // marks where the cell begins.
  TextOutW(dc, 43, 20, u"..", 2);
  inked_columns(dc, &first, &last);
  EXPECT_GE(first, 43);
  EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 43, 12));  // the opaque cell starts at x
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 42, 12));
  SelectObject(dc, old);
  DeleteObject(font);
}

TEST_F(Drawing, DrawTextPlacesItsLineByTheFlags) {
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  // The four booleans name the edges the text must reach; with neither edge of a direction set, it
  // must be centred that way. DT_LEFT and DT_TOP are zero, so the third case passes no flags at
  // all. The path in the last case has to be shortened to fit a box 40 pixels wide.
  struct Case { UINT flags; const char16_t* text; bool left, right, top, bottom; } cases[] = {
      {DT_SINGLELINE | DT_BOTTOM, u"Ab", true, false, false, true},
      {DT_SINGLELINE | DT_BOTTOM | DT_RIGHT, u"Ab", false, true, false, true},
      {DT_LEFT | DT_TOP, u"Ab", true, false, true, false},
      {DT_SINGLELINE | DT_VCENTER | DT_CENTER, u"Ab", false, false, false, false},
      {DT_SINGLELINE | DT_PATH_ELLIPSIS, u"C:\\folder\\deeper\\file.exe", true, false, true, false},
  };
  const RECT box{10, 4, 50, 36};
  for (const Case& c : cases) {
    RECT all{0, 0, 60, 40};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    // DrawTextW takes a writable rectangle, so it gets a copy and the box stays the same for each
    // case.
    RECT r = box;
    DrawTextW(dc, c.text, -1, &r, c.flags);
    // Starts as an empty bounding box; x1 stays -1 if nothing is drawn, which the ASSERT below
    // catches.
    int x0 = 1000, x1 = -1, y0 = 1000, y1 = -1;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 60; x++)
        if (GetPixel(dc, x, y) != RGB(255, 255, 255)) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_GE(x1, 0) << c.flags;
    // Everything stays inside the rectangle; the named edges are reached closely.
    EXPECT_GE(x0, box.left) << c.flags;
    EXPECT_LT(x1, box.right) << c.flags;
    EXPECT_GE(y0, box.top) << c.flags;
    EXPECT_LT(y1, box.bottom) << c.flags;
    if (c.left) {
      EXPECT_LE(x0, box.left + 1) << c.flags;
    }
    if (c.right) {
      EXPECT_GE(x1, box.right - 3) << c.flags;
    }
    if (c.top) {
      EXPECT_LE(y0, box.top + 4) << c.flags;
    }
    if (c.bottom) {
      EXPECT_GE(y1, box.bottom - 5) << c.flags;
    }
    if (!c.left && !c.right) {
      // Both sides are twice a centre: the box gives 10 + 50 = 60, and a difference of 4 means the
      // text is at most 2 pixels off.
      EXPECT_LE(std::abs((x0 + x1) - (int)(box.left + box.right)), 4) << c.flags;
    }
    if (!c.top && !c.bottom) {
      EXPECT_LE(std::abs((y0 + y1) - (int)(box.top + box.bottom)), 6) << c.flags;
    }
  }
}

TEST_F(Drawing, DeviceIndependentPicturesAndBitBlt) {
  // A 3 x 2 picture at 8 bits with a two-colour table, bottom-up: the first stored row is
  // the bottom one. Rows are padded to 4 bytes.
  struct {
    // BITMAPINFO declares a single colour entry, so this struct lays out the same header with room
    // for two directly behind it.
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } info{};
  info.h.biSize = 40;
  info.h.biWidth = 3;
  info.h.biHeight = 2;
  info.h.biPlanes = 1;
  info.h.biBitCount = 8;
  // Zero would mean a full table of 256 colours at 8 bits, far beyond the two entries here.
  info.h.biClrUsed = 2;
  info.colors[0] = RGBQUAD{0, 0, 255, 0};  // red (blue, green, red order)
  info.colors[1] = RGBQUAD{255, 0, 0, 0};  // blue
  // Each row is three colour indexes and one padding byte: 0 1 0 is red, blue, red at the bottom
  // and 1 1 1 is all blue at the top.
  const uint8_t bits[] = {0, 1, 0, 0, 1, 1, 1, 0};
  HBITMAP pic = CreateDIBitmap(screen, &info.h, CBM_INIT, bits, (const BITMAPINFO*)&info, DIB_RGB_COLORS);
  ASSERT_TRUE(pic);
  HDC src = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(src, pic);
  EXPECT_TRUE(BitBlt(dc, 10, 10, 3, 2, src, 0, 0, SRCCOPY));
  EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 10, 10));  // top row: 1 1 1
  EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 12, 10));
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 10, 11));  // bottom row: 0 1 0
  EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 11, 11));
  // Column 13 is the first beyond the copied width of 3 and must keep the white paper.
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 13, 10));
  SelectObject(src, old);
  DeleteObject(pic);
  // The same rows stored top-down (negative height) give the same picture.
  info.h.biHeight = -2;
  const uint8_t top_down[] = {1, 1, 1, 0, 0, 1, 0, 0};
  pic = CreateDIBitmap(screen, &info.h, CBM_INIT, top_down, (const BITMAPINFO*)&info, DIB_RGB_COLORS);
  SelectObject(src, pic);
  BitBlt(dc, 20, 10, 3, 2, src, 0, 0, SRCCOPY);
  // The copy at x = 10 was checked against known colours above, so matching it pixel by pixel is
  // enough.
  for (int x = 0; x < 3; x++)
    for (int y = 0; y < 2; y++) EXPECT_EQ(GetPixel(dc, 10 + x, 10 + y), GetPixel(dc, 20 + x, 10 + y));
  SelectObject(src, old);
  DeleteObject(pic);
  DeleteDC(src);
  // Compressed pictures are not made.
  info.h.biCompression = 1;
  EXPECT_FALSE(CreateDIBitmap(screen, &info.h, CBM_INIT, bits, (const BITMAPINFO*)&info, DIB_RGB_COLORS));
}

TEST_F(Drawing, WindowSavedAsPng) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  wc.lpszClassName = u"ZkPng";
  RegisterClassW(&wc);
  // A popup without a border has its client area at the window's corner, so client and window
  // coordinates agree.
  HWND h = CreateWindowExW(0, u"ZkPng", u"p", WS_POPUP | WS_VISIBLE, 0, 0, 30, 20, nullptr, nullptr,
                           nullptr, nullptr);
  HDC wdc = GetDC(h);
  // The three channels differ, so a swap of red and blue on the way back would show.
  SetPixel(wdc, 3, 4, RGB(51, 151, 53));
  ReleaseDC(h, wdc);
  EXPECT_EQ(RGB(51, 151, 53), ws_client_pixel(h, 3, 4));
  std::string path = std::string(WINAPI_OUTPUT) + "/window.png";
  ASSERT_EQ(0, zelk_save_window_png(h, path.c_str()));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  unsigned char sig[8] = {};
  EXPECT_EQ(8u, fread(sig, 1, 8, f));
  fclose(f);
  EXPECT_EQ(0x89, sig[0]);
  EXPECT_EQ('P', sig[1]);
  DestroyWindow(h);
  MSG msg;
  // Empties the queue so that messages left by this window do not reach a later test.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace
