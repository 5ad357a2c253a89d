// The resource script reader and the resources it yields: dialog templates with every
// control kind, menus, skipped statements, ids from an included header, and refusals.
#include <gtest/gtest.h>
#include <string>
#include "ui_driver.h"
#include "ws_internal.h"

namespace {

bool read_text(void* context, const std::string& name, std::string* out) {
  auto* files = static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
  for (auto& f : *files)
    if (f.first == name) return *out = f.second, true;
  return false;
}

struct Resources : ::testing::Test {
  void SetUp() override {
    ui_reset();
    std::string error;
    ASSERT_EQ(0, ws_use_rc_file(WINAPI_FIXTURES "/small.rc", &error)) << error;
  }
  void TearDown() override { ws_use_rc_file(nullptr, nullptr); }
};

TEST_F(Resources, DialogTemplateReadsEveryControlKind) {
  const ws::RcDialog* d = ws::find_dialog(MAKEINTRESOURCEW(300));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->extended);
  EXPECT_EQ(u"小", d->caption);
  EXPECT_EQ(8, d->font_size);
  EXPECT_EQ(u"MS Shell Dlg", d->font_face);
  EXPECT_EQ(200, d->cx);
  ASSERT_EQ(8u, d->controls.size());
  const ws::RcControl& edit = d->controls[1];
  EXPECT_EQ(u"Edit", edit.class_name);
  EXPECT_EQ(301, edit.id);
  EXPECT_EQ(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, edit.style);
  EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | SS_RIGHT), d->controls[3].style);  // NOT WS_GROUP
  EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | BS_GROUPBOX), d->controls[4].style);
  EXPECT_EQ(u"msctls_progress32", d->controls[5].class_name);
  EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | WS_BORDER), d->controls[5].style);
  EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP), d->controls[6].style);
  EXPECT_EQ(IDCANCEL, d->controls[7].id);
}

TEST_F(Resources, MenuFromTheScript) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(400));
  ASSERT_TRUE(menu);
  HMENU pop = GetSubMenu(menu, 0);
  ASSERT_TRUE(pop);
  EXPECT_EQ(3, GetMenuItemCount(pop));
  EXPECT_EQ(401u, GetMenuItemID(pop, 0));
  WCHAR text[16];
  MENUITEMINFOW mi{};
  mi.cbSize = 48;
  mi.fMask = MIIM_STRING;
  mi.dwTypeData = text;
  mi.cch = 16;
  ASSERT_TRUE(GetMenuItemInfoW(pop, 402, FALSE, &mi));
  EXPECT_EQ(std::u16string(u"二"), text);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(pop));
}

TEST(ResourceScript, RefusalsNameTheLine) {
  struct Case { const char* script; const char* error; } cases[] = {
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", NOPE, 1, 1, 1, 1\nEND\n", "line 3: unknown name NOPE"},
      {"1 DIALOG 0, 0, 10\nBEGIN\nEND\n", "line 2: ',' expected"},
      {"1 BITMAP \"missing.bmp\"\n", "line 1: cannot read missing.bmp"},
      {"1 MENU\nBEGIN\n  MENUITEM \"a\", 5\n", "END expected"},
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  WIDGET \"a\", 1, 1, 1, 1, 1\nEND\n", "line 3: unknown control WIDGET"},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const Case& c : cases) {
    ws::Resources out;
    EXPECT_FALSE(ws::rc_parse(c.script, read_text, &files, &out)) << c.script;
    EXPECT_NE(std::string::npos, out.error.find(c.error)) << out.error;
  }
}

TEST(ResourceScript, IdsComeFromDefinesAndConditionsAreKept) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"r.h", "#define A 7\n#ifdef NOT_DEFINED\n#define B 1\n#else\n#define B 2\n#endif\n#define C A\n"}};
  ws::Resources out;
  ASSERT_TRUE(ws::rc_parse("#include \"r.h\"\nA MENU BEGIN MENUITEM \"x\", B MENUITEM \"y\", C END\n",
                           read_text, &files, &out)) << out.error;
  ASSERT_EQ(1u, out.menus.size());
  EXPECT_EQ(7, out.menus[0].id);
  ASSERT_EQ(2u, out.menus[0].items.size());
  EXPECT_EQ(2u, out.menus[0].items[0].id);
  EXPECT_EQ(7u, out.menus[0].items[1].id);
}

TEST(ResourceScript, EmbeddedZelkRcIsRead) {
  ws_use_rc_file(nullptr, nullptr);
  EXPECT_EQ("", ws::resources().error);
  EXPECT_TRUE(ws::find_dialog(MAKEINTRESOURCEW(136)));
  EXPECT_TRUE(ws::find_dialog(MAKEINTRESOURCEW(137)));
  EXPECT_TRUE(ws::find_dialog(MAKEINTRESOURCEW(204)));
  HBITMAP banner = LoadBitmapW(nullptr, MAKEINTRESOURCEW(129));
  ASSERT_TRUE(banner);
  BITMAP bm;
  ASSERT_EQ((int)sizeof bm, GetObjectW(banner, sizeof bm, &bm));
  EXPECT_EQ(157, bm.bmWidth);
  EXPECT_EQ(53, bm.bmHeight);
  DeleteObject(banner);
  HICON tray = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(132));
  EXPECT_TRUE(tray);
  DestroyIcon(tray);
}

}  // namespace
