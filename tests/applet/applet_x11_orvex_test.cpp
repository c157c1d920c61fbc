// The archive opened as a person would: ORVEX serves the demo desktop of a headless workstation in this
// process, `java -jar glimraer.jar 127.0.0.1:N` runs on an X display (Xvfb), the password is typed into
// its window, and the remote desktop must appear on the X screen pixel for pixel as the workstation shows
// it. The window is saved as glimraer-desktop.png in the test's build directory.
#include <gtest/gtest.h>

#include <os2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "applet/xvfbfixture.h"
#include "desktop/pmfixture.h"
#include "orvdesktop.h"
#include "orvserver.h"
#include "password.h"
#include "workstation.h"

namespace {

const int W = 1024, H = 768;
const char kPassword[] = "glimra42";

bool WaitFor(const std::function<bool()> &pred, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A display number whose RFB port (5900 + N) is free on loopback, or -1.
int FreeDisplay() {
  for (int n = 1; n < 100; ++n) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(orvServer::kBasePort + n));
    bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (free) return n;
  }
  return -1;
}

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

TEST(AppletOnScreen, StandaloneJarShowsOrvexServingTheDemoDesktop) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(pmfix::StartWorkstation(W, H, 32));
  workstation::DemoDesktop demo;
  ASSERT_TRUE(workstation::StartDemoDesktop(&demo));
  struct StopDemo {
    ~StopDemo() { workstation::StopDemoDesktop(); }
  } stopDemo;

  std::unique_ptr<orvServer> server(new orvServer);
  server->SetLoopbackAllowed(TRUE);
  uint8_t stored[8];
  orvdes::EncryptPassword(kPassword, stored);
  server->SetPassword(stored);
  server->SetAuthRequired(TRUE);
  server->SetAutoPortSelect(FALSE);
  const int display = FreeDisplay();
  ASSERT_GT(display, 0);
  server->SetPort(orvServer::kBasePort + display);
  ASSERT_TRUE(server->SetListening(TRUE));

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

  // The applet asks for the password; a person types it and presses Enter. Until its field has the
  // focus the keys may go nowhere, so they are typed again while the server still waits (the field is
  // emptied after each Enter).
  ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 1; }, 30)) << "the applet did not connect";
  std::vector<KeySym> keys;
  for (const char *p = kPassword; *p; ++p) keys.push_back(KeySym((unsigned char)*p));
  keys.push_back(XK_Return);
  bool authenticated = false;
  for (int attempt = 0; attempt < 10 && !authenticated; ++attempt) {
    Window frame = 0;
    ASSERT_TRUE(WaitFor([&] { return (frame = xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra")) != 0; }, 30));
    ASSERT_TRUE(xvfb::TypeKeys(dpy, frame, keys)) << "no XTEST on the X server";
    authenticated = WaitFor([&] { return server->CountAuthClients() == 1; }, 2);
    ASSERT_TRUE(authenticated || server->CountUnauthClients() == 1) << "the connection ended";
  }
  ASSERT_TRUE(authenticated) << "the typed password never reached the server";

  // The desktop picture appears in the window, retitled after the desktop.
  std::string title;
  Window frame = 0;
  int ax = -1, ay = -1;
  EXPECT_TRUE(WaitFor([&] {
    frame = xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra: ", &title);
    return frame && FindArea(dpy, frame, W, H, ax, ay);
  }, 30)) << "no desktop picture in the window";
  ASSERT_NE(frame, 0u);
  EXPECT_GT(title.size(), strlen("Glimra: ")) << "the title names the desktop";

  // Every pixel as on the workstation's screen, leaving out the clock (it repaints every second) and
  // the rows of the pointer.
  long wrong = -1;
  std::string where;
  std::vector<uint32_t> shot;
  int sw = 0, sh = 0;
  WaitFor([&] {
    shot = xvfb::ReadRoot(dpy, sw, sh);
    std::vector<ULONG> screen(size_t(W) * H);
    if (shot.empty() || ax < 0 || ay < 0 || ax + W > sw || ay + H > sh ||
        !Os2GfxReadScreenRGB(screen.data(), ULONG(screen.size()), FALSE))
      return false;
    SWP clock = {};
    WinQueryWindowPos(demo.clockFrame, &clock);
    rfb::Rect pointer;
    if (orvDesktop *d = server->Desktop()) {
      omni_mutex_lock l(d->UpdateLock());
      pointer = d->PointerRect();
    }
    wrong = 0;
    for (int y = 0; y < H; ++y) {
      if (y >= pointer.top - 2 && y < pointer.bottom + 2) continue;
      for (int x = 0; x < W; ++x) {
        if (x >= clock.x && x < clock.x + clock.cx && y >= H - (clock.y + clock.cy) && y < H - clock.y) continue;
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
