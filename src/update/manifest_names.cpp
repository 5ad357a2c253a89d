// The manifest name rule. Every check works on the UTF-16 form of a name, folded as the file
// system folds it, so a rule sees whole characters and letter case as Windows does.
#include "manifest_names.h"
#include <cstdlib>
#include <cstring>
#include "name_fold.h"
#include "os_text.h"

namespace {

// A name of 127 bytes has at most 127 units; the room for one more shows a longer one.
constexpr int NAME_UNITS = MANIFEST_NAME_MAX_BYTES + 2;

bool is_separator(wchar16 c) { return c == u'\\' || c == u'/'; }

bool forbidden_unit(wchar16 c) {
  return c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
         c == u'|';
}

size_t units(const wchar16* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

// True when the folded text [begin, end) equals the ASCII text `word` (given in capitals).
bool equals(const wchar16* begin, const wchar16* end, const char* word) {
  size_t n = strlen(word);
  if ((size_t)(end - begin) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (begin[i] != (wchar16)(unsigned char)word[i]) return false;
  return true;
}

bool ends_with(const wchar16* begin, const wchar16* end, const char* word) {
  size_t n = strlen(word);
  return (size_t)(end - begin) >= n && equals(end - n, end, word);
}

// The digits a COM or LPT device may end in: 0 to 9 and the superscripts one to three.
bool device_digit(wchar16 c) { return (c >= u'0' && c <= u'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3; }

// A device name before the first dot, with the blanks before that dot dropped: "CON",
// "con.txt", "CON .log" and "NUL.tar.gz" all open the device on Windows.
bool is_device(const wchar16* begin, const wchar16* end) {
  const wchar16* stem = begin;
  while (stem < end && *stem != u'.') stem++;
  while (stem > begin && stem[-1] == u' ') stem--;
  static const char* const NAMES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* n : NAMES)
    if (equals(begin, stem, n)) return true;
  return stem - begin == 4 && (equals(begin, begin + 3, "COM") || equals(begin, begin + 3, "LPT")) &&
         device_digit(begin[3]);
}

// The names a last component may not end in: the client's set-aside copies and new content.
bool is_client_copy(const wchar16* begin, const wchar16* end) {
  if (ends_with(begin, end, ".ZELK-NEW")) return true;
  return end - begin >= 6 && equals(end - 6, end - 1, "_DEL.") && end[-1] >= u'0' && end[-1] <= u'9';
}

// The folded UTF-16 form of a name that passed the single-name rule, with '\' separators.
int folded_key(const char* name, wchar16* out) {
  if (name_to_text16(name, out, NAME_UNITS) < 0) return -1;
  name_fold(out);
  for (wchar16* p = out; *p; p++)
    if (*p == u'/') *p = u'\\';
  return 0;
}

struct Key {
  wchar16 text[NAME_UNITS];
  int index;
};

int key_compare(const wchar16* a, const wchar16* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return (int)*a - (int)*b;
}

int compare_keys(const void* a, const void* b) {
  return key_compare(static_cast<const Key*>(a)->text, static_cast<const Key*>(b)->text);
}

const Key* find_key(const Key* keys, int count, const wchar16* text) {
  int low = 0, high = count - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = key_compare(text, keys[mid].text);
    if (c == 0) return &keys[mid];
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return nullptr;
}

int later(int a, int b) { return a > b ? a : b; }

} // namespace

int name_to_text16(const char* name, wchar16* out, int cap) {
  if (!name || !out || cap < 1) return -1;
  const size_t bytes = strlen(name);
  const size_t got = os_acp_to_text16(out, (size_t)cap, name);
  // Back again: a lone lead byte, a byte pair that is no character, or a cut at the end of
  // `out` shows as a difference.
  char again[4 * NAME_UNITS + 8];
  char* back = bytes + 2 <= sizeof again ? again : (char*)malloc(bytes + 2);
  if (!back) return -1;
  os_text16_to_acp(back, bytes + 2, out);
  const bool same = strcmp(back, name) == 0;
  if (back != again) free(back);
  return same ? (int)got : -1;
}

int path_folder_text16(const char* path, wchar16* out, int cap) {
  const int n = name_to_text16(path, out, cap);
  if (n < 0) return -1;
  int last = -1;
  for (int i = 0; i < n; i++)
    if (is_separator(out[i])) last = i;
  if (last < 0) {
    out[0] = 0;
    return 0;
  }
  out[last] = 0;
  return last;
}

const char* manifest_name_problem(const char* name) {
  if (!name || !name[0]) return "empty name";
  if (strlen(name) > (size_t)MANIFEST_NAME_MAX_BYTES)
    return "it is longer than 127 bytes in the client's code page";
  wchar16 text[NAME_UNITS];
  if (name_to_text16(name, text, NAME_UNITS) < 0)
    return "it is not text of the client's code page (936)";
  name_fold(text);
  const wchar16* end = text + units(text);
  if (is_separator(text[0])) return "it begins with a separator (an absolute or network path)";
  const wchar16* first_end = text;
  while (first_end < end && !is_separator(*first_end)) first_end++;
  const bool one_component = first_end == end;
  if (one_component && (equals(text, end, "RESOURCES.DAT") || equals(text, end, "UPGRADE.DAT") ||
                        equals(text, end, "ZELK.EXE.N.EXE")))
    return "the client keeps a file of its own under that name (resources.dat, upgrade.dat, "
           "zelk.exe.n.exe)";
  for (const wchar16* begin = text; begin <= end;) {
    const wchar16* stop = begin;
    while (stop < end && !is_separator(*stop)) stop++;
    if (stop == begin) return "a name component is empty";
    if (equals(begin, stop, ".") || equals(begin, stop, "..")) return "a name component is '.' or '..'";
    for (const wchar16* p = begin; p < stop; p++)
      if (forbidden_unit(*p))
        return "it holds a character that Windows file names cannot (\\ / : * ? \" < > | or a control)";
    if (stop[-1] == u' ' || stop[-1] == u'.') return "a component ends in a blank or a dot (Windows drops it)";
    if (is_device(begin, stop))
      return "a component is a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, "
             "CONOUT$), also with an extension";
    if (stop == end && is_client_copy(begin, stop))
      return "the client names its own copies of a file with the endings _del.0 to _del.9 and "
             ".zelk-new";
    begin = stop + 1;
  }
  return nullptr;
}

int manifest_name_is_safe(const char* name) { return manifest_name_problem(name) ? 0 : 1; }

const char* manifest_size_problem(int64_t size, int index) {
  if (size < 0) return "a negative size";
  if (size > MANIFEST_FILE_SIZE_MAX) return "files of 2 GiB or more cannot be sent";
  if (size == 0 && index == 0) return "the launcher (the first entry) is empty";
  return nullptr;
}

const char* manifest_names_clash(const char* const* names, int count, int* which) {
  *which = 0;
  if (count < 1) return nullptr;
  // One key per name and one for the launcher's replacement, sorted for the searches.
  Key* keys = (Key*)calloc((size_t)count + 1, sizeof(Key));
  if (!keys) return "no memory to compare the names";
  int n = 0;
  for (int i = 0; i < count; i++, n++) {
    keys[n].index = i;
    if (folded_key(names[i], keys[n].text) < 0) {
      free(keys);
      *which = i;
      return "it is not text of the client's code page (936)";
    }
  }
  // The launcher's own replacement is fetched beside it under its name with ".n.exe".
  wchar16 replacement[NAME_UNITS];
  const bool has_replacement = units(keys[0].text) + 6 < (size_t)NAME_UNITS;
  if (has_replacement) {
    memcpy(replacement, keys[0].text, sizeof replacement);
    const wchar16 suffix[] = ZTEXT(".N.EXE");
    memcpy(replacement + units(keys[0].text), suffix, sizeof suffix);
  }
  qsort(keys, (size_t)n, sizeof(Key), compare_keys);
  const char* problem = nullptr;
  for (int k = 0; k < n && !problem; k++) {
    if (k + 1 < n && key_compare(keys[k].text, keys[k + 1].text) == 0) {
      *which = later(keys[k].index, keys[k + 1].index);
      problem = "another file has the same name but for letter case (one file on Windows)";
      break;
    }
    if (has_replacement && key_compare(keys[k].text, replacement) == 0) {
      *which = keys[k].index;
      problem = "the launcher's replacement is fetched under that name";
      break;
    }
    // Every folder on the way to the file must not be a file of the manifest.
    wchar16 folder[NAME_UNITS];
    memcpy(folder, keys[k].text, sizeof folder);
    for (size_t i = units(folder); i > 0; i--) {
      if (folder[i - 1] != u'\\') continue;
      folder[i - 1] = 0;
      const Key* file = find_key(keys, n, folder);
      if (file) {
        *which = later(file->index, keys[k].index);
        problem = "a file of the release is also the folder of another";
        break;
      }
    }
  }
  free(keys);
  return problem;
}
