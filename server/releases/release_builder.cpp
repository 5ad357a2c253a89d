// Turning a folder into a release. Every name, every size and the manifest's length are
// checked before anything is hashed, by the rules the client holds each manifest to
// (manifest_names.h): a release made here is one the client accepts.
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

}  // namespace

std::string release_name_problem(const std::string& relative, std::string* stored) {
  if (relative.empty()) return "empty name";
  // A backslash is a character of a Linux file name but a separator on Windows.
  if (relative.find('\\') != std::string::npos)
    return "it holds a character that Windows file names cannot (\\ / : * ? \" < > | or a control)";
  std::string acp = to_code_page(relative);
  if (acp.empty()) return "it cannot be written in the client's code page (936)";
  for (char& ch : acp) {
    if (ch == '/') ch = '\\';
  }
  // The client's own rule, so that every release made here is one the client accepts.
  const char* why = manifest_name_problem(acp.c_str());
  if (why) return why;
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
  // "release/" names the folder "release" as "release" does: its name is the title.
  root = root.lexically_normal();
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  // UTF-8 forms of the paths (the plain string() is the system's code page on Windows).
  std::string root_acp = to_code_page(root.u8string());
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
    std::string relative = e.path().lexically_relative(root).generic_u8string();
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
    if (ec) {
      *error = "cannot read " + relative + ": " + ec.message();
      return -1;
    }
    const char* size_problem = manifest_size_problem(item.size, item.stored == "zelk.exe" ? 0 : 1);
    if (size_problem) {
      *error = "refusing '" + relative + "': " + size_problem;
      return -1;
    }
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
  std::vector<const char*> names;
  for (const Item& i : items) names.push_back(i.stored.c_str());
  int clash = 0;
  const char* clash_problem = manifest_names_clash(names.data(), (int)names.size(), &clash);
  if (clash_problem) {
    *error = "refusing '" + items[(size_t)clash].shown + "': " + clash_problem;
    return -1;
  }
  std::string name = title.empty() ? root.filename().u8string() : title;
  std::string name_acp = to_code_page(name);
  if (name_acp.empty() || name_acp.size() >= (size_t)MANIFEST_TEXT_CAPACITY) {
    *error = "the title must be at most 127 bytes in code page 936";
    return -1;
  }
  // Every identity is 24 bytes, so the manifest's length is known before a file is read.
  const int64_t image_size = manifest_image_size(name_acp.c_str(), names.data(), (int)names.size());
  if (image_size > MANIFEST_FILE_LIMIT || manifest_notice_fits((size_t)image_size, 1) != 0) {
    *error = "the manifest of " + std::to_string(items.size()) + " files takes " +
             std::to_string(image_size) +
             " bytes and does not fit the client's 4096-byte limit (fewer files or shorter names)";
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
  int n = manifest_image_build(image.data(), (int)image.size(), nullptr, name_acp.c_str(),
                               records.data(), (int)records.size());
  if (n < 0) {
    *error = "the manifest could not be made";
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
