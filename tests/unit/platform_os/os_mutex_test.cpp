// Named mutexes: "existed already" within a process and across processes, and a mutex
// vanishes with its holder, also when the holder started another process before it ended.
#include <gtest/gtest.h>
#include <string>
#include "os.h"
#include "test_support.h"

using namespace test_support;

namespace {

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

// Every test gets its own namespace folder, so parallel tests never see each other's
// mutexes; the names carry the process id as well for systems that ignore the folder.
struct MutexSpace {
  TempDir dir;
  MutexSpace() { os_setenv("ZELK_MUTEX_DIR", dir.utf8().c_str()); }
  ~MutexSpace() { os_setenv("ZELK_MUTEX_DIR", nullptr); }
  std::u16string name(const char* base) const { return wide(std::string("Global\\") + base + dir.path.filename().string()); }
};

bool mutex_exists(const std::u16string& name) {
  int existed = 0;
  intptr_t m = os_mutex_open(w(name), &existed);
  if (m) os_mutex_close(m);
  return existed != 0;
}

bool wait_until_gone(const std::u16string& name) {
  for (int i = 0; i < 2000; i++) {
    if (!mutex_exists(name)) return true;
    os_sleep(5);
  }
  return false;
}

} // namespace

TEST(OsMutex, ExistedAlreadyWhileAHandleIsOpen) {
  MutexSpace space;
  std::u16string a = space.name("ZELK"), b = space.name("ZELK_L");
  int existed = -1;
  intptr_t first = os_mutex_open(w(a), &existed);
  ASSERT_NE(0, first);
  EXPECT_EQ(0, existed);
  intptr_t second = os_mutex_open(w(a), &existed);
  ASSERT_NE(0, second);
  EXPECT_EQ(1, existed);
  EXPECT_FALSE(mutex_exists(b));  // names are separate
  os_mutex_close(second);
  EXPECT_TRUE(mutex_exists(a));
  os_mutex_close(first);
  EXPECT_FALSE(mutex_exists(a));
  // A name with a backslash and one with the character it might be mapped to stay apart.
  intptr_t slash = os_mutex_open(ZTEXT("Global\\same"), &existed);
  EXPECT_FALSE(mutex_exists(u"Global_same"));
  EXPECT_FALSE(mutex_exists(u"Global/same"));
  os_mutex_close(slash);
}

TEST(OsMutex, SeenByAnotherProcessAndGoneWithIt) {
  MutexSpace space;
  std::u16string name = space.name("held");
  std::string out = space.dir.utf8("existed"), release = space.dir.utf8("release");
  std::u16string probe = wide(OS_PROBE_PATH);
  std::u16string line = u"\"" + probe + u"\" mutex \"" + name + u"\" \"" + wide(out) + u"\" \"" + wide(release) + u"\"";
  ASSERT_EQ(0, os_create_process_w(w(probe), w(line)));
  ASSERT_TRUE(wait_for_answer(out));
  EXPECT_EQ("0", read_file(out));
  EXPECT_TRUE(mutex_exists(name));
  write_file(release, "go");
  EXPECT_TRUE(wait_until_gone(name));
}

TEST(OsMutex, HolderThatStartedAChildStillTakesItsMutexAlong) {
  MutexSpace space;
  std::u16string name = space.name("spawner");
  std::string release = space.dir.utf8("release"), alive = space.dir.utf8("alive");
  std::u16string probe = wide(OS_PROBE_PATH);
  std::u16string line = u"\"" + probe + u"\" spawn \"" + name + u"\" \"" + probe + u"\" \"" + wide(release) +
                        u"\" \"" + wide(alive) + u"\"";
  ASSERT_EQ(0, os_create_process_w(w(probe), w(line)));
  // The holder ends at once; its child lives on, waiting for `release`, and must not keep
  // the mutex alive through an inherited descriptor.
  EXPECT_TRUE(wait_until_gone(name));
  EXPECT_FALSE(os_path_exists_w(w(wide(alive))));  // the child is still waiting
  write_file(release, "go");
  EXPECT_TRUE(wait_for_answer(alive));
}
