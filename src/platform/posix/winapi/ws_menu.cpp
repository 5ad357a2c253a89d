// Menus from the resources or built by calls, their items, and popup menus: a shown menu is
// recorded for tests and answered by the UI driver's script (dismissed when it gives none).
#include "ws_internal.h"

using namespace ws;

HMENU build_menu(const std::vector<RcMenuItem>& items, bool) {
  Menu* m = new Menu;
  for (const RcMenuItem& it : items) {
    MenuItem mi;
    mi.id = it.id;
    mi.text = it.text;
    mi.state = it.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    if (it.separator) mi.type = MFT_SEPARATOR;
    if (it.popup) mi.submenu = build_menu(it.items, true);
    m->items.push_back(mi);
  }
  return (HMENU)add_object(m);
}

HMENU CreatePopupMenu() { return (HMENU)add_object(new Menu); }

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  Menu* m = get<Menu>(menu);
  if (!m) return FALSE;
  MenuItem mi;
  if (flags & MF_SEPARATOR) mi.type = MFT_SEPARATOR;
  if (flags & MF_POPUP) mi.submenu = (HMENU)id;
  else mi.id = (UINT)id;
  mi.text = text_of(text);
  mi.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  m->items.push_back(mi);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu* m = get<Menu>(menu);
  if (!m || position < 0 || position >= (int)m->items.size()) return nullptr;
  return m->items[(size_t)position].submenu;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = get<Menu>(menu);
  return m ? (int)m->items.size() : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = get<Menu>(menu);
  if (!m || position < 0 || position >= (int)m->items.size()) return 0xFFFFFFFF;
  const MenuItem& it = m->items[(size_t)position];
  return it.submenu ? 0xFFFFFFFF : it.id;
}

static MenuItem* find_item(HMENU menu, UINT item, BOOL by_position) {
  Menu* m = get<Menu>(menu);
  if (!m) return nullptr;
  if (by_position) return item < m->items.size() ? &m->items[item] : nullptr;
  for (MenuItem& it : m->items) {
    if (it.type != MFT_SEPARATOR && !it.submenu && it.id == item) return &it;
    if (it.submenu)
      if (MenuItem* inner = find_item(it.submenu, item, FALSE)) return inner;
  }
  return nullptr;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOW info) {
  MenuItem* it = find_item(menu, item, by_position);
  if (!it || !info) return FALSE;
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it->type;
  if (info->fMask & MIIM_STATE) info->fState = it->state;
  if (info->fMask & MIIM_ID) info->wID = it->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->submenu;
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    if (info->dwTypeData && info->cch) lstrcpynW(info->dwTypeData, it->text.c_str(), (int)info->cch + 1);
    info->cch = (UINT)it->text.size();
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info) {
  MenuItem* it = find_item(menu, item, by_position);
  if (!it || !info) return FALSE;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) it->text = text_of(info->dwTypeData);
  if (info->fMask & MIIM_FTYPE) it->type = info->fType;
  if (info->fMask & MIIM_STATE) it->state = info->fState;
  if (info->fMask & MIIM_ID) it->id = info->wID;
  if (info->fMask & MIIM_SUBMENU) it->submenu = info->hSubMenu;
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  return TRUE;
}

// The menu is "shown" at once: the script's answer (a command of one of its enabled items)
// is chosen, or it is dismissed. Without TPM_RETURNCMD the choice arrives as WM_COMMAND.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  Menu* m = get<Menu>(menu);
  if (!m || !window(owner)) return FALSE;
  WsMenuShown shown{owner, x, y, flags, {}, {}, 0};
  for (const MenuItem& it : m->items) {
    shown.texts.push_back(it.type == MFT_SEPARATOR ? Text() : it.text);
    shown.ids.push_back(it.type == MFT_SEPARATOR ? 0 : it.id);
  }
  int answer = driver_answer_menu(menu);
  UINT chosen = 0;
  if (answer > 0) {
    MenuItem* it = find_item(menu, (UINT)answer, FALSE);
    if (it && !(it->state & (MF_GRAYED | MF_DISABLED))) chosen = (UINT)answer;
  }
  shown.chosen = chosen;
  record_menu(shown);
  std::string texts;
  for (const Text& t : shown.texts) texts += (texts.empty() ? "" : "|") + (t.empty() ? std::string("-") : to_utf8(t));
  driver_print("menu [" + texts + "] -> " + (chosen ? std::to_string(chosen) : std::string("dismissed")));
  if (flags & TPM_RETURNCMD) return (BOOL)chosen;
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  Menu* m = get<Menu>(menu);
  if (!m) return FALSE;
  std::vector<HMENU> subs;
  for (MenuItem& it : m->items)
    if (it.submenu) subs.push_back(it.submenu);
  remove_object(menu);
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return get<Menu>(menu) != nullptr; }
