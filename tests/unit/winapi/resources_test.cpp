// The compiled resource reader and the resources it yields: dialog templates with every
// control kind, menus, bitmaps and icon groups, resources of the Windows build that are
// skipped, the language chosen, and damaged files refused with a message.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "ui_driver.h"
#include "ws_internal.h"

namespace {

struct Resources : ::testing::Test {
  void SetUp() override {
    ui_reset();
    std::string error;
    ASSERT_EQ(0, ws_use_res_file(WINAPI_FIXTURE_RES, &error)) << error;
  }
  void TearDown() override { ws_use_res_file(nullptr, nullptr); }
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
  // windres writes class names in capitals; classes are found without regard to case.
  EXPECT_EQ(0, lstrcmpiW(u"msctls_progress32", d->controls[5].class_name.c_str()));
  EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | WS_BORDER), d->controls[5].style);
  EXPECT_EQ((DWORD)(WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP), d->controls[6].style);
  EXPECT_EQ(IDCANCEL, d->controls[7].id);
}

TEST_F(Resources, MenuFromTheFile) {
  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(400));
  ASSERT_TRUE(menu);
  HMENU pop = GetSubMenu(menu, 0);
  ASSERT_TRUE(pop);
  EXPECT_EQ(3, GetMenuItemCount(pop));
  EXPECT_EQ(401u, GetMenuItemID(pop, 0));
  WCHAR text[16];
  MENUITEMINFOW mi{};
  mi.cbSize = 48;
  mi.fMask = MIIM_STRING | MIIM_STATE;
  mi.dwTypeData = text;
  mi.cch = 16;
  ASSERT_TRUE(GetMenuItemInfoW(pop, 402, FALSE, &mi));
  EXPECT_EQ(std::u16string(u"二"), text);
  EXPECT_TRUE(mi.fState & MFS_GRAYED);
  MENUITEMINFOW sep{};
  sep.cbSize = 48;
  sep.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(pop, 1, TRUE, &sep));
  EXPECT_TRUE(sep.fType & MFT_SEPARATOR);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(pop));
}

TEST(ResourceFile, EmbeddedZelkResIsRead) {
  ws_use_res_file(nullptr, nullptr);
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
  // The icon groups hold the images of zelk.ico and tray.ico; LoadIconW takes the 32-pixel
  // image of each (the tray asks for its small size through LoadImageW).
  const struct { int group; std::vector<int> sizes; int loaded; } icons[] = {
      {131, {16, 20, 24, 32, 48, 256}, 32}, {132, {16, 16, 20, 24, 32}, 32}};
  for (const auto& c : icons) {
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.group));
    ASSERT_TRUE(icon) << c.group;
    EXPECT_EQ(c.sizes, ws::get<ws::Icon>(icon)->sizes) << c.group;
    EXPECT_EQ(c.loaded, ws::get<ws::Icon>(icon)->image.width) << c.group;
    DestroyIcon(icon);
  }
}

// Builders of .res files, entry by entry.
using Bytes = std::string;

void add16(Bytes& b, uint32_t v) {
  b += (char)v;
  b += (char)(v >> 8);
}
void add32(Bytes& b, uint32_t v) {
  add16(b, v & 0xFFFF);
  add16(b, v >> 16);
}
void align4(Bytes& b) {
  while (b.size() % 4) b += '\0';
}
void add_text(Bytes& b, const std::u16string& t) {
  for (char16_t c : t) add16(b, c);
  add16(b, 0);
}

// One entry: a numbered type (or a named one when type_name is given), a numbered name
// (or a named one when name_text is given).
Bytes entry(uint16_t type, uint16_t name, const Bytes& data, uint16_t language = 0x0409,
            const std::u16string& type_name = u"", const std::u16string& name_text = u"") {
  Bytes header;
  if (type_name.empty()) {
    add16(header, 0xFFFF);
    add16(header, type);
  } else {
    add_text(header, type_name);
  }
  if (name_text.empty()) {
    add16(header, 0xFFFF);
    add16(header, name);
  } else {
    add_text(header, name_text);
  }
  align4(header);
  add32(header, 0);
  add16(header, 0x30);
  add16(header, language);
  add32(header, 0);
  add32(header, 0);
  Bytes e;
  add32(e, (uint32_t)data.size());
  add32(e, (uint32_t)(8 + header.size()));
  e += header + data;
  align4(e);
  return e;
}

Bytes res_file(const std::vector<Bytes>& entries) {
  Bytes b = entry(0, 0, "", 0);  // the marker entry: type 0, name 0, nothing in it
  for (const Bytes& e : entries) b += e;
  return b;
}

// A DIALOGEX template with a caption and the given items (class ordinal, text, id).
Bytes dialog(const std::u16string& caption, const std::vector<std::pair<uint16_t, uint32_t>>& items) {
  Bytes d;
  add16(d, 1);
  add16(d, 0xFFFF);
  add32(d, 0);
  add32(d, 0);
  add32(d, WS_POPUP | WS_CAPTION);
  add16(d, (uint32_t)items.size());
  for (int i = 0; i < 4; i++) add16(d, 10);
  add16(d, 0);  // no menu
  add16(d, 0);  // the standard class
  add_text(d, caption);
  for (const auto& item : items) {
    align4(d);
    add32(d, 0);
    add32(d, 0);
    add32(d, WS_CHILD | WS_VISIBLE);
    for (int i = 0; i < 4; i++) add16(d, 5);
    add32(d, item.second);
    add16(d, 0xFFFF);
    add16(d, item.first);
    add_text(d, u"x");
    add16(d, 0);
  }
  return d;
}

// A MENU template: one popup per level down to `depth`, then a last item.
Bytes menu(int depth, uint16_t version = 0) {
  Bytes m;
  add16(m, version);
  add16(m, 0);
  for (int i = 0; i < depth; i++) {
    add16(m, MF_POPUP | 0x80);
    add_text(m, u"p");
  }
  add16(m, 0x80);
  add16(m, 7);
  add_text(m, u"item");
  return m;
}

Bytes dib(uint32_t header_size) {
  Bytes b;
  add32(b, header_size);
  add32(b, 1);
  add32(b, 1);
  add16(b, 1);
  add16(b, 24);
  while (b.size() < 40) b += '\0';
  b += Bytes(4, '\x55');
  return b;
}

// An icon group naming image `image` `times` times.
Bytes icon_group(uint16_t image, int times) {
  Bytes g;
  add16(g, 0);
  add16(g, 1);
  add16(g, (uint32_t)times);
  for (int i = 0; i < times; i++) {
    g += Bytes("\x04\x04\x00\x00", 4);
    add16(g, 1);
    add16(g, 32);
    add32(g, 0);
    add16(g, image);
  }
  return g;
}

TEST(ResourceFile, WindowsOnlyResourcesAreSkipped) {
  Bytes version_info(92, 'v'), manifest("<assembly/>"), strings(40, '\0');
  Bytes file = res_file({
      entry(16, 1, version_info),            // VERSIONINFO
      entry(24, 1, manifest),                // the application manifest
      entry(6, 1, strings),                  // a string table
      entry(0, 5, "data", 0x0409, u"HTML"),  // a type known by name only
      entry(5, 300, dialog(u"d", {{0x80, 1}, {0x82, 2}})),
  });
  ws::Resources out;
  ASSERT_TRUE(ws::res_parse((const uint8_t*)file.data(), file.size(), &out)) << out.error;
  ASSERT_EQ(1u, out.dialogs.size());
  ASSERT_EQ(2u, out.dialogs[0].controls.size());
  EXPECT_EQ(u"Button", out.dialogs[0].controls[0].class_name);
  EXPECT_EQ(u"Static", out.dialogs[0].controls[1].class_name);
  EXPECT_TRUE(out.menus.empty());
  EXPECT_TRUE(out.files.empty());
}

TEST(ResourceFile, NamesAreFoundWithoutRegardToTheCaseOfTheirLetters) {
  // Only ASCII letters change case (toupper() is defined for bytes alone); other
  // characters are compared as they are.
  Bytes file = res_file({entry(5, 0, dialog(u"a", {}), 0x0409, u"", u"Setup"),
                         entry(5, 0, dialog(u"b", {}), 0x0409, u"", u"\u64FF\u5C0F"),
                         entry(5, 7, dialog(u"c", {}))});
  std::string path = ::testing::TempDir() + "names.res";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  std::string error;
  ASSERT_EQ(0, ws_use_res_file(path.c_str(), &error)) << error;
  const struct { const char16_t* name; const char16_t* caption; } cases[] = {
      {u"SETUP", u"a"}, {u"setup", u"a"}, {u"SeTuP", u"a"}, {u"\u64FF\u5C0F", u"b"}, {u"#7", u"c"}};
  for (const auto& c : cases) {
    const ws::RcDialog* d = ws::find_dialog((LPCWSTR)c.name);
    ASSERT_TRUE(d) << ws::to_utf8(c.name);
    EXPECT_EQ(std::u16string(c.caption), d->caption);
  }
  EXPECT_EQ(nullptr, ws::find_dialog((LPCWSTR)u"SETUPX"));
  ws_use_res_file(nullptr, nullptr);
  remove(path.c_str());
}

TEST(ResourceFile, SimplifiedChineseIsPreferred) {
  const struct {
    std::vector<uint16_t> languages;
    const char16_t* caption;
  } cases[] = {
      {{0x0409, 0x0804, 0x0000}, u"1"},
      {{0x0409, 0x0000}, u"1"},
      {{0x0409, 0x0404}, u"1"},
      {{0x0409, 0x0407}, u"0"},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> entries;
    for (size_t i = 0; i < c.languages.size(); i++)
      entries.push_back(entry(5, 300, dialog(i == 1 ? u"1" : u"0", {}), c.languages[i]));
    Bytes file = res_file(entries);
    ws::Resources out;
    ASSERT_TRUE(ws::res_parse((const uint8_t*)file.data(), file.size(), &out)) << out.error;
    ASSERT_EQ(1u, out.dialogs.size());
    EXPECT_EQ(std::u16string(c.caption), out.dialogs[0].caption);
  }
}

TEST(ResourceFile, DamagedFilesAreRefusedWithAMessage) {
  Bytes good = res_file({entry(5, 300, dialog(u"d", {{0x80, 1}}))});
  Bytes header_too_small = good, header_too_large = good, data_too_large = good;
  header_too_small[32 + 4] = 16;
  header_too_large[32 + 4] = (char)0xF0;
  data_too_large[32 + 0] = (char)0xF0;
  Bytes marker_with_data = good;
  marker_with_data[0] = 4;
  const struct {
    const char* what;
    Bytes file;
    const char* error;
  } cases[] = {
      {"an entry cut short", good.substr(0, good.size() - 64), "past the end"},
      {"sizes cut short", good.substr(0, 36), "cut short"},
      {"a header of 16 bytes", header_too_small, "an entry header of 16 bytes"},
      {"a header past the end", header_too_large, "an entry header of 240 bytes"},
      {"data past the end", data_too_large, "past the end"},
      {"a marker entry with data", marker_with_data, "type 0"},
      {"a dialog without a name", res_file({entry(5, 0, dialog(u"d", {}))}), "an entry without a name"},
      {"a dialog cut short", res_file({entry(5, 300, dialog(u"d", {{0x80, 1}}).substr(0, 30))}),
       "dialog 300: the template is cut short"},
      {"a control cut short", res_file({entry(5, 300, dialog(u"d", {{0x80, 1}}).substr(0, 50))}),
       "dialog 300: control 1 is cut short"},
      {"an unknown control class", res_file({entry(5, 300, dialog(u"d", {{0x99, 1}}))}),
       "dialog 300: control 1 has no class"},
      {"a menu cut short", res_file({entry(4, 133, menu(1).substr(0, 9))}), "menu 133: the template is cut short"},
      {"an extended menu", res_file({entry(4, 133, menu(0, 1))}), "menu 133: extended menu templates"},
      {"popups 17 deep", res_file({entry(4, 133, menu(17))}), "menu 133: popups nested deeper than 16"},
      // A bitmap whose header claims more bytes than the resource holds.
      {"a bitmap header of 4 GiB", res_file({entry(2, 129, dib(0xFFFFFFF0u))}), "bitmap 129: not a bitmap"},
      {"an icon image missing", res_file({entry(14, 131, icon_group(2, 1)), entry(3, 1, dib(40))}),
       "icon group 131: image 2 is missing"},
      {"one image named 1000 times", res_file({entry(3, 1, Bytes(4000, 'i')), entry(14, 131, icon_group(1, 1000))}),
       "icon group 131: more image bytes than the file holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ws::Resources out;
    EXPECT_FALSE(ws::res_parse((const uint8_t*)c.file.data(), c.file.size(), &out));
    EXPECT_NE(std::string::npos, out.error.find(c.error)) << out.error;
    EXPECT_TRUE(out.dialogs.empty() && out.menus.empty() && out.files.empty());
  }
  ws::Resources out;
  EXPECT_TRUE(ws::res_parse((const uint8_t*)good.data(), good.size(), &out)) << out.error;
  Bytes deep = res_file({entry(4, 133, menu(16))});
  EXPECT_TRUE(ws::res_parse((const uint8_t*)deep.data(), deep.size(), &out)) << out.error;
}

TEST(ResourceFile, AMissingFileIsAnError) {
  std::string error;
  EXPECT_EQ(-1, ws_use_res_file("/nonexistent/zelk.res", &error));
  EXPECT_NE(std::string::npos, error.find("cannot read"));
}

}  // namespace
