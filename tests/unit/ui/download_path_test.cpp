// The choice of the download drive and the proposed download path, on drive maps given by
// ZELK_DRIVES (the Linux side's stand-in for the system's drive list).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "download_path.h"
#include "launcher_state.h"
#include "oem_block.h"
#include "os_drives.h"
#include "os_file.h"
#include "temp_file.h"
#include "text16.h"

namespace {

std::string utf8(const wchar16* text) {
  char out[1024];
  text16_to_utf8(out, sizeof out, text);
  return out;
}

// Holds a drive map in the environment for as long as the object lives. The variable is
// process-wide, so the destructor removes it before the next case sets its own.
struct DriveMap {
  explicit DriveMap(const std::string& map) { setenv("ZELK_DRIVES", map.c_str(), 1); }
  ~DriveMap() { unsetenv("ZELK_DRIVES"); }
};

std::string chosen() {
  wchar16 root[PATH_UNITS] = {};
  if (choose_download_drive(root, PATH_UNITS) != 1) return "none";
  return utf8(root);
}

TEST(DownloadDrive, ChoosesTheFixedDriveWithTheMostFreeSpace) {
  TempFolder a, b, c;
  // A map entry is a letter, an optional kind and free space, and a folder. With no kind the drive
  // counts as fixed, and with no number the free space is read from the folder itself. In the case
  // of equal space, E stands first in the map but D wins, because drives are looked at in letter
  // order.
  struct Case {
    const char* what;
    std::string map;
    const char* expected;
  } cases[] = {
      {"most free space wins", "C=fixed,100:" + a.utf8_path + ";D=fixed,300:" + b.utf8_path, "D:\\"},
      {"equal free space: the first listed", "E=fixed,300:" + a.utf8_path + ";D=fixed,300:" + b.utf8_path, "D:\\"},
      {"removable, remote, optical and RAM drives never qualify",
       "C=removable,900:" + a.utf8_path + ";D=remote,900:" + b.utf8_path + ";E=cdrom,900:" + c.utf8_path +
           ";F=ramdisk,900:" + c.utf8_path + ";G=fixed,1:" + c.utf8_path,
       "G:\\"},
      {"no free space is never chosen", "C=fixed,0:" + a.utf8_path, "none"},
      {"only removable drives", "D=removable:" + a.utf8_path, "none"},
      {"an empty map", "", "none"},
      {"free space read from the file system", "C=removable:" + a.utf8_path + ";X=" + b.utf8_path, "X:\\"},
      {"a folder that is not there has no free space to read", "C=/nonexistent/zelk/drive;D=fixed,5:" + a.utf8_path,
       "D:\\"},
      {"malformed entries are skipped", "1=/x;CC;Q=floppy:/x;R=fixed,abc:/x;S=fixed,7:" + a.utf8_path, "S:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveMap map(c.map);
    EXPECT_EQ(c.expected, chosen());
  }
}

TEST(DownloadDrive, WithoutAMapDriveCIsTheHomeFolder) {
  unsetenv("ZELK_DRIVES");
  wchar16 roots[64];
  ASSERT_EQ(4, os_drive_roots(roots, 64));
  EXPECT_EQ("C:\\", utf8(roots));
  EXPECT_EQ(OS_DRIVE_FIXED, os_drive_kind(ZTEXT("C:\\")));
  EXPECT_EQ(OS_DRIVE_NO_ROOT, os_drive_kind(ZTEXT("D:\\")));
}

TEST(DownloadDrive, RootsAreListedInLetterOrder) {
  // Given out of order and with one small letter: the list must come back sorted and in capitals.
  DriveMap map("Z=/tmp;c=/tmp;M=removable:/tmp");
  wchar16 roots[64];
  int used = os_drive_roots(roots, 64);
  // Three roots of four units each. The extra null that closes the list is not counted and stands
  // at index 12, so the list needs 13 units and a buffer of 12 is refused.
  ASSERT_EQ(12, used);
  EXPECT_EQ("C:\\", utf8(roots));
  EXPECT_EQ("M:\\", utf8(roots + 4));
  EXPECT_EQ("Z:\\", utf8(roots + 8));
  EXPECT_EQ(0, roots[12]);
  // A list that does not fit gives nothing.
  EXPECT_EQ(0, os_drive_roots(roots, 12));
}

TEST(DownloadPath, ProposedPathLiesInTheDownloadFolderOfTheChosenDrive) {
  TempFolder a;
  struct Case {
    const char* what;
    std::string map;
    const char16_t* link_name;
    const char* expected;
  } cases[] = {
      {"chosen drive", "D=fixed,10:" + a.utf8_path, u"movie.mkv", "D:\\我的下载\\movie.mkv"},
      {"only the last component of the name", "D=fixed,10:" + a.utf8_path, u"..\\..\\up/x:evil.exe",
       "D:\\我的下载\\evil.exe"},
      {"an empty name leaves the folder", "D=fixed,10:" + a.utf8_path, u"", "D:\\我的下载"},
      {"no drive: C:\\ without the folder", "D=cdrom:" + a.utf8_path, u"movie.mkv", "C:\\movie.mkv"},
      {"no drive and no name", "", u"", "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveMap map(c.map);
    wchar16 name[LINK_NAME_UNITS];
    size_t n = 0;
    // Copies the name unit by unit, because the cases hold char16_t text while the function takes
    // wchar16.
    for (const char16_t* p = c.link_name; *p; p++) name[n++] = *p;
    name[n] = 0;
    wchar16 path[PATH_UNITS];
    propose_download_path(path, name);
    EXPECT_EQ(c.expected, utf8(path));
  }
}

TEST(DownloadPath, PathsOnAMappedDriveLeadIntoItsFolder) {
  TempFolder a;
  // The folder is given with a trailing slash, which must not disturb the paths built from it.
  DriveMap map("D=" + a.utf8_path + "/");
  ASSERT_EQ(0, os_make_dirs_w(ZTEXT("D:\\我的下载\\sub")));
  EXPECT_TRUE(std::filesystem::is_directory(a.utf8_path + "/我的下载/sub"));
  // A small drive letter has to find the same mapping as the capital one in the map.
  OsFile f = os_open_w(ZTEXT("d:\\我的下载\\file.txt"), OS_WRITE | OS_CREATE);
  ASSERT_NE(OS_NO_FILE, f);
  os_close(f);
  EXPECT_TRUE(std::filesystem::exists(a.utf8_path + "/我的下载/file.txt"));
  // An unmapped letter is left as it is (a relative name beginning with "E:").
  EXPECT_EQ(0, os_path_exists_w(ZTEXT("E:\\我的下载")));
}

}  // namespace
