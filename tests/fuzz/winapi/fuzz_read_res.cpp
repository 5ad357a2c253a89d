// The compiled resource reader (.res) on any file, and every resource it accepts loaded as
// the program loads it: each menu, each bitmap, each icon group at 16 and 32 pixels and at
// its largest. A refused file leaves no resources and says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "fuzz_folder.h"
#include "ws_internal.h"

namespace {

LPCWSTR name_of(int id, const ws::Text& name) {
  return id ? MAKEINTRESOURCEW(id) : (LPCWSTR)name.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder& folder = fuzz_folder();
  folder.empty();
  folder.write("zelk.res", data, size);
  std::string error;
  if (ws_use_res_file(folder.at("zelk.res").c_str(), &error) != 0) {
    if (size > 0 && error.empty()) abort();
    return 0;
  }
  const ws::Resources& r = ws::resources();
  if (!r.error.empty()) abort();
  // Every dialog can be found by its number or its name, unless its name reads as a
  // number ("#12" stands for 12, as on Windows).
  for (const ws::RcDialog& d : r.dialogs) {
    if (!d.id && !d.name.empty() && d.name[0] == u'#') continue;
    if (ws::find_dialog(name_of(d.id, d.name)) == nullptr) abort();
  }
  for (const ws::RcMenu& m : r.menus)
    if (HMENU menu = LoadMenuW(nullptr, name_of(m.id, m.name))) DestroyMenu(menu);
  for (const ws::RcFile& f : r.files) {
    if (f.type == "BITMAP") {
      if (HBITMAP b = LoadBitmapW(nullptr, name_of(f.id, f.name))) DeleteObject(b);
    } else {
      for (int want : {0, 16, 32})
        if (HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), name_of(f.id, f.name), IMAGE_ICON, want, want, 0))
          DestroyIcon((HICON)icon);
    }
  }
  ws_use_res_file(nullptr, nullptr);
  return 0;
}
