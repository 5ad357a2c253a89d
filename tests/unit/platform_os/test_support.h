// Helpers for the os.h tests: a private temporary folder per test, paths in the forms the
// layer takes, and waiting for a file that another process writes.
#pragma once
#include <filesystem>
#include <string>
#include "os.h"

namespace test_support {

// A fresh folder under the system's temporary folder, removed when the record ends.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  std::string utf8(const std::string& name = "") const;  // UTF-8, the system's separators
};

std::u16string wide(const std::string& utf8);             // UTF-8 -> UTF-16
std::string narrow(const std::u16string& text);           // UTF-16 -> UTF-8
std::string read_file(const std::string& utf8_path);      // whole file, "" when missing
void write_file(const std::string& utf8_path, const std::string& bytes);
// Waits (really: another process is at work) until the probe has finished its answer in the
// file: its "done" mark beside it exists. The answer itself may already be there while the
// probe still holds it open (Windows lets a moved file appear before the mover lets go of it,
// and opening it then fails with a sharing violation), so only the mark tells that it can be read.
bool wait_for_answer(const std::string& utf8_path, int max_ms = 10000);

} // namespace test_support
