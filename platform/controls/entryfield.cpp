// Single-line entry field (WC_ENTRYFIELD), also with hidden text (ES_UNREADABLE).
#include "ctlint.h"

#include <algorithm>
#include <cstring>

namespace pmctl {

namespace {

struct EfState : State {
  std::string text;
  ULONG limit = PMCTL_EF_DEFLIMIT;
  LONG anchor = 0;  // selection: [min(anchor, cursor), max(anchor, cursor))
  LONG cursor = 0;
  LONG first = 0;  // first character shown
  bool changed = false;
  bool insert = true;
  bool tracking = false;
};

bool Unreadable(HWND hwnd) { return Style(hwnd) & ES_UNREADABLE; }
bool ReadOnly(HWND hwnd) { return Style(hwnd) & ES_READONLY; }

std::string Shown(HWND hwnd, const EfState *st) {
  if (Unreadable(hwnd)) return std::string(st->text.size(), '*');
  return st->text;
}

LONG Margin(HWND) { return 3; }

LONG XOf(HPS hps, const std::string &shown, LONG first, LONG i) {
  if (i <= first) return 0;
  return TextWidth(hps, shown.substr((size_t)first, (size_t)(i - first)));
}

void ScrollToCursor(HWND hwnd, EfState *st, HPS hps) {
  std::string shown = Shown(hwnd, st);
  RECTL r = ClientRect(hwnd);
  LONG avail = r.xRight - r.xLeft - 2 * Margin(hwnd) - 2;
  if (avail < 4) avail = 4;
  if (st->cursor < st->first) st->first = st->cursor;
  while (st->first < st->cursor && XOf(hps, shown, st->first, st->cursor) > avail) st->first++;
  if (st->first > (LONG)shown.size()) st->first = (LONG)shown.size();
}

void Redraw(HWND hwnd, EfState *st) {
  HPS hps = WinGetPS(hwnd);
  if (hps) {
    SelectFont(hps, hwnd);
    ScrollToCursor(hwnd, st, hps);
    WinReleasePS(hps);
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

void Paint(HWND hwnd, EfState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  bool enabled = IsEnabled(hwnd);
  LONG bg = PresColor(hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX,
                      ReadOnly(hwnd) ? Sys(SYSCLR_DIALOGBACKGROUND) : Sys(SYSCLR_ENTRYFIELD));
  LONG fg =
      enabled ? PresColor(hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, Sys(SYSCLR_WINDOWTEXT)) : 0x808080;
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
  Frame3D(hps, r, false, 1);
  std::string shown = Shown(hwnd, st);
  LONG m = Margin(hwnd);
  FontInfo fi = FontFor(WindowFont(hwnd));
  LONG ty = r.yBottom + (r.yTop - r.yBottom - fi.height) / 2;
  LONG x0 = r.xLeft + m + 1;
  LONG selMin = std::min(st->anchor, st->cursor), selMax = std::max(st->anchor, st->cursor);
  bool focus = HasFocus(hwnd);
  if (focus && selMin < selMax) {
    LONG a = std::max(selMin, st->first), b = std::max(selMax, st->first);
    LONG xa = x0 + XOf(hps, shown, st->first, a), xb = x0 + XOf(hps, shown, st->first, b);
    Fill(hps, xa, ty, std::min(xb, r.xRight - 1), ty + fi.height, Sys(SYSCLR_HILITEBACKGROUND));
  }
  if (st->first < (LONG)shown.size()) {
    std::string vis = shown.substr((size_t)st->first);
    if (focus && selMin < selMax) {
      // draw the three runs so the selected one is in the highlight colour
      LONG pieces[4] = {st->first, std::max(selMin, st->first), std::max(selMax, st->first), (LONG)shown.size()};
      for (int i = 0; i < 3; ++i) {
        if (pieces[i + 1] <= pieces[i]) continue;
        std::string part = shown.substr((size_t)pieces[i], (size_t)(pieces[i + 1] - pieces[i]));
        RECTL tr{x0 + XOf(hps, shown, st->first, pieces[i]), ty, r.xRight - 1, ty + fi.height};
        if (tr.xLeft >= tr.xRight) break;
        WinDrawText(hps, (LONG)part.size(), part.data(), &tr, i == 1 ? Sys(SYSCLR_HILITEFOREGROUND) : fg, 0,
                    DT_LEFT | DT_VCENTER);
      }
    } else {
      RECTL tr{x0, ty, r.xRight - 1, ty + fi.height};
      WinDrawText(hps, (LONG)vis.size(), vis.data(), &tr, fg, 0, DT_LEFT | DT_VCENTER);
    }
  }
  if (focus && !ReadOnly(hwnd)) {
    LONG cx = x0 + XOf(hps, shown, st->first, st->cursor);
    if (cx < r.xRight - 1) VLine(hps, cx, ty, ty + fi.height, fg);
  }
  WinEndPaint(hps);
}

void Changed(HWND hwnd, EfState *st) {
  st->changed = true;
  Redraw(hwnd, st);
  Notify(hwnd, EN_CHANGE, MPFROMHWND(hwnd));
}

bool DeleteSelection(EfState *st) {
  LONG a = std::min(st->anchor, st->cursor), b = std::max(st->anchor, st->cursor);
  if (a == b) return false;
  st->text.erase((size_t)a, (size_t)(b - a));
  st->anchor = st->cursor = a;
  return true;
}

void InsertText(HWND hwnd, EfState *st, const std::string &s) {
  bool del = DeleteSelection(st);
  std::string in = s;
  size_t room = st->limit > st->text.size() ? st->limit - st->text.size() : 0;
  if (!st->insert && !del) {
    // overtype replaces as many characters as it writes
    size_t over = std::min(in.size(), st->text.size() - (size_t)st->cursor);
    st->text.erase((size_t)st->cursor, over);
    room = st->limit > st->text.size() ? st->limit - st->text.size() : 0;
  }
  if (in.size() > room) {
    in.resize(room);
    Notify(hwnd, EN_OVERFLOW, MPFROMHWND(hwnd));
  }
  if (in.empty() && !del) return;
  st->text.insert((size_t)st->cursor, in);
  st->cursor += (LONG)in.size();
  st->anchor = st->cursor;
  Changed(hwnd, st);
}

void SetText(HWND hwnd, EfState *st, const std::string &t) {
  st->text = t.substr(0, std::min<size_t>(t.size(), st->limit));
  st->anchor = st->cursor = 0;
  st->first = 0;
  Changed(hwnd, st);
}

std::string Selected(const EfState *st) {
  LONG a = std::min(st->anchor, st->cursor), b = std::max(st->anchor, st->cursor);
  return st->text.substr((size_t)a, (size_t)(b - a));
}

void CopyToClipboard(HWND hwnd, EfState *st) {
  if (Unreadable(hwnd)) return;  // hidden text never leaves the field
  std::string s = Selected(st);
  if (s.empty()) return;
  HAB hab = Hab();
  PVOID mem = nullptr;
  if (DosAllocSharedMem(&mem, nullptr, (ULONG)s.size() + 1, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE))
    return;
  std::memcpy(mem, s.c_str(), s.size() + 1);
  if (WinOpenClipbrd(hab)) {
    WinEmptyClipbrd(hab);
    if (!WinSetClipbrdData(hab, (uintptr_t)mem, CF_TEXT, CFI_POINTER)) DosFreeMem(mem);
    WinCloseClipbrd(hab);
  } else {
    DosFreeMem(mem);
  }
}

void PasteFromClipboard(HWND hwnd, EfState *st) {
  HAB hab = Hab();
  if (!WinOpenClipbrd(hab)) return;
  const char *p = reinterpret_cast<const char *>(WinQueryClipbrdData(hab, CF_TEXT));
  std::string s;
  if (p) {
    size_t n = strnlen(p, PMCTL_EF_MAXLIMIT);
    for (size_t i = 0; i < n && p[i] != '\r' && p[i] != '\n'; ++i) s += p[i];
  }
  WinCloseClipbrd(hab);
  if (!s.empty()) InsertText(hwnd, st, s);
}

LONG IndexAt(HWND hwnd, EfState *st, LONG x) {
  HPS hps = WinGetPS(hwnd);
  if (!hps) return st->cursor;
  SelectFont(hps, hwnd);
  std::string shown = Shown(hwnd, st);
  LONG x0 = Margin(hwnd) + 1;
  LONG best = st->first;
  for (LONG i = st->first; i <= (LONG)shown.size(); ++i) {
    LONG cx = x0 + XOf(hps, shown, st->first, i);
    best = i;
    if (i < (LONG)shown.size()) {
      LONG nx = x0 + XOf(hps, shown, st->first, i + 1);
      if (x < (cx + nx) / 2) break;
    }
  }
  WinReleasePS(hps);
  return best;
}

bool HandleKey(HWND hwnd, EfState *st, const Key &k) {
  if (k.up()) return false;
  bool shift = k.fs & KC_SHIFT;
  bool ctrl = k.fs & KC_CTRL;
  auto move = [&](LONG to) {
    to = std::max<LONG>(0, std::min<LONG>(to, (LONG)st->text.size()));
    st->cursor = to;
    if (!shift) st->anchor = to;
    Redraw(hwnd, st);
  };
  if (k.fs & KC_VIRTUALKEY) {
    switch (k.vk) {
      case VK_LEFT: move(st->cursor - 1); return true;
      case VK_RIGHT: move(st->cursor + 1); return true;
      case VK_HOME: move(0); return true;
      case VK_END: move((LONG)st->text.size()); return true;
      case VK_BACKSPACE:
        if (ReadOnly(hwnd)) return true;
        if (!DeleteSelection(st)) {
          if (st->cursor == 0) return true;
          st->text.erase((size_t)st->cursor - 1, 1);
          st->anchor = --st->cursor;
        }
        Changed(hwnd, st);
        return true;
      case VK_DELETE:
        if (ReadOnly(hwnd)) return true;
        if (shift) {  // Shift+Del cuts
          CopyToClipboard(hwnd, st);
        }
        if (!DeleteSelection(st)) {
          if (st->cursor >= (LONG)st->text.size()) return true;
          st->text.erase((size_t)st->cursor, 1);
        }
        Changed(hwnd, st);
        return true;
      case VK_INSERT:
        if (ctrl) {
          CopyToClipboard(hwnd, st);
        } else if (shift) {
          if (!ReadOnly(hwnd)) PasteFromClipboard(hwnd, st);
        } else {
          st->insert = !st->insert;
          Notify(hwnd, EN_INSERTMODETOGGLE, MPFROMHWND(hwnd));
        }
        return true;
      default: break;
    }
  }
  if ((k.fs & KC_CHAR) && !(k.fs & (KC_CTRL | KC_ALT)) && k.ch >= 0x20 && k.ch < 0x100 &&
      !(k.fs & KC_VIRTUALKEY && (k.vk == VK_TAB || k.vk == VK_NEWLINE || k.vk == VK_ENTER || k.vk == VK_ESC))) {
    if (ReadOnly(hwnd)) return true;
    InsertText(hwnd, st, std::string(1, (char)k.ch));
    if ((Style(hwnd) & ES_AUTOTAB) && st->text.size() >= st->limit) {
      HWND next = WinEnumDlgItem(Parent(hwnd), hwnd, EDI_NEXTTABITEM);
      if (next && next != hwnd) WinSetFocus(HWND_DESKTOP, next);
    }
    return true;
  }
  return false;
}

using M = Msg<EfState>;

MRESULT OnCreate(HWND hwnd, EfState *st, MPARAM mp1, MPARAM mp2) {
  std::string t = CreateText(mp2);
  st->text = t.substr(0, std::min<size_t>(t.size(), st->limit));
  return 0;
}

void OnDestroy(HWND hwnd, EfState *st) {
  if (st) {
    // the field may have held a password: wipe it
    std::fill(st->text.begin(), st->text.end(), '\0');
    if (st->tracking) WinSetCapture(HWND_DESKTOP, NULLHANDLE);
  }
}

MRESULT OnSetWindowParams(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  auto *wp = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
  if (wp && (wp->fsStatus & WPM_TEXT)) {
    size_t n = 0;
    if (wp->pszText) n = strnlen(wp->pszText, (wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : PMCTL_EF_MAXLIMIT);
    std::string old;
    old.swap(st->text);
    std::fill(old.begin(), old.end(), '\0');
    SetText(hwnd, st, std::string(wp->pszText ? wp->pszText : "", n));
  }
  return (MRESULT)TRUE;
}

MRESULT OnQueryWindowParams(const M &m) {
  EfState *st = m.st;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MRESULT mr;
  HandleTextParams(msg, mp1, &st->text, st->limit, &mr);
  return mr;
}

MRESULT OnPaint(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  Paint(hwnd, st);
  return 0;
}

MRESULT OnSetFocus(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp2 = m.mp2;
  if (SHORT1FROMMP(mp2)) {
    // keyboard focus selects the whole text, as PM does
    st->anchor = 0;
    st->cursor = (LONG)st->text.size();
    Notify(hwnd, EN_SETFOCUS, MPFROMHWND(hwnd));
  } else {
    Notify(hwnd, EN_KILLFOCUS, MPFROMHWND(hwnd));
  }
  Redraw(hwnd, st);
  return 0;
}

MRESULT OnButton1Down(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (!IsEnabled(hwnd)) return (MRESULT)TRUE;
  bool had = HasFocus(hwnd);
  WinSetFocus(HWND_DESKTOP, hwnd);
  (void)had;
  LONG i = IndexAt(hwnd, st, (SHORT)SHORT1FROMMP(mp1));
  st->anchor = st->cursor = i;
  st->tracking = true;
  WinSetCapture(HWND_DESKTOP, hwnd);
  Redraw(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnMouseMove(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->tracking) {
    st->cursor = IndexAt(hwnd, st, (SHORT)SHORT1FROMMP(mp1));
    Redraw(hwnd, st);
    return (MRESULT)TRUE;
  }
  return m.Default();
}

MRESULT OnButton1Up(const M &m) { return EndTrack(&m.st->tracking) ? (MRESULT)TRUE : m.Default(); }

MRESULT OnButton1DblClk(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  st->anchor = 0;
  st->cursor = (LONG)st->text.size();
  Redraw(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnChar(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  if (HandleKey(hwnd, st, DecodeChar(mp1, mp2))) return (MRESULT)TRUE;
  return PassToOwner(hwnd, msg, mp1, mp2);
}

MRESULT OnRedraw(const M &m) {
  HWND hwnd = m.hwnd;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnSetTextLimit(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  ULONG lim = SHORT1FROMMP(mp1);
  if (lim > PMCTL_EF_MAXLIMIT) lim = PMCTL_EF_MAXLIMIT;
  st->limit = lim;
  if (st->text.size() > lim) {
    st->text.resize(lim);
    st->anchor = std::min<LONG>(st->anchor, (LONG)lim);
    st->cursor = std::min<LONG>(st->cursor, (LONG)lim);
    Changed(hwnd, st);
  }
  return (MRESULT)TRUE;
}

MRESULT OnQueryChanged(const M &m) {
  EfState *st = m.st;
  bool c = st->changed;
  st->changed = false;
  return (MRESULT)(uintptr_t)c;
}

MRESULT OnSetSel(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  LONG n = (LONG)st->text.size();
  LONG a = (SHORT)SHORT1FROMMP(mp1), b = (SHORT)SHORT2FROMMP(mp1);
  if (a < 0 || a > n) a = n;
  if (b < 0 || b > n) b = n;
  st->anchor = a;
  st->cursor = b;
  Redraw(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnQuerySel(const M &m) {
  EfState *st = m.st;
  return MRFROM2SHORT(std::min(st->anchor, st->cursor), std::max(st->anchor, st->cursor));
}

MRESULT OnSetReadOnly(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  bool old = ReadOnly(hwnd);
  WinSetWindowBits(hwnd, QWL_STYLE, SHORT1FROMMP(mp1) ? ES_READONLY : 0, ES_READONLY);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)(uintptr_t)old;
}

MRESULT OnQueryReadOnly(const M &m) {
  HWND hwnd = m.hwnd;
  return (MRESULT)(uintptr_t)ReadOnly(hwnd);
}

MRESULT OnSetInsertMode(const M &m) {
  EfState *st = m.st;
  MPARAM mp1 = m.mp1;
  bool old = st->insert;
  st->insert = SHORT1FROMMP(mp1) != 0;
  return (MRESULT)(uintptr_t)old;
}

MRESULT OnQueryFirstChar(const M &m) {
  EfState *st = m.st;
  return MRFROMSHORT(st->first);
}

MRESULT OnSetFirstChar(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  LONG f = (SHORT)SHORT1FROMMP(mp1);
  if (f < 0 || f > (LONG)st->text.size()) return (MRESULT)FALSE;
  st->first = f;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnCopy(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  CopyToClipboard(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnCut(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  if (ReadOnly(hwnd)) return (MRESULT)FALSE;
  CopyToClipboard(hwnd, st);
  if (DeleteSelection(st)) Changed(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnClear(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  if (ReadOnly(hwnd)) return (MRESULT)FALSE;
  if (DeleteSelection(st)) Changed(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnPaste(const M &m) {
  EfState *st = m.st;
  HWND hwnd = m.hwnd;
  if (ReadOnly(hwnd)) return (MRESULT)FALSE;
  PasteFromClipboard(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT Dispatch(const M &m) {
  switch (m.msg) {
    case WM_SETWINDOWPARAMS: return OnSetWindowParams(m);
    case WM_QUERYWINDOWPARAMS: return OnQueryWindowParams(m);
    case WM_PAINT: return OnPaint(m);
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_ENTRYFIELD);
    case WM_SETFOCUS: return OnSetFocus(m);
    case WM_BUTTON1DOWN: return OnButton1Down(m);
    case WM_MOUSEMOVE: return OnMouseMove(m);
    case WM_BUTTON1UP: return OnButton1Up(m);
    case WM_BUTTON1DBLCLK: return OnButton1DblClk(m);
    case WM_CHAR: return OnChar(m);
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED: return OnRedraw(m);
    case EM_SETTEXTLIMIT: return OnSetTextLimit(m);
    case EM_QUERYCHANGED: return OnQueryChanged(m);
    case EM_SETSEL: return OnSetSel(m);
    case EM_QUERYSEL: return OnQuerySel(m);
    case EM_SETREADONLY: return OnSetReadOnly(m);
    case EM_QUERYREADONLY: return OnQueryReadOnly(m);
    case EM_SETINSERTMODE: return OnSetInsertMode(m);
    case EM_QUERYFIRSTCHAR: return OnQueryFirstChar(m);
    case EM_SETFIRSTCHAR: return OnSetFirstChar(m);
    case EM_COPY: return OnCopy(m);
    case EM_CUT: return OnCut(m);
    case EM_CLEAR: return OnClear(m);
    case EM_PASTE: return OnPaste(m);
    default: return m.Default();
  }
}

const ControlClass<EfState> kEntryField = {Get<EfState>, OnCreate, OnDestroy, Dispatch};

}  // namespace

MRESULT EXPENTRY EntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kEntryField, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl
