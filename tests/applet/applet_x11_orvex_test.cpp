// The archive opened as a person would: the ORVEX program (on a thread, as the shell tests run it)
// serves the demo desktop of a headless workstation in this process, `java -jar glimraer.jar
// 127.0.0.1:N` runs on an X display (Xvfb), the password is typed into its window, and the remote desktop
// must appear on the X screen pixel for pixel as the workstation shows it. The window is saved as
// glimraer-desktop.png in the test's build directory (docs/glimraer-standalone.png is that picture).
#include <gtest/gtest.h>

#include <os2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/orvexonx.h"

namespace {

using orvtest::WaitFor;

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

// ORVEX on the demo desktop and an Xvfb (see the fixture).
class JarAgainstOrvex : public orvtest::OrvexOnX {};

TEST_F(JarAgainstOrvex, StandaloneJarShowsTheDemoDesktop) {
  ASSERT_GT(children.Spawn({"java", "-jar", ORV_APPLET_JAR, "127.0.0.1:" + std::to_string(display)},
                           {"DISPLAY=" + xdisplay}),
            0);

  // The applet asks for the password: its window grows by the password panel below the buttons (a
  // window manager would add no size of its own here, there is none). A person types the password and
  // presses Enter. Keys that found no focus yet are typed again (the field is emptied after each Enter).
  std::vector<KeySym> keys;
  for (const char *p = kPassword; *p; ++p) keys.push_back(KeySym((unsigned char)*p));
  keys.push_back(XK_Return);
  auto desktopShown = [&] { return xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra: ") != 0; };
  for (int attempt = 0; attempt < 5 && !desktopShown(); ++attempt) {
    Window frame = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          XWindowAttributes a;
          frame = xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra");
          return frame && XGetWindowAttributes(dpy, frame, &a) && a.height > 40;
        },
        30000, 20))
        << "no password panel";
    ASSERT_TRUE(xvfb::TypeKeys(dpy, frame, keys)) << "no XTEST on the X server";
    WaitFor(desktopShown, 5000, 20);
  }

  // The desktop picture appears in the window, retitled after the desktop.
  std::string title;
  Window frame = 0;
  int ax = -1, ay = -1;
  EXPECT_TRUE(WaitFor(
      [&] {
        frame = xvfb::FindTitled(dpy, RootWindow(dpy, 0), "Glimra: ", &title);
        return frame && FindArea(dpy, frame, W, H, ax, ay);
      },
      30000, 20))
      << "no desktop picture in the window";
  ASSERT_NE(frame, 0u);
  EXPECT_GT(title.size(), strlen("Glimra: ")) << "the title names the desktop";

  // Every pixel as on the workstation's screen, leaving out its unsteady parts.
  long wrong = -1;
  std::string where;
  std::vector<uint32_t> shot;
  int sw = 0, sh = 0;
  WaitFor(
      [&] {
        shot = xvfb::ReadRoot(dpy, sw, sh);
        if (shot.empty() || ax < 0 || ay < 0 || ax + W > sw || ay + H > sh) return false;
        const std::vector<ULONG> screen = ReadScreen();
        if (screen.empty()) return false;
        const Unsteady unsteady = UnsteadyParts();
        wrong = 0;
        for (int y = 0; y < H; ++y) {
          for (int x = 0; x < W; ++x) {
            if (unsteady.Has(x, y)) continue;
            uint32_t want = screen[size_t(y) * W + x] & 0xFFFFFF, got = shot[size_t(ay + y) * sw + ax + x];
            if (want != got && wrong++ == 0)
              where = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " instead of " +
                      std::to_string(want);
          }
        }
        return wrong == 0;
      },
      30000, 20);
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
