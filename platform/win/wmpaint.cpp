// Invalidation and painting: update regions per window, WM_PAINT when a queue has nothing else, and the
// presentation spaces of WinBeginPaint / WinGetPS, which the graphics family creates and clips.
#include "wm.h"
#include "pmgpiint.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <unistd.h>

namespace pmwin {

namespace {
std::mutex g_paintMu;
std::map<HPS, bool> g_paintPS;  // PS of WinBeginPaint -> created by it (else the caller's own PS)
pid_t g_desktopPid = 0;         // the process and thread that run the desktop thread (a forked child has none)
std::thread::id g_desktopThread;
}  // namespace

// The desktop thread: owns the queue that gets the desktop window's WM_PAINT (when it has nothing else,
// as every PM queue does) and dispatches it to the desktop's procedure, which fills the background.
static void DesktopThread() {
  HAB hab = WinInitialize(0);
  HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : 0;
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (hmq && g.running && !g.desktopStop) g.desktopQueue = hmq;
    else hmq = 0;
    g.idleCv.notify_all();
  }
  QMSG m;
  while (hmq) {
    {
      std::lock_guard<std::mutex> l(g.mu);
      if (g.desktopStop) break;
    }
    if (WinGetMsg(hab, &m, 0, 0, 0)) {
      WinDispatchMsg(hab, &m);
      continue;
    }
    // Only the workstation's stop ends the thread; a WM_QUIT that someone posted to the desktop does not.
    std::lock_guard<std::mutex> l(g.mu);
    if (g.desktopStop || !CurrentQ()) break;
  }
  {
    std::lock_guard<std::mutex> l(g.mu);
    g.desktopQueue = 0;  // from here the desktop's paint and posted messages have no queue
  }
  CleanupThread(TS());
  if (hab) WinTerminate(hab);
  std::lock_guard<std::mutex> l(g.mu);
  g.desktopRunning = false;
  g.idleCv.notify_all();
}

// Asks the desktop thread to end (lock held).
static void EndDesktopLocked() {
  g.desktopStop = true;
  if (Queue *q = Q(g.desktopQueue)) {
    PostLocked(nullptr, q, 0, WM_QUIT, 0, 0, nullptr);
    Wake(q);
  }
}

// When the process exits with the workstation running, the desktop thread ends before the graphics
// family's tables are destroyed: an exiting thread's windows may uncover the desktop, and its paint
// would use them.
static void EndDesktopAtExit() {
  std::unique_lock<std::mutex> l(g.mu);
  if (!g.desktopRunning || g_desktopPid != getpid() || g_desktopThread == std::this_thread::get_id()) return;
  EndDesktopLocked();
  g.idleCv.wait_for(l, std::chrono::seconds(2), [] { return !g.desktopRunning; });
}

void StartDesktop() {
  pmkernel::CurrentThreadId();  // the starter has its thread number before the desktop thread takes the next one
  {
    std::lock_guard<std::mutex> l(g.mu);
    g.desktopStop = false;
    g.desktopRunning = true;
    std::thread t(DesktopThread);
    g_desktopPid = getpid();
    g_desktopThread = t.get_id();
    t.detach();
  }
  // The workstation starts with its background drawn, as it did when the screen was filled in place.
  {
    std::unique_lock<std::mutex> l(g.mu);
    g.idleCv.wait_for(l, std::chrono::seconds(10), [] {
      if (!g.desktopRunning) return true;
      Queue *q = Q(g.desktopQueue);
      return q && q->waiting && g.desktop && g.desktop->update.empty();
    });
  }
  // Registered once the first paint has created what painting uses, so that it runs before their
  // destructors at exit.
  static std::once_flag once;
  std::call_once(once, [] { atexit(EndDesktopAtExit); });
}

void StopDesktop() {
  std::unique_lock<std::mutex> l(g.mu);
  EndDesktopLocked();
  g.idleCv.wait(l, [] { return !g.desktopRunning; });
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HPS APIENTRY WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
  Rects limit;
  HWND real;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    real = w->h;
    POINTL o = w == g.desktop ? POINTL{0, 0} : ScreenOrigin(w);
    limit = w->update;
    RectsOffset(limit, o.x, o.y);
    if (prclPaint) {
      *prclPaint = RectsBounds(w->update);
      RECTL all = {0, 0, w->cx, w->cy};
      *prclPaint = RectIntersect(*prclPaint, all);
    }
    w->update.clear();  // the area counts as painted from here on
  }
  HPS ps;
  bool created;
  if (hps) {
    if (!pmgpi::SetWindowPSLimit(hps, &limit)) return 0;
    ps = hps;
    created = false;
  } else {
    ps = pmgpi::CreateWindowPS(real, &limit);
    created = true;
  }
  if (ps) {
    std::lock_guard<std::mutex> l(g_paintMu);
    g_paintPS[ps] = created;
  }
  return ps;
}

BOOL APIENTRY WinEndPaint(HPS hps) {
  bool created;
  {
    std::lock_guard<std::mutex> l(g_paintMu);
    auto it = g_paintPS.find(hps);
    if (it == g_paintPS.end()) return FALSE;
    created = it->second;
    g_paintPS.erase(it);
  }
  return (created ? pmgpi::DestroyWindowPS(hps) : pmgpi::SetWindowPSLimit(hps, nullptr)) ? TRUE : FALSE;
}

HPS APIENTRY WinGetPS(HWND hwnd) {
  HWND real;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    real = w->h;
  }
  return pmgpi::CreateWindowPS(real, nullptr);
}

BOOL APIENTRY WinReleasePS(HPS hps) { return pmgpi::DestroyWindowPS(hps) ? TRUE : FALSE; }

BOOL APIENTRY WinInvalidateRect(HWND hwnd, const RECTL *prcl, BOOL fIncludeChildren) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd ? hwnd : HWND_DESKTOP);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (!IsShowing(w)) return TRUE;
    RECTL area = w == g.desktop ? RECTL{0, 0, w->cx, w->cy} : ScreenRectOf(w);
    if (prcl) {
      POINTL o = w == g.desktop ? POINTL{0, 0} : ScreenOrigin(w);
      RECTL r = {prcl->xLeft + o.x, prcl->yBottom + o.y, prcl->xRight + o.x, prcl->yTop + o.y};
      area = RectIntersect(area, r);
    }
    if (RectEmpty(area)) return TRUE;
    InvalidateIn(w, Rects{area}, fIncludeChildren != 0);
  }
  return TRUE;
}

BOOL APIENTRY WinInvalidateRegion(HWND hwnd, HRGN, BOOL fIncludeChildren) {
  // Regions are not kept as objects here; the whole window is invalidated, which covers any region.
  return WinInvalidateRect(hwnd, nullptr, fIncludeChildren);
}

BOOL APIENTRY WinValidateRect(HWND hwnd, const RECTL *prcl, BOOL fIncludeChildren) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  std::vector<Window *> todo{w};
  RECTL screen = prcl ? RECTL{0, 0, 0, 0} : RECTL{0, 0, 0, 0};
  POINTL o = ScreenOrigin(w);
  if (prcl) screen = RECTL{prcl->xLeft + o.x, prcl->yBottom + o.y, prcl->xRight + o.x, prcl->yTop + o.y};
  while (!todo.empty()) {
    Window *x = todo.back();
    todo.pop_back();
    if (!prcl) {
      x->update.clear();
    } else {
      POINTL ox = ScreenOrigin(x);
      RECTL local = {screen.xLeft - ox.x, screen.yBottom - ox.y, screen.xRight - ox.x, screen.yTop - ox.y};
      RectsSubtract(x->update, local);
    }
    if (fIncludeChildren) todo.insert(todo.end(), x->children.begin(), x->children.end());
  }
  return TRUE;
}

BOOL APIENTRY WinQueryUpdateRect(HWND hwnd, PRECTL prcl) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (w->update.empty()) {
    if (prcl) *prcl = RECTL{0, 0, 0, 0};
    return FALSE;
  }
  if (prcl) *prcl = RectIntersect(RectsBounds(w->update), RECTL{0, 0, w->cx, w->cy});
  return TRUE;
}

BOOL APIENTRY WinUpdateWindow(HWND hwnd) {
  std::vector<HWND> pending;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    std::vector<Window *> stack{w};
    while (!stack.empty()) {
      Window *x = stack.back();
      stack.pop_back();
      if (!x->update.empty() && IsShowing(x)) pending.push_back(x->h);
      stack.insert(stack.end(), x->children.rbegin(), x->children.rend());
    }
  }
  for (HWND h : pending) WinSendMsg(h, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL APIENTRY WinLockWindowUpdate(HWND, HWND) { return TRUE; }

LONG APIENTRY WinScrollWindow(HWND hwnd, LONG dx, LONG dy, const RECTL *prclScroll, const RECTL *prclClip, HRGN,
                              PRECTL prclUpdate, ULONG rgfsw) {
  Rects dst, invalid;
  RECTL source;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    POINTL o = ScreenOrigin(w);
    RECTL area = {0, 0, w->cx, w->cy};
    if (prclScroll) area = RectIntersect(area, *prclScroll);
    if (prclClip) area = RectIntersect(area, *prclClip);
    RECTL sarea = {area.xLeft + o.x, area.yBottom + o.y, area.xRight + o.x, area.yTop + o.y};
    Rects vis = VisibleOf(w, !(rgfsw & SW_SCROLLCHILDREN) && ClipsKids(w));
    RectsIntersect(vis, sarea);
    dst = vis;
    RectsOffset(dst, dx, dy);
    dst = RectsIntersectList(dst, vis);
    // What lay in the window's invalid area moves along.
    Rects moved = RectsIntersectList(w->update, Rects{area});
    RectsSubtract(w->update, area);
    RectsOffset(moved, dx, dy);
    RectsIntersect(moved, area);
    RectsUnionList(w->update, moved);
    invalid = vis;
    RectsSubtractList(invalid, dst);
    source = sarea;
    if (prclUpdate) {
      *prclUpdate = RectsBounds(invalid);
      RectsOffset(invalid, 0, 0);
      if (!RectEmpty(*prclUpdate)) {
        prclUpdate->xLeft -= o.x;
        prclUpdate->xRight -= o.x;
        prclUpdate->yBottom -= o.y;
        prclUpdate->yTop -= o.y;
      }
    }
  }
  if (!dst.empty() && (dx || dy)) pmgpi::CopyScreenArea(source, dx, dy, dst);
  if (rgfsw & SW_INVALIDATERGN) {
    std::lock_guard<std::mutex> l(g.mu);
    if (Window *w = Win(hwnd)) InvalidateIn(w, invalid, (rgfsw & SW_SCROLLCHILDREN) != 0);
  }
  return invalid.empty() ? 1 : 2;
}

}  // extern "C"
