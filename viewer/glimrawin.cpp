// The viewer window: a standard frame (subclassed for maximize, scroll bars, indicators and the system
// menu) with a client of Glimra's own class that paints the remote framebuffer, scrolls over it, takes the
// network thread's private messages and turns keyboard and pointer messages into RFB events.
#include <os2.h>

#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "glimraapp.h"
#include "glimradecode.h"

namespace glimra {

namespace {

const char kClientClass[] = "Glimra.Client";

uint64_t NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// The client is a child of the frame that keeps the App (none while the frame is still being made).
App *AppOfClient(HWND client) { return AppOfFrame(WinQueryWindow(client, QW_PARENT)); }

void StoreOffsets(App &a) {
  a.current.geometry[GeoHOffset] = a.view.hOffset;
  a.current.geometry[GeoVOffset] = a.view.vOffset;
}

void StoreFramePosition(App &a, const SWP &f) {
  a.current.geometry[GeoX] = f.x;
  a.current.geometry[GeoY] = f.y;
  a.current.geometry[GeoCx] = f.cx;
  a.current.geometry[GeoCy] = f.cy;
}

void UpdateScrollBars(App &a) {
  struct {
    HWND bar;
    ScrollBarState s;
  } bars[] = {{a.hscroll, a.view.Horizontal()}, {a.vscroll, a.view.Vertical()}};
  for (auto &b : bars) {
    if (!b.bar) continue;
    if (b.s.enabled) {
      WinSendMsg(b.bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(b.s.visible, b.s.total), 0);
      WinSendMsg(b.bar, SBM_SETSCROLLBAR, MPFROMSHORT(b.s.pos), MPFROM2SHORT(0, b.s.last));
    }
    WinEnableWindow(b.bar, b.s.enabled);
  }
}

void SetupWindow(App &a, int w, int h, const std::string &name) {
  if (!a.frame || !a.client) {
    PostFatal(a.client, "winSetup - no windows");
    return;
  }
  std::string title = kCaption;
  if (name.size() <= title.size() + 4) title = std::string(kCaption) + " [" + name + "]";
  FrameRect f = a.view.Setup(w, h, a.current.geometry);
  bool restored = a.view.restored;
  WinSetWindowText(a.frame, title.c_str());
  a.setupDone = true;
  WinSetWindowPos(a.frame, HWND_TOP, f.x, f.y, f.cx, f.cy,
                  SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  // A frame that kept its size sends no size change; the client's own size starts the view then.
  SWP c;
  WinQueryWindowPos(a.client, &c);
  if (a.view.restored == restored && restored) {
    a.view.Resize(c.cx, c.cy);
    UpdateScrollBars(a);
  }
  a.current.geometry[GeoFbWidth] = w;
  a.current.geometry[GeoFbHeight] = h;
  WinSetFocus(HWND_DESKTOP, a.client);
}

// A PM pointer from the server's shape: the 1-bit AND and XOR masks (AND above XOR, PM's rows bottom-up) make
// the pixels outside the mask transparent, a colour bitmap gives the others their colour.
HPOINTER MakePointer(const WindowEvents::Cursor &c) {
  const int w = std::max(c.w, 1), h = std::max(c.h, 1);
  const bool hidden = c.w <= 0 || c.h <= 0;
  HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL page = {0, 0};
  HPS ps = dc && dc != HDC_ERROR ? GpiCreatePS(0, dc, &page, PU_PELS | GPIA_ASSOC) : 0;
  if (!ps) {
    if (dc && dc != HDC_ERROR) DevCloseDC(dc);
    return 0;
  }
  struct {
    BITMAPINFOHEADER2 h;
    RGB2 colours[2];
  } mono = {};
  mono.h.cbFix = sizeof(mono.h);
  mono.h.cx = (ULONG)w;
  mono.h.cy = (ULONG)(2 * h);
  mono.h.cPlanes = 1;
  mono.h.cBitCount = 1;
  mono.colours[1] = RGB2{255, 255, 255, 0};
  const int monoStride = (w + 31) / 32 * 4;
  std::vector<uint8_t> masks((size_t)monoStride * 2 * h, 0);
  BITMAPINFOHEADER2 colourHeader = {};
  colourHeader.cbFix = sizeof(colourHeader);
  colourHeader.cx = (ULONG)w;
  colourHeader.cy = (ULONG)h;
  colourHeader.cPlanes = 1;
  colourHeader.cBitCount = 32;
  std::vector<uint32_t> colours((size_t)w * h, 0);
  const size_t rowBytes = (size_t)(c.w + 7) / 8;
  for (int y = 0; y < h; ++y) {
    const int line = h - 1 - y;
    for (int x = 0; x < w; ++x) {
      const bool in = !hidden && ((c.mask[(size_t)y * rowBytes + x / 8] >> (7 - x % 8)) & 1);
      if (!in) masks[(size_t)(line + h) * monoStride + x / 8] |= uint8_t(0x80 >> (x % 8));  // AND 1: transparent
      if (in) colours[(size_t)line * w + x] = c.rgb[(size_t)y * c.w + x];
    }
  }
  HBITMAP andXor = GpiCreateBitmap(ps, &mono.h, 0, nullptr, nullptr);
  HBITMAP colour = GpiCreateBitmap(ps, &colourHeader, 0, nullptr, nullptr);
  HPOINTER made = 0;
  if (andXor && colour) {
    GpiSetBitmap(ps, andXor);
    GpiSetBitmapBits(ps, 0, 2 * h, masks.data(), (PBITMAPINFO2)&mono);
    GpiSetBitmap(ps, colour);
    GpiSetBitmapBits(ps, 0, h, reinterpret_cast<PBYTE>(colours.data()), (PBITMAPINFO2)&colourHeader);
    GpiSetBitmap(ps, 0);
    POINTERINFO info = {};
    info.fPointer = TRUE;
    info.xHotspot = std::min(std::max(c.hotX, 0), w - 1);
    // The hot spot counts from the top; PM counts from the bottom.
    info.yHotspot = std::min(std::max(h - c.hotY, 0), h - 1);
    info.hbmPointer = andXor;
    info.hbmColor = colour;
    made = WinCreatePointerIndirect(HWND_DESKTOP, &info);
  }
  if (andXor) GpiDeleteBitmap(andXor);
  if (colour) GpiDeleteBitmap(colour);
  GpiDestroyPS(ps);
  DevCloseDC(dc);
  return made;
}

void UseRemotePointer(App &a, const WindowEvents::Cursor &c) {
  HPOINTER made = MakePointer(c);
  if (!made) return;
  HPOINTER old = a.remotePointer;
  a.remotePointer = made;
  // Over the client area the new shape shows at once, not only with the next move.
  POINTL p;
  if (WinQueryPointerPos(HWND_DESKTOP, &p) && WinWindowFromPoint(HWND_DESKTOP, &p, TRUE) == a.client)
    WinSetPointer(HWND_DESKTOP, made);
  if (old) WinDestroyPointer(old);
}

void Invalidate(App &a, LONG x, LONG y, LONG w, LONG h) {
  RECTL r = {x - a.view.hOffset - 1, y - a.view.vOffset - 1, x + w - a.view.hOffset + 1,
             y + h - a.view.vOffset + 1};
  WinInvalidateRect(a.client, &r, FALSE);
}

POINTL FramebufferPoint(const App &a, MPARAM mp1) {
  return WindowToFramebuffer((SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1), a.view.clientW, a.view.clientH,
                             a.view.hOffset, a.view.vOffset, a.view.fbW, a.view.fbH);
}

void ButtonMessage(App &a, HWND hwnd, ULONG msg, MPARAM mp1) {
  POINTL p = FramebufferPoint(a, mp1);
  int button = 0;
  bool press = false;
  switch (msg) {
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
      button = 1;
      press = true;
      break;
    case WM_BUTTON2DOWN:
    case WM_BUTTON2DBLCLK:
      button = 2;
      press = true;
      break;
    case WM_BUTTON3DOWN:
    case WM_BUTTON3DBLCLK:
      button = 3;
      press = true;
      break;
    case WM_BUTTON1UP:
    case WM_BUTTON1CLICK:
      button = 1;
      break;
    case WM_BUTTON2UP:
    case WM_BUTTON2CLICK:
      button = 2;
      break;
    case WM_BUTTON3UP:
    case WM_BUTTON3CLICK:
      button = 3;
      break;
    default:
      return;
  }
  // Clicks follow the up message of the same button, which has been handled already.
  if (msg == WM_BUTTON1CLICK || msg == WM_BUTTON2CLICK || msg == WM_BUTTON3CLICK) return;
  uint64_t now = NowMicros();
  if (press) {
    if (!a.captured) {
      WinSetCapture(HWND_DESKTOP, hwnd);
      a.captured = true;
    }
    a.pointer.Press(button, p.x, p.y, now);
  } else {
    a.pointer.Release(button, p.x, p.y, now);
    if (a.captured) {
      WinSetCapture(HWND_DESKTOP, NULLHANDLE);
      a.captured = false;
    }
  }
}

MRESULT Command(App &a, USHORT cmd) {
  switch (cmd) {
    case CMD_OPTIONS:
      RunSessionOptions(a);
      return 0;
    case CMD_INFO:
      ShowInfoDialog(a);
      return 0;
    case CMD_REFRESH:
      if (a.conn) a.conn->RequestUpdate(false);
      return 0;
    case CMD_COPY:
      CopyToClipboard(a);
      return 0;
    case CMD_PASTE:
      PasteFromClipboard(a);
      return 0;
    case CMD_ABOUT:
      ShowAboutDialog(a);
      return 0;
    default:
      a.keyboard.Command(cmd);
      return 0;
  }
}

MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App *app = AppOfClient(hwnd);
  if (!app) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  App &a = *app;
  switch (msg) {
    case UM_FATAL: {
      std::unique_ptr<std::string> text(static_cast<std::string *>(PVOIDFROMMP(mp1)));
      WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text ? text->c_str() : "", kCaption, 10001, MB_OK | MB_ERROR);
      WinPostMsg(hwnd, WM_CLOSE, 0, 0);
      return 0;
    }
    case UM_AUTH:
      AnswerChallenge(a, static_cast<uint8_t *>(PVOIDFROMMP(mp1)));
      return 0;
    case UM_SETUP: {
      std::unique_ptr<std::string> name(static_cast<std::string *>(PVOIDFROMMP(mp2)));
      // Without a name: the server's desktop changed size.
      SetupWindow(a, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1),
                  name     ? *name
                  : a.conn ? a.conn->DesktopName()
                           : std::string());
      if (!name) WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case UM_BELL:
      if (a.current.deiconify)
        WinSetWindowPos(a.frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
      WinAlarm(HWND_DESKTOP, WA_NOTE);
      return 0;
    case UM_CUTTEXT: {
      std::unique_ptr<std::string> text(static_cast<std::string *>(PVOIDFROMMP(mp1)));
      if (text) {
        a.serverText = std::move(*text);
        a.haveServerText = true;
      }
      return 0;
    }
    case UM_INVALIDATE:
      Invalidate(a, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
      return 0;
    case UM_CHANGED: {
      std::unique_ptr<WindowEvents::ChangedRects> c(static_cast<WindowEvents::ChangedRects *>(PVOIDFROMMP(mp1)));
      if (c)
        for (const RectHeader &r : c->rects) Invalidate(a, r.x, c->framebufferHeight - r.y - r.h, r.w, r.h);
      return 0;
    }
    case UM_CURSOR: {
      std::unique_ptr<WindowEvents::Cursor> c(static_cast<WindowEvents::Cursor *>(PVOIDFROMMP(mp1)));
      if (c) UseRemotePointer(a, *c);
      return 0;
    }
    case WM_SIZE:
      if (!a.setupDone) return 0;
      a.view.Resize(SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
      UpdateScrollBars(a);
      if (!a.minimized) {
        SWP f;
        WinQueryWindowPos(a.frame, &f);
        StoreFramePosition(a, f);
        StoreOffsets(a);
      }
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      bool horizontal = msg == WM_HSCROLL;
      int cmd = SHORT2FROMMP(mp2);
      if (a.view.Scroll(horizontal, cmd, (SHORT)SHORT1FROMMP(mp2))) WinInvalidateRect(hwnd, nullptr, FALSE);
      if (cmd != SB_SLIDERTRACK && cmd != SB_SLIDERPOSITION && cmd != SB_ENDSCROLL) UpdateScrollBars(a);
      if (!a.minimized) StoreOffsets(a);
      return 0;
    }
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
      DecoderFamily *fam = a.conn ? a.conn->Family() : nullptr;
      if (fam && fam->Initialised())
        fam->Paint(hps, r, a.view.BitmapPoint(r.xLeft, r.yBottom));
      else
        WinFillRect(hps, &r, CLR_BLACK);
      WinEndPaint(hps);
      return 0;
    }
    case WM_COMMAND:
      return Command(a, SHORT1FROMMP(mp1));
    case WM_CHAR: {
      ULONG p1 = LONGFROMMP(mp1);
      bool numLock = (WinGetKeyState(HWND_DESKTOP, VK_NUMLOCK) & 0x0001) != 0;
      a.keyboard.OnChar(USHORT(p1), UCHAR(p1 >> 24), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), numLock);
      return (MRESULT)TRUE;
    }
    case WM_SETFOCUS:
      if (SHORT1FROMMP(mp2))
        a.keyboard.OnFocus((WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000) != 0,
                           (WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000) != 0,
                           (WinGetKeyState(HWND_DESKTOP, VK_ALT) & 0x8000) != 0);
      return 0;
    case WM_MOUSEMOVE:
      WinSetPointer(HWND_DESKTOP, a.remotePointer  ? a.remotePointer
                                  : a.pointerShape ? a.pointerShape
                                                   : WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
      if (a.setupDone) {
        POINTL p = FramebufferPoint(a, mp1);
        a.pointer.Move(p.x, p.y, NowMicros());
      }
      return (MRESULT)TRUE;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_BUTTON1DBLCLK:
    case WM_BUTTON1CLICK:
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
    case WM_BUTTON2DBLCLK:
    case WM_BUTTON2CLICK:
    case WM_BUTTON3DOWN:
    case WM_BUTTON3UP:
    case WM_BUTTON3DBLCLK:
    case WM_BUTTON3CLICK:
      if (a.setupDone) ButtonMessage(a, hwnd, msg, mp1);
      if (msg == WM_BUTTON1DOWN) WinSetFocus(HWND_DESKTOP, hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_TIMER:
      if (SHORT1FROMMP(mp1) == 1) {
        a.pointer.Timer(NowMicros());
        return 0;
      }
      break;
    case WM_CLOSE:
      WinPostMsg(hwnd, WM_QUIT, 0, 0);
      return 0;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Shows a scroll bar as a frame control, or parks it under the object window so that it takes no room.
void ShowScrollBar(App &a, HWND bar, bool show) {
  if (!bar) return;
  HWND parent = WinQueryWindow(bar, QW_PARENT);
  if (show && parent != a.frame)
    WinSetParent(bar, a.frame, FALSE);
  else if (!show && parent == a.frame)
    WinSetParent(bar, HWND_OBJECT, FALSE);
}

// Follows the frame's minimized state; restoring asks for the whole framebuffer again.
void SyncMinimized(App &a, HWND frame) {
  bool now = (WinQueryWindowULong(frame, QWL_STYLE) & WS_MINIMIZED) != 0;
  if (now == a.minimized) return;
  a.minimized = now;
  if (a.events) a.events->minimized = now;
  if (!now && a.conn && a.setupDone) a.conn->RequestUpdate(true);
}

MRESULT EXPENTRY FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App &a = *AppOfFrame(hwnd);  // set before the frame is subclassed
  switch (msg) {
    case WM_ADJUSTWINDOWPOS: {
      PSWP swp = static_cast<PSWP>(PVOIDFROMMP(mp1));
      if (swp && a.setupDone) {
        SWP cur;
        WinQueryWindowPos(hwnd, &cur);
        FrameRect now = {cur.x, cur.y, cur.cx, cur.cy};
        if ((swp->fl & SWP_MAXIMIZE) && !(swp->fl & SWP_RESTORE)) {
          FrameRect m = a.view.Maximized(now);
          swp->fl = (swp->fl & ~ULONG(SWP_MAXIMIZE)) | SWP_MOVE | SWP_SIZE;
          swp->x = m.x, swp->y = m.y, swp->cx = m.cx, swp->cy = m.cy;
        }
        SyncMinimized(a, hwnd);
        if ((swp->fl & SWP_SIZE) && !(swp->fl & SWP_MINIMIZE)) {
          FrameRect req = {swp->x, swp->y, swp->cx, swp->cy};
          if (!(swp->fl & SWP_MOVE)) req.x = cur.x, req.y = cur.y;
          FrameRect f = a.view.LimitSize(req, now);
          swp->x = f.x, swp->y = f.y, swp->cx = f.cx, swp->cy = f.cy;
          swp->fl |= SWP_MOVE;
          ShowScrollBar(a, a.hscroll, f.cx < a.view.maxW);
          ShowScrollBar(a, a.vscroll, f.cy < a.view.maxH);
        }
      }
      return a.frameProc(hwnd, msg, mp1, mp2);
    }
    case WM_PAINT:
      PlaceIndicators(a);
      return a.frameProc(hwnd, msg, mp1, mp2);
    case WM_INITMENU:
      if (SHORT1FROMMP(mp1) == SC_SYSMENU) {
        HWND menu = HWNDFROMMP(mp2);
        WinEnableMenuItem(menu, CMD_COPY, a.haveServerText);
        WinEnableMenuItem(menu, CMD_PASTE, TRUE);
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      PSWP swp = static_cast<PSWP>(PVOIDFROMMP(mp1));
      SyncMinimized(a, hwnd);
      if (swp) {
        a.lastPos = swp[0];
        if (!a.minimized && swp[0].cx > 0 && swp[0].cy > 0 && a.setupDone) StoreFramePosition(a, swp[0]);
      }
      return a.frameProc(hwnd, msg, mp1, mp2);
    }
    default:
      return a.frameProc(hwnd, msg, mp1, mp2);
  }
}

void AddSystemMenuItems(App &a) {
  HWND sysmenu = WinWindowFromID(a.frame, FID_SYSMENU);
  if (!sysmenu) return;
  MENUITEM top;
  if (!WinSendMsg(sysmenu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&top)) || !top.hwndSubMenu)
    return;
  HWND items = WinLoadMenu(HWND_OBJECT, 0, ID_SYSMENU_ITEMS);
  if (!items) return;
  LONG n = LONGFROMMR(WinSendMsg(items, MM_QUERYITEMCOUNT, 0, 0));
  for (LONG i = 0; i < n; ++i) {
    USHORT id = SHORT1FROMMR(WinSendMsg(items, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), 0));
    MENUITEM mi;
    if (!WinSendMsg(items, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&mi))) continue;
    char text[128] = {0};
    if (!(mi.afStyle & MIS_SEPARATOR))
      WinSendMsg(items, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
    mi.iPosition = MIT_END;
    WinSendMsg(top.hwndSubMenu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text));
  }
}

}  // namespace

void PostFatal(HWND client, const std::string &text) {
  WinPostMsg(client, UM_FATAL, MPFROMP(new std::string(text)), 0);
}

void WindowEvents::Fatal(const std::string &text) {
  failed = true;
  PostFatal(client_, text);
}

App *AppOfFrame(HWND frame) { return frame ? static_cast<App *>(WinQueryWindowPtr(frame, QWL_USER)) : nullptr; }

bool CreateViewerWindow(App &a, const std::string &title) {
  if (!WinRegisterClass(a.hab, kClientClass, ClientProc, CS_SIZEREDRAW, 0)) return false;
  RegisterIndicatorClass(a.hab);
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_VERTSCROLL | FCF_HORZSCROLL |
              FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kClientClass, title.c_str(), 0, 0, 1, &client);
  if (!frame || !client) {
    if (frame) WinDestroyWindow(frame);
    return false;
  }
  a.frame = frame;
  a.client = client;
  WinSetWindowPtr(frame, QWL_USER, &a);
  a.frameProc = WinSubclassWindow(frame, FrameProc);
  WinStartTimer(a.hab, client, 1, 50);
  WinQueryWindowPos(frame, &a.lastPos);
  a.hscroll = WinWindowFromID(frame, FID_HORZSCROLL);
  a.vscroll = WinWindowFromID(frame, FID_VERTSCROLL);
  AddSystemMenuItems(a);
  if (HWND titleBar = WinWindowFromID(frame, FID_TITLEBAR)) CreateIndicators(a, titleBar);
  a.pointerShape = WinLoadPointer(HWND_DESKTOP, 0, 2);
  a.metrics.screenW = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  a.metrics.screenH = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  a.metrics.titleH = WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
  a.metrics.borderW = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
  a.metrics.borderH = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  if (a.metrics.titleH <= 0) a.metrics.titleH = PMCTL_CYTITLEBAR;
  if (a.metrics.borderW <= 0) a.metrics.borderW = PMCTL_CXSIZEBORDER;
  if (a.metrics.borderH <= 0) a.metrics.borderH = PMCTL_CYSIZEBORDER;
  a.view.m = a.metrics;
  a.pointer.Reset();
  return true;
}

void DestroyWindows(App &a) {
  if (a.ctl.hwnd) WinDestroyWindow(a.ctl.hwnd);
  if (a.alt.hwnd) WinDestroyWindow(a.alt.hwnd);
  a.ctl.hwnd = a.alt.hwnd = 0;
  if (a.client) WinDestroyWindow(a.client);
  if (a.frame) WinDestroyWindow(a.frame);
  if (a.pointerShape) WinDestroyPointer(a.pointerShape);
  if (a.remotePointer) WinDestroyPointer(a.remotePointer);
  a.pointerShape = a.remotePointer = 0;
  a.client = a.frame = 0;
}

HWND GlimraFrame(PID pid) {
  HWND found = 0;
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  for (HWND w; !found && (w = WinGetNextWindow(e)) != 0;) {
    char cls[sizeof kClientClass + 1] = "";
    HWND client = WinWindowFromID(w, FID_CLIENT);
    if (!client || WinQueryClassName(client, sizeof cls, cls) <= 0 || strcmp(cls, kClientClass) != 0) continue;
    PID owner = 0;
    TID tid = 0;
    if (pid && (!WinQueryWindowProcess(w, &owner, &tid) || owner != pid)) continue;
    found = w;
  }
  WinEndEnumWindows(e);
  return found;
}

HWND GlimraClient(PID pid) { return WinWindowFromID(GlimraFrame(pid), FID_CLIENT); }

}  // namespace glimra
