// TALINHK, the hook library. Its system-wide input and send-message hooks report the screen rectangles of
// windows that are about to repaint, and pointer-shape changes, to the queue of the server's desktop
// thread; its playback procedure feeds one pointer-button or key message at a time into PM's system input
// as a message-input hook. The data below has one value for every process that the library is loaded
// into: the hooks run in the threads of every PM program of the workstation.
#include <os2.h>
#include <string.h>

#include <atomic>

#include "talinhkkeys.h"

#define TALINHK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace talinhk;

// Key request of the pending key playback.
struct KeyRequest {
  USHORT character;
  USHORT scanA;
  USHORT scanB;
  USHORT vkey;
  ULONG keyFlags;
};

struct Shared {
  std::atomic<HMODULE> module{0};
  QMSG pending;  // only msg, mp1 and mp2 are used; msg 0: nothing pending
  KeyRequest key;
  std::atomic<HEV> playbackSem{0};
  std::atomic<ULONG> drawRectMsg{0};
  std::atomic<ULONG> mouseMsg{0};
  std::atomic<ULONG> deferredMsg{0};
  std::atomic<BOOL> useTimer{TRUE};
  std::atomic<BOOL> useDeferred{FALSE};
  std::atomic<BOOL> useUpdateRect{TRUE};
  std::atomic<HPOINTER> lastPointer{0};
  std::atomic<HMQ> serverQueue{0};
  std::atomic<SHORT> screenHeight{0};
  std::atomic<const UCHAR *> processInfo{nullptr};
};

Shared g;

const char kModuleName[] = "TALINHK";

// The library's module handle, as the server's loader registered it (WinSetHook needs it).
HMODULE Module() {
  HMODULE h = g.module.load();
  if (!h && DosQueryModuleHandle(kModuleName, &h) == NO_ERROR) g.module.store(h);
  return h;
}

// Process type of the process whose code runs now: byte 14 of its local information segment.
UCHAR ProcessType() {
  const UCHAR *info = g.processInfo.load();
  return info ? info[14] : (UCHAR)PT_PM;
}

BOOL EXPENTRY PlaybackProc(HAB hab, PQMSG pqmsg, BOOL fSkip, PBOOL pfNoRecord);
// The playback procedure as the PFN that WinSetHook takes.
PFN PlaybackPfn() { return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(PlaybackProc)); }

// Posts a rectangle given in PM desktop coordinates: as the Deferred message to w itself in deferred
// mode, otherwise as DrawRect to the server queue. Each value is computed in 16 bits.
void ReportRect(HWND w, const RECTL &r) {
  const SHORT h = g.screenHeight.load();
  const SHORT left = (SHORT)r.xLeft;
  const SHORT top = (SHORT)(h - (SHORT)r.yTop);
  const SHORT right = (SHORT)r.xRight;
  const SHORT bottom = (SHORT)(h - (SHORT)r.yBottom);
  MPARAM mp1 = MPFROM2SHORT(left, top);
  MPARAM mp2 = MPFROM2SHORT(right, bottom);
  if (g.useDeferred.load()) {
    WinPostMsg(w, g.deferredMsg.load(), mp1, mp2);
    return;
  }
  HMQ q = g.serverQueue.load();
  if (q && !WinPostQueueMsg(q, g.drawRectMsg.load(), mp1, mp2)) g.serverQueue.store(0);
}

void ReportWindowRect(HWND w) {
  if (!w || !WinIsWindowVisible(w)) return;
  RECTL r;
  if (!WinQueryWindowRect(w, &r)) return;
  if (!WinMapWindowPoints(w, HWND_DESKTOP, (PPOINTL)&r, 2)) return;
  ReportRect(w, r);
}

void ReportPaintRect(HWND w) {
  RECTL r;
  if (g.useUpdateRect.load() && WinQueryUpdateRect(w, &r)) {
    WinMapWindowPoints(w, HWND_DESKTOP, (PPOINTL)&r, 2);
    ReportRect(w, r);
    return;
  }
  ReportWindowRect(w);
}

void PostToServer(ULONG msg, MPARAM mp1, MPARAM mp2) {
  HMQ q = g.serverQueue.load();
  if (q && !WinPostQueueMsg(q, msg, mp1, mp2)) g.serverQueue.store(0);
}

// Plays the pending message back: installs the playback procedure as message-input hook and waits until
// PM has taken the message (at most one second).
void Play(HAB hab) {
  HEV sem = g.playbackSem.load();
  if (!sem) return;
  ULONG count;
  DosResetEventSem(sem, &count);
  HMODULE mod = Module();
  if (!WinSetHook(hab, NULLHANDLE, HK_MSGINPUT, PlaybackPfn(), mod)) return;
  WinCheckInput(hab);
  if (DosWaitEventSem(sem, 1000) == ERROR_TIMEOUT) WinReleaseHook(hab, NULLHANDLE, HK_MSGINPUT, PlaybackPfn(), mod);
  g.pending.msg = 0;
}

// Builds the key message from the key request, with the modifier state and the process type of the
// receiving side.
void BuildKeyMessage() {
  KeyRequest &k = g.key;
  const USHORT vk = k.vkey;
  ULONG f = (k.keyFlags & 1) ? KC_KEYUP : 0;
  UCHAR s, r, p, t;
  auto take = [&](int group) {
    s = kKeyTable[vk][group][KeyS];
    r = kKeyTable[vk][group][KeyR];
    p = kKeyTable[vk][group][KeyP];
    t = kKeyTable[vk][group][KeyT];
  };
  if (vk != 0) {
    take(GroupPlain);
  } else {
    s = r = (UCHAR)k.scanB;
    p = t = (UCHAR)k.character;
  }
  if (WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000) {
    f |= KC_CTRL;
    if (vk != 0) take(GroupCtrl);
  }
  if (WinGetKeyState(HWND_DESKTOP, VK_ALT) & 0x8000) {
    f |= KC_ALT;
    p = t = 0;
    if (vk != 0) take(GroupAlt);
  }
  if (WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000) {
    f |= KC_SHIFT;
    if (vk != 0) take(GroupShift);
  }

  ULONG mp1, mp2;
  if (ProcessType() == PT_PM) {
    USHORT key = vk;
    if (key == VK_TAB && f == KC_SHIFT) key = VK_BACKTAB;
    if (key != 0) f |= KC_VIRTUALKEY;
    if (s != 0) f |= KC_SCANCODE;
    if (key == 0 && p != 0) f |= KC_CHAR;
    if (f & KC_CTRL) f &= ~(ULONG)KC_CHAR;
    mp1 = f | 1UL << 16 | (ULONG)s << 24;
    mp2 = key != 0 ? (((ULONG)r << 8 | p) | (ULONG)key << 16) : p;
  } else {
    k.scanA = s;
    k.scanB = r;
    if ((f & KC_CTRL) && t >= 0x40 && t < 0x7F) {
      if (t >= 0x60) t -= 0x20;
      t -= 0x40;
    }
    if (s != 0) f |= KC_SCANCODE;
    mp1 = f | 1UL << 16 | (ULONG)s << 24;
    ULONG high = (vk == VK_SHIFT || vk == VK_CTRL || vk == VK_ALT) ? 7 : 0;
    if (vk != 0 && t == 0xE0) high = 0xA0;
    if (k.keyFlags & 1) high |= 0x40;
    mp2 = ((ULONG)r << 8 | t) | high << 16;
  }
  g.pending.mp1 = MPFROMLONG(mp1);
  g.pending.mp2 = MPFROMLONG(mp2);
}

// The window manager's keyboard packet for a played-back key.
void FillKeyboardPacket(ULONG time) {
  const KeyRequest &k = g.key;
  const bool up = (k.keyFlags & 1) != 0;
  UCHAR hw = (k.scanA >= 0x60 && k.scanA <= 0x69) ? (UCHAR)k.scanB : (UCHAR)k.scanA;
  if (up) hw = (UCHAR)(hw + 0x80);
  WinKbdPacket[0] = 0;
  WinKbdPacket[1] = hw;
  WinKbdPacket[2] = (BYTE)k.character;
  WinKbdPacket[3] = (BYTE)k.scanB;
  memcpy(&WinKbdPacket[8], &time, 4);
  WinKbdPacket[12] = up ? 0x40 : 0;
  WinKbdPacket[13] = up ? 0x40 : 0;
}

BOOL EXPENTRY PlaybackProc(HAB hab, PQMSG pqmsg, BOOL fSkip, PBOOL pfNoRecord) {
  if (pfNoRecord) *pfNoRecord = TRUE;
  if (fSkip) {
    g.pending.msg = 0;
    WinReleaseHook(hab, NULLHANDLE, HK_MSGINPUT, PlaybackPfn(), Module());
    HEV sem = g.playbackSem.load();
    if (sem && DosOpenEventSem(nullptr, &sem) == NO_ERROR) {
      DosPostEventSem(sem);
      DosCloseEventSem(sem);
    }
    return FALSE;
  }
  if (g.pending.msg == 0 || !pqmsg) return FALSE;
  const bool key = g.pending.msg == WM_VIOCHAR;
  if (key) BuildKeyMessage();
  pqmsg->msg = g.pending.msg;
  pqmsg->mp1 = g.pending.mp1;
  pqmsg->mp2 = g.pending.mp2;
  pqmsg->time = WinGetCurrentTime(hab);
  if (key) FillKeyboardPacket(pqmsg->time);
  return TRUE;
}

}  // namespace

TALINHK_EXPORT VOID APIENTRY ZQ_SetHooksProps(ULONG drawRectMsg, ULONG mouseMsg, ULONG deferredMsg, ULONG useTimer,
                                              ULONG useDeferred) {
  Module();
  memset(&g.pending, 0, sizeof(g.pending));
  memset(&g.key, 0, sizeof(g.key));
  g.playbackSem.store(0);
  g.useUpdateRect.store(TRUE);
  g.lastPointer.store(0);
  g.serverQueue.store(0);
  g.processInfo.store(nullptr);
  g.screenHeight.store((SHORT)WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
  g.drawRectMsg.store(drawRectMsg);
  g.mouseMsg.store(mouseMsg);
  g.deferredMsg.store(deferredMsg);
  g.useTimer.store(useTimer ? TRUE : FALSE);
  g.useDeferred.store(useDeferred ? TRUE : FALSE);
}

TALINHK_EXPORT BOOL EXPENTRY ZQ_InputHook(HAB hab, PQMSG pqmsg, ULONG fs) {
  if (!pqmsg) return FALSE;
  const ULONG msg = pqmsg->msg;
  const ULONG deferred = g.deferredMsg.load();
  if (deferred && msg == deferred) {
    PostToServer(g.drawRectMsg.load(), pqmsg->mp1, pqmsg->mp2);
    return TRUE;
  }
  if (!g.serverQueue.load()) return FALSE;
  const HWND w = pqmsg->hwnd;
  switch (msg) {
    case WM_PAINT:
      ReportPaintRect(w);
      break;
    case WM_TIMER:
      if (g.useTimer.load()) ReportWindowRect(w);
      break;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      const USHORT cmd = SHORT2FROMMP(pqmsg->mp2);
      if (cmd == SB_SLIDERPOSITION || cmd == SB_ENDSCROLL) ReportWindowRect(w);
      break;
    }
    case WM_REALIZEPALETTE:
    case WM_BUTTON1UP:
    case WM_BUTTON2UP:
    case WM_BUTTON3UP:
    case WM_CHAR:
    case WM_VIOCHAR:
    case WM_USER:
      ReportWindowRect(w);
      break;
    case WM_MOUSEMOVE: {
      const HPOINTER p = WinQueryPointer(HWND_DESKTOP);
      if (p != g.lastPointer.load()) {
        PostToServer(g.mouseMsg.load(), MPFROMLONG(p), 0);
        g.lastPointer.store(p);
      }
      break;
    }
    default:
      break;
  }
  return FALSE;
}

TALINHK_EXPORT VOID EXPENTRY ZQ_SendMsgHook(HAB hab, PSMHSTRUCT psmh, BOOL fInterTask) {
  if (!psmh || !g.serverQueue.load()) return;
  const HWND w = psmh->hwnd;
  switch (psmh->msg) {
    case WM_ENABLE:
    case WM_SETWINDOWPARAMS:
    case WM_WINDOWPOSCHANGED:
    case WM_REALIZEPALETTE:
    case 0x125:  // BM_SETCHECK
    case 0x142:  // EM_SETSEL
      ReportWindowRect(w);
      break;
    case WM_PAINT:
      ReportPaintRect(w);
      break;
    case WM_MENUEND: {
      const HWND menu = HWNDFROMMP(psmh->mp2);
      if (menu) ReportWindowRect(menu);
      break;
    }
    default:
      break;
  }
}

TALINHK_EXPORT VOID APIENTRY ZQ_SetHMQ(HMQ hmq) {
  Module();
  g.serverQueue.store(hmq);
  SEL global = 0, local = 0;
  if (DosGetInfoSeg(&global, &local) == NO_ERROR) g.processInfo.store((const UCHAR *)MAKEP(local, 0));
  if (!g.playbackSem.load()) {
    HEV sem = 0;
    if (DosCreateEventSem(nullptr, &sem, DC_SEM_SHARED, FALSE) == NO_ERROR) g.playbackSem.store(sem);
  }
}

TALINHK_EXPORT VOID APIENTRY ZQ_UnSetHMQ(VOID) {
  g.serverQueue.store(0);
  HEV sem = g.playbackSem.exchange(0);
  if (sem) DosCloseEventSem(sem);
}

TALINHK_EXPORT VOID APIENTRY ZQ_mouse_event(HAB hab, ULONG flags, LONG x, LONG y) {
  if (flags & 0x01) WinSetPointerPos(HWND_DESKTOP, x, y);
  ULONG msg;
  switch (flags & ~0x01UL) {
    case 0x02:
      msg = WM_BUTTON1DOWN;
      break;
    case 0x04:
      msg = WM_BUTTON1UP;
      break;
    case 0x08:
      msg = WM_BUTTON2DOWN;
      break;
    case 0x10:
      msg = WM_BUTTON2UP;
      break;
    case 0x20:
      msg = WM_BUTTON3DOWN;
      break;
    case 0x40:
      msg = WM_BUTTON3UP;
      break;
    default:
      msg = 0;
      break;
  }
  g.pending.mp1 = MPFROM2SHORT(x, y);
  g.pending.mp2 = 0;
  g.pending.msg = msg;
  if (msg) Play(hab);
}

TALINHK_EXPORT VOID APIENTRY ZQ_keyb_event(HAB hab, UCHAR vkey, UCHAR ch, ULONG keyFlags) {
  if (vkey >= kKeyTableSize) return;
  g.key.character = ch;
  g.key.scanA = g.key.scanB = ch ? kCharScan[ch] : 0;
  g.key.vkey = vkey;
  g.key.keyFlags = keyFlags;
  g.pending.mp1 = 0;
  g.pending.mp2 = 0;
  g.pending.msg = WM_VIOCHAR;
  Play(hab);
}
