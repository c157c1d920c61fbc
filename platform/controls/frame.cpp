// Frame window (WC_FRAME) with its controls: title bar, system menu, min/max buttons, menu, scroll bars and
// the client; moving by the title bar, sizing by the border, minimize/maximize/restore, icon, accelerators.
#include "ctlint.h"

#include <pmwinint.h>

#include <algorithm>
#include <cstring>

namespace pmctl {

FrameState *FrameOf(HWND hwnd) { return Get<FrameState>(hwnd); }

LONG FrameBorder(HWND hwnd) {
  FrameState *st = FrameOf(hwnd);
  ULONG style = Style(hwnd);
  ULONG fcf = st ? st->fcf : 0;
  if ((style & FS_SIZEBORDER) || (fcf & FCF_SIZEBORDER)) return PMCTL_CXSIZEBORDER;
  if ((style & FS_DLGBORDER) || (fcf & FCF_DLGBORDER)) return PMCTL_CXDLGFRAME;
  if ((style & FS_BORDER) || (fcf & FCF_BORDER)) return PMCTL_CXBORDER;
  return 0;
}

// Frame controls are direct children with the FID_ ids; a control moved elsewhere (for example a scroll bar
// parked under the object window) no longer takes room.
static HWND Ctl(HWND frame, USHORT id) {
  HWND w = WinWindowFromID(frame, id);
  if (w && Parent(w) != frame) return NULLHANDLE;
  return w;
}

// Whether the frame is drawn active. The window manager's active window decides, not the last WM_ACTIVATE
// the frame heard: activations from several threads can reach two frames in either order, and a frame that
// is hidden or loses the activation through a destroyed window hears nothing. A frame whose menu is open
// stays drawn active while the menu holds the focus.
bool FrameShowsActive(HWND hwnd) {
  if (WinQueryActiveWindow(HWND_DESKTOP) == hwnd) return true;
  FrameState *st = FrameOf(hwnd);
  return st && st->active && MenuModeFor(hwnd);
}

void FormatFrame(HWND hwnd) {
  RECTL r = ClientRect(hwnd);
  LONG b = FrameBorder(hwnd);
  LONG x0 = r.xLeft + b, x1 = r.xRight - b, y0 = r.yBottom + b, y1 = r.yTop - b;
  if (Style(hwnd) & WS_MINIMIZED) return;
  HWND title = Ctl(hwnd, FID_TITLEBAR), sys = Ctl(hwnd, FID_SYSMENU), minmax = Ctl(hwnd, FID_MINMAX);
  HWND menu = Ctl(hwnd, FID_MENU), vs = Ctl(hwnd, FID_VERTSCROLL), hs = Ctl(hwnd, FID_HORZSCROLL);
  HWND client = Ctl(hwnd, FID_CLIENT);
  LONG th = PMCTL_CYTITLEBAR;
  if (title || sys || minmax) {
    LONG tx0 = x0, tx1 = x1;
    if (sys) {
      WinSetWindowPos(sys, HWND_TOP, tx0, y1 - th, th, th, SWP_MOVE | SWP_SIZE | SWP_SHOW);
      tx0 += th;
    }
    if (minmax) {
      LONG n = (LONG)(uintptr_t)WinSendMsg(minmax, MM_QUERYITEMCOUNT, 0, 0);
      LONG w = std::max<LONG>(1, n) * th;
      WinSetWindowPos(minmax, HWND_TOP, tx1 - w, y1 - th, w, th, SWP_MOVE | SWP_SIZE | SWP_SHOW);
      tx1 -= w;
    }
    if (title)
      WinSetWindowPos(title, HWND_TOP, tx0, y1 - th, std::max<LONG>(0, tx1 - tx0), th,
                      SWP_MOVE | SWP_SIZE | SWP_SHOW);
    y1 -= th;
  }
  if (menu) {
    LONG mh = PMCTL_CYMENU;
    WinSetWindowPos(menu, HWND_TOP, x0, y1 - mh, std::max<LONG>(0, x1 - x0), mh, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    y1 -= mh;
  }
  if (hs) {
    LONG w = x1 - x0 - (vs ? PMCTL_CXVSCROLL : 0);
    WinSetWindowPos(hs, HWND_TOP, x0, y0, std::max<LONG>(0, w), PMCTL_CYHSCROLL, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    y0 += PMCTL_CYHSCROLL;
  }
  if (vs) {
    WinSetWindowPos(vs, HWND_TOP, x1 - PMCTL_CXVSCROLL, y0, PMCTL_CXVSCROLL, std::max<LONG>(0, y1 - y0),
                    SWP_MOVE | SWP_SIZE | SWP_SHOW);
    x1 -= PMCTL_CXVSCROLL;
  }
  if (client)
    WinSetWindowPos(client, HWND_BOTTOM, x0, y0, std::max<LONG>(0, x1 - x0), std::max<LONG>(0, y1 - y0),
                    SWP_MOVE | SWP_SIZE);
}

// ---- creation of the frame controls --------------------------------------------------------------------------
namespace {

void CreateControls(HWND hwnd, FrameState *st, ULONG fcf, HMODULE hmod, ULONG idRes, const char *title) {
  if (fcf & FCF_TITLEBAR)
    WinCreateWindow(hwnd, WC_TITLEBAR, title ? title : "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, FID_TITLEBAR,
                    nullptr, nullptr);
  if (fcf & FCF_SYSMENU) CreateSysMenu(hwnd);
  if (fcf & (FCF_MINBUTTON | FCF_MAXBUTTON | FCF_HIDEBUTTON)) CreateMinMax(hwnd, fcf);
  if (fcf & FCF_MENU) WinLoadMenu(hwnd, hmod, idRes);
  if (fcf & FCF_VERTSCROLL)
    WinCreateWindow(hwnd, WC_SCROLLBAR, "", WS_VISIBLE | SBS_VERT, 0, 0, 0, 0, hwnd, HWND_TOP, FID_VERTSCROLL,
                    nullptr, nullptr);
  if (fcf & FCF_HORZSCROLL)
    WinCreateWindow(hwnd, WC_SCROLLBAR, "", WS_VISIBLE | SBS_HORZ, 0, 0, 0, 0, hwnd, HWND_TOP, FID_HORZSCROLL,
                    nullptr, nullptr);
  if (fcf & FCF_ICON) {
    HPOINTER p = WinLoadPointer(HWND_DESKTOP, hmod, idRes);
    if (p) st->icon = p;
  }
  if (fcf & FCF_ACCELTABLE) st->accel = WinLoadAccelTable(Hab(), hmod, idRes);
}

void PaintFrame(HWND hwnd, FrameState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  LONG b = FrameBorder(hwnd);
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, Sys(SYSCLR_DIALOGBACKGROUND));
  if (b > 0) {
    LONG edge = FrameShowsActive(hwnd) ? Sys(SYSCLR_ACTIVEBORDER) : Sys(SYSCLR_INACTIVEBORDER);
    for (LONG i = 0; i < b; ++i) {
      RECTL e{r.xLeft + i, r.yBottom + i, r.xRight - i, r.yTop - i};
      FrameRect(hps, e, edge);
    }
    if (b >= 2) Frame3D(hps, r, true, 1);
    RECTL in{r.xLeft + b - 1, r.yBottom + b - 1, r.xRight - b + 1, r.yTop - b + 1};
    if (b >= 3) Frame3D(hps, in, false, 1);
  }
  WinEndPaint(hps);
}

// Which edges a point of the frame's border grabs (bits as FrameState::tracking).
int HitBorder(HWND hwnd, LONG x, LONG y) {
  if (!(Style(hwnd) & FS_SIZEBORDER) && !(FrameOf(hwnd)->fcf & FCF_SIZEBORDER)) return 0;
  if (Style(hwnd) & (WS_MAXIMIZED | WS_MINIMIZED)) return 0;
  RECTL r = ClientRect(hwnd);
  LONG b = FrameBorder(hwnd);
  LONG corner = PMCTL_CYTITLEBAR;
  int e = 0;
  if (x < r.xLeft + b) e |= 2;
  if (x >= r.xRight - b) e |= 4;
  if (y < r.yBottom + b) e |= 8;
  if (y >= r.yTop - b) e |= 16;
  if (!e) return 0;
  // corners reach along the edges
  if (e & (2 | 4)) {
    if (y < r.yBottom + corner) e |= 8;
    if (y >= r.yTop - corner) e |= 16;
  }
  if (e & (8 | 16)) {
    if (x < r.xLeft + corner) e |= 2;
    if (x >= r.xRight - corner) e |= 4;
  }
  return e;
}

void TrackTo(HWND hwnd, FrameState *st, POINTL now) {
  LONG dx = now.x - st->trackStart.x, dy = now.y - st->trackStart.y;
  RECTL r = st->trackRect;
  if (st->tracking & 1) {
    WinOffsetRect(0, &r, dx, dy);
  } else {
    LONG minW = 2 * FrameBorder(hwnd) + 3 * PMCTL_CYTITLEBAR, minH = 2 * FrameBorder(hwnd) + PMCTL_CYTITLEBAR;
    if (st->tracking & 2) r.xLeft = std::min(r.xLeft + dx, r.xRight - minW);
    if (st->tracking & 4) r.xRight = std::max(r.xRight + dx, r.xLeft + minW);
    if (st->tracking & 8) r.yBottom = std::min(r.yBottom + dy, r.yTop - minH);
    if (st->tracking & 16) r.yTop = std::max(r.yTop + dy, r.yBottom + minH);
  }
  SWP swp;
  WinQueryWindowPos(hwnd, &swp);
  if (swp.x == r.xLeft && swp.y == r.yBottom && swp.cx == r.xRight - r.xLeft && swp.cy == r.yTop - r.yBottom)
    return;
  WinSetWindowPos(hwnd, NULLHANDLE, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom,
                  (st->tracking & 1) ? SWP_MOVE : (SWP_MOVE | SWP_SIZE));
}

}  // namespace

// Starts moving or sizing the frame with the pointer from screen point 'from'. A track begun by a
// button-1 press starts where the button went down (the pointer may have gone on before the press was
// read) and ends with the release, also one that came before the frame held the capture and so went to
// another window.
void BeginTrack(HWND frame, int edges, POINTL from, bool byButton) {
  FrameState *st = FrameOf(frame);
  if (!st || (Style(frame) & WS_MAXIMIZED) || edges == 0) return;
  SWP swp;
  if (!WinQueryWindowPos(frame, &swp)) return;
  st->tracking = edges;
  st->trackStart = from;
  st->trackRect = RECTL{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  WinSetCapture(HWND_DESKTOP, frame);
  if (byButton && !(WinGetKeyState(HWND_DESKTOP, VK_BUTTON1) & 0x8000)) {
    TrackTo(frame, st, pmwin::PointerPosition());
    st->tracking = 0;
    WinSetCapture(HWND_DESKTOP, NULLHANDLE);
  }
}

// A track begun by a press at mp1 (coordinates of window 'at').
void BeginTrackAtPress(HWND frame, int edges, HWND at, MPARAM mp1) {
  POINTL p{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
  WinMapWindowPoints(at, HWND_DESKTOP, &p, 1);
  BeginTrack(frame, edges, p, true);
}

namespace {

using M = Msg<FrameState>;

MRESULT OnCreate(HWND hwnd, FrameState *st, MPARAM mp1, MPARAM mp2) {
  auto *fcd = static_cast<PFRAMECDATA>(PVOIDFROMMP(mp1));
  auto *cs = static_cast<PCREATESTRUCT>(PVOIDFROMMP(mp2));
  if (fcd && fcd->cb >= sizeof(FRAMECDATA)) {
    st->fcf = fcd->flCreateFlags;
    CreateControls(hwnd, st, fcd->flCreateFlags, fcd->hmodResources, fcd->idResources, cs ? cs->pszText : "");
  }
  return 0;
}

void OnDestroy(HWND hwnd, FrameState *st) {
  if (st) {
    if (st->tracking) WinSetCapture(HWND_DESKTOP, NULLHANDLE);
    if (st->hswitch) WinRemoveSwitchEntry(st->hswitch);
    if (st->accel) WinDestroyAccelTable(st->accel);
    if (st->icon && (st->fcf & FCF_ICON)) WinDestroyPointer(st->icon);
  }
}

MRESULT OnFormat(const M &m) {
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  FormatFrame(hwnd);
  if (msg == WM_UPDATEFRAME) WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnPaint(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  PaintFrame(hwnd, st);
  return 0;
}

MRESULT OnSetWindowParams(const M &m) {
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
  auto *wp = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
  HWND title = WinWindowFromID(hwnd, FID_TITLEBAR);
  if (wp && (wp->fsStatus & WPM_TEXT) && title) {
    char buf[512];
    WinQueryWindowText(hwnd, sizeof buf, buf);
    WinSetWindowText(title, buf);
  }
  return r;
}

MRESULT OnActivate(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  // an open menu of this frame takes the focus but the frame stays the active one on the screen
  if (!SHORT1FROMMP(mp1) && MenuModeFor(hwnd)) return 0;
  // the message may be older than the state it reports (see FrameShowsActive); what counts is now
  st->active = WinQueryActiveWindow(HWND_DESKTOP) == hwnd;
  HWND title = WinWindowFromID(hwnd, FID_TITLEBAR);
  if (title) WinInvalidateRect(title, nullptr, FALSE);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  if (!st->active) {
    HWND f = WinQueryFocus(HWND_DESKTOP);
    if (f && f != hwnd && IsDescendant(f, hwnd)) st->savedFocus = f;
  }
  return 0;
}

MRESULT OnSetFocus(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp2 = m.mp2;
  HWND client = WinWindowFromID(hwnd, FID_CLIENT);
  if (SHORT1FROMMP(mp2)) {
    // the frame passes the focus on to where it was, the client, or the dialog's first item
    HWND to = NULLHANDLE;
    if (st->savedFocus && WinIsWindow(Hab(), st->savedFocus) && IsDescendant(st->savedFocus, hwnd) &&
        WinIsWindowEnabled(st->savedFocus))
      to = st->savedFocus;
    else if (client) to = client;
    else if (st->dialog) to = WinEnumDlgItem(hwnd, NULLHANDLE, EDI_FIRSTTABITEM);
    if (to && to != hwnd) WinSetFocus(HWND_DESKTOP, to);
  }
  return 0;
}

MRESULT OnSetIcon(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  st->icon = LONGFROMMP(mp1);
  if (HWND sys = WinWindowFromID(hwnd, FID_SYSMENU)) WinInvalidateRect(sys, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnQueryIcon(const M &m) {
  FrameState *st = m.st;
  return MRFROMLONG(st->icon);
}

MRESULT OnSetAccelTable(const M &m) {
  FrameState *st = m.st;
  MPARAM mp1 = m.mp1;
  st->accel = LONGFROMMP(mp1);
  return (MRESULT)TRUE;
}

MRESULT OnQueryAccelTable(const M &m) {
  FrameState *st = m.st;
  return MRFROMLONG(st->accel);
}

MRESULT OnTranslateAccel(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  return (MRESULT)(uintptr_t)(st->accel &&
                              WinTranslateAccel(Hab(), hwnd, st->accel, static_cast<PQMSG>(PVOIDFROMMP(mp1))));
}

MRESULT OnQueryFrameCtlCount(const M &m) {
  HWND hwnd = m.hwnd;
  LONG n = 0;
  for (USHORT id : {FID_SYSMENU, FID_TITLEBAR, FID_MINMAX, FID_MENU, FID_VERTSCROLL, FID_HORZSCROLL})
    if (Ctl(hwnd, id)) ++n;
  return MRFROMSHORT(n);
}

MRESULT OnQueryBorderSize(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  auto *p = static_cast<PPOINTL>(PVOIDFROMMP(mp1));
  if (p) p->x = p->y = FrameBorder(hwnd);
  return (MRESULT)TRUE;
}

MRESULT OnCalcFrameRect(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  auto *r = static_cast<PRECTL>(PVOIDFROMMP(mp1));
  return (MRESULT)(uintptr_t)(r && WinCalcFrameRect(hwnd, r, SHORT1FROMMP(mp2)));
}

MRESULT OnAdjustWindowPos(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  // maximized frames put their border beyond the screen's edges, as PM does
  auto *swp = static_cast<PSWP>(PVOIDFROMMP(mp1));
  if (swp && (swp->fl & SWP_MAXIMIZE) && Parent(hwnd) == pmwin::DesktopWindow()) {
    LONG b = FrameBorder(hwnd);
    swp->x = -b;
    swp->y = -b;
    swp->cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) + 2 * b;
    swp->cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) + 2 * b;
  }
  return 0;
}

MRESULT OnWindowPosChanged(const M &m) {
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
  // a frame control may have been moved in or out (a scroll bar parked elsewhere) without a size change
  auto *p = static_cast<PSWP>(PVOIDFROMMP(mp1));
  if (p && p[0].cx == p[1].cx && p[0].cy == p[1].cy) FormatFrame(hwnd);
  if (HWND mm = WinWindowFromID(hwnd, FID_MINMAX))
    UpdateMinMax(mm, Style(hwnd) & WS_MAXIMIZED, Style(hwnd) & WS_MINIMIZED);
  return r;
}

MRESULT OnSysCommand(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  switch (SHORT1FROMMP(mp1)) {
    case SC_CLOSE: WinPostMsg(hwnd, WM_CLOSE, 0, 0); return 0;
    case SC_MINIMIZE: WinSetWindowPos(hwnd, NULLHANDLE, 0, 0, 0, 0, SWP_MINIMIZE); return 0;
    case SC_MAXIMIZE: WinSetWindowPos(hwnd, NULLHANDLE, 0, 0, 0, 0, SWP_MAXIMIZE); return 0;
    case SC_RESTORE: WinSetWindowPos(hwnd, NULLHANDLE, 0, 0, 0, 0, SWP_RESTORE); return 0;
    case SC_MOVE: BeginTrack(hwnd, 1, pmwin::PointerPosition(), false); return 0;
    case SC_SIZE: BeginTrack(hwnd, 4 | 8, pmwin::PointerPosition(), false); return 0;
    default: return 0;
  }
}

MRESULT OnButton1Down(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  int e = HitBorder(hwnd, (SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1));
  if (e) BeginTrackAtPress(hwnd, e, hwnd, mp1);
  return (MRESULT)TRUE;
}

MRESULT OnMouseMove(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->tracking) {
    TrackTo(hwnd, st, pmwin::PointerPosition());
    return (MRESULT)TRUE;
  }
  {
    int e = HitBorder(hwnd, (SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1));
    if (e) {
      LONG ptr = ((e & (2 | 4)) && (e & (8 | 16)))
                     ? ((((e & 2) && (e & 16)) || ((e & 4) && (e & 8))) ? SPTR_SIZENWSE : SPTR_SIZENESW)
                 : (e & (2 | 4)) ? SPTR_SIZEWE
                                 : SPTR_SIZENS;
      WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, ptr, FALSE));
      return (MRESULT)TRUE;
    }
  }
  return m.Default();
}

MRESULT OnButton1Up(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  if (st->tracking) {
    TrackTo(hwnd, st, pmwin::PointerPosition());
    st->tracking = 0;
    WinSetCapture(HWND_DESKTOP, NULLHANDLE);
    return (MRESULT)TRUE;
  }
  return m.Default();
}

MRESULT OnChar(const M &m) {
  FrameState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  // keys nobody used: the frame's accelerators, then Alt+F4 and the system menu key
  if (st->accel) {
    QMSG q{};
    q.hwnd = hwnd;
    q.msg = WM_CHAR;
    q.mp1 = mp1;
    q.mp2 = mp2;
    if (WinTranslateAccel(Hab(), hwnd, st->accel, &q)) {
      WinPostMsg(q.hwnd, q.msg, q.mp1, q.mp2);
      return (MRESULT)TRUE;
    }
  }
  Key k = DecodeChar(mp1, mp2);
  if (!k.up() && (k.fs & KC_ALT) && k.isVk(VK_F4)) {
    WinPostMsg(hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_ACCELERATOR, 0));
    return (MRESULT)TRUE;
  }
  // Alt+Space opens the system menu, F10 the action bar
  if (!k.up() && (k.fs & KC_ALT) && (k.isVk(VK_SPACE) || ((k.fs & KC_CHAR) && k.ch == ' '))) {
    if (HWND sys = Ctl(hwnd, FID_SYSMENU)) WinSendMsg(sys, MM_STARTMENUMODE, 0, 0);
    return (MRESULT)TRUE;
  }
  if (!k.up() && k.isVk(VK_F10) && !(k.fs & (KC_ALT | KC_CTRL | KC_SHIFT))) {
    if (HWND bar = Ctl(hwnd, FID_MENU)) {
      WinSendMsg(bar, MM_STARTMENUMODE, 0, 0);
      return (MRESULT)TRUE;
    }
  }
  return m.Default();
}

MRESULT OnClose(const M &m) {
  HWND hwnd = m.hwnd;
  FrameState *st = m.st;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  HWND client = WinWindowFromID(hwnd, FID_CLIENT);
  if (client && !st->dialog) return WinSendMsg(client, WM_CLOSE, mp1, mp2);
  return m.Default();
}

MRESULT OnForClient(const M &m) {
  HWND hwnd = m.hwnd;
  FrameState *st = m.st;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  HWND client = WinWindowFromID(hwnd, FID_CLIENT);
  if (client && !st->dialog) return WinSendMsg(client, msg, mp1, mp2);
  if (msg == WM_MENUSELECT) return (MRESULT)TRUE;  // post the command
  return 0;
}

MRESULT Dispatch(const M &m) {
  switch (m.msg) {
    case WM_SIZE:
    case WM_FORMATFRAME:
    case WM_UPDATEFRAME: return OnFormat(m);
    case WM_PAINT: return OnPaint(m);
    case WM_ERASEBACKGROUND: return (MRESULT)TRUE;
    case WM_SETWINDOWPARAMS: return OnSetWindowParams(m);
    case WM_ACTIVATE: return OnActivate(m);
    case WM_SETFOCUS: return OnSetFocus(m);
    case WM_SETICON: return OnSetIcon(m);
    case WM_QUERYICON: return OnQueryIcon(m);
    case WM_SETACCELTABLE: return OnSetAccelTable(m);
    case WM_QUERYACCELTABLE: return OnQueryAccelTable(m);
    case WM_TRANSLATEACCEL: return OnTranslateAccel(m);
    case WM_QUERYFRAMECTLCOUNT: return OnQueryFrameCtlCount(m);
    case WM_QUERYBORDERSIZE: return OnQueryBorderSize(m);
    case WM_CALCFRAMERECT: return OnCalcFrameRect(m);
    case WM_ADJUSTWINDOWPOS: return OnAdjustWindowPos(m);
    case WM_WINDOWPOSCHANGED: return OnWindowPosChanged(m);
    case WM_SYSCOMMAND: return OnSysCommand(m);
    case WM_BUTTON1DOWN: return OnButton1Down(m);
    case WM_MOUSEMOVE: return OnMouseMove(m);
    case WM_BUTTON1UP: return OnButton1Up(m);
    case WM_CHAR: return OnChar(m);
    case WM_CLOSE: return OnClose(m);
    case WM_COMMAND:
    case WM_HELP:
    case WM_CONTROL:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_MENUEND:
    case WM_DRAWITEM:
    case WM_MEASUREITEM: return OnForClient(m);
    default: return m.Default();
  }
}

const ControlClass<FrameState> kFrame = {FrameOf, OnCreate, OnDestroy, Dispatch, true};

}  // namespace

MRESULT EXPENTRY FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kFrame, hwnd, msg, mp1, mp2);
}

// ---- title bar -------------------------------------------------------------------------------------------
namespace {
struct TitleState : State {
  std::string text;
};
using TM = Msg<TitleState>;

MRESULT OnCreate(HWND hwnd, TitleState *st, MPARAM mp1, MPARAM mp2) {
  st->text = CreateText(mp2);
  return 0;
}

MRESULT OnPaint(const TM &m) {
  TitleState *st = m.st;
  HWND hwnd = m.hwnd;
  HWND frame = Owner(hwnd) ? Owner(hwnd) : Parent(hwnd);
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return 0;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  bool active = FrameOf(frame) && FrameShowsActive(frame);
  LONG bg = active ? Sys(SYSCLR_ACTIVETITLE) : Sys(SYSCLR_INACTIVETITLE);
  LONG fg = active ? Sys(SYSCLR_ACTIVETITLETEXT) : Sys(SYSCLR_INACTIVETITLETEXT);
  if (bg == fg) fg = active ? 0xffffff : 0x000000;
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
  Frame3D(hps, r, true, 1);
  if (!st->text.empty()) {
    RECTL tr{r.xLeft + 4, r.yBottom, r.xRight - 4, r.yTop};
    WinDrawText(hps, (LONG)st->text.size(), st->text.data(), &tr, fg, 0, DT_CENTER | DT_VCENTER);
  }
  WinEndPaint(hps);
  return 0;
}

MRESULT OnButton1Down(const TM &m) {
  HWND hwnd = m.hwnd;
  HWND frame = Owner(hwnd) ? Owner(hwnd) : Parent(hwnd);
  if (frame) {
    WinSetActiveWindow(HWND_DESKTOP, frame);
    BeginTrackAtPress(frame, 1, hwnd, m.mp1);
  }
  return (MRESULT)TRUE;
}

MRESULT OnButton1DblClk(const TM &m) {
  HWND hwnd = m.hwnd;
  HWND frame = Owner(hwnd) ? Owner(hwnd) : Parent(hwnd);
  if (frame) {
    FrameState *fs = FrameOf(frame);
    if (fs && (fs->fcf & FCF_MAXBUTTON))
      WinPostMsg(frame, WM_SYSCOMMAND, MPFROMSHORT((Style(frame) & WS_MAXIMIZED) ? SC_RESTORE : SC_MAXIMIZE),
                 MPFROM2SHORT(CMDSRC_OTHER, 1));
  }
  return (MRESULT)TRUE;
}

MRESULT OnEnable(const TM &m) {
  HWND hwnd = m.hwnd;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT Dispatch(const TM &m) {
  TitleState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MRESULT mr;
  if (HandleTextParams(msg, mp1, &st->text, 512, &mr)) {
    if (msg == WM_SETWINDOWPARAMS) WinInvalidateRect(hwnd, nullptr, FALSE);
    return mr;
  }
  switch (m.msg) {
    case WM_PAINT: return OnPaint(m);
    case WM_BUTTON1DOWN: return OnButton1Down(m);
    case WM_BUTTON1DBLCLK: return OnButton1DblClk(m);
    case WM_ENABLE: return OnEnable(m);
    default: return m.Default();
  }
}

const ControlClass<TitleState> kTitleBar = {Get<TitleState>, OnCreate, nullptr, Dispatch};

}  // namespace

MRESULT EXPENTRY TitleBarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kTitleBar, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl

// ---- API ---------------------------------------------------------------------------------------------------
using namespace pmctl;

extern "C" {

BOOL APIENTRY WinCreateFrameControls(HWND hwndFrame, PFRAMECDATA pfcdata, PCSZ pszTitle) {
  FrameState *st = FrameOf(hwndFrame);
  if (!st || !pfcdata) return FALSE;
  st->fcf |= pfcdata->flCreateFlags;
  CreateControls(hwndFrame, st, pfcdata->flCreateFlags, pfcdata->hmodResources, pfcdata->idResources, pszTitle);
  FormatFrame(hwndFrame);
  return TRUE;
}

BOOL APIENTRY WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient) {
  if (!prcl || !FrameOf(hwndFrame)) return FALSE;
  LONG b = FrameBorder(hwndFrame);
  LONG top = 0, left = b, right = b, bottom = b;
  if (WinWindowFromID(hwndFrame, FID_TITLEBAR) || WinWindowFromID(hwndFrame, FID_SYSMENU)) top += PMCTL_CYTITLEBAR;
  if (WinWindowFromID(hwndFrame, FID_MENU)) top += PMCTL_CYMENU;
  if (Ctl(hwndFrame, FID_VERTSCROLL)) right += PMCTL_CXVSCROLL;
  if (Ctl(hwndFrame, FID_HORZSCROLL)) bottom += PMCTL_CYHSCROLL;
  top += b;
  if (fClient) {  // frame rectangle -> client rectangle
    prcl->xLeft += left, prcl->xRight -= right, prcl->yBottom += bottom, prcl->yTop -= top;
  } else {
    prcl->xLeft -= left, prcl->xRight += right, prcl->yBottom -= bottom, prcl->yTop += top;
  }
  return TRUE;
}

HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                                 PCSZ pszTitle, ULONG flStyleClient, HMODULE hmod, ULONG idResources,
                                 PHWND phwndClient) {
  EnsureRegistered();
  if (phwndClient) *phwndClient = NULLHANDLE;
  ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
  FRAMECDATA fcd;
  fcd.cb = sizeof fcd;
  fcd.flCreateFlags = fcf;
  fcd.hmodResources = (USHORT)hmod;
  fcd.idResources = (USHORT)idResources;
  // The frame starts hidden; it is shown after its controls and client exist.
  ULONG frameStyle = (flStyle & ~WS_VISIBLE) | WS_CLIPCHILDREN;
  if (fcf & FCF_SIZEBORDER) frameStyle |= FS_SIZEBORDER;
  else if (fcf & FCF_DLGBORDER) frameStyle |= FS_DLGBORDER;
  else if (fcf & FCF_BORDER) frameStyle |= FS_BORDER;
  HWND frame = WinCreateWindow(hwndParent, WC_FRAME, pszTitle ? pszTitle : "", frameStyle, 0, 0, 0, 0, NULLHANDLE,
                               HWND_TOP, idResources, &fcd, nullptr);
  if (!frame) return NULLHANDLE;
  HWND client = NULLHANDLE;
  if (pszClientClass && (((uintptr_t)pszClientClass >> 16) == 0xffff || *pszClientClass)) {
    client = WinCreateWindow(frame, pszClientClass, nullptr, flStyleClient | WS_VISIBLE, 0, 0, 0, 0, frame,
                             HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
    if (!client) {
      WinDestroyWindow(frame);
      return NULLHANDLE;
    }
  }
  if (fcf & FCF_SHELLPOSITION) {
    static std::atomic<LONG> cascade{0};
    LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    LONG step = (cascade++ % 8) * 24;
    LONG cx = sw * 2 / 3, cy = sh * 2 / 3;
    WinSetWindowPos(frame, HWND_TOP, sw / 8 + step, sh - sh / 8 - cy - step, cx, cy, SWP_MOVE | SWP_SIZE);
  }
  if (fcf & FCF_TASKLIST) {
    SWCNTRL sw;
    std::memset(&sw, 0, sizeof sw);
    sw.hwnd = frame;
    sw.uchVisibility = SWL_VISIBLE;
    sw.fbJump = SWL_JUMPABLE;
    if (pszTitle) std::strncpy(sw.szSwtitle, pszTitle, MAXNAMEL);
    TID tid = 0;
    WinQueryWindowProcess(frame, &sw.idProcess, &tid);
    if (FrameState *st = FrameOf(frame)) st->hswitch = WinAddSwitchEntry(&sw);
  }
  FormatFrame(frame);
  if (phwndClient) *phwndClient = client;
  if (flStyle & WS_VISIBLE) {
    WinShowWindow(frame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, frame);
  }
  return frame;
}

}  // extern "C"
