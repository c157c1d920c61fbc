// Multi-line entry field (WC_MLE): text in lines with optional word wrap, read-only mode, a vertical
// scroll bar, import/export through a buffer, and the MLM_* queries.
#include "ctlint.h"

#include <algorithm>
#include <cstring>

namespace pmctl {

namespace {

const USHORT kVScrollId = 0x7ff1;

struct Line {
  LONG start, len;  // display line: characters [start, start+len) of the text (without the newline)
};

struct MleState : State {
  std::string text;  // lines separated by '\n'
  LONG limit = PMCTL_MLE_MAXLIMIT;
  LONG anchor = 0, cursor = 0;
  LONG topLine = 0;  // first display line shown
  bool changed = false;
  bool readonly = false;
  bool wrap = false;
  LONG fg = -1, bg = -1;  // RGB or -1 for the defaults
  HWND vscroll = NULLHANDLE;
  PBYTE ieBuf = nullptr;
  ULONG ieSize = 0;
  bool tracking = false;
  std::vector<Line> lines;  // display lines, rebuilt by Relayout
};

RECTL TextArea(HWND hwnd, MleState *st) {
  RECTL r = ClientRect(hwnd);
  if (Style(hwnd) & MLS_BORDER) r.xLeft += 1, r.yBottom += 1, r.xRight -= 1, r.yTop -= 1;
  if (st->vscroll) r.xRight -= PMCTL_CXVSCROLL;
  r.xLeft += 2;
  r.xRight -= 2;
  return r;
}

LONG LineHeight(HWND hwnd) { return FontFor(WindowFont(hwnd)).height; }

void Relayout(HWND hwnd, MleState *st) {
  st->lines.clear();
  HPS hps = WinGetPS(hwnd);
  if (hps) SelectFont(hps, hwnd);
  RECTL a = TextArea(hwnd, st);
  LONG width = std::max<LONG>(8, a.xRight - a.xLeft);
  const std::string &t = st->text;
  LONG pos = 0, n = (LONG)t.size();
  for (;;) {
    LONG nl = pos;
    while (nl < n && t[(size_t)nl] != '\n') ++nl;
    if (!st->wrap || !hps) {
      st->lines.push_back({pos, nl - pos});
    } else {
      LONG s = pos;
      do {
        // the longest run of whole words that fits; a word wider than the line is broken
        LONG fit = s;
        LONG lastBreak = -1;
        while (fit < nl) {
          LONG w = TextWidth(hps, t.substr((size_t)s, (size_t)(fit + 1 - s)));
          if (w > width) break;
          if (t[(size_t)fit] == ' ') lastBreak = fit + 1;
          ++fit;
        }
        LONG end = fit;
        if (fit < nl && lastBreak > s) end = lastBreak;
        if (end == s) end = std::min(nl, s + 1);
        st->lines.push_back({s, end - s});
        s = end;
      } while (s < nl);
      if (nl == pos) {
        // an empty line
        if (st->lines.empty() || st->lines.back().start != pos) st->lines.push_back({pos, 0});
      }
    }
    if (nl >= n) break;
    pos = nl + 1;
  }
  if (hps) WinReleasePS(hps);
}

LONG LineOfChar(const MleState *st, LONG ipt) {
  LONG best = 0;
  for (LONG i = 0; i < (LONG)st->lines.size(); ++i) {
    if (st->lines[(size_t)i].start <= ipt) best = i;
    else break;
  }
  return best;
}

LONG VisibleLines(HWND hwnd, MleState *st) {
  RECTL a = TextArea(hwnd, st);
  return std::max<LONG>(1, (a.yTop - a.yBottom) / LineHeight(hwnd));
}

void UpdateScroll(HWND hwnd, MleState *st) {
  if (!st->vscroll) return;
  LONG vis = VisibleLines(hwnd, st);
  LONG n = (LONG)st->lines.size();
  LONG maxTop = std::max<LONG>(0, n - vis);
  st->topLine = std::max<LONG>(0, std::min(st->topLine, maxTop));
  WinSendMsg(st->vscroll, SBM_SETSCROLLBAR, MPFROMSHORT(std::min<LONG>(st->topLine, 32767)),
             MPFROM2SHORT(0, std::min<LONG>(maxTop, 32767)));
  WinSendMsg(st->vscroll, SBM_SETTHUMBSIZE, MPFROM2SHORT(std::min<LONG>(vis, 32767), std::min<LONG>(n, 32767)), 0);
}

void ShowCursor(HWND hwnd, MleState *st) {
  LONG l = LineOfChar(st, st->cursor);
  LONG vis = VisibleLines(hwnd, st);
  if (l < st->topLine) st->topLine = l;
  if (l >= st->topLine + vis) st->topLine = l - vis + 1;
}

void Refresh(HWND hwnd, MleState *st, bool relayout = true) {
  if (relayout) Relayout(hwnd, st);
  ShowCursor(hwnd, st);
  UpdateScroll(hwnd, st);
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

void Paint(HWND hwnd, MleState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  if (st->vscroll) r.xRight -= PMCTL_CXVSCROLL;
  LONG bg = st->bg >= 0 ? st->bg
                        : PresColor(hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX,
                                    st->readonly ? Sys(SYSCLR_DIALOGBACKGROUND) : Sys(SYSCLR_ENTRYFIELD));
  LONG fg =
      st->fg >= 0 ? st->fg : PresColor(hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, Sys(SYSCLR_WINDOWTEXT));
  if (!IsEnabled(hwnd)) fg = 0x808080;
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
  if (Style(hwnd) & MLS_BORDER) Frame3D(hps, r, false, 1);
  RECTL a = TextArea(hwnd, st);
  LONG lh = LineHeight(hwnd);
  LONG y = a.yTop;
  LONG selMin = std::min(st->anchor, st->cursor), selMax = std::max(st->anchor, st->cursor);
  bool focus = HasFocus(hwnd);
  for (LONG i = st->topLine; i < (LONG)st->lines.size() && y - lh >= a.yBottom; ++i, y -= lh) {
    const Line &ln = st->lines[(size_t)i];
    std::string s = st->text.substr((size_t)ln.start, (size_t)ln.len);
    LONG a0 = std::max(selMin, ln.start), a1 = std::min(selMax, ln.start + ln.len);
    if (focus && a0 < a1) {
      LONG x0 = a.xLeft + TextWidth(hps, s.substr(0, (size_t)(a0 - ln.start)));
      LONG x1 = a.xLeft + TextWidth(hps, s.substr(0, (size_t)(a1 - ln.start)));
      Fill(hps, x0, y - lh, std::min(x1, a.xRight), y, Sys(SYSCLR_HILITEBACKGROUND));
    }
    RECTL tr{a.xLeft, y - lh, a.xRight, y};
    if (!s.empty()) WinDrawText(hps, (LONG)s.size(), s.data(), &tr, fg, 0, DT_LEFT | DT_VCENTER);
    if (focus && !st->readonly && st->cursor >= ln.start && st->cursor <= ln.start + ln.len &&
        LineOfChar(st, st->cursor) == i) {
      LONG cx = a.xLeft + TextWidth(hps, s.substr(0, (size_t)(st->cursor - ln.start)));
      if (cx < a.xRight) VLine(hps, cx, y - lh, y, fg);
    }
  }
  WinEndPaint(hps);
}

std::string Clean(const char *p, size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\r') {
      if (i + 1 < n && p[i + 1] == '\n') continue;
      s += '\n';
      continue;
    }
    s += p[i];
  }
  return s;
}

bool DeleteSel(MleState *st) {
  LONG a = std::min(st->anchor, st->cursor), b = std::max(st->anchor, st->cursor);
  if (a == b) return false;
  st->text.erase((size_t)a, (size_t)(b - a));
  st->anchor = st->cursor = a;
  return true;
}

LONG Insert(HWND hwnd, MleState *st, const std::string &in0) {
  DeleteSel(st);
  std::string in = in0;
  LONG room = std::max<LONG>(0, st->limit - (LONG)st->text.size());
  if ((LONG)in.size() > room) {
    in.resize((size_t)room);
    Notify(hwnd, MLN_OVERFLOW, 0);
  }
  st->cursor = std::min<LONG>(st->cursor, (LONG)st->text.size());
  st->text.insert((size_t)st->cursor, in);
  st->cursor += (LONG)in.size();
  st->anchor = st->cursor;
  st->changed = true;
  Refresh(hwnd, st);
  Notify(hwnd, MLN_CHANGE, 0);
  return (LONG)in.size();
}

LONG IptAt(HWND hwnd, MleState *st, LONG x, LONG y) {
  RECTL a = TextArea(hwnd, st);
  LONG lh = LineHeight(hwnd);
  LONG li = st->topLine + (a.yTop - 1 - y) / lh;
  if (st->lines.empty()) return 0;
  li = std::max<LONG>(0, std::min<LONG>(li, (LONG)st->lines.size() - 1));
  const Line &ln = st->lines[(size_t)li];
  HPS hps = WinGetPS(hwnd);
  if (!hps) return ln.start;
  SelectFont(hps, hwnd);
  std::string s = st->text.substr((size_t)ln.start, (size_t)ln.len);
  LONG best = ln.len;
  for (LONG i = 0; i < ln.len; ++i) {
    LONG w0 = TextWidth(hps, s.substr(0, (size_t)i)), w1 = TextWidth(hps, s.substr(0, (size_t)i + 1));
    if (x - a.xLeft < (w0 + w1) / 2) {
      best = i;
      break;
    }
  }
  WinReleasePS(hps);
  return ln.start + best;
}

LONG Clamp(const MleState *st, LONG ipt) { return std::max<LONG>(0, std::min<LONG>(ipt, (LONG)st->text.size())); }

bool HandleKey(HWND hwnd, MleState *st, const Key &k) {
  if (k.up()) return false;
  bool shift = k.fs & KC_SHIFT;
  auto move = [&](LONG to) {
    st->cursor = Clamp(st, to);
    if (!shift) st->anchor = st->cursor;
    Refresh(hwnd, st, false);
  };
  if (k.fs & KC_VIRTUALKEY) {
    LONG li = LineOfChar(st, st->cursor);
    const Line cur = st->lines.empty() ? Line{0, 0} : st->lines[(size_t)li];
    LONG col = st->cursor - cur.start;
    auto toLine = [&](LONG l) {
      l = std::max<LONG>(0, std::min<LONG>(l, (LONG)st->lines.size() - 1));
      const Line &t = st->lines[(size_t)l];
      move(t.start + std::min(col, t.len));
    };
    switch (k.vk) {
      case VK_LEFT: move(st->cursor - 1); return true;
      case VK_RIGHT: move(st->cursor + 1); return true;
      case VK_UP:
        if (!st->lines.empty()) toLine(li - 1);
        return true;
      case VK_DOWN:
        if (!st->lines.empty()) toLine(li + 1);
        return true;
      case VK_PAGEUP:
        if (!st->lines.empty()) toLine(li - VisibleLines(hwnd, st));
        return true;
      case VK_PAGEDOWN:
        if (!st->lines.empty()) toLine(li + VisibleLines(hwnd, st));
        return true;
      case VK_HOME: move((k.fs & KC_CTRL) ? 0 : cur.start); return true;
      case VK_END: move((k.fs & KC_CTRL) ? (LONG)st->text.size() : cur.start + cur.len); return true;
      case VK_TAB:
        if ((Style(hwnd) & MLS_IGNORETAB) || st->readonly) return false;
        Insert(hwnd, st, "\t");
        return true;
      case VK_NEWLINE:
      case VK_ENTER:
        if (st->readonly) return false;
        Insert(hwnd, st, "\n");
        return true;
      case VK_BACKSPACE:
        if (st->readonly) return true;
        if (!DeleteSel(st)) {
          if (st->cursor == 0) return true;
          st->text.erase((size_t)--st->cursor, 1);
          st->anchor = st->cursor;
        }
        st->changed = true;
        Refresh(hwnd, st);
        Notify(hwnd, MLN_CHANGE, 0);
        return true;
      case VK_DELETE:
        if (st->readonly) return true;
        if (!DeleteSel(st)) {
          if (st->cursor >= (LONG)st->text.size()) return true;
          st->text.erase((size_t)st->cursor, 1);
        }
        st->changed = true;
        Refresh(hwnd, st);
        Notify(hwnd, MLN_CHANGE, 0);
        return true;
      default: break;
    }
  }
  if ((k.fs & KC_CHAR) && !(k.fs & (KC_CTRL | KC_ALT)) && k.ch >= 0x20 && k.ch < 0x100 &&
      !((k.fs & KC_VIRTUALKEY) && (k.vk == VK_ESC || k.vk == VK_TAB))) {
    if (st->readonly) return false;
    Insert(hwnd, st, std::string(1, (char)k.ch));
    return true;
  }
  return false;
}

using M = Msg<MleState>;

MRESULT OnCreate(HWND hwnd, MleState *st, MPARAM mp1, MPARAM mp2) {
  ULONG style = Style(hwnd);
  st->readonly = style & MLS_READONLY;
  st->wrap = style & MLS_WORDWRAP;
  std::string t = CreateText(mp2);
  st->text = Clean(t.data(), t.size());
  if (style & MLS_VSCROLL)
    st->vscroll = WinCreateWindow(hwnd, WC_SCROLLBAR, "", WS_VISIBLE | SBS_VERT, 0, 0, 0, 0, hwnd, HWND_TOP,
                                  kVScrollId, nullptr, nullptr);
  return 0;
}

void OnDestroy(HWND hwnd, MleState *st) {
  if (st && st->tracking) WinSetCapture(HWND_DESKTOP, NULLHANDLE);
}

MRESULT OnSize(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  if (st->vscroll) {
    RECTL r = ClientRect(hwnd);
    WinSetWindowPos(st->vscroll, HWND_TOP, r.xRight - PMCTL_CXVSCROLL, 0, PMCTL_CXVSCROLL, r.yTop,
                    SWP_MOVE | SWP_SIZE);
  }
  Refresh(hwnd, st);
  return 0;
}

MRESULT OnPaint(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  if (st->lines.empty()) Relayout(hwnd, st);
  Paint(hwnd, st);
  return 0;
}

MRESULT OnSetWindowParams(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  auto *wp = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
  if (wp && (wp->fsStatus & WPM_TEXT)) {
    size_t n = wp->pszText ? strnlen(wp->pszText, (size_t)st->limit) : 0;
    st->text = Clean(wp->pszText ? wp->pszText : "", n);
    st->anchor = st->cursor = 0;
    st->topLine = 0;
    st->changed = true;
    Refresh(hwnd, st);
    Notify(hwnd, MLN_CHANGE, 0);
  }
  return (MRESULT)TRUE;
}

MRESULT OnQueryWindowParams(const M &m) {
  MleState *st = m.st;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MRESULT mr;
  HandleTextParams(msg, mp1, &st->text, (ULONG)st->limit, &mr);
  return mr;
}

MRESULT OnSetFocus(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp2 = m.mp2;
  Notify(hwnd, SHORT1FROMMP(mp2) ? MLN_SETFOCUS : MLN_KILLFOCUS, 0);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnVScroll(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp2 = m.mp2;
  LONG vis = VisibleLines(hwnd, st);
  LONG t = st->topLine;
  switch (SHORT2FROMMP(mp2)) {
    case SB_LINEUP: t--; break;
    case SB_LINEDOWN: t++; break;
    case SB_PAGEUP: t -= vis; break;
    case SB_PAGEDOWN: t += vis; break;
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION: t = (SHORT)SHORT1FROMMP(mp2); break;
    default: return 0;
  }
  st->topLine = std::max<LONG>(0, std::min<LONG>(t, std::max<LONG>(0, (LONG)st->lines.size() - vis)));
  UpdateScroll(hwnd, st);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  Notify(hwnd, MLN_VSCROLL, 0);
  return 0;
}

MRESULT OnButton1Down(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (!IsEnabled(hwnd)) return (MRESULT)TRUE;
  WinSetFocus(HWND_DESKTOP, hwnd);
  st->anchor = st->cursor = IptAt(hwnd, st, (SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1));
  st->tracking = true;
  WinSetCapture(HWND_DESKTOP, hwnd);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnMouseMove(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->tracking) {
    st->cursor = IptAt(hwnd, st, (SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1));
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return (MRESULT)TRUE;
  }
  return m.Default();
}

MRESULT OnButton1Up(const M &m) { return EndTrack(&m.st->tracking) ? (MRESULT)TRUE : m.Default(); }

MRESULT OnChar(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  if (HandleKey(hwnd, st, DecodeChar(mp1, mp2))) return (MRESULT)TRUE;
  return PassToOwner(hwnd, msg, mp1, mp2);
}

MRESULT OnRedraw(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  Refresh(hwnd, st);
  return 0;
}

MRESULT OnSetTextLimit(const M &m) {
  MleState *st = m.st;
  MPARAM mp1 = m.mp1;
  LONG lim = (LONG)LONGFROMMP(mp1);
  if (lim < 0 || lim > PMCTL_MLE_MAXLIMIT) lim = PMCTL_MLE_MAXLIMIT;
  if ((LONG)st->text.size() > lim) return (MRESULT)TRUE;  // PM refuses a limit below the current text
  st->limit = lim;
  return (MRESULT)FALSE;
}

MRESULT OnQueryTextLimit(const M &m) {
  MleState *st = m.st;
  return MRFROMLONG(st->limit);
}

MRESULT OnSetWrap(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  bool old = st->wrap;
  st->wrap = SHORT1FROMMP(mp1) != 0;
  Refresh(hwnd, st);
  return (MRESULT)(uintptr_t)old;
}

MRESULT OnQueryWrap(const M &m) {
  MleState *st = m.st;
  return (MRESULT)(uintptr_t)st->wrap;
}

MRESULT OnSetReadOnly(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  bool old = st->readonly;
  st->readonly = SHORT1FROMMP(mp1) != 0;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)(uintptr_t)old;
}

MRESULT OnQueryReadOnly(const M &m) {
  MleState *st = m.st;
  return (MRESULT)(uintptr_t)st->readonly;
}

MRESULT OnQueryChanged(const M &m) {
  MleState *st = m.st;
  return (MRESULT)(uintptr_t)st->changed;
}

MRESULT OnSetChanged(const M &m) {
  MleState *st = m.st;
  MPARAM mp1 = m.mp1;
  bool old = st->changed;
  st->changed = SHORT1FROMMP(mp1) != 0;
  return (MRESULT)(uintptr_t)old;
}

MRESULT OnQueryLineCount(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  if (st->lines.empty()) Relayout(hwnd, st);
  return MRFROMLONG(st->lines.size());
}

MRESULT OnCharFromLine(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->lines.empty()) Relayout(hwnd, st);
  LONG l = (LONG)LONGFROMMP(mp1);
  if (l < 0) l = LineOfChar(st, st->cursor);
  if (l >= (LONG)st->lines.size()) return MRFROMLONG((ULONG)-1);
  return MRFROMLONG(st->lines[(size_t)l].start);
}

MRESULT OnLineFromChar(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->lines.empty()) Relayout(hwnd, st);
  return MRFROMLONG(LineOfChar(st, Clamp(st, (LONG)LONGFROMMP(mp1))));
}

MRESULT OnQueryLineLength(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->lines.empty()) Relayout(hwnd, st);
  LONG l = LineOfChar(st, Clamp(st, (LONG)LONGFROMMP(mp1)));
  return MRFROMLONG(st->lines.empty() ? 0 : st->lines[(size_t)l].len);
}

MRESULT OnQueryTextLength(const M &m) {
  MleState *st = m.st;
  return MRFROMLONG(st->text.size());
}

MRESULT OnInsert(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  const char *s = static_cast<const char *>(PVOIDFROMMP(mp1));
  if (!s) return 0;
  std::string in = Clean(s, strnlen(s, (size_t)PMCTL_MLE_MAXLIMIT));
  return MRFROMLONG(Insert(hwnd, st, in));
}

MRESULT OnDelete(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  LONG a = Clamp(st, (LONG)LONGFROMMP(mp1));
  LONG n = (LONG)LONGFROMMP(mp2);
  if (n < 0) n = 0;
  n = std::min<LONG>(n, (LONG)st->text.size() - a);
  st->text.erase((size_t)a, (size_t)n);
  st->anchor = st->cursor = a;
  st->changed = true;
  Refresh(hwnd, st);
  Notify(hwnd, MLN_CHANGE, 0);
  return MRFROMLONG(n);
}

MRESULT OnSetSel(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  st->anchor = Clamp(st, (LONG)LONGFROMMP(mp1));
  st->cursor = Clamp(st, (LONG)LONGFROMMP(mp2));
  Refresh(hwnd, st, false);
  return (MRESULT)TRUE;
}

MRESULT OnQuerySel(const M &m) {
  MleState *st = m.st;
  MPARAM mp1 = m.mp1;
  switch (SHORT1FROMMP(mp1)) {
    case MLFQS_MINSEL: return MRFROMLONG(std::min(st->anchor, st->cursor));
    case MLFQS_MAXSEL: return MRFROMLONG(std::max(st->anchor, st->cursor));
    case MLFQS_ANCHORSEL: return MRFROMLONG(st->anchor);
    case MLFQS_CURSORSEL: return MRFROMLONG(st->cursor);
    default: return MRFROM2SHORT(std::min(st->anchor, st->cursor), std::max(st->anchor, st->cursor));
  }
}

MRESULT OnSetTextColor(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  LONG old = st->fg;
  st->fg = IndexToRgb((LONG)LONGFROMMP(mp1));
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMLONG(old);
}

MRESULT OnQueryTextColor(const M &m) {
  MleState *st = m.st;
  return MRFROMLONG(st->fg);
}

MRESULT OnSetBackColor(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  LONG old = st->bg;
  st->bg = IndexToRgb((LONG)LONGFROMMP(mp1));
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMLONG(old);
}

MRESULT OnQueryBackColor(const M &m) {
  MleState *st = m.st;
  return MRFROMLONG(st->bg);
}

MRESULT OnQueryFirstChar(const M &m) {
  MleState *st = m.st;
  if (st->lines.empty()) return 0;
  return MRFROMLONG(st->lines[(size_t)std::min<LONG>(st->topLine, (LONG)st->lines.size() - 1)].start);
}

MRESULT OnSetFirstChar(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  st->topLine = LineOfChar(st, Clamp(st, (LONG)LONGFROMMP(mp1)));
  UpdateScroll(hwnd, st);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnSetImportExport(const M &m) {
  MleState *st = m.st;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  st->ieBuf = static_cast<PBYTE>(PVOIDFROMMP(mp1));
  st->ieSize = st->ieBuf ? LONGFROMMP(mp2) : 0;
  return (MRESULT)TRUE;
}

MRESULT OnImport(const M &m) {
  MleState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  auto *ipt = static_cast<PIPT>(PVOIDFROMMP(mp1));
  ULONG n = std::min<ULONG>(LONGFROMMP(mp2), st->ieSize);
  if (!st->ieBuf || !ipt) return 0;
  LONG at = *ipt < 0 ? st->cursor : Clamp(st, *ipt);
  st->anchor = st->cursor = at;
  LONG done = Insert(hwnd, st, Clean(reinterpret_cast<const char *>(st->ieBuf), n));
  *ipt = st->cursor;
  return MRFROMLONG(done);
}

MRESULT OnExport(const M &m) {
  MleState *st = m.st;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  auto *ipt = static_cast<PIPT>(PVOIDFROMMP(mp1));
  auto *pcb = static_cast<PULONG>(PVOIDFROMMP(mp2));
  if (!st->ieBuf || !ipt || !pcb) return 0;
  LONG from = Clamp(st, *ipt);
  ULONG n = std::min<ULONG>({*pcb, st->ieSize, (ULONG)(st->text.size() - (size_t)from)});
  std::memcpy(st->ieBuf, st->text.data() + from, n);
  *ipt = from + (LONG)n;
  *pcb -= n;
  return MRFROMLONG(n);
}

MRESULT Dispatch(const M &m) {
  switch (m.msg) {
    case WM_SIZE: return OnSize(m);
    case WM_PAINT: return OnPaint(m);
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_MLE);
    case WM_SETWINDOWPARAMS: return OnSetWindowParams(m);
    case WM_QUERYWINDOWPARAMS: return OnQueryWindowParams(m);
    case WM_SETFOCUS: return OnSetFocus(m);
    case WM_VSCROLL: return OnVScroll(m);
    case WM_BUTTON1DOWN: return OnButton1Down(m);
    case WM_MOUSEMOVE: return OnMouseMove(m);
    case WM_BUTTON1UP: return OnButton1Up(m);
    case WM_CHAR: return OnChar(m);
    case WM_ENABLE:
    case WM_PRESPARAMCHANGED: return OnRedraw(m);
    case MLM_SETTEXTLIMIT: return OnSetTextLimit(m);
    case MLM_QUERYTEXTLIMIT: return OnQueryTextLimit(m);
    case MLM_SETWRAP: return OnSetWrap(m);
    case MLM_QUERYWRAP: return OnQueryWrap(m);
    case MLM_SETREADONLY: return OnSetReadOnly(m);
    case MLM_QUERYREADONLY: return OnQueryReadOnly(m);
    case MLM_QUERYCHANGED: return OnQueryChanged(m);
    case MLM_SETCHANGED: return OnSetChanged(m);
    case MLM_QUERYLINECOUNT: return OnQueryLineCount(m);
    case MLM_CHARFROMLINE: return OnCharFromLine(m);
    case MLM_LINEFROMCHAR: return OnLineFromChar(m);
    case MLM_QUERYLINELENGTH: return OnQueryLineLength(m);
    case MLM_QUERYTEXTLENGTH: return OnQueryTextLength(m);
    case MLM_INSERT: return OnInsert(m);
    case MLM_DELETE: return OnDelete(m);
    case MLM_SETSEL: return OnSetSel(m);
    case MLM_QUERYSEL: return OnQuerySel(m);
    case MLM_SETTEXTCOLOR: return OnSetTextColor(m);
    case MLM_QUERYTEXTCOLOR: return OnQueryTextColor(m);
    case MLM_SETBACKCOLOR: return OnSetBackColor(m);
    case MLM_QUERYBACKCOLOR: return OnQueryBackColor(m);
    case MLM_QUERYFIRSTCHAR: return OnQueryFirstChar(m);
    case MLM_SETFIRSTCHAR: return OnSetFirstChar(m);
    case MLM_SETIMPORTEXPORT: return OnSetImportExport(m);
    case MLM_IMPORT: return OnImport(m);
    case MLM_EXPORT: return OnExport(m);
    default: return m.Default();
  }
}

const ControlClass<MleState> kMle = {Get<MleState>, OnCreate, OnDestroy, Dispatch};

}  // namespace

MRESULT EXPENTRY MleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kMle, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl
