// The CTL and ALT indicators in the title bar: they show the Control and Alt state the viewer has sent,
// toggle it with a click and offer toggle, down and up in a pop-up menu.
#include <os2.h>

#include "glimraapp.h"

namespace glimra {

namespace {

const char kKeyStateClass[] = "KeyStateWindow";

// The indicators are owned by the viewer's frame, which keeps the App.
App *AppOfIndicator(HWND hwnd) { return AppOfFrame(WinQueryWindow(hwnd, QW_OWNER)); }

KeyIndicator *IndicatorOf(App *a, HWND hwnd) {
  if (!a) return nullptr;
  if (hwnd == a->ctl.hwnd) return &a->ctl;
  if (hwnd == a->alt.hwnd) return &a->alt;
  return nullptr;
}

MRESULT EXPENTRY KeyStateProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App *a = AppOfIndicator(hwnd);
  KeyIndicator *ind = IndicatorOf(a, hwnd);
  switch (msg) {
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
      WinQueryWindowRect(hwnd, &r);
      if (ind)
        WinDrawText(hps, -1, ind->label, &r, CLR_BLACK, ind->down ? CLR_WHITE : CLR_DARKGRAY,
                    DT_CENTER | DT_VCENTER | DT_ERASERECT);
      WinEndPaint(hps);
      return 0;
    }
    case KS_DOWN:
    case KS_UP:
      if (ind) ind->down = msg == KS_DOWN;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case KS_REPAINT:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
      return (MRESULT)TRUE;  // the keyboard focus stays with the viewer's client
    case WM_BUTTON1CLICK:
      if (ind) WinPostMsg(a->frame, WM_COMMAND, MPFROMSHORT(ind->toggle), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
      if (a && a->client) WinSetFocus(HWND_DESKTOP, a->client);
      return (MRESULT)TRUE;
    case WM_BUTTON2DOWN:
    case WM_CONTEXTMENU: {
      if (!ind) return 0;
      if (!ind->menu) ind->menu = WinLoadMenu(hwnd, 0, ID_KEY_MENU);
      POINTL p;
      WinQueryPointerPos(HWND_DESKTOP, &p);
      if (ind->menu)
        WinPopupMenu(
            HWND_DESKTOP, hwnd, ind->menu, p.x, p.y, 193,
            PU_POSITIONONITEM | PU_SELECTITEM | PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD);
      return (MRESULT)TRUE;
    }
    case WM_COMMAND:
      if (ind) {
        USHORT cmd = SHORT1FROMMP(mp1);
        USHORT send = cmd == 193 ? ind->toggle : cmd == 194 ? ind->downCmd : cmd == 195 ? ind->upCmd : 0;
        if (send) WinPostMsg(a->frame, WM_COMMAND, MPFROMSHORT(send), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      }
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

void App::Indicator(int which, bool down) {
  HWND w = which == 0 ? ctl.hwnd : alt.hwnd;
  if (w) WinSendMsg(w, down ? KS_DOWN : KS_UP, 0, 0);
}

bool RegisterIndicatorClass(HAB hab) {
  return WinRegisterClass(hab, kKeyStateClass, KeyStateProc, CS_SIZEREDRAW, 0);
}

void CreateIndicators(App &a, HWND titleBar) {
  WinSetWindowBits(titleBar, QWL_STYLE, WS_CLIPCHILDREN, WS_CLIPCHILDREN);
  a.ctl.hwnd = WinCreateWindow(titleBar, kKeyStateClass, "", 0, 0, 0, 0, 0, a.frame, HWND_TOP, ID_CTL_INDICATOR,
                               nullptr, nullptr);
  a.alt.hwnd = WinCreateWindow(titleBar, kKeyStateClass, "", 0, 0, 0, 0, 0, a.frame, HWND_TOP, ID_ALT_INDICATOR,
                               nullptr, nullptr);
}

void PlaceIndicators(App &a) {
  HWND title = WinWindowFromID(a.frame, FID_TITLEBAR);
  if (!title || !a.ctl.hwnd) return;
  SWP t;
  WinQueryWindowPos(title, &t);
  LONG h = t.cy - 4;
  if (h <= 0) return;
  LONG x = t.cx - 4 * h - 4;
  if (x < 0) return;
  WinSetWindowPos(a.ctl.hwnd, HWND_TOP, x, 2, 2 * h, h, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
  WinSetWindowPos(a.alt.hwnd, HWND_TOP, x + 2 * h + 2, 2, 2 * h, h, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
  WinSendMsg(a.ctl.hwnd, KS_REPAINT, 0, 0);
  WinSendMsg(a.alt.hwnd, KS_REPAINT, 0, 0);
}

}  // namespace glimra
