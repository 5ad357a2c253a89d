// The program's resources: zelk.rc compiled by windres, embedded at build time (or a .res
// file from disk for tests), and the calls that load them: LoadMenuW, LoadBitmapW,
// LoadIconW, LoadImageW, plus ExtractIconExW for the icon of another file.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include "ws_internal.h"

namespace ws {

extern const unsigned char embedded_res[];
extern const size_t embedded_res_size;

namespace {

Resources* current = nullptr;

Resources* load_embedded() {
  auto* r = new Resources;
  if (!res_parse(embedded_res, embedded_res_size, r)) driver_print("zelk.res: " + r->error);
  return r;
}

bool name_matches(LPCWSTR name, int id, const Text& text_name) {
  if (IS_INTRESOURCE(name)) return id && id == (int)(uintptr_t)name;
  if (name && name[0] == '#') return id && id == atoi(to_utf8(name + 1).c_str());
  return !text_name.empty() && resource_name_key(text_of(name)) == text_name;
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

}  // namespace ws

using namespace ws;

// Reads a file whole; a file longer than `limit` bytes gives nothing, as does one whose
// first bytes are not `magic` (so that a large file of another kind is not read at all).
static std::string read_whole(const std::string& path, size_t limit = SIZE_MAX,
                              const std::string& magic = std::string()) {
  std::string out;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, file)) > 0) {
    out.append(buf, got);
    if (out.size() >= magic.size() && out.compare(0, magic.size(), magic) != 0) break;
    if (out.size() > limit) break;
  }
  fclose(file);
  if (out.size() > limit || out.size() < magic.size() || out.compare(0, magic.size(), magic) != 0)
    out.clear();
  return out;
}

int ws_use_res_file(const char* path, std::string* error) {
  Guard g(lock());
  if (!path) {
    delete current;
    current = nullptr;
    return 0;
  }
  std::string bytes = read_whole(path);
  if (bytes.empty()) {
    if (error) *error = std::string("cannot read ") + path;
    return -1;
  }
  auto* r = new Resources;
  if (!res_parse((const uint8_t*)bytes.data(), bytes.size(), r)) {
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
  // An icon file begins with the reserved word 0 and the type 1.
  const std::string icon_magic("\0\0\1\0", 4);
  std::string data = read_whole(path, ICON_FILE_LIMIT, icon_magic);
  if (data.empty()) data = read_whole(path + ".ico", ICON_FILE_LIMIT, icon_magic);
  if (data.empty()) return 0;
  UINT made = 0;
  if (large && (*large = icon_from_ico(data, 32, 0))) made++;
  if (small && (*small = icon_from_ico(data, 16, 0))) made++;
  return made ? 1 : 0;
}
