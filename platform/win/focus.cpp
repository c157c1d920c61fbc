// Focus and activation: the focus window, the active top-level window that holds it, and the messages
// that tell both sides of a change.
#include "wm.h"

namespace pmwin {

// Focus and activation. The active window is the top-level window that holds the focus window.
void SetFocusInternal(HWND hwndFocus, bool activateOnly, ULONG fl) {
  HWND oldFocus, newFocus, oldActive, newActive;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = hwndFocus ? Win(hwndFocus) : nullptr;
    if (w == g.desktop || w == g.object) w = nullptr;
    w = LockKeyTargetLocked(w);  // while locked the focus stays in the lock
    Window *top = w ? TopLevel(w) : nullptr;
    oldFocus = Win(g.focus) ? g.focus : 0;
    oldActive = Win(g.active) ? g.active : 0;
    newActive = top ? top->h : 0;
    if (activateOnly) {
      Window *f = Win(oldFocus);
      newFocus = (f && top && IsDescendant(f, top)) ? oldFocus : (w ? w->h : 0);
    } else {
      newFocus = w ? w->h : 0;
    }
    if (newFocus == oldFocus && newActive == oldActive) return;
    g.focus = newFocus;
    g.active = newActive;
  }
  // As on PM: the window losing the focus hears WM_FOCUSCHANGE first (first parameter the window that
  // gets it, second TRUE/FALSE in the low word and the FC_* flags in the high word), the one getting it
  // hears it before the activation reaches its frame.
  bool focusMoves = newFocus != oldFocus;
  if (focusMoves && oldFocus)
    WinSendMsg(oldFocus, WM_FOCUSCHANGE, (MPARAM)(uintptr_t)newFocus, MPFROM2SHORT(FALSE, (USHORT)fl));
  if (focusMoves && oldFocus && !(fl & FC_NOLOSEFOCUS))
    WinSendMsg(oldFocus, WM_SETFOCUS, (MPARAM)(uintptr_t)newFocus, (MPARAM)0);
  if (oldActive != newActive && oldActive && !(fl & FC_NOLOSEACTIVE))
    WinSendMsg(oldActive, WM_ACTIVATE, (MPARAM)0, (MPARAM)(uintptr_t)oldActive);
  if (focusMoves && newFocus)
    WinSendMsg(newFocus, WM_FOCUSCHANGE, (MPARAM)(uintptr_t)oldFocus, MPFROM2SHORT(TRUE, (USHORT)fl));
  if (oldActive != newActive && newActive) {
    if (!(fl & FC_NOBRINGTOTOP)) WinSetWindowPos(newActive, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
    if (!(fl & FC_NOSETACTIVE)) WinSendMsg(newActive, WM_ACTIVATE, (MPARAM)1, (MPARAM)(uintptr_t)newActive);
  }
  if (focusMoves && newFocus && !(fl & FC_NOSETFOCUS))
    WinSendMsg(newFocus, WM_SETFOCUS, (MPARAM)(uintptr_t)oldFocus, (MPARAM)1);
}

// A button press taken from a queue activates the top-level window it belongs to.
void ActivateOnClick(HWND hwnd) {
  HWND top = 0;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    Window *t = w ? TopLevel(w) : nullptr;
    if (!t || t->h == g.active || (t->style & WS_DISABLED)) return;
    top = t->h;
  }
  SetFocusInternal(top, true);
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HWND APIENTRY WinQueryActiveWindow(HWND) {
  std::lock_guard<std::mutex> l(g.mu);
  return Win(g.active) ? g.active : 0;
}

BOOL APIENTRY WinSetActiveWindow(HWND, HWND hwnd) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (hwnd && !Win(hwnd)) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
  }
  SetFocusInternal(hwnd, true);
  return TRUE;
}

HWND APIENTRY WinQueryFocus(HWND) {
  std::lock_guard<std::mutex> l(g.mu);
  return Win(g.focus) ? g.focus : 0;
}

BOOL APIENTRY WinSetFocus(HWND, HWND hwndSetFocus) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = hwndSetFocus ? Win(hwndSetFocus) : nullptr;
    if (hwndSetFocus && !w) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (w && (w->style & WS_DISABLED)) return FALSE;
  }
  SetFocusInternal(hwndSetFocus, false);
  return TRUE;
}

BOOL APIENTRY WinFocusChange(HWND, HWND hwndSetFocus, ULONG flFocusChange) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = hwndSetFocus ? Win(hwndSetFocus) : nullptr;
    if (hwndSetFocus && !w) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (w && (w->style & WS_DISABLED)) return FALSE;
  }
  SetFocusInternal(hwndSetFocus, false, flFocusChange);
  return TRUE;
}

}  // extern "C"
