// The launcher as real processes: self-replacement, hand-over and installation into the
// profile, the two mutexes, the engine hand-off with its messages and exit codes, and the
// options appended for the engine. Each case runs in its own profile folder and mutex
// namespace, with its own update server (a release that holds just this launcher, so the
// update finds everything up to date) on a loopback address of its own, so the cases can
// run in parallel.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "oem_files.h"
#include "os.h"

namespace fs = std::filesystem;

namespace {

const wchar16* w(const std::u16string& s) { return reinterpret_cast<const wchar16*>(s.c_str()); }
std::u16string wide(const fs::path& p) { return p.u16string(); }
std::u16string wide(const std::string& utf8) { return fs::u8path(utf8).u16string(); }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// One engine call as the stand-in engine records it.
struct EngineCall {
  std::string entry, show, command_line;
};

class Launcher : public ::testing::Test {
 protected:
  fs::path root, profile, install, log, output;
  OsProcess server = 0;

  void SetUp() override {
    // Launchers that hand over end at once; what they started stays ours, so that nothing
    // outlives the case, not even after a failure.
    os_watch_descendants();
    unsigned char r[6];
    os_random_bytes(r, sizeof r);
    char name[40];
    std::snprintf(name, sizeof name, "zelk-e2e-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    root = fs::temp_directory_path() / name;
    profile = root / "home";
    install = profile / "zelk";
    log = root / "engine.log";
    output = root / "output.txt";
    fs::create_directories(profile);
    fs::create_directories(root / "mutex");
    os_setenv("USERPROFILE", profile.u8string().c_str());
    os_setenv("HOME", profile.u8string().c_str());
    os_setenv("ZELK_MUTEX_DIR", (root / "mutex").u8string().c_str());
    os_setenv("ZELK_ENGINE_LOG", log.u8string().c_str());
    os_setenv("ZELK_ENGINE_RESULT", nullptr);
    os_setenv("ZELK_ENGINE_HOLD", nullptr);
    start_update_server(r[0], r[1], r[2]);
  }

  // zelk-server for a release of this launcher alone, on 127.X.Y.Z at the build's entry
  // port, where the entry host name points through ZELK_HOSTS.
  void start_update_server(unsigned a, unsigned b, unsigned c) {
    fs::path release = root / "release";
    fs::create_directories(release);
    fs::copy_file(ZELK_EXE, release / "zelk.exe");
    int code = -1;
    std::u16string line = u"\"" + wide(std::string(ZELK_RELEASE)) + u"\" --quiet \"" + wide(release) + u"\"";
    ASSERT_EQ(0, os_run_process_w(w(wide(std::string(ZELK_RELEASE))), w(line), w(wide(root / "release.txt")), 60000,
                                  &code));
    ASSERT_EQ(0, code) << read(root / "release.txt");
    char address[32];
    std::snprintf(address, sizeof address, "127.%u.%u.%u", 20 + a % 200, b, 1 + c % 250);
    write(root / "hosts", std::string(address) + " " + ENTRY_HOST + "\n");
    os_setenv("ZELK_HOSTS", (root / "hosts").u8string().c_str());
    fs::path server_log = root / "server.log";
    line = u"\"" + wide(std::string(ZELK_SERVER)) + u"\" --release \"" + wide(release) + u"\" --key \"" +
           wide(std::string(SERVER_KEY)) + u"\" --listen " + wide(std::string(address)) + u":" + wide(std::to_string(ENTRY_PORT)) + u" --log \"" +
           wide(server_log) + u"\"";
    server = os_start_process_w(w(wide(std::string(ZELK_SERVER))), w(line), w(wide(root / "server.txt")));
    ASSERT_NE(0, server);
    for (int i = 0; i < 2000 && read(server_log).find("listening on") == std::string::npos; i++) {
      ASSERT_EQ(1, os_wait_process(server, 0, &code)) << "zelk-server ended: " << read(root / "server.txt");
      os_sleep(5);
    }
    ASSERT_NE(std::string::npos, read(server_log).find("listening on")) << read(root / "server.txt");
  }

  void TearDown() override {
    if (server) os_end_process(server);
    os_end_descendants();
    // A process that handed over may still be finishing; give the folder a moment.
    std::error_code ec;
    for (int i = 0; i < 100 && fs::exists(root, ec); i++) {
      fs::remove_all(root, ec);
      if (!ec) break;
      os_sleep(10);
    }
  }

  // The install folder with the launcher, an engine and (by default) the marker of a
  // completed installation.
  void install_client(const char* engine = ENGINE_DLL, bool installed = true) {
    fs::create_directories(install);
    fs::copy_file(ZELK_EXE, install / "zelk.exe", fs::copy_options::overwrite_existing);
    if (engine) fs::copy_file(engine, install / "zelken.dll", fs::copy_options::overwrite_existing);
    if (installed)
      write(install / "uiconfig.xml", "<uiconfig/>");
    else
      fs::remove(install / "uiconfig.xml");
  }

  // Runs a launcher with `args` after its quoted path and returns its exit code.
  int run(const fs::path& exe, const std::string& args) {
    std::u16string line = u"\"" + wide(exe) + u"\" " + wide(args);
    int code = -1;
    int rc = os_run_process_w(w(wide(exe)), w(line), w(wide(output)), 60000, &code);
    EXPECT_EQ(0, rc) << "the launcher did not start or did not end";
    return code;
  }

  // Starts a launcher without waiting for it; its output goes to a file of its own.
  void start(const fs::path& exe, const std::string& args) {
    std::u16string line = u"\"" + wide(exe) + u"\" " + wide(args);
    ASSERT_NE(0, os_start_process_w(w(wide(exe)), w(line), w(wide(root / "started.txt"))));
  }

  std::vector<EngineCall> calls() {
    std::vector<EngineCall> out;
    std::istringstream in(read(log));
    std::string line;
    while (std::getline(in, line)) {
      EngineCall c;
      size_t sp = line.find(' ');
      c.entry = line.substr(0, sp);
      size_t show = line.find(" show=");
      size_t cmd = line.find(" command_line=");
      if (show != std::string::npos && cmd != std::string::npos) {
        c.show = line.substr(show + 6, cmd - show - 6);
        c.command_line = line.substr(cmd + 14);
      }
      out.push_back(c);
    }
    return out;
  }

  // Waits for a process that was handed over to reach the engine.
  std::vector<EngineCall> wait_for_calls(size_t n) {
    for (int i = 0; i < 6000; i++) {
      std::vector<EngineCall> c = calls();
      if (c.size() >= n) return c;
      os_sleep(5);
    }
    return calls();
  }

  bool wait_for_output(const std::string& text) {
    for (int i = 0; i < 6000; i++) {
      if (read(output).find(text) != std::string::npos) return true;
      os_sleep(5);
    }
    return false;
  }

  intptr_t hold_mutex(const char16_t* name) {
    int existed = 0;
    intptr_t m = os_mutex_open(w(name), &existed);
    EXPECT_NE(0, m);
    EXPECT_EQ(0, existed);
    return m;
  }
};

const std::string LINK = "zelk://00010002/fid." + std::string(48, 'e') + "/name.gbgc/chan.9";

} // namespace

TEST_F(Launcher, InstalledCopyHandsTheCommandLineToTheEngine) {
  install_client();
  std::string args = LINK + "  -oem \"C:\\no such\\host.exe\"  -background";
  EXPECT_EQ(0, run(install / "zelk.exe", args));
  std::vector<EngineCall> c = calls();
  ASSERT_EQ(1u, c.size());
  EXPECT_EQ("engine_start", c[0].entry);
  EXPECT_EQ(args, c[0].command_line);  // exactly as given: blanks and quotes included
  EXPECT_EQ("0", c[0].show);
  EXPECT_NE(std::string::npos, read(output).find("engine: " + args));
  // The update ran first: the worker logged in and reported its version.
  EXPECT_NE(std::string::npos, read(root / "server.log").find("version client="));
  // The engine held the client mutex only while it ran.
  int existed = 1;
  intptr_t m = os_mutex_open(ZTEXT("Global\\ZELK"), &existed);
  EXPECT_EQ(0, existed);
  os_mutex_close(m);
}

TEST_F(Launcher, ReplacementCopiesItselfOverTheLauncherAndStartsIt) {
  install_client();
  write(install / "zelk.exe", "old launcher");
  fs::copy_file(ZELK_EXE, install / "zelk.exe.n.exe");
  std::string args = LINK + " -background";
  EXPECT_EQ(0, run(install / "zelk.exe.n.exe", args));
  std::vector<EngineCall> c = wait_for_calls(1);
  ASSERT_EQ(1u, c.size());
  EXPECT_EQ(args, c[0].command_line);
  EXPECT_EQ(read(ZELK_EXE), read(install / "zelk.exe"));
  // The started launcher removed the leftover before it loaded the engine.
  EXPECT_FALSE(fs::exists(install / "zelk.exe.n.exe"));
}

TEST_F(Launcher, ReplacementWaitsWhileTheTargetIsBusy) {
  install_client();
  write(install / "zelk.exe", "old launcher");
  fs::copy_file(ZELK_EXE, install / "zelk.exe.n.exe");
  // Busy for the whole few seconds of waiting: nothing is copied or started, and the user is
  // told which file is held (exit code 1).
  OsFile busy = os_open_w(w(wide(install / "zelk.exe")), OS_READ | OS_SHARE_READ);
  ASSERT_NE(OS_NO_FILE, busy);
  EXPECT_EQ(1, run(install / "zelk.exe.n.exe", "x"));
  EXPECT_NE(std::string::npos, read(output).find("正被其他程序使用")) << read(output);
  EXPECT_NE(std::string::npos, read(output).find("zelk.exe")) << read(output);
  EXPECT_EQ("old launcher", read(install / "zelk.exe"));
  EXPECT_FALSE(fs::exists(install / "zelk.exe.zelk-new"));
  // Busy for the first attempts only: the old launcher lets go while the replacement
  // retries, and the copy then goes through.
  std::thread release([&] {
    os_sleep(300);
    os_close(busy);
  });
  EXPECT_EQ(0, run(install / "zelk.exe.n.exe", "second"));
  release.join();
  std::vector<EngineCall> c = wait_for_calls(1);
  ASSERT_EQ(1u, c.size());
  EXPECT_EQ("second", c[0].command_line);
  EXPECT_EQ(read(ZELK_EXE), read(install / "zelk.exe"));
}

// The old launcher holds the launcher mutex while it ends, or its file is read-only: the
// replacement waits for the one and clears the other, and the client is reached each time.
TEST_F(Launcher, ReplacementReachesTheClientPastAHeldMutexAndAReadOnlyLauncher) {
  struct Case {
    const char* what;
    bool hold_mutex;
    bool read_only;
  } cases[] = {{"mutex held for 0.5 s", true, false}, {"read-only zelk.exe", false, true}};
  size_t reached = 0;
  for (const Case& k : cases) {
    install_client();
    write(install / "zelk.exe", "old launcher");
    if (k.read_only) fs::permissions(install / "zelk.exe", fs::perms::owner_write, fs::perm_options::remove);
    fs::copy_file(ZELK_EXE, install / "zelk.exe.n.exe", fs::copy_options::overwrite_existing);
    intptr_t mutex = k.hold_mutex ? hold_mutex(u"Global\\ZELK_L") : 0;
    std::thread release([&] {
      if (!mutex) return;
      os_sleep(500);
      os_mutex_close(mutex);
    });
    EXPECT_EQ(0, run(install / "zelk.exe.n.exe", k.what)) << k.what << ": " << read(output);
    release.join();
    std::vector<EngineCall> c = wait_for_calls(++reached);
    ASSERT_EQ(reached, c.size()) << k.what << ": " << read(output);
    EXPECT_EQ(k.what, c.back().command_line);
    EXPECT_EQ(read(ZELK_EXE), read(install / "zelk.exe")) << k.what;
    EXPECT_FALSE(fs::exists(install / "zelk.exe.n.exe")) << k.what;
  }
}

// A process killed in the middle of a copy leaves its new copies: the next start removes
// them, also the new copy of the replacement that the update was writing when no later
// release brings a new launcher.
TEST_F(Launcher, TheLeftoversOfACutReplacementGoAtTheNextStart) {
  install_client();
  const char* leftovers[] = {"zelk.exe.n.exe", "zelk.exe.zelk-new", "zelk.exe.n.exe.zelk-new"};
  for (const char* name : leftovers) write(install / name, "cut short");
  EXPECT_EQ(0, run(install / "zelk.exe", "next"));
  ASSERT_EQ(1u, wait_for_calls(1).size());
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(install / name)) << name;
}

TEST_F(Launcher, CopyElsewhereInstallsItselfAndHandsOver) {
  fs::create_directories(install);
  fs::copy_file(ENGINE_DLL, install / "zelken.dll");
  fs::create_directories(root / "downloads");
  fs::copy_file(ZELK_EXE, root / "downloads" / "zelk.exe");
  EXPECT_EQ(0, run(root / "downloads" / "zelk.exe", LINK));
  std::vector<EngineCall> c = wait_for_calls(1);
  ASSERT_EQ(1u, c.size());
  // Not installed yet: the installation (its dialog accepted as it stands) appends options.
  EXPECT_EQ(LINK + " -shortcut 1 -autostart 1", c[0].command_line);
  EXPECT_EQ(read(ZELK_EXE), read(install / "zelk.exe"));
  EXPECT_TRUE(fs::exists(install / "uiconfig.xml"));  // written by the engine
}

// A profile folder whose name code page 936 cannot hold (Korean, an emoji): the update
// reaches it through the folder's short name, so the client installs, updates and starts;
// where the volume keeps no short name the user is told why before any installation.
TEST_F(Launcher, AProfileOutsideTheCodePageGoesByItsShortNameOrIsToldWhy) {
  struct Case {
    const char* name;
    const char* short_name;  // nullptr: none
  } cases[] = {{"김", "KIM~1"}, {"\xF0\x9F\x98\x80", "SMILE~1"}, {"김 철수", nullptr}};
  for (const Case& k : cases) {
    profile = root / fs::u8path(k.name);
    install = profile / "zelk";
    fs::create_directories(profile);
    if (k.short_name) {
      std::error_code ec;
      fs::create_directory_symlink(profile.filename(), root / k.short_name, ec);
      if (ec) GTEST_SKIP() << "no symbolic links here";
    }
    os_setenv("USERPROFILE", profile.u8string().c_str());
    fs::remove_all(log);
    fs::create_directories(root / "downloads");
    fs::copy_file(ZELK_EXE, root / "downloads" / "zelk.exe", fs::copy_options::overwrite_existing);
    if (!k.short_name) {
      EXPECT_EQ(1, run(root / "downloads" / "zelk.exe", LINK)) << k.name;
      EXPECT_NE(std::string::npos, read(output).find("系统代码页无法表示")) << read(output);
      EXPECT_NE(std::string::npos, read(output).find(k.name)) << read(output);
      EXPECT_FALSE(fs::exists(install)) << k.name;
      EXPECT_TRUE(calls().empty()) << k.name;
      continue;
    }
    fs::create_directories(install);
    fs::copy_file(ENGINE_DLL, install / "zelken.dll");
    EXPECT_EQ(0, run(root / "downloads" / "zelk.exe", LINK)) << k.name;
    std::vector<EngineCall> c = wait_for_calls(1);
    ASSERT_EQ(1u, c.size()) << k.name << ": " << read(output);
    EXPECT_EQ(LINK + " -shortcut 1 -autostart 1", c[0].command_line);
    // The update wrote its manifest into the profile's own folder, not under question marks.
    EXPECT_TRUE(fs::exists(install / "resources.dat")) << k.name;
    EXPECT_FALSE(fs::exists(root / "?")) << k.name;
    // The next start finds it installed and up to date.
    EXPECT_EQ(0, run(install / "zelk.exe", "again")) << k.name;
    c = wait_for_calls(2);
    ASSERT_EQ(2u, c.size()) << k.name << ": " << read(output);
    EXPECT_EQ("again", c[1].command_line);
  }
}

// A profile folder whose install paths would not fit 260 units is refused with a message and
// exit code 1: nothing is installed under a cut name.
TEST_F(Launcher, AProfileFolderTooLongIsRefusedWithAMessage) {
  fs::path deep = profile / std::string(240, 'p');
  os_setenv("USERPROFILE", deep.u8string().c_str());
  fs::create_directories(root / "downloads");
  fs::copy_file(ZELK_EXE, root / "downloads" / "zelk.exe");
  EXPECT_EQ(1, run(root / "downloads" / "zelk.exe", LINK));
  EXPECT_NE(std::string::npos, read(output).find("用户文件夹的路径太长")) << read(output);
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_TRUE(calls().empty());
}

TEST_F(Launcher, CopyElsewhereCreatesTheInstallFolder) {
  fs::create_directories(root / "downloads");
  fs::copy_file(ZELK_EXE, root / "downloads" / "zelk.exe");
  EXPECT_EQ(0, run(root / "downloads" / "zelk.exe", ""));
  // The installed copy runs, but no engine is there yet.
  EXPECT_TRUE(wait_for_output("登录失败，请稍后再试.."));
  EXPECT_EQ(read(ZELK_EXE), read(install / "zelk.exe"));
}

TEST_F(Launcher, CopyElsewhereStartsTheInstalledCopyWithoutReplacingIt) {
  install_client();
  fs::create_directories(root / "downloads");
  write(root / "downloads" / "zelk.exe", read(ZELK_EXE) + "different");
  fs::permissions(root / "downloads" / "zelk.exe", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(0, run(root / "downloads" / "zelk.exe", "-background"));
  std::vector<EngineCall> c = wait_for_calls(1);
  ASSERT_EQ(1u, c.size());
  EXPECT_EQ("-background", c[0].command_line);
  EXPECT_EQ(read(ZELK_EXE), read(install / "zelk.exe"));
}

TEST_F(Launcher, ProfileThroughASymbolicLinkHandsOverOnce) {
  fs::path real = root / "real-home";
  fs::create_directories(real);
  std::error_code ec;
  fs::create_directory_symlink(real, root / "link-home", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  profile = root / "link-home";
  install = profile / "zelk";
  os_setenv("USERPROFILE", profile.u8string().c_str());
  install_client();
  // Started by its path through the link it is the installed copy; by its real path it is
  // another copy and hands over, once, to the path through the link.
  EXPECT_EQ(0, run(install / "zelk.exe", "first"));
  EXPECT_EQ(0, run(real / "zelk" / "zelk.exe", "second"));
  std::vector<EngineCall> c = wait_for_calls(2);
  ASSERT_EQ(2u, c.size());
  EXPECT_EQ("first", c[0].command_line);
  EXPECT_EQ("second", c[1].command_line);
}

TEST_F(Launcher, SecondLauncherGivesWayWhileTheLauncherMutexIsHeld) {
  install_client();
  intptr_t held = hold_mutex(u"Global\\ZELK_L");
  EXPECT_EQ(0, run(install / "zelk.exe", LINK));
  EXPECT_TRUE(calls().empty());
  os_mutex_close(held);
}

TEST_F(Launcher, ClientWithoutLauncherMutexMeansGiveWay) {
  install_client();
  intptr_t held = hold_mutex(u"Global\\ZELK");
  EXPECT_EQ(0, run(install / "zelk.exe", LINK));
  EXPECT_TRUE(calls().empty());
  os_mutex_close(held);
}

TEST_F(Launcher, LauncherStartedWhileAClientRunsCallsItsOwnEngineUnparsed) {
  install_client();
  fs::remove(install / "uiconfig.xml");
  fs::path release = root / "let-the-client-end";
  os_setenv("ZELK_ENGINE_HOLD", release.u8string().c_str());
  // The first launcher installs, updates and keeps its client running.
  start(install / "zelk.exe", "-background");
  ASSERT_EQ(1u, wait_for_calls(1).size());
  // The second one goes straight to its own engine_start with its text as received.
  int second_code = -1;
  std::string args = "-background " + LINK + " -autostart 1";
  std::thread second([&] { second_code = run(install / "zelk.exe", args); });
  std::vector<EngineCall> c = wait_for_calls(2);
  write(release, "go");
  second.join();
  EXPECT_EQ(0, second_code);
  ASSERT_EQ(2u, c.size());
  EXPECT_EQ("-background -shortcut 1 -autostart 1", c[0].command_line);
  EXPECT_EQ("0", c[0].show);
  EXPECT_EQ(args, c[1].command_line);
  EXPECT_EQ("1", c[1].show);  // -background was not read
}

TEST_F(Launcher, NoEngineLibrary) {
  install_client(nullptr);
  EXPECT_EQ(1, run(install / "zelk.exe", ""));
  EXPECT_NE(std::string::npos, read(output).find("登录失败，请稍后再试.."));
}

TEST_F(Launcher, NoEntryPointUnderEitherName) {
  install_client(ENGINE_NO_ENTRY_DLL);
  EXPECT_EQ(1, run(install / "zelk.exe", ""));
  EXPECT_NE(std::string::npos, read(output).find(std::string("请访问") + HOME_URL + "下载新版本客户端"));
  EXPECT_TRUE(calls().empty());
}

TEST_F(Launcher, EntryPointUnderItsSecondName) {
  install_client(ENGINE_SECOND_NAME_DLL);
  EXPECT_EQ(0, run(install / "zelk.exe", ""));
  std::vector<EngineCall> c = calls();
  ASSERT_EQ(1u, c.size());
  EXPECT_EQ("_Z12engine_startv", c[0].entry);
}

TEST_F(Launcher, EngineFailureShowsTheThreeLineMessageAndEndsWithZero) {
  install_client();
  os_setenv("ZELK_ENGINE_RESULT", "5");
  EXPECT_EQ(0, run(install / "zelk.exe", ""));
  std::string shown = read(output);
  // The three lines, each as it stands, in their order.
  size_t first = shown.find("泽客启动失败。");
  size_t second = shown.find("请确认上一次运行结束时泽客客户端或播放器程序已成功退出。");
  size_t third = shown.find("如仍有疑问，请访问 " + std::string(HELP_URL) + " 以获得更多帮助。");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  ASSERT_NE(std::string::npos, third);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  ASSERT_EQ(1u, calls().size());
}

TEST_F(Launcher, AppendedOptionsInTheirOrder) {
  install_client(ENGINE_DLL, false);
  EXPECT_EQ(0, run(install / "zelk.exe", LINK + " -hasautoun 1"));
  install_client(ENGINE_DLL, false);
  // An empty command line gets the appended options alone, each starting with a blank.
  EXPECT_EQ(0, run(install / "zelk.exe", ""));
  // With -autostart the marker is not looked at and nothing is appended.
  install_client(ENGINE_DLL, false);
  EXPECT_EQ(0, run(install / "zelk.exe", "-autostart 1 " + LINK));
  std::vector<EngineCall> c = calls();
  ASSERT_EQ(3u, c.size());
  // -autounin needs the user's choice of "only this download" as well, which the
  // accepted defaults do not make.
  EXPECT_EQ(LINK + " -hasautoun 1 -shortcut 1 -autostart 1", c[0].command_line);
  EXPECT_EQ(" -shortcut 1 -autostart 1", c[1].command_line);
  EXPECT_EQ("-autostart 1 " + LINK, c[2].command_line);
}

TEST_F(Launcher, WithoutAProfileNothingHappens) {
  install_client();
  os_setenv("USERPROFILE", nullptr);
  os_setenv("HOME", nullptr);
  EXPECT_EQ(0, run(install / "zelk.exe", LINK));
  EXPECT_TRUE(calls().empty());
}

TEST_F(Launcher, OemInstallationAppendsTheDownloadPathFirst) {
  install_client(ENGINE_DLL, false);
  HostFields host;
  host.picture = make_bmp(BmpFields());
  write(root / "host.exe", make_host(host));
  fs::create_directories(root / "drive-d");
  os_setenv("ZELK_DRIVES", ("D=fixed,1000000:" + (root / "drive-d").u8string()).c_str());
  std::string args = LINK + " -oem \"" + (root / "host.exe").u8string() + "\" -aaoffset 64";
  EXPECT_EQ(0, run(install / "zelk.exe", args));
  std::vector<EngineCall> c = calls();
  ASSERT_EQ(1u, c.size());
  // The proposed path D:\我的下载\ab (the link's name) as letter pairs of its code page 936
  // bytes, before the other appended options.
  std::string gbk = "D:\\\xCE\xD2\xB5\xC4\xCF\xC2\xD4\xD8\\ab", pairs;
  for (unsigned char b : gbk) {
    pairs += (char)('a' + (b >> 4));
    pairs += (char)('a' + (b & 15));
  }
  std::string expected = args + " -fullpath " + pairs + " -shortcut ";
  EXPECT_EQ(expected, c[0].command_line.substr(0, expected.size())) << read(output);
  EXPECT_NE(std::string::npos, c[0].command_line.find(" -autostart ", expected.size()));
  EXPECT_TRUE(fs::is_directory(root / "drive-d" / fs::u8path("我的下载")));
  // The update dialog waited for the update before the hand-off.
  EXPECT_NE(std::string::npos, read(root / "server.log").find("version client="));
  os_setenv("ZELK_DRIVES", nullptr);
}

// A page's link with options in it, put in for "%1" of the handler's command: nothing in it
// brands, hides or installs the client, the engine gets it as one word, and the handler is
// registered for the installed launcher.
TEST_F(Launcher, AHostileLinkIsOneLinkForTheLauncherAndTheEngine) {
  HostFields host;
  host.picture = make_bmp(BmpFields());
  write(root / "host.exe", make_host(host));
  std::string options = " -oem \"" + (root / "host.exe").u8string() + "\" -aaoffset 64 -background -hasks 0 -autostart 1";
  std::string link = LINK + "/\"" + options + " \"";
  std::string one_word = link;
  for (size_t at; (at = one_word.find('"')) != std::string::npos;) one_word.replace(at, 1, "%22");
  for (size_t at; (at = one_word.find('\\')) != std::string::npos;) one_word.replace(at, 1, "%5C");
  install_client();
  EXPECT_EQ(0, run(install / "zelk.exe", "\"" + link + "\""));
  // Not installed: the installation is not skipped, and it is the plain one (no -fullpath).
  install_client(ENGINE_DLL, false);
  EXPECT_EQ(0, run(install / "zelk.exe", "\"" + link + "\""));
  std::vector<EngineCall> c = calls();
  ASSERT_EQ(2u, c.size());
  EXPECT_EQ("\"" + one_word + "\"", c[0].command_line);
  EXPECT_EQ("1", c[0].show);
  EXPECT_EQ("\"" + one_word + "\" -shortcut 1 -autostart 1", c[1].command_line);
  EXPECT_EQ("1", c[1].show);
  // The handler names the installed launcher; the store lies in the profile.
  std::string registry = read(profile / ".zelk" / "registry");
  std::string launcher = (install / "zelk.exe").u8string();  // in the form the program writes paths
  for (char& ch : launcher)
    if (ch == '/') ch = '\\';
  std::string command = "\"" + launcher + "\" \"%1\"";
  std::string hex;
  for (unsigned char b : command) {
    char pair[8];
    std::snprintf(pair, sizeof pair, "%02x00", b);
    hex += pair;
  }
  EXPECT_NE(std::string::npos, registry.find("\\shell\\open\\command\t\t1\t" + hex + "0000\n")) << registry;
}
