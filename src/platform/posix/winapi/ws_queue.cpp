// Message queues, one per thread: posted and sent messages (a sender on another thread waits
// until the owner has handled its message), the quit flag, paint and timer messages, and the
// loop core behind GetMessageW and PeekMessageW. Time comes from the clock seam: with a
// virtual clock a waiting loop lets time pass straight to its next timer.
#include <algorithm>
#include <map>
#include "os_clock.h"
#include "ws_internal.h"

namespace ws {

bool next_input(ThreadQueue* q, MSG* msg);  // ws_input.cpp

namespace {

std::map<std::thread::id, std::unique_ptr<ThreadQueue>>& queues() {
  static auto* m = new std::map<std::thread::id, std::unique_ptr<ThreadQueue>>;
  return *m;
}

bool in_filter(const MSG& m, HWND filter, UINT first, UINT last) {
  if (filter && m.hwnd != filter) {
    // A filter window also takes its children's messages.
    HWND h = m.hwnd;
    bool found = false;
    while (Window* w = window(h)) {
      if (h == filter) {
        found = true;
        break;
      }
      h = w->parent;
    }
    if (!found) return false;
  }
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}


MSG make(HWND h, UINT m, WPARAM w, LPARAM l) {
  MSG msg{h, m, w, l, os_tick(), cursor_pos};
  return msg;
}

// Chooses a window of this thread that waits to be painted, parents before children.
HWND paint_candidate(ThreadQueue* q, HWND filter) {
  for (HWND h : windows_of_thread(q)) {
    Window* w = window(h);
    if (w && w->has_update && IsWindowVisible(h)) {
      MSG m = make(h, WM_PAINT, 0, 0);
      if (in_filter(m, filter, 0, 0)) return h;
    }
  }
  return nullptr;
}

}  // namespace

ThreadQueue* current_queue() {
  Guard g(lock());
  auto& m = queues();
  auto id = std::this_thread::get_id();
  auto it = m.find(id);
  if (it != m.end()) return it->second.get();
  auto q = std::make_unique<ThreadQueue>();
  q->thread = id;
  ThreadQueue* raw = q.get();
  m[id] = std::move(q);
  return raw;
}

void wake(ThreadQueue* q) {
  if (q) q->wake.notify_all();
}

// Handles every message other threads have sent to this one.
void process_sent(ThreadQueue* q) {
  for (;;) {
    SentMessage* s;
    {
      Guard g(lock());
      if (q->sent.empty()) return;
      s = q->sent.front();
      q->sent.pop_front();
    }
    LRESULT r = window(s->hwnd) ? call_proc(s->hwnd, s->msg, s->wp, s->lp) : 0;
    Guard g(lock());
    s->result = r;
    s->done = true;
    wake(s->sender);
  }
}

void remove_window_messages(HWND hwnd) {
  Guard g(lock());
  for (auto& kv : queues()) {
    auto& p = kv.second->posted;
    p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == hwnd; }), p.end());
  }
}

void kill_window_timers(HWND hwnd) {
  Guard g(lock());
  for (auto& kv : queues()) {
    auto& t = kv.second->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd; }), t.end());
  }
}

int next_message(MSG* msg, HWND filter, bool remove, bool wait, IdleHook hook, void* context) {
  return next_message_range(msg, filter, 0, 0, remove, wait, hook, context);
}

int next_message_range(MSG* msg, HWND filter, UINT first, UINT last, bool remove, bool wait,
                       IdleHook hook, void* context) {
  ThreadQueue* q = current_queue();
  for (;;) {
    process_sent(q);
    {
      Guard g(lock());
      for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (!in_filter(*it, filter, first, last)) continue;
        *msg = *it;
        if (remove) q->posted.erase(it);
        return 1;
      }
    }
    if (next_input(q, msg)) {
      // A look without removal leaves the input message at the head of the queue.
      if (!remove) {
        Guard g(lock());
        q->posted.push_front(*msg);
      }
      if (in_filter(*msg, filter, first, last)) return 1;
      // Input for a window outside the filter waits for a loop that takes it.
    }
    {
      Guard g(lock());
      if (q->quit) {
        *msg = make(nullptr, WM_QUIT, (WPARAM)q->quit_code, 0);
        if (remove) q->quit = false;
        return 0;
      }
    }
    if (HWND h = paint_candidate(q, filter)) {
      if (first == 0 && last == 0 ? true : (WM_PAINT >= first && WM_PAINT <= last)) {
        *msg = make(h, WM_PAINT, 0, 0);
        return 1;
      }
    }
    uint32_t now = os_tick();
    uint32_t wait_ms = 0xFFFFFFFF;
    {
      Guard g(lock());
      Timer* due = nullptr;
      for (Timer& t : q->timers) {
        int32_t left = (int32_t)(t.due - now);
        if (left <= 0) {
          if (!due || (int32_t)(t.due - due->due) < 0) due = &t;
        } else if ((uint32_t)left < wait_ms) {
          wait_ms = (uint32_t)left;
        }
      }
      if (due) {
        MSG m = make(due->hwnd, WM_TIMER, due->id, (LPARAM)due->proc);
        if (in_filter(m, filter, first, last)) {
          *msg = m;
          if (remove) due->due = now + due->interval;
          return 1;
        }
      }
    }
    // The caller's hook acted (or wants its loop to look again): back to the caller.
    if (hook && hook(context, &wait_ms)) return -2;
    if (driver_idle(nullptr, &wait_ms)) continue;
    if (!wait) return -1;
    {
      Guard g(lock());
      if (!q->posted.empty() || !q->sent.empty() || q->quit) continue;
      if (os_clock_is_virtual() && wait_ms != 0xFFFFFFFF) {
        g.unlock();
        os_sleep(wait_ms);
        continue;
      }
      if (wait_ms == 0xFFFFFFFF) {
        q->wake.wait(g);
      } else {
        // Real time: sleep no longer than the next timer, but wake for any new message.
        q->wake.wait_for(g, std::chrono::milliseconds(std::max<uint32_t>(1, wait_ms)));
      }
    }
  }
}

}  // namespace ws

using namespace ws;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Guard g(lock());
  ThreadQueue* q;
  if (!hwnd) {
    q = current_queue();
  } else {
    Window* w = window(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->queue;
  }
  q->posted.push_back(make(hwnd, msg, wp, lp));
  wake(q);
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  ThreadQueue* owner;
  {
    Guard g(lock());
    Window* w = window(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    owner = w->queue;
  }
  ThreadQueue* me = current_queue();
  if (owner == me) return call_proc(hwnd, msg, wp, lp);
  // Another thread owns the window: hand the message over and wait for its result, while
  // answering whatever is sent to this thread meanwhile.
  SentMessage s{hwnd, msg, wp, lp};
  s.sender = me;
  {
    Guard g(lock());
    owner->sent.push_back(&s);
    wake(owner);
  }
  for (;;) {
    process_sent(me);
    Guard g(lock());
    if (s.done) return s.result;
    if (!window(hwnd)) {
      // The window went away before its owner got to the message.
      auto& v = owner->sent;
      auto it = std::find(v.begin(), v.end(), &s);
      if (it != v.end()) {
        v.erase(it);
        return 0;
      }
    }
    me->wake.wait_for(g, std::chrono::milliseconds(5));
  }
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last) {
  if (!msg) return -1;
  return next_message_range(msg, hwnd, first, last, true, true, nullptr, nullptr) == 1 ? TRUE : FALSE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  if (!msg) return FALSE;
  int r = next_message_range(msg, hwnd, first, last, (remove & PM_REMOVE) != 0, false, nullptr, nullptr);
  return r >= 0 ? TRUE : FALSE;
}

BOOL WaitMessage() {
  MSG m;
  next_message_range(&m, nullptr, 0, 0, false, true, nullptr, nullptr);
  return TRUE;
}

void PostQuitMessage(int code) {
  ThreadQueue* q = current_queue();
  Guard g(lock());
  q->quit = true;
  q->quit_code = code;
  wake(q);
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  UINT vk = (UINT)msg->wParam;
  bool alt = msg->message == WM_SYSKEYDOWN;
  WCHAR ch = 0;
  if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE) ch = (WCHAR)vk;
  else if (vk >= '0' && vk <= '9') ch = (WCHAR)vk;
  else if (vk >= 'A' && vk <= 'Z') ch = (WCHAR)(vk + 32);
  if (vk == VK_F1 && !alt) {
    // F1 also brings the help notice, which the default procedure turns into WM_HELP.
    PostMessageW(msg->hwnd, 0x004D, 0, 0);
    return TRUE;
  }
  if (!ch) return FALSE;
  PostMessageW(msg->hwnd, alt ? WM_SYSCHAR : WM_CHAR, ch, msg->lParam);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, (UINT_PTR)msg->wParam, os_tick());
    return 0;
  }
  if (!msg->hwnd) return 0;
  if (msg->message == WM_PAINT) {
    Window* w = window(msg->hwnd);
    if (w && (w->parent || w->nc_dirty)) paint_nonclient(msg->hwnd);
  }
  return call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  ThreadQueue* q = current_queue();
  if (hwnd) {
    Window* w = window(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q = w->queue;
  }
  if (elapse < 10) elapse = 10;  // the shortest period Windows keeps
  Guard g(lock());
  if (!hwnd) {
    static UINT_PTR next_id = 0x7000;
    id = ++next_id;
  }
  uint32_t due = os_tick() + elapse;
  for (Timer& t : q->timers)
    if (t.hwnd == hwnd && t.id == id) {
      t.interval = elapse;
      t.due = due;
      t.proc = proc;
      return hwnd ? (id ? id : 1) : id;
    }
  q->timers.push_back(Timer{hwnd, id, elapse, due, proc});
  wake(q);
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Guard g(lock());
  for (auto& kv : queues()) {
    auto& t = kv.second->timers;
    for (auto it = t.begin(); it != t.end(); ++it)
      if (it->hwnd == hwnd && it->id == id) {
        t.erase(it);
        // A WM_TIMER already taken stays; one not yet made never comes.
        return TRUE;
      }
  }
  return FALSE;
}
