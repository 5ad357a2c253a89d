// A reader of compiled resources (.res, the form windres makes of zelk.rc for the Windows
// build) into the records the window system uses: dialog templates, menus, bitmaps and
// icon groups. Resources of other types (version, manifest, strings) are skipped. Every
// length is checked against the bytes that hold it, so a damaged file is a clear error.
//
// A .res file is a run of entries, each aligned to 4 bytes:
//   u32 data size | u32 header size | type | name | (align 4) | u32 data version |
//   u16 memory flags | u16 language | u32 version | u32 characteristics | data
// where type and name are either 0xFFFF and a u16 number, or a zero-terminated UTF-16 text.
#include <cstring>
#include <map>
#include "ws_internal.h"

namespace ws {

namespace {

constexpr uint16_t RES_BITMAP = 2;
constexpr uint16_t RES_ICON = 3;
constexpr uint16_t RES_MENU = 4;
constexpr uint16_t RES_DIALOG = 5;
constexpr uint16_t RES_GROUP_ICON = 14;
constexpr uint16_t ORDINAL = 0xFFFF;
constexpr size_t ENTRY_HEADER_MIN = 32;   // two sizes, two ordinals, the fixed fields
constexpr uint16_t MENU_END = 0x0080;     // the last item of its level
constexpr int MENU_DEPTH_LIMIT = 16;      // popups inside popups
constexpr uint16_t LANGUAGE_SIMPLIFIED_CHINESE = 0x0804;

// A resource's type or name: a number, or an upper-case text.
struct ResName {
  int id = 0;
  Text text;
  std::string describe() const { return text.empty() ? std::to_string(id) : to_utf8(text); }
};

// Reads little-endian fields from a byte range; the first read past its end fails it for
// good, so a reader tests once after a run of reads.
struct Fields {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool ok = true;

  bool have(size_t n) {
    if (ok && n > size - at) ok = false;
    return ok;
  }
  uint8_t u8() {
    if (!have(1)) return 0;
    return data[at++];
  }
  uint16_t u16() {
    if (!have(2)) return 0;
    uint16_t v = (uint16_t)(data[at] | (data[at + 1] << 8));
    at += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t low = u16();
    return low | ((uint32_t)u16() << 16);
  }
  void skip(size_t n) {
    if (have(n)) at += n;
  }
  void align4() {
    size_t pad = (4 - at % 4) % 4;
    // Padding at the very end may be left out.
    at = pad > size - at ? size : at + pad;
  }
  // A zero-terminated UTF-16 text starting with an already read unit `first`.
  Text text_from(uint16_t first) {
    Text t;
    for (uint16_t c = first; ok && c != 0; c = u16()) t += (char16_t)c;
    return t;
  }
  Text text() { return text_from(u16()); }
  // A dialog's or control's name field: 0 for none, 0xFFFF and a number, or a text.
  void name_or_number(Text* text, int* number) {
    uint16_t first = u16();
    *number = -1;
    if (first == ORDINAL) *number = u16();
    else if (first != 0) *text = text_from(first);
  }
  // An entry's type or name, compared without regard to letter case.
  ResName res_name() {
    ResName n;
    uint16_t first = u16();
    if (first == ORDINAL) {
      n.id = u16();
      return n;
    }
    n.text = resource_name_key(text_from(first));
    return n;
  }
};

struct Entry {
  ResName type;
  ResName name;
  uint16_t language = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;  // in the file, for messages
};

bool fail(std::string* error, const std::string& what) {
  if (error->empty()) *error = what;
  return false;
}

std::string describe(const Entry& e, const char* kind) {
  return std::string(kind) + " " + e.name.describe();
}

bool read_entries(const uint8_t* bytes, size_t size, std::vector<Entry>* out, std::string* error) {
  size_t at = 0;
  while (at < size) {
    std::string where = "byte " + std::to_string(at) + ": ";
    Fields f{bytes + at, size - at};
    uint32_t data_size = f.u32(), header_size = f.u32();
    if (!f.ok) return fail(error, where + "an entry cut short");
    if (header_size < ENTRY_HEADER_MIN || header_size > size - at)
      return fail(error, where + "an entry header of " + std::to_string(header_size) + " bytes");
    if (data_size > size - at - header_size)
      return fail(error, where + "an entry of " + std::to_string(data_size) + " bytes past the end");
    Fields h{bytes + at, header_size, 8};
    Entry e;
    e.type = h.res_name();
    e.name = h.res_name();
    h.align4();
    h.u32();
    h.u16();
    e.language = h.u16();
    h.u32();
    h.u32();
    if (!h.ok) return fail(error, where + "an entry header cut short");
    e.data = bytes + at + header_size;
    e.size = data_size;
    e.offset = at + header_size;
    // The file opens with an empty entry of type 0 that marks it as a 32-bit .res file.
    if (e.type.text.empty() && e.type.id == 0) {
      if (data_size != 0) return fail(error, where + "an entry of type 0 that is not empty");
    } else if (e.name.text.empty() && e.name.id == 0) {
      // Neither a number nor a text: nothing could ever load it.
      return fail(error, where + "an entry without a name");
    } else {
      out->push_back(e);
    }
    at += header_size + (size_t)data_size;
    size_t pad = (4 - at % 4) % 4;
    at = pad > size - at ? size : at + pad;
  }
  return true;
}

// The system mirrored here is a Chinese Windows: of several languages of one resource it
// takes Simplified Chinese, then any Chinese, then the neutral language, then the first.
int language_rank(uint16_t language) {
  if (language == LANGUAGE_SIMPLIFIED_CHINESE) return 0;
  if ((language & 0x3FF) == 0x04) return 1;
  if (language == 0) return 2;
  return 3;
}

// The entries of one type, one per name, each in its best language, in file order.
std::vector<const Entry*> pick(const std::vector<Entry>& all, uint16_t type) {
  std::vector<const Entry*> chosen;
  std::map<std::pair<int, Text>, size_t> index;
  for (const Entry& e : all) {
    if (!e.type.text.empty() || e.type.id != type) continue;
    auto found = index.emplace(std::make_pair(e.name.id, e.name.text), chosen.size());
    if (found.second) chosen.push_back(&e);
    else if (language_rank(e.language) < language_rank(chosen[found.first->second]->language))
      chosen[found.first->second] = &e;
  }
  return chosen;
}

Text class_for_number(int number) {
  switch (number) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return Text();
  }
}

// DLGTEMPLATE and DLGTEMPLATEEX, with their items.
bool read_dialog(const Entry& e, RcDialog* d, std::string* error) {
  std::string what = describe(e, "dialog");
  Fields f{e.data, e.size};
  uint16_t version = f.u16(), signature = f.u16();
  d->extended = version == 1 && signature == 0xFFFF;
  if (d->extended) {
    f.u32();  // help id
    d->ex_style = f.u32();
    d->style = f.u32();
  } else {
    f.at = 0;
    d->style = f.u32();
    d->ex_style = f.u32();
  }
  uint16_t count = f.u16();
  d->x = (int16_t)f.u16();
  d->y = (int16_t)f.u16();
  d->cx = (int16_t)f.u16();
  d->cy = (int16_t)f.u16();
  Text menu, window_class;
  int menu_id, class_id;
  f.name_or_number(&menu, &menu_id);
  f.name_or_number(&window_class, &class_id);
  d->caption = f.text();
  if (d->style & DS_SETFONT) {
    d->font_size = f.u16();
    if (d->extended) {
      d->font_weight = f.u16();
      d->font_italic = f.u8();
      f.u8();  // character set
    }
    d->font_face = f.text();
  }
  if (!f.ok) return fail(error, what + ": the template is cut short");
  for (int i = 0; i < count; i++) {
    f.align4();
    RcControl c;
    if (d->extended) {
      f.u32();  // help id
      c.ex_style = f.u32();
      c.style = f.u32();
    } else {
      c.style = f.u32();
      c.ex_style = f.u32();
    }
    c.x = (int16_t)f.u16();
    c.y = (int16_t)f.u16();
    c.cx = (int16_t)f.u16();
    c.cy = (int16_t)f.u16();
    c.id = d->extended ? (int)f.u32() : (int)f.u16();
    int number;
    f.name_or_number(&c.class_name, &number);
    if (number >= 0) c.class_name = class_for_number(number);
    f.name_or_number(&c.text, &c.text_id);
    f.skip(f.u16());  // creation data
    if (!f.ok) return fail(error, what + ": control " + std::to_string(i + 1) + " is cut short");
    if (c.class_name.empty())
      return fail(error, what + ": control " + std::to_string(i + 1) + " has no class the window system knows");
    d->controls.push_back(c);
  }
  return true;
}

// MENUITEMTEMPLATE items up to the one marked as the last of its level.
bool read_menu_items(Fields* f, std::vector<RcMenuItem>* items, int depth, const std::string& what,
                     std::string* error) {
  if (depth > MENU_DEPTH_LIMIT)
    return fail(error, what + ": popups nested deeper than " + std::to_string(MENU_DEPTH_LIMIT));
  for (;;) {
    RcMenuItem item;
    uint16_t option = f->u16();
    item.popup = (option & MF_POPUP) != 0;
    if (!item.popup) item.id = f->u16();
    item.text = f->text();
    if (!f->ok) return fail(error, what + ": the template is cut short");
    item.flags = option & ~(MF_POPUP | MENU_END);
    // A separator is written as an item without number and text.
    item.separator = (option & MF_SEPARATOR) || (!item.popup && item.id == 0 && item.text.empty());
    if (item.popup && !read_menu_items(f, &item.items, depth + 1, what, error)) return false;
    items->push_back(item);
    if (option & MENU_END) return true;
  }
}

bool read_menu(const Entry& e, RcMenu* m, std::string* error) {
  std::string what = describe(e, "menu");
  Fields f{e.data, e.size};
  uint16_t version = f.u16(), offset = f.u16();
  if (!f.ok) return fail(error, what + ": the template is cut short");
  if (version != 0) return fail(error, what + ": extended menu templates are not read");
  f.skip(offset);
  return read_menu_items(&f, &m->items, 0, what, error);
}

// RT_BITMAP holds a DIB without its file header; the window system reads BMP files.
bool read_bitmap(const Entry& e, RcFile* file, std::string* error) {
  file->type = "BITMAP";
  DibLayout d;
  if (!dib_layout(e.data, e.size, &d)) return fail(error, describe(e, "bitmap") + ": not a bitmap that can be read");
  std::string& b = file->data;
  b.assign(14, '\0');
  b[0] = 'B';
  b[1] = 'M';
  uint32_t total = (uint32_t)(14 + e.size), pixels = (uint32_t)(14 + d.header_bytes);
  for (int i = 0; i < 4; i++) b[2 + i] = (char)(total >> (8 * i)), b[10 + i] = (char)(pixels >> (8 * i));
  b.append((const char*)e.data, e.size);
  return true;
}

// RT_GROUP_ICON is an icon file's directory whose entries name RT_ICON images by number
// instead of giving their offsets; the icon file is put together again from both.
//   u16 0 | u16 1 | u16 count | count x (u8 width, u8 height, u8 colours, u8 0,
//   u16 planes, u16 bit count, u32 bytes, u16 image number)
// The images are bounded by `limit`, the size of the whole file: a directory that names one
// image many times cannot make more of it than the file holds.
bool read_icon_group(const Entry& e, const std::map<int, const Entry*>& images, size_t limit,
                     RcFile* file, std::string* error) {
  std::string what = describe(e, "icon group");
  file->type = "ICON";
  Fields f{e.data, e.size};
  uint16_t reserved = f.u16(), type = f.u16(), count = f.u16();
  if (!f.ok || reserved != 0 || type != 1) return fail(error, what + ": not an icon directory");
  std::string directory(6, '\0'), pictures;
  directory[2] = 1;
  directory[4] = (char)count;
  directory[5] = (char)(count >> 8);
  size_t data_at = 6 + 16 * (size_t)count;
  for (int i = 0; i < count; i++) {
    std::string entry(16, '\0');
    for (int k = 0; k < 8; k++) entry[k] = (char)f.u8();
    f.u32();  // bytes, taken from the image itself
    int number = f.u16();
    if (!f.ok) return fail(error, what + ": the directory is cut short");
    auto found = images.find(number);
    if (found == images.end()) return fail(error, what + ": image " + std::to_string(number) + " is missing");
    const Entry* image = found->second;
    if (image->size > limit - pictures.size()) return fail(error, what + ": more image bytes than the file holds");
    size_t at = data_at + pictures.size();
    for (int k = 0; k < 4; k++) {
      entry[8 + k] = (char)((uint32_t)image->size >> (8 * k));
      entry[12 + k] = (char)((uint32_t)at >> (8 * k));
    }
    directory += entry;
    pictures.append((const char*)image->data, image->size);
  }
  file->data = directory + pictures;
  return true;
}

// Reads every resource of one type into its record, named as the entry is.
template <class Record, class Reader>
bool read_each(const std::vector<Entry>& all, uint16_t type, Reader read, std::vector<Record>* out,
               std::string* error) {
  for (const Entry* e : pick(all, type)) {
    Record r;
    r.id = e->name.id;
    r.name = e->name.text;
    if (!read(*e, &r, error)) return false;
    out->push_back(r);
  }
  return true;
}

}  // namespace

bool res_parse(const uint8_t* bytes, size_t size, Resources* out) {
  *out = Resources();
  std::vector<Entry> all;
  std::string error;
  std::map<int, const Entry*> images;
  bool ok = read_entries(bytes, size, &all, &error);
  if (ok)
    for (const Entry* e : pick(all, RES_ICON))
      if (e->name.text.empty()) images[e->name.id] = e;
  auto read_group = [&](const Entry& e, RcFile* file, std::string* why) {
    return read_icon_group(e, images, size, file, why);
  };
  ok = ok && read_each(all, RES_DIALOG, read_dialog, &out->dialogs, &error) &&
       read_each(all, RES_MENU, read_menu, &out->menus, &error) &&
       read_each(all, RES_BITMAP, read_bitmap, &out->files, &error) &&
       read_each(all, RES_GROUP_ICON, read_group, &out->files, &error);
  if (!ok) {
    *out = Resources();
    out->error = error;
  }
  return ok;
}

}  // namespace ws
