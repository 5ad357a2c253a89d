// Files and folders: reading and writing, paths in both forms, the Windows sharing rules
// (also across processes), copy, move, delete and folder creation.
#include <gtest/gtest.h>
#include <string>
#include "os.h"
#include "test_support.h"

using namespace test_support;

namespace {

std::u16string probe_line(const std::u16string& words) {
  return u"\"" + wide(OS_PROBE_PATH) + u"\" " + words;
}

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }

} // namespace

TEST(OsFile, WriteSeekReadAndSize) {
  TempDir dir;
  std::u16string path = wide(dir.utf8("data.bin"));
  OsFile f = os_open_w(w(path), OS_READ | OS_WRITE | OS_CREATE | OS_TRUNCATE);
  ASSERT_NE(OS_NO_FILE, f);
  EXPECT_EQ(10, os_write(f, "0123456789", 10));
  EXPECT_EQ(10, os_file_size(f));
  EXPECT_EQ(4, os_seek(f, 4, OS_SEEK_SET));
  char buf[8] = {};
  EXPECT_EQ(3, os_read(f, buf, 3));
  EXPECT_STREQ("456", buf);
  EXPECT_EQ(8, os_seek(f, -2, OS_SEEK_END));
  EXPECT_EQ(2, os_read(f, buf, 8));
  EXPECT_EQ(0, os_read(f, buf, 8));
  EXPECT_EQ(0, os_close(f));
  EXPECT_EQ(10, os_path_size(dir.utf8("data.bin").c_str()));
  // Without OS_CREATE the file must exist.
  EXPECT_EQ(OS_NO_FILE, os_open_w(w(wide(dir.utf8("missing"))), OS_READ));
  // A folder is not a file.
  EXPECT_EQ(OS_NO_FILE, os_open_w(w(wide(dir.utf8())), OS_READ));
}

// Writes of every size around a quarter megabyte, which the Linux side hands the kernel as
// the most of one call, and of many of them: every byte lands once, in order, and the whole
// size is returned.
TEST(OsFile, WritesOfEverySizeAroundThePiecesLandWhole) {
  TempDir dir;
  const int piece = 256 << 10;
  const int sizes[] = {0, 1, piece - 1, piece, piece + 1, 3 * piece + 5, 16 << 20};
  for (int size : sizes) {
    std::string bytes((size_t)size, '\0');
    for (int i = 0; i < size; i++) bytes[(size_t)i] = (char)((unsigned)i * 131u + (unsigned)i / 4099u);
    const std::string name = dir.utf8("piece" + std::to_string(size));
    OsFile f = os_open(name.c_str(), OS_WRITE | OS_CREATE | OS_TRUNCATE);
    ASSERT_NE(OS_NO_FILE, f);
    EXPECT_EQ(size, os_write(f, bytes.data(), size)) << size;
    EXPECT_EQ(0, os_close(f));
    const std::string back = read_file(name);
    EXPECT_EQ((size_t)size, back.size());
    EXPECT_TRUE(back == bytes) << size;
  }
}

TEST(OsFile, BackslashesAndCodePage936Names) {
  TempDir dir;
  // 乗 is 0x81 0x5C in code page 936: its second byte must not be taken for a backslash.
  std::string acp_dir;
  char acp_base[1024];
  os_text16_to_acp(acp_base, sizeof acp_base, w(wide(dir.utf8())));
  acp_dir = std::string(acp_base) + "\\\x81\x5C\xD6\xD0";
  ASSERT_EQ(0, os_make_dir(acp_dir.c_str()));
  std::string acp_file = acp_dir + "\\f.txt";
  OsFile f = os_open(acp_file.c_str(), OS_WRITE | OS_CREATE);
  ASSERT_NE(OS_NO_FILE, f);
  os_write(f, "x", 1);
  os_close(f);
  EXPECT_EQ(1, os_path_exists_w(w(wide(dir.utf8("乗中/f.txt")))));
  EXPECT_EQ(1, os_path_exists_w(w(wide(dir.utf8() + "\\乗中\\f.txt"))));
  EXPECT_EQ("x", read_file(dir.utf8("乗中/f.txt")));
}

TEST(OsFile, SharingRulesBetweenOpens) {
  struct Case {
    int first, second;
    bool second_opens;
  };
  const int R = OS_READ, W = OS_WRITE, SR = OS_SHARE_READ, SW = OS_SHARE_WRITE;
  const Case cases[] = {
      {R, R, false},                 // no sharing: nobody else gets in
      {R | SR, R | SR, true},        // readers that share reading
      {R | SR, W | SR, false},       // a writer needs write sharing from the reader
      {R | SR | SW, W | SR, true},   // ... which it has here
      {R | SR | SW, R, false},       // the second refuses a reader that is already there
      {W | SR, R | SR, false},       // the second must share the first one's writing
      {W | SR, R | SR | SW, true},
  };
  TempDir dir;
  std::u16string path = wide(dir.utf8("shared"));
  write_file(dir.utf8("shared"), "abc");
  for (const Case& c : cases) {
    OsFile a = os_open_w(w(path), c.first);
    ASSERT_NE(OS_NO_FILE, a);
    OsFile b = os_open_w(w(path), c.second);
    EXPECT_EQ(c.second_opens, b != OS_NO_FILE) << c.first << " then " << c.second;
    if (b != OS_NO_FILE) os_close(b);
    os_close(a);
    // Once closed, the file is free again.
    OsFile again = os_open_w(w(path), OS_READ);
    EXPECT_NE(OS_NO_FILE, again);
    os_close(again);
  }
}

TEST(OsFile, FileHeldWithoutWriteSharingCannotBeCopiedOverOrDeleted) {
  TempDir dir;
  write_file(dir.utf8("src"), "new");
  write_file(dir.utf8("dst"), "old");
  std::u16string src = wide(dir.utf8("src")), dst = wide(dir.utf8("dst"));
  OsFile hold = os_open_w(w(dst), OS_READ | OS_SHARE_READ);
  ASSERT_NE(OS_NO_FILE, hold);
  EXPECT_EQ(-1, os_copy_w(w(src), w(dst)));
  EXPECT_EQ(-1, os_delete_w(w(dst)));
  EXPECT_EQ("old", read_file(dir.utf8("dst")));  // a refused copy leaves the file whole
  os_close(hold);
  EXPECT_EQ(0, os_copy_w(w(src), w(dst)));
  EXPECT_EQ("new", read_file(dir.utf8("dst")));
  // A file copied over itself is refused rather than emptied.
  EXPECT_EQ(-1, os_copy_w(w(src), w(src)));
  EXPECT_EQ("new", read_file(dir.utf8("src")));
}

// A holder that allows moves keeps the file from being written but lets it be set aside,
// which is how an update replaces a file that something still reads.
TEST(OsFile, MovesAreRefusedUnlessEveryHolderAllowsThem) {
  TempDir dir;
  write_file(dir.utf8("busy"), "old");
  const std::string busy = dir.utf8("busy"), aside = dir.utf8("busy_del.0");
  OsFile strict = os_open(busy.c_str(), OS_READ | OS_SHARE_READ);
  ASSERT_NE(OS_NO_FILE, strict);
  EXPECT_EQ(-1, os_move(busy.c_str(), aside.c_str()));
  OsFile lenient = os_open(busy.c_str(), OS_READ | OS_SHARE_READ | OS_SHARE_DELETE);
  ASSERT_NE(OS_NO_FILE, lenient);
  os_close(strict);
  EXPECT_EQ(OS_NO_FILE, os_open(busy.c_str(), OS_READ | OS_WRITE | OS_TRUNCATE | OS_SHARE_READ));
  EXPECT_EQ(0, os_move(busy.c_str(), aside.c_str()));
  EXPECT_EQ("old", read_file(aside));
  OsFile fresh = os_open(busy.c_str(), OS_READ | OS_WRITE | OS_CREATE | OS_TRUNCATE);
  EXPECT_NE(OS_NO_FILE, fresh);
  os_close(fresh);
  os_close(lenient);
  EXPECT_EQ(0, os_delete(aside.c_str()));
}

TEST(OsFile, SharingHoldsAcrossProcesses) {
  TempDir dir;
  write_file(dir.utf8("marker"), "1");
  std::string out = dir.utf8("out"), release = dir.utf8("release");
  std::u16string line = probe_line(u"hold \"" + wide(dir.utf8("marker")) + u"\" " +
                                   wide(std::to_string(OS_READ)) + u" \"" + wide(out) + u"\" \"" + wide(release) + u"\"");
  ASSERT_EQ(0, os_create_process_w(w(wide(OS_PROBE_PATH)), w(line)));
  ASSERT_TRUE(wait_for_answer(out));
  ASSERT_EQ("ok", read_file(out));
  // The other process holds the marker with no sharing: an open here must fail until it ends.
  EXPECT_EQ(OS_NO_FILE, os_open_w(w(wide(dir.utf8("marker"))), OS_READ));
  write_file(release, "go");
  bool freed = false;
  for (int i = 0; i < 2000 && !freed; i++) {
    OsFile f = os_open_w(w(wide(dir.utf8("marker"))), OS_READ);
    freed = f != OS_NO_FILE;
    if (freed) os_close(f);
    else os_sleep(5);
  }
  EXPECT_TRUE(freed);
}

TEST(OsFile, CopyKeepsModeMoveRefusesExistingTarget) {
  TempDir dir;
  write_file(dir.utf8("a"), "A");
  write_file(dir.utf8("b"), "B");
  os_set_readonly(dir.utf8("a").c_str());
  EXPECT_EQ(0, os_copy_w(w(wide(dir.utf8("a"))), w(wide(dir.utf8("c")))));
  EXPECT_EQ("A", read_file(dir.utf8("c")));
  // The copy is read-only too, so deleting it fails until the attribute is cleared.
  EXPECT_EQ(-1, os_delete(dir.utf8("c").c_str()));
  EXPECT_EQ(0, os_set_normal_attributes(dir.utf8("c").c_str()));
  EXPECT_EQ(0, os_delete(dir.utf8("c").c_str()));
  EXPECT_EQ(0, os_path_exists(dir.utf8("c").c_str()));
  EXPECT_EQ(-1, os_move(dir.utf8("b").c_str(), dir.utf8("a").c_str()));
  EXPECT_EQ(0, os_move(dir.utf8("b").c_str(), dir.utf8("d").c_str()));
  EXPECT_EQ("B", read_file(dir.utf8("d")));
  EXPECT_EQ(-1, os_delete(dir.utf8("missing").c_str()));
}

TEST(OsFile, FolderCreationOneLevelAndNested) {
  TempDir dir;
  std::u16string one = wide(dir.utf8("one"));
  EXPECT_EQ(0, os_make_dir_w(w(one)));
  EXPECT_EQ(-1, os_make_dir_w(w(one)));  // already there
  EXPECT_EQ(-1, os_make_dir_w(w(wide(dir.utf8("x/y")))));  // parent missing
  EXPECT_EQ(0, os_make_dirs_w(w(wide(dir.utf8() + "\\x\\y\\z"))));
  EXPECT_EQ(1, os_path_exists_w(w(wide(dir.utf8("x/y/z")))));
  EXPECT_EQ(0, os_make_dirs_w(w(wide(dir.utf8("x/y/z")))));  // there at the end
  write_file(dir.utf8("file"), "f");
  EXPECT_EQ(-1, os_make_dirs(dir.utf8("file/sub").c_str()));
}

// A replacing move is one step: the target is the old file or the new one. As on Windows it
// is refused while the target is open anywhere (even by a holder that allows moving it), and
// while the source is held without delete sharing.
TEST(OsFile, ReplaceMovesOverTheTargetInOneStep) {
  TempDir dir;
  const std::string next = dir.utf8("a.new"), target = dir.utf8("a");
  write_file(next, "new");
  write_file(target, "old");
  const int holders[] = {OS_READ | OS_SHARE_READ, OS_READ | OS_SHARE_READ | OS_SHARE_WRITE | OS_SHARE_DELETE};
  for (int mode : holders) {
    OsFile hold = os_open(target.c_str(), mode);
    ASSERT_NE(OS_NO_FILE, hold);
    EXPECT_EQ(-1, os_replace(next.c_str(), target.c_str())) << mode;
    os_close(hold);
  }
  OsFile source = os_open(next.c_str(), OS_READ | OS_SHARE_READ);
  EXPECT_EQ(-1, os_replace(next.c_str(), target.c_str()));
  os_close(source);
  EXPECT_EQ("old", read_file(target));
  EXPECT_EQ(0, os_replace(next.c_str(), target.c_str()));
  EXPECT_EQ("new", read_file(target));
  EXPECT_EQ(0, os_path_exists(next.c_str()));
  // A missing target is simply made; a missing source is a failure.
  EXPECT_EQ(0, os_replace_w(w(wide(target)), w(wide(dir.utf8("b")))));
  EXPECT_EQ("new", read_file(dir.utf8("b")));
  EXPECT_EQ(-1, os_replace(target.c_str(), dir.utf8("c").c_str()));
}

struct DiskFullAfter {
  int writes_left;
  OsFileFault fault{[](void* self, OsFile, int) {
                      int& left = static_cast<DiskFullAfter*>(self)->writes_left;
                      return left-- > 0 ? 0 : OS_DISK_FULL;
                    },
                    this};
  explicit DiskFullAfter(int writes) : writes_left(writes) { os_file_fault_install(&fault); }
  ~DiskFullAfter() { os_file_fault_install(nullptr); }
};

TEST(OsFile, AFullDiskIsToldApartFromOtherFailures) {
  TempDir dir;
  OsFile f = os_open(dir.utf8("f").c_str(), OS_WRITE | OS_CREATE);
  ASSERT_NE(OS_NO_FILE, f);
  {
    DiskFullAfter full(1);
    EXPECT_EQ(3, os_write(f, "abc", 3));
    EXPECT_EQ(OS_DISK_FULL, os_write(f, "def", 3));
    EXPECT_EQ(OS_DISK_FULL, os_flush(f));
  }
  EXPECT_EQ(0, os_flush(f));
  os_close(f);
  EXPECT_EQ("abc", read_file(dir.utf8("f")));
  EXPECT_EQ(-1, os_write(OS_NO_FILE, "x", 1));
  // The system's own answer, where a device that is always full can be opened.
  OsFile full = os_open("/dev/full", OS_WRITE);
  if (full == OS_NO_FILE) GTEST_SKIP() << "no always-full device here";
  EXPECT_EQ(OS_DISK_FULL, os_write(full, "x", 1));
  os_close(full);
}

// The short form of a path: every component that has a short name goes by it and reaches
// the same files; a volume without short names gives the path back as it is. On the Linux
// side a short name is a link beside the folder, which the test makes where the system keeps
// no short names of its own.
TEST(OsFile, TheShortFormOfAPathReachesTheSameFiles) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path / fs::u8path("김") / "inner");
  write_file(dir.utf8("김/inner/f.txt"), "k");
  std::u16string korean = wide(dir.utf8("김/inner"));
  for (char16_t& c : korean)
    if (c == u'/') c = u'\\';
  wchar16 out[1024];
  EXPECT_EQ(-1, os_short_path_w(w(wide(dir.utf8("missing"))), out, 1024));
  EXPECT_EQ(-1, os_short_path_w(w(korean), out, 4));

  const auto short_form = [&](const std::u16string& path) {
    const int n = os_short_path_w(w(path), out, 1024);
    EXPECT_GT(n, 0);
    std::u16string got(reinterpret_cast<const char16_t*>(out));
    EXPECT_EQ((size_t)n, got.size());
    EXPECT_EQ(1, os_path_exists_w(w(got + u"\\f.txt"))) << narrow(got);
    return got;
  };
  const std::u16string own = short_form(korean);
  // The last two components as the short form gives them.
  const size_t cut = own.rfind(u'\\', own.size() - 7);
  const std::u16string tail = own.substr(cut + 1);
  if (own == korean) {
    // No short names here: a link with an 8.3 name beside the folder stands for one.
    std::error_code ec;
    fs::create_directory_symlink(fs::u8path("김"), dir.path / "KIM~1", ec);
    if (ec) GTEST_SKIP() << "neither short names nor links here";
    const std::u16string linked = short_form(korean);
    EXPECT_EQ(u"KIM~1\\inner", linked.substr(linked.rfind(u'\\', linked.size() - 7) + 1)) << narrow(linked);
    // A link of another name, or to another folder, is no short name.
    fs::create_directory(dir.path / "other");
    write_file(dir.utf8("other/f.txt"), "o");
    fs::remove(dir.path / "KIM~1");
    fs::create_directory_symlink("other", dir.path / "KIM~1");
    fs::create_directory_symlink(fs::u8path("김"), dir.path / "KIMLONGNAME~1", ec);
    EXPECT_EQ(korean, short_form(korean));
  } else {
    // The system's own short name: plain ASCII, and the component that fits 8.3 stays.
    EXPECT_EQ(u"inner", tail.substr(tail.find(u'\\') + 1)) << narrow(own);
    for (char16_t c : own) EXPECT_LT(c, 0x80) << narrow(own);
  }
}
