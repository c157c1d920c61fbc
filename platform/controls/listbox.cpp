// List box (WC_LISTBOX): a scrollable list of text items with single or multiple selection.
#include "ctlint.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace pmctl {

namespace {

const LONG kMaxItems = 32767;  // indices travel as 16-bit values
const size_t kMaxItemText = 65535;
const USHORT kScrollId = 0x7ff0;

struct Item {
  std::string text;
  ULONG handle = 0;
  bool sel = false;
};

struct LbState : State {
  std::vector<Item> items;
  LONG top = 0;
  LONG cursor = 0;
  LONG itemHeight = 0;
  HWND scroll = NULLHANDLE;
  bool tracking = false;
};

bool Multi(HWND hwnd) { return Style(hwnd) & (LS_MULTIPLESEL | LS_EXTENDEDSEL); }

LONG ItemHeight(HWND hwnd, LbState *st) {
  if (st->itemHeight > 0) return st->itemHeight;
  return FontFor(WindowFont(hwnd)).height + 2;
}

RECTL ListArea(HWND hwnd, LbState *st) {
  RECTL r = ClientRect(hwnd);
  r.xLeft += 2, r.yBottom += 2, r.yTop -= 2, r.xRight -= 2;
  if (st->scroll && WinIsWindowVisible(st->scroll)) r.xRight -= PMCTL_CXVSCROLL;
  return r;
}

LONG VisibleCount(HWND hwnd, LbState *st) {
  RECTL r = ListArea(hwnd, st);
  LONG n = (r.yTop - r.yBottom) / ItemHeight(hwnd, st);
  return n < 1 ? 1 : n;
}

void UpdateScroll(HWND hwnd, LbState *st) {
  if (!st->scroll) return;
  LONG vis = VisibleCount(hwnd, st);
  LONG n = (LONG)st->items.size();
  LONG maxTop = std::max<LONG>(0, n - vis);
  st->top = std::max<LONG>(0, std::min(st->top, maxTop));
  bool need = n > vis;
  if (need != (bool)WinIsWindowVisible(st->scroll)) {
    WinShowWindow(st->scroll, need);
  }
  WinSendMsg(st->scroll, SBM_SETSCROLLBAR, MPFROMSHORT(st->top), MPFROM2SHORT(0, maxTop));
  WinSendMsg(st->scroll, SBM_SETTHUMBSIZE, MPFROM2SHORT(vis, n), 0);
  WinEnableWindow(st->scroll, need);
}

void Layout(HWND hwnd, LbState *st) {
  if (!st->scroll) return;
  RECTL r = ClientRect(hwnd);
  WinSetWindowPos(st->scroll, HWND_TOP, r.xRight - 2 - PMCTL_CXVSCROLL, r.yBottom + 2, PMCTL_CXVSCROLL,
                  std::max<LONG>(0, r.yTop - r.yBottom - 4), SWP_MOVE | SWP_SIZE);
  UpdateScroll(hwnd, st);
}

void Changed(HWND hwnd, LbState *st) {
  UpdateScroll(hwnd, st);
  WinInvalidateRect(hwnd, nullptr, TRUE);
}

void EnsureVisible(HWND hwnd, LbState *st, LONG i) {
  LONG vis = VisibleCount(hwnd, st);
  if (i < st->top) st->top = i;
  if (i >= st->top + vis) st->top = i - vis + 1;
  if (st->top < 0) st->top = 0;
}

void Paint(HWND hwnd, LbState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  LONG bg = PresColor(hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, Sys(SYSCLR_ENTRYFIELD));
  LONG fg = IsEnabled(hwnd) ? PresColor(hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, Sys(SYSCLR_WINDOWTEXT))
                            : 0x808080;
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
  Frame3D(hps, r, false, 1);
  RECTL a = ListArea(hwnd, st);
  LONG h = ItemHeight(hwnd, st);
  LONG y = a.yTop;
  bool focus = HasFocus(hwnd);
  for (LONG i = st->top; i < (LONG)st->items.size() && y - h >= a.yBottom - h + 1; ++i, y -= h) {
    RECTL ir{a.xLeft, std::max(y - h, a.yBottom), a.xRight, y};
    const Item &it = st->items[(size_t)i];
    LONG tfg = fg;
    if (it.sel) {
      Fill(hps, ir.xLeft, ir.yBottom, ir.xRight, ir.yTop, Sys(SYSCLR_HILITEBACKGROUND));
      tfg = Sys(SYSCLR_HILITEFOREGROUND);
    }
    RECTL tr{ir.xLeft + 2, ir.yBottom, ir.xRight, ir.yTop};
    if (!it.text.empty()) WinDrawText(hps, (LONG)it.text.size(), it.text.data(), &tr, tfg, 0, DT_LEFT | DT_VCENTER);
    if (focus && i == st->cursor) FocusRect(hps, ir);
  }
  WinEndPaint(hps);
}

void SelectOnly(HWND hwnd, LbState *st, LONG i, bool notify) {
  bool changed = false;
  for (LONG j = 0; j < (LONG)st->items.size(); ++j) {
    bool want = j == i;
    if (st->items[(size_t)j].sel != want) {
      st->items[(size_t)j].sel = want;
      changed = true;
    }
  }
  if (i >= 0 && i < (LONG)st->items.size()) {
    st->cursor = i;
    EnsureVisible(hwnd, st, i);
  }
  Changed(hwnd, st);
  if (changed && notify) Notify(hwnd, LN_SELECT, MPFROMHWND(hwnd));
}

LONG IndexAtY(HWND hwnd, LbState *st, LONG y) {
  RECTL a = ListArea(hwnd, st);
  if (y >= a.yTop || y < a.yBottom) return -1;
  LONG i = st->top + (a.yTop - 1 - y) / ItemHeight(hwnd, st);
  return i < (LONG)st->items.size() ? i : -1;
}

bool Matches(const std::string &item, const char *s, size_t n, USHORT fl) {
  bool cs = fl & LSS_CASESENSITIVE;
  auto cmp = [&](const char *a, const char *b, size_t len) {
    return cs ? std::strncmp(a, b, len) == 0 : strncasecmp(a, b, len) == 0;
  };
  if (fl & LSS_SUBSTRING) {
    if (n > item.size()) return false;
    for (size_t i = 0; i + n <= item.size(); ++i)
      if (cmp(item.c_str() + i, s, n)) return true;
    return false;
  }
  if (fl & LSS_PREFIX) return n <= item.size() && cmp(item.c_str(), s, n);
  return n == item.size() && cmp(item.c_str(), s, n);
}

// ---- message handlers ------------------------------------------------------------------------------------
using M = Msg<LbState>;

LONG Count(const LbState *st) { return (LONG)st->items.size(); }
// The item index of mp1's low word, or -1 when it names no item.
LONG ItemArg(const M &m) {
  LONG i = (SHORT)SHORT1FROMMP(m.mp1);
  return i >= 0 && i < Count(m.st) ? i : -1;
}

MRESULT OnCreate(HWND hwnd, LbState *st, MPARAM, MPARAM) {
  st->scroll =
      WinCreateWindow(hwnd, WC_SCROLLBAR, "", SBS_VERT, 0, 0, 0, 0, hwnd, HWND_TOP, kScrollId, nullptr, nullptr);
  return 0;
}

MRESULT OnSize(const M &m) {
  Layout(m.hwnd, m.st);
  return 0;
}

MRESULT OnPaint(const M &m) {
  Paint(m.hwnd, m.st);
  return 0;
}

MRESULT OnSetFocus(const M &m) {
  Notify(m.hwnd, SHORT1FROMMP(m.mp2) ? LN_SETFOCUS : LN_KILLFOCUS, MPFROMHWND(m.hwnd));
  WinInvalidateRect(m.hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnVScroll(const M &m) {
  LbState *st = m.st;
  LONG vis = VisibleCount(m.hwnd, st);
  LONG t = st->top;
  switch (SHORT2FROMMP(m.mp2)) {
    case SB_LINEUP: t--; break;
    case SB_LINEDOWN: t++; break;
    case SB_PAGEUP: t -= vis; break;
    case SB_PAGEDOWN: t += vis; break;
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION: t = (SHORT)SHORT1FROMMP(m.mp2); break;
    default: return 0;
  }
  st->top = std::max<LONG>(0, std::min<LONG>(t, std::max<LONG>(0, Count(st) - vis)));
  Changed(m.hwnd, st);
  Notify(m.hwnd, LN_SCROLL, MPFROMHWND(m.hwnd));
  return 0;
}

// WM_BUTTON1DOWN and WM_BUTTON1DBLCLK: select (or toggle) the item under the pointer; a press on a
// single-selection list tracks the pointer until the release.
MRESULT OnButton1(const M &m) {
  HWND hwnd = m.hwnd;
  LbState *st = m.st;
  if (!IsEnabled(hwnd)) return (MRESULT)TRUE;
  WinSetFocus(HWND_DESKTOP, hwnd);
  LONG i = IndexAtY(hwnd, st, (SHORT)SHORT2FROMMP(m.mp1));
  if (i >= 0) {
    if (Multi(hwnd)) {
      st->items[(size_t)i].sel = !st->items[(size_t)i].sel;
      st->cursor = i;
      Changed(hwnd, st);
      Notify(hwnd, LN_SELECT, MPFROMHWND(hwnd));
    } else {
      SelectOnly(hwnd, st, i, true);
    }
    if (m.msg == WM_BUTTON1DBLCLK) Notify(hwnd, LN_ENTER, MPFROMHWND(hwnd));
  }
  if (m.msg == WM_BUTTON1DOWN && !Multi(hwnd)) {
    st->tracking = true;
    WinSetCapture(HWND_DESKTOP, hwnd);
  }
  return (MRESULT)TRUE;
}

MRESULT OnMouseMove(const M &m) {
  if (!m.st->tracking) return m.Default();
  LONG i = IndexAtY(m.hwnd, m.st, (SHORT)SHORT2FROMMP(m.mp1));
  if (i >= 0 && i != m.st->cursor) SelectOnly(m.hwnd, m.st, i, true);
  return (MRESULT)TRUE;
}

MRESULT OnButton1Up(const M &m) { return EndTrack(&m.st->tracking) ? (MRESULT)TRUE : m.Default(); }

// Moves the cursor to `to` (clamped): the selection follows it in a single-selection list.
void MoveCursor(HWND hwnd, LbState *st, LONG to) {
  to = std::max<LONG>(0, std::min<LONG>(to, Count(st) - 1));
  if (Multi(hwnd)) {
    st->cursor = to;
    EnsureVisible(hwnd, st, to);
    Changed(hwnd, st);
  } else {
    SelectOnly(hwnd, st, to, true);
  }
}

// The cursor keys, the space bar (toggles in a multiple-selection list), Enter, and first-letter search
// from the item after the cursor; the rest goes to the owner.
MRESULT OnChar(const M &m) {
  HWND hwnd = m.hwnd;
  LbState *st = m.st;
  LONG n = Count(st);
  Key k = DecodeChar(m.mp1, m.mp2);
  if (!k.up() && (k.fs & KC_VIRTUALKEY) && n > 0) {
    LONG vis = VisibleCount(hwnd, st);
    LONG to = -2;
    switch (k.vk) {
      case VK_UP: to = st->cursor - 1; break;
      case VK_DOWN: to = st->cursor + 1; break;
      case VK_HOME: to = 0; break;
      case VK_END: to = n - 1; break;
      case VK_PAGEUP: to = st->cursor - vis; break;
      case VK_PAGEDOWN: to = st->cursor + vis; break;
      case VK_SPACE:
        if (Multi(hwnd)) {
          st->items[(size_t)st->cursor].sel = !st->items[(size_t)st->cursor].sel;
          Changed(hwnd, st);
          Notify(hwnd, LN_SELECT, MPFROMHWND(hwnd));
          return (MRESULT)TRUE;
        }
        break;
      case VK_NEWLINE:
      case VK_ENTER: Notify(hwnd, LN_ENTER, MPFROMHWND(hwnd)); break;  // the owner sees Enter too
      default: break;
    }
    if (to != -2) {
      MoveCursor(hwnd, st, to);
      return (MRESULT)TRUE;
    }
  }
  if (!k.up() && k.isChar() && k.ch > ' ' && n > 0) {
    char c = (char)k.ch;
    for (LONG d = 1; d <= n; ++d) {
      LONG i = (st->cursor + d) % n;
      const std::string &t = st->items[(size_t)i].text;
      if (!t.empty() && strncasecmp(t.c_str(), &c, 1) == 0) {
        MoveCursor(hwnd, st, i);
        return (MRESULT)TRUE;
      }
    }
  }
  return PassToOwner(hwnd, m.msg, m.mp1, m.mp2);
}

MRESULT OnRedraw(const M &m) {
  WinInvalidateRect(m.hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnQueryItemCount(const M &m) { return MRFROMSHORT((USHORT)Count(m.st)); }

MRESULT OnInsertItem(const M &m) {
  LbState *st = m.st;
  LONG n = Count(st);
  if (n >= kMaxItems) return MRFROMLONG((ULONG)LIT_MEMERROR);
  const char *s = static_cast<const char *>(PVOIDFROMMP(m.mp2));
  Item it;
  if (s) it.text.assign(s, strnlen(s, kMaxItemText));
  LONG where = (SHORT)SHORT1FROMMP(m.mp1);
  if (where == LIT_SORTASCENDING || where == LIT_SORTDESCENDING) {
    LONG i = 0;
    for (; i < n; ++i) {
      int c = strcasecmp(it.text.c_str(), st->items[(size_t)i].text.c_str());
      if (where == LIT_SORTASCENDING ? c < 0 : c > 0) break;
    }
    where = i;
  } else if (where < 0 || where > n) {
    where = n;
  }
  st->items.insert(st->items.begin() + where, it);
  if (st->cursor >= where && n > 0) st->cursor++;
  Changed(m.hwnd, st);
  return MRFROMSHORT((USHORT)where);
}

MRESULT OnDeleteItem(const M &m) {
  LbState *st = m.st;
  LONG i = ItemArg(m);
  if (i < 0) return MRFROMSHORT((USHORT)Count(st));
  st->items.erase(st->items.begin() + i);
  if (st->cursor > i || st->cursor >= Count(st)) st->cursor = std::max<LONG>(0, st->cursor - 1);
  Changed(m.hwnd, st);
  return MRFROMSHORT((USHORT)Count(st));
}

MRESULT OnDeleteAll(const M &m) {
  m.st->items.clear();
  m.st->top = m.st->cursor = 0;
  Changed(m.hwnd, m.st);
  return (MRESULT)TRUE;
}

MRESULT OnSelectItem(const M &m) {
  HWND hwnd = m.hwnd;
  LbState *st = m.st;
  LONG i = (SHORT)SHORT1FROMMP(m.mp1);
  bool sel = SHORT1FROMMP(m.mp2) != 0;
  if (i == LIT_NONE) {
    bool any = false;
    for (auto &it : st->items) any |= it.sel, it.sel = false;
    Changed(hwnd, st);
    if (any) Notify(hwnd, LN_SELECT, MPFROMHWND(hwnd));
    return (MRESULT)TRUE;
  }
  if (ItemArg(m) < 0) return (MRESULT)FALSE;
  if (Multi(hwnd)) {
    bool was = st->items[(size_t)i].sel;
    st->items[(size_t)i].sel = sel;
    if (sel) {
      st->cursor = i;
      EnsureVisible(hwnd, st, i);
    }
    Changed(hwnd, st);
    if (was != sel) Notify(hwnd, LN_SELECT, MPFROMHWND(hwnd));
  } else if (sel) {
    SelectOnly(hwnd, st, i, true);
  } else if (st->items[(size_t)i].sel) {
    st->items[(size_t)i].sel = false;
    Changed(hwnd, st);
    Notify(hwnd, LN_SELECT, MPFROMHWND(hwnd));
  }
  return (MRESULT)TRUE;
}

MRESULT OnQuerySelection(const M &m) {
  LbState *st = m.st;
  LONG n = Count(st);
  LONG from = (SHORT)SHORT1FROMMP(m.mp1);
  if (from == LIT_CURSOR) return MRFROMSHORT((USHORT)(n ? st->cursor : LIT_NONE));
  LONG start = from == LIT_FIRST ? 0 : from + 1;
  for (LONG i = std::max<LONG>(0, start); i < n; ++i)
    if (st->items[(size_t)i].sel) return MRFROMSHORT((USHORT)i);
  return MRFROMSHORT((USHORT)LIT_NONE);
}

MRESULT OnSetItemText(const M &m) {
  LONG i = ItemArg(m);
  const char *s = static_cast<const char *>(PVOIDFROMMP(m.mp2));
  if (i < 0) return (MRESULT)FALSE;
  m.st->items[(size_t)i].text.assign(s ? s : "", s ? strnlen(s, kMaxItemText) : 0);
  Changed(m.hwnd, m.st);
  return (MRESULT)TRUE;
}

MRESULT OnQueryItemTextLength(const M &m) {
  LONG i = ItemArg(m);
  if (i < 0) return MRFROMSHORT((USHORT)LIT_ERROR);
  return MRFROMSHORT((USHORT)m.st->items[(size_t)i].text.size());
}

MRESULT OnQueryItemText(const M &m) {
  LONG i = ItemArg(m);
  LONG cch = SHORT2FROMMP(m.mp1);
  char *buf = static_cast<char *>(PVOIDFROMMP(m.mp2));
  if (i < 0 || !buf || cch <= 0) return MRFROMSHORT(0);
  const std::string &t = m.st->items[(size_t)i].text;
  size_t c = std::min<size_t>(t.size(), (size_t)cch - 1);
  std::memcpy(buf, t.data(), c);
  buf[c] = 0;
  return MRFROMSHORT((USHORT)c);
}

MRESULT OnSetItemHandle(const M &m) {
  LONG i = ItemArg(m);
  if (i < 0) return (MRESULT)FALSE;
  m.st->items[(size_t)i].handle = LONGFROMMP(m.mp2);
  return (MRESULT)TRUE;
}

MRESULT OnQueryItemHandle(const M &m) {
  LONG i = ItemArg(m);
  if (i < 0) return 0;
  return MRFROMLONG(m.st->items[(size_t)i].handle);
}

MRESULT OnSearchString(const M &m) {
  LbState *st = m.st;
  LONG n = Count(st);
  USHORT fl = SHORT1FROMMP(m.mp1);
  LONG from = (SHORT)SHORT2FROMMP(m.mp1);
  const char *s = static_cast<const char *>(PVOIDFROMMP(m.mp2));
  if (!s) return MRFROMSHORT((USHORT)LIT_ERROR);
  size_t len = strnlen(s, kMaxItemText);
  if (n == 0) return MRFROMSHORT((USHORT)LIT_NONE);
  LONG start = (from == LIT_FIRST || from < 0 || from >= n) ? 0 : from + 1;
  for (LONG d = 0; d < n; ++d) {
    LONG i = (start + d) % n;
    if (Matches(st->items[(size_t)i].text, s, len, fl)) return MRFROMSHORT((USHORT)i);
  }
  return MRFROMSHORT((USHORT)LIT_NONE);
}

MRESULT OnSetTopIndex(const M &m) {
  LONG i = (SHORT)SHORT1FROMMP(m.mp1);
  if (i < 0 || i >= std::max<LONG>(Count(m.st), 1)) return (MRESULT)FALSE;
  m.st->top = i;
  Changed(m.hwnd, m.st);
  return (MRESULT)TRUE;
}

MRESULT OnQueryTopIndex(const M &m) { return MRFROMSHORT((USHORT)(Count(m.st) ? m.st->top : LIT_NONE)); }

MRESULT OnSetItemHeight(const M &m) {
  LONG h = (LONG)LONGFROMMP(m.mp1);
  if (h <= 0 || h > 1000) return (MRESULT)FALSE;
  m.st->itemHeight = h;
  Changed(m.hwnd, m.st);
  return (MRESULT)TRUE;
}

MRESULT Dispatch(const M &m) {
  switch (m.msg) {
    case WM_SIZE: return OnSize(m);
    case WM_PAINT: return OnPaint(m);
    case WM_QUERYDLGCODE: return MRFROMLONG(0);
    case WM_SETFOCUS: return OnSetFocus(m);
    case WM_VSCROLL: return OnVScroll(m);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return OnButton1(m);
    case WM_MOUSEMOVE: return OnMouseMove(m);
    case WM_BUTTON1UP: return OnButton1Up(m);
    case WM_CHAR: return OnChar(m);
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED: return OnRedraw(m);
    case LM_QUERYITEMCOUNT: return OnQueryItemCount(m);
    case LM_INSERTITEM: return OnInsertItem(m);
    case LM_DELETEITEM: return OnDeleteItem(m);
    case LM_DELETEALL: return OnDeleteAll(m);
    case LM_SELECTITEM: return OnSelectItem(m);
    case LM_QUERYSELECTION: return OnQuerySelection(m);
    case LM_SETITEMTEXT: return OnSetItemText(m);
    case LM_QUERYITEMTEXTLENGTH: return OnQueryItemTextLength(m);
    case LM_QUERYITEMTEXT: return OnQueryItemText(m);
    case LM_SETITEMHANDLE: return OnSetItemHandle(m);
    case LM_QUERYITEMHANDLE: return OnQueryItemHandle(m);
    case LM_SEARCHSTRING: return OnSearchString(m);
    case LM_SETTOPINDEX: return OnSetTopIndex(m);
    case LM_QUERYTOPINDEX: return OnQueryTopIndex(m);
    case LM_SETITEMHEIGHT: return OnSetItemHeight(m);
    default: return m.Default();
  }
}

const ControlClass<LbState> kListBox = {Get<LbState>, OnCreate, nullptr, Dispatch};

}  // namespace

MRESULT EXPENTRY ListBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kListBox, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl
