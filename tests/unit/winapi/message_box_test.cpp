// Message boxes in a headless run: answered by the script or by their default button, and
// recorded with caption, text and type; the ANSI form reads the GBK code page.
#include <gtest/gtest.h>
#include "ui_driver.h"

namespace {

struct MessageBoxes : ::testing::Test {
  void SetUp() override { ui_reset(); }
};

TEST_F(MessageBoxes, DefaultButtonAnswersWhenNoScriptDoes) {
  struct Case { UINT type; int answer; } cases[] = {
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first one
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, MessageBoxW(nullptr, u"t", u"c", c.type)) << c.type;
  EXPECT_EQ(5u, ws_message_boxes().size());
}

TEST_F(MessageBoxes, ScriptAnswersInOrderAndRecordsWhatWasShown) {
  ui_script("answer yes; answer no");
  EXPECT_EQ(IDYES, MessageBoxW(nullptr, u"是否退出？", u"确认", MB_YESNO | MB_DEFBUTTON2));
  EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"a\nb", u"退出安装", MB_YESNO));
  auto boxes = ws_message_boxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(u"确认", boxes[0].caption);
  EXPECT_EQ(u"是否退出？", boxes[0].text);
  EXPECT_EQ((UINT)(MB_YESNO | MB_DEFBUTTON2), boxes[0].type);
  EXPECT_EQ(u"a\nb", boxes[1].text);
  EXPECT_EQ(0, ws_script_pending());
}

TEST_F(MessageBoxes, AnswerThatIsNotAButtonFallsBackToTheDefault) {
  ui_script("answer yes");
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"x", u"错误", MB_OK));
}

TEST_F(MessageBoxes, AnsiFormReadsTheSystemCodePage) {
  // "访问文件'a'失败" and "错误" in GBK.
  const char text[] = "\xb7\xc3\xce\xca\xce\xc4\xbc\xfe'a'\xca\xa7\xb0\xdc";
  const char caption[] = "\xb4\xed\xce\xf3";
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR));
  auto boxes = ws_message_boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"访问文件'a'失败", boxes[0].text);
  EXPECT_EQ(u"错误", boxes[0].caption);
}

}  // namespace
