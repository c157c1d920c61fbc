// The whole engine on the emulated workstation with its demo desktop: the real server, desktop thread,
// TALINHK hooks and input playback, against the test client over loopback.
#include <gtest/gtest.h>
#include <os2emugfx.h>

#include "client/serverfixture.h"
#include "orvhooks.h"
#include "orvlog.h"
#include "refpixels.h"
#include "workstation.h"

using namespace srvtest;

namespace {

const int kW = 1024, kH = 768;

class DemoWorkstation : public ::testing::Environment {
public:
  void SetUp() override {
    char dir[] = "/tmp/srvcore-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_TRUE(Os2EmuSetConfig("OS2_RUNTIME", dir));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", "1024x768x32"));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", "headless"));
    ASSERT_TRUE(Os2EmuStart());
    if (const char *level = getenv("SRVTEST_LOG")) {  // diagnostics: the server's log on stderr
      orvlog.SetMode(OrvLog::ModeStderr);
      orvlog.SetLevel(atoi(level));
    }
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    SetMainAnchorBlock(hab);
    SetScreenHeight((SHORT)kH);
    ASSERT_TRUE(workstation::StartDemoDesktop(&demo));
  }
  void TearDown() override {
    workstation::StopDemoDesktop();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    Os2EmuStop();
  }
  HAB hab = 0;
  HMQ hmq = 0;
  workstation::DemoDesktop demo;
};

DemoWorkstation *env = static_cast<DemoWorkstation *>(::testing::AddGlobalTestEnvironment(new DemoWorkstation));

// A window's rectangle in RFB coordinates.
rfb::Rect RfbRect(HWND w) {
  RECTL r;
  WinQueryWindowRect(w, &r);
  POINTL p[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
  WinMapWindowPoints(w, HWND_DESKTOP, p, 2);
  return rfb::Rect(p[0].x, kH - p[1].y, p[1].x, kH - p[0].y);
}

// Pixels of the client's frame that differ from the emulated screen, outside the areas given.
int Mismatches(const RfbTestClient &c, const std::vector<rfb::Rect> &skip) {
  std::vector<ULONG> rgb((size_t)kW * kH);
  Os2GfxReadScreenRGB(rgb.data(), (ULONG)rgb.size(), FALSE);
  static const uint32_t palette[256] = {0};
  const int bpp = c.format.bitsPerPixel / 8;
  int bad = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      bool skipped = false;
      for (const rfb::Rect &r : skip)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) skipped = true;
      if (skipped) continue;
      uint8_t want[4] = {0};
      ReferencePixel(kLocal32, palette, c.format, rgb[(size_t)y * kW + x], want);
      if (memcmp(want, &c.decoder->frame[((size_t)y * kW + x) * bpp], bpp) != 0) bad++;
    }
  return bad;
}

// Where the pointer is drawn, with room for its size, and the clock, which changes every second.
std::vector<rfb::Rect> Unstable() {
  POINTL p;
  WinQueryPointerPos(HWND_DESKTOP, &p);
  const int x = p.x, y = kH - p.y;
  return {rfb::Rect(x - 40, y - 40, x + 40, y + 40), RfbRect(env->demo.clockFrame)};
}

}  // namespace

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    server.reset(new orvServer);
    server->SetLoopbackAllowed(TRUE);
    server->SetAuthRequired(FALSE);
    server->SetAutoPortSelect(FALSE);
    port = FreePort();
    server->SetPort(port);
    ASSERT_TRUE(server->SetListening(TRUE));
  }
  void TearDown() override { server.reset(); }

  // The whole screen, from the back buffer that the desktop keeps current.
  bool FullUpdate(RfbTestClient &c) {
    Os2EmuWaitIdle(1000, 20);
    return c.RequestFull(false) && c.ReadUpdate();
  }

  std::unique_ptr<orvServer> server;
  int port = 0;
};

TEST_F(EndToEnd, UpdatesShowTheEmulatedScreenInEveryEncodingAndFormat) {
  const PixelFormat formats[] = {kClient32LE, kClient16LE, kClient8True};
  for (const PixelFormat &f : formats) {
    RfbTestClient c;
    ASSERT_TRUE(c.Connect(port) && c.Handshake());
    EXPECT_EQ(c.width, kW);
    EXPECT_EQ(c.height, kH);
    ASSERT_TRUE(c.SetPixelFormat(f));
    for (int32_t e : {0, 2, 4, 5, 16}) {
      ASSERT_TRUE(c.SetEncodings({e}));
      ASSERT_TRUE(FullUpdate(c));
      EXPECT_EQ(Mismatches(c, Unstable()), 0) << "bpp " << (int)f.bitsPerPixel << " encoding " << e;
    }
  }
}

TEST_F(EndToEnd, ClipboardBothWaysWithLineEnds) {
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port) && c.Handshake());
  ASSERT_TRUE(c.CutText("one\ntwo"));
  std::string pm;
  EXPECT_TRUE(WaitFor([&] {
    if (!WinOpenClipbrd(env->hab)) return false;
    const char *t = (const char *)WinQueryClipbrdData(env->hab, CF_TEXT);
    pm = t ? t : "";
    WinCloseClipbrd(env->hab);
    return pm == "one\r\ntwo";
  })) << pm;

  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  ASSERT_TRUE(c.RequestFull(true));
  // Text put on the PM clipboard by a local program reaches the client with LF line ends.
  const char local[] = "alpha\r\nbeta";
  PVOID shared = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&shared, nullptr, sizeof(local), PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE),
            0u);
  memcpy(shared, local, sizeof(local));
  ASSERT_TRUE(WinOpenClipbrd(env->hab));
  WinEmptyClipbrd(env->hab);
  ASSERT_TRUE(WinSetClipbrdData(env->hab, (uintptr_t)shared, CF_TEXT, CFI_POINTER));
  WinCloseClipbrd(env->hab);
  // The text set from the client comes back to it too (the clipboard changed); wait for the local one.
  bool got = false;
  for (int i = 0; i < 20 && !got; i++) {
    RfbTestClient::MessageType t = c.ReadMessage();
    ASSERT_NE(t, RfbTestClient::MsgNone);
    if (t == RfbTestClient::MsgCutText) {
      got = c.lastCutText == "alpha\nbeta";
    } else if (t == RfbTestClient::MsgUpdate) {
      ASSERT_TRUE(c.RequestFull(true));
    }
  }
  EXPECT_TRUE(got) << c.lastCutText;
}

TEST_F(EndToEnd, IncrementalUpdatesFollowTheClock) {
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port) && c.Handshake());
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  const rfb::Rect clock = RfbRect(env->demo.clockFrame);
  // The clock repaints every second; the hook reports it and the area arrives without a full request.
  bool sawClock = false;
  for (int i = 0; i < 4 && !sawClock; i++) {
    ASSERT_TRUE(c.RequestFull(true));
    ASSERT_TRUE(c.ReadUpdate());
    for (const auto &r : c.lastRects)
      if (!rfb::Rect(r.x, r.y, r.x + r.w, r.y + r.h).intersect(clock).is_empty()) sawClock = true;
  }
  EXPECT_TRUE(sawClock);
}

TEST_F(EndToEnd, ClickAndKeysReachTheEditor) {
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port) && c.Handshake());
  const rfb::Rect editor = RfbRect(env->demo.editorClient);
  const int x = (editor.left + editor.right) / 2, y = (editor.top + editor.bottom) / 2;
  ASSERT_TRUE(c.PointerEvent(0, x, y));
  ASSERT_TRUE(c.PointerEvent(1, x, y));
  ASSERT_TRUE(c.PointerEvent(0, x, y));
  ASSERT_TRUE(WaitFor([] { return WinQueryFocus(HWND_DESKTOP) == env->demo.editorClient; }));
  const std::string before = workstation::EditorText();
  for (char ch : std::string("Hi 5!")) {
    ASSERT_TRUE(c.KeyEvent((uint8_t)ch, true));
    ASSERT_TRUE(c.KeyEvent((uint8_t)ch, false));
  }
  EXPECT_TRUE(WaitFor([&] { return workstation::EditorText() == before + "Hi 5!"; }))
      << workstation::EditorText();
}

TEST_F(EndToEnd, AMovedWindowArrivesAsCopies) {
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port) && c.Handshake());
  ASSERT_TRUE(c.SetEncodings({5, 1}));
  ASSERT_TRUE(FullUpdate(c));
  // The desktop follows the active window: activate it and let a pass see it where it is.
  WinSetActiveWindow(HWND_DESKTOP, env->demo.dragFrame);
  Os2EmuWaitIdle(2000, 20);
  ASSERT_TRUE(c.RequestFull(true));
  c.ReadUpdate();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // at least one timer pass
  const rfb::Rect frame = RfbRect(env->demo.dragFrame);
  SWP swp;
  WinQueryWindowPos(env->demo.dragFrame, &swp);
  ASSERT_TRUE(c.RequestFull(true));
  ASSERT_TRUE(WinSetWindowPos(env->demo.dragFrame, HWND_TOP, swp.x + 30, swp.y - 20, 0, 0, SWP_MOVE));
  ASSERT_TRUE(WaitFor([&] { return RfbRect(env->demo.dragFrame) != frame; }));
  bool sawCopy = false;
  for (int i = 0; i < 6 && !sawCopy; i++) {
    ASSERT_TRUE(c.ReadUpdate());
    for (const auto &r : c.lastRects) sawCopy |= r.encoding == 1;
    ASSERT_TRUE(c.RequestFull(true));
  }
  EXPECT_TRUE(sawCopy);
  // The framebuffer copy follows the move: the whole screen matches afterwards.
  ASSERT_TRUE(c.ReadUpdate());
  ASSERT_TRUE(FullUpdate(c));
  EXPECT_EQ(Mismatches(c, Unstable()), 0);
}

TEST_F(EndToEnd, ModifiersAreUpAfterTheLastClientLeaves) {
  {
    RfbTestClient c;
    ASSERT_TRUE(c.Connect(port) && c.Handshake());
    ASSERT_TRUE(c.KeyEvent(0xFFE1, true));  // Shift_L
    ASSERT_TRUE(c.KeyEvent(0xFFE3, true));  // Control_L
    // Both played back before the client leaves.
    ASSERT_TRUE(WaitFor([] {
      return (WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000) != 0 &&
             (WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000) != 0;
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return server->Desktop() == nullptr; }));
  // The desktop thread releases them as it ends, which may be a moment after it was detached.
  EXPECT_TRUE(WaitFor([] {
    return (WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000) == 0 &&
           (WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000) == 0 &&
           (WinGetKeyState(HWND_DESKTOP, VK_ALT) & 0x8000) == 0;
  }));
}
