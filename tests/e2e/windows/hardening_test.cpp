// The Windows hardening of library loading, under Wine: the engine is loaded by full path
// only, and a library planted beside the program (or in the current folder) is never found
// by name, since the process limits implicit loads to the system folder before main.
#include <gtest/gtest.h>
#include <string>
#include "os.h"
#include "winapi.h"

namespace {

std::wstring own_folder() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring wide(const char* text) {
  wchar_t out[MAX_PATH];
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out, MAX_PATH);
  return out;
}

}  // namespace

TEST(Hardening, LibrariesLoadByFullPathOnly) {
  const wchar16* refused[] = {L"zelken.dll", L"engine\\zelken.dll", L"\\engine\\zelken.dll", L"C:zelken.dll", L""};
  for (const wchar16* path : refused) EXPECT_EQ(nullptr, os_library_load_w(path)) << "path " << path - refused[0];
  void* lib = os_library_load_w(wide(SAMPLE_LIBRARY).c_str());
  ASSERT_NE(nullptr, lib);
  auto answer = reinterpret_cast<int (*)()>(os_library_symbol(lib, "sample_answer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  os_library_free(lib);
}

TEST(Hardening, APlantedLibraryIsNotFoundByName) {
  std::wstring name = L"zelk_planted_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  std::wstring planted = own_folder() + L"\\" + name;
  ASSERT_TRUE(CopyFileW(wide(SAMPLE_LIBRARY).c_str(), planted.c_str(), FALSE));
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  // Neither beside the program nor in the current folder is searched.
  EXPECT_EQ(nullptr, LoadLibraryW(name.c_str()));
  SetCurrentDirectoryW(own_folder().c_str());
  EXPECT_EQ(nullptr, LoadLibraryW(name.c_str()));
  SetCurrentDirectoryW(before);
  // By its full path it loads.
  void* lib = os_library_load_w(planted.c_str());
  EXPECT_NE(nullptr, lib);
  os_library_free(lib);
  DeleteFileW(planted.c_str());
}
