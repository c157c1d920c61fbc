// The default window procedure.
#include "wm.h"

#include <algorithm>
#include <cstring>

using namespace pmwin;

extern "C" {

MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CLOSE: {
      HMQ hmq = 0;
      {
        std::lock_guard<std::mutex> l(g.mu);
        Window *w = Win(hwnd);
        if (w) hmq = w->hmq;
        if (Queue *q = Q(hmq)) PostLocked(nullptr, q, 0, WM_QUIT, 0, 0, nullptr);
      }
      return nullptr;
    }
    case WM_SYSCOMMAND:
      if (SHORT1FROMMP(mp1) == 0x8004) WinPostMsg(hwnd, WM_CLOSE, 0, 0);  // SC_CLOSE
      return nullptr;
    case WM_PAINT: {
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      if (hps) WinEndPaint(hps);
      return nullptr;
    }
    case WM_SETWINDOWPARAMS: {
      PWNDPARAMS wp = (PWNDPARAMS)mp1;
      if (!wp) return nullptr;
      if (wp->fsStatus & WPM_TEXT) {
        std::string text;
        if (wp->pszText)
          text.assign(wp->pszText, strnlen(wp->pszText, std::min<ULONG>(wp->cchText ? wp->cchText : 65535, 65535)));
        std::lock_guard<std::mutex> l(g.mu);
        if (Window *w = Win(hwnd)) w->text = text;
      }
      return (MRESULT)1;
    }
    case WM_QUERYWINDOWPARAMS: {
      PWNDPARAMS wp = (PWNDPARAMS)mp1;
      if (!wp) return nullptr;
      std::string text;
      {
        std::lock_guard<std::mutex> l(g.mu);
        if (Window *w = Win(hwnd)) text = w->text;
      }
      if ((wp->fsStatus & WPM_TEXT) && wp->pszText && wp->cchText) {
        size_t n = std::min<size_t>(text.size(), wp->cchText - 1);
        memcpy(wp->pszText, text.data(), n);
        wp->pszText[n] = 0;
        wp->cchText = (ULONG)n;
      } else if (wp->fsStatus & WPM_CCHTEXT) {
        wp->cchText = (ULONG)text.size();
      }
      if (wp->fsStatus & WPM_CBPRESPARAMS) wp->cbPresParams = 0;
      if (wp->fsStatus & WPM_CBCTLDATA) wp->cbCtlData = 0;
      return (MRESULT)1;
    }
    case WM_WINDOWPOSCHANGED: {
      PSWP p = (PSWP)mp1;
      if (!p) return nullptr;
      if (p[0].cx != p[1].cx || p[0].cy != p[1].cy)
        WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(p[1].cx, p[1].cy), MPFROM2SHORT(p[0].cx, p[0].cy));
      if (p[0].x != p[1].x || p[0].y != p[1].y) {
        bool notify;
        {
          std::lock_guard<std::mutex> l(g.mu);
          Window *w = Win(hwnd);
          notify = w && w->cls && (w->cls->style & CS_MOVENOTIFY);
        }
        if (notify) WinSendMsg(hwnd, WM_MOVE, 0, 0);
      }
      return nullptr;
    }
    case WM_CHAR:
    case WM_VIOCHAR: {
      HWND owner = WinQueryWindow(hwnd, QW_OWNER);
      return owner ? WinSendMsg(owner, msg, mp1, mp2) : nullptr;
    }
    case WM_MOUSEMOVE:
      WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, 1 /* SPTR_ARROW */, FALSE));
      return (MRESULT)1;
    case WM_HITTEST: return (MRESULT)(intptr_t)(WinIsWindowEnabled(hwnd) ? HT_NORMAL : HT_ERROR);
    case WM_CONTROLPOINTER: return (MRESULT)mp2;
    default: return nullptr;
  }
}

}  // extern "C"
