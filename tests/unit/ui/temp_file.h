// A file of given bytes in the system's temporary folder, removed with the record; its path
// in UTF-16 as the launcher takes paths.
#pragma once
#include <string>
#include "os_types.h"

struct TempFile {
  std::string utf8_path;
  std::basic_string<wchar16> path;
  explicit TempFile(const std::string& bytes, const char* suffix = ".bin");
  ~TempFile();
  const wchar16* wide() const { return path.c_str(); }
};

// A fresh folder in the system's temporary folder, removed with the record.
struct TempFolder {
  std::string utf8_path;
  TempFolder();
  ~TempFolder();
};
