// The x11 display driver. Desktop mode shows the whole emulated screen in one X window; rootless mode gives
// every visible top-level window an X window of its own at its place on a screen as large as the X screen.
// One thread owns the X connection: it copies changed screen areas to X, follows the top-level windows in
// rootless mode, turns the PM pointer shape into the X cursor and turns X input into hardware input.
#include "display.h"
#include "../gpi/gpicore.h"
#include <pmwinint.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

namespace pmgpi {
namespace display {

namespace {

struct TopWin {
  Window xwin = 0;
  RECTL rect{0, 0, 0, 0};
  bool mapped = false;
};

struct State {
  Display *dpy = nullptr;
  bool rootless = false;
  int screen = 0;
  Visual *visual = nullptr;
  int depth = 0;
  Window desktop = 0;
  GC gc = nullptr;
  Atom wmDelete = 0;
  std::thread thread;
  int wake[2] = {-1, -1};
  // Shared with drawing threads (under mu).
  std::mutex mu;
  std::condition_variable cv;
  std::vector<RECTL> dirty;
  bool pointerDirty = true;
  bool stop = false;
  uint64_t requested = 0, done = 0;
  // Owned by the X thread.
  std::map<HWND, TopWin> tops;
  std::map<HWND, Window> published;  // mapped X windows of top-level windows, read under mu
  Cursor cursor = 0;
  HPOINTER cursorShape = 0;
  bool cursorBuilt = false;
  POINTL lastX11Pos{-1, -1};  // where X last told us the pointer is (screen coordinates)
  POINTL lastPmPos{-1, -1};
  POINTL sent[32] = {};  // recent positions handed to PM from X events
  unsigned sentNext = 0;
  std::vector<char> image;  // scratch for XPutImage
  LONG w = 0, h = 0;        // the screen's size (under mu once the X thread runs)
  bool resized = false;     // w and h changed with the screen mode; the desktop window follows (under mu)
  LONG xw = 0, xh = 0;      // the size the X thread works with: its desktop window's, the screen's when rootless
};

State *g_x = nullptr;
// Guards g_x itself for the calls from drawing threads while the driver stops.
std::mutex g_xMu;
std::shared_ptr<State> g_xOwner;

std::shared_ptr<State> Current() {
  std::lock_guard<std::mutex> l(g_xMu);
  return g_xOwner;
}

void WakeState(State *s) {
  if (s->wake[1] >= 0) {
    char c = 1;
    ssize_t r = write(s->wake[1], &c, 1);
    (void)r;
  }
}

// Copies a screen rectangle (PM coordinates) into X window `win` whose top-left corner is at screen
// point (ox, oyTop) in X coordinates.
void PutArea(Window win, const RECTL &area, LONG ox, LONG oyTop) {
  State &s = *g_x;
  RECTL r = area;
  LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
  if (w <= 0 || h <= 0) return;
  s.image.resize(static_cast<size_t>(w) * h * 4);
  // Rows are placed by the height of the screen they were read from: after a mode change that the window
  // has not followed yet, they are clipped and the repaint that comes with the new size puts them right.
  LONG screenHeight = 0;
  {
    Guard g(GpiLock());
    Surface scr = ScreenSurface();
    if (!scr.data) return;
    screenHeight = scr.height;
    r = Intersect(r, RECTL{0, 0, scr.width, scr.height});
    w = r.xRight - r.xLeft;
    h = r.yTop - r.yBottom;
    if (w <= 0 || h <= 0) return;
    for (LONG row = 0; row < h; ++row) {
      LONG y = r.yTop - 1 - row;  // X rows run top-down
      uint32_t *out = reinterpret_cast<uint32_t *>(s.image.data()) + static_cast<size_t>(row) * w;
      if (scr.bits == 32) {
        std::memcpy(out, scr.Row(y) + r.xLeft * 4, static_cast<size_t>(w) * 4);
      } else {
        for (LONG x = 0; x < w; ++x) out[x] = ReadRGB(scr, r.xLeft + x, y);
      }
    }
  }
  XImage *img = XCreateImage(s.dpy, s.visual, static_cast<unsigned>(s.depth), ZPixmap, 0, s.image.data(),
                             static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
  if (!img) return;
  XPutImage(s.dpy, win, s.gc, img, 0, 0, r.xLeft - ox, (screenHeight - r.yTop) - oyTop, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
  img->data = nullptr;  // ours
  XDestroyImage(img);
}

// The PM pointer as an X cursor (two colours; inverted pels show as black).
void UpdateCursor() {
  State &s = *g_x;
  // The pointer moved by PM itself (playback): the X pointer follows on the local console.
  if (!s.rootless) {
    POINTL p = pmwin::PointerPosition();
    bool ours = false;  // a position that came from X itself, perhaps not the latest one
    for (const POINTL &q : s.sent) ours = ours || (q.x == p.x && q.y == p.y);
    if ((p.x != s.lastPmPos.x || p.y != s.lastPmPos.y) && !ours && s.lastX11Pos.x >= 0) {
      XWarpPointer(s.dpy, None, s.desktop, 0, 0, 0, 0, p.x, s.xh - 1 - p.y);
      s.lastX11Pos = p;
    }
    s.lastPmPos = p;
  }
  Pointer copy;
  bool have = false;
  HPOINTER shape;
  {
    Guard g(GpiLock());
    shape = CurrentPointer();
    if (Pointer *p = Pointers().Get(shape)) {
      copy = *p;
      have = true;
    }
  }
  // Only a new shape makes a new cursor.
  if (s.cursorBuilt && shape == s.cursorShape) return;
  s.cursorBuilt = true;
  s.cursorShape = shape;
  Window target = s.rootless ? DefaultRootWindow(s.dpy) : s.desktop;
  if (!have) {
    // No pointer: an invisible cursor.
    char zero[1] = {0};
    Pixmap pm = XCreateBitmapFromData(s.dpy, target, zero, 1, 1);
    XColor c{};
    Cursor cur = XCreatePixmapCursor(s.dpy, pm, pm, &c, &c, 0, 0);
    XFreePixmap(s.dpy, pm);
    if (s.cursor) XFreeCursor(s.dpy, s.cursor);
    s.cursor = cur;
  } else {
    int w = copy.cx, h = copy.cy, stride = (w + 7) / 8;
    std::vector<char> src(static_cast<size_t>(stride) * h, 0), mask(static_cast<size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        size_t i = static_cast<size_t>(h - 1 - y) * copy.cx + x;  // X rows top-down
        bool a = copy.andMask[i], xr = copy.xorMask[i];
        if (a && !xr) continue;
        bool white = xr && !a;
        if (!a && !xr && copy.hasColor) {
          ULONG c = copy.color[i];
          white = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) > 384;
        }
        size_t bi = static_cast<size_t>(y) * stride + x / 8;
        mask[bi] = static_cast<char>(mask[bi] | (1 << (x & 7)));
        if (white) src[bi] = static_cast<char>(src[bi] | (1 << (x & 7)));
      }
    Pixmap ps =
        XCreateBitmapFromData(s.dpy, target, src.data(), static_cast<unsigned>(w), static_cast<unsigned>(h));
    Pixmap pm =
        XCreateBitmapFromData(s.dpy, target, mask.data(), static_cast<unsigned>(w), static_cast<unsigned>(h));
    XColor fg{}, bg{};
    fg.red = fg.green = fg.blue = 0xFFFF;
    fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
    Cursor cur = XCreatePixmapCursor(s.dpy, ps, pm, &fg, &bg, static_cast<unsigned>(copy.xHot),
                                     static_cast<unsigned>(copy.cy - 1 - copy.yHot));
    XFreePixmap(s.dpy, ps);
    XFreePixmap(s.dpy, pm);
    if (s.cursor) XFreeCursor(s.dpy, s.cursor);
    s.cursor = cur;
  }
  if (s.desktop) XDefineCursor(s.dpy, s.desktop, s.cursor);
  for (auto &t : s.tops) XDefineCursor(s.dpy, t.second.xwin, s.cursor);
}

Window MakeWindow(LONG x, LONG yTop, LONG w, LONG h, const char *title) {
  State &s = *g_x;
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(s.dpy, s.screen);
  a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | StructureNotifyMask;
  a.override_redirect = s.rootless ? True : False;
  Window win = XCreateWindow(s.dpy, DefaultRootWindow(s.dpy), x, yTop, static_cast<unsigned>(std::max<LONG>(w, 1)),
                             static_cast<unsigned>(std::max<LONG>(h, 1)), 0, s.depth, InputOutput, s.visual,
                             CWBackPixel | CWEventMask | CWOverrideRedirect, &a);
  XStoreName(s.dpy, win, title);
  XSetWMProtocols(s.dpy, win, &s.wmDelete, 1);
  if (s.cursor) XDefineCursor(s.dpy, win, s.cursor);
  return win;
}

// The desktop window has the screen's size and no other: the window manager is told so.
void FixDesktopSize(LONG w, LONG h) {
  State &s = *g_x;
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = static_cast<int>(w);
  hints.min_height = hints.max_height = static_cast<int>(h);
  XSetWMNormalHints(s.dpy, s.desktop, &hints);
}

// A new screen mode: the desktop window takes the screen's new size (the hints first, so that a window
// manager lets it); the whole screen is then put again.
void FollowScreenSize(LONG w, LONG h) {
  State &s = *g_x;
  if (s.rootless || !s.desktop || (w == s.xw && h == s.xh)) return;
  FixDesktopSize(w, h);
  XResizeWindow(s.dpy, s.desktop, static_cast<unsigned>(std::max<LONG>(w, 1)),
                static_cast<unsigned>(std::max<LONG>(h, 1)));
  s.xw = w;
  s.xh = h;
  s.lastX11Pos = POINTL{-1, -1};  // a place on the old screen says nothing about the new one
}

// Rootless: one X window per visible top-level window, kept at the window's place.
void SyncTopLevels() {
  State &s = *g_x;
  std::vector<HWND> list = pmwin::TopLevelWindows();
  std::map<HWND, bool> seen;
  Window above = 0;
  for (HWND h : list) {
    RECTL r;
    if (!pmwin::WindowScreenRect(h, &r)) continue;
    // A window wholly covered by others keeps its X window: what counts is whether it is shown.
    bool shown = !Empty(r) && WinIsWindowVisible(h) != FALSE;
    seen[h] = true;
    auto it = s.tops.find(h);
    if (it == s.tops.end()) {
      if (!shown) continue;
      TopWin t;
      t.xwin = MakeWindow(r.xLeft, s.xh - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom, "Vantrel");
      t.rect = r;
      it = s.tops.emplace(h, t).first;
      std::lock_guard<std::mutex> l(s.mu);
      s.dirty.push_back(r);
    }
    TopWin &t = it->second;
    if (std::memcmp(&t.rect, &r, sizeof r) != 0) {
      XMoveResizeWindow(s.dpy, t.xwin, r.xLeft, s.xh - r.yTop,
                        static_cast<unsigned>(std::max<LONG>(1, r.xRight - r.xLeft)),
                        static_cast<unsigned>(std::max<LONG>(1, r.yTop - r.yBottom)));
      t.rect = r;
      std::lock_guard<std::mutex> l(s.mu);
      s.dirty.push_back(r);
    }
    if (shown != t.mapped) {
      if (shown) XMapRaised(s.dpy, t.xwin);
      else XUnmapWindow(s.dpy, t.xwin);
      t.mapped = shown;
    }
    // Stack in PM's z-order (the list is topmost first).
    if (t.mapped) {
      if (above) {
        Window sib[2] = {above, t.xwin};
        XRestackWindows(s.dpy, sib, 2);
      }
      above = t.xwin;
    }
  }
  for (auto it = s.tops.begin(); it != s.tops.end();) {
    if (!seen.count(it->first)) {
      XDestroyWindow(s.dpy, it->second.xwin);
      it = s.tops.erase(it);
    } else {
      ++it;
    }
  }
  std::lock_guard<std::mutex> l(s.mu);
  s.published.clear();
  for (auto &t : s.tops)
    if (t.second.mapped) s.published[t.first] = t.second.xwin;
}

void Flush(const std::vector<RECTL> &dirty) {
  State &s = *g_x;
  for (const RECTL &d : dirty) {
    if (!s.rootless) {
      PutArea(s.desktop, d, 0, 0);
      continue;
    }
    for (auto &t : s.tops) {
      if (!t.second.mapped) continue;
      RECTL r = Intersect(d, t.second.rect);
      if (!Empty(r)) PutArea(t.second.xwin, r, t.second.rect.xLeft, s.xh - t.second.rect.yTop);
    }
  }
}

// X key events into PM's scan code, virtual key and character.
void Key(XKeyEvent *e, bool down) {
  char buf[8] = {0};
  KeySym sym = 0;
  int n = XLookupString(e, buf, sizeof buf, &sym, nullptr);
  USHORT vk = 0, ch = 0;
  switch (sym) {
    case XK_BackSpace:
      vk = VK_BACKSPACE;
      ch = 8;
      break;
    case XK_Tab:
      vk = VK_TAB;
      ch = 9;
      break;
    case XK_ISO_Left_Tab: vk = VK_BACKTAB; break;
    case XK_Return:
      vk = VK_NEWLINE;
      ch = 13;
      break;
    case XK_KP_Enter:
      vk = VK_ENTER;
      ch = 13;
      break;
    case XK_Escape:
      vk = VK_ESC;
      ch = 27;
      break;
    case XK_space:
      vk = VK_SPACE;
      ch = ' ';
      break;
    case XK_Shift_L:
    case XK_Shift_R: vk = VK_SHIFT; break;
    case XK_Control_L:
    case XK_Control_R: vk = VK_CTRL; break;
    case XK_Alt_L:
    case XK_Meta_L: vk = VK_ALT; break;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: vk = VK_ALTGRAF; break;
    case XK_Pause: vk = VK_PAUSE; break;
    case XK_Caps_Lock: vk = VK_CAPSLOCK; break;
    case XK_Prior: vk = VK_PAGEUP; break;
    case XK_Next: vk = VK_PAGEDOWN; break;
    case XK_End: vk = VK_END; break;
    case XK_Home: vk = VK_HOME; break;
    case XK_Left: vk = VK_LEFT; break;
    case XK_Up: vk = VK_UP; break;
    case XK_Right: vk = VK_RIGHT; break;
    case XK_Down: vk = VK_DOWN; break;
    case XK_Print: vk = VK_PRINTSCRN; break;
    case XK_Insert: vk = VK_INSERT; break;
    case XK_Delete: vk = VK_DELETE; break;
    case XK_Scroll_Lock: vk = VK_SCRLLOCK; break;
    case XK_Num_Lock: vk = VK_NUMLOCK; break;
    default:
      if (sym >= XK_F1 && sym <= XK_F24) vk = static_cast<USHORT>(VK_F1 + (sym - XK_F1));
      else if (n == 1) ch = static_cast<unsigned char>(buf[0]);
      // With Ctrl, X gives control codes; PM reports the character itself (the keyboard state has Ctrl).
      if ((e->state & ControlMask) && sym >= 0x20 && sym <= 0xFF) ch = static_cast<USHORT>(sym);
      break;
  }
  USHORT scan = static_cast<USHORT>(e->keycode >= 8 ? e->keycode - 8 : 0);
  pmwin::HardwareKey(scan, vk, ch, !down, false);
}

void HandleEvent(XEvent &ev) {
  State &s = *g_x;
  LONG ox = 0, oyTop = 0;
  auto origin = [&](Window w) {
    ox = 0;
    oyTop = 0;
    for (auto &t : s.tops)
      if (t.second.xwin == w) {
        ox = t.second.rect.xLeft;
        oyTop = s.xh - t.second.rect.yTop;
      }
  };
  switch (ev.type) {
    case Expose: {
      origin(ev.xexpose.window);
      RECTL r{ev.xexpose.x + ox, s.xh - (ev.xexpose.y + oyTop + ev.xexpose.height),
              ev.xexpose.x + ox + ev.xexpose.width, s.xh - (ev.xexpose.y + oyTop)};
      std::lock_guard<std::mutex> l(s.mu);
      s.dirty.push_back(r);
      break;
    }
    case MotionNotify:
      origin(ev.xmotion.window);
      s.lastX11Pos = POINTL{ev.xmotion.x + ox, s.xh - 1 - (ev.xmotion.y + oyTop)};
      s.sent[s.sentNext++ % 32] = s.lastX11Pos;
      pmwin::HardwarePointer(s.lastX11Pos.x, s.lastX11Pos.y);
      break;
    case ButtonPress:
    case ButtonRelease: {
      origin(ev.xbutton.window);
      int b = ev.xbutton.button == 1 ? 1 : ev.xbutton.button == 3 ? 2 : ev.xbutton.button == 2 ? 3 : 0;
      if (!b) break;
      s.lastX11Pos = POINTL{ev.xbutton.x + ox, s.xh - 1 - (ev.xbutton.y + oyTop)};
      s.sent[s.sentNext++ % 32] = s.lastX11Pos;
      pmwin::HardwarePointer(s.lastX11Pos.x, s.lastX11Pos.y);
      pmwin::HardwareButton(b, ev.type == ButtonPress);
      break;
    }
    case KeyPress: Key(&ev.xkey, true); break;
    case KeyRelease: Key(&ev.xkey, false); break;
    default: break;
  }
}

void Run() {
  State &s = *g_x;
  int fd = ConnectionNumber(s.dpy);
  auto lastSync = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (;;) {
    while (XPending(s.dpy)) {
      XEvent ev;
      XNextEvent(s.dpy, &ev);
      HandleEvent(ev);
    }
    std::vector<RECTL> dirty;
    bool pointer, resized;
    LONG w, h;
    uint64_t req;
    {
      std::lock_guard<std::mutex> l(s.mu);
      if (s.stop) break;
      resized = s.resized;
      s.resized = false;
      w = s.w;
      h = s.h;
      dirty.swap(s.dirty);
      pointer = s.pointerDirty;
      s.pointerDirty = false;
      req = s.requested;
    }
    auto now = std::chrono::steady_clock::now();
    if (s.rootless && (now - lastSync > std::chrono::milliseconds(30) || !dirty.empty())) {
      SyncTopLevels();
      lastSync = now;
      std::lock_guard<std::mutex> l(s.mu);
      dirty.insert(dirty.end(), s.dirty.begin(), s.dirty.end());
      s.dirty.clear();
    }
    if (resized) FollowScreenSize(w, h);
    if (pointer) UpdateCursor();
    Flush(dirty);
    XSync(s.dpy, False);
    {
      std::lock_guard<std::mutex> l(s.mu);
      s.done = req;
    }
    s.cv.notify_all();
    pollfd p[2] = {{fd, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    if (XPending(s.dpy)) continue;
    poll(p, 2, s.rootless ? 30 : 200);
    if (p[1].revents & POLLIN) {
      char buf[64];
      ssize_t r = read(s.wake[0], buf, sizeof buf);
      (void)r;
    }
  }
}

}  // namespace

bool X11Open(bool rootless, LONG *width, LONG *height) {
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "os2 : cannot open the X display \"%s\"\n", XDisplayName(nullptr));
    return false;
  }
  int scr = DefaultScreen(dpy);
  XVisualInfo want{};
  want.screen = scr;
  want.depth = 24;
  want.c_class = TrueColor;
  int n = 0;
  XVisualInfo *vi = XGetVisualInfo(dpy, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &n);
  if (!vi || n < 1 || vi->red_mask != 0xFF0000 || vi->green_mask != 0x00FF00 || vi->blue_mask != 0x0000FF) {
    std::fprintf(stderr, "os2 : the X display has no 24-bit RGB visual\n");
    if (vi) XFree(vi);
    XCloseDisplay(dpy);
    return false;
  }
  {
    std::lock_guard<std::mutex> l(g_xMu);
    g_xOwner = std::make_shared<State>();
    g_x = g_xOwner.get();
  }
  g_x->dpy = dpy;
  g_x->rootless = rootless;
  g_x->screen = scr;
  g_x->visual = vi->visual;
  g_x->depth = vi->depth;
  XFree(vi);
  if (rootless) {
    *width = DisplayWidth(dpy, scr);
    *height = DisplayHeight(dpy, scr);
  }
  g_x->w = *width;
  g_x->h = *height;
  g_x->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  if (pipe2(g_x->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    XCloseDisplay(dpy);
    std::lock_guard<std::mutex> l(g_xMu);
    g_xOwner.reset();
    g_x = nullptr;
    return false;
  }
  return true;
}

void X11Start() {
  if (!g_x) return;
  State &s = *g_x;
  s.gc = XCreateGC(s.dpy, DefaultRootWindow(s.dpy), 0, nullptr);
  s.xw = s.w;
  s.xh = s.h;
  if (!s.rootless) {
    s.desktop = MakeWindow(0, 0, s.w, s.h, "Vantrel workstation");
    FixDesktopSize(s.w, s.h);
    XMapWindow(s.dpy, s.desktop);
    s.dirty.push_back(RECTL{0, 0, s.w, s.h});
  }
  XSync(s.dpy, False);
  s.thread = std::thread(Run);
}

void X11Close() {
  if (!g_x) return;
  State *s = g_x;
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->stop = true;
    WakeState(s);
  }
  s->cv.notify_all();
  // Called without the graphics lock (StopGraphics), so the X thread can finish a pass that needs it.
  if (s->thread.joinable()) s->thread.join();
  std::shared_ptr<State> keep;
  {
    std::lock_guard<std::mutex> l(g_xMu);
    keep.swap(g_xOwner);
    g_x = nullptr;
  }
  for (auto &t : s->tops) XDestroyWindow(s->dpy, t.second.xwin);
  if (s->desktop) XDestroyWindow(s->dpy, s->desktop);
  if (s->cursor) XFreeCursor(s->dpy, s->cursor);
  if (s->gc) XFreeGC(s->dpy, s->gc);
  XCloseDisplay(s->dpy);
  close(s->wake[0]);
  close(s->wake[1]);
  s->wake[0] = s->wake[1] = -1;
}

void X11Changed(const RECTL &r) {
  std::shared_ptr<State> s = Current();
  if (!s) return;
  {
    std::lock_guard<std::mutex> l(s->mu);
    if (s->stop) return;
    if (s->dirty.size() > 256) s->dirty.assign(1, RECTL{0, 0, s->w, s->h});
    else s->dirty.push_back(r);
    ++s->requested;
    WakeState(s.get());
  }
}

void X11ScreenResized(LONG width, LONG height) {
  std::shared_ptr<State> s = Current();
  if (!s) return;
  std::lock_guard<std::mutex> l(s->mu);
  if (s->stop) return;
  s->w = width;
  s->h = height;
  s->resized = true;
  // What was queued for the old screen is covered by the whole new one.
  s->dirty.assign(1, RECTL{0, 0, width, height});
  ++s->requested;
  WakeState(s.get());
}

void X11PointerChanged() {
  std::shared_ptr<State> s = Current();
  if (!s) return;
  std::lock_guard<std::mutex> l(s->mu);
  if (s->stop) return;
  s->pointerDirty = true;
  ++s->requested;
  WakeState(s.get());
}

ULONG X11WindowFor(HWND hwnd) {
  std::shared_ptr<State> s = Current();
  if (!s) return 0;
  std::lock_guard<std::mutex> l(s->mu);
  if (!s->rootless) return static_cast<ULONG>(s->desktop);
  auto it = s->published.find(hwnd);
  return it == s->published.end() ? 0 : static_cast<ULONG>(it->second);
}

bool X11Flush(ULONG timeoutMs) {
  std::shared_ptr<State> s = Current();
  if (!s) return true;
  std::unique_lock<std::mutex> l(s->mu);
  if (s->stop) return true;
  uint64_t want = ++s->requested;
  WakeState(s.get());
  return s->cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return s->done >= want || s->stop; });
}

}  // namespace display
}  // namespace pmgpi
