// What Windows reads of the built programs before they run, checked on the files themselves:
// the version resource of zelk.exe and zelken.dll (every value from the settings), the
// launcher's application manifest, and every resource tagged Simplified Chinese.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "winapi.h"
#include "zelk_version.h"

namespace {

std::wstring wide(const char* utf8) {
  wchar_t out[1024];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, 1024) <= 0) return L"<bad UTF-8>";
  return out;
}

struct VersionInfo {
  std::string data;
  bool read(const char* path) {
    std::wstring file = wide(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return false;
    data.assign(size, '\0');
    return GetFileVersionInfoW(file.c_str(), 0, size, &data[0]) != 0;
  }
  std::wstring text(const wchar_t* name) {
    std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(&data[0], key.c_str(), (void**)&value, &length) || !value) return L"<missing>";
    return value;
  }
};

void expect_version(const char* path, const char* description, const wchar_t* file_name, DWORD file_type) {
  SCOPED_TRACE(path);
  VersionInfo info;
  ASSERT_TRUE(info.read(path));
  EXPECT_EQ(wide(ZELK_COMPANY_TEXT), info.text(L"CompanyName"));
  EXPECT_EQ(wide(ZELK_PRODUCT_TEXT), info.text(L"ProductName"));
  EXPECT_EQ(wide(description), info.text(L"FileDescription"));
  EXPECT_EQ(wide(ZELK_VERSION_TEXT), info.text(L"FileVersion"));
  EXPECT_EQ(wide(ZELK_VERSION_TEXT), info.text(L"ProductVersion"));
  EXPECT_EQ(wide(ZELK_COPYRIGHT_TEXT), info.text(L"LegalCopyright"));
  EXPECT_EQ(file_name, info.text(L"OriginalFilename"));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(&info.data[0], L"\\", (void**)&fixed, &length));
  ASSERT_EQ(sizeof *fixed, length);
  const WORD numbers[] = {ZELK_VERSION_NUMBERS};
  EXPECT_EQ(MAKELONG(numbers[1], numbers[0]), fixed->dwFileVersionMS);
  EXPECT_EQ(MAKELONG(numbers[3], numbers[2]), fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
  EXPECT_EQ(file_type, fixed->dwFileType);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(&info.data[0], L"\\VarFileInfo\\Translation", (void**)&translation, &length));
  ASSERT_EQ(4u, length);
  EXPECT_EQ(0x0804, translation[0]);
  EXPECT_EQ(1200, translation[1]);
}

// Languages of every resource of a module loaded as data.
BOOL CALLBACK add_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR seen) {
  ((std::set<WORD>*)seen)->insert(language);
  return TRUE;
}
BOOL CALLBACK each_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR seen) {
  return EnumResourceLanguagesW(module, type, name, add_language, seen);
}
BOOL CALLBACK each_type(HMODULE module, LPWSTR type, LONG_PTR seen) {
  return EnumResourceNamesW(module, type, each_name, seen);
}

}  // namespace

TEST(WindowsResources, VersionOfTheLauncherAndTheEngine) {
  expect_version(ZELK_EXE, ZELK_LAUNCHER_DESCRIPTION_TEXT, L"zelk.exe", VFT_APP);
  expect_version(ZELK_ENGINE, ZELK_ENGINE_DESCRIPTION_TEXT, L"zelken.dll", VFT_DLL);
}

TEST(WindowsResources, LauncherManifestAndChineseResources) {
  HMODULE exe = LoadLibraryExW(wide(ZELK_EXE).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, exe);
  HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(nullptr, found);
  const char* bytes = (const char*)LockResource(LoadResource(exe, found));
  ASSERT_NE(nullptr, bytes);
  std::string manifest(bytes, SizeofResource(exe, found));
  const char* wanted[] = {
      "level=\"asInvoker\"",
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
      ">PerMonitorV2, PerMonitor</dpiAwareness>",
      ">true/pm</dpiAware>",
      ">true</longPathAware>",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
  };
  for (const char* text : wanted) EXPECT_NE(std::string::npos, manifest.find(text)) << text;
  EXPECT_NE(std::string::npos, manifest.find(std::string("version=\"") + ZELK_VERSION_TEXT + "\""));

  std::set<WORD> languages;
  ASSERT_TRUE(EnumResourceTypesW(exe, each_type, (LONG_PTR)&languages));
  EXPECT_EQ(std::set<WORD>{0x0804}, languages);
  FreeLibrary(exe);
}
