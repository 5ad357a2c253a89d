// The data folder in the system code page: a name the code page holds is kept as it is, one
// it cannot hold goes by its short name, and without a short name it is refused; the folder
// must leave room for the longest name written in it, counted in its short form.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include "data_folder.h"
#include "os.h"
#include "update_fixture.h"

namespace fs = std::filesystem;

namespace {

std::u16string backslashed(std::u16string path) {
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

// A folder of its own under the temporary folder, with the profile folders of the cases.
struct Profiles {
  fs::path root = fs::u8path(unique_temp_path("zelk-data-folder"));
  Profiles() { fs::create_directories(root); }
  ~Profiles() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A profile folder named `name` holding zelk\probe, and its path as the environment gives it.
  std::u16string make(const fs::path& folder) const {
    fs::create_directories(folder / "zelk");
    std::ofstream(folder / "zelk" / "probe") << "p";
    return backslashed(folder.u16string());
  }
  // A short name beside `folder` where the system keeps none of its own: false when no link
  // can be made here.
  static bool link_short_name(const fs::path& folder, const char* short_name) {
    std::error_code ec;
    fs::create_directory_symlink(folder.filename(), folder.parent_path() / short_name, ec);
    return !ec;
  }
};

// The data folder reaches the profile's own files, and every byte of it is in the code page.
void expect_reaches_the_profile(const char* data_dir) {
  EXPECT_EQ(1, os_path_exists((std::string(data_dir) + "\\probe").c_str())) << data_dir;
}

} // namespace

TEST(DataFolder, NamesTheCodePageHoldsAreKept) {
  Profiles p;
  const char* names[] = {"u", "张 三", "中文用户名很长的一个文件夹"};
  for (const char* name : names) {
    const fs::path folder = p.root / fs::u8path(name);
    const std::u16string profile = p.make(folder);
    Profiles::link_short_name(folder, "SHORT~1");  // a short name is not used when the name fits
    char data[UPDATE_PATH_BYTES];
    ASSERT_EQ(DATA_FOLDER_OK, data_folder_acp(w(profile), data)) << name;
    char expected[UPDATE_PATH_BYTES];
    os_text16_to_acp(expected, sizeof expected, w(profile + u"\\zelk"));
    EXPECT_STREQ(expected, data) << name;
    expect_reaches_the_profile(data);
    fs::remove(p.root / "SHORT~1");
  }
}

TEST(DataFolder, ANameOutsideTheCodePageGoesByItsShortNameOrIsRefused) {
  Profiles p;
  struct Case {
    const char* name;
    const char* short_name;
  } cases[] = {{"김", "KIM~1"}, {"\xF0\x9F\x98\x80 emoji", "EMOJI~1"}, {"김 三", "KIMSAN~1"}};
  for (const Case& c : cases) {
    const fs::path folder = p.root / fs::u8path(c.name);
    const std::u16string profile = p.make(folder);
    char data[UPDATE_PATH_BYTES];
    const DataFolderResult own = data_folder_acp(w(profile), data);
    if (own == DATA_FOLDER_OK) {
      // The system's own short name.
      expect_reaches_the_profile(data);
      for (const char* b = data; *b; b++) EXPECT_LT((unsigned char)*b, 0x80) << data;
      continue;
    }
    // A volume without short names: refused, never turned into question marks.
    EXPECT_EQ(DATA_FOLDER_NOT_IN_CODE_PAGE, own) << c.name;
    EXPECT_STREQ("", data);
    if (!Profiles::link_short_name(folder, c.short_name)) continue;
    ASSERT_EQ(DATA_FOLDER_OK, data_folder_acp(w(profile), data)) << c.name;
    EXPECT_EQ(std::string(c.short_name) + "\\zelk", std::string(data).substr(std::string(data).rfind('\\', std::string(data).size() - 6) + 1));
    expect_reaches_the_profile(data);
  }
}

// The longest name written in the data folder is "zelk.exe.n.exe.zelk-new": the data
// folder may take 259 - 24 = 235 bytes, counted in the form the update uses.
TEST(DataFolder, TheFormUsedMustLeaveRoomForTheLongestName) {
  Profiles p;
  char base[UPDATE_PATH_BYTES * 2];
  const size_t base_bytes = os_text16_to_acp(base, sizeof base, w(backslashed(p.root.u16string())));
  ASSERT_LT(base_bytes, 200u);
  // root\<pad>\KIM~1\zelk is base + 1 + pad + 6 + 5 bytes.
  const size_t fitting_pad = 235 - base_bytes - 12;
  for (size_t pad : {fitting_pad, fitting_pad + 1}) {
    const fs::path parent = p.root / std::string(pad, 'p');
    const fs::path folder = parent / fs::u8path("김");
    const std::u16string profile = p.make(folder);
    char data[UPDATE_PATH_BYTES];
    const DataFolderResult own = data_folder_acp(w(profile), data);
    if (own == DATA_FOLDER_NOT_IN_CODE_PAGE) {
      if (!Profiles::link_short_name(folder, "KIM~1")) GTEST_SKIP() << "neither short names nor links here";
      EXPECT_EQ(pad == fitting_pad ? DATA_FOLDER_OK : DATA_FOLDER_TOO_LONG, data_folder_acp(w(profile), data)) << pad;
    } else {
      // The system's own short names shorten the parent too; its form is what counts.
      EXPECT_EQ(DATA_FOLDER_OK, own) << pad;
    }
    fs::remove_all(parent);
  }
  // A name that fits the code page is counted as it is: 230 bytes of profile fit, 231 do not.
  const size_t fit = 230 - base_bytes - 1;
  for (size_t n : {fit, fit + 1}) {
    const std::u16string profile = backslashed((p.root / std::string(n, 'q')).u16string());
    char data[UPDATE_PATH_BYTES];
    EXPECT_EQ(n == fit ? DATA_FOLDER_OK : DATA_FOLDER_TOO_LONG, data_folder_acp(w(profile), data)) << n;
  }
}
