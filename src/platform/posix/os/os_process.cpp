// Processes on Linux: the own module path, the command-line text, the environment, process
// creation with the Windows command-line rules, threads and the process exit.
//
// Command-line text. A Windows process sees one text; a Linux process sees argv. The text
// crosses exec twice: split by the Windows rules into argv (so programs of other kinds see
// sensible words), and whole in the environment variable ZELK_COMMAND_LINE. The child takes
// the whole text only when it splits into exactly its argv, so a value left over from some
// other parent is never believed; otherwise it quotes its argv back into a text that splits
// into exactly that argv, except for one word after the program that is no option, which is
// written as a link handler's command writes its link.
#include "os_process.h"
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "os_text.h"
#include "posix_text.h"

extern char** environ;

namespace {

const char COMMAND_LINE_VAR[] = "ZELK_COMMAND_LINE";

std::u16string utf8_to_u16(const char* s) {
  size_t cap = std::strlen(s) + 1;  // UTF-16 never needs more units than UTF-8 has bytes
  std::u16string out(cap, u'\0');
  size_t n = posix_utf8_to_text16(&out[0], cap, s);
  out.resize(n);
  return out;
}

std::string u16_to_utf8(const wchar16* s) {
  size_t len = 0;
  while (s[len]) len++;
  std::string out(len * 3 + 1, '\0');
  size_t n = posix_text16_to_utf8(&out[0], out.size(), s);
  out.resize(n);
  return out;
}

std::u16string quoted(const std::u16string& word, bool program) {
  std::u16string out(word.size() * 2 + 3, u'\0');
  size_t n = program ? posix_quote_program_word(&out[0], out.size(), word.c_str())
                     : os_quote_word(&out[0], out.size(), word.c_str());
  out.resize(n);
  return out;
}

std::vector<std::string> own_argv() {
  std::vector<std::string> args;
  FILE* f = fopen("/proc/self/cmdline", "rbe");
  if (!f) return args;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  size_t start = 0;
  for (size_t i = 0; i < all.size(); i++)
    if (all[i] == 0) {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  return args;
}

std::u16string build_full_command_line() {
  std::vector<std::string> args = own_argv();
  const char* raw = getenv(COMMAND_LINE_VAR);
  if (raw) {
    std::u16string text = utf8_to_u16(raw);
    int count = 0;
    wchar16** words = os_split_command_line(text.c_str(), &count);
    bool same = words && (size_t)count == args.size();
    for (int i = 0; same && i < count; i++) same = utf8_to_u16(args[(size_t)i].c_str()) == words[i];
    os_free_argv(words);
    if (same) return text;
  }
  if (args.empty()) return std::u16string();
  std::u16string text = quoted(utf8_to_u16(args[0].c_str()), true);
  // One word after the program that is no option is what a link handler passes (a desktop
  // entry's %u): it is written as the Windows handler's command writes its "%1", between two
  // quotation marks as it is, which the launcher reads back as that one word whatever it
  // holds.
  if (args.size() == 2 && args[1][0] != '-') return text + u" \"" + utf8_to_u16(args[1].c_str()) + u"\"";
  for (size_t i = 1; i < args.size(); i++) text += u" " + quoted(utf8_to_u16(args[i].c_str()), false);
  return text;
}

std::once_flag command_line_once;
const wchar16* command_line_text = u"";

// A Linux path in the form the program compares and builds paths in: absolute, without
// "." or ".." or doubled separators, and with backslashes.
int windows_form(const char* kernel_path, wchar16* out, size_t cap) {
  char norm[POSIX_PATH_BYTES];
  if (posix_path_normalise(kernel_path, norm) != 0) return -1;
  size_t n = posix_path_to_w(out, cap, norm);
  return n > 0 && n + 1 < cap ? (int)n : -1;
}

} // namespace

void* os_module_instance() {
  static char instance_marker;
  return &instance_marker;
}

// The path the program was started by, as Windows reports it: the name given to exec, not
// the target of symbolic links, so that a launcher started as USERPROFILE\zelk\zelk.exe
// finds itself there even when the profile folder is reached through a link.
size_t os_module_path_w(wchar16* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = 0;
  const char* exec_name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  char buf[POSIX_PATH_BYTES];
  if (!exec_name || std::strncmp(exec_name, "/proc/", 6) == 0) {
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return 0;
    buf[n] = 0;
    exec_name = buf;
  }
  int n = windows_form(exec_name, out, cap);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  return (size_t)n;
}

const wchar16* os_command_line_w() {
  std::call_once(command_line_once, [] {
    std::u16string full = build_full_command_line();
    const wchar16* rest = posix_after_program_word(full.c_str());
    size_t len = full.size() - (size_t)(rest - full.c_str());
    // Kept for the life of the process.
    wchar16* kept = new wchar16[len + 1];
    std::memcpy(kept, rest, len * sizeof(wchar16));
    kept[len] = 0;
    command_line_text = kept;
  });
  return command_line_text;
}

int os_getenv_w(const wchar16* name, wchar16* out, size_t cap) {
  if (!name || !out || cap == 0) return -1;
  out[0] = 0;
  std::string key = u16_to_utf8(name);
  const char* value = getenv(key.c_str());
  bool profile = key == "USERPROFILE";
  if (!value && profile) value = getenv("HOME");
  if (!value) return -1;
  if (profile && *value) {
    // The profile folder is a path: hand it over in the program's form (see windows_form)
    // so that paths built from it compare equal with the module path.
    char k[POSIX_PATH_BYTES];
    std::u16string w = utf8_to_u16(value);
    if (posix_path_from_w(w.c_str(), k) == 0) {
      wchar16 form[POSIX_PATH_BYTES];
      if (windows_form(k, form, POSIX_PATH_BYTES) > 0) {
        size_t i = 0;
        for (; i + 1 < cap && form[i]; i++) out[i] = form[i];
        out[i] = 0;
        return (int)i;
      }
    }
  }
  return (int)posix_utf8_to_text16(out, cap, value);
}

int os_getenv(const char* name, char* out, size_t cap) {
  if (!name || !out || cap == 0) return -1;
  wchar16 wname[256];
  wchar16 wvalue[32768];
  os_acp_to_text16(wname, 256, name);
  if (os_getenv_w(wname, wvalue, 32768) < 0) {
    out[0] = 0;
    return -1;
  }
  return (int)os_text16_to_acp(out, cap, wvalue);
}

int os_setenv(const char* name, const char* value) {
  if (!name || !*name) return -1;
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0 ? 0 : -1;
}

namespace {

// Starts the program; with output, the child's standard output and error go to that file.
int spawn(const wchar16* path, const wchar16* command_line, const char* output, pid_t* pid) {
  char kpath[POSIX_PATH_BYTES];
  if (posix_path_from_w(path, kpath) != 0) return -1;
  // Windows has no execute permission: any program file may be started. A program that was
  // written as a plain file (the update writes rw-r--r--, as every file) gets the execute
  // bits that match its read bits first.
  struct stat st;
  if (stat(kpath, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0)
    chmod(kpath, st.st_mode | ((st.st_mode & 0444) >> 2));
  if (!command_line) command_line = u"";
  int count = 0;
  wchar16** words = os_split_command_line(command_line, &count);
  if (!words) return -1;
  std::vector<std::string> arg_text;
  for (int i = 0; i < count; i++) arg_text.push_back(u16_to_utf8(words[i]));
  os_free_argv(words);
  if (arg_text.empty()) arg_text.push_back(kpath);
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  std::string whole = std::string(COMMAND_LINE_VAR) + "=" + u16_to_utf8(command_line);
  std::vector<char*> envp;
  size_t prefix = sizeof COMMAND_LINE_VAR;  // name and '='
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, COMMAND_LINE_VAR, prefix - 1) != 0 || (*e)[prefix - 1] != '=') envp.push_back(*e);
  envp.push_back(&whole[0]);
  envp.push_back(nullptr);

  // Every descriptor of ours is close-on-exec, so the child inherits none; it starts with
  // an empty signal mask and the usual signal dispositions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  int rc = posix_spawn(pid, kpath, &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

} // namespace

int os_create_process_w(const wchar16* path, const wchar16* command_line) {
  pid_t pid;
  // The child is neither waited for nor watched, as on Windows.
  return spawn(path, command_line, nullptr, &pid);
}

OsProcess os_start_process_w(const wchar16* path, const wchar16* command_line, const wchar16* output_path) {
  char output[POSIX_PATH_BYTES];
  if (output_path && posix_path_from_w(output_path, output) != 0) return 0;
  pid_t pid;
  if (spawn(path, command_line, output_path ? output : nullptr, &pid) != 0) return 0;
  return (OsProcess)pid;
}

int os_wait_process(OsProcess process, uint32_t max_ms, int* exit_code) {
  pid_t pid = (pid_t)process;
  // Real time, whatever clock is installed: another process is at work.
  for (uint32_t waited = 0;; waited += 2) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return 0;
    }
    if (done < 0 && errno != EINTR) {
      if (exit_code) *exit_code = -1;
      return 0;
    }
    if (waited >= max_ms) return 1;
    usleep(2000);
  }
}

void os_end_process(OsProcess process) {
  pid_t pid = (pid_t)process;
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int os_run_process_w(const wchar16* path, const wchar16* command_line, const wchar16* output_path,
                     uint32_t max_ms, int* exit_code) {
  OsProcess p = os_start_process_w(path, command_line, output_path);
  if (!p) return -1;
  if (os_wait_process(p, max_ms, exit_code) == 0) return 0;
  os_end_process(p);
  return 1;
}

int os_watch_descendants() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : -1; }

// Ends the children, again and again: an ended child's own children come to us next.
void os_end_descendants() {
  for (int round = 0; round < 50; round++) {
    std::vector<pid_t> children;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)getpid(), (int)getpid());
    FILE* f = fopen(path, "re");
    if (f) {
      int pid;
      while (fscanf(f, "%d", &pid) == 1) children.push_back((pid_t)pid);
      fclose(f);
    }
    if (children.empty()) return;
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

void os_exit(int code) {
  // Like ExitProcess: the other threads are not asked to stop and no destructor of static
  // records runs under their feet; buffered output is written first.
  fflush(nullptr);
  _exit(code);
}

namespace {
struct ThreadStart {
  int (*body)(void*);
  void* arg;
};
void* thread_trampoline(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.body(start.arg);
  return nullptr;
}
} // namespace

int os_thread_start(int (*body)(void* arg), void* arg) {
  if (!body) return -1;
  ThreadStart* start = new ThreadStart{body, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return -1;
  }
  return 0;
}

uint32_t os_thread_id() { return (uint32_t)syscall(SYS_gettid); }

uint64_t os_resident_bytes() {
  // The second field of statm is the resident set, in pages.
  FILE* f = fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  int got = fscanf(f, "%llu %llu", &size, &resident);
  fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  return got == 2 && page > 0 ? (uint64_t)resident * (uint64_t)page : 0;
}
