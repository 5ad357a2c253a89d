// Reading the OEM package block of a host file into LauncherState: which blocks are
// accepted, the host's name, the picture made for the display, and the proposed path.
#include "oem_block.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher_state.h"
#include "oem_files.h"
#include "temp_file.h"
#include "text16.h"
#include "winapi.h"

namespace {

std::string utf8(const wchar16* text) {
  char out[2048];
  text16_to_utf8(out, sizeof out, text);
  return out;
}

BmpFields picture(int32_t width, int32_t height, uint16_t bits, uint32_t table) {
  BmpFields f;
  f.width = width;
  f.height = height;
  f.bit_count = bits;
  f.table_entries = table;
  return f;
}

struct OemBlock : ::testing::Test {
  TempFolder drive;
  void SetUp() override {
    launcher_state_reset();
    text16_copy(launcher_state.link_name, LINK_NAME_UNITS, ZTEXT("films\\海上钢琴师.mkv"));
    setenv("ZELK_DRIVES", ("D=fixed,1000:" + drive.utf8_path).c_str(), 1);
  }
  void TearDown() override {
    if (launcher_state.oem_picture) DeleteObject(static_cast<HBITMAP>(launcher_state.oem_picture));
    unsetenv("ZELK_DRIVES");
  }
  // Reads the block of a host file made from the fields; true when OEM mode is on.
  bool read(const HostFields& host) {
    TempFile file(make_host(host));
    read_oem_block(file.wide(), host.offset);
    return launcher_state.oem_picture != nullptr;
  }
};

// The colour of a pixel of the picture made for the display.
COLORREF picture_pixel(int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, static_cast<HBITMAP>(launcher_state.oem_picture));
  COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, previous);
  DeleteDC(dc);
  return c;
}

TEST_F(OemBlock, AcceptedBlockGivesNamePictureAndDownloadPath) {
  HostFields host;
  host.offset = 100;
  host.name_skip = 8;
  host.name = "\xD1\xB8\xC0\xD7";   // "迅雷" in code page 936
  BmpFields f = picture(3, 2, 24, 0);
  host.picture = make_bmp(f);
  ASSERT_TRUE(read(host));
  EXPECT_EQ("迅雷", utf8(launcher_state.oem_name));
  BITMAP info = {};
  ASSERT_NE(0, GetObjectW(static_cast<HBITMAP>(launcher_state.oem_picture), sizeof info, &info));
  EXPECT_EQ(3, info.bmWidth);
  EXPECT_EQ(2, info.bmHeight);
  EXPECT_EQ("D:\\我的下载\\海上钢琴师.mkv", utf8(launcher_state.download_path));
  // Bottom-up rows: the first pixel of the file is the bottom-left one (bytes 1, 2, 3 as
  // blue, green, red).
  EXPECT_EQ(RGB(3, 2, 1), picture_pixel(0, 1));
}

TEST_F(OemBlock, TopDownAndPalettePicturesAreMadeForTheDisplay) {
  HostFields host;
  host.picture = make_bmp(picture(2, -2, 24, 0));
  ASSERT_TRUE(read(host));
  EXPECT_EQ(RGB(3, 2, 1), picture_pixel(0, 0));   // top-down: the first row is the top one
  DeleteObject(static_cast<HBITMAP>(launcher_state.oem_picture));
  launcher_state.oem_picture = nullptr;

  // An 8-bit picture: its colour table holds red-green-blue values (entry i: blue i,
  // green 255 - i, red 0x80); the first pixel byte is 1.
  host.picture = make_bmp(picture(4, 1, 8, 256));
  ASSERT_TRUE(read(host));
  EXPECT_EQ(RGB(0x80, 254, 1), picture_pixel(0, 0));
}

TEST_F(OemBlock, RefusedBlocksLeaveOemModeOff) {
  struct Case {
    const char* what;
    HostFields host;
  };
  HostFields good;
  good.picture = make_bmp(picture(3, 2, 24, 0));
  HostFields past_end = good;
  past_end.total_size = 60;            // the header at 64 lies behind the end of the file
  HostFields short_name = good;
  short_name.name_skip = 1000;         // the name field lies behind the end of the file
  short_name.picture_pos = 200;
  short_name.total_size = 500;
  HostFields before_start = good;
  before_start.name_skip = -200;       // before the start of the file
  BmpFields too_long = picture(3, 2, 24, 0);
  too_long.file_size = 1000;           // the picture claims more than the file holds
  HostFields long_picture = good;
  long_picture.picture = make_bmp(too_long);
  HostFields no_picture = good;
  no_picture.picture = "BM";           // cut inside the file header
  const Case cases[] = {{"offset past the end of the file", past_end},
                        {"name field past the end", short_name},
                        {"name field before the start", before_start},
                        {"picture past the end of the file", long_picture},
                        {"picture cut short", no_picture}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_FALSE(read(c.host));
    EXPECT_EQ(nullptr, launcher_state.oem_icon_large);
    EXPECT_EQ(nullptr, launcher_state.oem_icon_small);
    EXPECT_EQ("", utf8(launcher_state.download_path));
  }
  // A host file that is not there.
  SetUp();
  read_oem_block(ZTEXT("/nonexistent/zelk/host.exe"), 64);
  EXPECT_EQ(nullptr, launcher_state.oem_picture);
}

TEST_F(OemBlock, NameFieldKeepsAtMost31Bytes) {
  HostFields host;
  host.name = std::string(32, 'A');
  host.picture = make_bmp(picture(3, 2, 24, 0));
  ASSERT_TRUE(read(host));
  EXPECT_EQ(std::string(31, 'A'), utf8(launcher_state.oem_name));
  // The name is read even when the picture is refused; it is shown nowhere then.
  SetUp();
  host.picture = "XX";
  host.name = "Host";
  EXPECT_FALSE(read(host));
  EXPECT_EQ("Host", utf8(launcher_state.oem_name));
}

TEST_F(OemBlock, WithoutAFixedDriveThePathIsOnC) {
  setenv("ZELK_DRIVES", ("E=removable:" + drive.utf8_path).c_str(), 1);
  HostFields host;
  host.picture = make_bmp(picture(3, 2, 24, 0));
  ASSERT_TRUE(read(host));
  EXPECT_EQ("C:\\海上钢琴师.mkv", utf8(launcher_state.download_path));
}

}  // namespace
