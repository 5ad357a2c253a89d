// Temporary files and folders for the tests, named by process and a counter so that tests
// running in parallel never meet.
#include "temp_file.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "text16.h"

namespace {

std::string fresh_name(const char* kind) {
  static std::atomic<int> counter{0};
  static const unsigned salt = std::random_device{}();
  return (std::filesystem::temp_directory_path() /
          ("zelk-ui-" + std::string(kind) + "-" + std::to_string(salt) + "-" + std::to_string(counter++)))
      .string();
}

}  // namespace

TempFile::TempFile(const std::string& bytes, const char* suffix) {
  utf8_path = fresh_name("file") + suffix;
  std::ofstream(utf8_path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
  wchar16 wide_path[1024];
  utf8_to_text16(wide_path, 1024, utf8_path.c_str());
  for (const wchar16* p = wide_path; *p; p++) path += *p;
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove(utf8_path, ignored);
}

TempFolder::TempFolder() {
  utf8_path = fresh_name("dir");
  std::filesystem::create_directories(utf8_path);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(utf8_path, ignored);
}
