// The on-screen fixture: the ORVEX program (on a thread of this process, as the shell tests run it)
// serves the demo desktop of a headless workstation, with its settings in the user profile (a password,
// a display number of its own, loopback connections allowed), and an Xvfb runs for the test's X side with
// a connection to it open. Everything is stopped in reverse order, however the test leaves.
#ifndef TESTS_COMMON_ORVEXONX_H
#define TESTS_COMMON_ORVEXONX_H

#include <os2.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/loopback.h"
#include "common/wait.h"
#include "common/xvfb.h"
#include "orvex.h"
#include "orvpasswd.h"
#include "orvserver.h"
#include "shell/shelltest.h"
#include "workstation.h"

namespace orvtest {

class OrvexOnX : public shelltest::Workstation {
protected:
  static constexpr int W = 1024, H = 768;  // the workstation's screen
  static constexpr const char *kPassword = "glimra42";

  void SetUp() override {
    shelltest::Workstation::SetUp();
    if (HasFailure()) return;
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    display = FreeDisplay(orvServer::kBasePort);
    ASSERT_GT(display, 0);
    orvPasswd::FromText stored(kPassword);
    PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", stored.Data(), 8);
    SetKey("AutoPortSelect", "0");
    SetKey("PortNumber", std::to_string(orvServer::kBasePort + display).c_str());
    SetKey("HTTPConnect", "0");
    SetKey("AllowLoopback", LocalViewersAllowed() ? "1" : "0");
    SetKey("Logging", "0");
    ASSERT_TRUE(workstation::StartDemoDesktop(&demo));
    demoStarted = true;
    server = std::thread([this] {
      char name[] = "orvex";
      char *argv[] = {name, nullptr};
      OrvexMain(1, argv);
      ended = true;
    });
    ASSERT_TRUE(WaitFor([] { return FindRunningInstance() != 0; }, 10000, 20));
    service = FindRunningInstance();
    // Ready once its icon is in the tray and its port is taken.
    ASSERT_TRUE(WaitFor(
        [this] {
          for (HWND h : workstation::TrayIcons())
            if (h == service) return true;
          return false;
        },
        10000, 20));
    ASSERT_TRUE(WaitFor([this] { return !PortFree(orvServer::kBasePort + display); }, 10000, 20))
        << "ORVEX does not listen on display " << display;

    // The workstation's pointer out of the way, at the bottom left on the background.
    Os2EmuPointerMove(4, 4);
    xdisplay = xvfb::StartXvfb(children, "1280x1024x24");
    ASSERT_FALSE(xdisplay.empty()) << "Xvfb did not start";
    dpy = xvfb::Open(xdisplay);
    ASSERT_NE(dpy, nullptr);
  }

  // Whether ORVEX lets viewers on this machine in (a fixture that wants them refused says no).
  virtual bool LocalViewersAllowed() const { return true; }

  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    children.EndAll();  // the test's X programs, then Xvfb
    if (server.joinable()) {
      if (!ended && service) WinPostMsg(service, WM_COMMAND, MPFROMSHORT(OrvCmdClose), 0);
      // A program that never came up is not waited for without end.
      if (WaitFor([this] { return ended.load(); }, 20000, 20))
        server.join();
      else
        server.detach();
    }
    if (demoStarted) workstation::StopDemoDesktop();
    shelltest::Workstation::TearDown();
  }

  // The parts of the workstation's screen that may differ between the picture a viewer shows and the
  // screen read a moment later: the clock (it repaints every second) and the pointer's surroundings (the
  // server draws the pointer into the picture). Rows top-down, as in the picture.
  struct Unsteady {
    SWP clock;
    int px, py;
    bool Has(int x, int y) const {
      return (x >= clock.x && x < clock.x + clock.cx && y >= H - (clock.y + clock.cy) && y < H - clock.y) ||
             (std::abs(x - px) <= 40 && std::abs(y - py) <= 40);
    }
  };
  Unsteady UnsteadyParts() const {
    Unsteady u{};
    WinQueryWindowPos(demo.clockFrame, &u.clock);
    POINTL at = {};
    WinQueryPointerPos(HWND_DESKTOP, &at);
    u.px = int(at.x);
    u.py = H - 1 - int(at.y);
    return u;
  }

  // The workstation's screen as 0x00RRGGBB values in the low bits, rows top-down; empty when unreadable.
  static std::vector<ULONG> ReadScreen() {
    std::vector<ULONG> screen(size_t(W) * H);
    if (!Os2GfxReadScreenRGB(screen.data(), ULONG(screen.size()), FALSE)) screen.clear();
    return screen;
  }

  workstation::DemoDesktop demo;
  bool demoStarted = false;
  std::thread server;
  std::atomic<bool> ended{false};
  HWND service = 0;
  int display = -1;  // ORVEX's display number: it listens on orvServer::kBasePort + display
  xvfb::Children children;
  std::string xdisplay;  // ":N" of the Xvfb
  Display *dpy = nullptr;
};

}  // namespace orvtest

#endif
