// The program's resources: zelk.rc and its files, embedded at build time (or an rc file from
// disk for tests), and the calls that load them: LoadMenuW, LoadBitmapW, LoadIconW,
// LoadImageW, plus ExtractIconExW for the icon of another file.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <png.h>
#include "ws_internal.h"

namespace ws {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const EmbeddedFile embedded_files[];

namespace {

bool read_embedded(void*, const std::string& name, std::string* out) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  for (const EmbeddedFile* f = embedded_files; f->name; f++)
    if (n == f->name) {
      out->assign((const char*)f->data, f->size);
      return true;
    }
  return false;
}

bool read_disk(void* context, const std::string& name, std::string* out) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  std::string path = *(const std::string*)context + "/" + n;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, got);
  fclose(f);
  return true;
}

Resources* current = nullptr;

Resources* load_embedded() {
  auto* r = new Resources;
  std::string script;
  for (const EmbeddedFile* f = embedded_files; f->name; f++) {
    std::string n = f->name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".rc") == 0 && n.find('/') == std::string::npos) {
      script.assign((const char*)f->data, f->size);
      break;
    }
  }
  if (!script.empty() && !rc_parse(script, read_embedded, nullptr, r))
    driver_print("zelk.rc: " + r->error);
  return r;
}

bool name_matches(LPCWSTR name, int id, const Text& text_name) {
  if (IS_INTRESOURCE(name)) return id && id == (int)(uintptr_t)name;
  if (name && name[0] == '#') return id && id == atoi(to_utf8(name + 1).c_str());
  Text n = text_of(name);
  for (auto& c : n) c = (char16_t)toupper(c);
  return !text_name.empty() && n == text_name;
}

uint32_t le32(const std::string& b, size_t at) {
  return (uint32_t)(unsigned char)b[at] | ((uint32_t)(unsigned char)b[at + 1] << 8) |
         ((uint32_t)(unsigned char)b[at + 2] << 16) | ((uint32_t)(unsigned char)b[at + 3] << 24);
}
uint16_t le16(const std::string& b, size_t at) {
  return (uint16_t)((unsigned char)b[at] | ((unsigned char)b[at + 1] << 8));
}

// An icon image: a PNG, or a DIB of double height (colour rows, then the AND mask).
bool decode_icon_image(const std::string& img, Surface* out) {
  if (img.size() >= 8 && memcmp(img.data(), "\x89PNG", 4) == 0) {
    png_image pi;
    memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, img.data(), img.size())) return false;
    pi.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px((size_t)pi.width * pi.height);
    if (!png_image_finish_read(&pi, nullptr, px.data(), 0, nullptr)) return false;
    out->resize((int)pi.width, (int)pi.height, 0);
    out->pixels = px;
    return true;
  }
  if (img.size() < 40 || le32(img, 0) != 40) return false;
  int w = (int32_t)le32(img, 4), h2 = (int32_t)le32(img, 8), bpp = le16(img, 14);
  int h = h2 / 2;
  if (w <= 0 || h <= 0 || w > 512 || h > 512) return false;
  size_t colors = bpp <= 8 ? (le32(img, 32) ? le32(img, 32) : (1u << bpp)) : 0;
  size_t table = 40, pixels = table + 4 * colors;
  size_t row = (((size_t)w * bpp + 31) / 32) * 4, mask_row = (((size_t)w + 31) / 32) * 4;
  size_t mask = pixels + row * h;
  if (mask + mask_row * h > img.size()) return false;
  out->resize(w, h, 0);
  bool has_alpha = false;
  if (bpp == 32)
    for (int y = 0; y < h && !has_alpha; y++)
      for (int x = 0; x < w; x++)
        if ((unsigned char)img[pixels + row * y + 4 * x + 3]) has_alpha = true;
  for (int y = 0; y < h; y++) {
    size_t line = pixels + row * (size_t)(h - 1 - y);
    size_t mline = mask + mask_row * (size_t)(h - 1 - y);
    for (int x = 0; x < w; x++) {
      uint32_t rgb = 0, a = 255;
      if (bpp == 32) {
        rgb = le32(img, line + 4 * x) & 0xFFFFFF;
        if (has_alpha) a = (unsigned char)img[line + 4 * x + 3];
      } else if (bpp == 24) {
        rgb = le32(img, line + 3 * x) & 0xFFFFFF;
      } else if (bpp <= 8) {
        size_t bit = (size_t)x * bpp;
        unsigned v = ((unsigned char)img[line + bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (v < colors) rgb = le32(img, table + 4 * v) & 0xFFFFFF;
      }
      if (!has_alpha && (((unsigned char)img[mline + x / 8] >> (7 - x % 8)) & 1)) a = 0;
      out->row(y)[x] = (a << 24) | rgb;
    }
  }
  return true;
}

}  // namespace

const Resources& resources() {
  Guard g(lock());
  if (!current) current = load_embedded();
  return *current;
}

const RcDialog* find_dialog(LPCWSTR name) {
  for (const RcDialog& d : resources().dialogs)
    if (name_matches(name, d.id, d.name)) return &d;
  return nullptr;
}

const RcMenu* find_menu(LPCWSTR name) {
  for (const RcMenu& m : resources().menus)
    if (name_matches(name, m.id, m.name)) return &m;
  return nullptr;
}

const RcFile* find_file(LPCWSTR name, const char* type) {
  for (const RcFile& f : resources().files)
    if (f.type == type && name_matches(name, f.id, f.name)) return &f;
  return nullptr;
}

HBITMAP bitmap_from_bmp(const std::string& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return nullptr;
  uint32_t off = le32(b, 10);
  BITMAPINFOHEADER h;
  memcpy(&h, b.data() + 14, sizeof h);
  if (h.biSize < 40 || off > b.size()) return nullptr;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  size_t row = (((size_t)(h.biWidth > 0 ? h.biWidth : 0) * h.biBitCount + 31) / 32) * 4;
  if (off + row * (size_t)height > b.size()) return nullptr;
  HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  // The headers and the colour table are copied to aligned memory before they are read.
  size_t info_size = off > 14 ? off - 14 : 40;
  std::vector<uint32_t> info((info_size + 3) / 4 + 1, 0);
  memcpy(info.data(), b.data() + 14, std::min(info_size, b.size() - 14));
  std::vector<uint8_t> bits(b.begin() + off, b.end());
  HBITMAP bm = CreateDIBitmap(dc, &h, CBM_INIT, bits.data(), (const BITMAPINFO*)info.data(), DIB_RGB_COLORS);
  DeleteDC(dc);
  return bm;
}

// Picks the image of an icon file nearest to the wanted size (the largest for 0).
HICON icon_from_ico(const std::string& b, int size, int resource_id) {
  if (b.size() < 6 || le16(b, 0) != 0 || le16(b, 2) != 1) return nullptr;
  int count = le16(b, 4);
  if (6 + 16 * (size_t)count > b.size()) return nullptr;
  Icon* icon = new Icon;
  icon->resource_id = resource_id;
  int best = -1, best_score = 1 << 30;
  for (int i = 0; i < count; i++) {
    size_t e = 6 + 16 * (size_t)i;
    int w = (unsigned char)b[e] ? (unsigned char)b[e] : 256;
    int bpp = le16(b, e + 6);
    icon->sizes.push_back(w);
    int score = size ? (w >= size ? w - size : 4 * (size - w)) * 64 - bpp : -w * 64 - bpp;
    if (score < best_score) best_score = score, best = i;
  }
  if (best >= 0) {
    size_t e = 6 + 16 * (size_t)best;
    uint32_t len = le32(b, e + 8), at = le32(b, e + 12);
    if ((size_t)at + len <= b.size()) decode_icon_image(b.substr(at, len), &icon->image);
  }
  return (HICON)add_object(icon);
}

}  // namespace ws

using namespace ws;

int ws_use_rc_file(const char* path, std::string* error) {
  Guard g(lock());
  if (!path) {
    delete current;
    current = nullptr;
    return 0;
  }
  std::string p = path;
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string text;
  if (!read_disk(&dir, name, &text)) {
    if (error) *error = "cannot read " + p;
    return -1;
  }
  auto* r = new Resources;
  if (!rc_parse(text, read_disk, &dir, r)) {
    if (error) *error = r->error;
    delete r;
    return -1;
  }
  delete current;
  current = r;
  return 0;
}

HMENU build_menu(const std::vector<RcMenuItem>& items, bool popup);

HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
  const RcMenu* m = find_menu(name);
  if (!m) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return build_menu(m->items, false);
}

HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name) {
  const RcFile* f = find_file(name, "BITMAP");
  if (!f) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return bitmap_from_bmp(f->data);
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!instance && IS_INTRESOURCE(name)) {
    // The system icons: shared handles without a picture of their own.
    int id = (int)(uintptr_t)name;
    if (id < 32512 || id > 32518) return nullptr;
    static HICON system[8] = {};
    Guard g(lock());
    if (!system[id - 32512]) {
      Icon* ic = new Icon;
      ic->stock = true;
      ic->system_id = id;
      system[id - 32512] = (HICON)add_object(ic);
    }
    return system[id - 32512];
  }
  const RcFile* f = find_file(name, "ICON");
  if (!f) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return icon_from_ico(f->data, 32, f->id);
}

static std::string read_whole(const std::string& path) {
  std::string out;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, got);
  fclose(file);
  return out;
}

static std::string native_path(LPCWSTR path) {
  std::string p = to_utf8(text_of(path));
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  (void)cy;
  if (flags & LR_LOADFROMFILE) {
    std::string data = read_whole(native_path(name));
    if (data.empty()) return nullptr;
    if (type == IMAGE_BITMAP) return bitmap_from_bmp(data);
    if (type == IMAGE_ICON) return icon_from_ico(data, cx ? cx : 32, 0);
    return nullptr;
  }
  if (type == IMAGE_BITMAP) return LoadBitmapW(instance, name);
  if (type == IMAGE_ICON) {
    if (!instance && IS_INTRESOURCE(name)) return LoadIconW(nullptr, name);
    const RcFile* f = find_file(name, "ICON");
    if (!f) return nullptr;
    int want = cx ? cx : ((flags & LR_DEFAULTSIZE) ? 32 : 0);
    return icon_from_ico(f->data, want, f->id);
  }
  if (type == IMAGE_CURSOR) return LoadCursorW(instance, name);
  return nullptr;
}

BOOL DestroyIcon(HICON icon) {
  Icon* ic = get<Icon>(icon);
  if (!ic) return FALSE;
  if (!ic->stock) remove_object(icon);
  return TRUE;
}

// A Linux executable carries no icons. The icon of a file is therefore taken from the file
// itself when it is an icon file, or else from a companion icon file beside it with ".ico"
// appended to its name; a file with neither has no icons (the result is 0).
UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) {
  if (large) *large = nullptr;
  if (small) *small = nullptr;
  if (!file || count == 0 || index != 0) return 0;
  std::string path = native_path(file);
  std::string data = read_whole(path);
  if (data.size() < 6 || le16(data, 0) != 0 || le16(data, 2) != 1) data = read_whole(path + ".ico");
  if (data.size() < 6) return 0;
  UINT made = 0;
  if (large && (*large = icon_from_ico(data, 32, 0))) made++;
  if (small && (*small = icon_from_ico(data, 16, 0))) made++;
  return made ? 1 : 0;
}
