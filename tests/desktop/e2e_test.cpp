// The whole server on the demo desktop: a real orvServer with its desktop thread and TALINHK, a test client
// on loopback. What the client sees is checked against the emulated screen; what it types and clicks must
// reach the demo programs.
#include <os2.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/demoserver.h"
#include "common/wait.h"
#include "orvhooks.h"
#include "orvkeyboard.h"
#include "rfbtestclient.h"

namespace {

using orvtest::WaitFor;

// ORVEX's engine on the demo desktop, without a password.
class EndToEnd : public orvtest::DemoServerTest {
protected:
  bool Connect(RfbTestClient &c, int32_t encoding = 0) {
    return c.Connect(port) && c.Handshake(nullptr, true) && c.SetEncodings({1, encoding}) && c.RequestFull(false) &&
           c.ReadUpdate();
  }

  // Pixels of the client's picture (32-bit, the server's format) that differ from the screen, outside the
  // rows of the pointer that the server drew in.
  long Differences(RfbTestClient &c, bool withClock) {
    const std::vector<ULONG> screen = ReadScreen();
    if (screen.empty() || !server->Desktop()) return -1;
    // The clock repaints every second. Without deferred reports its area may be captured before the
    // clock has drawn (the report comes as the clock takes its paint message), so the picture shows the
    // second before until the next report; the tests that do not use deferred reports leave it out.
    const Unsteady unsteady = UnsteadyParts(withClock);
    long n = 0;
    int x0 = W, y0 = H, x1 = 0, y1 = 0;
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++)
        if (unsteady.Has(x, y))
          continue;
        else if ((c.PixelAt(x, y) & 0xFFFFFF) != (screen[(size_t)y * W + x] & 0xFFFFFF)) {
          n++;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    }
    if (n) lastDiff = rfb::Rect(x0, y0, x1, y1);
    return n;
  }
  // Keeps asking for incremental updates until the picture equals the screen. A request is always
  // outstanding while the picture is compared, as a viewer has one, so the desktop knows it is wanted.
  bool Converges(RfbTestClient &c, bool withClock = false, int ms = 8000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!c.RequestFull(true)) return false;
    for (;;) {
      Os2EmuWaitIdle(2000, 0);
      if (Differences(c, withClock) == 0) return true;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << Differences(c, withClock) << " pixels differ in " << lastDiff.left << "," << lastDiff.top
                      << "-" << lastDiff.right << "," << lastDiff.bottom;
        return false;
      }
      // The clock changes every second, so an update always comes.
      if (!c.ReadUpdate() || !c.RequestFull(true)) return false;
    }
  }
  void Click(RfbTestClient &c, int x, int y) {
    c.PointerEvent(0, x, y);
    c.PointerEvent(1, x, y);
    c.PointerEvent(0, x, y);
  }

  rfb::Rect lastDiff;
};

// The first update is the whole desktop; the picture follows the screen in every encoding.
TEST_F(EndToEnd, PictureMatchesTheScreenInEveryEncoding) {
  for (int32_t encoding : {0, 2, 4, 5, 16}) {
    SCOPED_TRACE(testing::Message() << "encoding " << encoding);
    RfbTestClient c;
    ASSERT_TRUE(Connect(c, encoding));
    EXPECT_EQ(c.width, W);
    EXPECT_EQ(c.height, H);
    EXPECT_TRUE(Converges(c));
  }
}

// Keys typed by the client appear in the editor and in the text session, each focused by a click.
TEST_F(EndToEnd, TypedKeysReachTheEditorAndTheTextSession) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  RECTL r;
  // The editor's client area: click into its middle (RFB coordinates).
  ASSERT_TRUE(WinQueryWindowRect(demo.editorClient, &r));
  ASSERT_TRUE(WinMapWindowPoints(demo.editorClient, HWND_DESKTOP, (PPOINTL)&r, 2));
  Click(c, (r.xLeft + r.xRight) / 2, H - (r.yBottom + r.yTop) / 2);
  ASSERT_TRUE(WaitFor([&] { return WinQueryFocus(HWND_DESKTOP) == demo.editorClient; }));
  const std::string before = workstation::EditorText();
  for (char ch : std::string("Hi there")) {
    c.KeyEvent((uint8_t)ch, true);
    c.KeyEvent((uint8_t)ch, false);
  }
  c.KeyEvent(0xFF0D, true);  // Return
  c.KeyEvent(0xFF0D, false);
  ASSERT_TRUE(WaitFor([&] { return workstation::EditorText() == before + "Hi there\n"; }))
      << workstation::EditorText();
  EXPECT_TRUE(Converges(c));  // the editor's new text is in the picture too

  ASSERT_TRUE(WinQueryWindowRect(demo.textClient, &r));
  ASSERT_TRUE(WinMapWindowPoints(demo.textClient, HWND_DESKTOP, (PPOINTL)&r, 2));
  Click(c, r.xLeft + 20, H - (r.yBottom + 20));
  ASSERT_TRUE(WaitFor([&] { return WinQueryFocus(HWND_DESKTOP) == demo.textClient; }));
  for (char ch : std::string("dir")) {
    c.KeyEvent((uint8_t)ch, true);
    c.KeyEvent((uint8_t)ch, false);
  }
  ASSERT_TRUE(WaitFor([&] {
    const std::string t = workstation::TextSessionText();
    return t.size() >= 3 && t.compare(t.size() - 3, 3, "dir") == 0;
  })) << workstation::TextSessionText();
}

// Button messages that reach the editor, seen by an input hook of the test's own.
std::mutex g_buttonsMu;
std::vector<ULONG> g_editorButtons;
HWND g_editor = 0;
BOOL EXPENTRY ButtonHook(HAB, PQMSG q, ULONG) {
  if (!q || q->hwnd != g_editor) return FALSE;
  // A press soon after one of the same button at the same place is a double click.
  ULONG down = 0;
  if (q->msg == WM_BUTTON1DOWN || q->msg == WM_BUTTON1DBLCLK) down = WM_BUTTON1DOWN;
  if (q->msg == WM_BUTTON2DOWN || q->msg == WM_BUTTON2DBLCLK) down = WM_BUTTON2DOWN;
  if (q->msg == WM_BUTTON3DOWN || q->msg == WM_BUTTON3DBLCLK) down = WM_BUTTON3DOWN;
  if (down) {
    std::lock_guard<std::mutex> l(g_buttonsMu);
    g_editorButtons.push_back(down);
  }
  return FALSE;
}

// With PM's buttons swapped, the client's left button plays button 2 and its right button button 1; the
// middle one is button 3 either way.
TEST_F(EndToEnd, SwappedButtonsExchangeLeftAndRight) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  RECTL editor;
  ASSERT_TRUE(WinQueryWindowRect(demo.editorClient, &editor));
  ASSERT_TRUE(WinMapWindowPoints(demo.editorClient, HWND_DESKTOP, (PPOINTL)&editor, 2));
  const int x = (editor.xLeft + editor.xRight) / 2, y = H - (editor.yBottom + editor.yTop) / 2;
  g_editor = demo.editorClient;
  HAB hab = WinInitialize(0);
  const PFN hook = reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(ButtonHook));
  ASSERT_TRUE(WinSetHook(hab, NULLHANDLE, HK_INPUT, hook, 0));
  auto pressed = [&](uint8_t mask) {
    {
      std::lock_guard<std::mutex> l(g_buttonsMu);
      g_editorButtons.clear();
    }
    c.PointerEvent(0, x, y);
    c.PointerEvent(mask, x, y);
    c.PointerEvent(0, x, y);
    ULONG got = 0;
    WaitFor([&] {
      std::lock_guard<std::mutex> l(g_buttonsMu);
      if (g_editorButtons.empty()) return false;
      got = g_editorButtons[0];
      return true;
    });
    // The release is played after the press: it arrives before the swap setting changes.
    EXPECT_TRUE(WaitFor([] {
      for (LONG vk : {VK_BUTTON1, VK_BUTTON2, VK_BUTTON3})
        if (WinGetKeyState(HWND_DESKTOP, vk) & 0x8000) return false;
      return true;
    })) << "a button stays down";
    return got;
  };
  EXPECT_EQ(pressed(1), (ULONG)WM_BUTTON1DOWN);
  EXPECT_EQ(pressed(4), (ULONG)WM_BUTTON2DOWN);
  WinSetSysValue(HWND_DESKTOP, SV_SWAPBUTTON, TRUE);
  EXPECT_EQ(pressed(1), (ULONG)WM_BUTTON2DOWN);
  EXPECT_EQ(pressed(4), (ULONG)WM_BUTTON1DOWN);
  EXPECT_EQ(pressed(2), (ULONG)WM_BUTTON3DOWN);
  WinSetSysValue(HWND_DESKTOP, SV_SWAPBUTTON, FALSE);
  WinReleaseHook(hab, NULLHANDLE, HK_INPUT, hook, 0);
  WinTerminate(hab);
}

// Dragging a window by its title bar reaches PM as a drag, and the client gets CopyRect rectangles;
// the picture ends equal to the screen.
TEST_F(EndToEnd, DraggedWindowArrivesAsCopyRect) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c, 5));
  // Active first, so that the press starts a drag at once.
  WinSetActiveWindow(HWND_DESKTOP, demo.dragFrame);
  ASSERT_TRUE(WaitFor([&] { return WinQueryActiveWindow(HWND_DESKTOP) == demo.dragFrame; }));
  // The middle of the title bar, from the window's current place.
  SWP before, bar;
  ASSERT_TRUE(WinQueryWindowPos(demo.dragFrame, &before));
  const HWND title = WinWindowFromID(demo.dragFrame, FID_TITLEBAR);
  ASSERT_TRUE(WinQueryWindowPos(title, &bar));
  POINTL grip{bar.x + bar.cx / 2, bar.y + bar.cy / 2};
  WinMapWindowPoints(demo.dragFrame, HWND_DESKTOP, &grip, 1);
  const int x = grip.x, y = H - 1 - grip.y;
  c.PointerEvent(0, x, y);
  ASSERT_TRUE(WaitFor([&] {
    POINTL p{-1, -1};
    return WinQueryPointerPos(HWND_DESKTOP, &p) && p.x == x && WinWindowFromPoint(HWND_DESKTOP, &p, TRUE) == title;
  })) << "the pointer is not over the title bar";
  c.PointerEvent(1, x, y);
  ASSERT_TRUE(WaitFor([&] { return WinQueryCapture(HWND_DESKTOP) == demo.dragFrame; })) << "the drag did not start";
  int copies = 0;
  SWP after;
  for (int step = 1; step <= 8; step++) {
    c.PointerEvent(1, x - 10 * step, y + 5 * step);
    EXPECT_TRUE(WaitFor([&] {
      return WinQueryWindowPos(demo.dragFrame, &after) && after.x == before.x - 10 * step &&
             after.y == before.y - 5 * step;
    })) << "step "
        << step << ": at " << after.x << "," << after.y;
    c.RequestFull(true);
    ASSERT_TRUE(c.ReadUpdate());
    for (const auto &rect : c.lastRects) copies += rect.encoding == 1;
  }
  c.PointerEvent(0, x - 80, y + 40);
  EXPECT_TRUE(WaitFor([&] { return WinQueryCapture(HWND_DESKTOP) != demo.dragFrame; })) << "the drag did not end";
  ASSERT_TRUE(WinQueryWindowPos(demo.dragFrame, &after));
  EXPECT_EQ(after.x, before.x - 80);
  EXPECT_EQ(after.y, before.y - 40);
  EXPECT_GT(copies, 0);
  EXPECT_TRUE(Converges(c));
  WinSetWindowPos(demo.dragFrame, 0, before.x, before.y, 0, 0, SWP_MOVE);
}

// ClientCutText puts CR LF text on the PM clipboard, and the text comes back as ServerCutText with LF;
// text copied on the workstation reaches the client.
TEST_F(EndToEnd, ClipboardBothWays) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.CutText("one\ntwo"));
  HAB hab = WinInitialize(0);
  std::string local;
  ASSERT_TRUE(WaitFor([&] {
    if (!WinOpenClipbrd(hab)) return false;
    const char *p = (const char *)WinQueryClipbrdData(hab, CF_TEXT);
    local = p ? p : "";
    WinCloseClipbrd(hab);
    return local == "one\r\ntwo";
  })) << local;
  auto readCut = [&] {
    for (int i = 0; i < 50; i++) {
      RfbTestClient::MessageType t = c.ReadMessage();
      if (t == RfbTestClient::MsgCutText) return true;
      if (t == RfbTestClient::MsgNone) return false;
    }
    return false;
  };
  ASSERT_TRUE(readCut());
  EXPECT_EQ(c.lastCutText, "one\ntwo");

  ASSERT_TRUE(WinOpenClipbrd(hab));
  WinEmptyClipbrd(hab);
  PVOID mem = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&mem, nullptr, 16, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE),
            (APIRET)NO_ERROR);
  strcpy((char *)mem, "x\r\ny\r\n");
  ASSERT_TRUE(WinSetClipbrdData(hab, (uintptr_t)mem, CF_TEXT, CFI_POINTER));
  WinCloseClipbrd(hab);
  ASSERT_TRUE(readCut());
  EXPECT_EQ(c.lastCutText, "x\ny\n");
  WinTerminate(hab);
}

// Modifiers a client leaves pressed are up once the last client has gone, and the hooks are removed.
TEST_F(EndToEnd, ModifiersUpAfterTheLastClientLeaves) {
  {
    RfbTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(HooksInstalled());
    c.KeyEvent(0xFFE1, true);  // Shift_L
    c.KeyEvent(0xFFE3, true);  // Control_L
    c.KeyEvent(0xFFE9, true);  // Alt_L
    ASSERT_TRUE(WaitFor([] { return (WinGetKeyState(HWND_DESKTOP, VK_ALT) & 0x8000) != 0; }));
  }
  // The server lets go of the desktop before its thread has ended: wait for the end of the thread.
  ASSERT_TRUE(WaitFor([&] { return server->Desktop() == nullptr; }));
  EXPECT_TRUE(WaitFor([] { return !HooksInstalled(); }));
  for (LONG vk : {VK_SHIFT, VK_CTRL, VK_ALT})
    EXPECT_TRUE(WaitFor([vk] { return !(WinGetKeyState(HWND_DESKTOP, vk) & 0x8000); })) << vk;
  // The mapper's own Ctrl and Alt flags stay set: release them for the next tests.
  InjectKey(0, 0xFFE3, FALSE);
  InjectKey(0, 0xFFE9, FALSE);
}

}  // namespace
