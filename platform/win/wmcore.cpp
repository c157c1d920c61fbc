// Window manager core: handles, anchor blocks, classes, the window tree, window words, geometry and
// positioning with exposure of what a change uncovers.
#include "wm.h"
#include "pmgpiint.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace pmwin {

State &g = *new State;

namespace {

// Coordinates are kept well inside 32 bits so that sums of positions and sizes never overflow.
constexpr LONG kMaxCoord = 1 << 24;
LONG ClampPos(LONG v) { return v < -kMaxCoord ? -kMaxCoord : v > kMaxCoord ? kMaxCoord : v; }
LONG ClampSize(LONG v) { return v < 0 ? 0 : v > kMaxCoord ? kMaxCoord : v; }

constexpr uint32_t kMinIndex = 16;  // below: room for the pseudo handles HWND_DESKTOP .. HWND_THREADCAPTURE
constexpr uint32_t kMaxWindows = 65536;

HWND MakeHwnd(uint32_t index) {
  return (HWND)(((g.slot & 0xff) << 24) | ((uint32_t)g.winGen[index] << 16) | index);
}

}  // namespace

// ---- thread state ---------------------------------------------------------------------------------------
ThreadState &TS() {
  thread_local ThreadState ts;
  return ts;
}

ThreadState::~ThreadState() { CleanupThread(*this); }

void SetError(ULONG code) { TS().lastError = code ? MAKEERRORID(SEVERITY_ERROR, code) : 0; }
void SetLastError(ERRORID err) { TS().lastError = err; }

ULONG NowMs() {
  return (ULONG)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g.epoch).count();
}

// ---- handles --------------------------------------------------------------------------------------------
bool IsForeign(HWND h) {
  if (h < 0x10000) return false;
  return (h >> 24) != (g.slot & 0xff);
}

Window *Win(HWND h) {
  if (!g.running) return nullptr;
  if (h == HWND_DESKTOP) return g.desktop;
  if (h == HWND_OBJECT) return g.object;
  if ((h >> 24) != (g.slot & 0xff)) return nullptr;
  uint32_t index = h & 0xffff;
  if (index >= g.wins.size()) return nullptr;
  Window *w = g.wins[index];
  if (!w || w->h != h) return nullptr;
  return w;
}

Queue *Q(HMQ h) {
  if (!g.running) return nullptr;
  if (h == HMQ_CURRENT) return CurrentQ();
  uint32_t index = h & 0xffff;
  if ((h & 0xff000000u) != 0x51000000u || index >= g.queues.size()) return nullptr;
  Queue *q = g.queues[index];
  if (!q || q->h != h || q->dead) return nullptr;
  return q;
}

Queue *CurrentQ() {
  Queue *q = nullptr;
  HMQ h = TS().hmq;
  if (!h || !g.running) return nullptr;
  uint32_t index = h & 0xffff;
  if (index < g.queues.size()) q = g.queues[index];
  if (!q || q->h != h || q->dead || q->thread != std::this_thread::get_id()) return nullptr;
  return q;
}

static HWND AllocHandle(Window *w) {
  uint32_t index;
  if (g.freeWin.size() > 256 || (g.wins.size() >= kMaxWindows && !g.freeWin.empty())) {
    index = g.freeWin.front();
    g.freeWin.pop_front();
  } else if (g.wins.size() < kMaxWindows) {
    if (g.wins.size() < kMinIndex) {
      g.wins.resize(kMinIndex, nullptr);
      if (g.winGen.size() < kMinIndex) g.winGen.resize(kMinIndex, 1);
    }
    index = (uint32_t)g.wins.size();
    g.wins.push_back(nullptr);
    if (g.winGen.size() <= index) g.winGen.push_back(1);
  } else {
    return 0;
  }
  g.wins[index] = w;
  w->h = MakeHwnd(index);
  return w->h;
}

HWND AllocSystemHandle(Window *w) { return AllocHandle(w); }

static void FreeHandle(Window *w) {
  uint32_t index = w->h & 0xffff;
  if (index < g.wins.size() && g.wins[index] == w) {
    g.wins[index] = nullptr;
    uint8_t gen = (uint8_t)(g.winGen[index] + 1);
    g.winGen[index] = gen ? gen : 1;
    g.freeWin.push_back((uint16_t)index);
  }
}

// ---- geometry -------------------------------------------------------------------------------------------
LONG ScreenWidth() {
  pmgpi::Screen *s = pmgpi::GetScreen();
  return s ? s->width : (g.desktop ? g.desktop->cx : 0);
}
LONG ScreenHeight() {
  pmgpi::Screen *s = pmgpi::GetScreen();
  return s ? s->height : (g.desktop ? g.desktop->cy : 0);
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

HMQ CurrentQueue() {
  std::lock_guard<std::mutex> l(g.mu);
  Queue *q = CurrentQ();
  return q ? q->h : 0;
}
HAB CurrentAnchor() { return TS().hab; }

// ---- anchor blocks --------------------------------------------------------------------------------------
static std::atomic<uint32_t> g_habCounter{1};

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HAB APIENTRY WinInitialize(ULONG) {
  if (!EnsureWorkstation()) return 0;
  ThreadState &ts = TS();
  if (!ts.hab) ts.hab = 0x4a000000u | (g_habCounter++ & 0xffffff);
  return ts.hab;
}

BOOL APIENTRY WinTerminate(HAB hab) {
  ThreadState &ts = TS();
  if (!hab || hab != ts.hab) {
    SetError(PMERR_INVALID_HAB);
    return FALSE;
  }
  if (ts.hmq) WinDestroyMsgQueue(ts.hmq);
  ts.hab = 0;
  return TRUE;
}

HAB APIENTRY WinQueryAnchorBlock(HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) return 0;
  return TS().hab ? TS().hab : 0x4a000000u;
}

ERRORID APIENTRY WinGetLastError(HAB) {
  ERRORID e = TS().lastError;
  TS().lastError = 0;
  return e;
}

// ---- classes --------------------------------------------------------------------------------------------
static std::string ClassKey(PCSZ name) {
  uintptr_t v = (uintptr_t)name;
  if (v && v <= 0xffffffffu && (v & 0xffff0000u) == 0xffff0000u) return "#" + std::to_string(v & 0xffff);
  return name ? std::string(name) : std::string();
}

BOOL APIENTRY WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
  if (!pszClassName || !pfnWndProc || cbWindowData > 1024) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  std::string key = ClassKey(pszClassName);
  if (key.empty() || key.size() > 255) {
    SetError(PMERR_INVALID_STRING_PARM);
    return FALSE;
  }
  if (!EnsureWorkstation()) return FALSE;
  std::lock_guard<std::mutex> l(g.mu);
  auto c = std::make_shared<Class>();
  c->name = key;
  c->proc = pfnWndProc;
  c->style = flStyle;
  c->cbData = cbWindowData;
  g.classes[key] = c;  // re-registration replaces; existing windows keep their class record
  return TRUE;
}

BOOL APIENTRY WinQueryClassInfo(HAB, PCSZ pszClassName, PCLASSINFO pClassInfo) {
  std::lock_guard<std::mutex> l(g.mu);
  auto it = g.classes.find(ClassKey(pszClassName));
  if (it == g.classes.end() || !pClassInfo) {
    SetError(PMERR_CLASS_NOT_FOUND);
    return FALSE;
  }
  pClassInfo->flClassStyle = it->second->style;
  pClassInfo->pfnWindowProc = it->second->proc;
  pClassInfo->cbWindowData = it->second->cbData;
  return TRUE;
}

LONG APIENTRY WinQueryClassName(HWND hwnd, LONG cchMax, PCHAR pch) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !pch || cchMax <= 0) {
    SetError(w ? PMERR_PARAMETER_OUT_OF_RANGE : PMERR_INVALID_HWND);
    return 0;
  }
  const std::string &n = w->cls ? w->cls->name : std::string("#32766");
  LONG len = std::min<LONG>((LONG)n.size(), cchMax - 1);
  memcpy(pch, n.data(), (size_t)len);
  pch[len] = 0;
  return len;
}

// ---- creation and destruction ---------------------------------------------------------------------------
HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                              LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                              PVOID pCtlData, PVOID pPresParams) {
  std::string key = ClassKey(pszClass);
  HWND h = 0;
  Window *w = nullptr;
  CREATESTRUCT cs = {};
  {
    std::lock_guard<std::mutex> l(g.mu);
    Queue *q = CurrentQ();
    if (!q) {
      SetError(PMERR_NO_MSG_QUEUE);
      return 0;
    }
    Window *parent = Win(hwndParent ? hwndParent : HWND_DESKTOP);
    if (!parent) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    Window *owner = hwndOwner ? Win(hwndOwner) : nullptr;
    if (hwndOwner && !owner) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    auto it = g.classes.find(key);
    if (it == g.classes.end()) {
      SetError(PMERR_CLASS_NOT_FOUND);
      return 0;
    }
    x = ClampPos(x);
    y = ClampPos(y);
    cx = ClampSize(cx);
    cy = ClampSize(cy);
    w = new Window;
    w->cls = it->second;
    w->proc = it->second->proc;
    w->parent = parent;
    w->owner = owner ? owner->h : 0;
    w->style = flStyle | (it->second->style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP | CS_SAVEBITS |
                                               CS_SYNCPAINT));
    w->id = id;
    w->x = x;
    w->y = y;
    w->cx = cx;
    w->cy = cy;
    w->words.assign(it->second->cbData + 8, 0);
    w->hmq = q->h;
    w->process = q->process;
    if (!AllocHandle(w)) {
      delete w;
      SetError(PMERR_INSUFFICIENT_MEMORY);
      return 0;
    }
    h = w->h;
    // z-order: HWND_TOP (default), HWND_BOTTOM or behind a sibling
    auto &sib = parent->children;
    Window *behind = (hwndInsertBehind == HWND_TOP || hwndInsertBehind == 0 || hwndInsertBehind == HWND_BOTTOM)
                         ? nullptr
                         : Win(hwndInsertBehind);
    if (hwndInsertBehind == HWND_BOTTOM) {
      sib.push_back(w);
    } else if (behind && behind->parent == parent) {
      sib.insert(std::find(sib.begin(), sib.end(), behind) + 1, w);
    } else {
      sib.insert(sib.begin() + TopInsertIndexLocked(parent, w), w);
    }
    LayoutChangedLocked();
    cs.pPresParams = pPresParams;
    cs.pCtlData = pCtlData;
    cs.id = id;
    cs.hwndInsertBehind = hwndInsertBehind;
    cs.hwndOwner = w->owner;
    cs.cy = cy;
    cs.cx = cx;
    cs.y = y;
    cs.x = x;
    cs.flStyle = flStyle;
    cs.pszText = (PSZ)pszName;
    cs.pszClass = (PSZ)pszClass;
    cs.hwndParent = parent->h;
  }
  // The window's text goes through WM_SETWINDOWPARAMS after creation only for controls that want it;
  // the default text store takes it directly.
  if (pszName) {
    std::lock_guard<std::mutex> l(g.mu);
    if (Window *ww = Win(h)) ww->text = std::string(pszName).substr(0, 65535);
  }
  if (WinSendMsg(h, WM_CREATE, (MPARAM)pCtlData, (MPARAM)&cs)) {
    WinDestroyWindow(h);
    SetError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *ww = Win(h);
    if (!ww) return 0;
    if (IsShowing(ww)) InvalidateIn(ww, VisibleTree(ww), true);
  }
  if (cx || cy) WinSendMsg(h, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(cx, cy));
  if (flStyle & WS_VISIBLE) WinSendMsg(h, WM_SHOW, (MPARAM)TRUE, 0);
  return h;
}

}  // extern "C"

namespace pmwin {

// Releases a window record (lock held): unlinks it, forgets focus / capture / timers and frees the handle.
static void ReleaseWindow(Window *w) {
  for (Window *c : std::vector<Window *>(w->children)) ReleaseWindow(c);
  if (w->parent) {
    auto &s = w->parent->children;
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
  }
  if (g.focus == w->h) g.focus = 0;
  if (g.active == w->h) g.active = 0;
  if (g.capture == w->h) g.capture = 0;
  g.timers.erase(std::remove_if(g.timers.begin(), g.timers.end(), [&](const Timer &t) { return t.hwnd == w->h; }),
                 g.timers.end());
  FreeHandle(w);
  LayoutChangedLocked();
  delete w;
}

void Unlink(Window *w) { ReleaseWindow(w); }

static void CollectTree(Window *w, std::vector<HWND> &out) {
  out.push_back(w->h);
  for (Window *c : w->children) CollectTree(c, out);
}

// Destroys hwnd on the calling thread: hides it (exposing what lies beneath), sends WM_DESTROY to it and
// then to its descendants, destroys the windows it owns, then frees the records.
void DestroyWindowTree(HWND hwnd) {
  std::vector<HWND> tree, owned;
  Rects exposed;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w || w->destroying) return;
    w->destroying = true;
    exposed = VisibleTree(w);
    CollectTree(w, tree);
    for (Window *t : g.wins)
      if (t && t->owner == hwnd && !IsDescendant(t, w)) owned.push_back(t->h);
  }
  for (HWND o : owned) WinDestroyWindow(o);
  bool hadFocus = false;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) return;
    Window *f = Win(g.focus);
    hadFocus = f && IsDescendant(f, w);
    if (w->style & WS_VISIBLE) {
      w->style &= ~WS_VISIBLE;
      LayoutChangedLocked();
      InvalidateScreen(exposed, w);
    }
  }
  if (hadFocus) {
    HWND next = 0;
    {
      std::lock_guard<std::mutex> l(g.mu);
      Window *w = Win(hwnd);
      Window *p = w ? w->parent : nullptr;
      // a top-level window hands the activation to its owner's top-level window, else to the topmost
      // window that can take it
      auto takes = [w](Window *c) {
        return c && c != w && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) && !c->destroying;
      };
      Window *ownerTop = (w && w->owner) ? TopLevel(Win(w->owner)) : nullptr;
      if (p && p != g.desktop && p != g.object) next = p->h;
      else if (takes(ownerTop) && !IsDescendant(ownerTop, w)) next = ownerTop->h;
      else if (g.desktop)
        for (Window *c : g.desktop->children)
          if (takes(c)) {
            next = c->h;
            break;
          }
    }
    SetFocusInternal(next, false);
  }
  for (HWND t : tree) WinSendMsg(t, WM_DESTROY, 0, 0);
  for (HWND t : tree) pmgpi::WindowDestroyed(t);
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (w) ReleaseWindow(w);
  }
}

}  // namespace pmwin

extern "C" {

BOOL APIENTRY WinDestroyWindow(HWND hwnd) {
  bool own;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w || w == g.desktop || w == g.object) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    Queue *q = CurrentQ();
    own = q && q->h == w->hmq;
    if (!own) {
      Queue *tq = Q(w->hmq);
      if (!tq) {  // owner thread gone: release directly
        ReleaseWindow(w);
        return TRUE;
      }
    }
  }
  if (own) {
    DestroyWindowTree(hwnd);
    return TRUE;
  }
  // Another thread's window: its own thread destroys it, as if it had been asked by a sent message.
  return SendMsgInternal(hwnd, 0xffffffffu, 0, 0) ? TRUE : FALSE;
}

PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !pfnwp || w == g.desktop || w == g.object) {
    SetError(w ? PMERR_PARAMETER_OUT_OF_RANGE : PMERR_INVALID_HWND);
    return nullptr;
  }
  PFNWP old = w->proc;
  w->proc = pfnwp;
  return old;
}

BOOL APIENTRY WinIsWindow(HAB, HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  return w && !w->destroying ? TRUE : FALSE;
}

BOOL APIENTRY WinIsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  return IsShowing(w) ? TRUE : FALSE;
}

BOOL APIENTRY WinIsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  return (w->style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL APIENTRY WinIsChild(HWND hwnd, HWND hwndParent) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd), *p = Win(hwndParent);
  if (!w || !p) return FALSE;
  return IsDescendant(w, p) ? TRUE : FALSE;
}

BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow) {
  return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable) {
  bool changed;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w || w == g.desktop || w == g.object) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    ULONG before = w->style;
    if (fEnable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
    changed = before != w->style;
  }
  if (changed) {
    WinSendMsg(hwnd, WM_ENABLE, (MPARAM)(uintptr_t)(fEnable ? 1 : 0), 0);
    if (!fEnable) {
      std::lock_guard<std::mutex> l(g.mu);
      Window *w = Win(hwnd);
      Window *f = Win(g.focus);
      if (w && f && IsDescendant(f, w)) g.focus = 0;
      if (g.capture == hwnd) g.capture = 0;
    }
  }
  return TRUE;
}

BOOL APIENTRY WinEnableWindowUpdate(HWND hwnd, BOOL fEnable) {
  // Drawing is not deferred in this layer; showing again repaints, as PM does.
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (fEnable && IsShowing(w)) InvalidateIn(w, VisibleTree(w), true);
  return TRUE;
}

HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  auto siblingAt = [&](Window *x, int delta) -> HWND {
    if (!x->parent) return 0;
    auto &s = x->parent->children;
    auto it = std::find(s.begin(), s.end(), x);
    if (it == s.end()) return 0;
    long i = (it - s.begin()) + delta;
    if (i < 0 || i >= (long)s.size()) return 0;
    return s[(size_t)i]->h;
  };
  switch (cmd) {
    case QW_NEXT: return siblingAt(w, 1);
    case QW_PREV: return siblingAt(w, -1);
    case QW_TOP: return w->children.empty() ? 0 : w->children.front()->h;
    case QW_BOTTOM: return w->children.empty() ? 0 : w->children.back()->h;
    case QW_OWNER: return Win(w->owner) ? w->owner : 0;
    case QW_PARENT: return w->parent ? w->parent->h : 0;
    case QW_NEXTTOP: {
      Window *t = TopLevel(w);
      return t ? siblingAt(t, 1) : 0;
    }
    case QW_PREVTOP: {
      Window *t = TopLevel(w);
      return t ? siblingAt(t, -1) : 0;
    }
    case QW_FRAMEOWNER: {
      Window *o = Win(w->owner);
      return o ? o->h : 0;
    }
    default: SetError(PMERR_PARAMETER_OUT_OF_RANGE); return 0;
  }
}

HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *p = Win(hwndParent);
  if (!p) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  for (Window *c : p->children)
    if (c->id == id && !c->destroying) return c->h;
  return 0;
}

HWND APIENTRY WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w || !pptl) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  POINTL o = w == g.desktop ? POINTL{0, 0} : ScreenOrigin(w);
  LONG sx = pptl->x + o.x, sy = pptl->y + o.y;
  auto inside = [&](Window *x) {
    RECTL r = ScreenRectOf(x);
    return sx >= r.xLeft && sx < r.xRight && sy >= r.yBottom && sy < r.yTop;
  };
  if (w != g.desktop && !inside(w)) return 0;
  Window *cur = w;
  for (;;) {
    Window *hit = nullptr;
    for (Window *c : cur->children)
      if ((c->style & WS_VISIBLE) && !c->destroying && inside(c)) {
        hit = c;
        break;
      }
    if (!hit) break;
    cur = hit;
    if (!fChildren) break;
  }
  return cur->h;
}

BOOL APIENTRY WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd), *p = Win(hwndNewParent ? hwndNewParent : HWND_DESKTOP);
  if (!w || !p || w == g.desktop || w == g.object || IsDescendant(p, w)) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  Rects before = VisibleTree(w);
  auto &s = w->parent->children;
  s.erase(std::remove(s.begin(), s.end(), w), s.end());
  w->parent = p;
  p->children.insert(p->children.begin(), w);
  LayoutChangedLocked();
  InvalidateScreen(before, w);
  InvalidateIn(w, VisibleTree(w), true);
  return TRUE;
}

BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  Window *o = hwndNewOwner ? Win(hwndNewOwner) : nullptr;
  if (!w || (hwndNewOwner && !o)) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  // An owner chain that came back to the window would pass owner-bound messages round for ever.
  for (Window *a = o; a; a = Win(a->owner))
    if (a == w) {
      SetError(PMERR_PARAMETER_OUT_OF_RANGE);
      return FALSE;
    }
  w->owner = o ? o->h : 0;
  return TRUE;
}

HWND APIENTRY WinQueryDesktopWindow(HAB, HDC) {
  std::lock_guard<std::mutex> l(g.mu);
  return g.desktop ? g.desktop->h : 0;
}

HWND APIENTRY WinQueryObjectWindow(HWND) {
  std::lock_guard<std::mutex> l(g.mu);
  return g.object ? g.object->h : 0;
}

BOOL APIENTRY WinQueryWindowProcess(HWND hwnd, PPID ppid, PTID ptid) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  Queue *q = Q(w->hmq);
  if (ppid) *ppid = w->process ? w->process->pid : (PID)pmkernel::HostProcess()->pid;
  if (ptid) *ptid = q ? q->tid : 0;
  return TRUE;
}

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

// ---- text -----------------------------------------------------------------------------------------------
BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!Win(hwnd)) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
  }
  WNDPARAMS wp = {};
  wp.fsStatus = WPM_TEXT;
  wp.pszText = (PSZ)(pszText ? pszText : "");
  wp.cchText = (ULONG)strlen(wp.pszText);
  return WinSendMsg(hwnd, WM_SETWINDOWPARAMS, &wp, 0) ? TRUE : FALSE;
}

LONG APIENTRY WinQueryWindowTextLength(HWND hwnd) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!Win(hwnd)) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
  }
  WNDPARAMS wp = {};
  wp.fsStatus = WPM_CCHTEXT;
  WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, 0);
  return (LONG)wp.cchText;
}

LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer) {
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  pchBuffer[0] = 0;
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!Win(hwnd)) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
  }
  WNDPARAMS wp = {};
  wp.fsStatus = WPM_TEXT | WPM_CCHTEXT;
  wp.cchText = (ULONG)cchBufferMax;
  wp.pszText = pchBuffer;
  WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, 0);
  pchBuffer[cchBufferMax - 1] = 0;
  return (LONG)strlen(pchBuffer);
}

// ---- window words ---------------------------------------------------------------------------------------
static bool WordRange(Window *w, LONG index, size_t size) {
  // Pointer-sized values may sit in a 4-byte slot, as on 32-bit PM; the record keeps 8 bytes of slack.
  size_t need = size > 4 ? 4 : size;
  return index >= 0 && w->cls && (size_t)index + need <= w->cls->cbData && (size_t)index + size <= w->words.size();
}

BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWL_STYLE) {
    ULONG before = w->style;
    w->style = ul;
    if ((before ^ ul) & WS_VISIBLE) LayoutChangedLocked();
    return TRUE;
  }
  if (!WordRange(w, index, 4)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  memcpy(&w->words[(size_t)index], &ul, 4);
  return TRUE;
}

ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  switch (index) {
    case QWL_STYLE: return w->style;
    case QWL_HMQ: return w->hmq;
    case QWS_ID: return w->id;
    default: break;
  }
  if (!WordRange(w, index, 4)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  ULONG v;
  memcpy(&v, &w->words[(size_t)index], 4);
  return v;
}

BOOL APIENTRY WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWS_ID) {
    w->id = us;
    return TRUE;
  }
  if (!WordRange(w, index, 2)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  memcpy(&w->words[(size_t)index], &us, 2);
  return TRUE;
}

USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  if (index == QWS_ID) return (USHORT)w->id;
  if (!WordRange(w, index, 2)) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  USHORT v;
  memcpy(&v, &w->words[(size_t)index], 2);
  return v;
}

BOOL APIENTRY WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  if (index == QWP_PFNWP) {
    if (!p) return FALSE;
    w->proc = (PFNWP)p;
    return TRUE;
  }
  if (!WordRange(w, index, sizeof(void *))) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  memcpy(&w->words[(size_t)index], &p, sizeof(p));
  return TRUE;
}

PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, LONG index) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return nullptr;
  }
  if (index == QWP_PFNWP) return (PVOID)w->proc;
  if (!WordRange(w, index, sizeof(void *))) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return nullptr;
  }
  PVOID p;
  memcpy(&p, &w->words[(size_t)index], sizeof(p));
  return p;
}

BOOL APIENTRY WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask) {
  TS().lastError = 0;
  ULONG v = WinQueryWindowULong(hwnd, index);
  if (TS().lastError) return FALSE;
  return WinSetWindowULong(hwnd, index, (v & ~flMask) | (flData & flMask));
}

// ---- enumeration ----------------------------------------------------------------------------------------
static std::mutex g_enumMu;
static std::map<HENUM, std::pair<std::vector<HWND>, size_t>> g_enums;
static uint32_t g_enumNext = 1;

HENUM APIENTRY WinBeginEnumWindows(HWND hwnd) {
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    for (Window *c : w->children) list.push_back(c->h);
  }
  std::lock_guard<std::mutex> l(g_enumMu);
  if (g_enums.size() > 1024) return 0;
  HENUM h = 0x45000000u | (g_enumNext++ & 0xffffff);
  g_enums[h] = {list, 0};
  return h;
}

HWND APIENTRY WinGetNextWindow(HENUM henum) {
  std::lock_guard<std::mutex> l(g_enumMu);
  auto it = g_enums.find(henum);
  if (it == g_enums.end()) return 0;
  while (it->second.second < it->second.first.size()) {
    HWND h = it->second.first[it->second.second++];
    if (WinIsWindow(0, h)) return h;
  }
  return 0;
}

BOOL APIENTRY WinEndEnumWindows(HENUM henum) {
  std::lock_guard<std::mutex> l(g_enumMu);
  return g_enums.erase(henum) ? TRUE : FALSE;
}

// ---- rectangles -----------------------------------------------------------------------------------------
BOOL APIENTRY WinSetRect(HAB, PRECTL prcl, LONG xLeft, LONG yBottom, LONG xRight, LONG yTop) {
  if (!prcl) return FALSE;
  *prcl = RECTL{xLeft, yBottom, xRight, yTop};
  return TRUE;
}
BOOL APIENTRY WinSetRectEmpty(HAB, PRECTL prcl) {
  if (!prcl) return FALSE;
  *prcl = RECTL{0, 0, 0, 0};
  return TRUE;
}
BOOL APIENTRY WinCopyRect(HAB, PRECTL prclDst, const RECTL *prclSrc) {
  if (!prclDst || !prclSrc) return FALSE;
  *prclDst = *prclSrc;
  return TRUE;
}
BOOL APIENTRY WinIsRectEmpty(HAB, const RECTL *prcl) { return !prcl || RectEmpty(*prcl); }
BOOL APIENTRY WinPtInRect(HAB, const RECTL *prcl, const POINTL *pptl) {
  if (!prcl || !pptl) return FALSE;
  return pptl->x >= prcl->xLeft && pptl->x < prcl->xRight && pptl->y >= prcl->yBottom && pptl->y < prcl->yTop;
}
BOOL APIENTRY WinIntersectRect(HAB, PRECTL prclDst, const RECTL *a, const RECTL *b) {
  if (!prclDst || !a || !b) return FALSE;
  *prclDst = RectIntersect(*a, *b);
  return !RectEmpty(*prclDst);
}
BOOL APIENTRY WinUnionRect(HAB, PRECTL prclDst, const RECTL *a, const RECTL *b) {
  if (!prclDst || !a || !b) return FALSE;
  if (RectEmpty(*a)) *prclDst = *b;
  else if (RectEmpty(*b)) *prclDst = *a;
  else
    *prclDst = RECTL{std::min(a->xLeft, b->xLeft), std::min(a->yBottom, b->yBottom), std::max(a->xRight, b->xRight),
                     std::max(a->yTop, b->yTop)};
  return !RectEmpty(*prclDst);
}
BOOL APIENTRY WinOffsetRect(HAB, PRECTL prcl, LONG cx, LONG cy) {
  if (!prcl) return FALSE;
  prcl->xLeft += cx;
  prcl->xRight += cx;
  prcl->yBottom += cy;
  prcl->yTop += cy;
  return TRUE;
}
BOOL APIENTRY WinInflateRect(HAB, PRECTL prcl, LONG cx, LONG cy) {
  if (!prcl) return FALSE;
  prcl->xLeft -= cx;
  prcl->xRight += cx;
  prcl->yBottom -= cy;
  prcl->yTop += cy;
  return TRUE;
}
BOOL APIENTRY WinEqualRect(HAB, const RECTL *a, const RECTL *b) {
  if (!a || !b) return FALSE;
  return a->xLeft == b->xLeft && a->xRight == b->xRight && a->yBottom == b->yBottom && a->yTop == b->yTop;
}

}  // extern "C"
