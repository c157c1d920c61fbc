// The server engine against the demo desktop: a headless workstation with the demo programs for the
// whole test program, and for each test a real orvServer listening on loopback (see LoopbackServerTest).
// What a client shows is compared with the emulated screen, leaving out the parts that change on their
// own.
#ifndef TESTS_COMMON_DEMOSERVER_H
#define TESTS_COMMON_DEMOSERVER_H

#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/serverport.h"
#include "desktop/pmfixture.h"
#include "orvdesktop.h"
#include "orvserver.h"
#include "workstation.h"

namespace orvtest {

class DemoServerTest : public LoopbackServerTest {
protected:
  explicit DemoServerTest(const char *password = nullptr) : LoopbackServerTest(password) {}
  static constexpr int W = 1024, H = 768;  // the workstation's screen, 32 bits a pixel

  static void SetUpTestSuite() {
    ASSERT_TRUE(pmfix::StartWorkstation(W, H, 32));
    ASSERT_TRUE(workstation::StartDemoDesktop(&demo));
  }
  static void TearDownTestSuite() {
    workstation::StopDemoDesktop();
    // The workstation's threads end before the program's static data goes away at exit.
    Os2EmuStop();
  }

  // The parts of the screen that a client's picture may show otherwise than the screen read a moment
  // later: the rows of the pointer, which the server draws into the picture, and the clock, which
  // repaints every second (left out unless withClock). RFB coordinates.
  struct Unsteady {
    rfb::Rect pointer, clock;
    bool Has(int x, int y) const {
      return (y >= pointer.top - 2 && y < pointer.bottom + 2) ||
             (x >= clock.left && x < clock.right && y >= clock.top && y < clock.bottom);
    }
  };
  Unsteady UnsteadyParts(bool withClock = false) {
    Unsteady u;
    if (orvDesktop *d = server->Desktop()) {
      omni_mutex_lock l(d->UpdateLock());
      u.pointer = d->PointerRect();
    }
    if (!withClock) {
      SWP clock = {};
      WinQueryWindowPos(demo.clockFrame, &clock);
      u.clock = rfb::Rect(clock.x, H - (clock.y + clock.cy), clock.x + clock.cx, H - clock.y);
    }
    return u;
  }

  // Pixels of 'picture' (W x H, rows top-down) other than 'want' makes of the screen's pixel there
  // (0x00RRGGBB), outside the unsteady parts; -1 when the screen cannot be read or the picture has
  // another size. 'first' (when given) describes the first difference.
  long Differences(const std::vector<uint32_t> &picture, const std::function<uint32_t(uint32_t)> &want,
                   std::string *first = nullptr) {
    const std::vector<ULONG> screen = ReadScreen();
    if (screen.empty() || picture.size() != screen.size()) return -1;
    const Unsteady unsteady = UnsteadyParts();
    long n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (unsteady.Has(x, y)) continue;
        const uint32_t s = screen[size_t(y) * W + x] & 0xFFFFFF, w = want(s), got = picture[size_t(y) * W + x];
        if (got != w && n++ == 0 && first) {
          char text[96];
          snprintf(text, sizeof text, "first at %d,%d: 0x%08x instead of 0x%08x (screen 0x%06x)", x, y,
                   unsigned(got), unsigned(w), unsigned(s));
          *first = text;
        }
      }
    return n;
  }

  // The screen as 0x00RRGGBB values in the low bits, rows top-down; empty when it cannot be read.
  static std::vector<ULONG> ReadScreen() {
    std::vector<ULONG> screen(size_t(W) * H);
    if (!Os2GfxReadScreenRGB(screen.data(), ULONG(screen.size()), FALSE)) screen.clear();
    return screen;
  }

  static inline workstation::DemoDesktop demo;
};

}  // namespace orvtest

#endif
