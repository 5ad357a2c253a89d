// Turning a folder into a release. Every name is checked before anything is hashed: it
// must stay inside the folder, survive the trip to the client's code page and back, fit
// the manifest's 127 bytes, and name a file that Windows can create under that name.
#include "release_builder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "file_digest.h"
#include "manifest_image.h"
#include "os_text.h"
#include "release_store.h"
#include "sealed_limits.h"
#include "text16.h"

namespace fs = std::filesystem;

namespace {

// UTF-8 -> code page 936, or empty when some character has no place in it.
std::string to_code_page(const std::string& utf8) {
  std::vector<wchar16> wide(utf8.size() + 1);
  utf8_to_text16(wide.data(), wide.size(), utf8.c_str());
  std::vector<char> acp(utf8.size() * 2 + 4);
  os_text16_to_acp(acp.data(), acp.size(), wide.data());
  // Back again: a lossy conversion (a '?' put in, a U+FFFD for bad UTF-8) shows up here.
  std::vector<wchar16> again(acp.size() + 1);
  os_acp_to_text16(again.data(), again.size(), acp.data());
  std::vector<char> round(utf8.size() * 3 + 4);
  text16_to_utf8(round.data(), round.size(), again.data());
  if (utf8 != round.data()) return std::string();
  return acp.data();
}

bool reserved_device(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return (char)toupper(c); });
  static const char* const NAMES[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* n : NAMES)
    if (base == n) return true;
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
  return s;
}

}  // namespace

std::string release_name_problem(const std::string& relative, std::string* stored) {
  if (relative.empty()) return "empty name";
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    std::string c = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (c.empty() || c == "." || c == "..") return "a name component is empty, '.' or '..'";
    for (unsigned char ch : c) {
      if (ch < 0x20 || strchr("\\:*?\"<>|", ch))
        return "it holds a character that Windows file names cannot (\\ : * ? \" < > | or a control)";
    }
    if (c.back() == ' ' || c.back() == '.') return "a component ends in a blank or a dot (Windows drops it)";
    if (reserved_device(c)) return "a component is a Windows device name (CON, NUL, COM1, ...)";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string acp = to_code_page(relative);
  if (acp.empty()) return "it cannot be written in the client's code page (936)";
  for (char& ch : acp) {
    if (ch == '/') ch = '\\';
  }
  if (acp.size() >= (size_t)MANIFEST_TEXT_CAPACITY)
    return "it is longer than 127 bytes in the client's code page";
  if (!manifest_name_is_safe(acp.c_str())) return "it could leave the data folder";
  *stored = acp;
  return std::string();
}

int release_build(const std::string& folder, const std::string& title, FILE* progress,
                  ReleaseSummary* summary, std::string* error) {
  std::error_code ec;
  fs::path root = fs::absolute(folder, ec);
  if (ec || !fs::is_directory(root, ec)) {
    *error = folder + " is not a folder";
    return -1;
  }
  root = root.lexically_normal();
  std::string root_acp = to_code_page(root.string());
  if (root_acp.empty()) {
    *error = "the folder's own path cannot be written in code page 936; move the folder";
    return -1;
  }
  if (!root_acp.empty() && root_acp.back() == '/') root_acp.pop_back();

  struct Item {
    std::string stored, acp_path, shown;
    int64_t size;
  };
  std::vector<Item> items;
  std::vector<std::string> folded;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) {
    *error = "cannot read " + folder + ": " + ec.message();
    return -1;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read " + folder + ": " + ec.message();
      return -1;
    }
    const fs::directory_entry& e = *it;
    std::string relative = e.path().lexically_relative(root).generic_string();
    if (relative == RELEASE_MANIFEST_NAME) continue;
    fs::file_status st = e.symlink_status(ec);
    if (fs::is_symlink(st)) {
      *error = "refusing '" + relative + "': links are not followed (they could lead out of the folder)";
      return -1;
    }
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) {
      *error = "refusing '" + relative + "': not a plain file";
      return -1;
    }
    Item item;
    std::string why = release_name_problem(relative, &item.stored);
    if (!why.empty()) {
      *error = "refusing '" + relative + "': " + why;
      return -1;
    }
    item.size = (int64_t)e.file_size(ec);
    if (ec || item.size <= 0) {
      *error = "refusing '" + relative + "': an empty file never matches on the client";
      return -1;
    }
    if (item.size >= 0x7fffffff) {
      *error = "refusing '" + relative + "': files of 2 GiB or more cannot be sent";
      return -1;
    }
    std::string low = lower_ascii(item.stored);
    if (std::find(folded.begin(), folded.end(), low) != folded.end()) {
      *error = "refusing '" + relative + "': another file has the same name but for case (one file on Windows)";
      return -1;
    }
    folded.push_back(low);
    item.acp_path = root_acp + "/" + to_code_page(relative);
    item.shown = relative;
    items.push_back(item);
  }
  // The launcher comes first; the rest in byte order, so a release is reproducible.
  auto launcher = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.stored == "zelk.exe"; });
  if (launcher == items.end()) {
    *error = folder + " has no zelk.exe at its top: the launcher must be the first entry of a release";
    return -1;
  }
  std::iter_swap(items.begin(), launcher);
  std::sort(items.begin() + 1, items.end(), [](const Item& a, const Item& b) { return a.stored < b.stored; });
  if (items.size() > 32767) {
    *error = "more than 32767 files";
    return -1;
  }

  int64_t total = 0, done = 0;
  for (const Item& i : items) total += i.size;
  bool large = total >= (64ll << 20) || items.size() >= 200;
  auto last_line = std::chrono::steady_clock::now();
  std::vector<ManifestRecord> records(items.size());
  for (size_t k = 0; k < items.size(); k++) {
    ManifestRecord& r = records[k];
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", items[k].stored.c_str());
    // The client's own digest code; the pause that spares a user's disk is left out here.
    if (file_identity_paced(items[k].acp_path.c_str(), r.identity, 0) != 0 ||
        identity_size(r.identity) != items[k].size) {
      *error = "cannot read " + items[k].shown + " (or it changed while it was read)";
      return -1;
    }
    done += items[k].size;
    auto now = std::chrono::steady_clock::now();
    if (progress && large && (now - last_line > std::chrono::milliseconds(500) || k + 1 == items.size())) {
      last_line = now;
      fprintf(progress, "zelk-release: %llu/%llu files, %lld/%lld MiB\n",
              (unsigned long long)(k + 1), (unsigned long long)items.size(),
              (long long)(done >> 20), (long long)(total >> 20));
      fflush(progress);
    }
  }
  std::vector<uint8_t> image(MANIFEST_FILE_LIMIT);
  std::string name = title.empty() ? root.filename().string() : title;
  std::string name_acp = to_code_page(name);
  if (name_acp.empty() || name_acp.size() >= (size_t)MANIFEST_TEXT_CAPACITY) {
    *error = "the title must be at most 127 bytes in code page 936";
    return -1;
  }
  int n = manifest_image_build(image.data(), (int)image.size(), nullptr, name_acp.c_str(),
                               records.data(), (int)records.size());
  if (n < 0 || manifest_notice_fits((size_t)n, 1) != 0) {
    *error = "the manifest of " + std::to_string(items.size()) +
             " files does not fit the client's 4096-byte limit (fewer files or shorter names)";
    return -1;
  }
  image.resize((size_t)n);
  fs::path out = root / RELEASE_MANIFEST_NAME;
  fs::path temp = root / (std::string(RELEASE_MANIFEST_NAME) + ".new");
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write((const char*)image.data(), n);
    if (!f) {
      *error = "cannot write " + temp.string();
      return -1;
    }
  }
  fs::rename(temp, out, ec);
  if (ec) {
    *error = "cannot write " + out.string() + ": " + ec.message();
    return -1;
  }
  summary->files = (int)items.size();
  summary->bytes = total;
  summary->image_size = n;
  memcpy(summary->digest, image.data(), 16);
  return 0;
}
