// Reading "chan.<32 letters>" out of the command line. The text after "chan." (found
// without regard to case) runs to the end of the line and is cut at the first "/" if
// there is one, else at the first blank, else at the first TAB: the first of those that
// occurs at all wins, not whichever comes first. Each letter pair is then one byte, a = 0
// to p = 15, high half first.
#include "channel_fragment.h"
#include <cstring>
#include "os_text.h"

namespace {

const wchar16* find_fragment(const wchar16* text) {
  static const char marker[] = "chan.";
  for (const wchar16* p = text; *p; p++) {
    int i = 0;
    while (i < 5) {
      wchar16 c = p[i];
      if (c >= 'A' && c <= 'Z') c = (wchar16)(c - 'A' + 'a');
      if (c != (wchar16)marker[i]) break;
      i++;
    }
    if (i == 5) return p + 5;
  }
  return nullptr;
}

} // namespace

void channel_digest(const wchar16* command_line, uint8_t out[16]) {
  memset(out, 0, 16);
  const wchar16* tail = command_line ? find_fragment(command_line) : nullptr;
  if (!tail) return;
  char text[512];
  memset(text, 0, sizeof text);
  os_text16_to_acp(text, sizeof text, tail);
  const char cuts[] = {'/', ' ', '\t'};
  for (char cut : cuts) {
    char* at = strchr(text, cut);
    if (at) {
      *at = 0;
      break;
    }
  }
  if (strlen(text) != 32) return;
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  for (int i = 0; i < 16; i++) {
    unsigned c1 = (unsigned char)text[2 * i];
    unsigned c2 = (unsigned char)text[2 * i + 1];
    out[i] = (uint8_t)((((c1 - 1) * 16) & 0xFF) | ((c2 - 0x61) & 0xFF));
  }
}
