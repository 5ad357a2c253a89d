// Records shared by the pieces of the software window system: the handle table, windows,
// classes, message queues, device contexts and the GDI objects they draw with.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "winapi_posix.h"
#include "ws_driver.h"

namespace ws {

typedef std::u16string Text;

// One lock guards every table and queue. It is never held while a window procedure runs,
// so procedures may call back into the window system freely.
std::recursive_mutex& lock();
typedef std::unique_lock<std::recursive_mutex> Guard;

enum class Kind { window, brush, pen, font, bitmap, dc, menu, icon, cursor };

struct Object {
  Kind kind;
  bool stock = false;  // stock objects are never deleted
  uintptr_t handle = 0;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() {}
};

// Registers an object and returns its handle value; the table owns the object.
uintptr_t add_object(Object* object);
Object* find_object(const void* handle, Kind kind);
// Removes and frees an object.
void remove_object(const void* handle);

template <class T> T* get(const void* handle) {
  return static_cast<T*>(find_object(handle, T::KIND));
}

// ---- Pixels ----------------------------------------------------------------------------

// 32-bit pixels 0x00RRGGBB, rows top-down.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  void resize(int w, int h, uint32_t fill);
  uint32_t* row(int y) { return pixels.data() + (size_t)y * (size_t)width; }
};

inline uint32_t to_pixel(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF to_colorref(uint32_t p) {
  return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

// ---- GDI objects ------------------------------------------------------------------------

struct Brush : Object {
  static constexpr Kind KIND = Kind::brush;
  COLORREF color = 0;
  bool hollow = false;
  Brush() : Object(Kind::brush) {}
};

struct Pen : Object {
  static constexpr Kind KIND = Kind::pen;
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
  Pen() : Object(Kind::pen) {}
};

struct FontFace;  // FreeType face with its fallback, see ws_font.cpp
struct Font : Object {
  static constexpr Kind KIND = Kind::font;
  LOGFONTW log{};
  FontFace* face = nullptr;  // shared, made on first use
  Font() : Object(Kind::font) {}
};

struct Bitmap : Object {
  static constexpr Kind KIND = Kind::bitmap;
  Surface surface;
  int bits_per_pixel = 32;
  int selected = 0;  // number of DCs it is selected into
  Bitmap() : Object(Kind::bitmap) {}
};

struct Icon : Object {
  static constexpr Kind KIND = Kind::icon;
  int resource_id = 0;             // 0 when not from the resources
  std::vector<int> sizes;          // image sizes the icon has
  Surface image;                   // the image used for drawing (ARGB in the high byte)
  int system_id = 0;               // IDI_* for the system icons
  Icon() : Object(Kind::icon) {}
};

struct Cursor : Object {
  static constexpr Kind KIND = Kind::cursor;
  int system_id = 0;  // IDC_* value
  Cursor() : Object(Kind::cursor) {}
};

struct MenuItem {
  UINT id = 0;
  UINT type = MFT_STRING;
  UINT state = 0;
  Text text;
  HMENU submenu = nullptr;
  ULONG_PTR data = 0;
};
struct Menu : Object {
  static constexpr Kind KIND = Kind::menu;
  std::vector<MenuItem> items;
  Menu() : Object(Kind::menu) {}
  ~Menu() override;
};

enum class DcType { window, memory, display };
struct Dc : Object {
  static constexpr Kind KIND = Kind::dc;
  DcType type = DcType::window;
  HWND hwnd = nullptr;
  bool from_begin_paint = false;
  int origin_x = 0, origin_y = 0;  // where logical (0, 0) lies on the surface
  RECT clip{};                     // window DCs: what of the window shows, surface coordinates
  bool limited = false;            // a drawing call limits itself further to `limit`
  RECT limit{};                    // surface coordinates
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;        // memory DCs
  COLORREF text_color = 0;
  COLORREF bk_color = 0xFFFFFF;
  int bk_mode = OPAQUE;
  UINT align = TA_LEFT | TA_TOP;
  POINT pos{0, 0};
  Dc() : Object(Kind::dc) {}
};

// The surface a DC draws on right now (a window's, or the bitmap selected into a memory DC).
Surface* dc_surface(Dc* dc);
void gdi_init_stock();
HGDIOBJ stock_object(int index);
HFONT default_gui_font();
Font* font_of(HFONT font);  // the font or the default GUI font

// ---- Windows ------------------------------------------------------------------------------

struct ThreadQueue;

struct WindowClass {
  Text name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cls_extra = 0;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  bool system = false;
  bool registered = true;
};

struct DialogState;
struct ControlState;

struct Window : Object {
  static constexpr Kind KIND = Kind::window;
  WindowClass* cls = nullptr;
  Text text;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;        // child windows only
  HWND owner = nullptr;         // top-level windows only
  LONG_PTR id = 0;              // control id (child) or menu handle
  HINSTANCE instance = nullptr;
  RECT rect{};                  // window rectangle: screen (top-level) or parent client
  WNDPROC proc = nullptr;
  LONG_PTR user_data = 0;
  std::vector<uint8_t> extra;
  ThreadQueue* queue = nullptr;
  std::vector<HWND> children;   // z-order, top first (creation order)
  bool alive = true;
  bool destroying = false;
  bool minimized = false;
  bool has_update = false;
  bool update_erase = false;
  bool nc_dirty = true;
  bool shown_once = false;     // reported the first time it shows
  RECT update{};                // client coordinates
  std::unique_ptr<Surface> surface;  // top-level windows only
  HFONT font = nullptr;         // WM_SETFONT
  HICON icon_big = nullptr, icon_small = nullptr;  // WM_SETICON
  std::unique_ptr<ControlState> control;
  std::unique_ptr<DialogState> dialog;
  Window();
  ~Window() override;
};

Window* window(HWND hwnd);           // alive windows only
HWND handle_of(const Window* w);
HWND root_of(HWND hwnd);             // the top-level ancestor
RECT client_rect_in_window(const Window* w);   // the client area in window coordinates
POINT client_origin_on_surface(HWND hwnd);     // where the client (0,0) is on the root surface
RECT visible_client_on_surface(HWND hwnd);     // the client clipped by the ancestors
Surface* root_surface(HWND hwnd);
std::vector<HWND> windows_of_thread(ThreadQueue* q);  // every window, parents first
std::vector<HWND> top_level_windows();                 // creation order
void nonclient_metrics(DWORD style, DWORD ex_style, int* frame, int* caption);
void paint_nonclient(HWND hwnd);
void invalidate_tree(HWND hwnd, const RECT* rect, bool erase);

LRESULT call_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void register_system_classes();
WindowClass* find_class(const WCHAR* name);

// ---- Queues -----------------------------------------------------------------------------------

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  LRESULT result = 0;
  bool done = false;
  ThreadQueue* sender = nullptr;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  uint32_t due;
  TIMERPROC proc;
};

struct ThreadQueue {
  std::thread::id thread;
  std::deque<MSG> posted;
  std::deque<SentMessage*> sent;
  bool quit = false;
  int quit_code = 0;
  std::vector<Timer> timers;
  std::condition_variable_any wake;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
};

ThreadQueue* current_queue();
void wake(ThreadQueue* q);
void process_sent(ThreadQueue* q);
void remove_window_messages(HWND hwnd);
void kill_window_timers(HWND hwnd);

// Called when the thread has nothing to do; returns true when it did something (a step of
// the script, an answer), and lowers *wait_ms to the time until it wants to run again.
typedef bool (*IdleHook)(void* context, uint32_t* wait_ms);
// The core of GetMessageW/PeekMessageW. With wait, blocks until there is a message.
// Returns 1 for a message, 0 for WM_QUIT, -1 when nothing was there (no wait), -2 when
// the hook acted and the caller should look at its own state again.
int next_message(MSG* msg, HWND filter, bool remove, bool wait, IdleHook hook, void* context);
int next_message_range(MSG* msg, HWND filter, UINT first, UINT last, bool remove, bool wait,
                       IdleHook hook, void* context);

// ---- Input, driver, dialogs ---------------------------------------------------------------------

struct DialogState {
  DLGPROC proc = nullptr;
  LRESULT msg_result = 0;
  LONG_PTR user = 0;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  int default_id = IDOK;
  int base_x = 6, base_y = 13;   // dialog base units in pixels
  HFONT font = nullptr;          // the dialog font (owned)
  HWND focus_saved = nullptr;
  bool answered = false;         // a headless run pressed the default button once
};

struct ControlState {
  int check = 0;            // buttons: BST_* state
  bool pushed = false;
  bool is_default = false;
  HANDLE image = nullptr;   // statics: bitmap or icon
  int range_low = 0, range_high = 100, pos = 0, step = 10;  // progress bars
  COLORREF bar_color = CLR_INVALID, bk_color = CLR_INVALID;
  int limit = 30000;        // edits
  int caret = 0;
  bool tracking_leave = false;
};

bool driver_idle(void* context, uint32_t* wait_ms);   // runs the next scripted step
bool driver_script_empty();
int driver_answer_message_box(UINT type, int default_answer);
// The answer for a popup menu: a command, 0 to dismiss, -1 when the script gives none.
int driver_answer_menu(HMENU menu);
// The answer for a save dialog: 1 with *path set, 0 for cancel, -1 when the script gives none.
int driver_answer_save(Text* path);
void driver_print(const std::string& line);
// The script's "session end" (ws_session.cpp): ends the process when the session ends.
void driver_end_session();
// Forgets the reasons windows gave for holding the end of the session.
void session_reset();
void record_shell_call(const WsShellCall& call);
void record_menu(const WsMenuShown& menu);
void record_save(const WsSaveDialog& save);
ATOM add_class(const WNDCLASSEXW& wc, bool system);
std::string to_utf8(const Text& text);
Text from_utf8(const std::string& text);
Text text_of(LPCWSTR s);   // empty for nullptr

// Input delivery (ws_input.cpp).
void input_mouse(UINT button_msg, POINT screen, bool dblclk_allowed);
void input_move(POINT screen);
void input_key(UINT vk, bool alt, HWND target);
void input_char(WCHAR ch, HWND target);
HWND keyboard_target();
void mouse_left_window(HWND hwnd);
void activate_window(HWND hwnd, bool activate);
extern POINT cursor_pos;
int& screen_width();
int& screen_height();
int& screen_dpi();  // dots per inch of the one screen (96 unless a test says otherwise)

// Tray and shell records (ws_shell.cpp) used by the driver.
struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;
  UINT callback = 0;
  HICON icon = nullptr;
  Text tip;
};
std::vector<TrayIcon>& tray_icons();

// Resources (ws_res.cpp, ws_resources.cpp), as the compiled resource file gives them.
struct RcControl {
  Text class_name;
  Text text;
  int text_id = -1;      // an ordinal text (a resource number), else -1
  int id = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};
struct RcDialog {
  int id = 0;
  Text name;
  bool extended = false;   // from a DIALOGEX template
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  Text caption;
  int font_size = 0;
  Text font_face;
  int font_weight = FW_NORMAL;
  int font_italic = 0;
  std::vector<RcControl> controls;
};
struct RcMenuItem {
  Text text;
  UINT id = 0;
  bool separator = false;
  bool popup = false;
  UINT flags = 0;
  std::vector<RcMenuItem> items;
};
struct RcMenu {
  int id = 0;
  Text name;
  std::vector<RcMenuItem> items;
};
struct RcFile {
  int id = 0;
  Text name;
  std::string type;       // "BITMAP" or "ICON"
  std::string data;       // as a file: a BMP file, or an icon file
};
struct Resources {
  std::vector<RcDialog> dialogs;
  std::vector<RcMenu> menus;
  std::vector<RcFile> files;
  std::string error;      // the first parse error, empty when none
};

// Resource names are compared without regard to the case of their ASCII letters; the
// stored names are kept in capitals, as resource compilers write them.
inline Text resource_name_key(Text name) {
  for (auto& c : name)
    if (c >= u'a' && c <= u'z') c = (char16_t)(c - u'a' + u'A');
  return name;
}

// Reads compiled resources (a .res file): false with `error` set when they are damaged.
bool res_parse(const uint8_t* bytes, size_t size, Resources* out);
const Resources& resources();
const RcDialog* find_dialog(LPCWSTR name);
const RcMenu* find_menu(LPCWSTR name);
const RcFile* find_file(LPCWSTR name, const char* type);

// Pictures (ws_pictures.cpp): a BMP file, and the image nearest to `size` of an icon file.
// Both check every size against the bytes they are given before they allocate anything.
HBITMAP bitmap_from_bmp(const std::string& bytes);
HICON icon_from_ico(const std::string& bytes, int size, int resource_id);
// An icon image: a PNG, or a DIB of double height (colour rows, then the AND mask).
bool decode_icon_image(const std::string& image, Surface* out);
constexpr int ICON_SIDE_LIMIT = 512;          // the largest icon image decoded, in pixels
constexpr size_t ICON_FILE_LIMIT = 16 << 20;  // the largest icon file read, in bytes

// Device-independent bitmaps (ws_dib.cpp). dib_layout reads the information header at
// `info`, of which `available` bytes are there, and accepts it only when the header and
// its colour table lie inside them, the width is at least 1, the height is neither 0 nor
// the smallest 32-bit number, the bit count is 1, 4, 8, 16, 24 or 32, the pixels are not
// compressed and a colour count is no more than the bit count allows.
struct DibLayout {
  int32_t width = 0;
  int32_t height = 0;        // rows, without the sign
  bool top_down = false;     // the header's height was negative
  int bit_count = 0;
  uint32_t colours = 0;      // colour table entries (0 above 8 bits per pixel)
  size_t table_at = 0;       // offset of the colour table from the header's start
  size_t header_bytes = 0;   // header and colour table
  uint64_t row_bytes = 0;    // bytes per row, whole 32-bit words
};
bool dib_layout(const uint8_t* info, size_t available, DibLayout* out);
// Whether `rows` rows of `row_bytes` fit into `room` bytes, tested without multiplying.
bool dib_rows_fit(uint64_t row_bytes, uint64_t rows, uint64_t room);
// Pixel x of a row as 0x00RRGGBB; an index beyond the colour table gives black.
uint32_t dib_pixel(int bit_count, const uint8_t* row, int x, const uint8_t* table, uint32_t colours);

// Dialog units (ws_dialog.cpp).
void dialog_base_units(HFONT font, int* base_x, int* base_y);

// Fonts and text (ws_font.cpp).
int text_width(Font* font, const WCHAR* text, int length);
void font_metrics(Font* font, int* ascent, int* descent, int* average_width, int* max_width);
// Draws a run with its left end at x and its baseline at y (logical coordinates of the DC).
void draw_text_run(Dc* dc, int x, int y, const WCHAR* text, int length, Font* font,
                   COLORREF color);

// Drawing primitives (gdi_draw.cpp), in surface coordinates clipped to dc->clip.
void fill_surface_rect(Dc* dc, RECT r, COLORREF color);
void blend_pixel(Dc* dc, int sx, int sy, COLORREF color, int alpha);

}  // namespace ws
