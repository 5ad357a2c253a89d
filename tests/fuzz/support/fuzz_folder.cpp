// The fuzzing process's own temporary folder.
#include "fuzz_folder.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

FuzzFolder::FuzzFolder() {
  std::string pattern = (fs::temp_directory_path() / "zelk-fuzz-XXXXXX").string();
  if (!mkdtemp(&pattern[0])) {
    perror("zelk fuzz: cannot make a temporary folder");
    abort();
  }
  path = pattern;
}

FuzzFolder::~FuzzFolder() {
  empty();
  std::error_code ignored;
  fs::remove(path, ignored);
}

void FuzzFolder::empty() const {
  std::error_code ignored;
  for (auto& e : fs::recursive_directory_iterator(path, ignored))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto& e : fs::directory_iterator(path, ignored)) fs::remove_all(e.path(), ignored);
}

std::string FuzzFolder::at(const std::string& name) const { return path + "/" + name; }

bool FuzzFolder::write(const std::string& name, const void* bytes, size_t size) const {
  std::string p = at(name);
  std::error_code ignored;
  fs::create_directories(fs::path(p).parent_path(), ignored);
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

const FuzzFolder& fuzz_folder() {
  static const FuzzFolder folder;
  return folder;
}
