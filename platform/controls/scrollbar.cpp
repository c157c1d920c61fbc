// Scroll bar (WC_SCROLLBAR): arrows, page areas and a thumb; tells its owner with WM_VSCROLL / WM_HSCROLL.
#include "ctlint.h"

#include <algorithm>

namespace pmctl {

namespace {

struct SbState : State {
  SHORT pos = 0, first = 0, last = 0;
  SHORT visible = 0, total = 0;
  enum Part { None, Less, More, PageLess, PageMore, Thumb } active = None;
  LONG grabOffset = 0;  // pointer position within the thumb while dragging
  SHORT trackPos = 0;
  bool timer = false;
};

bool Vertical(HWND hwnd) { return Style(hwnd) & SBS_VERT; }

// Along-axis coordinates measured from the "less" end (top for vertical, left for horizontal).
struct Layout {
  LONG len = 0, arrow = 0;
  LONG trackStart = 0, trackEnd = 0;
  LONG thumbStart = 0, thumbEnd = 0;
};

Layout Compute(HWND hwnd, const SbState *st) {
  RECTL r = ClientRect(hwnd);
  bool v = Vertical(hwnd);
  Layout l;
  l.len = v ? r.yTop - r.yBottom : r.xRight - r.xLeft;
  LONG thick = v ? r.xRight - r.xLeft : r.yTop - r.yBottom;
  l.arrow = std::min(thick, l.len / 2);
  l.trackStart = l.arrow;
  l.trackEnd = l.len - l.arrow;
  LONG track = l.trackEnd - l.trackStart;
  LONG range = st->last - st->first;
  LONG thumb = track;
  if (range > 0) {
    if (st->total > 0 && st->visible > 0 && st->visible < st->total)
      thumb = (LONG)((long long)track * st->visible / st->total);
    else thumb = std::min<LONG>(track, std::max<LONG>(thick, track / 8));
    thumb = std::max<LONG>(thumb, std::min<LONG>(8, track));
  }
  LONG freeLen = track - thumb;
  LONG off = range > 0 ? (LONG)((long long)freeLen * (st->pos - st->first) / range) : 0;
  l.thumbStart = l.trackStart + off;
  l.thumbEnd = l.thumbStart + thumb;
  return l;
}

// An along-axis span [a, b) as a rectangle of the window.
RECTL Span(HWND hwnd, LONG a, LONG b) {
  RECTL r = ClientRect(hwnd);
  if (Vertical(hwnd)) return RECTL{r.xLeft, r.yTop - b, r.xRight, r.yTop - a};
  return RECTL{r.xLeft + a, r.yBottom, r.xLeft + b, r.yTop};
}

LONG AlongOf(HWND hwnd, MPARAM mp1) {
  RECTL r = ClientRect(hwnd);
  SHORT x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
  return Vertical(hwnd) ? (r.yTop - 1 - y) : x;
}

void Paint(HWND hwnd, SbState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  bool enabled = IsEnabled(hwnd) && st->last > st->first;
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, 0xd8d8d8);
  Layout l = Compute(hwnd, st);
  bool v = Vertical(hwnd);
  LONG glyph = enabled ? 0x000000 : 0x909090;
  RECTL a1 = Span(hwnd, 0, l.arrow), a2 = Span(hwnd, l.len - l.arrow, l.len);
  Fill(hps, a1.xLeft, a1.yBottom, a1.xRight, a1.yTop, Sys(SYSCLR_BUTTONMIDDLE));
  Fill(hps, a2.xLeft, a2.yBottom, a2.xRight, a2.yTop, Sys(SYSCLR_BUTTONMIDDLE));
  Frame3D(hps, a1, st->active != SbState::Less, 1);
  Frame3D(hps, a2, st->active != SbState::More, 1);
  DrawArrow(hps, a1, v ? 0 : 2, glyph);
  DrawArrow(hps, a2, v ? 1 : 3, glyph);
  if (enabled && l.thumbEnd > l.thumbStart) {
    RECTL t = Span(hwnd, l.thumbStart, l.thumbEnd);
    Fill(hps, t.xLeft, t.yBottom, t.xRight, t.yTop, Sys(SYSCLR_BUTTONMIDDLE));
    Frame3D(hps, t, true, 1);
  }
  WinEndPaint(hps);
}

void Tell(HWND hwnd, USHORT cmd, SHORT pos) {
  HWND owner = Owner(hwnd);
  if (!owner) return;
  WinSendMsg(owner, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(Id(hwnd)), MPFROM2SHORT(pos, cmd));
}

USHORT CmdOf(SbState::Part p) {
  switch (p) {
    case SbState::Less: return SB_LINEUP;
    case SbState::More: return SB_LINEDOWN;
    case SbState::PageLess: return SB_PAGEUP;
    case SbState::PageMore: return SB_PAGEDOWN;
    default: return 0;
  }
}

SHORT PosFromThumb(HWND hwnd, const SbState *st, LONG thumbStart) {
  Layout l = Compute(hwnd, st);
  LONG track = l.trackEnd - l.trackStart;
  LONG thumb = l.thumbEnd - l.thumbStart;
  LONG freeLen = track - thumb;
  LONG range = st->last - st->first;
  if (freeLen <= 0 || range <= 0) return st->first;
  LONG off = std::max<LONG>(0, std::min<LONG>(thumbStart - l.trackStart, freeLen));
  return (SHORT)(st->first + (LONG)(((long long)off * range + freeLen / 2) / freeLen));
}

using M = Msg<SbState>;

void OnDestroy(HWND hwnd, SbState *st) {
  if (st && st->active != SbState::None) WinSetCapture(HWND_DESKTOP, NULLHANDLE);
  if (st && st->timer) WinStopTimer(Hab(), hwnd, TID_SCROLL);
}

MRESULT OnPaint(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  Paint(hwnd, st);
  return 0;
}

MRESULT OnSetScrollBar(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  st->first = (SHORT)SHORT1FROMMP(mp2);
  st->last = (SHORT)SHORT2FROMMP(mp2);
  if (st->last < st->first) std::swap(st->first, st->last);
  st->pos = std::max(st->first, std::min(st->last, (SHORT)SHORT1FROMMP(mp1)));
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnSetPos(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  st->pos = std::max(st->first, std::min(st->last, (SHORT)SHORT1FROMMP(mp1)));
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnQueryPos(const M &m) {
  SbState *st = m.st;
  return MRFROMSHORT(st->pos);
}

MRESULT OnQueryRange(const M &m) {
  SbState *st = m.st;
  return MRFROM2SHORT(st->first, st->last);
}

MRESULT OnSetThumbSize(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  st->visible = (SHORT)SHORT1FROMMP(mp1);
  st->total = (SHORT)SHORT2FROMMP(mp1);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnEnable(const M &m) {
  HWND hwnd = m.hwnd;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnButton1(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (!IsEnabled(hwnd) || st->last <= st->first) return (MRESULT)TRUE;
  Layout l = Compute(hwnd, st);
  LONG a = AlongOf(hwnd, mp1);
  if (a < l.arrow) st->active = SbState::Less;
  else if (a >= l.len - l.arrow) st->active = SbState::More;
  else if (a < l.thumbStart) st->active = SbState::PageLess;
  else if (a >= l.thumbEnd) st->active = SbState::PageMore;
  else {
    st->active = SbState::Thumb;
    st->grabOffset = a - l.thumbStart;
    st->trackPos = st->pos;
  }
  WinSetCapture(HWND_DESKTOP, hwnd);
  if (st->active != SbState::Thumb) {
    Tell(hwnd, CmdOf(st->active), 0);
    WinStartTimer(Hab(), hwnd, TID_SCROLL, 200);
    st->timer = true;
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnTimer(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (SHORT1FROMMP(mp1) == TID_SCROLL) {
    if (st->active != SbState::None && st->active != SbState::Thumb) {
      Tell(hwnd, CmdOf(st->active), 0);
      WinStartTimer(Hab(), hwnd, TID_SCROLL, 60);
    } else {
      WinStopTimer(Hab(), hwnd, TID_SCROLL);
      st->timer = false;
    }
    return 0;
  }
  return m.Default();
}

MRESULT OnMouseMove(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->active == SbState::Thumb) {
    SHORT p = PosFromThumb(hwnd, st, AlongOf(hwnd, mp1) - st->grabOffset);
    if (p != st->trackPos) {
      st->trackPos = p;
      Tell(hwnd, SB_SLIDERTRACK, p);
    }
    return (MRESULT)TRUE;
  }
  if (st->active != SbState::None) return (MRESULT)TRUE;
  return m.Default();
}

MRESULT OnButton1Up(const M &m) {
  SbState *st = m.st;
  HWND hwnd = m.hwnd;
  if (st->active != SbState::None) {
    SbState::Part was = st->active;
    st->active = SbState::None;
    WinSetCapture(HWND_DESKTOP, NULLHANDLE);
    if (st->timer) {
      WinStopTimer(Hab(), hwnd, TID_SCROLL);
      st->timer = false;
    }
    if (was == SbState::Thumb) Tell(hwnd, SB_SLIDERPOSITION, st->trackPos);
    Tell(hwnd, SB_ENDSCROLL, 0);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return (MRESULT)TRUE;
  }
  return m.Default();
}

MRESULT OnChar(const M &m) {
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  Key k = DecodeChar(mp1, mp2);
  if (!k.up() && (k.fs & KC_VIRTUALKEY)) {
    bool v = Vertical(hwnd);
    USHORT cmd = 0;
    switch (k.vk) {
      case VK_UP: cmd = v ? SB_LINEUP : 0; break;
      case VK_DOWN: cmd = v ? SB_LINEDOWN : 0; break;
      case VK_LEFT: cmd = v ? 0 : SB_LINELEFT; break;
      case VK_RIGHT: cmd = v ? 0 : SB_LINERIGHT; break;
      case VK_PAGEUP: cmd = SB_PAGEUP; break;
      case VK_PAGEDOWN: cmd = SB_PAGEDOWN; break;
      default: break;
    }
    if (cmd) {
      Tell(hwnd, cmd, 0);
      Tell(hwnd, SB_ENDSCROLL, 0);
      return (MRESULT)TRUE;
    }
  }
  return PassToOwner(hwnd, msg, mp1, mp2);
}

MRESULT Dispatch(const M &m) {
  switch (m.msg) {
    case WM_PAINT: return OnPaint(m);
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_SCROLLBAR);
    case SBM_SETSCROLLBAR: return OnSetScrollBar(m);
    case SBM_SETPOS: return OnSetPos(m);
    case SBM_QUERYPOS: return OnQueryPos(m);
    case SBM_QUERYRANGE: return OnQueryRange(m);
    case SBM_SETTHUMBSIZE: return OnSetThumbSize(m);
    case WM_ENABLE: return OnEnable(m);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return OnButton1(m);
    case WM_TIMER: return OnTimer(m);
    case WM_MOUSEMOVE: return OnMouseMove(m);
    case WM_BUTTON1UP: return OnButton1Up(m);
    case WM_CHAR: return OnChar(m);
    default: return m.Default();
  }
}

const ControlClass<SbState> kScrollBar = {Get<SbState>, nullptr, OnDestroy, Dispatch};

}  // namespace

MRESULT EXPENTRY ScrollBarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kScrollBar, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl
