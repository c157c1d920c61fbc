// Exactly one frame is drawn active: its title bar in the active colours, every other one inactive, also
// when several programs (threads) change the activation at the same time.
#include "ctltest.h"

#include <memory>
#include <vector>

using namespace ctltest;

namespace {

const ULONG WM_USER_ACTIVATE_ME = WM_USER + 1;  // the frame's thread activates its own frame

MRESULT EXPENTRY PlainClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
    WinQueryWindowRect(hwnd, &r);
    WinFillRect(hps, &r, CLR_WHITE);
    WinEndPaint(hps);
    return 0;
  }
  if (msg == WM_USER_ACTIVATE_ME) {
    WinSetActiveWindow(HWND_DESKTOP, WinQueryWindow(hwnd, QW_PARENT));
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// One program: a thread with its queue and a standard frame that it activates when it appears.
struct App {
  std::thread thread;
  std::atomic<HWND> frame{0}, client{0};
  std::atomic<HMQ> queue{0};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> holding{false}, release{false};

  App(const char *title, LONG x, LONG y) {
    thread = std::thread([this, title, x, y] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 0);
      WinRegisterClass(hab, "Test.Plain", PlainClientProc, 0, 0);
      ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
      HWND c = 0;
      HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Test.Plain", title, 0, 0, 0, &c);
      WinSetWindowPos(f, HWND_TOP, x, y, 240, 160, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
      client = c;
      queue = hmq;
      frame = f;
      QMSG q;
      while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
        if (q.msg == WM_USER + 2) {  // destroy the frame now, keep the thread
          WinDestroyWindow(f);
          destroyed = true;
          continue;
        }
        if (q.msg == WM_USER + 3) {  // stop answering, as a busy program does, until released
          holding = true;
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          holding = false;
          continue;
        }
        WinDispatchMsg(hab, &q);
      }
      if (!destroyed) WinDestroyWindow(f);
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    });
  }
  ~App() {
    while (!queue) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    WinPostQueueMsg(queue, WM_QUIT, 0, 0);
    thread.join();
  }
};

LONG TitleColour(HWND frame) {
  HWND title = WinWindowFromID(frame, FID_TITLEBAR);
  POINTL p{3, 3};  // clear of the centred text and of the 3-D edge
  WinMapWindowPoints(title, HWND_DESKTOP, &p, 1);
  return Os2GfxQueryPel(p.x, p.y);
}

}  // namespace

class ActivationTest : public Workstation {
protected:
  void SetUp() override {
    Workstation::SetUp();
    activeTitle_ = WinQuerySysColor(HWND_DESKTOP, SYSCLR_ACTIVETITLE, 0);
    inactiveTitle_ = WinQuerySysColor(HWND_DESKTOP, SYSCLR_INACTIVETITLE, 0);
    ASSERT_NE(activeTitle_, inactiveTitle_);
  }
  // Starts the programs at once, so that their activations overlap.
  void StartApps(int n) {
    for (int i = 0; i < n; ++i) apps_.push_back(std::make_unique<App>("Frame", 10 + 260 * i, 300));
    for (auto &a : apps_) ASSERT_TRUE(WaitFor([&] { return a->frame != 0; }));
    Idle();
  }
  void TearDown() override {
    apps_.clear();
    Workstation::TearDown();
  }
  // Every live frame's title bar shows whether it is the active window; returns the number drawn active.
  int CheckTitleBars(const char *when) {
    Idle();
    HWND active = WinQueryActiveWindow(HWND_DESKTOP);
    int shown = 0;
    for (auto &a : apps_) {
      if (a->destroyed) continue;
      LONG c = TitleColour(a->frame);
      EXPECT_EQ(c, a->frame == active ? activeTitle_ : inactiveTitle_)
          << when << ": frame " << a->frame << ", active window " << active;
      shown += c == activeTitle_;
    }
    return shown;
  }
  // Waits for pred without waiting for the workstation to become idle (a held program keeps it busy).
  static bool Poll(const std::function<bool()> &pred) {
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }
  LONG activeTitle_ = 0, inactiveTitle_ = 0;
  std::vector<std::unique_ptr<App>> apps_;
};

TEST_F(ActivationTest, OnlyTheActiveFrameShowsAnActiveTitleBar) {
  StartApps(3);
  EXPECT_EQ(CheckTitleBars("after start"), 1);

  // by a click into a client, by a click on a title bar, by WinSetActiveWindow from another thread
  ClickOn(apps_[0]->client);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), apps_[0]->frame.load());
  EXPECT_EQ(CheckTitleBars("click into a client"), 1);

  ClickOn(WinWindowFromID(apps_[1]->frame, FID_TITLEBAR));
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), apps_[1]->frame.load());
  EXPECT_EQ(CheckTitleBars("click on a title bar"), 1);

  ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, apps_[2]->frame));
  EXPECT_EQ(CheckTitleBars("WinSetActiveWindow"), 1);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), apps_[2]->frame.load());
}

// Activations that cross: program 1 activates its frame but waits to tell the busy program 0 that it lost
// the activation; meanwhile program 2 takes the activation, telling program 1 first. Program 1's own
// activation message then arrives after it was deactivated, and must not leave two frames drawn active.
TEST_F(ActivationTest, CrossingActivationsLeaveOneActiveTitleBar) {
  StartApps(3);
  ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, apps_[0]->frame));
  Idle();
  WinPostQueueMsg(apps_[0]->queue, WM_USER + 3, 0, 0);
  ASSERT_TRUE(Poll([&] { return apps_[0]->holding.load(); }));
  WinPostMsg(apps_[1]->client, WM_USER_ACTIVATE_ME, 0, 0);
  ASSERT_TRUE(Poll([&] { return WinQueryActiveWindow(HWND_DESKTOP) == apps_[1]->frame; }));
  WinPostMsg(apps_[2]->client, WM_USER_ACTIVATE_ME, 0, 0);
  ASSERT_TRUE(Poll([&] { return WinQueryActiveWindow(HWND_DESKTOP) == apps_[2]->frame; }));
  apps_[0]->release = true;
  ASSERT_TRUE(Poll([&] { return !apps_[0]->holding.load(); }));
  // which of the two ends active is a matter of timing (program 1 passes its focus on when it resumes)
  EXPECT_EQ(CheckTitleBars("after crossing activations"), 1);
}

// A frame hidden while active loses the activation without a word; shown again after another frame has
// been activated, it is drawn inactive.
TEST_F(ActivationTest, AFrameHiddenWhileActiveComesBackInactive) {
  StartApps(2);
  ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, apps_[0]->frame));
  Idle();
  ASSERT_TRUE(WinShowWindow(apps_[0]->frame, FALSE));
  ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, apps_[1]->frame));
  Idle();
  ASSERT_TRUE(WinShowWindow(apps_[0]->frame, TRUE));
  EXPECT_EQ(CheckTitleBars("shown again"), 1);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), apps_[1]->frame.load());
}

// Destroying the active frame hands the activation on to one of the others, which is then drawn active;
// destroying the last leaves none.
TEST_F(ActivationTest, DestroyingTheActiveFrameActivatesAnother) {
  StartApps(3);
  ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, apps_[1]->frame));
  Idle();
  for (int left = 2; left >= 0; --left) {
    HWND active = WinQueryActiveWindow(HWND_DESKTOP);
    App *victim = nullptr;
    for (auto &a : apps_)
      if (a->frame == active) victim = a.get();
    ASSERT_NE(victim, nullptr);
    WinPostQueueMsg(victim->queue, WM_USER + 2, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return victim->destroyed.load(); }));
    HWND next = WinQueryActiveWindow(HWND_DESKTOP);
    EXPECT_EQ(next != 0, left > 0) << left << " frames left";
    EXPECT_NE(next, active);
    EXPECT_EQ(CheckTitleBars("after destroying the active frame"), left > 0 ? 1 : 0);
  }
}
