// The x11 display driver under Xvfb: desktop mode shows the framebuffer in one X window and turns X input
// into PM input; rootless mode gives a top-level window its own X window.
#include <gtest/gtest.h>
#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// One Xvfb for the whole test program, on a display number of its own.
class Xvfb {
public:
  static Xvfb &Get() {
    static Xvfb x;
    return x;
  }
  bool ok() const { return ok_; }
  std::string name() const { return name_; }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  // Xvfb picks a free display itself and tells its number through a pipe (-displayfd), so test
  // programs running side by side never share or fight over a display.
  Xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test program that crashed
      close(fds[0]);
      int nul = open("/dev/null", O_WRONLY);
      if (nul >= 0) {
        dup2(nul, 1);
        dup2(nul, 2);
      }
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
            "-noreset", (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return;
    }
    pid_ = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n' && number.size() < 8) number.push_back(c);
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    for (int i = 0; i < 100 && !ok_; ++i) {
      if (Display *d = XOpenDisplay(name_.c_str())) {
        XCloseDisplay(d);
        ok_ = true;
      } else {
        usleep(50000);
      }
    }
  }
  bool ok_ = false;
  pid_t pid_ = -1;
  std::string name_;
};

std::atomic<int> g_moves{0}, g_downs{0}, g_chars{0};
std::atomic<int> g_lastChar{0};

MRESULT EXPENTRY Recorder(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_MOUSEMOVE:
      ++g_moves;
      break;
    case WM_BUTTON1DOWN:
      ++g_downs;
      break;
    case WM_CHAR:
      if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT1FROMMP(mp1) & KC_CHAR)) {
        g_lastChar = SHORT1FROMMP(mp2);
        ++g_chars;
      }
      return (MRESULT)1;
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, 0, &r);
      GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
      WinFillRect(hps, &r, 0x20C040);
      WinEndPaint(hps);
      return 0;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class X11Test : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Xvfb::Get().ok()) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", Xvfb::Get().name().c_str(), 1);
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
  }
  void Start(const char *screen, const char *mode) {
    ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", screen));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", mode));
    ASSERT_TRUE(Os2EmuStart());
    started_ = true;
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    WinRegisterClass(hab_, "X11TestRecorder", Recorder, 0, 0);
  }
  void TearDown() override {
    if (started_) {
      WinDestroyMsgQueue(hmq_);
      WinTerminate(hab_);
      Os2EmuStop();
      Os2EmuSetConfig("OS2_SCREEN", nullptr);
      Os2EmuSetConfig("OS2_DISPLAY", nullptr);
    }
    if (dpy_) XCloseDisplay(dpy_);
  }
  // Dispatches messages until cond holds or the time is up.
  template <typename F>
  bool PumpUntil(F cond, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    QMSG q;
    while (std::chrono::steady_clock::now() < end) {
      while (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab_, &q);
      if (cond()) return true;
      usleep(5000);
    }
    return cond();
  }
  std::vector<ULONG> XPixels(Window w, int cx, int cy) {
    std::vector<ULONG> out;
    XImage *img =
        XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(cx), static_cast<unsigned>(cy), AllPlanes, ZPixmap);
    if (!img) return out;
    out.resize(static_cast<size_t>(cx) * cy);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) out[static_cast<size_t>(y) * cx + x] = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
    return out;
  }
  void SendToWindow(Window w, XEvent &ev, long mask) {
    XSendEvent(dpy_, w, True, mask, &ev);
    XFlush(dpy_);
  }
  // Sends the events (each with its mask) again and again until cond holds: an event sent before the
  // driver's window takes that kind of input is dropped by the X server, which a test cannot see.
  template <typename F>
  bool SendUntil(Window w, std::vector<std::pair<XEvent, long>> events, F cond, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      for (auto &e : events) SendToWindow(w, e.first, e.second);
      if (PumpUntil(cond, 300)) return true;
    } while (std::chrono::steady_clock::now() < end);
    return cond();
  }
  Display *dpy_ = nullptr;
  bool started_ = false;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

class DesktopMode : public X11Test, public ::testing::WithParamInterface<const char *> {};

TEST_P(DesktopMode, ScreenshotOfTheXWindowEqualsTheFramebuffer) {
  Start(GetParam(), "x11");
  OS2SCREENINFO info{};
  ASSERT_TRUE(Os2GfxQueryScreen(&info));
  // A pattern of raw pels, then a window that paints itself over part of it.
  std::vector<BYTE> bits(static_cast<size_t>(info.cbStride) * info.cy);
  unsigned v = 99;
  for (auto &b : bits) b = static_cast<BYTE>((v = v * 1103515245u + 12345u) >> 16);
  ASSERT_TRUE(Os2GfxWriteScreen(0, 0, info.cx, info.cy, bits.data(), info.cbStride));
  HWND w = WinCreateWindow(HWND_DESKTOP, "X11TestRecorder", "", WS_VISIBLE, 30, 20, 50, 40, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  ASSERT_NE(w, 0u);
  PumpUntil([] { return Os2EmuWaitIdle(50, 0); }, 1000);
  ASSERT_TRUE(Os2GfxFlushDisplay(3000));
  Window xw = Os2GfxQueryX11Window(0);
  ASSERT_NE(xw, 0u);
  std::vector<ULONG> fb(static_cast<size_t>(info.cx) * info.cy);
  ASSERT_TRUE(Os2GfxReadScreenRGB(fb.data(), static_cast<ULONG>(fb.size()), FALSE));
  std::vector<ULONG> shot = XPixels(xw, info.cx, info.cy);
  ASSERT_EQ(shot.size(), fb.size());
  size_t diff = 0;
  for (size_t i = 0; i < fb.size(); ++i) diff += shot[i] != fb[i];
  EXPECT_EQ(diff, 0u);
  // The window's green, as near as the screen format holds it.
  ULONG got = fb[static_cast<size_t>(info.cy - 1 - 30) * info.cx + 40];
  EXPECT_LT(std::abs(int((got >> 16) & 0xFF) - 0x20) + std::abs(int((got >> 8) & 0xFF) - 0xC0) +
                std::abs(int(got & 0xFF) - 0x40),
            0x50)
      << std::hex << got;
  WinDestroyWindow(w);
}

INSTANTIATE_TEST_SUITE_P(Bits, DesktopMode,
                         ::testing::Values("160x120x8", "160x120x16", "160x120x24", "160x120x32"));

// A mode change resizes the desktop window, and what it shows is the new screen in its new format, also
// where the old, smaller window had nothing.
TEST_F(X11Test, AScreenModeChangeResizesTheXWindowToTheNewScreen) {
  Start("160x120x32", "x11");
  HWND w = WinCreateWindow(HWND_DESKTOP, "X11TestRecorder", "", WS_VISIBLE, 10, 10, 60, 40, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  ASSERT_NE(w, 0u);
  const Window xw = Os2GfxQueryX11Window(0);
  ASSERT_NE(xw, 0u);
  ASSERT_TRUE(Os2EmuSetScreenMode(300, 200, 16));
  WinSetWindowPos(w, 0, 200, 150, 80, 40, SWP_MOVE | SWP_SIZE);  // beyond the old screen's corner
  PumpUntil([] { return Os2EmuWaitIdle(50, 0); }, 1000);
  ASSERT_TRUE(Os2GfxFlushDisplay(3000));
  OS2SCREENINFO info{};
  ASSERT_TRUE(Os2GfxQueryScreen(&info));
  ASSERT_EQ(info.cx, 300);
  ASSERT_EQ(info.cy, 200);
  EXPECT_EQ(Os2GfxQueryX11Window(0), xw) << "the same window, resized";
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, xw, &a));
  EXPECT_EQ(a.width, 300);
  EXPECT_EQ(a.height, 200);
  std::vector<ULONG> fb(static_cast<size_t>(info.cx) * info.cy);
  ASSERT_TRUE(Os2GfxReadScreenRGB(fb.data(), static_cast<ULONG>(fb.size()), FALSE));
  std::vector<ULONG> shot = XPixels(xw, info.cx, info.cy);
  ASSERT_EQ(shot.size(), fb.size());
  size_t diff = 0;
  for (size_t i = 0; i < fb.size(); ++i) diff += shot[i] != fb[i];
  EXPECT_EQ(diff, 0u);
  // The window's green in 5-6-5 at its new place (X row 200 - 1 - 170).
  const ULONG green = shot[static_cast<size_t>(200 - 1 - 170) * 300 + 240];
  EXPECT_EQ(green, fb[static_cast<size_t>(200 - 1 - 170) * 300 + 240]);
  EXPECT_LT(std::abs(int((green >> 8) & 0xFF) - 0xC0), 0x10) << std::hex << green;
  WinDestroyWindow(w);
}

TEST_F(X11Test, XPointerAndKeyEventsBecomePMInput) {
  Start("200x150x32", "x11");
  HWND w = WinCreateWindow(HWND_DESKTOP, "X11TestRecorder", "", WS_VISIBLE, 0, 0, 200, 150, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  ASSERT_NE(w, 0u);
  WinSetFocus(HWND_DESKTOP, w);
  Window xw = Os2GfxQueryX11Window(0);
  ASSERT_NE(xw, 0u);
  XEvent ev{};
  ev.xmotion.type = MotionNotify;
  ev.xmotion.display = dpy_;
  ev.xmotion.window = xw;
  ev.xmotion.x = 50;
  ev.xmotion.y = 40;  // X y grows downwards: PM y = 150 - 1 - 40
  POINTL p{};
  EXPECT_TRUE(SendUntil(xw, {{ev, PointerMotionMask}},
                        [&] { return WinQueryPointerPos(HWND_DESKTOP, &p) && p.x == 50 && p.y == 109; }));
  EXPECT_TRUE(PumpUntil([] { return g_moves.load() > 0; }));
  // A pointer moved on the PM side (as playback does) moves the X pointer with it.
  Os2EmuPointerMove(120, 30);
  EXPECT_TRUE(PumpUntil([&] {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    return XQueryPointer(dpy_, xw, &root, &child, &rx, &ry, &wx, &wy, &mask) && wx == 120 && wy == 150 - 1 - 30;
  }));

  XEvent b{};
  b.xbutton.type = ButtonPress;
  b.xbutton.display = dpy_;
  b.xbutton.window = xw;
  b.xbutton.button = 1;
  b.xbutton.x = 60;
  b.xbutton.y = 40;
  XEvent release = b;
  release.xbutton.type = ButtonRelease;
  EXPECT_TRUE(
      SendUntil(xw, {{b, ButtonPressMask}, {release, ButtonReleaseMask}}, [] { return g_downs.load() > 0; }));

  XEvent k{};
  k.xkey.type = KeyPress;
  k.xkey.display = dpy_;
  k.xkey.window = xw;
  k.xkey.keycode = XKeysymToKeycode(dpy_, XK_a);
  XEvent keyUp = k;
  keyUp.xkey.type = KeyRelease;
  EXPECT_TRUE(SendUntil(xw, {{k, KeyPressMask}, {keyUp, KeyReleaseMask}}, [] { return g_chars.load() > 0; }));
  EXPECT_EQ(g_lastChar.load(), 'a');
  WinDestroyWindow(w);
}

TEST_F(X11Test, RootlessGivesATopLevelWindowItsOwnXWindow) {
  Start("100x100x32", "x11-rootless");
  OS2SCREENINFO info{};
  ASSERT_TRUE(Os2GfxQueryScreen(&info));
  EXPECT_EQ(info.cx, 640) << "the screen is as large as the X screen";
  EXPECT_EQ(info.cy, 480);
  HWND w = WinCreateWindow(HWND_DESKTOP, "X11TestRecorder", "", WS_VISIBLE, 100, 200, 120, 80, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  ASSERT_NE(w, 0u);
  ULONG xw = 0;
  ASSERT_TRUE(PumpUntil([&] { return (xw = Os2GfxQueryX11Window(w)) != 0; }));
  ASSERT_TRUE(Os2GfxFlushDisplay(3000));
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, xw, &a));
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 480 - 200 - 80);
  EXPECT_EQ(a.width, 120);
  EXPECT_EQ(a.height, 80);
  EXPECT_EQ(a.map_state, IsViewable);
  PumpUntil([] { return Os2EmuWaitIdle(50, 0); }, 1000);
  ASSERT_TRUE(Os2GfxFlushDisplay(3000));
  std::vector<ULONG> shot = XPixels(xw, 120, 80);
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(shot[40 * 120 + 60], 0x20C040u) << "the window's own pixels";
  // Moving it moves the X window; hiding it unmaps it.
  WinSetWindowPos(w, 0, 10, 20, 0, 0, SWP_MOVE);
  EXPECT_TRUE(PumpUntil([&] {
    XWindowAttributes b{};
    return XGetWindowAttributes(dpy_, xw, &b) && b.x == 10 && b.y == 480 - 20 - 80;
  }));
  WinShowWindow(w, FALSE);
  EXPECT_TRUE(PumpUntil([&] { return Os2GfxQueryX11Window(w) == 0; }));
  WinDestroyWindow(w);
}

}  // namespace
