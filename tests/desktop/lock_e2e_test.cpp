// "Lock Workstation" through the whole server: a viewer that leaves with lock setting 1 leaves the demo
// desktop locked; the next viewer sees the lock, cannot reach the programs beneath it, and opens it only
// with the lockup password.
#include <os2.h>
#include <os2emu.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "common/demoserver.h"
#include "common/wait.h"
#include "rfbtestclient.h"

namespace {

using orvtest::WaitFor;

const char kLockPassword[] = "lock1234";
const uint32_t kLockColour = 0x000080;  // the lock window's dark blue

class LockEndToEnd : public orvtest::DemoServerTest {
protected:
  static void SetUpTestSuite() {
    // The lockup password goes to a profile of this test's own, not the user's.
    Os2EmuStop();
    static char dir[] = "/tmp/orvlock-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_TRUE(Os2EmuSetConfig("OS2_INI", (std::string(dir) + "/os2.ini").c_str()));
    DemoServerTest::SetUpTestSuite();
  }

  bool Connect(RfbTestClient &c) {
    return c.Connect(port) && c.Handshake(nullptr, true) && c.SetEncodings({0}) && c.RequestFull(false) &&
           c.ReadUpdate();
  }
  // Asks for updates until the picture equals the screen (outside the pointer's rows and the clock).
  bool Converges(RfbTestClient &c) {
    return WaitFor(
        [&] {
          Os2EmuWaitIdle(2000, 0);
          if (Differences(Picture(c), [](uint32_t s) { return s; }) == 0) return true;
          return c.RequestFull(true) && c.ReadUpdate();
        },
        10000, 1);
  }
  std::vector<uint32_t> Picture(RfbTestClient &c) {
    std::vector<uint32_t> p(size_t(W) * H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) p[size_t(y) * W + x] = c.PixelAt(x, y) & 0xFFFFFF;
    return p;
  }
  void Type(RfbTestClient &c, const std::string &text) {
    for (char ch : text) {
      const uint32_t sym = ch == '\n' ? 0xFF0D : uint8_t(ch);
      c.KeyEvent(sym, true);
      c.KeyEvent(sym, false);
    }
  }
};

TEST_F(LockEndToEnd, ALeavingViewerLeavesALockThatOnlyThePasswordOpens) {
  ASSERT_TRUE(Os2EmuSetLockupPassword(kLockPassword));
  server->SetLockSetting(1);
  {
    RfbTestClient first;
    ASSERT_TRUE(Connect(first));
    EXPECT_FALSE(Os2EmuIsLocked());
  }
  ASSERT_TRUE(WaitFor([] { return Os2EmuIsLocked() != FALSE; }, 10000));

  // The next viewer sees the lock over the whole screen. The lock reports itself on before its window has
  // painted: a picture equal to the screen may not show it yet.
  RfbTestClient second;
  ASSERT_TRUE(Connect(second));
  EXPECT_TRUE(WaitFor(
      [&] {
        return Converges(second) && (second.PixelAt(3, 3) & 0xFFFFFF) == kLockColour &&
               (second.PixelAt(W - 3, H - 3) & 0xFFFFFF) == kLockColour;
      },
      20000, 100));
  EXPECT_EQ(second.PixelAt(3, 3) & 0xFFFFFF, kLockColour);
  EXPECT_EQ(second.PixelAt(W - 3, H - 3) & 0xFFFFFF, kLockColour);

  // A click on the editor beneath the lock does not reach it, and a wrong password keeps the lock.
  RECTL r;
  ASSERT_TRUE(WinQueryWindowRect(demo.editorClient, &r));
  ASSERT_TRUE(WinMapWindowPoints(demo.editorClient, HWND_DESKTOP, (PPOINTL)&r, 2));
  const int ex = (r.xLeft + r.xRight) / 2, ey = H - (r.yBottom + r.yTop) / 2;
  second.PointerEvent(1, ex, ey);
  second.PointerEvent(0, ex, ey);
  const std::string editor = workstation::EditorText();
  Type(second, "wrong99\n");
  Os2EmuWaitIdle(3000, 0);
  EXPECT_TRUE(Os2EmuIsLocked());
  EXPECT_NE(WinQueryFocus(HWND_DESKTOP), demo.editorClient);
  EXPECT_EQ(workstation::EditorText(), editor);

  // After the wrong try's delay the password opens it, and the desktop shows again. A try is typed again
  // only when the last one has had time to arrive: typed while the lock opens, it would reach the editor.
  ASSERT_TRUE(WaitFor(
      [&] {
        Type(second, std::string(kLockPassword) + "\n");
        return WaitFor([] { return !Os2EmuIsLocked(); }, 3000);
      },
      20000, 200));
  // The lock reports itself open before its window has left the screen: a picture equal to the screen
  // may still show it for a moment.
  EXPECT_TRUE(
      WaitFor([&] { return Converges(second) && (second.PixelAt(3, 3) & 0xFFFFFF) != kLockColour; }, 20000, 100));
  EXPECT_NE(second.PixelAt(3, 3) & 0xFFFFFF, kLockColour);
  EXPECT_EQ(workstation::EditorText(), editor);
}

}  // namespace
