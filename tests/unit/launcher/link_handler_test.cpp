// This user's "zelk:" link handler: registered, left alone when it names this launcher,
// mended when it names another place. Each case works in a key of its own (and on Linux in
// a registry file of its own), read back through the registry calls themselves, so the
// same cases check the Linux stand-in and, under Wine, the system's registry.
#include <gtest/gtest.h>
#include <filesystem>
#include <cstring>
#include <functional>
#include <string>
#include "link_handler.h"
#include "os.h"
#include "text16.h"
#include "winapi.h"

namespace fs = std::filesystem;

namespace {

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

const std::u16string LAUNCHER = u"C:\\users\\张 三\\zelk\\zelk.exe";
const std::u16string COMMAND = u"\"" + LAUNCHER + u"\" \"%1\"";
const std::u16string ICON = u"\"" + LAUNCHER + u"\",0";

class LinkHandler : public ::testing::Test {
 public:
  std::u16string key;
  fs::path root;

  void SetUp() override {
    unsigned char r[6];
    ASSERT_EQ(0, os_random_bytes(r, sizeof r));
    char name[40];
    std::snprintf(name, sizeof name, "zelk-test-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    root = fs::temp_directory_path() / name;
    fs::create_directories(root);
    os_setenv("ZELK_REGISTRY", (root / "registry").u8string().c_str());
    key = u"Software\\Classes\\" + std::u16string(name, name + std::strlen(name));
  }

  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, w(key));
    os_setenv("ZELK_REGISTRY", nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A text value below the case's key; "<none>" when it is missing.
  std::u16string read(const std::u16string& subkey, const char16_t* name) {
    HKEY k = nullptr;
    std::u16string path = subkey.empty() ? key : key + u"\\" + subkey;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, w(path), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return u"<none>";
    wchar16 text[600] = {};
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = REG_NONE;
    LONG rc = RegQueryValueExW(k, reinterpret_cast<const wchar16*>(name), nullptr, &type, reinterpret_cast<BYTE*>(text),
                               &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return u"<none>";
    EXPECT_EQ((DWORD)REG_SZ, type);
    return reinterpret_cast<const char16_t*>(text);
  }

  void write(const std::u16string& subkey, const char16_t* name, const std::u16string& text) {
    HKEY k = nullptr;
    std::u16string path = subkey.empty() ? key : key + u"\\" + subkey;
    ASSERT_EQ((LONG)ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, w(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                    KEY_SET_VALUE, nullptr, &k, nullptr));
    ASSERT_EQ((LONG)ERROR_SUCCESS, RegSetValueExW(k, reinterpret_cast<const wchar16*>(name), 0, REG_SZ,
                                                   reinterpret_cast<const BYTE*>(text.c_str()),
                                                   (DWORD)((text.size() + 1) * sizeof(char16_t))));
    RegCloseKey(k);
  }

  void expect_whole_handler() {
    EXPECT_EQ(COMMAND, read(u"shell\\open\\command", nullptr));
    EXPECT_EQ(u"", read(u"", u"URL Protocol"));
    EXPECT_EQ(ICON, read(u"DefaultIcon", nullptr));
    EXPECT_EQ(u"URL:zelk Protocol", read(u"", nullptr));
  }
};

} // namespace

TEST_F(LinkHandler, TheTextsNameTheLauncherQuoted) {
  wchar16 text[600];
  link_handler_command(w(LAUNCHER), text, 600);
  EXPECT_EQ(COMMAND, reinterpret_cast<const char16_t*>(text));
  link_handler_icon(w(LAUNCHER), text, 600);
  EXPECT_EQ(ICON, reinterpret_cast<const char16_t*>(text));
  EXPECT_EQ(u"Software\\Classes\\zelk", reinterpret_cast<const char16_t*>(LINK_HANDLER_KEY));
}

TEST_F(LinkHandler, IsRegisteredWhereThereIsNone) {
  EXPECT_EQ(u"<none>", read(u"shell\\open\\command", nullptr));
  EXPECT_EQ(1, ensure_link_handler(w(key), w(LAUNCHER)));
  expect_whole_handler();
}

TEST_F(LinkHandler, IsLeftAloneWhenItNamesThisLauncher) {
  ASSERT_EQ(1, ensure_link_handler(w(key), w(LAUNCHER)));
  // A description of the user's own shows whether the handler was written again.
  write(u"", nullptr, u"kept");
  EXPECT_EQ(0, ensure_link_handler(w(key), w(LAUNCHER)));
  EXPECT_EQ(u"kept", read(u"", nullptr));
  EXPECT_EQ(COMMAND, read(u"shell\\open\\command", nullptr));
}

TEST_F(LinkHandler, IsMendedWhenItNamesAnotherPlaceOrIsNotWhole) {
  struct Case {
    const char* what;
    std::function<void(LinkHandler*)> plant;
  };
  const Case cases[] = {
      {"another launcher", [](LinkHandler* t) { t->write(u"shell\\open\\command", nullptr, u"\"D:\\old\\zelk.exe\" \"%1\""); }},
      {"the same launcher, unquoted", [](LinkHandler* t) { t->write(u"shell\\open\\command", nullptr, LAUNCHER + u" %1"); }},
      {"the link without quotation marks",
       [](LinkHandler* t) { t->write(u"shell\\open\\command", nullptr, u"\"" + LAUNCHER + u"\" %1"); }},
      {"an icon of another place", [](LinkHandler* t) { t->write(u"DefaultIcon", nullptr, u"\"D:\\old\\zelk.exe\",0"); }},
      {"no URL Protocol value",
       [](LinkHandler* t) {
         RegDeleteTreeW(HKEY_CURRENT_USER, w(t->key));
         t->write(u"shell\\open\\command", nullptr, COMMAND);
         t->write(u"DefaultIcon", nullptr, ICON);
       }},
  };
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, w(key));
    ASSERT_EQ(1, ensure_link_handler(w(key), w(LAUNCHER))) << c.what;
    c.plant(this);
    EXPECT_EQ(1, ensure_link_handler(w(key), w(LAUNCHER))) << c.what;
    expect_whole_handler();
    EXPECT_EQ(0, ensure_link_handler(w(key), w(LAUNCHER))) << c.what;
  }
}

TEST_F(LinkHandler, RegistryTextsKeepEveryCharacterAndKeysIgnoreCase) {
  const std::u16string odd = u"tab\there, line\nfeed, 100%25 and \"marks\" 张";
  write(u"Sub\\Deeper", u"Value Name", odd);
  EXPECT_EQ(odd, read(u"sub\\DEEPER", u"value name"));
  EXPECT_EQ(u"<none>", read(u"sub\\deeper", u"another"));
  EXPECT_EQ(u"<none>", read(u"sub\\missing", nullptr));
  // A buffer too small is told the size it needs.
  HKEY k = nullptr;
  ASSERT_EQ((LONG)ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, w(key + u"\\sub\\deeper"), 0, KEY_QUERY_VALUE, &k));
  BYTE small[4];
  DWORD size = sizeof small;
  EXPECT_EQ((LONG)ERROR_MORE_DATA, RegQueryValueExW(k, w(u"Value Name"), nullptr, nullptr, small, &size));
  EXPECT_EQ((odd.size() + 1) * sizeof(char16_t), size);
  RegCloseKey(k);
  // The tree goes as a whole.
  EXPECT_EQ((LONG)ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, w(key + u"\\SUB")));
  EXPECT_EQ((LONG)ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, w(key + u"\\sub\\deeper"), 0, KEY_QUERY_VALUE, &k));
}
