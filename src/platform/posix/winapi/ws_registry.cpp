// The current user's registry on Linux: the keys and text values of HKEY_CURRENT_USER in a
// small store file in the user's profile folder (see winapi_posix.h). Each call reads the
// whole file; a call that changes something writes it again beside itself and moves it over
// the old one, so another process reads either the old store or the new one, never a part.
//
// The file holds one line per key, "K<TAB>key", and one per value,
// "V<TAB>key<TAB>name<TAB>type<TAB>data", where the texts are UTF-8 with "%", tab, line feed
// and carriage return written as "%25", "%09", "%0A" and "%0D", and the data is the value's
// bytes in hexadecimal.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include "os_process.h"
#include "posix/os/posix_text.h"
#include "ws_internal.h"

namespace {

struct StoredValue {
  std::string name;  // as it was first written
  DWORD type = REG_NONE;
  std::string data;
};

struct StoredKey {
  std::string name;  // as it was first written
  std::map<std::string, StoredValue> values;  // by the folded name
};

typedef std::map<std::string, StoredKey> Store;  // by the folded key path

// An open key is its full path from the root, in the form it was asked for.
struct OpenKey {
  std::string path;
};

std::mutex& store_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::string fold(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return out;
}

// The registry of a Windows user lives in the profile folder; this one does too.
std::string store_path() {
  const char* named = std::getenv("ZELK_REGISTRY");
  if (named && *named) return named;
  wchar16 profile[1024];
  if (os_getenv_w(u"USERPROFILE", profile, 1024) <= 0) return std::string();
  std::u16string file = std::u16string(profile) + u"\\.zelk\\registry";
  char kernel[POSIX_PATH_BYTES];
  if (posix_path_from_w(file.c_str(), kernel) != 0) return std::string();
  return kernel;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%25";
    else if (c == '\t') out += "%09";
    else if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else out += c;
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_digit(s[i + 1])) >= 0 && (lo = hex_digit(s[i + 2])) >= 0) {
      out += (char)(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

std::string from_hex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += (char)(hi * 16 + lo);
  }
  return out;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

StoredKey& key_in(Store& store, const std::string& path) {
  StoredKey& key = store[fold(path)];
  if (key.name.empty()) key.name = path;
  return key;
}

// A missing file is an empty store; lines that are not whole are passed over.
Store read_store(const std::string& path) {
  Store store;
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return store;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  std::fclose(f);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) break;
    std::vector<std::string> fields = fields_of(all.substr(start, end - start));
    start = end + 1;
    if (fields.size() == 2 && fields[0] == "K") {
      key_in(store, unescape(fields[1]));
    } else if (fields.size() == 5 && fields[0] == "V") {
      StoredKey& key = key_in(store, unescape(fields[1]));
      StoredValue value;
      value.name = unescape(fields[2]);
      value.type = (DWORD)std::strtoul(fields[3].c_str(), nullptr, 10);
      value.data = from_hex(fields[4]);
      key.values[fold(value.name)] = value;
    }
  }
  return store;
}

void make_parent_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
}

LONG write_store(const std::string& path, const Store& store) {
  std::string all;
  for (const auto& k : store) {
    all += "K\t" + escape(k.second.name) + "\n";
    for (const auto& v : k.second.values)
      all += "V\t" + escape(k.second.name) + "\t" + escape(v.second.name) + "\t" + std::to_string(v.second.type) +
             "\t" + to_hex(v.second.data) + "\n";
  }
  make_parent_folders(path);
  std::string temp = path + ".new." + std::to_string(getpid());
  FILE* f = std::fopen(temp.c_str(), "wbe");
  if (!f) return ERROR_ACCESS_DENIED;
  bool written = std::fwrite(all.data(), 1, all.size(), f) == all.size();
  written = std::fflush(f) == 0 && written;
  written = fsync(fileno(f)) == 0 && written;
  std::fclose(f);
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// The full path of `key` with `subkey` below it; false for a handle that is not a key.
bool full_path(HKEY key, LPCWSTR subkey, std::string* out) {
  if (key == HKEY_CURRENT_USER) {
    *out = "HKEY_CURRENT_USER";
  } else if (key) {
    *out = reinterpret_cast<OpenKey*>(key)->path;
  } else {
    return false;
  }
  std::string more = subkey ? ws::to_utf8(ws::text_of(subkey)) : std::string();
  // Separators at either end and doubled ones name no key of their own.
  size_t i = 0;
  while (i < more.size()) {
    while (i < more.size() && more[i] == '\\') i++;
    size_t end = more.find('\\', i);
    if (end == std::string::npos) end = more.size();
    if (end > i) *out += "\\" + more.substr(i, end - i);
    i = end;
  }
  return true;
}

HKEY open_key(const std::string& path) {
  OpenKey* open = new (std::nothrow) OpenKey{path};
  return reinterpret_cast<HKEY>(open);
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (!full_path(key, subkey, &path)) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(store_lock());
  std::string file = store_path();
  if (file.empty()) return ERROR_ACCESS_DENIED;
  Store store = read_store(file);
  bool existed = store.count(fold(path)) != 0;
  if (!existed) {
    // Every key above it comes into being with it.
    for (size_t slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1))
      key_in(store, path.substr(0, slash));
    key_in(store, path);
    LONG rc = write_store(file, store);
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = open_key(path);
  return *result ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (!full_path(key, subkey, &path)) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(store_lock());
  std::string file = store_path();
  if (path != "HKEY_CURRENT_USER" && (file.empty() || read_store(file).count(fold(path)) == 0))
    return ERROR_FILE_NOT_FOUND;
  *result = open_key(path);
  return *result ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  std::string path;
  if (!full_path(key, nullptr, &path)) return ERROR_INVALID_HANDLE;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(store_lock());
  std::string file = store_path();
  if (file.empty()) return ERROR_ACCESS_DENIED;
  Store store = read_store(file);
  if (store.count(fold(path)) == 0 && path != "HKEY_CURRENT_USER") return ERROR_FILE_NOT_FOUND;
  StoredValue value;
  value.name = name ? ws::to_utf8(ws::text_of(name)) : std::string();
  value.type = type;
  value.data.assign(reinterpret_cast<const char*>(data), size);
  key_in(store, path).values[fold(value.name)] = value;
  return write_store(file, store);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, BYTE* data, LPDWORD size) {
  std::string path;
  if (!full_path(key, nullptr, &path)) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(store_lock());
  std::string file = store_path();
  Store store = file.empty() ? Store() : read_store(file);
  auto k = store.find(fold(path));
  if (k == store.end()) return ERROR_FILE_NOT_FOUND;
  auto v = k->second.values.find(fold(name ? ws::to_utf8(ws::text_of(name)) : std::string()));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->second.type;
  DWORD needed = (DWORD)v->second.data.size();
  if (!size) return ERROR_SUCCESS;
  DWORD room = *size;
  *size = needed;
  if (!data) return ERROR_SUCCESS;
  if (room < needed) return ERROR_MORE_DATA;
  std::copy(v->second.data.begin(), v->second.data.end(), data);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  if (!key) return ERROR_INVALID_HANDLE;
  delete reinterpret_cast<OpenKey*>(key);
  return ERROR_SUCCESS;
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subkey) {
  std::string path;
  if (!full_path(key, subkey, &path)) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(store_lock());
  std::string file = store_path();
  if (file.empty()) return ERROR_ACCESS_DENIED;
  Store store = read_store(file);
  std::string top = fold(path);
  auto found = store.find(top);
  if (found == store.end()) return ERROR_FILE_NOT_FOUND;
  if (subkey && subkey[0])
    store.erase(found);
  else
    found->second.values.clear();
  for (auto k = store.begin(); k != store.end();) {
    if (k->first.size() > top.size() && k->first.compare(0, top.size(), top) == 0 && k->first[top.size()] == '\\')
      k = store.erase(k);
    else
      ++k;
  }
  return write_store(file, store);
}
