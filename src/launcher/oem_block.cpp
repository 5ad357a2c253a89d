// Reading the OEM package block of a branded host file: header, name and banner picture,
// the host's icons, and the download path proposed when the block is accepted.
#include "oem_block.h"
#include "oem_picture.h"

#include <cstdlib>
#include <cstring>

#include "download_path.h"
#include "launcher_state.h"
#include "os_text.h"
#include "text16.h"
#include "winapi.h"

namespace {

constexpr int OEM_HEADER_BYTES = 32;
constexpr int OEM_NAME_BYTES = 32;
constexpr int BMP_INFO_BYTES = 40;

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Makes the device-dependent bitmap for the display from the picture; null on failure.
HBITMAP make_display_bitmap(const OemPicture& picture) {
  HDC display = CreateDCW(TEXT("DISPLAY"), nullptr, nullptr, nullptr);
  if (!display) return nullptr;
  // Without a colour table the header alone describes the picture. Its colours-used field
  // is cleared in that copy, so that nothing looks for a table behind the 40 bytes.
  BITMAPINFOHEADER header_only;
  static_assert(sizeof header_only == BMP_INFO_BYTES, "the information header has 40 bytes");
  std::memcpy(&header_only, picture.header, sizeof header_only);
  header_only.biClrUsed = 0;
  const void* description = picture.description ? static_cast<const void*>(picture.description) : &header_only;
  HBITMAP bitmap = CreateDIBitmap(display, &header_only, CBM_INIT, picture.pixels,
                                  static_cast<const BITMAPINFO*>(description), DIB_RGB_COLORS);
  DeleteDC(display);
  return bitmap;
}

// Opens the host file and reads the header, the name field and the picture, and makes the
// display bitmap: 0 when it was made, -1 when the block is refused.
int read_block(const wchar16* host_path, int32_t offset) {
  OsFile file = os_open_w(host_path, OS_READ | OS_SHARE_READ);
  if (file == OS_NO_FILE) return -1;
  int result = -1;
  uint8_t header[OEM_HEADER_BYTES];
  uint8_t name[OEM_NAME_BYTES];
  OemPicture picture;
  std::memset(&picture, 0, sizeof picture);
  int64_t host_size = os_file_size(file);
  do {
    if (os_seek(file, offset, OS_SEEK_SET) < 0) break;
    if (read_host_bytes(file, header, sizeof header) != (int64_t)sizeof header) break;
    int32_t name_skip = (int32_t)le32(header + 16);
    uint32_t picture_pos = le32(header + 20);
    if (os_seek(file, name_skip, OS_SEEK_CUR) < 0) break;
    if (read_host_bytes(file, name, sizeof name) != (int64_t)sizeof name) break;
    name[OEM_NAME_BYTES - 1] = 0;
    os_acp_to_text16(launcher_state.oem_name, OEM_NAME_UNITS, reinterpret_cast<const char*>(name));
    if (host_size < 0) break;
    if (read_oem_picture(file, host_size, picture_pos, &picture) != 0) break;
    HBITMAP bitmap = make_display_bitmap(picture);
    if (!bitmap) break;
    launcher_state.oem_picture = bitmap;
    result = 0;
  } while (false);
  release_oem_picture(&picture);
  os_close(file);
  return result;
}

}  // namespace

void read_oem_block(const wchar16* host_path, int32_t offset) {
  LauncherState& s = launcher_state;
  HICON large = nullptr;
  HICON small = nullptr;
  ExtractIconExW(host_path, 0, &large, nullptr, 1);
  ExtractIconExW(host_path, 0, nullptr, &small, 1);
  s.oem_icon_large = large;
  s.oem_icon_small = small;
  s.oem_picture = nullptr;
  if (read_block(host_path, offset) != 0) {
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    s.oem_icon_large = nullptr;
    s.oem_icon_small = nullptr;
    return;
  }
  propose_download_path(s.download_path, s.link_name);
}
