// The status window's tray icon and menu, the F1 key and the troubleshooting link: what
// they show and what each choice does.
#include <gtest/gtest.h>

#include "launcher_state.h"
#include "status_animation.h"
#include "status_board.h"
#include "status_window.h"
#include "ui_driver.h"
#include "ui_test_support.h"
#include "virtual_clock.h"
#include "zelk_settings.h"

namespace {

std::u16string wide(const char* utf8) {
  std::u16string out;
  for (const char* p = utf8; *p; p++) out += (char16_t)(unsigned char)*p;   // ASCII addresses
  return out;
}

struct TrayMenu : ::testing::Test {
  VirtualClock clock{20000};
  void SetUp() override {
    reset_status_window_state();
    status_set_code(10);
  }
  void TearDown() override { EXPECT_EQ(0, ws_script_pending()); }
  static void finish() {
    ui_call([] { status_set_code(100); });
  }
};

TEST_F(TrayMenu, IconIsAddedWithTheWindowAndRemovedWithIt) {
  ui_call([] {
    WsTrayState tray = ws_tray();
    ASSERT_TRUE(tray.present);
    EXPECT_EQ(status_window(), tray.hwnd);
    EXPECT_EQ(0u, tray.id);
    EXPECT_EQ((UINT)(NIF_MESSAGE | NIF_ICON | NIF_TIP), tray.flags);
    EXPECT_EQ(1027u, tray.callback);
    EXPECT_EQ(132, tray.icon_resource);
    EXPECT_EQ(u"泽客启动", tray.tip);
  });
  finish();
  EXPECT_EQ(1, run_status_window());
  EXPECT_FALSE(ws_tray().present);
}

TEST_F(TrayMenu, DoubleClickTogglesAndSingleClickDoesNothing) {
  ui_script("tray click; tray dblclick; wait 10");
  ui_call([] { EXPECT_FALSE(IsWindowVisible(status_window())); });
  ui_script("tray click; wait 10");
  ui_call([] { EXPECT_FALSE(IsWindowVisible(status_window())); });
  ui_script("tray dblclick; wait 10");
  ui_call([] { EXPECT_TRUE(IsWindowVisible(status_window())); });
  finish();
  EXPECT_EQ(1, run_status_window());
}

TEST_F(TrayMenu, MenuNamesTheToggleItsNextAction) {
  ui_script("tray rclick; menu 32774; wait 10");
  ui_call([] { EXPECT_FALSE(IsWindowVisible(status_window())); });
  ui_script("tray rclick; menu 32774; wait 10");
  ui_call([] { EXPECT_TRUE(IsWindowVisible(status_window())); });
  ui_script("tray rclick; menu none; wait 10");
  finish();
  EXPECT_EQ(1, run_status_window());
  std::vector<WsMenuShown> menus = ws_menus_shown();
  ASSERT_EQ(3u, menus.size());
  EXPECT_EQ((std::vector<std::u16string>{u"隐藏", u"", u"帮助", u"关于", u"", u"退出"}), menus[0].texts);
  EXPECT_EQ((std::vector<UINT>{32774, 0, 32778, 32779, 0, 32775}), menus[0].ids);
  EXPECT_EQ(u"显示", menus[1].texts[0]);
  EXPECT_EQ(u"隐藏", menus[2].texts[0]);
  EXPECT_EQ(0u, menus[2].chosen);
  for (const WsMenuShown& m : menus) {
    EXPECT_EQ(0u, m.flags);
    EXPECT_NE(nullptr, m.owner);
  }
}

TEST_F(TrayMenu, HelpAndAboutOpenTheirPagesAndKeepRunning) {
  ui_script("tray rclick; menu 32778; wait 10; tray rclick; menu 32779; wait 10");
  ui_call([] { EXPECT_TRUE(IsWindow(status_window())); });
  finish();
  EXPECT_EQ(1, run_status_window());
  std::vector<WsShellCall> calls = ws_shell_calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(wide(zelk_settings::HELP_URL), calls[0].file);
  EXPECT_EQ(wide(zelk_settings::ABOUT_URL), calls[1].file);
  for (const WsShellCall& c : calls) {
    EXPECT_NE(nullptr, c.owner);
    EXPECT_EQ(u"", c.verb);
    EXPECT_EQ(SW_SHOWNORMAL, c.show);
  }
}

TEST_F(TrayMenu, ExitEndsTheProcessWithCode2) {
  EXPECT_EXIT(
      {
        ui_script("tray rclick; menu 32775; wait 1000");
        run_status_window();
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(TrayMenu, F1AndTheTroubleshootingLinkOpenTheFaqPage) {
  ui_script("key F1; wait 10");
  ui_call([] {
    ASSERT_EQ(1u, ws_shell_calls().size());
    EXPECT_EQ(wide(zelk_settings::FAQ_URL), ws_shell_calls()[0].file);
    EXPECT_EQ(nullptr, ws_shell_calls()[0].owner);
  });
  // The link at (10, 218), 50 x 20: pressing does nothing, the release opens the page.
  ui_call([] {
    POINT o = ui_client_origin(status_window());
    std::string at = std::to_string(o.x + 20) + "," + std::to_string(o.y + 228);
    std::string at2 = std::to_string(o.x + 22) + "," + std::to_string(o.y + 228);
    ui_script(("move " + at + "; move " + at2).c_str());
    ui_call([] { EXPECT_EQ(32649, ws_cursor_shape()); });
    ui_script(("down " + at2).c_str());
    ui_call([] { EXPECT_EQ(1u, ws_shell_calls().size()); });
    ui_script(("up " + at2 + "; wait 10").c_str());
    ui_call([] {
      ASSERT_EQ(2u, ws_shell_calls().size());
      EXPECT_EQ(wide(zelk_settings::FAQ_URL), ws_shell_calls()[1].file);
      save_screenshot(status_window(), "status_window_link");
    });
    finish();
  });
  EXPECT_EQ(1, run_status_window());
}

}  // namespace
