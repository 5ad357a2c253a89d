// The replacement launcher in virtual time: its wait for the old launcher's mutex and file,
// a read-only launcher, a full disk, a kill at every step, the messages that name the cause,
// and a first installation that cannot copy the launcher.
#include <gtest/gtest.h>
#include <climits>
#include <string>
#include "busy_retry.h"
#include "launcher_test_support.h"
#include "launcher_texts.h"
#include "self_replace.h"
#include "startup.h"

namespace {

// Each case has its own folder, which also holds its own mutex namespace, so that no other
// test's launcher mutex is seen here.
class SelfReplace : public ::testing::Test {
 protected:
  Folder dir;
  VirtualClock clock;
  void SetUp() override {
    os_setenv("ZELK_MUTEX_DIR", dir.path.u8string().c_str());
    dir.put("zelk.exe.n.exe", "new launcher");
    dir.put("zelk.exe", "old launcher");
  }
  void TearDown() override {
    os_file_fault_install(nullptr);
    os_setenv("ZELK_MUTEX_DIR", nullptr);
  }
  std::u16string replacement() const { return dir.wide("zelk.exe.n.exe"); }
  intptr_t hold_launcher_mutex() const {
    int existed = 0;
    intptr_t m = os_mutex_open(LAUNCHER_LAUNCHER_MUTEX, &existed);
    EXPECT_NE(0, m);
    EXPECT_EQ(0, existed);
    return m;
  }
};

// What a message box showed, as the headless window system reports it.
template <typename Show>
std::string shown(Show show) {
  ::testing::internal::CaptureStderr();
  show();
  return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST(SelfReplacePath, NeedsSevenUnitsEndingExactly) {
  EXPECT_FALSE(is_replacement_path(ZTEXT(".n.exe")));
  EXPECT_TRUE(is_replacement_path(ZTEXT("x.n.exe")));
  EXPECT_TRUE(is_replacement_path(ZTEXT("\\tmp\\elsewhere\\zelk.exe.n.exe")));
  EXPECT_FALSE(is_replacement_path(ZTEXT("\\tmp\\zelk.exe.N.exe")));
  EXPECT_FALSE(is_replacement_path(ZTEXT("\\tmp\\zelk.exe")));
  EXPECT_FALSE(is_replacement_path(ZTEXT("")));
}

// The old launcher holds the launcher mutex while it ends: the replacement looks every
// 50 ms for 10 s, and past that goes on (the mutex then belongs to another launcher at work).
TEST_F(SelfReplace, WaitsForTheOldLauncherToLetGoOfItsMutex) {
  struct Case {
    bool held;
    uint32_t released_at;  // UINT_MAX: never
    bool free;
    uint32_t waited;
  } cases[] = {
      {false, 0, true, 0},
      {true, 500, true, 500},
      {true, 520, true, 550},   // seen at the next look
      {true, 10000, true, 10000},
      {true, UINT_MAX, false, 10000},
  };
  for (const Case& c : cases) {
    clock.now = 0;
    intptr_t mutex = c.held ? hold_launcher_mutex() : 0;
    if (c.held && c.released_at != UINT_MAX) {
      clock.act_at = c.released_at;
      clock.action = [&] {
        os_mutex_close(mutex);
        mutex = 0;
      };
    }
    EXPECT_EQ(c.free, wait_for_launcher_mutex()) << c.released_at;
    EXPECT_EQ(c.waited, clock.now) << c.released_at;
    clock.action = nullptr;
    if (mutex) os_mutex_close(mutex);
  }
}

TEST_F(SelfReplace, TheLauncherIsReplacedOnlyOnceTheOldOneHasLetGo) {
  intptr_t mutex = hold_launcher_mutex();
  std::string before_release;
  clock.act_at = 700;
  clock.action = [&] {
    before_release = dir.get("zelk.exe");
    os_mutex_close(mutex);
  };
  // The target is no program, so starting it fails once it is in place.
  EXPECT_EQ(LAUNCHER_COPY_NOT_STARTED, replace_launcher(w(replacement()), ZTEXT("")));
  EXPECT_EQ("old launcher", before_release);
  EXPECT_EQ("new launcher", dir.get("zelk.exe"));
  EXPECT_EQ(700u, clock.now);
  EXPECT_FALSE(dir.exists("zelk.exe.zelk-new"));
}

// A launcher file held by another program is tried again for BUSY_WAIT_MS (pauses of 100,
// 200, 400, 800 ms, then 1 s), as the update tries a busy file; past that the user is told.
TEST_F(SelfReplace, AHeldLauncherFileIsTriedForAFewSecondsThenTold) {
  struct Case {
    uint32_t released_at;  // 0: not held; UINT_MAX: never
    int end;
    uint32_t waited;
  } cases[] = {
      {0, LAUNCHER_COPY_NOT_STARTED, 0},
      {300, LAUNCHER_COPY_NOT_STARTED, 300},
      {1000, LAUNCHER_COPY_NOT_STARTED, 1500},
      {BUSY_WAIT_MS, LAUNCHER_COPY_NOT_STARTED, BUSY_WAIT_MS},
      {UINT_MAX, LAUNCHER_COPY_BUSY, BUSY_WAIT_MS},
  };
  for (const Case& c : cases) {
    clock.now = 0;
    dir.put("zelk.exe", "old launcher");
    OsFile held = OS_NO_FILE;
    if (c.released_at) {
      held = os_open_w(w(dir.wide("zelk.exe")), OS_READ | OS_SHARE_READ);
      ASSERT_NE(OS_NO_FILE, held);
    }
    if (c.released_at && c.released_at != UINT_MAX) {
      clock.act_at = c.released_at;
      clock.action = [&] {
        os_close(held);
        held = OS_NO_FILE;
      };
    }
    EXPECT_EQ(c.end, replace_launcher(w(replacement()), ZTEXT(""))) << c.released_at;
    EXPECT_EQ(c.waited, clock.now) << c.released_at;
    clock.action = nullptr;
    if (held != OS_NO_FILE) os_close(held);
    EXPECT_EQ(c.end == LAUNCHER_COPY_BUSY ? "old launcher" : "new launcher", dir.get("zelk.exe")) << c.released_at;
    EXPECT_FALSE(dir.exists("zelk.exe.zelk-new")) << c.released_at;
    EXPECT_TRUE(dir.exists("zelk.exe.n.exe"));
  }
}

TEST_F(SelfReplace, AReadOnlyLauncherIsMadeWritableAndReplaced) {
  ASSERT_EQ(0, os_set_readonly((dir.path / "zelk.exe").u8string().c_str()));
  EXPECT_EQ(LAUNCHER_COPY_NOT_STARTED, replace_launcher(w(replacement()), ZTEXT("")));
  EXPECT_EQ("new launcher", dir.get("zelk.exe"));
  EXPECT_EQ(0, clock.sleeps);
}

// Waiting frees no disk space and opens no folder for writing: a full disk is told at once,
// a new copy that cannot be made after the few seconds.
TEST_F(SelfReplace, ANewCopyThatCannotBeWrittenIsToldWithTheLauncherLeftWhole) {
  OsFileFault full{[](void*, OsFile, int) { return OS_DISK_FULL; }, nullptr};
  os_file_fault_install(&full);
  EXPECT_EQ(LAUNCHER_COPY_DISK_FULL, replace_launcher(w(replacement()), ZTEXT("")));
  os_file_fault_install(nullptr);
  EXPECT_EQ(0, clock.sleeps);
  EXPECT_EQ("old launcher", dir.get("zelk.exe"));
  EXPECT_FALSE(dir.exists("zelk.exe.zelk-new"));

  // A folder where the new copy would go cannot be turned into a file.
  std::filesystem::create_directory(dir.path / "zelk.exe.zelk-new");
  EXPECT_EQ(LAUNCHER_COPY_UNWRITABLE, replace_launcher(w(replacement()), ZTEXT("")));
  EXPECT_EQ(BUSY_WAIT_MS, clock.now);
  EXPECT_EQ("old launcher", dir.get("zelk.exe"));
}

// A kill at any moment of the replacement (before each write of its copy, before the copy
// is handed to the disk, or not at all) leaves zelk.exe as the old launcher or the whole
// new one, never a part; the next replacement then completes.
struct KillAtWrite {
  int writes_left;
  OsFileFault fault{[](void* self, OsFile, int) {
                      if (static_cast<KillAtWrite*>(self)->writes_left-- == 0) std::_Exit(9);
                      return 0;
                    },
                    this};
  explicit KillAtWrite(int writes) : writes_left(writes) { os_file_fault_install(&fault); }
  ~KillAtWrite() { os_file_fault_install(nullptr); }
};

TEST_F(SelfReplace, AKillAtEveryStepOfTheReplacementLeavesAWholeLauncher) {
  // Five steps of 64 KiB and a short one: six writes, then the flush.
  std::string next(5 * 65536 + 100, 'n');
  for (size_t i = 0; i < next.size(); i += 4096) next[i] = (char)('a' + i / 4096 % 26);
  dir.put("zelk.exe.n.exe", next);
  for (int step = 0; step <= 6; step++) {
    dir.put("zelk.exe", "old launcher");
    EXPECT_EXIT(
        {
          KillAtWrite kill(step);
          replace_launcher(w(replacement()), ZTEXT(""));
        },
        ::testing::ExitedWithCode(9), "")
        << "step " << step;
    EXPECT_EQ("old launcher", dir.get("zelk.exe")) << "step " << step;
    EXPECT_EQ(LAUNCHER_COPY_NOT_STARTED, replace_launcher(w(replacement()), ZTEXT(""))) << "step " << step;
    EXPECT_EQ(next, dir.get("zelk.exe")) << "step " << step;
    EXPECT_FALSE(dir.exists("zelk.exe.zelk-new")) << "step " << step;
  }
}

TEST(SelfReplaceMessages, EachNamesItsCauseAndTheLauncher) {
  struct Case {
    int end;
    const char* cause;
  } cases[] = {
      {LAUNCHER_COPY_BUSY, "正被其他程序使用"},
      {LAUNCHER_COPY_DISK_FULL, "磁盘空间不足"},
      {LAUNCHER_COPY_UNWRITABLE, "该文件夹不能写入"},
      {LAUNCHER_COPY_NOT_STARTED, "无法启动启动程序"},
  };
  for (const Case& c : cases) {
    const std::string text = shown([&] { show_launcher_copy_failure(c.end, ZTEXT("C:\\Users\\u\\zelk\\zelk.exe")); });
    EXPECT_NE(std::string::npos, text.find(c.cause)) << text;
    EXPECT_NE(std::string::npos, text.find("C:\\Users\\u\\zelk\\zelk.exe")) << text;
  }
}

// A launcher started elsewhere installs itself into the profile; when it cannot copy itself
// there it says why and ends with 1 (it used to end with 0 and nothing installed).
TEST(FirstInstallation, ALauncherThatCannotBeCopiedIsToldAndEndsWithOne) {
  struct Case {
    const char* what;
    bool full_disk;
    const char* cause;
  } cases[] = {
      {"full disk", true, "磁盘空间不足"},
      {"a file where the install folder goes", false, "该文件夹不能写入"},
  };
  for (const Case& c : cases) {
    Folder profile;
    os_setenv("USERPROFILE", profile.path.u8string().c_str());
    os_setenv("ZELK_MUTEX_DIR", profile.path.u8string().c_str());
    if (!c.full_disk) profile.put("zelk", "not a folder");
    OsFileFault full{[](void*, OsFile, int) { return OS_DISK_FULL; }, nullptr};
    if (c.full_disk) os_file_fault_install(&full);
    StartupEnd end{};
    const std::string text = shown([&] { end = run_startup(nullptr, ZTEXT("")); });
    os_file_fault_install(nullptr);
    EXPECT_EQ(1, end.code) << c.what;
    EXPECT_EQ(0, end.by_return) << c.what;
    EXPECT_NE(std::string::npos, text.find(c.cause)) << c.what << ": " << text;
    EXPECT_FALSE(profile.exists("zelk/zelk.exe")) << c.what;
    EXPECT_FALSE(profile.exists("zelk/zelk.exe.zelk-new")) << c.what;
    os_setenv("USERPROFILE", nullptr);
    os_setenv("ZELK_MUTEX_DIR", nullptr);
  }
}
