// Window positions: screen geometry of windows, their visible parts, invalidation of what a change
// uncovers, and the position calls with the copying and exposure they cause.
#include "wm.h"
#include "pmgpiint.h"

#include <algorithm>
#include <cstring>

namespace pmwin {

// ---- geometry -------------------------------------------------------------------------------------------
// With g.mu held: the desktop window's size, which a mode change sets under g.mu (the screen's own fields
// belong to the graphics lock, which must not be taken here); the screen's before the desktop exists.
LONG ScreenWidth() {
  if (g.desktop) return g.desktop->cx;
  pmgpi::Screen *s = pmgpi::GetScreen();
  return s ? s->width : 0;
}
LONG ScreenHeight() {
  if (g.desktop) return g.desktop->cy;
  pmgpi::Screen *s = pmgpi::GetScreen();
  return s ? s->height : 0;
}

POINTL ScreenOrigin(const Window *w) {
  int64_t x = 0, y = 0;
  for (const Window *a = w; a && a != g.desktop && a != g.object; a = a->parent) {
    x += a->x;
    y += a->y;
  }
  auto clamp = [](int64_t v) { return (LONG)std::max<int64_t>(-(1 << 30), std::min<int64_t>(v, 1 << 30)); };
  return POINTL{clamp(x), clamp(y)};
}

RECTL ScreenRectOf(const Window *w) {
  POINTL o = ScreenOrigin(w);
  return RECTL{o.x, o.y, o.x + w->cx, o.y + w->cy};
}

bool IsShowing(const Window *w) {
  for (const Window *a = w; a; a = a->parent) {
    if (a == g.desktop) return true;
    if (!(a->style & WS_VISIBLE) || a == g.object) return false;
  }
  return false;
}

bool ClipsKids(const Window *w) {
  return (w->style & WS_CLIPCHILDREN) || (w->cls && (w->cls->style & CS_CLIPCHILDREN)) || w == g.desktop;
}

bool IsDescendant(const Window *w, const Window *ancestor) {
  for (const Window *a = w; a; a = a->parent)
    if (a == ancestor) return true;
  return false;
}

Window *TopLevel(Window *w) {
  while (w && w->parent && w->parent != g.desktop && w->parent != g.object) w = w->parent;
  if (!w || w == g.desktop || w == g.object) return nullptr;
  return w;
}

// Takes away from out what the visible window s hides of the windows beneath it and of its parent.
static void SubtractCover(Rects &out, const Window *s) {
  RECTL whole = ScreenRectOf(s);
  if (!s->partCover) {
    RectsSubtract(out, whole);
    return;
  }
  POINTL o = ScreenOrigin(s);
  for (RECTL r : s->cover) {
    r = RectIntersect(RECTL{r.xLeft + o.x, r.yBottom + o.y, r.xRight + o.x, r.yTop + o.y}, whole);
    if (r.xLeft < r.xRight && r.yBottom < r.yTop) RectsSubtract(out, r);
  }
}

// Visible area of w including its descendants: the window clipped by its ancestors and the screen, less
// the visible siblings above it and above every ancestor.
Rects VisibleTree(const Window *w) {
  Rects out;
  if (!IsShowing(w)) return out;
  if (w == g.desktop) {
    out.push_back(RECTL{0, 0, g.desktop->cx, g.desktop->cy});
    return out;
  }
  out.push_back(ScreenRectOf(w));
  for (const Window *a = w; a && a != g.desktop; a = a->parent) {
    const Window *p = a->parent;
    if (!p) break;
    RectsIntersect(out, p == g.desktop ? RECTL{0, 0, g.desktop->cx, g.desktop->cy} : ScreenRectOf(p));
    for (const Window *s : p->children) {
      if (s == a) break;
      if (s->style & WS_VISIBLE) SubtractCover(out, s);
    }
    if (out.empty()) break;
  }
  return out;
}

Rects VisibleOf(const Window *w, bool clipChildren) {
  Rects out = VisibleTree(w);
  if (clipChildren && !out.empty())
    for (const Window *c : w->children)
      if (c->style & WS_VISIBLE) SubtractCover(out, c);
  return out;
}

void Wake(Queue *q) {
  if (q) q->cv.notify_all();
  g.idleCv.notify_all();
}

static void AddUpdate(Window *w, const Rects &screenArea) {
  if (screenArea.empty()) return;
  POINTL o = ScreenOrigin(w);
  bool was = !w->update.empty();
  for (RECTL r : screenArea) {
    r.xLeft -= o.x;
    r.xRight -= o.x;
    r.yBottom -= o.y;
    r.yTop -= o.y;
    RectsUnion(w->update, r);
  }
  if (!was && !w->update.empty()) Wake(Q(QueueOf(w)));
}

void InvalidateIn(Window *w, const Rects &screenArea, bool includeChildren) {
  if (!IsShowing(w) || screenArea.empty()) return;
  Rects vis = VisibleOf(w, ClipsKids(w));
  AddUpdate(w, RectsIntersectList(vis, screenArea));
  if (includeChildren || !ClipsKids(w))
    for (Window *c : w->children) InvalidateIn(c, screenArea, includeChildren);
}

static void InvalidateScreenWalk(Window *w, const Rects &area, const Window *skip) {
  if (w == skip || !IsShowing(w)) return;
  Rects vis = VisibleOf(w, ClipsKids(w));
  AddUpdate(w, RectsIntersectList(vis, area));
  for (Window *c : w->children) InvalidateScreenWalk(c, area, skip);
}

void InvalidateScreen(const Rects &area, const Window *skipTree) {
  if (area.empty() || !g.desktop) return;
  InvalidateScreenWalk(g.desktop, area, skipTree);
}

// ---- pmwinint.h -----------------------------------------------------------------------------------------
bool WindowScreenRect(HWND hwnd, RECTL *out) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !out) return false;
  *out = w == g.desktop ? RECTL{0, 0, w->cx, w->cy} : ScreenRectOf(w);
  return true;
}

bool VisibleRects(HWND hwnd, bool clipChildren, std::vector<RECTL> *out) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !out) return false;
  *out = VisibleOf(w, clipChildren);
  return true;
}

bool SetWindowCover(HWND hwnd, const std::vector<RECTL> *rects) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || w == g.desktop || w == g.object) return false;
  w->partCover = rects != nullptr;
  w->cover = rects ? *rects : Rects();
  LayoutChangedLocked();
  return true;
}

bool ClipsChildren(HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  return w && ClipsKids(w);
}

uint64_t LayoutGeneration() {
  std::lock_guard<std::mutex> l(g.mu);
  return g.layoutGen;
}

std::vector<HWND> TopLevelWindows() {
  std::lock_guard<std::mutex> l(g.mu);
  std::vector<HWND> out;
  if (g.desktop)
    for (Window *c : g.desktop->children) out.push_back(c->h);
  return out;
}

HWND DesktopWindow() {
  std::lock_guard<std::mutex> l(g.mu);
  return g.desktop ? g.desktop->h : 0;
}
HWND ObjectWindow() {
  std::lock_guard<std::mutex> l(g.mu);
  return g.object ? g.object->h : 0;
}
HWND Resolve(HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  if (hwnd == HWND_DESKTOP && g.desktop) return g.desktop->h;
  if (hwnd == HWND_OBJECT && g.object) return g.object->h;
  return hwnd;
}

bool UpdateRects(HWND hwnd, std::vector<RECTL> *out) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !out) return false;
  *out = w->update;
  POINTL o = ScreenOrigin(w);
  RectsOffset(*out, o.x, o.y);
  return true;
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

// ---- positions ------------------------------------------------------------------------------------------
BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !pswp) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  memset(pswp, 0, sizeof(*pswp));
  pswp->x = w->x;
  pswp->y = w->y;
  pswp->cx = w->cx;
  pswp->cy = w->cy;
  pswp->hwnd = w->h;
  pswp->fl = (w->style & WS_VISIBLE ? SWP_SHOW : SWP_HIDE) | (w->style & WS_MINIMIZED ? SWP_MINIMIZE : 0) |
             (w->style & WS_MAXIMIZED ? SWP_MAXIMIZE : 0);
  if (w->parent) {
    auto &s = w->parent->children;
    auto it = std::find(s.begin(), s.end(), w);
    pswp->hwndInsertBehind = (it == s.begin() || it == s.end()) ? HWND_TOP : (*(it - 1))->h;
  }
  return TRUE;
}

BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !prclDest) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  *prclDest = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

BOOL APIENTRY WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *a = Win(hwndFrom ? hwndFrom : HWND_DESKTOP), *b = Win(hwndTo ? hwndTo : HWND_DESKTOP);
  if (!a || !b || (cwpt > 0 && !prgptl) || cwpt < 0) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  POINTL oa = a == g.desktop ? POINTL{0, 0} : ScreenOrigin(a);
  POINTL ob = b == g.desktop ? POINTL{0, 0} : ScreenOrigin(b);
  for (LONG i = 0; i < cwpt; i++) {
    prgptl[i].x += oa.x - ob.x;
    prgptl[i].y += oa.y - ob.y;
  }
  return TRUE;
}

}  // extern "C"

namespace pmwin {

// Applies a position change under the lock. Returns what changed for the notifications.
struct PosResult {
  bool ok = false;
  bool moved = false, sized = false, zorder = false, shown = false, hidden = false;
  SWP oldPos{}, newPos{};
  RECTL copySource{};
  LONG dx = 0, dy = 0;
  Rects copyClip;
  Rects invalidateSelf;  // screen area to invalidate inside the window's tree
  Rects exposed;         // screen area uncovered for the others
};

static PosResult ApplyPos(Window *w, HWND behind, const SWP &want, ULONG fl) {
  PosResult r;
  r.ok = true;
  Rects before = VisibleTree(w);
  RECTL oldRect = ScreenRectOf(w);
  r.oldPos.x = w->x;
  r.oldPos.y = w->y;
  r.oldPos.cx = w->cx;
  r.oldPos.cy = w->cy;
  r.oldPos.hwnd = w->h;
  if ((fl & SWP_MOVE) && (ClampPos(want.x) != w->x || ClampPos(want.y) != w->y)) {
    w->x = ClampPos(want.x);
    w->y = ClampPos(want.y);
    r.moved = true;
  }
  if (fl & SWP_SIZE) {
    LONG cx = ClampSize(want.cx), cy = ClampSize(want.cy);
    if (cx != w->cx || cy != w->cy) {
      w->cx = cx;
      w->cy = cy;
      r.sized = true;
    }
  }
  if ((fl & SWP_ZORDER) && w->parent) {
    auto &s = w->parent->children;
    auto it = std::find(s.begin(), s.end(), w);
    size_t oldIndex = (size_t)(it - s.begin());
    s.erase(it);
    Window *b = (behind == HWND_TOP || behind == HWND_BOTTOM) ? nullptr : Win(behind);
    if (behind == HWND_BOTTOM) s.push_back(w);
    else if (b && b->parent == w->parent && b != w) s.insert(std::find(s.begin(), s.end(), b) + 1, w);
    else s.insert(s.begin() + TopInsertIndexLocked(w->parent, w), w);
    r.zorder = (size_t)(std::find(s.begin(), s.end(), w) - s.begin()) != oldIndex;
  }
  if ((fl & SWP_SHOW) && !(w->style & WS_VISIBLE)) {
    w->style |= WS_VISIBLE;
    r.shown = true;
  } else if ((fl & SWP_HIDE) && (w->style & WS_VISIBLE)) {
    w->style &= ~WS_VISIBLE;
    r.hidden = true;
  }
  if (!(r.moved || r.sized || r.zorder || r.shown || r.hidden)) return r;
  LayoutChangedLocked();
  Rects after = VisibleTree(w);
  RECTL newRect = ScreenRectOf(w);
  r.newPos.x = w->x;
  r.newPos.y = w->y;
  r.newPos.cx = w->cx;
  r.newPos.cy = w->cy;
  r.newPos.hwnd = w->h;
  r.newPos.fl = fl;
  if (fl & SWP_NOREDRAW) return r;
  Rects valid;
  if (!r.sized && !r.shown && !before.empty()) {
    // Pixels of the window move with it; what was visible before and is visible after needs no repaint.
    r.dx = newRect.xLeft - oldRect.xLeft;
    r.dy = newRect.yBottom - oldRect.yBottom;
    Rects shifted = before;
    RectsOffset(shifted, r.dx, r.dy);
    valid = RectsIntersectList(shifted, after);
    if ((r.dx || r.dy) && !valid.empty()) {
      r.copySource = oldRect;
      r.copyClip = valid;
    }
  }
  r.invalidateSelf = after;
  RectsSubtractList(r.invalidateSelf, valid);
  r.exposed = before;
  RectsSubtractList(r.exposed, after);
  return r;
}

static void ApplyInvalidation(HWND hwnd, const PosResult &r) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (w && !r.invalidateSelf.empty()) InvalidateIn(w, r.invalidateSelf, true);
  if (!r.exposed.empty()) InvalidateScreen(r.exposed, w);
}

}  // namespace pmwin

extern "C" {

BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  SWP want = {};
  want.fl = fl;
  want.x = x;
  want.y = y;
  want.cx = cx;
  want.cy = cy;
  want.hwnd = hwnd;
  want.hwndInsertBehind = hwndInsertBehind;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w || w == g.desktop || w == g.object) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE)) {
      // Minimized windows are hidden (there is no icon area); maximized ones fill their parent.
      if ((fl & (SWP_MINIMIZE | SWP_MAXIMIZE)) && !(w->style & (WS_MINIMIZED | WS_MAXIMIZED))) {
        w->restore = RECTL{w->x, w->y, w->x + w->cx, w->y + w->cy};
        w->hasRestore = true;
      }
      if (fl & SWP_MINIMIZE) {
        w->style = (w->style | WS_MINIMIZED) & ~WS_MAXIMIZED;
        fl = (fl | SWP_HIDE) & ~SWP_SHOW;
      } else if (fl & SWP_MAXIMIZE) {
        w->style = (w->style | WS_MAXIMIZED) & ~WS_MINIMIZED;
        Window *p = w->parent;
        want.x = 0;
        want.y = 0;
        want.cx = p ? p->cx : w->cx;
        want.cy = p ? p->cy : w->cy;
        fl |= SWP_MOVE | SWP_SIZE | SWP_SHOW;
      } else if (fl & SWP_RESTORE) {
        bool wasMin = w->style & WS_MINIMIZED;
        w->style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
        if (w->hasRestore) {
          want.x = w->restore.xLeft;
          want.y = w->restore.yBottom;
          want.cx = w->restore.xRight - w->restore.xLeft;
          want.cy = w->restore.yTop - w->restore.yBottom;
          fl |= SWP_MOVE | SWP_SIZE;
        }
        if (wasMin) fl |= SWP_SHOW;
      }
    }
  }
  if ((fl & (SWP_MOVE | SWP_SIZE)) && !(fl & SWP_NOADJUST)) {
    SWP adj = want;
    WinSendMsg(hwnd, WM_ADJUSTWINDOWPOS, &adj, 0);
    want.x = adj.x;
    want.y = adj.y;
    want.cx = adj.cx;
    want.cy = adj.cy;
  }
  PosResult r;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    r = ApplyPos(w, hwndInsertBehind, want, fl);
  }
  if (!r.copyClip.empty()) pmgpi::CopyScreenArea(r.copySource, r.dx, r.dy, r.copyClip);
  ApplyInvalidation(hwnd, r);
  if (r.hidden) {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    Window *f = Win(g.focus);
    if (w && f && IsDescendant(f, w)) g.focus = 0;
    if (w && g.active == hwnd) g.active = 0;
  }
  if (r.moved || r.sized || r.zorder || r.shown || r.hidden) {
    SWP pair[2] = {r.newPos, r.oldPos};
    pair[0].fl = fl;
    WinSendMsg(hwnd, WM_WINDOWPOSCHANGED, pair, (MPARAM)(uintptr_t)fl);
    if (r.shown || r.hidden) WinSendMsg(hwnd, WM_SHOW, (MPARAM)(uintptr_t)(r.shown ? 1 : 0), 0);
  }
  if (fl & SWP_ACTIVATE) WinSetActiveWindow(HWND_DESKTOP, hwnd);
  return TRUE;
}

BOOL APIENTRY WinSetMultWindowPos(HAB, PSWP pswp, ULONG cswp) {
  if (!pswp && cswp) return FALSE;
  BOOL ok = TRUE;
  for (ULONG i = 0; i < cswp; i++)
    if (!WinSetWindowPos(pswp[i].hwnd, pswp[i].hwndInsertBehind, pswp[i].x, pswp[i].y, pswp[i].cx, pswp[i].cy,
                         pswp[i].fl))
      ok = FALSE;
  return ok;
}

}  // extern "C"
