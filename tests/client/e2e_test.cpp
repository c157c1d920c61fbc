// The whole engine on the emulated workstation with its demo desktop: the real server, desktop thread,
// TALINHK hooks and input playback, against the test client over loopback.
#include <gtest/gtest.h>
#include <os2emugfx.h>

#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "client/serverfixture.h"
#include "orvhooks.h"
#include "orvlog.h"
#include "refpixels.h"
#include "workstation.h"

using namespace srvtest;

namespace {

const int kW = 1024, kH = 768;

// The workstation with its main queue and the demo desktop.
class DemoWorkstation : public Workstation {
public:
  DemoWorkstation() : Workstation("1024x768x32", true) {}
  void SetUp() override {
    Workstation::SetUp();
    if (const char *level = getenv("SRVTEST_LOG")) {  // diagnostics: the server's log on stderr
      orvlog.SetMode(OrvLog::ModeStderr);
      orvlog.SetLevel(atoi(level));
    }
    ASSERT_TRUE(workstation::StartDemoDesktop(&demo));
  }
  void TearDown() override {
    workstation::StopDemoDesktop();
    Workstation::TearDown();
  }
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
int Mismatches(const RfbTestClient &c, const std::vector<rfb::Rect> &skip, rfb::Rect *where = nullptr) {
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
      if (memcmp(want, &c.decoder->frame[((size_t)y * kW + x) * bpp], bpp) != 0) {
        if (where && bad == 0) *where = rfb::Rect(x, y, x + 1, y + 1);
        if (where)
          *where = rfb::Rect(std::min(where->left, x), std::min(where->top, y), std::max(where->right, x + 1),
                             std::max(where->bottom, y + 1));
        bad++;
      }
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

// Windows of the test process, which is the server's program here, on a thread of their own: each
// records the key and button messages its client window gets. The first frame has a switch-list entry.
class Recorder {
public:
  struct Msg {
    HWND hwnd;
    ULONG msg, mp1, mp2;
  };
  struct Place {
    LONG x, y, cx, cy;  // PM coordinates of the frame
  };
  explicit Recorder(const std::vector<Place> &places) : places(places) {
    self = this;
    thread = std::thread([this] { Run(); });
    WaitFor([this] {
      std::lock_guard<std::mutex> l(m);
      return done;
    });
  }
  ~Recorder() {
    if (hmq) WinPostQueueMsg(hmq, WM_QUIT, MPVOID, MPVOID);
    thread.join();
    self = nullptr;
  }
  std::vector<Msg> Messages() {
    std::lock_guard<std::mutex> l(m);
    return seen;
  }
  bool Seen(const std::function<bool(const Msg &)> &pred) {
    for (const Msg &x : Messages())
      if (pred(x)) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(m);
    seen.clear();
  }
  std::vector<HWND> frames, clients;

private:
  static MRESULT EXPENTRY Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    const bool button = msg >= WM_BUTTON1DOWN && msg <= WM_BUTTON3DBLCLK;
    if (self && (msg == WM_CHAR || button)) {
      std::lock_guard<std::mutex> l(self->m);
      self->seen.push_back({hwnd, msg, (ULONG)LONGFROMMP(mp1), (ULONG)LONGFROMMP(mp2)});
    }
    if (msg == WM_BUTTON1DOWN) WinSetFocus(HWND_DESKTOP, hwnd);
    if (msg == WM_CHAR || button) return MRFROMLONG(TRUE);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
  void Run() {
    HAB hab = WinInitialize(0);
    HMQ q = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Test.Recorder", Proc, 0, 0);
    for (size_t i = 0; i < places.size(); i++) {
      ULONG fl = FCF_TITLEBAR | (i == 0 ? FCF_TASKLIST : 0);
      HWND client = 0;
      HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fl, "Test.Recorder", i == 0 ? "ORVEX" : "Other", 0,
                                      NULLHANDLE, 0, &client);
      const Place &p = places[i];
      WinSetWindowPos(frame, HWND_TOP, p.x, p.y, p.cx, p.cy, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ZORDER);
      frames.push_back(frame);
      clients.push_back(client);
    }
    {
      std::lock_guard<std::mutex> l(m);
      hmq = q;
      done = true;
    }
    QMSG qm;
    while (WinGetMsg(hab, &qm, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qm);
    for (HWND f : frames) WinDestroyWindow(f);
    WinDestroyMsgQueue(q);
    WinTerminate(hab);
  }
  static inline Recorder *self = nullptr;
  std::vector<Place> places;
  std::thread thread;
  std::mutex m;
  bool done = false;
  std::vector<Msg> seen;
  std::atomic<HMQ> hmq{0};
};

// The centre of a window in RFB coordinates.
rfb::Point Centre(HWND w) {
  const rfb::Rect r = RfbRect(w);
  return rfb::Point((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

bool KeyDown(LONG vk) { return (WinGetKeyState(HWND_DESKTOP, vk) & 0x8000) != 0; }

}  // namespace

class EndToEnd : public orvtest::LoopbackServerTest {
protected:
  // The whole screen, from the back buffer that the desktop keeps current.
  bool FullUpdate(RfbTestClient &c) {
    Os2EmuWaitIdle(1000, 20);
    return c.RequestFull(false) && c.ReadUpdate();
  }
  // Mismatches of a full update against the screen. On a loaded machine the demo programs may still be
  // painting when the update is taken, so a mismatch is retried a few times; a fault of the encoding or
  // of the copy shows on every try.
  int SettledMismatches(RfbTestClient &c) {
    int bad = -1;
    rfb::Rect where;
    for (int i = 0; i < 4 && bad != 0; i++) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (!FullUpdate(c)) return -1;
      bad = Mismatches(c, Unstable(), &where);
    }
    if (bad > 0)
      ADD_FAILURE() << bad << " pixels differ within " << where.left << "," << where.top << " - " << where.right
                    << "," << where.bottom;
    return bad;
  }
};

TEST_F(EndToEnd, UpdatesShowTheEmulatedScreenInEveryEncodingAndFormat) {
  const PixelFormat formats[] = {kClient32LE, kClient32BE, kClient16LE, kClient16BE, kClient8True};
  for (const PixelFormat &f : formats) {
    RfbTestClient c;
    ASSERT_TRUE(c.Connect(port) && c.Handshake());
    EXPECT_EQ(c.width, kW);
    EXPECT_EQ(c.height, kH);
    ASSERT_TRUE(c.SetPixelFormat(f));
    for (int32_t e : {0, 2, 4, 5, 16}) {
      ASSERT_TRUE(c.SetEncodings({e}));
      EXPECT_EQ(SettledMismatches(c), 0) << "bpp " << (int)f.bitsPerPixel << " encoding " << e;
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
  EXPECT_TRUE(WaitFor([&] { return workstation::EditorText() == before + "Hi 5!"; })) << workstation::EditorText();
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
  SWP home;
  WinQueryWindowPos(env->demo.dragFrame, &home);
  // The desktop notes the active window where it is in a timer pass (one a second); a move before that
  // pass comes as changed pixels, so the move is made to and fro until copies come.
  bool sawCopy = false, away = false;
  for (int round = 0; round < 15 && !sawCopy; round++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    away = !away;
    const rfb::Rect frame = RfbRect(env->demo.dragFrame);
    ASSERT_TRUE(c.RequestFull(true));
    ASSERT_TRUE(WinSetWindowPos(env->demo.dragFrame, HWND_TOP, home.x + (away ? 30 : 0), home.y - (away ? 20 : 0),
                                0, 0, SWP_MOVE));
    ASSERT_TRUE(WaitFor([&] { return RfbRect(env->demo.dragFrame) != frame; }));
    for (int i = 0; i < 6 && !sawCopy; i++) {
      ASSERT_TRUE(c.ReadUpdate());
      for (const auto &r : c.lastRects) sawCopy |= r.encoding == 1;
      ASSERT_TRUE(c.RequestFull(true));
    }
  }
  EXPECT_TRUE(sawCopy);
  // The framebuffer copy follows the move: the whole screen matches afterwards.
  ASSERT_TRUE(c.ReadUpdate());
  EXPECT_EQ(SettledMismatches(c), 0);
}

// A client that leaves in the middle of a drag lets go of the button: PM's button is up again and the
// next viewer's drag by the title bar moves the window, also while another client stays connected.
TEST_F(EndToEnd, AClientLeavingInTheMiddleOfADragLetsGoOfTheButton) {
  RfbTestClient stays;
  ASSERT_TRUE(stays.Connect(port) && stays.Handshake());
  SWP home;
  WinQueryWindowPos(env->demo.dragFrame, &home);
  WinSetWindowPos(env->demo.dragFrame, HWND_TOP, home.x, home.y, 0, 0, SWP_MOVE | SWP_ZORDER);
  Os2EmuWaitIdle(2000, 20);
  const rfb::Rect title = RfbRect(WinWindowFromID(env->demo.dragFrame, FID_TITLEBAR));
  const int gx = (title.left + title.right) / 2, gy = (title.top + title.bottom) / 2;
  auto dragBy = [&](RfbTestClient &c, int dx, int dy) {
    return c.PointerEvent(0, gx, gy) && c.PointerEvent(1, gx, gy) && c.PointerEvent(1, gx + dx / 2, gy + dy / 2) &&
           c.PointerEvent(1, gx + dx, gy + dy);
  };
  {
    RfbTestClient leaves;
    ASSERT_TRUE(leaves.Connect(port) && leaves.Handshake());
    const rfb::Rect before = RfbRect(env->demo.dragFrame);
    ASSERT_TRUE(dragBy(leaves, 30, 20));
    // Gone while the window follows the pointer.
    ASSERT_TRUE(WaitFor([&] { return RfbRect(env->demo.dragFrame) != before; }));
    ASSERT_TRUE(KeyDown(VK_BUTTON1));
  }
  EXPECT_TRUE(WaitFor([] { return !KeyDown(VK_BUTTON1); }));
  ASSERT_TRUE(WaitFor([&] { return server->CountAuthClients() == 1; }));
  Os2EmuWaitIdle(2000, 20);
  WinSetWindowPos(env->demo.dragFrame, HWND_TOP, home.x, home.y, 0, 0, SWP_MOVE | SWP_ZORDER);
  Os2EmuWaitIdle(2000, 20);
  // A second press on the title bar soon after the first would be a double click.
  std::this_thread::sleep_for(std::chrono::milliseconds(WinQuerySysValue(HWND_DESKTOP, SV_DBLCLKTIME) + 100));
  const rfb::Rect frame = RfbRect(env->demo.dragFrame);
  ASSERT_TRUE(dragBy(stays, 40, 30) && stays.PointerEvent(0, gx + 40, gy + 30));
  EXPECT_TRUE(WaitFor([&] { return RfbRect(env->demo.dragFrame) == frame.translate(rfb::Point(40, 30)); }))
      << "the window did not follow the next drag: from " << frame.left << "," << frame.top << " to "
      << RfbRect(env->demo.dragFrame).left << "," << RfbRect(env->demo.dragFrame).top;
  EXPECT_TRUE(WaitFor([] { return !KeyDown(VK_BUTTON1); }));
  WinSetWindowPos(env->demo.dragFrame, HWND_TOP, home.x, home.y, 0, 0, SWP_MOVE);
}

// Shift, Ctrl and Alt that a client leaves pressed stay down while another client is connected and are up
// in PM's key state once the last one has gone.
TEST_F(EndToEnd, ModifiersAreUpAfterTheLastClientLeaves) {
  RfbTestClient last;
  ASSERT_TRUE(last.Connect(port) && last.Handshake());
  {
    RfbTestClient c;
    ASSERT_TRUE(c.Connect(port) && c.Handshake());
    for (uint32_t keysym : {0xFFE1u, 0xFFE3u, 0xFFE9u}) ASSERT_TRUE(c.KeyEvent(keysym, true));  // Shift, Ctrl, Alt
    // All played back before the client leaves.
    ASSERT_TRUE(WaitFor([] { return KeyDown(VK_SHIFT) && KeyDown(VK_CTRL) && KeyDown(VK_ALT); }));
  }
  ASSERT_TRUE(WaitFor([&] { return server->CountAuthClients() == 1; }));
  EXPECT_TRUE(KeyDown(VK_SHIFT) && KeyDown(VK_CTRL) && KeyDown(VK_ALT));
  ASSERT_NE(server->Desktop(), nullptr);
  last.Close();
  ASSERT_TRUE(WaitFor([&] { return server->Desktop() == nullptr; }));
  // The desktop thread releases them as it ends, which may be a moment after it was detached.
  for (LONG vk : {VK_SHIFT, VK_CTRL, VK_ALT}) EXPECT_TRUE(WaitFor([vk] { return !KeyDown(vk); })) << vk;
  // The keyboard mapper follows Ctrl and Alt of every client, beyond the desktop: let go of them, so that
  // a later Delete is not taken for Ctrl-Alt-Del.
  RfbTestClient tidy;
  ASSERT_TRUE(tidy.Connect(port) && tidy.Handshake());
  ASSERT_TRUE(tidy.KeyEvent(0xFFE3, false) && tidy.KeyEvent(0xFFE9, false));
  // The connection plays all its messages before it ends.
  tidy.Close();
  ASSERT_TRUE(WaitFor([&] { return server->Desktop() == nullptr; }));
}

// Ctrl-C typed by the client reaches the text session as the control character 0x03.
TEST_F(EndToEnd, CtrlCReachesTheTextSessionAs0x03) {
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port) && c.Handshake());
  const rfb::Point p = Centre(env->demo.textClient);
  ASSERT_TRUE(c.PointerEvent(0, p.x, p.y) && c.PointerEvent(1, p.x, p.y) && c.PointerEvent(0, p.x, p.y));
  ASSERT_TRUE(WaitFor([] { return WinQueryFocus(HWND_DESKTOP) == env->demo.textClient; }));
  const std::string before = workstation::TextSessionControls();
  ASSERT_TRUE(c.KeyEvent(0xFFE3, true));  // Control_L
  ASSERT_TRUE(c.KeyEvent('c', true));
  ASSERT_TRUE(c.KeyEvent('c', false));
  ASSERT_TRUE(c.KeyEvent(0xFFE3, false));
  EXPECT_TRUE(WaitFor([&] { return workstation::TextSessionControls() == before + "\x03"; }))
      << workstation::TextSessionControls().size();
  EXPECT_TRUE(WaitFor([] { return !KeyDown(VK_CTRL); }));
  EXPECT_NE(workstation::TextSessionText().find("^C"), std::string::npos) << workstation::TextSessionText();
}

// Ctrl-Alt-Del from the client is not played back: Delete never reaches the focus window, and the server's
// program (the switch-list entry of this process) comes to the front instead.
TEST_F(EndToEnd, CtrlAltDelSwitchesToTheServerInsteadOfPlayingBack) {
  Recorder rec({{650, 230, 300, 100}, {650, 20, 300, 200}});  // clear of the demo windows
  ASSERT_EQ(rec.frames.size(), 2u);
  const HWND own = rec.frames[0], other = rec.clients[1];
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port) && c.Handshake());
  const rfb::Point p = Centre(other);
  ASSERT_TRUE(c.PointerEvent(0, p.x, p.y) && c.PointerEvent(1, p.x, p.y) && c.PointerEvent(0, p.x, p.y));
  ASSERT_TRUE(WaitFor([&] { return WinQueryFocus(HWND_DESKTOP) == other; }));
  ASSERT_NE(WinQueryActiveWindow(HWND_DESKTOP), own);
  for (auto k : std::vector<std::pair<uint32_t, bool>>{
           {0xFFE3, true}, {0xFFE9, true}, {0xFFFF, true}, {0xFFFF, false}, {0xFFE9, false}, {0xFFE3, false}})
    ASSERT_TRUE(c.KeyEvent(k.first, k.second));
  EXPECT_TRUE(WaitFor([&] { return WinQueryActiveWindow(HWND_DESKTOP) == own; }));
  ASSERT_TRUE(WaitFor([] { return !KeyDown(VK_CTRL) && !KeyDown(VK_ALT); }));
  // A mark typed into the other window again: what was played before it has been handled by then.
  ASSERT_TRUE(c.PointerEvent(1, p.x, p.y) && c.PointerEvent(0, p.x, p.y));
  ASSERT_TRUE(WaitFor([&] { return WinQueryFocus(HWND_DESKTOP) == other; }));
  ASSERT_TRUE(c.KeyEvent('x', true) && c.KeyEvent('x', false));
  ASSERT_TRUE(WaitFor([&] {
    return rec.Seen([](const Recorder::Msg &m) { return m.msg == WM_CHAR && (m.mp2 & 0xFFFF) == 'x'; });
  }));
  const bool deletePressed = rec.Seen([](const Recorder::Msg &m) {
    return m.msg == WM_CHAR && (m.mp1 & KC_VIRTUALKEY) && !(m.mp1 & KC_KEYUP) && (m.mp2 >> 16) == VK_DELETE;
  });
  EXPECT_FALSE(deletePressed);
  EXPECT_TRUE(rec.Seen([&](const Recorder::Msg &m) {
    return m.hwnd == other && m.msg == WM_CHAR && (m.mp2 >> 16) == VK_CTRL;
  }));  // the modifiers themselves are played back
}

// With PM's buttons swapped (SV_SWAPBUTTON), the client's left button reaches the window under the pointer
// as PM button 2 and its right button as button 1, at the point clicked; the middle one is button 3.
TEST_F(EndToEnd, SwappedButtonsReachTheWindowUnderThePointer) {
  Recorder rec({{650, 20, 300, 200}});
  ASSERT_EQ(rec.clients.size(), 1u);
  const HWND target = rec.clients[0];
  struct Restore {
    ~Restore() { WinSetSysValue(HWND_DESKTOP, SV_SWAPBUTTON, FALSE); }
  } restore;
  ASSERT_TRUE(WinSetSysValue(HWND_DESKTOP, SV_SWAPBUTTON, TRUE));
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port) && c.Handshake());
  const rfb::Rect area = RfbRect(target);
  const struct {
    uint8_t mask;
    ULONG down, up;
  } cases[] = {
      {1, WM_BUTTON2DOWN, WM_BUTTON2UP}, {4, WM_BUTTON1DOWN, WM_BUTTON1UP}, {2, WM_BUTTON3DOWN, WM_BUTTON3UP}};
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE((int)k.mask);
    // A different point each time, so that no press counts as a double click.
    const int x = area.left + 30 + 60 * n, y = area.top + 40 + 30 * n;
    n++;
    POINTL pm{x, kH - y};
    ASSERT_EQ(WinWindowFromPoint(HWND_DESKTOP, &pm, TRUE), target);
    rec.Clear();
    ASSERT_TRUE(c.PointerEvent(0, x, y) && c.PointerEvent(k.mask, x, y) && c.PointerEvent(0, x, y));
    ASSERT_TRUE(WaitFor([&] { return rec.Seen([&](const Recorder::Msg &m) { return m.msg == k.up; }); }));
    std::vector<ULONG> got;
    for (const Recorder::Msg &m : rec.Messages()) {
      got.push_back(m.msg == k.down + 2 ? k.down : m.msg);  // a double click is a press too
      EXPECT_EQ(m.hwnd, target);
      // The point in the window's own coordinates.
      EXPECT_EQ((SHORT)(m.mp1 & 0xFFFF), x - area.left);
      EXPECT_EQ((SHORT)(m.mp1 >> 16), area.bottom - y);  // PM is given H - y
    }
    EXPECT_EQ(got, (std::vector<ULONG>{k.down, k.up}));
  }
}

// The pointer shape as PM defines it, read from its AND and XOR masks (1 bit a pixel, AND mask in the upper
// half): size, hot spot counted from the top as the picture places it, a mask bit for every pixel that is
// not transparent, and the colour (black, white; inverting pixels shown black).
struct PMCursor {
  int w = 0, h = 0, hotX = 0, hotY = 0;
  std::vector<bool> mask;
  std::vector<uint32_t> rgb;
};

PMCursor ReadPMCursor(HPOINTER ptr) {
  PMCursor c;
  POINTERINFO info = {};
  if (!WinQueryPointerInfo(ptr, &info)) return c;
  BITMAPINFOHEADER2 header = {};
  header.cbFix = sizeof(header);
  if (!GpiQueryBitmapInfoHeader(info.hbmPointer, &header)) return c;
  const int w = (int)header.cx, h2 = (int)header.cy, h = h2 / 2;
  HDC dc = DevOpenDC(env->hab, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
  SIZEL page = {0, 0};
  HPS ps = GpiCreatePS(env->hab, dc, &page, PU_PELS | GPIA_ASSOC);
  GpiSetBitmap(ps, info.hbmPointer);
  struct {
    BITMAPINFOHEADER2 h;
    RGB2 colours[2];
  } bmi = {};
  bmi.h.cbFix = sizeof(bmi.h);
  bmi.h.cx = (ULONG)w;
  bmi.h.cy = (ULONG)h2;
  bmi.h.cPlanes = 1;
  bmi.h.cBitCount = 1;
  const int stride = (w + 31) / 32 * 4;
  std::vector<uint8_t> bits((size_t)stride * h2);
  const LONG got = GpiQueryBitmapBits(ps, 0, h2, bits.data(), (PBITMAPINFO2)&bmi);
  GpiSetBitmap(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  DevCloseDC(dc);
  if (got != h2) return c;
  auto bit = [&](int x, int line) { return (bits[(size_t)line * stride + x / 8] >> (7 - x % 8)) & 1; };
  c.w = w;
  c.h = h;
  c.hotX = (int)info.xHotspot;
  c.hotY = std::min(h - (int)info.yHotspot, h - 1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int line = h - 1 - y;  // scan lines count from the bottom; XOR mask below, AND mask above
      const int andBit = bit(x, line + h), xorBit = bit(x, line);
      c.mask.push_back(!(andBit && !xorBit));
      c.rgb.push_back(!andBit && xorBit ? 0xFFFFFF : 0x000000);
    }
  return c;
}

// The last rich-cursor rectangle the client got, checked against the PM shape: size, hot spot, the mask as
// (w + 7) / 8 bytes a row, most significant bit first, and every masked pixel in the client's format.
void ExpectCursor(const RfbTestClient &c, const PMCursor &want) {
  ASSERT_GT(want.w, 0);
  EXPECT_EQ(c.cursor.w, want.w);
  EXPECT_EQ(c.cursor.h, want.h);
  EXPECT_EQ(c.cursor.hotX, want.hotX);
  EXPECT_EQ(c.cursor.hotY, want.hotY);
  const int rowBytes = (want.w + 7) / 8, bpp = c.format.bitsPerPixel / 8;
  ASSERT_EQ(c.cursor.mask.size(), (size_t)rowBytes * want.h);
  ASSERT_EQ(c.cursor.pixels.size(), (size_t)want.w * want.h * bpp);
  static const uint32_t palette[256] = {0};
  int wrongMask = 0, wrongPixel = 0;
  for (int y = 0; y < want.h; y++)
    for (int x = 0; x < want.w; x++) {
      const size_t i = (size_t)y * want.w + x;
      const bool m = (c.cursor.mask[(size_t)y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
      wrongMask += m != want.mask[i];
      if (!want.mask[i]) continue;
      uint8_t px[4] = {0};
      ReferencePixel(kLocal32, palette, c.format, want.rgb[i], px);
      wrongPixel += memcmp(px, &c.cursor.pixels[i * bpp], bpp) != 0;
    }
  EXPECT_EQ(wrongMask, 0);
  EXPECT_EQ(wrongPixel, 0);
}

// Reads updates until the check holds.
bool ReadUntil(RfbTestClient &c, const std::function<bool()> &ok) {
  for (int i = 0; i < 40 && !ok(); i++) {
    if (!c.RequestFull(true)) return false;
    RfbTestClient::MessageType t;
    do t = c.ReadMessage();
    while (t != RfbTestClient::MsgUpdate && t != RfbTestClient::MsgNone);
    if (t == RfbTestClient::MsgNone) return false;
  }
  return ok();
}

// A client that lists the rich cursor gets the shape with its first update and after each change or new
// pixel format, the position when the pointer moves without its input, and a picture without the pointer.
// A client that does not gets the pointer drawn into its picture from its first update on, following the
// shape the screen shows.
TEST_F(EndToEnd, PointerShapesGoToClientsThatDrawThemAndAreDrawnForTheOthers) {
  Os2EmuPointerMove(600, 300);
  ASSERT_TRUE(WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE)));
  const PMCursor arrow = ReadPMCursor(WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  const PMCursor sizing = ReadPMCursor(WinQuerySysPointer(HWND_DESKTOP, SPTR_SIZEWE, FALSE));
  Os2EmuWaitIdle(2000, 20);

  RfbTestClient rich;
  ASSERT_TRUE(rich.Connect(port) && rich.Handshake());
  ASSERT_TRUE(rich.SetPixelFormat(kClient32LE));
  ASSERT_TRUE(rich.SetEncodings({-239, -232, 0}));
  ASSERT_TRUE(rich.RequestFull(false));
  ASSERT_TRUE(rich.ReadUpdate());
  ASSERT_EQ(rich.cursor.count, 1);
  ExpectCursor(rich, arrow);
  EXPECT_EQ(Mismatches(rich, {RfbRect(env->demo.clockFrame)}), 0) << "the pointer is not in the picture";

  RfbTestClient drawn;
  ASSERT_TRUE(drawn.Connect(port) && drawn.Handshake());
  ASSERT_TRUE(drawn.SetPixelFormat(kClient32LE));
  ASSERT_TRUE(drawn.RequestFull(false));
  ASSERT_TRUE(drawn.ReadUpdate());
  EXPECT_EQ(drawn.cursor.count, 0);
  // The first update shows the arrow where the pointer is.
  auto drawnMismatches = [&drawn](const PMCursor &shape) {
    POINTL p;
    WinQueryPointerPos(HWND_DESKTOP, &p);
    const int left = p.x - shape.hotX, top = kH - p.y - shape.hotY;
    int bad = 0;
    for (int y = 0; y < shape.h; y++)
      for (int x = 0; x < shape.w; x++)
        if (shape.mask[(size_t)y * shape.w + x] &&
            (drawn.PixelAt(left + x, top + y) & 0xFFFFFF) != shape.rgb[(size_t)y * shape.w + x])
          bad++;
    return bad;
  };
  EXPECT_EQ(drawnMismatches(arrow), 0);

  // A program sets the sizing pointer (as a frame does on its border): both clients follow.
  ASSERT_TRUE(WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_SIZEWE, FALSE)));
  EXPECT_TRUE(ReadUntil(rich, [&] { return rich.cursor.count >= 2; }));
  ExpectCursor(rich, sizing);
  EXPECT_TRUE(ReadUntil(drawn, [&] { return drawnMismatches(sizing) == 0; }));

  // A new pixel format brings the shape again, in that format.
  ASSERT_TRUE(rich.SetPixelFormat(kClient16LE));
  const int before = rich.cursor.count;
  EXPECT_TRUE(ReadUntil(rich, [&] { return rich.cursor.count > before; }));
  ExpectCursor(rich, sizing);

  // The workstation's own mouse moves the pointer: the position goes to the client that asked for it.
  Os2EmuPointerMove(620, 310);
  EXPECT_TRUE(ReadUntil(rich, [&] { return rich.pointerX == 620 && rich.pointerY == kH - 310; }));
  ASSERT_TRUE(WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE)));
}

// Pixels of a client in the screen's own 16-bit format that differ from the screen, outside the areas given.
int RawMismatches16(const RfbTestClient &c, const std::vector<rfb::Rect> &skip) {
  OS2SCREENINFO info;
  Os2GfxLockScreen();
  const bool ok = Os2GfxQueryScreen(&info) && info.cBitCount == 16 && info.cx == c.width && info.cy == c.height;
  int bad = ok ? 0 : -1;
  for (int y = 0; ok && y < info.cy; y++)
    for (int x = 0; x < info.cx; x++) {
      bool skipped = false;
      for (const rfb::Rect &r : skip)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) skipped = true;
      if (skipped) continue;
      const uint8_t *screen = info.pbBits + (size_t)(info.cy - 1 - y) * info.cbStride + x * 2;
      if (memcmp(screen, &c.decoder->frame[((size_t)y * info.cx + x) * 2], 2) != 0) bad++;
    }
  Os2GfxUnlockScreen();
  return bad;
}

// A change of screen mode from 1024 x 768 x 32 to 800 x 600 x 16: a client that listed the desktop-size
// pseudo-encoding gets the new size as the first rectangle of its next update, then the whole new screen;
// a client that did not is disconnected.
TEST_F(EndToEnd, ScreenModeChangeReachesAClientThatTakesANewSize) {
  RfbTestClient sized, plain;
  ASSERT_TRUE(sized.Connect(port) && sized.Handshake());
  ASSERT_TRUE(plain.Connect(port) && plain.Handshake());
  ASSERT_TRUE(sized.SetPixelFormat(kClient16LE));
  ASSERT_TRUE(sized.SetEncodings({-223, 0}));
  ASSERT_TRUE(sized.RequestFull(false) && sized.ReadUpdate());
  ASSERT_TRUE(plain.RequestFull(false) && plain.ReadUpdate());
  ASSERT_TRUE(sized.RequestFull(true));

  ASSERT_TRUE(Os2EmuSetScreenMode(800, 600, 16));
  // Until the desktop thread has seen the new mode, updates of the old screen may still come (the
  // programs repaint at once); each lies within the old framebuffer and is followed by the new size.
  for (int updates = 0;; updates++) {
    RfbTestClient::MessageType t;
    do t = sized.ReadMessage();
    while (t != RfbTestClient::MsgUpdate && t != RfbTestClient::MsgNone);
    ASSERT_EQ(t, RfbTestClient::MsgUpdate);
    ASSERT_FALSE(sized.lastRects.empty());
    if (sized.lastRects[0].encoding == -223) break;
    ASSERT_LT(updates, 20) << "no new size";
    for (const RfbTestClient::Rect &r : sized.lastRects)
      ASSERT_TRUE(r.x + r.w <= kW && r.y + r.h <= kH) << "an old-size update beyond the old screen";
    ASSERT_TRUE(sized.RequestFull(true));
  }
  const RfbTestClient::Rect first = sized.lastRects[0];
  EXPECT_EQ(first.encoding, -223);
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 0);
  EXPECT_EQ(first.w, 800);
  EXPECT_EQ(first.h, 600);
  EXPECT_EQ(sized.width, 800);
  EXPECT_EQ(sized.height, 600);
  // The rest of that update covers the whole new framebuffer.
  rfb::Region covered;
  for (size_t i = 1; i < sized.lastRects.size(); i++) {
    const RfbTestClient::Rect &r = sized.lastRects[i];
    covered = covered.Union(rfb::Region(rfb::Rect(r.x, r.y, r.x + r.w, r.y + r.h)));
  }
  EXPECT_TRUE(rfb::Region(rfb::Rect(0, 0, 800, 600)).Subtract(covered).IsEmpty());
  EXPECT_TRUE(plain.WaitClosed(5000)) << "a client without the desktop size cannot follow";

  // Once the programs have repainted, a full update equals the new screen (the clock and the pointer,
  // drawn in, aside).
  // A non-incremental request has the whole screen compared again; the incremental ones that follow keep
  // a request waiting, so that the desktop captures and the changes come.
  Os2EmuWaitIdle(2000, 20);
  ASSERT_TRUE(sized.RequestFull(false) && sized.ReadUpdate());
  sized.SetTimeout(1000);
  int bad = -1;
  for (int i = 0; i < 8 && bad != 0; i++) {
    ASSERT_TRUE(sized.RequestFull(true));
    RfbTestClient::MessageType m;
    do m = sized.ReadMessage();
    while (m != RfbTestClient::MsgUpdate && m != RfbTestClient::MsgNone);
    POINTL p;
    WinQueryPointerPos(HWND_DESKTOP, &p);
    bad = RawMismatches16(sized, {rfb::Rect(p.x - 40, 600 - p.y - 40, p.x + 40, 600 - p.y + 40),
                                  rfb::Rect(RfbRect(env->demo.clockFrame)).translate(rfb::Point(0, -168))});
  }
  EXPECT_EQ(bad, 0);

  // Back to the old mode from outside: the mode in the runtime directory's "screen-mode", then SIGUSR1.
  char runtime[512];
  ASSERT_TRUE(Os2EmuQueryConfig("OS2_RUNTIME", runtime, sizeof runtime));
  const std::string modeFile = std::string(runtime) + "/screen-mode";
  FILE *f = fopen(modeFile.c_str(), "w");
  ASSERT_NE(f, nullptr) << modeFile;
  fprintf(f, "%dx%dx32\n", kW, kH);
  fclose(f);
  raise(SIGUSR1);
  EXPECT_TRUE(WaitFor([] { return WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) == kW; }));
  remove(modeFile.c_str());
  if (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) != kW) {
    ASSERT_TRUE(Os2EmuSetScreenMode(kW, kH, 32));
  }
  Os2EmuWaitIdle(3000, 20);
}
