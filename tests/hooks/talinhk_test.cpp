// TALINHK loaded by name on a headless workstation: its reports reach a queue standing in for the desktop
// thread, and its playback reaches the windows of emulated programs.
#include <os2.h>

#include <gtest/gtest.h>

#include "desktop/pmfixture.h"

namespace {

using pmfix::App;
using pmfix::Queue;
using pmfix::Recorder;

typedef VOID(APIENTRY *SetPropsFn)(ULONG, ULONG, ULONG, ULONG, ULONG);
typedef VOID(APIENTRY *SetHMQFn)(HMQ);
typedef VOID(APIENTRY *UnSetHMQFn)(VOID);
typedef VOID(APIENTRY *MouseFn)(HAB, ULONG, LONG, LONG);
typedef VOID(APIENTRY *KeybFn)(HAB, UCHAR, UCHAR, ULONG);

template <typename T>
T As(PFN p) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(p));
}

const ULONG kDrawRect = 0xC101, kMouse = 0xC102, kDeferred = 0xC103;

class TalinHk : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pmfix::StartWorkstation(1024, 768, 32)); }

  void SetUp() override {
    char failed[260];
    ASSERT_EQ(DosLoadModule(failed, sizeof(failed), "TALINHK", &mod), (APIRET)NO_ERROR);
    PFN p[7];
    const char *names[7] = {"ZQ_SetHooksProps", "ZQ_InputHook",   "ZQ_SendMsgHook", "ZQ_SetHMQ",
                            "ZQ_UnSetHMQ",      "ZQ_mouse_event", "ZQ_keyb_event"};
    for (int i = 0; i < 7; i++) ASSERT_EQ(DosQueryProcAddr(mod, 0, names[i], &p[i]), (APIRET)NO_ERROR) << names[i];
    setProps = As<SetPropsFn>(p[0]);
    inputHook = p[1];
    sendHook = p[2];
    setHMQ = As<SetHMQFn>(p[3]);
    unSetHMQ = As<UnSetHMQFn>(p[4]);
    mouse = As<MouseFn>(p[5]);
    keyb = As<KeybFn>(p[6]);
    Recorder::Get().Clear();
  }
  void TearDown() override {
    Stop();
    DosFreeModule(mod);
  }

  void Start(BOOL useTimer, BOOL useDeferred) {
    setProps(kDrawRect, kMouse, kDeferred, useTimer, useDeferred);
    ASSERT_TRUE(WinSetHook(queue.hab, NULLHANDLE, HK_INPUT, inputHook, mod));
    ASSERT_TRUE(WinSetHook(queue.hab, NULLHANDLE, HK_SENDMSG, sendHook, mod));
    setHMQ(queue.hmq);
    started = true;
  }
  void Stop() {
    if (!started) return;
    unSetHMQ();
    WinReleaseHook(queue.hab, NULLHANDLE, HK_SENDMSG, sendHook, mod);
    WinReleaseHook(queue.hab, NULLHANDLE, HK_INPUT, inputHook, mod);
    started = false;
  }
  // DrawRect reports as (left, top, right, bottom).
  std::vector<std::vector<int>> Reports(int ms = 300) {
    std::vector<std::vector<int>> out;
    for (const QMSG &q : queue.Collect(kDrawRect, ms))
      out.push_back({(SHORT)SHORT1FROMMP(q.mp1), (SHORT)SHORT2FROMMP(q.mp1), (SHORT)SHORT1FROMMP(q.mp2),
                     (SHORT)SHORT2FROMMP(q.mp2)});
    return out;
  }
  static bool Has(const std::vector<std::vector<int>> &reports, std::vector<int> r) {
    for (auto &x : reports)
      if (x == r) return true;
    return false;
  }

  HMODULE mod = 0;
  SetPropsFn setProps;
  PFN inputHook, sendHook;
  SetHMQFn setHMQ;
  UnSetHMQFn unSetHMQ;
  MouseFn mouse;
  KeybFn keyb;
  Queue queue;
  bool started = false;
};

TEST_F(TalinHk, ExportsOnlyItsSevenNames) {
  PFN p;
  EXPECT_EQ(DosQueryProcAddr(mod, 0, "PlaybackProc", &p), (APIRET)ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(DosQueryProcAddr(mod, 0, "ZQ_Nothing", &p), (APIRET)ERROR_PROC_NOT_FOUND);
}

// A paint of the window (10, 20)-(110, 220) on a 768-row screen reports (10, 548)-(110, 748); in deferred
// mode the same report arrives once the window's own thread took the deferred message, which the program
// never sees.
TEST_F(TalinHk, PaintReportsTheUpdateRectangleDirectOrDeferred) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(10, 20, 100, 200);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  for (BOOL deferred : {FALSE, TRUE}) {
    Start(FALSE, deferred);
    app.Run([&] { return WinInvalidateRect(w, nullptr, FALSE); });
    auto r = Reports();
    EXPECT_TRUE(Has(r, {10, 548, 110, 748})) << "deferred " << deferred;
    Stop();
  }
  EXPECT_TRUE(Recorder::Get().Of(w, kDeferred).empty());
  app.Run([&] { return WinDestroyWindow(w); });
}

// Timer messages report only with use timer on; scrolling only at slider position and end of scroll.
TEST_F(TalinHk, TimerAndScrollReportsFollowTheirRules) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(0, 0, 50, 50);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  const std::vector<int> rect = {0, 718, 50, 768};
  struct Case {
    BOOL useTimer;
    ULONG msg;
    USHORT cmd;
    bool reported;
  } cases[] = {
      {FALSE, WM_TIMER, 0, false},
      {TRUE, WM_TIMER, 0, true},
      {TRUE, WM_VSCROLL, SB_SLIDERTRACK, false},
      {TRUE, WM_VSCROLL, SB_SLIDERPOSITION, true},
      {TRUE, WM_HSCROLL, SB_ENDSCROLL, true},
      {TRUE, WM_HSCROLL, SB_LINEUP, false},
      {TRUE, WM_CHAR, 0, true},
      {TRUE, WM_MOUSEMOVE + 0x100, 0, false},
  };
  for (const Case &c : cases) {
    Start(c.useTimer, FALSE);
    WinPostMsg(w, c.msg, 0, MPFROM2SHORT(0, c.cmd));
    EXPECT_EQ(Has(Reports(150), rect), c.reported) << std::hex << c.msg << " cmd " << c.cmd;
    Stop();
  }
  app.Run([&] { return WinDestroyWindow(w); });
}

// A post to a queue that is gone fails without harm; the next ZQ_SetHMQ reports again.
TEST_F(TalinHk, ReportingResumesAfterAFailedPost) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(0, 0, 50, 50);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  Start(TRUE, FALSE);
  HMQ gone = 0;
  std::thread([&] {
    Queue q;
    gone = q.hmq;
  }).join();  // a queue that no longer exists
  setHMQ(gone);
  WinPostMsg(w, WM_USER, 0, 0);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_USER));
  setHMQ(queue.hmq);
  WinPostMsg(w, WM_USER, 0, 0);
  EXPECT_FALSE(Reports(200).empty());
  app.Run([&] { return WinDestroyWindow(w); });
}

// Pointer movements post the Mouse message only when the pointer shape changed.
TEST_F(TalinHk, MouseMessageOnlyForANewPointerShape) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(0, 0, 200, 200);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  Start(FALSE, FALSE);
  Os2EmuPointerMove(10, 10);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  queue.Collect(kMouse, 100);  // the first movement reports the current shape
  Os2EmuPointerMove(20, 20);
  EXPECT_TRUE(queue.Collect(kMouse, 200).empty());
  const HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
  WinSetPointer(HWND_DESKTOP, wait);
  Os2EmuPointerMove(30, 30);
  Os2EmuPointerMove(40, 40);
  // The window's default processing sets the arrow again at each movement, which is a change too; the
  // first report carries the new shape.
  auto got = queue.Collect(kMouse, 300);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ((HPOINTER)LONGFROMMP(got[0].mp1), wait);
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  app.Run([&] { return WinDestroyWindow(w); });
}

// Flags 0x03 move and press button 1; 0x01 only moves; 0x06 (two buttons) only moves.
TEST_F(TalinHk, MouseEventPlaysOneButtonMessageAtMost) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(0, 0, 300, 300);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  Start(FALSE, FALSE);
  POINTL p;
  mouse(queue.hab, 0x01, 50, 60);
  ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 60);
  mouse(queue.hab, 0x06, 70, 80);
  ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
  EXPECT_EQ(p.x, 50);  // no move bit: the pointer stays
  mouse(queue.hab, 0x03, 100, 110);
  mouse(queue.hab, 0x04, 100, 110);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_BUTTON1UP));
  ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 110);
  auto down = Recorder::Get().Of(w, WM_BUTTON1DOWN);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(down[0].mp1), 100);
  EXPECT_EQ(SHORT2FROMMP(down[0].mp1), 110);
  EXPECT_TRUE(Recorder::Get().Of(w, WM_BUTTON2DOWN).empty());
  EXPECT_TRUE(Recorder::Get().Of(w, WM_BUTTON2UP).empty());
  app.Run([&] { return WinDestroyWindow(w); });
}

// Key playback to a PM program: the character, Shift-Tab as back-tab, nothing beyond F12.
TEST_F(TalinHk, KeyPlaybackToAPMProgram) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(0, 0, 100, 100);
  app.Run([&] { return WinSetFocus(HWND_DESKTOP, w); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  Start(FALSE, FALSE);

  keyb(queue.hab, 0, 'a', 0);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_CHAR));
  auto c = Recorder::Get().Of(w, WM_CHAR);
  EXPECT_EQ(LONGFROMMP(c[0].mp1), 0x1E010005u);
  EXPECT_EQ(LONGFROMMP(c[0].mp2), 0x61u);

  Recorder::Get().Clear();
  keyb(queue.hab, VK_SHIFT, 0, 0);
  keyb(queue.hab, VK_TAB, 0, 0);
  keyb(queue.hab, VK_TAB, 0, 1);
  keyb(queue.hab, VK_SHIFT, 0, 1);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_CHAR, 4));
  c = Recorder::Get().Of(w, WM_CHAR);
  EXPECT_EQ(SHORT1FROMMP(c[1].mp1) & (KC_SHIFT | KC_VIRTUALKEY), KC_SHIFT | KC_VIRTUALKEY);
  EXPECT_EQ(SHORT2FROMMP(c[1].mp2), VK_BACKTAB);
  EXPECT_TRUE(SHORT1FROMMP(c[2].mp1) & KC_KEYUP);
  EXPECT_FALSE(WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000);

  Recorder::Get().Clear();
  keyb(queue.hab, VK_F12 + 1, 0, 0);
  keyb(queue.hab, VK_F12, 0, 0);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_CHAR));
  c = Recorder::Get().Of(w, WM_CHAR);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(SHORT2FROMMP(c[0].mp2), VK_F12);
  EXPECT_EQ((LONGFROMMP(c[0].mp1) >> 24) & 0xFF, 0x58u);
  app.Run([&] { return WinDestroyWindow(w); });
}

// In a text session Ctrl-C arrives as character 0x03, with the scan code of c.
TEST_F(TalinHk, CtrlCharacterInATextSession) {
  App app(PROG_WINDOWABLEVIO, "TEXTAPP");
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(0, 0, 100, 100);
  app.Run([&] { return WinSetFocus(HWND_DESKTOP, w); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  Start(FALSE, FALSE);
  keyb(queue.hab, VK_CTRL, 0, 0);
  keyb(queue.hab, 0, 'c', 0);
  keyb(queue.hab, VK_CTRL, 0, 1);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_VIOCHAR, 3));
  auto v = Recorder::Get().Of(w, WM_VIOCHAR);
  EXPECT_EQ(LONGFROMMP(v[1].mp2) & 0xFF, 0x03u);
  EXPECT_EQ((LONGFROMMP(v[1].mp2) >> 8) & 0xFF, 0x2Eu);
  EXPECT_TRUE(SHORT1FROMMP(v[1].mp1) & KC_CTRL);
  EXPECT_EQ(SHORT2FROMMP(v[0].mp2), 7);  // a modifier key
  EXPECT_EQ(SHORT2FROMMP(v[2].mp2), 7 | 0x40);
  EXPECT_TRUE(Recorder::Get().Of(w, WM_CHAR).empty());
  app.Run([&] { return WinDestroyWindow(w); });
}

// Without ZQ_SetHMQ there is no playback semaphore: the pointer still moves, no button is played.
TEST_F(TalinHk, NoPlaybackBeforeTheQueueIsSet) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(0, 0, 300, 300);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  setProps(kDrawRect, kMouse, kDeferred, FALSE, FALSE);
  mouse(queue.hab, 0x03, 20, 30);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  POINTL p;
  ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
  EXPECT_EQ(p.x, 20);
  EXPECT_TRUE(Recorder::Get().Of(w, WM_BUTTON1DOWN).empty());
  app.Run([&] { return WinDestroyWindow(w); });
}

}  // namespace

namespace {

// Platform behaviour the server relies on: the desktop compares what a moved window uncovers, but not what
// a closed one leaves.

// Uncovering the desktop background comes with a paint of the desktop that the input hook sees, as on PM,
// where the desktop is a program like any other.
TEST_F(TalinHk, UncoveredDesktopBackgroundIsReported) {
  App app;
  ASSERT_TRUE(app.Ok());
  HWND w = app.MakeWindow(300, 300, 100, 100);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  Start(FALSE, FALSE);
  app.Run([&] { return WinDestroyWindow(w); });
  auto r = Reports(300);
  bool covered = false;
  for (auto &x : r) covered |= x[0] <= 300 && x[1] <= 368 && x[2] >= 400 && x[3] >= 468;
  EXPECT_TRUE(covered) << r.size() << " reports";
}

}  // namespace
