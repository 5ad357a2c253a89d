// Code pages on the Linux side: the system code page is 936 (GBK), converted with iconv;
// UTF-16 is char16_t in host order (little-endian here). Also the Windows command-line
// splitting rules and the mapping of Windows-form paths to kernel paths.
#include "os_text.h"
#include <errno.h>
#include <iconv.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include "posix_text.h"
#include "posix_drives.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 is read as UTF-16LE");

namespace {

enum Charset { CS_UTF16 = 0, CS_UTF8 = 1, CS_ACP = 2 };
const char* const ICONV_NAMES[3] = {"UTF-16LE", "UTF-8", "CP936"};

// iconv descriptors are not safe to share between threads, so every thread keeps its own
// set, opened on first use and closed when the thread ends.
struct IconvCache {
  iconv_t cd[3][3];
  IconvCache() {
    for (auto& row : cd)
      for (auto& c : row) c = (iconv_t)-1;
  }
  ~IconvCache() {
    for (auto& row : cd)
      for (auto& c : row)
        if (c != (iconv_t)-1) iconv_close(c);
  }
  iconv_t get(Charset to, Charset from) {
    iconv_t& c = cd[to][from];
    if (c == (iconv_t)-1) {
      c = iconv_open(ICONV_NAMES[to], ICONV_NAMES[from]);
      if (c == (iconv_t)-1 && (to == CS_ACP || from == CS_ACP))
        c = iconv_open(to == CS_ACP ? "GBK" : ICONV_NAMES[to], from == CS_ACP ? "GBK" : ICONV_NAMES[from]);
    }
    return c;
  }
};
thread_local IconvCache iconv_cache;

// Converts in_bytes of input into at most out_bytes of output. iconv only ever writes whole
// characters, so a cut never splits one. Input that cannot be converted is replaced and
// skipped one unit at a time. Returns the bytes written.
size_t convert(Charset to, Charset from, const char* in, size_t in_bytes, char* out, size_t out_bytes) {
  iconv_t cd = iconv_cache.get(to, from);
  if (cd == (iconv_t)-1) return 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  static const char REPL_UTF16[] = {(char)0xFD, (char)0xFF};
  static const char REPL_UTF8[] = {(char)0xEF, (char)0xBF, (char)0xBD};
  const char* repl = to == CS_UTF16 ? REPL_UTF16 : to == CS_UTF8 ? REPL_UTF8 : "?";
  size_t repl_len = to == CS_UTF16 ? 2 : to == CS_UTF8 ? 3 : 1;
  size_t step = from == CS_UTF16 ? 2 : 1;
  char* src = const_cast<char*>(in);
  size_t src_left = in_bytes;
  char* dst = out;
  size_t dst_left = out_bytes;
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != (size_t)-1) break;
    if (errno == E2BIG) break;
    // EILSEQ (not convertible) or EINVAL (cut short at the end).
    if (dst_left < repl_len) break;
    std::memcpy(dst, repl, repl_len);
    dst += repl_len;
    dst_left -= repl_len;
    size_t skip = src_left < step ? src_left : step;
    src += skip;
    src_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (none of our charsets has one, but be tidy).
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  return out_bytes - dst_left;
}

size_t len16(const wchar16* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

// Byte-oriented outputs (UTF-8, code page) of cap bytes with a terminator.
size_t to_bytes(Charset to, Charset from, const char* in, size_t in_bytes, char* out, size_t cap) {
  if (cap == 0) return 0;
  size_t n = in_bytes ? convert(to, from, in, in_bytes, out, cap - 1) : 0;
  out[n] = 0;
  return n;
}

size_t to_units(Charset from, const char* in, wchar16* out, size_t cap) {
  if (cap == 0) return 0;
  size_t len = std::strlen(in);
  size_t bytes = len ? convert(CS_UTF16, from, in, len, reinterpret_cast<char*>(out), (cap - 1) * 2) : 0;
  size_t n = bytes / 2;
  out[n] = 0;
  return n;
}

} // namespace

size_t os_acp_to_text16(wchar16* out, size_t cap, const char* text) {
  return to_units(CS_ACP, text ? text : "", out, cap);
}

size_t os_text16_to_acp(char* out, size_t cap, const wchar16* text) {
  if (!text) text = u"";
  return to_bytes(CS_ACP, CS_UTF16, reinterpret_cast<const char*>(text), len16(text) * 2, out, cap);
}

size_t posix_text16_to_utf8(char* out, size_t cap, const wchar16* text) {
  if (!text) text = u"";
  return to_bytes(CS_UTF8, CS_UTF16, reinterpret_cast<const char*>(text), len16(text) * 2, out, cap);
}

size_t posix_utf8_to_text16(wchar16* out, size_t cap, const char* text) {
  return to_units(CS_UTF8, text ? text : "", out, cap);
}

size_t posix_acp_to_utf8(char* out, size_t cap, const char* text) {
  if (!text) text = "";
  return to_bytes(CS_UTF8, CS_ACP, text, std::strlen(text), out, cap);
}

size_t posix_utf8_to_acp(char* out, size_t cap, const char* text) {
  if (!text) text = "";
  return to_bytes(CS_ACP, CS_UTF8, text, std::strlen(text), out, cap);
}

// ---- paths ----------------------------------------------------------------------------

// Backslashes become slashes only after the text is UTF-8: in code page 936 the second
// byte of a double-byte character may be 0x5C, which is not a backslash there.
// A path that begins with a mapped drive ("D:\\...", see os_drives.h) continues in the
// drive's folder.
static int finish_kernel_path(size_t n, char* out) {
  if (n == 0 || n >= POSIX_PATH_BYTES - 1) return -1;
  for (size_t i = 0; i < n; i++)
    if (out[i] == '\\') out[i] = '/';
  char folder[POSIX_PATH_BYTES];
  if (n >= 2 && out[1] == ':' && (out[2] == '/' || out[2] == 0) &&
      posix_drive_folder(out[0], folder, sizeof folder) == 0) {
    size_t len = std::strlen(folder);
    if (len + n - 2 >= POSIX_PATH_BYTES - 1) return -1;
    std::memmove(out + len, out + 2, n - 1);
    std::memcpy(out, folder, len);
    if (out[0] == 0) std::strcpy(out, "/");
  }
  return 0;
}

int posix_path_from_w(const wchar16* path, char out[POSIX_PATH_BYTES]) {
  out[0] = 0;
  if (!path) return -1;
  return finish_kernel_path(posix_text16_to_utf8(out, POSIX_PATH_BYTES, path), out);
}

int posix_path_from_acp(const char* path, char out[POSIX_PATH_BYTES]) {
  out[0] = 0;
  if (!path) return -1;
  return finish_kernel_path(posix_acp_to_utf8(out, POSIX_PATH_BYTES, path), out);
}

int posix_path_normalise(const char* path, char out[POSIX_PATH_BYTES]) {
  char joined[POSIX_PATH_BYTES * 2];
  if (path[0] == '/') {
    if (std::strlen(path) >= sizeof joined) return -1;
    std::strcpy(joined, path);
  } else {
    if (!getcwd(joined, POSIX_PATH_BYTES)) return -1;
    size_t used = std::strlen(joined);
    if (used + 1 + std::strlen(path) >= sizeof joined) return -1;
    joined[used] = '/';
    std::strcpy(joined + used + 1, path);
  }
  // Walk the components; `ends` remembers where each kept component starts so ".." can
  // drop the last one.
  size_t n = 0;
  size_t starts[POSIX_PATH_BYTES / 2];
  size_t depth = 0;
  const char* p = joined;
  while (*p) {
    while (*p == '/') p++;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != '/') end++;
    size_t len = (size_t)(end - p);
    if (len == 1 && p[0] == '.') {
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      if (depth > 0) n = starts[--depth];
    } else {
      if (n + 1 + len + 1 > POSIX_PATH_BYTES) return -1;
      starts[depth++] = n;
      out[n++] = '/';
      std::memcpy(out + n, p, len);
      n += len;
    }
    p = end;
  }
  if (n == 0) out[n++] = '/';
  out[n] = 0;
  return 0;
}

size_t posix_path_to_w(wchar16* out, size_t cap, const char* kernel_path) {
  size_t n = posix_utf8_to_text16(out, cap, kernel_path);
  for (size_t i = 0; i < n; i++)
    if (out[i] == u'/') out[i] = u'\\';
  return n;
}

// ---- command-line splitting -------------------------------------------------------------

namespace {

bool is_blank(wchar16 c) { return c == u' ' || c == u'\t'; }

// The rule for a program name: it ends at the first blank, or, when it opens with a quotation
// mark, at the next one, and backslashes in it are plain characters. Windows names hold no
// quotation mark; a Linux program's may, so inside a quoted name two marks in a row stand
// for one (the launcher's own texts always put a blank after the closing mark). Calls put
// for each unit of the word and returns where it ended.
template <typename Put>
const wchar16* read_program_word(const wchar16* p, Put put) {
  if (*p == u'"') {
    p++;
    for (; *p; p++) {
      if (*p == u'"') {
        if (p[1] != u'"') return p + 1;
        p++;
      }
      put(*p);
    }
    return p;
  }
  while (*p && !is_blank(*p)) put(*p++);
  return p;
}

// One pass of the Windows rules. With `out` null it only counts: words and units (each
// word's terminator included). The first word follows the rule for a program name above. Every later word: blanks outside quotation marks
// separate; 2n backslashes before a quotation mark give n backslashes and the mark opens or
// closes a quoted part; 2n+1 give n backslashes and a literal mark; inside a quoted part
// two marks in a row give one literal mark and close the part; other backslashes are plain.
void split_pass(const wchar16* s, int* words, size_t* units, wchar16** out) {
  int w = 0;
  size_t u = 0;
  // The words' text lies after the pointer array; the caller points out[0] at it.
  wchar16* text = out ? out[0] : nullptr;
  auto put = [&](wchar16 c) {
    if (text) text[u] = c;
    u++;
  };
  auto begin_word = [&]() {
    if (out) out[w] = text + u;
    w++;
  };

  begin_word();
  const wchar16* p = read_program_word(s, put);
  put(0);

  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    begin_word();
    bool quoted = false;
    while (*p) {
      if (!quoted && is_blank(*p)) break;
      if (*p == u'\\') {
        size_t slashes = 0;
        while (p[slashes] == u'\\') slashes++;
        if (p[slashes] == u'"') {
          for (size_t k = 0; k < slashes / 2; k++) put(u'\\');
          p += slashes;
          if (slashes % 2) {
            put(u'"');
            p++;
          }
          // With an even count the mark is handled below as an opening or closing mark.
        } else {
          for (size_t k = 0; k < slashes; k++) put(u'\\');
          p += slashes;
        }
        continue;
      }
      if (*p == u'"') {
        if (quoted && p[1] == u'"') {
          put(u'"');
          p += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          p++;
        }
        continue;
      }
      put(*p++);
    }
    put(0);
  }
  *words = w;
  *units = u;
}

} // namespace

wchar16** os_split_command_line(const wchar16* text, int* count) {
  *count = 0;
  if (!text || !*text) {
    // An empty text has no words (the system's splitter would answer the program's own
    // path here; nobody of ours wants that).
    wchar16** none = static_cast<wchar16**>(std::calloc(1, sizeof(wchar16*)));
    return none;
  }
  int words = 0;
  size_t units = 0;
  split_pass(text, &words, &units, nullptr);
  size_t table = sizeof(wchar16*) * ((size_t)words + 1);
  void* block = std::malloc(table + units * sizeof(wchar16));
  if (!block) return nullptr;
  wchar16** argv = static_cast<wchar16**>(block);
  argv[0] = reinterpret_cast<wchar16*>(static_cast<char*>(block) + table);
  split_pass(text, &words, &units, argv);
  argv[words] = nullptr;
  *count = words;
  return argv;
}

void os_free_argv(wchar16** words) { std::free(words); }

size_t os_quote_word(wchar16* out, size_t cap, const wchar16* word) {
  if (cap == 0) return 0;
  size_t n = 0;
  bool fits = true;
  auto put = [&](wchar16 c) {
    if (n + 1 < cap) out[n++] = c;
    else fits = false;
  };
  bool needs = !*word;
  for (const wchar16* p = word; *p; p++)
    if (is_blank(*p) || *p == u'"') needs = true;
  if (!needs) {
    for (const wchar16* p = word; *p; p++) put(*p);
  } else {
    put(u'"');
    for (const wchar16* p = word;; p++) {
      size_t slashes = 0;
      while (p[slashes] == u'\\') slashes++;
      p += slashes;
      if (!*p) {
        // Backslashes before the closing mark are doubled so they stay backslashes.
        for (size_t k = 0; k < slashes * 2; k++) put(u'\\');
        break;
      }
      if (*p == u'"') {
        for (size_t k = 0; k < slashes * 2 + 1; k++) put(u'\\');
      } else {
        for (size_t k = 0; k < slashes; k++) put(u'\\');
      }
      put(*p);
    }
    put(u'"');
  }
  out[n] = 0;
  return fits ? n : 0;
}

const wchar16* posix_after_program_word(const wchar16* text) {
  const wchar16* p = read_program_word(text, [](wchar16) {});
  while (is_blank(*p)) p++;
  return p;
}

size_t posix_quote_program_word(wchar16* out, size_t cap, const wchar16* word) {
  if (cap == 0) return 0;
  size_t n = 0;
  bool fits = true;
  auto put = [&](wchar16 c) {
    if (n + 1 < cap) out[n++] = c;
    else fits = false;
  };
  bool needs = !*word || *word == u'"';
  for (const wchar16* p = word; *p; p++)
    if (is_blank(*p)) needs = true;
  if (needs) put(u'"');
  for (const wchar16* p = word; *p; p++) {
    if (needs && *p == u'"') put(u'"');
    put(*p);
  }
  if (needs) put(u'"');
  out[n] = 0;
  return fits ? n : 0;
}
