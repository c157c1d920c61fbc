// The window tree: creation and destruction, subclassing, state, relations, parents and owners, window
// text and enumeration of children.
#include "wm.h"
#include "pmgpiint.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace pmwin;

extern "C" {

HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                              LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData,
                              PVOID pPresParams) {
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
    w->style = flStyle | (it->second->style &
                          (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP | CS_SAVEBITS | CS_SYNCPAINT));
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

}  // extern "C"
