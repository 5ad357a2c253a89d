// Fonts and text: a LOGFONTW becomes a FreeType face found by fontconfig (the Windows face
// names the user interface asks for are mapped to installed faces, with a CJK face behind
// every one for the glyphs it lacks), then TextOutW, DrawTextW and the text measurements.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include "ws_internal.h"

namespace ws {

struct Glyph {
  int width = 0, rows = 0, left = 0, top = 0, advance = 0;
  std::vector<uint8_t> coverage;
};

struct FaceFile {
  std::string path;
  int index = 0;
};

struct FontFace {
  FT_Face primary = nullptr;
  FT_Face fallback = nullptr;
  double em_primary = 12, em_fallback = 12;
  int ascent = 10, descent = 2;
  bool bold = false, italic = false, underline = false, strike = false, mono = false;
  std::map<uint32_t, Glyph> glyphs;
};

namespace {

FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    FcInit();
    // fontconfig keeps caches until it is told to let go; at exit nothing asks for fonts.
    atexit([] { FcFini(); });
    return l;
  }();
  return lib;
}

// The installed faces that stand in for the Windows ones: the dialog font of a Chinese
// desktop and its CJK faces become the CJK face; Latin sans faces become DejaVu Sans.
std::string mapped_family(const Text& face) {
  std::string f = to_utf8(face);
  std::string low;
  for (char c : f) low += (char)tolower((unsigned char)c);
  if (low.empty() || low == "ms shell dlg" || low == "ms shell dlg 2" || low == "simsun" ||
      low == "nsimsun" || low == "microsoft yahei" || f == "宋体" || f == "新宋体" || f == "微软雅黑" ||
      low == "system")
    return "WenQuanYi Micro Hei";
  if (low == "arial" || low == "sans serif" || low == "microsoft sans serif" || low == "tahoma" ||
      low == "verdana" || low == "segoe ui" || low == "helvetica")
    return "DejaVu Sans";
  if (low == "courier new" || low == "courier" || low == "fixedsys" || low == "terminal")
    return "DejaVu Sans Mono";
  if (low == "times new roman") return "DejaVu Serif";
  return f;
}

bool match(const std::string& pattern_text, FaceFile* out) {
  library();
  FcPattern* pat = FcNameParse((const FcChar8*)pattern_text.c_str());
  if (!pat) return false;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* found = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!found) return false;
  FcChar8* file = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch;
  if (ok) {
    FcPatternGetInteger(found, FC_INDEX, 0, &index);
    out->path = (const char*)file;
    out->index = index;
  }
  FcPatternDestroy(found);
  return ok;
}

// Windows sizes a font by its cell (win ascent + win descent) or, for a negative height, by
// its em square.
double em_for(FT_Face face, long height, int* ascent, int* descent) {
  double upem = face->units_per_EM ? face->units_per_EM : 2048;
  double asc = face->ascender, desc = -face->descender;
  if (TT_OS2* os2 = (TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2)) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      asc = os2->usWinAscent;
      desc = os2->usWinDescent;
    }
  }
  double em;
  if (height == 0) height = -12;
  if (height > 0) em = height * upem / (asc + desc);
  else em = (double)-height;
  if (ascent) *ascent = (int)std::lround(asc * em / upem);
  if (descent) *descent = (int)std::lround(desc * em / upem);
  return em;
}

FT_Face open_face(const FaceFile& f, double em) {
  FT_Face face = nullptr;
  if (FT_New_Face(library(), f.path.c_str(), f.index, &face) != 0) return nullptr;
  FT_Set_Char_Size(face, 0, (FT_F26Dot6)std::lround(em * 64), 72, 72);
  return face;
}

std::map<std::string, std::unique_ptr<FontFace>>& faces() {
  static auto* m = new std::map<std::string, std::unique_ptr<FontFace>>;
  return *m;
}

FontFace* face_of(Font* font) {
  if (font->face) return font->face;
  const LOGFONTW& lf = font->log;
  std::string family = mapped_family(lf.lfFaceName);
  std::string key = family + "|" + std::to_string(lf.lfHeight) + "|" + std::to_string(lf.lfWeight) +
                    "|" + std::to_string(lf.lfItalic) + std::to_string(lf.lfUnderline) +
                    std::to_string(lf.lfStrikeOut) + "|" + std::to_string(lf.lfQuality);
  auto& all = faces();
  auto it = all.find(key);
  if (it != all.end()) return font->face = it->second.get();
  auto ff = std::make_unique<FontFace>();
  FaceFile primary, fallback;
  bool has_primary = match(family, &primary);
  bool has_fallback = match(":lang=zh-cn", &fallback);
  if (!has_primary && has_fallback) primary = fallback, has_primary = true;
  if (has_primary) {
    FT_Face probe = open_face(primary, 12);
    if (probe) {
      ff->em_primary = em_for(probe, lf.lfHeight, &ff->ascent, &ff->descent);
      FT_Done_Face(probe);
      ff->primary = open_face(primary, ff->em_primary);
    }
  }
  if (has_fallback && (!has_primary || fallback.path != primary.path || fallback.index != primary.index)) {
    FT_Face probe = open_face(fallback, 12);
    if (probe) {
      // The fallback's em is chosen so that its glyphs fill the same cell.
      int a, d;
      double em = em_for(probe, ff->ascent + ff->descent, &a, &d);
      ff->em_fallback = lf.lfHeight < 0 ? ff->em_primary : em;
      FT_Done_Face(probe);
      ff->fallback = open_face(fallback, ff->em_fallback);
    }
  }
  ff->bold = lf.lfWeight >= 600;
  ff->italic = lf.lfItalic != 0;
  ff->underline = lf.lfUnderline != 0;
  ff->strike = lf.lfStrikeOut != 0;
  ff->mono = lf.lfQuality == NONANTIALIASED_QUALITY;
  FontFace* raw = ff.get();
  all[key] = std::move(ff);
  return font->face = raw;
}

const Glyph& glyph_of(FontFace* f, uint32_t cp) {
  auto it = f->glyphs.find(cp);
  if (it != f->glyphs.end()) return it->second;
  Glyph g;
  FT_Face face = f->primary;
  if (face && FT_Get_Char_Index(face, cp) == 0 && f->fallback && FT_Get_Char_Index(f->fallback, cp))
    face = f->fallback;
  if (!face) face = f->fallback;
  if (face) {
    FT_Int32 flags = FT_LOAD_DEFAULT | (f->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_LIGHT);
    if (FT_Load_Char(face, cp, flags) == 0) {
      FT_GlyphSlot slot = face->glyph;
      if (f->bold) FT_GlyphSlot_Embolden(slot);
      if (f->italic) FT_GlyphSlot_Oblique(slot);
      if (FT_Render_Glyph(slot, f->mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
        FT_Bitmap& bm = slot->bitmap;
        g.width = (int)bm.width;
        g.rows = (int)bm.rows;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.coverage.resize((size_t)g.width * (size_t)g.rows);
        for (int y = 0; y < g.rows; y++)
          for (int x = 0; x < g.width; x++) {
            const unsigned char* row = bm.buffer + (ptrdiff_t)y * bm.pitch;
            uint8_t v = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x / 8] >> (7 - x % 8)) & 1) * 255 : row[x];
            g.coverage[(size_t)y * g.width + x] = v;
          }
      }
      g.advance = (int)((slot->advance.x + 32) >> 6);
    }
  }
  return f->glyphs[cp] = g;
}

std::vector<uint32_t> code_points(const WCHAR* t, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; i++) {
    uint32_t c = t[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      i++;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

int text_width(Font* font, const WCHAR* text, int length) {
  Guard g(lock());
  FontFace* f = face_of(font);
  int w = 0;
  for (uint32_t c : code_points(text, length)) w += glyph_of(f, c).advance;
  return w;
}

void font_metrics(Font* font, int* ascent, int* descent, int* average_width, int* max_width) {
  Guard g(lock());
  FontFace* f = face_of(font);
  if (ascent) *ascent = f->ascent;
  if (descent) *descent = f->descent;
  if (average_width) {
    int w = 0;
    for (uint32_t c = 'a'; c <= 'z'; c++) w += glyph_of(f, c).advance;
    // Windows' average is that of the lower-case x; this one is close and steadier.
    *average_width = std::max(1, (w + 13) / 26);
  }
  if (max_width) *max_width = std::max(f->ascent + f->descent, glyph_of(f, 0x6C49).advance);
}

void draw_text_run(Dc* dc, int x, int y, const WCHAR* text, int length, Font* font, COLORREF color) {
  Guard g(lock());
  FontFace* f = face_of(font);
  int pen = x;
  for (uint32_t c : code_points(text, length)) {
    const Glyph& gl = glyph_of(f, c);
    for (int j = 0; j < gl.rows; j++)
      for (int i = 0; i < gl.width; i++) {
        int a = gl.coverage[(size_t)j * gl.width + i];
        if (a) blend_pixel(dc, pen + gl.left + i + dc->origin_x, y - gl.top + j + dc->origin_y, color, a);
      }
    pen += gl.advance;
  }
  if (f->underline || f->strike) {
    int uy = f->underline ? y + 1 : y - f->ascent / 3;
    for (int i = x; i < pen; i++) blend_pixel(dc, i + dc->origin_x, uy + dc->origin_y, color, 255);
  }
}

}  // namespace ws

using namespace ws;

namespace {

// Limits a DC's drawing to a logical rectangle while it lasts.
struct ClipScope {
  Dc* dc;
  bool saved_limited;
  RECT saved_limit;
  ClipScope(Dc* d, const RECT* logical) : dc(d), saved_limited(d->limited), saved_limit(d->limit) {
    if (!logical) return;
    RECT r = *logical;
    OffsetRect(&r, d->origin_x, d->origin_y);
    if (d->limited) IntersectRect(&r, &r, &d->limit);
    d->limit = r;
    d->limited = true;
  }
  ~ClipScope() {
    dc->limited = saved_limited;
    dc->limit = saved_limit;
  }
};

// Removes the '&' marks of keyboard mnemonics ("&&" stands for one '&').
Text strip_prefix(const Text& t) {
  Text out;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] == '&') {
      if (i + 1 < t.size() && t[i + 1] == '&') out += '&', i++;
      continue;
    }
    out += t[i];
  }
  return out;
}

bool breakable_after(WCHAR c, WCHAR next) {
  if (c == ' ') return true;
  // Ideographs may break between any two of them.
  return (c >= 0x2E80 && c < 0xA000) || (next >= 0x2E80 && next < 0xA000) || (c >= 0xFF00 && c < 0xFFF0);
}

std::vector<Text> wrap(Font* font, const Text& text, int width, bool word_break, bool single) {
  std::vector<Text> lines;
  if (single) {
    Text t;
    for (WCHAR c : text)
      if (c != '\r' && c != '\n') t += c;
    lines.push_back(t);
    return lines;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find(u'\n', start);
    Text para = text.substr(start, nl == Text::npos ? Text::npos : nl - start);
    if (!para.empty() && para.back() == '\r') para.pop_back();
    if (!word_break || width <= 0) {
      lines.push_back(para);
    } else {
      while (!para.empty()) {
        size_t fit = para.size();
        if (text_width(font, para.c_str(), (int)para.size()) > width) {
          size_t last_break = 0;
          size_t i = 1;
          for (; i <= para.size(); i++) {
            if (text_width(font, para.c_str(), (int)i) > width) break;
            if (i < para.size() && breakable_after(para[i - 1], para[i])) last_break = i;
          }
          fit = last_break ? last_break : std::max<size_t>(1, i - 1);
        }
        Text line = para.substr(0, fit);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        para = para.substr(fit);
        while (!para.empty() && para.front() == ' ') para.erase(0, 1);
      }
    }
    if (nl == Text::npos) break;
    start = nl + 1;
  }
  if (lines.empty()) lines.push_back(Text());
  return lines;
}

Text ellipsize(Font* font, const Text& t, int width, bool path) {
  auto w = [&](const Text& s) { return text_width(font, s.c_str(), (int)s.size()); };
  if (w(t) <= width) return t;
  const Text dots = u"...";
  if (path) {
    size_t slash = t.find_last_of(u"\\/");
    Text tail = slash == Text::npos ? t : t.substr(slash);
    Text head = slash == Text::npos ? Text() : t.substr(0, slash);
    while (!head.empty()) {
      if (w(head + dots + tail) <= width) return head + dots + tail;
      head.pop_back();
    }
    if (w(dots + tail) <= width) return dots + tail;
    return ellipsize(font, dots + tail, width, false);
  }
  Text s = t;
  while (!s.empty() && w(s + dots) > width) s.pop_back();
  return s + dots;
}

}  // namespace

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int length) {
  Dc* dc = get<Dc>(hdc);
  if (!dc || !text || length < 0) return FALSE;
  Font* font = font_of(dc->font);
  int asc, desc;
  font_metrics(font, &asc, &desc, nullptr, nullptr);
  if (dc->align & TA_UPDATECP) {
    x = (int)dc->pos.x;
    y = (int)dc->pos.y;
  }
  int width = text_width(font, text, length);
  int left = x;
  UINT h = dc->align & TA_CENTER;
  if (h == TA_RIGHT) left = x - width;
  else if (h == TA_CENTER) left = x - width / 2;
  int baseline = y + asc;
  UINT v = dc->align & TA_BASELINE;
  if (v == TA_BASELINE) baseline = y;
  else if (v == TA_BOTTOM) baseline = y - desc;
  if (dc->bk_mode == OPAQUE) {
    RECT r{left + dc->origin_x, baseline - asc + dc->origin_y, left + width + dc->origin_x,
           baseline + desc + dc->origin_y};
    fill_surface_rect(dc, r, dc->bk_color);
  }
  draw_text_run(dc, left, baseline, text, length, font, dc->text_color);
  if (dc->align & TA_UPDATECP) {
    if (h == TA_LEFT) dc->pos.x = left + width;
    else if (h == TA_RIGHT) dc->pos.x = left;
  }
  return TRUE;
}

int DrawTextW(HDC hdc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  Dc* dc = get<Dc>(hdc);
  if (!dc || !text || !rect) return 0;
  if (length < 0) length = lstrlenW(text);
  Text t(text, (size_t)length);
  if (!(format & DT_NOPREFIX)) t = strip_prefix(t);
  Font* font = font_of(dc->font);
  int asc, desc;
  font_metrics(font, &asc, &desc, nullptr, nullptr);
  int line_h = asc + desc;
  int box_w = (int)(rect->right - rect->left);
  bool single = (format & DT_SINGLELINE) != 0;
  std::vector<Text> lines = wrap(font, t, box_w, (format & DT_WORDBREAK) != 0, single);
  if (format & (DT_PATH_ELLIPSIS | DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
    for (Text& l : lines) l = ellipsize(font, l, box_w, (format & DT_PATH_ELLIPSIS) != 0);
  int total = line_h * (int)lines.size();
  int max_w = 0;
  for (const Text& l : lines) max_w = std::max(max_w, text_width(font, l.c_str(), (int)l.size()));
  if (format & DT_CALCRECT) {
    rect->right = rect->left + max_w;
    rect->bottom = rect->top + total;
    return total;
  }
  int top = (int)rect->top;
  if (single) {
    if (format & DT_VCENTER) top = (int)(rect->top + (rect->bottom - rect->top - line_h) / 2);
    else if (format & DT_BOTTOM) top = (int)(rect->bottom - line_h);
  }
  ClipScope clip(dc, (format & DT_NOCLIP) ? nullptr : rect);
  int y = top;
  for (const Text& l : lines) {
    int w = text_width(font, l.c_str(), (int)l.size());
    int x = (int)rect->left;
    if (format & DT_CENTER) x = (int)(rect->left + (box_w - w) / 2);
    else if (format & DT_RIGHT) x = (int)(rect->right - w);
    if (dc->bk_mode == OPAQUE)
      fill_surface_rect(dc, RECT{x + dc->origin_x, y + dc->origin_y, x + w + dc->origin_x, y + line_h + dc->origin_y},
                        dc->bk_color);
    draw_text_run(dc, x, y + asc, l.c_str(), (int)l.size(), font, dc->text_color);
    y += line_h;
  }
  return y - (int)rect->top;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int length, LPSIZE size) {
  Dc* dc = get<Dc>(hdc);
  if (!dc || !size || length < 0) return FALSE;
  Font* font = font_of(dc->font);
  int asc, desc;
  font_metrics(font, &asc, &desc, nullptr, nullptr);
  size->cx = text ? text_width(font, text, length) : 0;
  size->cy = asc + desc;
  return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
  Dc* dc = get<Dc>(hdc);
  if (!dc || !tm) return FALSE;
  Font* font = font_of(dc->font);
  int asc, desc, avg, mx;
  font_metrics(font, &asc, &desc, &avg, &mx);
  *tm = TEXTMETRICW{};
  tm->tmHeight = asc + desc;
  tm->tmAscent = asc;
  tm->tmDescent = desc;
  tm->tmAveCharWidth = avg;
  tm->tmMaxCharWidth = mx;
  tm->tmWeight = font->log.lfWeight ? font->log.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmCharSet = font->log.lfCharSet;
  return TRUE;
}
