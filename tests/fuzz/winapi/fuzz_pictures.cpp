// The window system's picture readers on any bytes: an icon file (the image nearest to 16
// and 32 pixels, and the largest), an icon image alone, a BMP file, LoadImageW from a file,
// and ExtractIconExW on a file that is an icon file itself or has one beside it. The first
// input byte chooses the reader; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "fuzz_folder.h"
#include "ws_internal.h"

namespace {

std::u16string wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

void release(HICON icon) {
  if (!icon) return;
  ws::Icon* i = ws::get<ws::Icon>(icon);
  if (!i) abort();
  if (i->image.width > ws::ICON_SIDE_LIMIT || i->image.height > ws::ICON_SIDE_LIMIT) abort();
  DestroyIcon(icon);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  std::string bytes((const char*)data + 1, size - 1);
  const FuzzFolder& folder = fuzz_folder();
  switch (data[0] % 5) {
    case 0:
      for (int want : {0, 16, 32}) release(ws::icon_from_ico(bytes, want, 0));
      break;
    case 1: {
      ws::Surface image;
      if (ws::decode_icon_image(bytes, &image) &&
          (image.width < 1 || image.height < 1 || image.width > ws::ICON_SIDE_LIMIT ||
           image.height > ws::ICON_SIDE_LIMIT || image.pixels.size() != (size_t)image.width * image.height))
        abort();
      break;
    }
    case 2:
      if (HBITMAP b = ws::bitmap_from_bmp(bytes)) DeleteObject(b);
      break;
    case 3: {
      folder.empty();
      folder.write("picture", bytes.data(), bytes.size());
      std::u16string path = wide(folder.at("picture"));
      if (HANDLE b = LoadImageW(nullptr, (LPCWSTR)path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE))
        DeleteObject(b);
      release((HICON)LoadImageW(nullptr, (LPCWSTR)path.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
      break;
    }
    case 4: {
      folder.empty();
      // Odd lengths are a program file with the bytes as its companion icon file.
      if (bytes.size() & 1) {
        folder.write("host.exe", "MZ", 2);
        folder.write("host.exe.ico", bytes.data(), bytes.size());
      } else {
        folder.write("host.exe", bytes.data(), bytes.size());
      }
      std::u16string path = wide(folder.at("host.exe"));
      HICON large = nullptr, small = nullptr;
      UINT n = ExtractIconExW((LPCWSTR)path.c_str(), 0, &large, &small, 1);
      if (n > 1 || (n == 0 && (large || small))) abort();
      release(large);
      release(small);
      break;
    }
  }
  return 0;
}
