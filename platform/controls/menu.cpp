// Menus (WC_MENU): pop-up menus, action bars, the system menu and the min/max buttons, with menu mode
// (pointer and keyboard), WM_INITMENU / WM_MENUSELECT / WM_MENUEND and the commands. Templates are parsed
// in platform/template.
#include "ctlint.h"
#include "../template/template.h"

#include <pmwinint.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace pmctl {

namespace {

const LONG kMaxItems = kMaxMenuItems;
const int kMaxDepth = kMaxMenuDepth;

struct Item {
  MENUITEM mi{};
  std::string text;
};

struct MenuState : State {
  std::vector<Item> items;
  LONG sel = -1;         // highlighted item
  bool pressed = false;  // title button held down
};

bool IsBar(HWND hwnd) { return Style(hwnd) & (MS_ACTIONBAR | MS_TITLEBUTTON); }
bool IsTitleButton(HWND hwnd) { return Style(hwnd) & MS_TITLEBUTTON; }
MenuState *M(HWND hwnd) { return Get<MenuState>(hwnd); }

LONG ItemH(HWND hwnd, const Item &it) {
  if (it.mi.afStyle & MIS_SEPARATOR) return 7;
  return FontFor(WindowFont(hwnd)).height + 6;
}

// Search for an item by id, optionally in submenus; gives the menu that holds it.
Item *Find(HWND hwnd, USHORT id, bool sub, HWND *where, int depth = 0) {
  MenuState *st = M(hwnd);
  if (!st || depth > kMaxDepth) return nullptr;
  for (auto &it : st->items) {
    if (it.mi.id == id && !(it.mi.afStyle & MIS_SEPARATOR && id == 0)) {
      if (where) *where = hwnd;
      return &it;
    }
  }
  if (sub)
    for (auto &it : st->items)
      if (it.mi.hwndSubMenu)
        if (Item *f = Find(it.mi.hwndSubMenu, id, true, where, depth + 1)) return f;
  return nullptr;
}

// ---- geometry ---------------------------------------------------------------------------------------------
struct Geo {
  std::vector<RECTL> rects;  // per item, window coordinates
  LONG cx = 0, cy = 0;
};

Geo Measure(HWND hwnd, MenuState *st) {
  Geo g;
  HPS hps = WinGetPS(hwnd);
  if (hps) SelectFont(hps, hwnd);
  auto width = [&](const std::string &s) { return hps ? MnemonicTextWidth(hps, s) : (LONG)s.size() * 7; };
  if (IsTitleButton(hwnd)) {
    RECTL r = ClientRect(hwnd);
    LONG h = r.yTop;
    LONG n = (LONG)st->items.size();
    for (LONG i = 0; i < n; ++i) g.rects.push_back(RECTL{i * h, 0, (i + 1) * h, h});
    g.cx = n * h;
    g.cy = h;
  } else if (Style(hwnd) & MS_ACTIONBAR) {
    RECTL r = ClientRect(hwnd);
    LONG x = 2;
    for (auto &it : st->items) {
      LONG w = (it.mi.afStyle & MIS_SEPARATOR) ? 8 : width(it.text) + 16;
      g.rects.push_back(RECTL{x, 0, x + w, r.yTop});
      x += w;
    }
    g.cx = x;
    g.cy = r.yTop;
  } else {
    LONG left = 0, right = 0, h = 0;
    for (auto &it : st->items) {
      size_t tab = it.text.find('\t');
      left = std::max(left, width(it.text.substr(0, tab)));
      if (tab != std::string::npos) right = std::max(right, width(it.text.substr(tab + 1)));
      h += ItemH(hwnd, it);
    }
    g.cx = 20 + left + (right ? right + 24 : 0) + 24;
    g.cy = h + 4;
    LONG y = g.cy - 2;
    for (auto &it : st->items) {
      LONG ih = ItemH(hwnd, it);
      g.rects.push_back(RECTL{2, y - ih, g.cx - 2, y});
      y -= ih;
    }
  }
  if (hps) WinReleasePS(hps);
  return g;
}

LONG ItemAt(HWND hwnd, MenuState *st, POINTL p) {
  Geo g = Measure(hwnd, st);
  for (LONG i = 0; i < (LONG)g.rects.size(); ++i)
    if (WinPtInRect(0, &g.rects[(size_t)i], &p)) return i;
  return -1;
}

void DrawTitleGlyph(HPS hps, const RECTL &r, USHORT id, HWND menu) {
  LONG cx = (r.xLeft + r.xRight) / 2, cy = (r.yBottom + r.yTop) / 2;
  LONG s = (r.xRight - r.xLeft) / 4;
  switch (id) {
    case SC_MINIMIZE: Fill(hps, cx - 2, cy - 2, cx + 2, cy + 2, 0x000000); break;
    case SC_MAXIMIZE:
      FrameRect(hps, RECTL{cx - s, cy - s, cx + s, cy + s}, 0x000000);
      HLine(hps, cx - s, cx + s, cy + s - 2, 0x000000);
      break;
    case SC_RESTORE:
      FrameRect(hps, RECTL{cx - s + 2, cy - s + 2, cx + s, cy + s}, 0x000000);
      FrameRect(hps, RECTL{cx - s, cy - s, cx + s - 2, cy + s - 2}, 0x000000);
      break;
    case SC_HIDE: HLine(hps, cx - s, cx + s, cy - s, 0x000000); break;
    default: {  // the system menu button: the frame's icon, else a bar
      HWND frame = Owner(menu);
      HPOINTER icon = frame ? LONGFROMMR(WinSendMsg(frame, WM_QUERYICON, 0, 0)) : 0;
      if (icon) {
        WinDrawPointer(hps, cx - 8, cy - 8, icon, DP_MINI);
      } else {
        Fill(hps, cx - s, cy - 1, cx + s, cy + 2, 0x000000);
      }
      break;
    }
  }
}

void Paint(HWND hwnd, MenuState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  LONG bg = Sys(SYSCLR_MENU);
  Geo g = Measure(hwnd, st);
  if (IsTitleButton(hwnd)) {
    Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, Sys(SYSCLR_BUTTONMIDDLE));
    for (size_t i = 0; i < st->items.size(); ++i) {
      RECTL b = g.rects[i];
      bool down = st->pressed && (LONG)i == st->sel;
      Frame3D(hps, b, !down, 1);
      DrawTitleGlyph(hps, b, st->items[i].mi.id, hwnd);
    }
    WinEndPaint(hps);
    return;
  }
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
  if (!(Style(hwnd) & MS_ACTIONBAR)) Frame3D(hps, r, true, 1);
  for (size_t i = 0; i < st->items.size(); ++i) {
    const Item &it = st->items[i];
    RECTL ir = g.rects[i];
    if (it.mi.afStyle & MIS_SEPARATOR) {
      LONG y = (ir.yBottom + ir.yTop) / 2;
      if (Style(hwnd) & MS_ACTIONBAR) VLine(hps, (ir.xLeft + ir.xRight) / 2, ir.yBottom + 3, ir.yTop - 3, 0x808080);
      else {
        HLine(hps, ir.xLeft + 2, ir.xRight - 2, y, 0x808080);
        HLine(hps, ir.xLeft + 2, ir.xRight - 2, y - 1, 0xffffff);
      }
      continue;
    }
    bool hi = (LONG)i == st->sel || (it.mi.afAttribute & MIA_HILITED);
    bool dis = it.mi.afAttribute & MIA_DISABLED;
    LONG fg = dis ? 0x909090 : (hi ? Sys(SYSCLR_MENUHILITE) : Sys(SYSCLR_MENUTEXT));
    if (hi) Fill(hps, ir.xLeft, ir.yBottom, ir.xRight, ir.yTop, Sys(SYSCLR_MENUHILITEBGND));
    if (hi && fg == Sys(SYSCLR_MENUHILITEBGND)) fg = 0xffffff;
    if (it.mi.afAttribute & MIA_FRAMED) FrameRect(hps, ir, fg);
    size_t tab = it.text.find('\t');
    std::string left = it.text.substr(0, tab);
    RECTL tr{ir.xLeft + ((Style(hwnd) & MS_ACTIONBAR) ? 8 : 18), ir.yBottom, ir.xRight - 16, ir.yTop};
    DrawMnemonicText(hps, left, tr, fg, DT_LEFT | DT_VCENTER);
    if (tab != std::string::npos) {
      std::string right = it.text.substr(tab + 1);
      WinDrawText(hps, (LONG)right.size(), right.data(), &tr, fg, 0, DT_RIGHT | DT_VCENTER);
    }
    if (it.mi.afAttribute & MIA_CHECKED) {
      LONG cy = (ir.yBottom + ir.yTop) / 2, x = ir.xLeft + 4;
      for (LONG k = 0; k < 3; ++k) Fill(hps, x + k, cy - k, x + k + 1, cy - k + 2, fg);
      for (LONG k = 0; k < 5; ++k) Fill(hps, x + 3 + k, cy - 2 + k, x + 4 + k, cy + k, fg);
    }
    if ((it.mi.afStyle & MIS_SUBMENU) && !(Style(hwnd) & MS_ACTIONBAR)) {
      RECTL a{ir.xRight - 14, ir.yBottom, ir.xRight - 2, ir.yTop};
      DrawArrow(hps, a, 3, fg);
    }
  }
  WinEndPaint(hps);
}

// ---- menu mode ---------------------------------------------------------------------------------------------
struct Mode {
  bool on = false;
  std::vector<HWND> open;   // pop-ups, root first
  HWND owner = NULLHANDLE;  // receives the commands
  HWND bar = NULLHANDLE;    // an action bar or title button that opened the root, if any
  HWND prevFocus = NULLHANDLE;
  USHORT initId = 0;   // mp1 of WM_INITMENU / WM_MENUEND
  bool armed = false;  // a button release chooses only after movement or a press inside
  ULONG buttons = 0;   // PU_MOUSEBUTTONn accepted for choosing
  POINTL from{0, 0};   // the pointer when the mode began: a move message there is no movement
};
// Menu mode belongs to the thread whose menus are open (all their messages arrive there), so it needs no
// lock, and no lock is held while menus send messages to their owners.
thread_local Mode g_mode;

bool InOpen(HWND hwnd) { return std::find(g_mode.open.begin(), g_mode.open.end(), hwnd) != g_mode.open.end(); }

void Hilite(HWND menu, LONG i, bool notify) {
  MenuState *st = M(menu);
  if (!st || st->sel == i) return;
  st->sel = i;
  WinInvalidateRect(menu, nullptr, FALSE);
  if (notify && i >= 0 && i < (LONG)st->items.size() && g_mode.owner)
    WinSendMsg(g_mode.owner, WM_MENUSELECT, MPFROM2SHORT(st->items[(size_t)i].mi.id, FALSE), MPFROMHWND(menu));
}

void ShowPopupAt(HWND menu, LONG x, LONG y, bool constrain) {
  MenuState *st = M(menu);
  if (!st) return;
  Geo g = Measure(menu, st);
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  if (constrain) {
    x = std::max<LONG>(0, std::min<LONG>(x, sw - g.cx));
    y = std::max<LONG>(0, std::min<LONG>(y, sh - g.cy));
  }
  WinSetWindowPos(menu, HWND_TOP, x, y, g.cx, g.cy, SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
}

void CloseFrom(size_t level) {
  while (g_mode.open.size() > level) {
    HWND m = g_mode.open.back();
    g_mode.open.pop_back();
    if (MenuState *st = M(m)) st->sel = -1;
    WinShowWindow(m, FALSE);
  }
}

void EndMode(bool restoreFocus) {
  if (!g_mode.on) return;
  HWND root = g_mode.open.empty() ? NULLHANDLE : g_mode.open.front();
  CloseFrom(0);
  if (g_mode.bar) {
    if (MenuState *b = M(g_mode.bar)) {
      b->sel = -1;
      b->pressed = false;
    }
    WinInvalidateRect(g_mode.bar, nullptr, FALSE);
  }
  g_mode.on = false;
  HWND owner = g_mode.owner, prev = g_mode.prevFocus;
  USHORT initId = g_mode.initId;
  g_mode = Mode();
  if (WinQueryCapture(HWND_DESKTOP) == root && root) WinSetCapture(HWND_DESKTOP, NULLHANDLE);
  if (restoreFocus && prev && WinIsWindow(Hab(), prev)) WinSetFocus(HWND_DESKTOP, prev);
  if (owner) WinSendMsg(owner, WM_MENUEND, MPFROMSHORT(initId), MPFROMHWND(root));
}

void OpenSub(HWND menu, LONG i) {
  MenuState *st = M(menu);
  if (!st || i < 0 || i >= (LONG)st->items.size()) return;
  HWND sub = st->items[(size_t)i].mi.hwndSubMenu;
  if (!sub || !(st->items[(size_t)i].mi.afStyle & MIS_SUBMENU)) return;
  if (st->items[(size_t)i].mi.afAttribute & MIA_DISABLED) return;
  auto it = std::find(g_mode.open.begin(), g_mode.open.end(), menu);
  size_t level = it == g_mode.open.end() ? 0 : (size_t)(it - g_mode.open.begin()) + 1;
  if (g_mode.open.size() > level && g_mode.open[level] == sub) return;
  CloseFrom(level);
  if ((int)g_mode.open.size() >= kMaxDepth) return;
  if (g_mode.owner) WinSendMsg(g_mode.owner, WM_INITMENU, MPFROMSHORT(st->items[(size_t)i].mi.id), MPFROMHWND(sub));
  Geo g = Measure(menu, st);
  RECTL ir = g.rects[(size_t)i];
  POINTL p{ir.xRight - 2, ir.yTop};
  WinMapWindowPoints(menu, HWND_DESKTOP, &p, 1);
  MenuState *ss = M(sub);
  if (!ss) return;
  Geo sg = Measure(sub, ss);
  ShowPopupAt(sub, p.x, p.y - sg.cy + 2, true);
  ss->sel = -1;
  g_mode.open.push_back(sub);
}

void Choose(HWND menu, LONG i, bool pointer) {
  MenuState *st = M(menu);
  if (!st || i < 0 || i >= (LONG)st->items.size()) return;
  const Item it = st->items[(size_t)i];
  if (it.mi.afStyle & (MIS_SEPARATOR | MIS_STATIC)) return;
  if (it.mi.afAttribute & MIA_DISABLED) return;
  if ((it.mi.afStyle & MIS_SUBMENU) && it.mi.hwndSubMenu) {
    OpenSub(menu, i);
    return;
  }
  HWND owner = g_mode.owner ? g_mode.owner : Owner(menu);
  if (owner) WinSendMsg(owner, WM_MENUSELECT, MPFROM2SHORT(it.mi.id, TRUE), MPFROMHWND(menu));
  if (!(it.mi.afAttribute & MIA_NODISMISS)) EndMode(true);
  // Commands are always posted: the owner's WM_MENUSELECT answer does not suppress them.
  ULONG msg = (it.mi.afStyle & MIS_SYSCOMMAND) ? WM_SYSCOMMAND : (it.mi.afStyle & MIS_HELP) ? WM_HELP : WM_COMMAND;
  if (owner) WinPostMsg(owner, msg, MPFROMSHORT(it.mi.id), MPFROM2SHORT(CMDSRC_MENU, pointer ? 1 : 0));
}

// Starts menu mode with `root` shown; keyboard input goes to the deepest open menu.
void BeginMode(HWND root, HWND owner, HWND bar, USHORT initId, ULONG buttons) {
  if (g_mode.on) EndMode(false);
  g_mode.on = true;
  g_mode.owner = owner;
  g_mode.bar = bar;
  g_mode.initId = initId;
  g_mode.buttons = buttons;
  g_mode.prevFocus = WinQueryFocus(HWND_DESKTOP);
  WinQueryPointerPos(HWND_DESKTOP, &g_mode.from);
  g_mode.open.push_back(root);
  WinSetCapture(HWND_DESKTOP, root);
  WinSetFocus(HWND_DESKTOP, root);
}

// The open menu under a screen point, deepest first.
HWND MenuUnder(POINTL sp, POINTL *local) {
  for (auto it = g_mode.open.rbegin(); it != g_mode.open.rend(); ++it) {
    RECTL r;
    if (!pmwin::WindowScreenRect(*it, &r)) continue;
    if (WinPtInRect(0, &r, &sp)) {
      local->x = sp.x - r.xLeft;
      local->y = sp.y - r.yBottom;
      return *it;
    }
  }
  return NULLHANDLE;
}

// Whether the release 'msg' may choose an item: its button is among the PU_MOUSEBUTTONn the mode was
// begun with (any button when none is named).
bool ChoosesWith(ULONG msg) {
  const ULONG all = PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_MOUSEBUTTON3;
  if (!(g_mode.buttons & all)) return true;
  const ULONG bit = msg == WM_BUTTON1UP ? PU_MOUSEBUTTON1 : msg == WM_BUTTON2UP ? PU_MOUSEBUTTON2 : PU_MOUSEBUTTON3;
  return (g_mode.buttons & bit) != 0;
}

// Pointer messages of menu mode, arriving at the captured root with root-relative positions.
bool ModePointer(HWND hwnd, ULONG msg, MPARAM mp1) {
  if (!g_mode.on || g_mode.open.empty() || g_mode.open.front() != hwnd) return false;
  POINTL sp{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
  WinMapWindowPoints(hwnd, HWND_DESKTOP, &sp, 1);
  POINTL lp;
  HWND over = MenuUnder(sp, &lp);
  bool down = msg == WM_BUTTON1DOWN || msg == WM_BUTTON2DOWN || msg == WM_BUTTON3DOWN;
  bool up = msg == WM_BUTTON1UP || msg == WM_BUTTON2UP || msg == WM_BUTTON3UP;
  if (!over) {
    if (down) {
      // a press outside closes the menus; a press on the bar that opened them just closes
      EndMode(true);
    }
    return true;
  }
  MenuState *st = M(over);
  LONG i = st ? ItemAt(over, st, lp) : -1;
  if (msg == WM_MOUSEMOVE) {
    if (i >= 0) {
      // The menu opening under a still pointer sends it a move too; only a real one arms the release.
      if (sp.x != g_mode.from.x || sp.y != g_mode.from.y) g_mode.armed = true;
      Hilite(over, i, true);
      if (st->items[(size_t)i].mi.afStyle & MIS_SUBMENU) OpenSub(over, i);
      else {
        auto pos = std::find(g_mode.open.begin(), g_mode.open.end(), over);
        CloseFrom((size_t)(pos - g_mode.open.begin()) + 1);
      }
    }
    return true;
  }
  if (down) {
    g_mode.armed = true;
    if (i >= 0) Hilite(over, i, true);
    return true;
  }
  if (up && g_mode.armed && i >= 0 && ChoosesWith(msg)) Choose(over, i, true);
  return true;
}

bool ModeKey(HWND hwnd, const Key &k) {
  if (!g_mode.on || k.up()) return false;
  HWND menu = g_mode.open.empty() ? hwnd : g_mode.open.back();
  MenuState *st = M(menu);
  if (!st) return false;
  LONG n = (LONG)st->items.size();
  auto step = [&](LONG d) {
    if (n == 0) return;
    LONG i = st->sel;
    for (LONG t = 0; t < n; ++t) {
      i = (i + d + n) % n;
      if (i < 0) i = 0;
      if (!(st->items[(size_t)i].mi.afStyle & MIS_SEPARATOR)) break;
    }
    Hilite(menu, i, true);
  };
  if (k.fs & KC_VIRTUALKEY) {
    switch (k.vk) {
      case VK_DOWN: step(1); return true;
      case VK_UP: step(-1); return true;
      case VK_RIGHT:
        if (st->sel >= 0 && (st->items[(size_t)st->sel].mi.afStyle & MIS_SUBMENU)) {
          OpenSub(menu, st->sel);
          if (MenuState *ss = M(g_mode.open.back())) {
            if (ss != st && !ss->items.empty()) Hilite(g_mode.open.back(), 0, true);
          }
        }
        return true;
      case VK_LEFT:
        if (g_mode.open.size() > 1) CloseFrom(g_mode.open.size() - 1);
        return true;
      case VK_ESC:
        if (g_mode.open.size() > 1) CloseFrom(g_mode.open.size() - 1);
        else EndMode(true);
        return true;
      case VK_NEWLINE:
      case VK_ENTER:
        if (st->sel >= 0) Choose(menu, st->sel, false);
        return true;
      default: break;
    }
  }
  if ((k.fs & KC_CHAR) && k.ch > ' ' && k.ch < 0x100) {
    char c = (char)k.ch;
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    for (LONG i = 0; i < n; ++i) {
      if (MnemonicOf(st->items[(size_t)i].text) == c) {
        Hilite(menu, i, true);
        Choose(menu, i, false);
        return true;
      }
    }
    return true;
  }
  return true;  // menu mode eats the other keys
}

// Opens the pull-down of a bar item (action bar, system menu button).
void PullDown(HWND bar, LONG i) {
  MenuState *st = M(bar);
  if (!st || i < 0 || i >= (LONG)st->items.size()) return;
  HWND sub = st->items[(size_t)i].mi.hwndSubMenu;
  if (!sub) return;
  HWND owner = Owner(bar);
  st->sel = i;
  WinInvalidateRect(bar, nullptr, FALSE);
  if (owner) WinSendMsg(owner, WM_INITMENU, MPFROMSHORT(st->items[(size_t)i].mi.id), MPFROMHWND(sub));
  Geo g = Measure(bar, st);
  RECTL ir = g.rects[(size_t)i];
  POINTL p{ir.xLeft, ir.yBottom};
  WinMapWindowPoints(bar, HWND_DESKTOP, &p, 1);
  MenuState *ss = M(sub);
  if (!ss) return;
  Geo sg = Measure(sub, ss);
  ss->sel = -1;
  ShowPopupAt(sub, p.x, p.y - sg.cy, true);
  BeginMode(sub, owner, bar, st->items[(size_t)i].mi.id, PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2);
}

void SetSubOwner(HWND menu, HWND sub) {
  if (!sub) return;
  WinSetOwner(sub, menu);
  if (Parent(sub) != pmwin::DesktopWindow()) WinSetParent(sub, HWND_DESKTOP, FALSE);
  WinShowWindow(sub, FALSE);
}

LONG PosOf(MenuState *st, USHORT id) {
  for (LONG i = 0; i < (LONG)st->items.size(); ++i)
    if (st->items[(size_t)i].mi.id == id) return i;
  return -1;
}

}  // namespace

bool InMenuMode() { return g_mode.on; }

bool MenuModeFor(HWND frame) {
  if (!g_mode.on) return false;
  return (g_mode.owner && IsDescendant(g_mode.owner, frame)) || (g_mode.bar && IsDescendant(g_mode.bar, frame));
}

void CloseMenus() { g_mode = Mode(); }

namespace {

using Mm = Msg<MenuState>;

void OnDestroy(HWND hwnd, MenuState *st) {
  if (g_mode.on && (InOpen(hwnd) || g_mode.bar == hwnd)) EndMode(false);
  if (st) {
    std::vector<HWND> subs;
    for (auto &it : st->items)
      if (it.mi.hwndSubMenu) subs.push_back(it.mi.hwndSubMenu);
    DropState(hwnd);
    for (HWND s : subs) WinDestroyWindow(s);
  }
}

MRESULT OnPaint(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  Paint(hwnd, st);
  return 0;
}

MRESULT OnPointer(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  if (ModePointer(hwnd, msg, mp1)) return (MRESULT)TRUE;
  if (IsBar(hwnd)) {
    POINTL p{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
    LONG i = ItemAt(hwnd, st, p);
    if (msg == WM_BUTTON1DOWN && i >= 0) {
      const Item &it = st->items[(size_t)i];
      if (it.mi.hwndSubMenu) {
        PullDown(hwnd, i);
      } else {
        st->sel = i;
        st->pressed = true;
        WinSetCapture(HWND_DESKTOP, hwnd);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      return (MRESULT)TRUE;
    }
    if (msg == WM_BUTTON1UP && st->pressed) {
      LONG was = st->sel;
      st->pressed = false;
      st->sel = -1;
      WinSetCapture(HWND_DESKTOP, NULLHANDLE);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      if (i == was && i >= 0) {
        const Item it = st->items[(size_t)i];
        if (!(it.mi.afAttribute & MIA_DISABLED)) {
          ULONG cmd = (it.mi.afStyle & MIS_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND;
          if (HWND owner = Owner(hwnd)) WinPostMsg(owner, cmd, MPFROMSHORT(it.mi.id), MPFROM2SHORT(CMDSRC_MENU, 1));
        }
      }
      return (MRESULT)TRUE;
    }
    if (msg == WM_MOUSEMOVE && st->pressed) return (MRESULT)TRUE;
  }
  if (msg == WM_MOUSEMOVE) return m.Default();
  return (MRESULT)TRUE;
}

MRESULT OnButton1DblClk(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (ModePointer(hwnd, WM_BUTTON1DOWN, mp1)) return (MRESULT)TRUE;  // a quick second press is a press
  if (IsTitleButton(hwnd) && !st->items.empty() && st->items[0].mi.id == SC_SYSMENU) {
    EndMode(false);
    if (HWND owner = Owner(hwnd))
      WinPostMsg(owner, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, 1));
  }
  return (MRESULT)TRUE;
}

MRESULT OnButton23DblClk(const Mm &m) {
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  ModePointer(hwnd, msg == WM_BUTTON2DBLCLK ? WM_BUTTON2DOWN : WM_BUTTON3DOWN, mp1);
  return (MRESULT)TRUE;
}

MRESULT OnChar(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  if (ModeKey(hwnd, DecodeChar(mp1, mp2))) return (MRESULT)TRUE;
  return m.Default();
}

MRESULT OnSetFocus(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  if (!SHORT1FROMMP(mp2) && g_mode.on && InOpen(hwnd)) {
    HWND to = HWNDFROMMP(mp1);
    if (!to || !InOpen(to)) EndMode(false);
  }
  return 0;
}

MRESULT OnInsertItem(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  auto *mi = static_cast<PMENUITEM>(PVOIDFROMMP(mp1));
  if (!mi || (LONG)st->items.size() >= kMaxItems) return MRFROMSHORT((USHORT)MIT_ERROR);
  Item it;
  it.mi = *mi;
  const char *t = static_cast<const char *>(PVOIDFROMMP(mp2));
  if (t && (mi->afStyle & (MIS_TEXT | MIS_SUBMENU)) && !(mi->afStyle & MIS_BITMAP))
    it.text.assign(t, strnlen(t, 512));
  if (!(mi->afStyle & (MIS_SEPARATOR | MIS_BITMAP | MIS_OWNERDRAW))) it.mi.afStyle |= MIS_TEXT;
  if (it.mi.hwndSubMenu) {
    it.mi.afStyle |= MIS_SUBMENU;
    SetSubOwner(hwnd, it.mi.hwndSubMenu);
  }
  LONG pos = mi->iPosition;
  if (pos < 0 || pos > (LONG)st->items.size()) pos = (LONG)st->items.size();
  it.mi.iPosition = (SHORT)pos;
  st->items.insert(st->items.begin() + pos, it);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMSHORT((USHORT)pos);
}

MRESULT OnDeleteItem(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  HWND where = NULLHANDLE;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &where);
  if (!it) return MRFROMSHORT((USHORT)st->items.size());
  MenuState *ws = M(where);
  HWND sub = it->mi.hwndSubMenu;
  LONG pos = (LONG)(it - &ws->items[0]);
  ws->items.erase(ws->items.begin() + pos);
  if (ws->sel >= (LONG)ws->items.size()) ws->sel = -1;
  if (sub && msg == MM_DELETEITEM) WinDestroyWindow(sub);
  WinInvalidateRect(where, nullptr, FALSE);
  return MRFROMSHORT((USHORT)ws->items.size());
}

MRESULT OnQueryItem(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  auto *out = static_cast<PMENUITEM>(PVOIDFROMMP(mp2));
  HWND where = NULLHANDLE;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &where);
  if (!it || !out) return (MRESULT)FALSE;
  *out = it->mi;
  out->iPosition = (SHORT)PosOf(M(where), it->mi.id);
  return (MRESULT)TRUE;
}

MRESULT OnSetItem(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  auto *in = static_cast<PMENUITEM>(PVOIDFROMMP(mp2));
  if (!in) return (MRESULT)FALSE;
  HWND where = NULLHANDLE;
  Item *it = Find(hwnd, in->id, SHORT2FROMMP(mp1) != 0, &where);
  if (!it) return (MRESULT)FALSE;
  SHORT pos = it->mi.iPosition;
  if (in->hwndSubMenu && in->hwndSubMenu != it->mi.hwndSubMenu) SetSubOwner(where, in->hwndSubMenu);
  it->mi = *in;
  it->mi.iPosition = pos;
  if (it->mi.hwndSubMenu) it->mi.afStyle |= MIS_SUBMENU;
  WinInvalidateRect(where, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnQueryItemCount(const Mm &m) {
  MenuState *st = m.st;
  return MRFROMSHORT((USHORT)st->items.size());
}

MRESULT OnQueryItemText(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), true, nullptr);
  LONG cch = SHORT2FROMMP(mp1);
  char *buf = static_cast<char *>(PVOIDFROMMP(mp2));
  if (!it || !buf || cch <= 0) return 0;
  size_t n = std::min<size_t>(it->text.size(), (size_t)cch - 1);
  std::memcpy(buf, it->text.data(), n);
  buf[n] = 0;
  return MRFROMSHORT((USHORT)n);
}

MRESULT OnQueryItemTextLength(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), true, nullptr);
  return MRFROMSHORT(it ? (USHORT)it->text.size() : 0);
}

MRESULT OnSetItemText(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  HWND where = NULLHANDLE;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), true, &where);
  const char *t = static_cast<const char *>(PVOIDFROMMP(mp2));
  if (!it) return (MRESULT)FALSE;
  it->text.assign(t ? t : "", t ? strnlen(t, 512) : 0);
  WinInvalidateRect(where, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnSetItemAttr(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  HWND where = NULLHANDLE;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, &where);
  if (!it) return (MRESULT)FALSE;
  USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
  it->mi.afAttribute = (USHORT)((it->mi.afAttribute & ~mask) | (data & mask));
  WinInvalidateRect(where, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnQueryItemAttr(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, nullptr);
  if (!it) return 0;
  return MRFROMSHORT((USHORT)(it->mi.afAttribute & SHORT1FROMMP(mp2)));
}

MRESULT OnIsItemValid(const Mm &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  Item *it = Find(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, nullptr);
  return (MRESULT)(uintptr_t)(it && !(it->mi.afAttribute & MIA_DISABLED));
}

MRESULT OnItemPositionFromId(const Mm &m) {
  MenuState *st = m.st;
  MPARAM mp1 = m.mp1;
  return MRFROMSHORT((USHORT)PosOf(st, SHORT1FROMMP(mp1)));
}

MRESULT OnItemIdFromPosition(const Mm &m) {
  MenuState *st = m.st;
  MPARAM mp1 = m.mp1;
  LONG pos = (SHORT)SHORT1FROMMP(mp1);
  if (pos < 0 || pos >= (LONG)st->items.size()) return MRFROMSHORT((USHORT)MIT_ERROR);
  return MRFROMSHORT(st->items[(size_t)pos].mi.id);
}

MRESULT OnSelectItem(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  LONG pos = PosOf(st, SHORT1FROMMP(mp1));
  st->sel = pos;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)(uintptr_t)(pos >= 0);
}

MRESULT OnQuerySelItemId(const Mm &m) {
  MenuState *st = m.st;
  if (st->sel < 0 || st->sel >= (LONG)st->items.size()) return MRFROMSHORT((USHORT)MIT_NONE);
  return MRFROMSHORT(st->items[(size_t)st->sel].mi.id);
}

MRESULT OnEndMenuMode(const Mm &m) {
  EndMode(true);
  return 0;
}

MRESULT OnStartMenuMode(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  if (IsBar(hwnd) && !st->items.empty()) PullDown(hwnd, 0);
  return 0;
}

MRESULT OnQueryItemRect(const Mm &m) {
  MenuState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  auto *pr = static_cast<PRECTL>(PVOIDFROMMP(mp2));
  LONG pos = PosOf(st, SHORT1FROMMP(mp1));
  if (!pr || pos < 0) return (MRESULT)FALSE;
  *pr = Measure(hwnd, st).rects[(size_t)pos];
  return (MRESULT)TRUE;
}

MRESULT Dispatch(const Mm &m) {
  switch (m.msg) {
    case WM_PAINT: return OnPaint(m);
    case WM_MOUSEMOVE:
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    case WM_BUTTON3DOWN:
    case WM_BUTTON1UP:
    case WM_BUTTON2UP:
    case WM_BUTTON3UP: return OnPointer(m);
    case WM_BUTTON1DBLCLK: return OnButton1DblClk(m);
    case WM_BUTTON2DBLCLK:
    case WM_BUTTON3DBLCLK: return OnButton23DblClk(m);
    case WM_CHAR: return OnChar(m);
    case WM_SETFOCUS: return OnSetFocus(m);
    case MM_INSERTITEM: return OnInsertItem(m);
    case MM_DELETEITEM:
    case MM_REMOVEITEM: return OnDeleteItem(m);
    case MM_QUERYITEM: return OnQueryItem(m);
    case MM_SETITEM: return OnSetItem(m);
    case MM_QUERYITEMCOUNT: return OnQueryItemCount(m);
    case MM_QUERYITEMTEXT: return OnQueryItemText(m);
    case MM_QUERYITEMTEXTLENGTH: return OnQueryItemTextLength(m);
    case MM_SETITEMTEXT: return OnSetItemText(m);
    case MM_SETITEMATTR: return OnSetItemAttr(m);
    case MM_QUERYITEMATTR: return OnQueryItemAttr(m);
    case MM_ISITEMVALID: return OnIsItemValid(m);
    case MM_ITEMPOSITIONFROMID: return OnItemPositionFromId(m);
    case MM_ITEMIDFROMPOSITION: return OnItemIdFromPosition(m);
    case MM_SELECTITEM: return OnSelectItem(m);
    case MM_QUERYSELITEMID: return OnQuerySelItemId(m);
    case MM_ENDMENUMODE: return OnEndMenuMode(m);
    case MM_STARTMENUMODE: return OnStartMenuMode(m);
    case MM_QUERYITEMRECT: return OnQueryItemRect(m);
    default: return m.Default();
  }
}

const ControlClass<MenuState> kMenu = {M, nullptr, OnDestroy, Dispatch};

}  // namespace

MRESULT EXPENTRY MenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kMenu, hwnd, msg, mp1, mp2);
}

// ---- builders ----------------------------------------------------------------------------------------------
namespace {

HWND NewMenu(HWND parent, HWND owner, ULONG style, ULONG id) {
  return WinCreateWindow(parent, WC_MENU, "", style, 0, 0, 0, 0, owner, HWND_TOP, id, nullptr, nullptr);
}

void Add(HWND menu, USHORT id, USHORT style, USHORT attr, const char *text, HWND sub = NULLHANDLE) {
  MENUITEM mi{};
  mi.iPosition = (SHORT)MIT_END;
  mi.afStyle = style;
  mi.afAttribute = attr;
  mi.id = id;
  mi.hwndSubMenu = sub;
  WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text));
}

// Creates the windows of parsed items in `menu`, each submenu before the item that holds it.
bool BuildItems(HWND menu, const std::vector<MenuItemDesc> &items) {
  for (const MenuItemDesc &it : items) {
    if (it.separator) {
      Add(menu, 0, MIS_SEPARATOR, 0, nullptr);
      continue;
    }
    HWND subMenu = NULLHANDLE;
    if (it.submenu) {
      subMenu = NewMenu(HWND_DESKTOP, menu, 0, (ULONG)it.id);
      if (!subMenu || !BuildItems(subMenu, it.sub)) {
        if (subMenu) WinDestroyWindow(subMenu);
        return false;
      }
    }
    Add(menu, (USHORT)it.id, (USHORT)it.style, (USHORT)it.attr, it.text.c_str(), subMenu);
  }
  return true;
}

}  // namespace

HWND CreateMenuFromText(HWND parent, HWND owner, const char *text, size_t len, ULONG idOverride, ULONG style) {
  EnsureRegistered();
  MenuDesc d;
  if (!ParseMenu(text, len, &d)) return NULLHANDLE;
  HWND menu = NewMenu(parent, owner, style | d.style, idOverride ? idOverride : d.id);
  if (!menu) return NULLHANDLE;
  if (!BuildItems(menu, d.items)) {
    WinDestroyWindow(menu);
    return NULLHANDLE;
  }
  return menu;
}

HWND CreateSysMenu(HWND frame) {
  HWND bar = NewMenu(frame, frame, WS_VISIBLE | MS_TITLEBUTTON, FID_SYSMENU);
  if (!bar) return NULLHANDLE;
  HWND sub = NewMenu(HWND_DESKTOP, bar, 0, SC_SYSMENU);
  const USHORT sys = MIS_TEXT | MIS_SYSCOMMAND;
  Add(sub, SC_RESTORE, sys, 0, "~Restore\tAlt+F5");
  Add(sub, SC_MOVE, sys, 0, "~Move\tAlt+F7");
  Add(sub, SC_SIZE, sys, 0, "~Size\tAlt+F8");
  Add(sub, SC_MINIMIZE, sys, 0, "Mi~nimize\tAlt+F9");
  Add(sub, SC_MAXIMIZE, sys, 0, "Ma~ximize\tAlt+F10");
  Add(sub, 0, MIS_SEPARATOR, 0, nullptr);
  Add(sub, SC_CLOSE, sys, 0, "~Close\tAlt+F4");
  Add(bar, SC_SYSMENU, MIS_SUBMENU | MIS_TEXT, 0, "", sub);
  return bar;
}

HWND CreateMinMax(HWND frame, ULONG fcf) {
  HWND mm = NewMenu(frame, frame, WS_VISIBLE | MS_TITLEBUTTON, FID_MINMAX);
  if (!mm) return NULLHANDLE;
  if (fcf & FCF_HIDEBUTTON) Add(mm, SC_HIDE, MIS_SYSCOMMAND, 0, "");
  else if (fcf & FCF_MINBUTTON) Add(mm, SC_MINIMIZE, MIS_SYSCOMMAND, 0, "");
  if (fcf & FCF_MAXBUTTON) Add(mm, SC_MAXIMIZE, MIS_SYSCOMMAND, 0, "");
  return mm;
}

void UpdateMinMax(HWND mm, bool maximized, bool) {
  MenuState *st = M(mm);
  if (!st) return;
  for (auto &it : st->items) {
    if (maximized && it.mi.id == SC_MAXIMIZE) it.mi.id = SC_RESTORE;
    else if (!maximized && it.mi.id == SC_RESTORE) it.mi.id = SC_MAXIMIZE;
  }
  WinInvalidateRect(mm, nullptr, FALSE);
}

}  // namespace pmctl

// ---- API ---------------------------------------------------------------------------------------------------
using namespace pmctl;

extern "C" {

HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu) {
  EnsureRegistered();
  PVOID p = nullptr;
  ULONG cb = 0;
  if (DosQueryResourceSize(hmod, RT_MENU, idMenu, &cb) || cb == 0 || cb > PMCTL_MAXTEMPLATE) {
    pmwin::SetLastError(PMERR_RESOURCE_NOT_FOUND);
    return NULLHANDLE;
  }
  if (DosGetResource(hmod, RT_MENU, idMenu, &p) || !p) {
    pmwin::SetLastError(PMERR_RESOURCE_NOT_FOUND);
    return NULLHANDLE;
  }
  // A frame's menu (FCF_MENU) is its action bar; otherwise the menu waits hidden for WinPopupMenu.
  FrameState *fs = FrameOf(hwndFrame);
  bool bar = fs && (fs->fcf & FCF_MENU) && !WinWindowFromID(hwndFrame, FID_MENU);
  HWND owner = hwndFrame == HWND_OBJECT ? NULLHANDLE : hwndFrame;
  HWND m = bar ? CreateMenuFromText(hwndFrame, hwndFrame, static_cast<const char *>(p), cb, FID_MENU,
                                    WS_VISIBLE | MS_ACTIONBAR)
               : CreateMenuFromText(HWND_DESKTOP, owner, static_cast<const char *>(p), cb, 0, 0);
  DosFreeResource(p);
  if (bar && m) FormatFrame(hwndFrame);
  return m;
}

HWND APIENTRY WinCreateMenu(HWND hwndParent, PVOID lpmt) {
  auto *t = static_cast<PDLGTEMPLATE>(lpmt);
  if (!t || t->cbTemplate > PMCTL_MAXTEMPLATE) return NULLHANDLE;
  bool bar = FrameOf(hwndParent) != nullptr;
  return CreateMenuFromText(bar ? hwndParent : HWND_DESKTOP, hwndParent, t->achText, t->cbTemplate,
                            bar ? FID_MENU : 0, bar ? WS_VISIBLE | MS_ACTIONBAR : 0);
}

BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs) {
  MenuState *st = M(hwndMenu);
  if (!st || st->items.empty()) {
    pmwin::SetLastError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (g_mode.on) EndMode(false);
  // The pop-up lives on the desktop whatever the parent, so an invisible parent does not hide it.
  if (Parent(hwndMenu) != pmwin::DesktopWindow()) WinSetParent(hwndMenu, HWND_DESKTOP, FALSE);
  if (hwndOwner) WinSetOwner(hwndMenu, hwndOwner);
  POINTL p{x, y};
  if (hwndParent && hwndParent != HWND_DESKTOP) WinMapWindowPoints(hwndParent, HWND_DESKTOP, &p, 1);
  if (hwndOwner) WinSendMsg(hwndOwner, WM_INITMENU, MPFROMSHORT(Id(hwndMenu)), MPFROMHWND(hwndMenu));
  Geo geo = Measure(hwndMenu, st);
  st->sel = -1;
  LONG pos = idItem >= 0 ? PosOf(st, (USHORT)idItem) : -1;
  if ((fs & PU_POSITIONONITEM) && pos >= 0) {
    const RECTL &ir = geo.rects[(size_t)pos];
    p.x -= (ir.xLeft + ir.xRight) / 2;
    p.y -= (ir.yBottom + ir.yTop) / 2;
  }
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  if (fs & PU_HCONSTRAIN) p.x = std::max<LONG>(0, std::min<LONG>(p.x, sw - geo.cx));
  if (fs & PU_VCONSTRAIN) p.y = std::max<LONG>(0, std::min<LONG>(p.y, sh - geo.cy));
  ShowPopupAt(hwndMenu, p.x, p.y, false);
  BeginMode(hwndMenu, hwndOwner, NULLHANDLE, Id(hwndMenu), fs);
  if (pos >= 0 && (fs & (PU_SELECTITEM | PU_POSITIONONITEM))) Hilite(hwndMenu, pos, true);
  return TRUE;
}

}  // extern "C"
