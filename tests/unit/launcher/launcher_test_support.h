// What the launcher's unit tests share: a virtual clock that can make the other side act at
// a given instant, and a temporary folder of their own.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include "os.h"

// A virtual clock whose sleeps advance time at once and are counted. When `action` is set,
// the first sleep that brings the time to `act_at` or beyond runs it once (another process
// letting go of a mutex or a file at that instant).
struct VirtualClock {
  uint32_t now = 0;
  int sleeps = 0;
  uint32_t act_at = 0;
  std::function<void()> action;
  OsClock clock{[](void* s) { return static_cast<VirtualClock*>(s)->now; }, [](void*) { return (int64_t)0; },
                [](void* s, uint32_t ms) {
                  VirtualClock* c = static_cast<VirtualClock*>(s);
                  c->now += ms;
                  c->sleeps++;
                  if (c->action && c->now >= c->act_at) {
                    std::function<void()> act = c->action;
                    c->action = nullptr;
                    act();
                  }
                },
                this};
  VirtualClock() { os_clock_install(&clock); }
  ~VirtualClock() { os_clock_install(nullptr); }
};

struct Folder {
  std::filesystem::path path;
  Folder() {
    unsigned char r[8];
    os_random_bytes(r, sizeof r);
    char name[40];
    std::snprintf(name, sizeof name, "zelk-launcher-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::u16string wide(const char* name) const { return (path / name).u16string(); }
  void put(const char* name, const std::string& text) const { std::ofstream(path / name, std::ios::binary) << text; }
  std::string get(const char* name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool exists(const char* name) const { return std::filesystem::exists(path / name); }
};

inline const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }
