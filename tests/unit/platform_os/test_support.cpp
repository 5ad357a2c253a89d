// Helpers for the os.h tests.
#include "test_support.h"
#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir() {
  unsigned char r[8];
  os_random_bytes(r, sizeof r);
  char name[64];
  std::snprintf(name, sizeof name, "zelk-test-%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4],
                r[5], r[6], r[7]);
  path = fs::temp_directory_path() / name;
  fs::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Files a test left read-only must not keep the folder.
  for (auto& entry : fs::recursive_directory_iterator(path, ec))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::string TempDir::utf8(const std::string& name) const {
  return name.empty() ? path.u8string() : (path / fs::u8path(name)).u8string();
}

std::u16string wide(const std::string& utf8) { return fs::u8path(utf8).u16string(); }
std::string narrow(const std::u16string& text) { return fs::path(text).u8string(); }

std::string read_file(const std::string& utf8_path) {
  std::ifstream in(fs::u8path(utf8_path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& utf8_path, const std::string& bytes) {
  std::ofstream out(fs::u8path(utf8_path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool wait_for_answer(const std::string& utf8_path, int max_ms) {
  fs::path mark = fs::u8path(utf8_path + ".done");
  for (int waited = 0; waited < max_ms; waited += 5) {
    std::error_code ec;
    if (fs::exists(mark, ec)) return true;
    os_sleep(5);
  }
  return false;
}

} // namespace test_support
