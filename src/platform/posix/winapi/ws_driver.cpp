// The UI driver inside the window system: reads scripts (ZELK_UI_SCRIPT or the tests'),
// plays one step whenever a thread's queue is idle, answers modal questions, and keeps the
// records of what was shown. Message boxes live here too, since they are all answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include "os_clock.h"
#include "ws_driver.h"
#include "ws_internal.h"

namespace ws {

namespace {

struct Target {
  enum Kind { by_active, by_id, by_text, by_point } kind = by_active;
  int id = 0;
  Text text;
  POINT pt{0, 0};
};

enum class Op { wait, click, dblclick, rclick, down, up, move, key, type, settext, tray, minimize,
                close, answer, menu, save, shot, session_end, taskbar_restart, call };

struct Step {
  Op op;
  Target target;
  std::string word;   // key name, tray action, answer, menu choice, path
  Text text;
  int number = 0;
  bool started = false;
  uint32_t deadline = 0;
  void (*fn)(void*) = nullptr;
  void* context = nullptr;
  std::string source;
};

struct DriverState {
  std::deque<Step> steps;
  std::vector<WsMessageBox> boxes;
  std::vector<WsShellCall> shell_calls;
  std::vector<WsMenuShown> menus;
  std::vector<WsSaveDialog> saves;
  bool reports = true;
  bool env_read = false;
};

DriverState& state() {
  static DriverState* s = new DriverState;
  return *s;
}

void read_environment_script();

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Splits a step into words; a quoted word keeps its blanks ("" inside stands for ").
std::vector<std::string> words_of(const std::string& line, std::vector<bool>* quoted) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= line.size()) break;
    std::string w;
    bool q = false;
    if (line[i] == '"') {
      q = true;
      i++;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            w += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        w += line[i++];
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
    }
    out.push_back(w);
    quoted->push_back(q);
  }
  return out;
}

bool parse_target(const std::string& w, bool quoted, Target* t) {
  if (quoted) {
    t->kind = Target::by_text;
    t->text = from_utf8(w);
    return true;
  }
  size_t comma = w.find(',');
  char* end = nullptr;
  if (comma != std::string::npos) {
    long x = strtol(w.c_str(), &end, 10);
    if (end != w.c_str() + comma) return false;
    long y = strtol(w.c_str() + comma + 1, &end, 10);
    if (*end) return false;
    t->kind = Target::by_point;
    t->pt = POINT{x, y};
    return true;
  }
  long id = strtol(w.c_str(), &end, 10);
  if (w.empty() || *end) return false;
  t->kind = Target::by_id;
  t->id = (int)id;
  return true;
}

int parse_step(const std::string& line, std::deque<Step>* out, std::string* error) {
  std::vector<bool> quoted;
  std::vector<std::string> w = words_of(line, &quoted);
  if (w.empty()) return 0;
  std::string verb = w[0];
  for (char& c : verb) c = (char)tolower((unsigned char)c);
  Step s;
  s.source = line;
  auto need = [&](size_t n) {
    if (w.size() < n) {
      *error = "step \"" + line + "\": missing argument";
      return false;
    }
    return true;
  };
  static const struct { const char* name; Op op; } mouse_ops[] = {
      {"click", Op::click}, {"dblclick", Op::dblclick}, {"rclick", Op::rclick},
      {"down", Op::down},   {"up", Op::up},             {"move", Op::move},
      {"minimize", Op::minimize}, {"close", Op::close}};
  for (const auto& m : mouse_ops) {
    if (verb == m.name) {
      s.op = m.op;
      if (w.size() > 1 && !parse_target(w[1], quoted[1], &s.target)) {
        *error = "step \"" + line + "\": bad target";
        return -1;
      }
      out->push_back(s);
      return 0;
    }
  }
  if (verb == "wait") {
    if (!need(2)) return -1;
    s.op = Op::wait;
    s.number = atoi(w[1].c_str());
  } else if (verb == "key") {
    if (!need(2)) return -1;
    s.op = Op::key;
    s.word = w[1];
    if (w.size() > 2 && !parse_target(w[2], quoted[2], &s.target)) {
      *error = "step \"" + line + "\": bad target";
      return -1;
    }
  } else if (verb == "type") {
    if (!need(2)) return -1;
    s.op = Op::type;
    std::string rest = trim(line.substr(line.find(w[0]) + w[0].size()));
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = w[1];
    s.text = from_utf8(rest);
  } else if (verb == "settext") {
    if (!need(3)) return -1;
    s.op = Op::settext;
    if (!parse_target(w[1], quoted[1], &s.target)) {
      *error = "step \"" + line + "\": bad target";
      return -1;
    }
    s.text = from_utf8(w[2]);
  } else if (verb == "tray") {
    if (!need(2)) return -1;
    s.op = Op::tray;
    s.word = w[1];
  } else if (verb == "answer") {
    if (!need(2)) return -1;
    s.op = Op::answer;
    s.word = w[1];
    for (char& c : s.word) c = (char)tolower((unsigned char)c);
  } else if (verb == "menu") {
    if (!need(2)) return -1;
    s.op = Op::menu;
    s.word = w[1];
    if (quoted[1]) s.text = from_utf8(w[1]), s.number = -1;
    else if (w[1] == "none") s.number = 0;
    else s.number = atoi(w[1].c_str());
  } else if (verb == "save") {
    if (!need(2)) return -1;
    s.op = Op::save;
    s.word = (w[1] == "cancel" && !quoted[1]) ? "" : w[1];
    s.number = s.word.empty() ? 0 : 1;
  } else if (verb == "shot") {
    if (!need(2)) return -1;
    s.op = Op::shot;
    s.word = w[1];
  } else if (verb == "session" || verb == "taskbar") {
    if (!need(2)) return -1;
    const bool session = verb == "session";
    if (w[1] != (session ? "end" : "restart")) {
      *error = "step \"" + line + "\": " + (session ? "only \"session end\"" : "only \"taskbar restart\"");
      return -1;
    }
    s.op = session ? Op::session_end : Op::taskbar_restart;
  } else {
    *error = "unknown step \"" + line + "\"";
    return -1;
  }
  out->push_back(s);
  return 0;
}

int parse_script(const char* text, std::deque<Step>* out, std::string* error) {
  std::string all = text ? text : "";
  std::string line;
  bool in_quote = false;
  auto flush = [&]() {
    std::string t = trim(line);
    line.clear();
    if (t.empty() || t[0] == '#') return 0;
    return parse_step(t, out, error);
  };
  for (char c : all) {
    if (c == '"') in_quote = !in_quote;
    if (!in_quote && (c == ';' || c == '\n')) {
      if (flush() != 0) return -1;
      continue;
    }
    line += c;
  }
  return flush();
}

// The window a step acts on.
HWND find_by_id(HWND root, int id) {
  Window* w = window(root);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = window(c);
    if (cw && cw->id == id) return c;
  }
  for (HWND c : w->children)
    if (HWND h = find_by_id(c, id)) return h;
  return nullptr;
}

HWND find_by_text(const Text& t) {
  std::vector<HWND> tops = top_level_windows();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    std::vector<HWND> stack{*it};
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      Window* w = window(h);
      if (!w) continue;
      if (w->text == t && IsWindowVisible(h)) return h;
      for (HWND c : w->children) stack.push_back(c);
    }
  }
  return nullptr;
}

HWND main_window() {
  HWND a = GetForegroundWindow();
  if (a && IsWindowVisible(a)) return a;
  std::vector<HWND> tops = top_level_windows();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if (IsWindowVisible(*it)) return *it;
  return tops.empty() ? nullptr : tops.back();
}

HWND resolve(const Target& t) {
  switch (t.kind) {
    case Target::by_active: return main_window();
    case Target::by_id: {
      HWND m = main_window();
      return m ? find_by_id(m, t.id) : nullptr;
    }
    case Target::by_text: return find_by_text(t.text);
    case Target::by_point: return WindowFromPoint(t.pt);
  }
  return nullptr;
}

POINT point_of(const Target& t, HWND h) {
  if (t.kind == Target::by_point) return t.pt;
  RECT r{};
  GetWindowRect(h, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

struct KeyName { const char* name; UINT vk; };
const KeyName key_names[] = {
    {"ESCAPE", VK_ESCAPE}, {"ESC", VK_ESCAPE}, {"RETURN", VK_RETURN}, {"ENTER", VK_RETURN},
    {"TAB", VK_TAB},       {"SPACE", VK_SPACE}, {"BACK", VK_BACK},    {"BACKSPACE", VK_BACK},
    {"DELETE", VK_DELETE}, {"LEFT", VK_LEFT},   {"RIGHT", VK_RIGHT},  {"UP", VK_UP},
    {"DOWN", VK_DOWN},     {"HOME", VK_HOME},   {"END", VK_END},      {"F1", VK_F1},
    {"F4", VK_F4},         {"F10", VK_F10}};

bool key_of(std::string name, UINT* vk, bool* alt) {
  for (char& c : name) c = (char)toupper((unsigned char)c);
  *alt = false;
  if (name.rfind("ALT+", 0) == 0) {
    *alt = true;
    name = name.substr(4);
  }
  for (const auto& k : key_names)
    if (name == k.name) {
      *vk = k.vk;
      return true;
    }
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
    *vk = (UINT)name[0];
    return true;
  }
  return false;
}

void report_unknown(const Step& s, const char* why) {
  driver_print("script: step \"" + s.source + "\" " + why);
}

void run_step(Step& s) {
  switch (s.op) {
    case Op::click:
    case Op::dblclick:
    case Op::rclick:
    case Op::down:
    case Op::up:
    case Op::move: {
      HWND h = resolve(s.target);
      if (!h && s.target.kind != Target::by_point) {
        report_unknown(s, "found no window");
        return;
      }
      POINT p = point_of(s.target, h);
      input_move(p);
      if (s.op == Op::click || s.op == Op::dblclick || s.op == Op::down) input_mouse(WM_LBUTTONDOWN, p, false);
      if (s.op == Op::click || s.op == Op::dblclick || s.op == Op::up) input_mouse(WM_LBUTTONUP, p, false);
      if (s.op == Op::dblclick) {
        input_mouse(WM_LBUTTONDOWN, p, true);
        input_mouse(WM_LBUTTONUP, p, false);
      }
      if (s.op == Op::rclick) {
        input_mouse(WM_RBUTTONDOWN, p, false);
        input_mouse(WM_RBUTTONUP, p, false);
      }
      return;
    }
    case Op::key: {
      UINT vk;
      bool alt;
      if (!key_of(s.word, &vk, &alt)) {
        report_unknown(s, "names no key");
        return;
      }
      HWND target = nullptr;
      if (s.target.kind != Target::by_active) {
        target = resolve(s.target);
        if (!target) {
          report_unknown(s, "found no window");
          return;
        }
      }
      input_key(vk, alt, target);
      return;
    }
    case Op::type:
      for (WCHAR c : s.text) input_char(c, nullptr);
      return;
    case Op::settext: {
      HWND h = resolve(s.target);
      if (!h) {
        report_unknown(s, "found no window");
        return;
      }
      SendMessageW(h, WM_SETTEXT, 0, (LPARAM)s.text.c_str());
      return;
    }
    case Op::tray: {
      std::vector<TrayIcon> icons;
      {
        Guard g(lock());
        icons = tray_icons();
      }
      if (icons.empty()) {
        report_unknown(s, "found no tray icon");
        return;
      }
      const TrayIcon& t = icons.back();
      if (!(t.flags & NIF_MESSAGE)) return;
      std::vector<UINT> seq;
      if (s.word == "click") seq = {WM_LBUTTONDOWN, WM_LBUTTONUP};
      else if (s.word == "dblclick") seq = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
      else if (s.word == "rclick") seq = {WM_RBUTTONDOWN, WM_RBUTTONUP};
      else {
        report_unknown(s, "names no tray action");
        return;
      }
      // The notification area reports the mouse to the icon's window as its callback
      // message, the mouse message in lParam and the icon id in wParam.
      for (UINT m : seq) PostMessageW(t.hwnd, t.callback, t.id, (LPARAM)m);
      return;
    }
    case Op::minimize:
    case Op::close: {
      HWND h = resolve(s.target);
      if (h) h = root_of(h);
      if (!h) {
        report_unknown(s, "found no window");
        return;
      }
      PostMessageW(h, WM_SYSCOMMAND, s.op == Op::minimize ? SC_MINIMIZE : SC_CLOSE, 0);
      return;
    }
    case Op::shot: {
      HWND h = main_window();
      if (!h || zelk_save_window_png(h, s.word.c_str()) != 0) report_unknown(s, "saved no picture");
      return;
    }
    case Op::session_end:
      driver_end_session();
      return;
    case Op::taskbar_restart:
      ws_restart_taskbar();
      return;
    case Op::call:
      s.fn(s.context);
      return;
    case Op::answer:
    case Op::menu:
    case Op::save:
      report_unknown(s, "was not asked for");
      return;
    case Op::wait:
      return;
  }
}

int map_answer(const std::string& word) {
  static const struct { const char* name; int id; } answers[] = {
      {"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT},   {"retry", IDRETRY},
      {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO},         {"close", IDCLOSE},
      {"help", IDHELP},     {"tryagain", IDTRYAGAIN}, {"continue", IDCONTINUE}};
  for (const auto& a : answers)
    if (word == a.name) return a.id;
  return 0;
}

const char* answer_name(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDTRYAGAIN: return "Try Again";
    case IDCONTINUE: return "Continue";
  }
  return "?";
}

std::vector<int> buttons_of(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
  }
  return {IDOK};
}

// Newlines inside a text become a visible "\n" so each report stays on one line.
std::string one_line(const Text& t) {
  std::string s = to_utf8(t), out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') continue;
    else out += c;
  }
  return out;
}

void read_environment_script() {
  DriverState& st = state();
  if (st.env_read) return;
  st.env_read = true;
  const char* env = getenv("ZELK_UI_SCRIPT");
  if (!env || !*env) return;
  std::string text = env;
  // "@path" names a file that holds the steps.
  if (text[0] == '@') {
    FILE* f = fopen(text.c_str() + 1, "rb");
    if (!f) {
      driver_print("ZELK_UI_SCRIPT: cannot read " + text.substr(1));
      return;
    }
    text.clear();
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    fclose(f);
  }
  std::string error;
  std::deque<Step> steps;
  if (parse_script(text.c_str(), &steps, &error) != 0) {
    driver_print("ZELK_UI_SCRIPT: " + error);
    return;
  }
  for (auto& s : steps) st.steps.push_back(s);
}

}  // namespace

void driver_print(const std::string& line) {
  {
    Guard g(lock());
    if (!state().reports) return;
  }
  fprintf(stderr, "zelk: %s\n", line.c_str());
  fflush(stderr);
}

bool driver_script_empty() {
  Guard g(lock());
  read_environment_script();
  return state().steps.empty();
}

bool driver_idle(void*, uint32_t* wait_ms) {
  Step step;
  {
    Guard g(lock());
    read_environment_script();
    DriverState& st = state();
    if (st.steps.empty()) return false;
    Step& head = st.steps.front();
    if (head.op == Op::wait) {
      uint32_t now = os_tick();
      if (!head.started) {
        head.started = true;
        head.deadline = now + (uint32_t)head.number;
      }
      int32_t left = (int32_t)(head.deadline - now);
      if (left > 0) {
        if ((uint32_t)left < *wait_ms) *wait_ms = (uint32_t)left;
        return false;
      }
      st.steps.pop_front();
      return true;
    }
    step = head;
    st.steps.pop_front();
  }
  run_step(step);
  return true;
}

int driver_answer_message_box(UINT type, int default_answer) {
  Guard g(lock());
  read_environment_script();
  DriverState& st = state();
  if (st.steps.empty() || st.steps.front().op != Op::answer) return default_answer;
  Step s = st.steps.front();
  st.steps.pop_front();
  int id = map_answer(s.word);
  for (int b : buttons_of(type))
    if (b == id) return id;
  g.unlock();
  report_unknown(s, "is not a button of the message box; its default button answers");
  return default_answer;
}

int driver_answer_menu(HMENU menu) {
  Guard g(lock());
  read_environment_script();
  DriverState& st = state();
  if (st.steps.empty() || st.steps.front().op != Op::menu) return -1;
  Step s = st.steps.front();
  st.steps.pop_front();
  if (s.number >= 0) return s.number;
  Menu* m = get<Menu>(menu);
  if (m)
    for (const MenuItem& item : m->items)
      if (item.text == s.text) return (int)item.id;
  return 0;
}

int driver_answer_save(Text* path) {
  Guard g(lock());
  read_environment_script();
  DriverState& st = state();
  if (st.steps.empty() || st.steps.front().op != Op::save) return -1;
  Step s = st.steps.front();
  st.steps.pop_front();
  if (!s.number) return 0;
  *path = from_utf8(s.word);
  return 1;
}

void record_shell_call(const WsShellCall& call) {
  Guard g(lock());
  state().shell_calls.push_back(call);
}
void record_menu(const WsMenuShown& m) {
  Guard g(lock());
  state().menus.push_back(m);
}
void record_save(const WsSaveDialog& s) {
  Guard g(lock());
  state().saves.push_back(s);
}

}  // namespace ws

using namespace ws;

void ws_shell_open_disabled(bool off);

// ---- Message boxes ------------------------------------------------------------------------------

// A message box has nobody to show it to: it is reported on one line, answered by the
// script or else by its default button, and recorded for tests.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::vector<int> buttons = buttons_of(type);
  size_t def = (type & MB_DEFMASK) >> 8;
  if (def >= buttons.size()) def = 0;
  int answer = driver_answer_message_box(type, buttons[def]);
  Text cap = caption ? Text(caption) : Text(u"错误");
  std::string names;
  for (int b : buttons) names += std::string(names.empty() ? "" : "/") + answer_name(b);
  driver_print("message box \"" + one_line(cap) + "\": " + one_line(text_of(text)) + " [" + names +
               "] -> " + answer_name(answer));
  {
    Guard g(lock());
    state().boxes.push_back(WsMessageBox{owner, cap, text_of(text), type, answer});
  }
  return answer;
}

namespace {
Text from_gbk(const char* s) {
  if (!s) return Text();
  Text out;
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  if (cd == (iconv_t)-1) return from_utf8(s);
  size_t in_left = strlen(s);
  std::vector<char> buf(in_left * 4 + 8);
  char* in = const_cast<char*>(s);
  char* o = buf.data();
  size_t out_left = buf.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &o, &out_left) == (size_t)-1) {
      if (in_left == 0) break;
      // An unconvertible byte shows as U+FFFD and is skipped.
      if (out_left < 2) break;
      *o++ = (char)0xFD;
      *o++ = (char)0xFF;
      out_left -= 2;
      in++;
      in_left--;
    }
  }
  iconv_close(cd);
  size_t bytes = buf.size() - out_left;
  for (size_t i = 0; i + 1 < bytes; i += 2)
    out += (char16_t)((unsigned char)buf[i] | ((unsigned char)buf[i + 1] << 8));
  return out;
}
}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  Text t = from_gbk(text);
  Text c = from_gbk(caption);
  return MessageBoxW(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}

// ---- The progress mirror --------------------------------------------------------------------------

void ui_mirror_progress(int code, const wchar16* text) {
  static const char* env = getenv("ZELK_MIRROR");
  if (!env || !*env) return;
  static std::mutex mutex;
  static int last_code = -1000000;
  static Text last_text;
  std::lock_guard<std::mutex> g(mutex);
  Text t = text_of(text);
  if (code == last_code && t == last_text) return;
  last_code = code;
  last_text = t;
  int shown = code > 100 ? 100 : code;
  std::string bar;
  for (int i = 0; i < 20; i++) bar += (shown > 0 && i < shown / 5) ? '#' : '-';
  fprintf(stderr, "zelk: [%s] %4d %s\n", bar.c_str(), code, to_utf8(t).c_str());
  fflush(stderr);
}

// ---- The driver's public face -------------------------------------------------------------------------

void ws_driver_reset() {
  Guard g(lock());
  DriverState& st = state();
  st.steps.clear();
  st.boxes.clear();
  st.shell_calls.clear();
  st.menus.clear();
  st.saves.clear();
  st.env_read = true;  // a test's own script replaces the environment's
  screen_width() = 1024;
  screen_height() = 768;
  screen_dpi() = 96;
  cursor_pos = POINT{0, 0};
  g.unlock();
  session_reset();
  ws_shell_open_disabled(true);
}

int ws_script(const char* steps, std::string* error) {
  std::deque<Step> parsed;
  std::string e;
  if (parse_script(steps, &parsed, &e) != 0) {
    if (error) *error = e;
    return -1;
  }
  Guard g(lock());
  read_environment_script();
  for (auto& s : parsed) state().steps.push_back(s);
  return 0;
}

void ws_script_call(void (*fn)(void*), void* context) {
  Step s;
  s.op = Op::call;
  s.fn = fn;
  s.context = context;
  s.source = "call";
  Guard g(lock());
  read_environment_script();
  state().steps.push_back(s);
}

int ws_script_pending() {
  Guard g(lock());
  return (int)state().steps.size();
}

std::vector<WsMessageBox> ws_message_boxes() {
  Guard g(lock());
  return state().boxes;
}
std::vector<WsShellCall> ws_shell_calls() {
  Guard g(lock());
  return state().shell_calls;
}
std::vector<WsMenuShown> ws_menus_shown() {
  Guard g(lock());
  return state().menus;
}
std::vector<WsSaveDialog> ws_save_dialogs() {
  Guard g(lock());
  return state().saves;
}

void ws_set_reports(bool on) {
  Guard g(lock());
  state().reports = on;
}
