// Glimra opened as a person would: the ORVEX program (on a thread, as the shell tests run it) serves the
// demo desktop of a headless workstation in this process; the glimra program runs as a process of its own
// with the x11 driver in rootless mode on an X display (Xvfb), its connect dialog is answered with Enter,
// and the remote desktop must appear in its X window pixel for pixel as the workstation shows it. The
// frame window is saved as glimra-viewer.png in the test's build directory (docs/glimra-viewer.png is
// that picture).
#include <gtest/gtest.h>

#include <os2.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/orvexonx.h"
#include "password.h"

namespace {

using orvtest::WaitFor;

// The shown top-level X windows (the rootless driver gives each PM top-level window one, at its place).
struct TopWindow {
  Window win;
  int x, y, width, height;
};
std::vector<TopWindow> ShownTopWindows(Display *dpy) {
  std::vector<TopWindow> out;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, RootWindow(dpy, 0), &root, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable)
      out.push_back({kids[i], a.x, a.y, a.width, a.height});
  }
  if (kids) XFree(kids);
  return out;
}

// A window's picture as 0x00RRGGBB values, rows top-down; empty when it cannot be read.
std::vector<uint32_t> Grab(Display *dpy, const TopWindow &t) {
  std::vector<uint32_t> out;
  XImage *img = XGetImage(dpy, t.win, 0, 0, unsigned(t.width), unsigned(t.height), AllPlanes, ZPixmap);
  if (!img) return out;
  out.resize(size_t(t.width) * t.height);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) out[size_t(y) * t.width + x] = XGetPixel(img, x, y) & 0xffffff;
  XDestroyImage(img);
  return out;
}

// ORVEX on the demo desktop and an Xvfb (see the fixture).
class ViewerOnX11 : public orvtest::OrvexOnX {};

TEST_F(ViewerOnX11, GlimraShowsTheDemoDesktopInARealWindow) {
  // The X pointer in a corner, so that the window does not appear under it (no pointer input reaches
  // the server's desktop).
  XWarpPointer(dpy, None, RootWindow(dpy, 0), 0, 0, 0, 0, 1279, 1023);
  XSync(dpy, False);

  // The program in a directory of its own (its saved sessions go next to it), with its own user profile
  // and runtime directory, and the password's stored form in a file.
  const std::string dir = dir_ + "/glimra";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink(GLIMRA_PROGRAM, (dir + "/glimra").c_str()), 0);
  uint8_t stored[8];
  orvdes::EncryptPassword(kPassword, stored);
  FILE *pw = fopen((dir + "/passwd").c_str(), "wb");
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(fwrite(stored, 1, 8, pw), 8u);
  fclose(pw);
  ASSERT_GT(children.Spawn({dir + "/glimra", "-passwd", dir + "/passwd", "127.0.0.1:" + std::to_string(display)},
                           {"DISPLAY=" + xdisplay, "OS2_DISPLAY=x11-rootless", "OS2_INI=" + dir + "/os2.ini",
                            "OS2_RUNTIME=" + dir + "/run"}),
            0);

  // The connect dialog comes first, with the host from the command line: a person presses Enter. A key
  // that came before the dialog had the focus is pressed again while the dialog is still there.
  auto viewer = [&](TopWindow *found) {
    for (const TopWindow &t : ShownTopWindows(dpy))
      if (t.width >= W && t.height >= H) {
        if (found) *found = t;
        return true;
      }
    return false;
  };
  for (int attempt = 0; attempt < 5 && !viewer(nullptr); ++attempt) {
    std::vector<TopWindow> shown;
    ASSERT_TRUE(WaitFor(
        [&] {
          shown = ShownTopWindows(dpy);
          return !shown.empty() || viewer(nullptr);
        },
        30000, 20))
        << "no connect dialog";
    if (viewer(nullptr)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xvfb::SendKeys(dpy, shown.front().win, {XK_Return});
    WaitFor([&] { return viewer(nullptr); }, 5000, 20);
  }

  // The viewer's frame shows the desktop in its client area: found as the place within the frame window
  // where the workstation's screen appears, leaving out its unsteady parts.
  TopWindow frame{};
  ASSERT_TRUE(WaitFor([&] { return viewer(&frame); }, 30000, 20)) << "no viewer window of the desktop's size";
  long wrong = -1;
  int atX = -1, atY = -1;
  std::string where;
  std::vector<uint32_t> shot;
  WaitFor(
      [&] {
        TopWindow now{};
        if (!viewer(&now)) return false;
        frame = now;
        shot = Grab(dpy, frame);
        if (shot.empty()) return false;
        const std::vector<ULONG> screen = ReadScreen();
        if (screen.empty()) return false;
        const Unsteady unsteady = UnsteadyParts();
        auto mismatches = [&](int ox, int oy, int step, long stopAt) {
          long n = 0;
          for (int y = 0; y < H; y += step)
            for (int x = 0; x < W; x += step) {
              if (unsteady.Has(x, y)) continue;
              uint32_t want = screen[size_t(y) * W + x] & 0xFFFFFF,
                       got = shot[size_t(oy + y) * frame.width + ox + x];
              if (want != got && n++ == 0 && step == 1)
                where = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " instead of " +
                        std::to_string(want);
              if (n > stopAt) return n;
            }
          return n;
        };
        // The offset where a coarse grid of pixels agrees best, then every pixel there.
        long best = -1;
        for (int oy = 0; oy + H <= frame.height; ++oy)
          for (int ox = 0; ox + W <= frame.width; ++ox) {
            long n = mismatches(ox, oy, 16, best < 0 ? W * H : best);
            if (best < 0 || n < best) {
              best = n;
              atX = ox;
              atY = oy;
            }
          }
        if (best < 0) return false;
        wrong = mismatches(atX, atY, 1, long(W) * H);
        return wrong == 0;
      },
      45000, 20);
  EXPECT_EQ(wrong, 0) << "first wrong pixel at " << where;
  // The client lies inside the frame's border, below its title bar.
  EXPECT_EQ(atX, 4);
  EXPECT_EQ(atY, 4 + 20);
  EXPECT_EQ(frame.width, W + 2 * 4);
  EXPECT_EQ(frame.height, H + 2 * 4 + 20);

  if (!shot.empty()) {
    EXPECT_TRUE(xvfb::SavePng("glimra-viewer.png", shot, frame.width, frame.height));
  }
}

// ORVEX refusing viewers of its own machine: the reason it sends reaches the user in Glimra's error box,
// a window of its own on the X display, drawn as the workstation draws that box with that text.
class RefusedOnX11 : public orvtest::OrvexOnX {
protected:
  bool LocalViewersAllowed() const override { return false; }
};

TEST_F(RefusedOnX11, TheServersReasonIsShownInTheErrorBox) {
  const char kReason[] = "Local loop-back connections are disabled.";
  const char kCaption[] = "Glimra, Version 1.03 OW";
  // The box as this process's workstation shows it, with the server's reason: the picture to find on X.
  boxes_.hold = true;
  StartProgram(
      [&](HAB, HMQ) { WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, kReason, kCaption, 10001, MB_OK | MB_ERROR); });
  HWND own = 0;
  ASSERT_TRUE(WaitFor([&] { return (own = WinWindowFromID(HWND_DESKTOP, 10001)) != 0 && WinIsWindowVisible(own); },
                      10000, 20));
  Idle();
  SWP at;
  WinQueryWindowPos(own, &at);
  const std::vector<ULONG> screen = ReadScreen();
  WinPostMsg(own, WM_COMMAND, MPFROMSHORT(MBID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  ASSERT_TRUE(JoinProgram());
  ASSERT_FALSE(screen.empty());
  auto mismatches = [&](const std::vector<uint32_t> &shot) {
    long n = 0;
    for (int y = 0; y < at.cy; ++y)
      for (int x = 0; x < at.cx; ++x)
        n += (screen[size_t(H - (at.y + at.cy) + y) * W + at.x + x] & 0xFFFFFF) != shot[size_t(y) * at.cx + x];
    return n;
  };

  XWarpPointer(dpy, None, RootWindow(dpy, 0), 0, 0, 0, 0, 1279, 1023);
  XSync(dpy, False);
  const std::string dir = dir_ + "/glimra";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink(GLIMRA_PROGRAM, (dir + "/glimra").c_str()), 0);
  const pid_t viewer = children.Spawn({dir + "/glimra", "127.0.0.1:" + std::to_string(display)},
                                      {"DISPLAY=" + xdisplay, "OS2_DISPLAY=x11-rootless",
                                       "OS2_INI=" + dir + "/os2.ini", "OS2_RUNTIME=" + dir + "/run"});
  ASSERT_GT(viewer, 0);
  auto boxShown = [&](TopWindow *found) {
    for (const TopWindow &t : ShownTopWindows(dpy))
      if (t.width == at.cx && t.height == at.cy) {
        *found = t;
        return true;
      }
    return false;
  };
  // The connect dialog comes first, with the host from the command line: Enter connects.
  TopWindow box{};
  for (int attempt = 0; attempt < 5 && !boxShown(&box); ++attempt) {
    std::vector<TopWindow> shown;
    ASSERT_TRUE(WaitFor(
        [&] {
          shown = ShownTopWindows(dpy);
          return !shown.empty();
        },
        30000, 20))
        << "no connect dialog";
    if (boxShown(&box)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xvfb::SendKeys(dpy, shown.front().win, {XK_Return});
    WaitFor([&] { return boxShown(&box); }, 5000, 20);
  }
  ASSERT_TRUE(WaitFor([&] { return boxShown(&box); }, 30000, 20)) << "no error box of the expected size";
  long wrong = -1;
  WaitFor(
      [&] {
        std::vector<uint32_t> shot = Grab(dpy, box);
        if (shot.size() != size_t(at.cx) * at.cy) return false;
        wrong = mismatches(shot);
        return wrong == 0;
      },
      10000, 50);
  EXPECT_EQ(wrong, 0) << "the X window differs from the box with the server's reason";

  // Enter closes the box and ends the program, as after any error.
  xvfb::SendKeys(dpy, box.win, {XK_Return});
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(viewer, &status, WNOHANG) == viewer; }, 20000, 20));
  children.pids.erase(std::remove(children.pids.begin(), children.pids.end(), viewer), children.pids.end());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
