// The status window's font rule: the LOGFONTW that select_font makes, and release_font
// putting the previous font back and deleting its own.
#include "status_drawing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The font select_font put into the DC, read without disturbing the DC.
LOGFONTW selected_font(HDC dc, HFONT previous, HFONT* ours) {
  *ours = static_cast<HFONT>(SelectObject(dc, previous));
  SelectObject(dc, *ours);
  LOGFONTW font = {};
  EXPECT_EQ((int)sizeof font, GetObjectW(*ours, sizeof font, &font));
  return font;
}

TEST(StatusDrawing, SelectFontFollowsTheRuleAndReleaseFontDeletesIt) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ original = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const struct {
    bool underline, large;
    const char16_t* face;
    LONG height;
  } cases[] = {{false, true, u"Arial", 14}, {false, false, u"Sans Serif", 12}, {true, false, u"Arial", 12}};
  for (const auto& c : cases) {
    HFONT previous = select_font(dc, c.underline, c.large, c.face);
    ASSERT_EQ(GetStockObject(DEFAULT_GUI_FONT), previous);
    HFONT ours = nullptr;
    LOGFONTW font = selected_font(dc, previous, &ours);
    EXPECT_EQ(c.height, font.lfHeight);
    EXPECT_EQ(0, font.lfWidth);
    EXPECT_EQ(0, font.lfWeight);
    EXPECT_EQ(0, font.lfItalic);
    EXPECT_EQ(c.underline ? 1 : 0, font.lfUnderline);
    EXPECT_EQ(0, font.lfStrikeOut);
    EXPECT_EQ(DEFAULT_CHARSET, font.lfCharSet);
    EXPECT_EQ(0, font.lfQuality);
    EXPECT_EQ(0, font.lfPitchAndFamily);
    EXPECT_EQ(std::u16string(c.face), std::u16string(font.lfFaceName));
    release_font(dc, previous);
    // The previous font is back and ours is gone.
    EXPECT_EQ(previous, SelectObject(dc, previous));
    LOGFONTW gone = {};
    EXPECT_EQ(0, GetObjectW(ours, sizeof gone, &gone));
  }
  release_font(dc, nullptr);   // nothing to put back: nothing happens
  EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), SelectObject(dc, original));
  DeleteDC(dc);
}

}  // namespace
