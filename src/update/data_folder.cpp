// The code page holds a name exactly when it converts there and back unchanged; the short
// name is asked for only when it does not, since the long name is what the user sees.
#include "data_folder.h"
#include "manifest_names.h"
#include "os_file.h"
#include "os_text.h"
#include "text16.h"

namespace {

// Room for a profile folder well beyond what fits, so that one too long is seen as such.
constexpr int WIDE_UNITS = 2 * UPDATE_PATH_BYTES;

// The text in the code page, when every character of it has a place there.
bool exact_acp(const wchar16* text, char* out, size_t cap) {
  const size_t n = os_text16_to_acp(out, cap, text);
  if (n + 1 >= cap) return false;
  wchar16 back[WIDE_UNITS];
  os_acp_to_text16(back, WIDE_UNITS, out);
  return text16_cmp(back, text) == 0;
}

} // namespace

DataFolderResult data_folder_acp(const wchar16* profile, char out[UPDATE_PATH_BYTES]) {
  out[0] = 0;
  char folder[2 * UPDATE_PATH_BYTES];
  if (!exact_acp(profile, folder, sizeof folder)) {
    wchar16 short_form[WIDE_UNITS];
    if (os_short_path_w(profile, short_form, WIDE_UNITS) < 0) {
      // A profile folder that is not there yet has no short name either; one too long to
      // convert at all is reported as too long.
      if (text16_len(profile) >= (size_t)UPDATE_PATH_BYTES) return DATA_FOLDER_TOO_LONG;
      return DATA_FOLDER_NOT_IN_CODE_PAGE;
    }
    if (!exact_acp(short_form, folder, sizeof folder)) return DATA_FOLDER_NOT_IN_CODE_PAGE;
  }
  char data[UPDATE_PATH_BYTES];
  if (format_path(data, "%s\\zelk", folder) != 0) return DATA_FOLDER_TOO_LONG;
  size_t n = 0;
  while (data[n]) n++;
  if (n + CLIENT_OWN_NAME_RESERVE + 1 > (size_t)UPDATE_PATH_BYTES) return DATA_FOLDER_TOO_LONG;
  for (size_t i = 0; i <= n; i++) out[i] = data[i];
  return DATA_FOLDER_OK;
}
