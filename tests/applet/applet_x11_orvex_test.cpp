// The archive opened as a person would: the ORVEX program (on a thread, as the shell tests run it)
// serves the demo desktop of a headless workstation in this process, `java -jar glimraer.jar
// 127.0.0.1:N` runs on an X display (Xvfb), the password is typed into its window, and the remote desktop
// must appear on the X screen pixel for pixel as the workstation shows it. The window is saved as
// glimraer-desktop.png in the test's build directory (docs/glimraer-standalone.png is that picture).
#include <gtest/gtest.h>

#include <os2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "applet/xvfbfixture.h"
#include "orvex.h"
#include "orvpasswd.h"
#include "orvserver.h"
#include "shell/shelltest.h"
#include "workstation.h"

namespace {

const int W = 1024, H = 768;
const char kPassword[] = "glimra42";

// The window of exactly w x h below 'top' (the applet's desktop picture is one), in root coordinates.
bool FindArea(Display *dpy, Window top, int w, int h, int &x, int &y) {
  XWindowAttributes a;
  if (XGetWindowAttributes(dpy, top, &a) && a.width == w && a.height == h && a.map_state == IsViewable) {
    Window child;
    return XTranslateCoordinates(dpy, top, RootWindow(dpy, 0), 0, 0, &x, &y, &child);
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, top, &root, &parent, &kids, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) found = FindArea(dpy, kids[i], w, h, x, y);
  if (kids) XFree(kids);
  return found;
}

// ORVEX with its settings in the user profile: a password, display N, loopback connections allowed.
class JarAgainstOrvex : public shelltest::Workstation {
protected:
  void SetUp() override {
    shelltest::Workstation::SetUp();
    display = xvfb::FreeDisplay(orvServer::kBasePort);
    ASSERT_GT(display, 0);
    orvPasswd::FromText stored(kPassword);
    PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", stored.Data(), 8);
    SetKey("AutoPortSelect", "0");
    SetKey("PortNumber", std::to_string(orvServer::kBasePort + display).c_str());
    SetKey("HTTPConnect", "0");
    SetKey("AllowLoopback", "1");
    SetKey("Logging", "0");
    ASSERT_TRUE(workstation::StartDemoDesktop(&demo));
    server = std::thread([this] {
      char name[] = "orvex";
      char *argv[] = {name, nullptr};
      OrvexMain(1, argv);
      ended = true;
    });
    ASSERT_TRUE(xvfb::WaitForSeconds([] { return FindRunningInstance() != 0; }, 10));
    service = FindRunningInstance();
    // Ready once its icon is in the tray.
    ASSERT_TRUE(xvfb::WaitForSeconds([this] {
      for (HWND h : workstation::TrayIcons())
        if (h == service) return true;
      return false;
    }, 10));
  }
  void TearDown() override {
    if (server.joinable()) {
      if (!ended && service) WinPostMsg(service, WM_COMMAND, MPFROMSHORT(OrvCmdClose), 0);
      // A program that never came up is not waited for without end.
      if (xvfb::WaitForSeconds([this] { return ended.load(); }, 20)) server.join();
      else server.detach();
    }
    workstation::StopDemoDesktop();
    shelltest::Workstation::TearDown();
  }

  workstation::DemoDesktop demo;
  std::thread server;
  std::atomic<bool> ended{false};
  HWND service = 0;
  int display = -1;
};

TEST_F(JarAgainstOrvex, StandaloneJarShowsTheDemoDesktop) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  // The workstation's pointer out of the way, at the bottom left on the background.
  Os2EmuPointerMove(4, 4);
  xvfb::Children children;
  const std::string xdisplay = xvfb::StartXvfb(children, "1280x1024x24");
  ASSERT_FALSE(xdisplay.empty()) << "Xvfb did not start";
  ASSERT_GT(children.Spawn({"java", "-jar", ORV_APPLET_JAR, "127.0.0.1:" + std::to_string(display)},
                           {"DISPLAY=" + xdisplay}),
            0);
  Display *dpy = xvfb::Open(xdisplay);
  ASSERT_NE(dpy, nullptr);
  struct Close {
    Display *dpy;
    ~Close() { XCloseDisplay(dpy); }
  } closeDisplay{dpy};

  // The applet asks for the password: its window grows by the password panel below the buttons (a
  // window manager would add no size of its own here, there is none). A person types the password and
  // presses Enter. Keys that found no focus yet are typed again (the field is emptied after each Enter).
  std::vector<KeySym> keys;
  for (const char *p = kPassword; *p; ++p) keys.push_back(KeySym((unsigned char)*p));
  keys.push_back(XK_Return);
  auto desktopShown = [&] { return xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra: ") != 0; };
  for (int attempt = 0; attempt < 5 && !desktopShown(); ++attempt) {
    Window frame = 0;
    ASSERT_TRUE(xvfb::WaitForSeconds([&] {
      XWindowAttributes a;
      frame = xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra");
      return frame && XGetWindowAttributes(dpy, frame, &a) && a.height > 40;
    }, 30)) << "no password panel";
    ASSERT_TRUE(xvfb::TypeKeys(dpy, frame, keys)) << "no XTEST on the X server";
    xvfb::WaitForSeconds(desktopShown, 5);
  }

  // The desktop picture appears in the window, retitled after the desktop.
  std::string title;
  Window frame = 0;
  int ax = -1, ay = -1;
  EXPECT_TRUE(xvfb::WaitForSeconds([&] {
    frame = xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra: ", &title);
    return frame && FindArea(dpy, frame, W, H, ax, ay);
  }, 30)) << "no desktop picture in the window";
  ASSERT_NE(frame, 0u);
  EXPECT_GT(title.size(), strlen("Glimra: ")) << "the title names the desktop";

  // Every pixel as on the workstation's screen, leaving out the clock (it repaints every second) and
  // the pointer's surroundings (the server draws the pointer into the picture).
  long wrong = -1;
  std::string where;
  std::vector<uint32_t> shot;
  int sw = 0, sh = 0;
  xvfb::WaitForSeconds([&] {
    shot = xvfb::ReadRoot(dpy, sw, sh);
    std::vector<ULONG> screen(size_t(W) * H);
    if (shot.empty() || ax < 0 || ay < 0 || ax + W > sw || ay + H > sh ||
        !Os2GfxReadScreenRGB(screen.data(), ULONG(screen.size()), FALSE))
      return false;
    SWP clock = {};
    WinQueryWindowPos(demo.clockFrame, &clock);
    POINTL at = {};
    WinQueryPointerPos(HWND_DESKTOP, &at);
    const int px = int(at.x), py = H - 1 - int(at.y);
    wrong = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        if (x >= clock.x && x < clock.x + clock.cx && y >= H - (clock.y + clock.cy) && y < H - clock.y) continue;
        if (std::abs(x - px) <= 40 && std::abs(y - py) <= 40) continue;
        uint32_t want = screen[size_t(y) * W + x] & 0xFFFFFF, got = shot[size_t(ay + y) * sw + ax + x];
        if (want != got && wrong++ == 0)
          where = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " instead of " +
                  std::to_string(want);
      }
    }
    return wrong == 0;
  }, 30);
  EXPECT_EQ(wrong, 0) << "first wrong pixel at " << where;

  // The screenshot: the applet's window (at the top left of a screen without a window manager).
  XWindowAttributes fa;
  int fx = 0, fy = 0;
  Window child;
  if (!shot.empty() && XGetWindowAttributes(dpy, frame, &fa) &&
      XTranslateCoordinates(dpy, frame, RootWindow(dpy, 0), 0, 0, &fx, &fy, &child)) {
    int cw = std::min(sw - fx, fa.width), ch = std::min(sh - fy, fa.height);
    std::vector<uint32_t> crop(size_t(cw) * ch);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) crop[size_t(y) * cw + x] = shot[size_t(fy + y) * sw + fx + x];
    EXPECT_TRUE(xvfb::SavePng("glimraer-desktop.png", crop, cw, ch));
  }
}

}  // namespace
