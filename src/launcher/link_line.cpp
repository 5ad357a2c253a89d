// Link lines: the one-word link a URL handler passes, and the text the engine gets for it.
#include "link_line.h"
#include "text16.h"

namespace {

bool is_blank(wchar16 c) { return c == u' ' || c == u'\t'; }

} // namespace

int find_link_line(const wchar16* line, LinkLine* out) {
  const wchar16* p = line;
  while (is_blank(*p)) p++;
  if (*p != u'"') return -1;
  const wchar16* link = p + 1;
  const wchar16* last = nullptr;
  const wchar16* end = link;
  for (; *end; end++)
    if (*end == u'"') last = end;
  out->link = link;
  out->link_units = (size_t)((last ? last : end) - link);
  out->rest = last ? last + 1 : end;
  return 0;
}

void engine_command_line(const wchar16* line, wchar16* out, size_t cap) {
  if (cap < 3) {
    if (cap) out[0] = 0;
    return;
  }
  LinkLine found;
  if (find_link_line(line, &found) != 0) {
    text16_copy(out, cap, line);
    return;
  }
  // Room for the link: what the two marks and the options after it leave.
  size_t rest_units = text16_len(found.rest);
  size_t budget = cap > rest_units + 3 ? cap - rest_units - 3 : 0;
  size_t n = 0;
  out[n++] = u'"';
  for (size_t i = 0; i < found.link_units; i++) {
    wchar16 c = found.link[i];
    const char16_t* written = c == u'"' ? u"%22" : c == u'\\' ? u"%5C" : nullptr;
    size_t units = written ? 3 : 1;
    if (n - 1 + units > budget) break;
    if (written)
      for (size_t k = 0; k < 3; k++) out[n++] = (wchar16)written[k];
    else
      out[n++] = c;
  }
  out[n++] = u'"';
  out[n] = 0;
  text16_append(out, cap, found.rest);
}
