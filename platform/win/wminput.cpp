// System input: the system-input thread that turns hardware events and played-back messages into mouse and
// keyboard messages, the pointer position, capture, the keyboard state table and the system values.
#include "wm.h"
#include "pmgpiint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Keyboard packet of the window manager (a keyboard monitor packet) that playback procedures fill in for
// a text session; exported by name so that module lookups of the window manager find it.
BYTE WinKbdPacket[16] = {};

namespace pmwin {

namespace {

USHORT KeyFlagsLocked() {
  USHORT f = 0;
  if (g.keys[VK_SHIFT] & 0x80) f |= KC_SHIFT;
  if (g.keys[VK_CTRL] & 0x80) f |= KC_CTRL;
  if (g.keys[VK_ALT] & 0x80) f |= KC_ALT;
  return f;
}

void SetKeyLocked(USHORT vk, bool down) {
  if (vk == 0 || vk > 0xff) return;
  uint8_t &k = g.keys[vk];
  if (down) {
    if (!(k & 0x80)) k ^= 0x01;  // toggle on every fresh press
    k |= 0x80;
  } else {
    k &= (uint8_t)~0x80;
  }
}

USHORT ModifierFromScan(USHORT scan) {
  switch (scan) {
    case 0x2a:
    case 0x36: return VK_SHIFT;
    case 0x1d: return VK_CTRL;
    case 0x38: return VK_ALT;
    case 0x3a: return VK_CAPSLOCK;
    case 0x45: return VK_NUMLOCK;
    case 0x46: return VK_SCRLLOCK;
    default: return 0;
  }
}

}  // namespace

Window *WindowBeneathLocked(POINTL p, const Window *skip) {
  Window *cur = g.desktop;
  if (!cur) return nullptr;
  for (;;) {
    Window *hit = nullptr;
    for (Window *c : cur->children) {
      if (!(c->style & WS_VISIBLE) || c->destroying || c == skip) continue;
      RECTL r = ScreenRectOf(c);
      if (p.x >= r.xLeft && p.x < r.xRight && p.y >= r.yBottom && p.y < r.yTop) {
        hit = c;
        break;
      }
    }
    if (!hit) break;
    cur = hit;
  }
  return cur;
}

namespace {

// The window that gets pointer input at screen point p: the capture window, else the deepest visible
// window there.
Window *PointerTargetLocked(POINTL p) {
  if (Window *c = Win(g.capture)) return LockPointerTargetLocked(c);
  return LockPointerTargetLocked(WindowBeneathLocked(p, nullptr));
}

// Pointer input reaches a window only when neither it nor an ancestor is disabled (so a modal dialog's
// disabled owner frame takes no clicks in its client either).
bool TakesInput(const Window *w) {
  for (const Window *a = w; a && a != g.desktop; a = a->parent)
    if (a->style & WS_DISABLED) return false;
  return w != nullptr;
}

Window *KeyTargetLocked() {
  if (Window *f = Win(g.focus)) return LockKeyTargetLocked(f);
  return LockKeyTargetLocked(Win(g.active));
}

void PostMouseLocked(Window *w, ULONG msg, POINTL p) {
  if (!w || !w->hmq) return;
  POINTL o = ScreenOrigin(w);
  MPARAM mp1 = MPFROM2SHORT((SHORT)(p.x - o.x), (SHORT)(p.y - o.y));
  MPARAM mp2 = MPFROM2SHORT(HT_NORMAL, KeyFlagsLocked());
  Queue *q = Q(w->hmq);
  if (!q) return;
  if (msg == WM_MOUSEMOVE && !q->posted.empty() && q->posted.back().msg == WM_MOUSEMOVE &&
      q->posted.back().hwnd == w->h) {
    q->posted.back().mp1 = mp1;  // moves coalesce, as in PM
    q->posted.back().mp2 = mp2;
    q->posted.back().ptl = p;
    q->posted.back().time = NowMs();
    q->posted.back().reserved = kFromInput | (w->h == g.capture ? 0 : kHitTest);
    Wake(q);
    return;
  }
  if (!PostLocked(w, q, w->h, msg, mp1, mp2, &p)) return;
  // Input to the capture window is not hit-tested.
  q->posted.back().reserved = kFromInput | (w->h == g.capture ? 0 : kHitTest);
  if (msg != WM_MOUSEMOVE) HoldInputLocked(q);
}

void MoveLocked(LONG x, LONG y) {
  LONG cx = ScreenWidth(), cy = ScreenHeight();
  x = std::max<LONG>(0, std::min<LONG>(x, cx > 0 ? cx - 1 : 0));
  y = std::max<LONG>(0, std::min<LONG>(y, cy > 0 ? cy - 1 : 0));
  g.pointer = POINTL{x, y};
  Window *w = PointerTargetLocked(g.pointer);
  if (w) {
    POINTL o = ScreenOrigin(w);
    g.moveTarget = w->h;
    g.moveAt = POINTL{x - o.x, y - o.y};
  }
  PostMouseLocked(w, WM_MOUSEMOVE, g.pointer);
}

// After a layout change: when the window under the still pointer is another one now, or the pointer
// lies elsewhere in it, that window hears of the pointer by a WM_MOUSEMOVE (so it can set its pointer
// shape), as when the pointer moves.
void PointerTargetCheckLocked() {
  g.pointerLayoutGen = g.layoutGen;
  Window *w = PointerTargetLocked(g.pointer);
  if (!w) return;
  POINTL o = ScreenOrigin(w);
  if (w->h == g.moveTarget && g.pointer.x - o.x == g.moveAt.x && g.pointer.y - o.y == g.moveAt.y) return;
  MoveLocked(g.pointer.x, g.pointer.y);
}

void ButtonLocked(int button, bool down, POINTL p) {
  if (button < 1 || button > 3) return;
  if (g.sysValues[SV_SWAPBUTTON] && button != 3) button = 3 - button;
  static const ULONG kDown[4] = {0, WM_BUTTON1DOWN, WM_BUTTON2DOWN, WM_BUTTON3DOWN};
  static const ULONG kUp[4] = {0, WM_BUTTON1UP, WM_BUTTON2UP, WM_BUTTON3UP};
  static const ULONG kDbl[4] = {0, WM_BUTTON1DBLCLK, WM_BUTTON2DBLCLK, WM_BUTTON3DBLCLK};
  static const ULONG kClick[4] = {0, WM_BUTTON1CLICK, WM_BUTTON2CLICK, WM_BUTTON3CLICK};
  SetKeyLocked((USHORT)(VK_BUTTON1 + button - 1), down);
  Window *w = PointerTargetLocked(p);
  ButtonTrack &t = g.buttons[button];
  Clock::time_point now = Clock::now();
  if (down) {
    if (!TakesInput(w)) {
      t.down = false;
      return;
    }
    bool dbl = t.lastDownValid && t.lastDownHwnd == w->h &&
               now - t.lastDownTime <= std::chrono::milliseconds(g.sysValues[SV_DBLCLKTIME]) &&
               std::labs(p.x - t.lastDownAt.x) <= g.sysValues[SV_CXDBLCLK] &&
               std::labs(p.y - t.lastDownAt.y) <= g.sysValues[SV_CYDBLCLK];
    t.down = true;
    t.hwnd = w->h;
    t.at = p;
    t.when = now;
    t.wasDouble = dbl;
    t.lastDownValid = !dbl;  // a third press starts a new pair
    t.lastDownHwnd = w->h;
    t.lastDownAt = p;
    t.lastDownTime = now;
    PostMouseLocked(w, dbl ? kDbl[button] : kDown[button], p);
    return;
  }
  bool wasDown = t.down;
  t.down = false;
  if (!TakesInput(w)) return;
  PostMouseLocked(w, kUp[button], p);
  if (wasDown && !t.wasDouble && t.hwnd == w->h && std::labs(p.x - t.at.x) <= g.sysValues[SV_CXMOTIONSTART] &&
      std::labs(p.y - t.at.y) <= g.sysValues[SV_CYMOTIONSTART])
    PostMouseLocked(w, kClick[button], p);
}

void KeyLocked(USHORT scan, USHORT vk, USHORT ch, bool up, bool repeat) {
  // A press of a key that is down already is a typematic repeat (KC_PREVDOWN). Keys are told apart by
  // scan code, else by virtual key.
  bool &down = scan ? g.scanDown[scan & 0xff] : g.vkDown[vk & 0xff];
  if (!up && (scan || vk) && down) repeat = true;
  if (scan || vk) down = !up;
  USHORT mod = vk ? vk : ModifierFromScan(scan);
  if (mod) SetKeyLocked(mod, !up);
  Window *w = KeyTargetLocked();
  if (!w || !w->hmq) return;
  USHORT f = KeyFlagsLocked();
  if (ch) f |= KC_CHAR;
  if (vk) f |= KC_VIRTUALKEY;
  if (scan) f |= KC_SCANCODE;
  if (up) f |= KC_KEYUP;
  if (repeat) f |= KC_PREVDOWN;
  if ((f & KC_CTRL) && !vk) f &= (USHORT)~KC_CHAR;
  MPARAM mp1 = (MPARAM)(uintptr_t)((ULONG)f | (1u << 16) | ((ULONG)(scan & 0xff) << 24));
  MPARAM mp2 = MPFROM2SHORT(ch, vk);
  Queue *q = Q(w->hmq);
  if (PostLocked(w, q, w->h, WM_CHAR, mp1, mp2, nullptr)) HoldInputLocked(q);
}

// A message the message-input hook supplied, taken as hardware input.
void TakePlayedLocked(const QMSG &m) {
  switch (m.msg) {
    case WM_MOUSEMOVE: MoveLocked((SHORT)SHORT1FROMMP(m.mp1), (SHORT)SHORT2FROMMP(m.mp1)); break;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
    case WM_BUTTON3DOWN:
    case WM_BUTTON3UP: {
      POINTL p = {(SHORT)SHORT1FROMMP(m.mp1), (SHORT)SHORT2FROMMP(m.mp1)};
      LONG cx = ScreenWidth(), cy = ScreenHeight();
      p.x = std::max<LONG>(0, std::min<LONG>(p.x, cx - 1));
      p.y = std::max<LONG>(0, std::min<LONG>(p.y, cy - 1));
      g.pointer = p;
      int button = m.msg <= WM_BUTTON1DBLCLK ? 1 : m.msg <= WM_BUTTON2DBLCLK ? 2 : 3;
      bool down = m.msg == WM_BUTTON1DOWN || m.msg == WM_BUTTON2DOWN || m.msg == WM_BUTTON3DOWN;
      // Played-back buttons are already in PM's numbering: undo the swap that ButtonLocked applies.
      if (g.sysValues[SV_SWAPBUTTON] && button != 3) button = 3 - button;
      ButtonLocked(button, down, p);
      break;
    }
    case WM_CHAR:
    case WM_VIOCHAR: {
      ULONG p1 = LONGFROMMP(m.mp1), p2 = LONGFROMMP(m.mp2);
      USHORT f = (USHORT)p1;
      USHORT scan = (USHORT)(p1 >> 24);
      bool up = (f & KC_KEYUP) != 0;
      USHORT vk = (f & KC_VIRTUALKEY) ? (USHORT)(p2 >> 16) : 0;
      USHORT mod = vk ? vk : ModifierFromScan(scan);
      if (vk == VK_BACKTAB) mod = VK_TAB;
      if (mod) SetKeyLocked(mod, !up);
      Window *w = KeyTargetLocked();
      if (!w || !w->hmq) break;
      // A PM program gets WM_CHAR; a text session gets the message in its own form.
      bool pm = !w->process || w->process->type == PT_PM;
      Queue *q = Q(w->hmq);
      if (PostLocked(w, q, w->h, pm ? WM_CHAR : WM_VIOCHAR, m.mp1, m.mp2, nullptr)) HoldInputLocked(q);
      break;
    }
    default: break;
  }
}

std::vector<Hook> MsgInputHooksLocked() {
  std::vector<Hook> out;
  for (auto it = g.hooks.rbegin(); it != g.hooks.rend(); ++it)
    if (it->type == HK_MSGINPUT) out.push_back(*it);
  return out;
}

// One round of playback: asks the newest message-input hook for a message, takes it, then tells the hook
// that it was taken (skip), so one played message is taken exactly once. True when one was taken.
bool PlayOnce(std::unique_lock<std::mutex> &lk, HAB hab) {
  std::vector<Hook> hooks = MsgInputHooksLocked();
  if (hooks.empty()) return false;
  const Hook h = hooks.front();
  std::shared_ptr<pmkernel::Process> proc;
  if (Window *t = KeyTargetLocked()) proc = t->process;
  if (!proc)
    if (Window *t = PointerTargetLocked(g.pointer)) proc = t->process;
  HookCallsBeginLocked({h});
  lk.unlock();
  QMSG m = {};
  BOOL noRecord = FALSE;
  BOOL got;
  {
    std::unique_ptr<pmkernel::InfoSegScope> scope(proc ? new pmkernel::InfoSegScope(proc)
                                                       : new pmkernel::InfoSegScope());
    got = HookFn<PFNMSGINPUTHOOK>(h.pfn)(hab, &m, FALSE, &noRecord);
  }
  lk.lock();
  if (!got) {
    HookCallsEndLocked({h});
    return false;
  }
  TakePlayedLocked(m);
  lk.unlock();
  {
    std::unique_ptr<pmkernel::InfoSegScope> scope(proc ? new pmkernel::InfoSegScope(proc)
                                                       : new pmkernel::InfoSegScope());
    QMSG skip = m;
    HookFn<PFNMSGINPUTHOOK>(h.pfn)(hab, &skip, TRUE, &noRecord);
  }
  lk.lock();
  HookCallsEndLocked({h});
  return true;
}

// True while routed input waits for its queue (the hold ends when the queue goes or the time is up).
bool InputHeldLocked() {
  if (!g.holdQueue) return false;
  if (!Q(g.holdQueue) || Clock::now() >= g.holdUntil) {
    g.holdQueue = 0;
    return false;
  }
  return true;
}

void InputThread() {
  HAB hab = 0x4a000000u;
  std::unique_lock<std::mutex> lk(g.mu);
  while (!g.inputStop) {
    if (InputHeldLocked()) {
      g.idleCv.notify_all();
      g.inputCv.wait_until(lk, g.holdUntil);
      continue;
    }
    // Queued events first: they happened before anything a playback hook supplies now.
    if (g.input.empty() && g.msgInputHooks > 0) {
      g.inputBusy = true;
      g.inputCheck = false;
      bool took = PlayOnce(lk, hab);
      g.inputBusy = false;
      if (g.inputStop) break;
      if (took) continue;
    }
    if (!g.input.empty()) {
      InputEvent e = g.input.front();
      g.input.pop_front();
      switch (e.kind) {
        case InputEvent::Move: MoveLocked(e.x, e.y); break;
        case InputEvent::Button: ButtonLocked(e.button, e.down, g.pointer); break;
        case InputEvent::Key: KeyLocked(e.scan, e.vkey, e.ch, !e.down, e.repeat); break;
      }
      std::function<void(LONG, LONG)> cb = e.kind == InputEvent::Move ? g.pointerMoved : nullptr;
      if (e.kind == InputEvent::Move) {
        POINTL p = g.pointer;
        lk.unlock();
        if (cb) cb(p.x, p.y);
        pmgpi::PointerChanged();
        lk.lock();
      }
      g.idleCv.notify_all();
      continue;
    }
    if (g.pointerLayoutGen != g.layoutGen) {
      PointerTargetCheckLocked();
      continue;
    }
    g.idleCv.notify_all();
    if (g.msgInputHooks > 0 && !g.inputCheck) g.inputCv.wait_for(lk, std::chrono::milliseconds(20));
    else if (!g.inputCheck) g.inputCv.wait(lk);
    g.inputCheck = false;
  }
  g.inputRunning = false;
  g.idleCv.notify_all();
}

void Enqueue(const InputEvent &e) {
  std::lock_guard<std::mutex> l(g.mu);
  if (!g.running || g.input.size() >= 4096) return;  // a flood of input is dropped, never buffered forever
  g.input.push_back(e);
  g.inputCv.notify_all();
}

}  // namespace

void HoldInputLocked(Queue *q) {
  if (!q || q->posted.empty()) return;
  g.inputSerial = (g.inputSerial + 1) & ~(kFromInput | kHitTest);
  if (!g.inputSerial) g.inputSerial = 1;
  ULONG &tag = q->posted.back().reserved;
  tag = (tag & kHitTest) | kFromInput | g.inputSerial;
  g.holdQueue = q->h;
  g.holdSerial = tag;
  g.holdTaken = false;
  g.holdUntil = Clock::now() + std::chrono::milliseconds(kInputHoldMs);
}

void InputTakenLocked(Queue *q, QMSG &m) {
  if (m.reserved && g.holdQueue == q->h && m.reserved == g.holdSerial) g.holdTaken = true;
  m.reserved = 0;
}

void InputComeBackLocked(Queue *q) {
  if (q && g.holdQueue == q->h && g.holdTaken) ReleaseInputHoldLocked();
}

void ReleaseInputHoldLocked() {
  g.holdQueue = 0;
  g.holdTaken = false;
  g.inputCv.notify_all();
}

void StartInput() {
  std::lock_guard<std::mutex> l(g.mu);
  g.inputStop = false;
  g.inputRunning = true;
  g.holdQueue = 0;
  g.moveTarget = 0;
  g.pointerLayoutGen = 0;
  std::thread(InputThread).detach();
}

void StopInput() {
  std::unique_lock<std::mutex> l(g.mu);
  g.inputStop = true;
  g.inputCv.notify_all();
  g.idleCv.wait(l, [] { return !g.inputRunning; });
  g.input.clear();
}

void HardwarePointer(LONG x, LONG y) {
  InputEvent e;
  e.kind = InputEvent::Move;
  e.x = x;
  e.y = y;
  Enqueue(e);
}

void HardwareButton(int button, bool down) {
  InputEvent e;
  e.kind = InputEvent::Button;
  e.button = button;
  e.down = down;
  Enqueue(e);
}

void HardwareKey(USHORT scan, USHORT vkey, USHORT ch, bool up, bool repeat) {
  InputEvent e;
  e.kind = InputEvent::Key;
  e.scan = scan;
  e.vkey = vkey;
  e.ch = ch;
  e.down = !up;
  e.repeat = repeat;
  Enqueue(e);
}

POINTL PointerPosition() {
  std::lock_guard<std::mutex> l(g.mu);
  return g.pointer;
}

void SetPointerMovedCallback(std::function<void(LONG, LONG)> cb) {
  std::lock_guard<std::mutex> l(g.mu);
  g.pointerMoved = std::move(cb);
}

void InitSysValues() {
  LONG *v = g.sysValues;
  memset(g.sysValues, 0, sizeof(g.sysValues));
  v[SV_DBLCLKTIME] = 500;
  v[SV_CXDBLCLK] = 4;
  v[SV_CYDBLCLK] = 4;
  v[SV_CXSIZEBORDER] = 4;
  v[SV_CYSIZEBORDER] = 4;
  v[SV_ALARM] = 1;
  v[SV_CURSORRATE] = 500;
  v[SV_FIRSTSCROLLRATE] = 200;
  v[SV_SCROLLRATE] = 50;
  v[SV_WARNINGFREQ] = 1000;
  v[SV_NOTEFREQ] = 2000;
  v[SV_ERRORFREQ] = 500;
  v[SV_WARNINGDURATION] = 50;
  v[SV_NOTEDURATION] = 50;
  v[SV_ERRORDURATION] = 100;
  v[SV_CXVSCROLL] = 16;
  v[SV_CYHSCROLL] = 16;
  v[SV_CYVSCROLLARROW] = 16;
  v[SV_CXHSCROLLARROW] = 16;
  v[SV_CXBORDER] = 1;
  v[SV_CYBORDER] = 1;
  v[SV_CXDLGFRAME] = 3;
  v[SV_CYDLGFRAME] = 3;
  v[SV_CYTITLEBAR] = 20;
  v[SV_CYVSLIDER] = 16;
  v[SV_CXHSLIDER] = 16;
  v[SV_CXMINMAXBUTTON] = 20;
  v[SV_CYMINMAXBUTTON] = 20;
  v[SV_CYMENU] = 20;
  v[SV_CXICON] = 32;
  v[SV_CYICON] = 32;
  v[SV_CXPOINTER] = 32;
  v[SV_CYPOINTER] = 32;
  v[SV_CMOUSEBUTTONS] = 3;
  v[SV_POINTERLEVEL] = 0;
  v[SV_CTIMERS] = 4096;
  v[SV_MOUSEPRESENT] = 1;
  v[SV_CXBYTEALIGN] = 1;
  v[SV_CYBYTEALIGN] = 1;
  v[SV_INSERTMODE] = 1;
  v[SV_MENUROLLDOWNDELAY] = 250;
  v[SV_MENUROLLUPDELAY] = 500;
  v[SV_CXICONTEXTWIDTH] = 80;
  v[SV_CICONTEXTLINES] = 3;
  v[SV_CHORDTIME] = 200;
  v[SV_CXCHORD] = 4;
  v[SV_CYCHORD] = 4;
  v[SV_CXMOTIONSTART] = 5;
  v[SV_CYMOTIONSTART] = 5;
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

BOOL APIENTRY WinCheckInput(HAB) {
  std::lock_guard<std::mutex> l(g.mu);
  g.inputCheck = true;
  g.inputCv.notify_all();
  return g.input.empty() ? FALSE : TRUE;
}

BOOL APIENTRY WinQueryPointerPos(HWND, PPOINTL pptl) {
  if (!pptl) return FALSE;
  std::lock_guard<std::mutex> l(g.mu);
  if (!g.running) return FALSE;
  *pptl = g.pointer;
  return TRUE;
}

BOOL APIENTRY WinSetPointerPos(HWND, LONG x, LONG y) {
  std::function<void(LONG, LONG)> cb;
  POINTL p;
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!g.running) return FALSE;
    Queue *me = CurrentQ();
    bool heldForMe = me && g.holdQueue == me->h;  // the program everyone waits for moves it itself
    if (!heldForMe && (g.holdQueue || !g.input.empty())) {
      // Earlier input still waits for a program: the move takes its turn behind it, so that a press
      // being handled sees the position it was made at.
      if (g.input.size() >= 4096) return FALSE;
      InputEvent e;
      e.kind = InputEvent::Move;
      e.x = x;
      e.y = y;
      g.input.push_back(e);
      g.inputCv.notify_all();
      return TRUE;
    }
    MoveLocked(x, y);
    cb = g.pointerMoved;
    p = g.pointer;
  }
  if (cb) cb(p.x, p.y);
  pmgpi::PointerChanged();
  return TRUE;
}

BOOL APIENTRY WinSetCapture(HWND, HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  if (!hwnd) {
    g.capture = 0;
    return TRUE;
  }
  Window *w = Win(hwnd);
  if (!w || w == g.desktop) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  Window *c = Win(g.capture);
  Queue *me = CurrentQ();
  if (c && c != w && (!me || c->hmq != me->h)) return FALSE;  // another thread holds the capture
  g.capture = w->h;
  return TRUE;
}

HWND APIENTRY WinQueryCapture(HWND) {
  std::lock_guard<std::mutex> l(g.mu);
  return Win(g.capture) ? g.capture : 0;
}

LONG APIENTRY WinGetKeyState(HWND, LONG vkey) {
  if (vkey < 0 || vkey > 0xff) return 0;
  std::lock_guard<std::mutex> l(g.mu);
  uint8_t k = g.keys[vkey];
  return (k & 0x80 ? 0x8000 : 0) | (k & 0x01);
}

LONG APIENTRY WinGetPhysKeyState(HWND hwndDesktop, LONG sc) {
  USHORT vk = ModifierFromScan((USHORT)sc);
  return vk ? WinGetKeyState(hwndDesktop, vk) : 0;
}

BOOL APIENTRY WinSetKeyboardStateTable(HWND, PBYTE pKeyStateTable, BOOL fSet) {
  if (!pKeyStateTable) return FALSE;
  std::lock_guard<std::mutex> l(g.mu);
  if (fSet) memcpy(g.keys, pKeyStateTable, 256);
  else memcpy(pKeyStateTable, g.keys, 256);
  return TRUE;
}

LONG APIENTRY WinQuerySysValue(HWND, LONG iSysValue) {
  if (iSysValue == SV_CXSCREEN || iSysValue == SV_CXFULLSCREEN) {
    std::lock_guard<std::mutex> l(g.mu);
    return ScreenWidth();
  }
  if (iSysValue == SV_CYSCREEN) {
    std::lock_guard<std::mutex> l(g.mu);
    return ScreenHeight();
  }
  if (iSysValue == SV_CYFULLSCREEN) {
    std::lock_guard<std::mutex> l(g.mu);
    return ScreenHeight() - g.sysValues[SV_CYTITLEBAR];
  }
  if (iSysValue < 0 || iSysValue >= SV_CSYSVALUES) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  std::lock_guard<std::mutex> l(g.mu);
  return g.sysValues[iSysValue];
}

BOOL APIENTRY WinSetSysValue(HWND, LONG iSysValue, LONG lValue) {
  if (iSysValue < 0 || iSysValue >= SV_CSYSVALUES || iSysValue == SV_CXSCREEN || iSysValue == SV_CYSCREEN) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  std::lock_guard<std::mutex> l(g.mu);
  g.sysValues[iSysValue] = lValue;
  return TRUE;
}

BOOL APIENTRY WinAlarm(HWND, ULONG rgfType) {
  LONG freq, dur;
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!g.sysValues[SV_ALARM]) return TRUE;
    switch (rgfType) {
      case WA_WARNING:
        freq = g.sysValues[SV_WARNINGFREQ];
        dur = g.sysValues[SV_WARNINGDURATION];
        break;
      case WA_NOTE:
        freq = g.sysValues[SV_NOTEFREQ];
        dur = g.sysValues[SV_NOTEDURATION];
        break;
      case WA_ERROR:
        freq = g.sysValues[SV_ERRORFREQ];
        dur = g.sysValues[SV_ERRORDURATION];
        break;
      default: SetError(PMERR_PARAMETER_OUT_OF_RANGE); return FALSE;
    }
  }
  DosBeep((ULONG)freq, (ULONG)dur);
  return TRUE;
}

BOOL APIENTRY WinFlashWindow(HWND hwnd, BOOL fFlash) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (w->flashing == (fFlash != 0)) return TRUE;
    w->flashing = fFlash != 0;
  }
  // The frame draws the flashing; it learns of it through WM_FLASHWINDOW.
  WinSendMsg(hwnd, WM_FLASHWINDOW, (MPARAM)(uintptr_t)(fFlash ? 1 : 0), 0);
  if (fFlash) WinAlarm(HWND_DESKTOP, WA_NOTE);
  return TRUE;
}

void Os2EmuPointerMove(LONG x, LONG y) { HardwarePointer(x, y); }
void Os2EmuButton(ULONG button, BOOL fDown) { HardwareButton((int)button, fDown != 0); }
void Os2EmuKey(USHORT scan, USHORT vkey, USHORT ch, BOOL fUp) { HardwareKey(scan, vkey, ch, fUp != 0, false); }

}  // extern "C"
