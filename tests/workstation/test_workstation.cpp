// The demo desktop on a headless workstation: the tray protocol end to end with a service window like the
// server's, the clock, the editor and the text session by keyboard, dragging a window.
#include "workstation.h"

#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include "pmkernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Desktop : public ::testing::Test {
protected:
  void SetUp() override {
    Os2EmuSetConfig("OS2_SCREEN", "1024x768x32");
    ASSERT_TRUE(workstation::StartDemoDesktop(&d_));
    ASSERT_TRUE(Os2EmuWaitIdle(5000, 50));
  }
  void TearDown() override {
    workstation::StopDemoDesktop();
    Os2EmuStop();
  }
  static void Click(LONG x, LONG y, ULONG button = 1) {
    Os2EmuPointerMove(x, y);
    Os2EmuButton(button, TRUE);
    Os2EmuButton(button, FALSE);
    Os2EmuWaitIdle(3000, 20);
  }
  static POINTL Centre(HWND hwnd) {
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    POINTL p{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return p;
  }
  static void Type(const char *text) {
    for (const char *c = text; *c; ++c) {
      if (*c == '\n') {
        Os2EmuKey(0x1C, VK_NEWLINE, '\r', FALSE);
        Os2EmuKey(0x1C, VK_NEWLINE, '\r', TRUE);
      } else if (*c == '\b') {
        Os2EmuKey(0x0E, VK_BACKSPACE, 8, FALSE);
        Os2EmuKey(0x0E, VK_BACKSPACE, 8, TRUE);
      } else {
        Os2EmuKey(0x1E, 0, USHORT(*c), FALSE);
        Os2EmuKey(0x1E, 0, USHORT(*c), TRUE);
      }
    }
    Os2EmuWaitIdle(3000, 20);
  }
  // Pixels of a screen rectangle (PM coordinates) as 0x00RRGGBB.
  static std::vector<LONG> Pels(const RECTL &r) {
    std::vector<LONG> v;
    for (LONG y = r.yBottom; y < r.yTop; ++y)
      for (LONG x = r.xLeft; x < r.xRight; ++x)
        v.push_back(Os2GfxQueryPel(x, y));
    return v;
  }
  static RECTL ScreenRect(HWND hwnd) {
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    POINTL p[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, p, 2);
    return RECTL{p[0].x, p[0].y, p[1].x, p[1].y};
  }
  workstation::DemoDesktop d_;
};

// A window like the server's service window: an invisible frame with a title bar and an icon, on its own
// thread, that finds the tray by DDE and records what the tray posts back.
class ServiceWindow {
public:
  ServiceWindow() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, 5s, [&] { return client_ != 0 || failed_; });
  }
  ~ServiceWindow() {
    if (hmq_)
      WinPostQueueMsg(hmq_, WM_QUIT, MPVOID, MPVOID);
    thread_.join();
  }
  HWND client() const { return client_; }
  HWND tray() {
    std::lock_guard<std::mutex> lk(m_);
    return tray_;
  }
  bool WaitFor(ULONG msg, std::chrono::milliseconds t = 3s) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, t, [&] { return std::count(seen_.begin(), seen_.end(), msg) > 0; });
  }

private:
  static MRESULT EXPENTRY Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    ServiceWindow *self = instance_;
    if (msg == WM_DDE_INITIATEACK) {
      std::lock_guard<std::mutex> lk(self->m_);
      self->tray_ = HWNDFROMMP(mp1);
      if (self->tray_)
        WinPostMsg(self->tray_, workstation::kTrayAddIcon, MPFROMHWND(hwnd), MPVOID);
      self->seen_.push_back(msg);
      self->cv_.notify_all();
      return MRFROMLONG(TRUE);
    }
    if (msg == workstation::kTrayDoubleClick || msg == workstation::kTrayButton2Click) {
      std::lock_guard<std::mutex> lk(self->m_);
      self->seen_.push_back(msg);
      self->cv_.notify_all();
      return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
  void Run() {
    HAB hab = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab, 0);
    instance_ = this;
    WinRegisterClass(hab, "Test.Service", Proc, 0, 4);
    ULONG fl = FCF_TITLEBAR;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Test.Service", "", 0, NULLHANDLE, 0, &client);
    if (frame)
      WinSetWindowText(frame, "ORVEX: 127.0.0.1");
    if (frame) {
      WinSendMsg(frame, WM_SETICON, MPFROMLONG(WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE)), MPVOID);
      WinDdeInitiate(client, "SystrayServer", "TRAY", nullptr);
    }
    {
      std::lock_guard<std::mutex> lk(m_);
      client_ = client;
      failed_ = !frame;
    }
    cv_.notify_all();
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
      WinDispatchMsg(hab, &q);
    if (frame)
      WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab);
  }
  static ServiceWindow *instance_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  HMQ hmq_ = 0;
  HWND client_ = 0, tray_ = 0;
  bool failed_ = false;
  std::vector<ULONG> seen_;
};
ServiceWindow *ServiceWindow::instance_ = nullptr;

bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds t = 3s) {
  auto until = std::chrono::steady_clock::now() + t;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(Desktop, TrayAnswersDdeShowsTheIconAndReportsClicks) {
  RECTL trayArea = ScreenRect(d_.tray);
  std::vector<LONG> emptyTray = Pels(trayArea);
  ServiceWindow svc;
  ASSERT_NE(svc.client(), 0u);
  ASSERT_TRUE(svc.WaitFor(WM_DDE_INITIATEACK));
  EXPECT_EQ(svc.tray(), d_.tray);
  ASSERT_TRUE(WaitUntil([&] { return workstation::TrayIcons() == std::vector<HWND>{svc.client()}; }));
  Os2EmuWaitIdle(3000, 20);
  EXPECT_NE(Pels(trayArea), emptyTray); // the icon is drawn
  EXPECT_EQ(workstation::TrayTitle(), "ORVEX: 127.0.0.1");

  RECTL icon;
  ASSERT_TRUE(workstation::TrayIconRect(svc.client(), &icon));
  LONG x = (icon.xLeft + icon.xRight) / 2, y = (icon.yBottom + icon.yTop) / 2;
  Click(x, y, 2);
  EXPECT_TRUE(svc.WaitFor(workstation::kTrayButton2Click));
  Click(x, y);
  Click(x, y);
  EXPECT_TRUE(svc.WaitFor(workstation::kTrayDoubleClick));

  // A changed icon is fetched again and drawn; a removed one disappears.
  const std::vector<LONG> firstIcon = Pels(trayArea);
  HWND frame = WinQueryWindow(svc.client(), QW_PARENT);
  WinSendMsg(frame, WM_SETICON, MPFROMLONG(WinQuerySysPointer(HWND_DESKTOP, SPTR_ICONERROR, FALSE)), MPVOID);
  EXPECT_TRUE(WinPostMsg(d_.tray, workstation::kTrayIconChanged, MPFROMHWND(svc.client()), MPVOID));
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<LONG> now = Pels(trayArea);
    return now != firstIcon && now != emptyTray;
  }));
  EXPECT_TRUE(WinPostMsg(d_.tray, workstation::kTrayRemoveIcon, MPFROMHWND(svc.client()), MPVOID));
  ASSERT_TRUE(WaitUntil([&] { return workstation::TrayIcons().empty(); }));
  Os2EmuWaitIdle(3000, 20);
  EXPECT_EQ(Pels(trayArea), emptyTray);
}

TEST_F(Desktop, TrayRefusesWhatIsNotAWindowAndForgetsWindowsThatGoAway) {
  EXPECT_TRUE(WinPostMsg(d_.tray, workstation::kTrayAddIcon, MPFROMHWND(0x7777), MPVOID));
  Os2EmuWaitIdle(3000, 20);
  EXPECT_TRUE(workstation::TrayIcons().empty());
  HWND gone;
  {
    ServiceWindow svc;
    gone = svc.client();
    ASSERT_TRUE(WaitUntil([&] { return workstation::TrayIcons().size() == 1; }));
  }
  EXPECT_FALSE(WinIsWindow(0, gone));
  EXPECT_TRUE(WaitUntil([&] { return workstation::TrayIcons().empty(); }, 6s));
}

TEST_F(Desktop, ClockRepaintsEverySecond) {
  std::string first = workstation::ClockText();
  ASSERT_EQ(first.size(), 8u);
  RECTL area = ScreenRect(d_.clockClient);
  std::vector<LONG> before = Pels(area);
  ASSERT_TRUE(WaitUntil([&] { return workstation::ClockText() != first; }, 3s));
  Os2EmuWaitIdle(3000, 20);
  EXPECT_NE(Pels(area), before);
}

TEST_F(Desktop, EditorShowsTypedText) {
  RECTL area = ScreenRect(d_.editorClient);
  std::vector<LONG> before = Pels(area);
  POINTL c = Centre(d_.editorClient);
  Click(c.x, c.y);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), d_.editorClient);
  Type("Hello\nworld!\b");
  EXPECT_EQ(workstation::EditorText(), "Hello\nworld");
  EXPECT_NE(Pels(area), before);
}

TEST_F(Desktop, TextSessionIsAWindowedVioProcessThatEchoesKeys) {
  char cls[32] = "";
  WinQueryClassName(d_.textClient, sizeof(cls), cls);
  EXPECT_STREQ(cls, "Shield");
  PID pid = 0;
  TID tid = 0;
  ASSERT_TRUE(WinQueryWindowProcess(d_.textClient, &pid, &tid));
  EXPECT_EQ(pid, d_.textPid);
  auto proc = pmkernel::FindProcess(pid);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->type, ULONG(PT_WINDOWABLEVIO));
  auto clock = pmkernel::FindProcess(d_.clockPid);
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->type, ULONG(PT_PM));

  POINTL c = Centre(d_.textClient);
  Click(c.x, c.y);
  Type("dir\n");
  EXPECT_EQ(workstation::TextSessionText(), "[C:\\]dir\n[C:\\]");
}

// Control characters reach the text session both from its own keyboard (WM_CHAR: Ctrl and the plain
// character) and as a text session's key message (WM_VIOCHAR: the character itself); they are kept as
// received and shown as ^X, Ctrl-C breaking the line. Keys that make no character add nothing.
TEST_F(Desktop, TextSessionKeepsControlCharacters) {
  POINTL c = Centre(d_.textClient);
  Click(c.x, c.y);
  ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), d_.textClient);
  auto ctrlKey = [](USHORT scan, USHORT ch) {
    Os2EmuKey(0x1D, VK_CTRL, 0, FALSE);
    Os2EmuKey(scan, 0, ch, FALSE);
    Os2EmuKey(scan, 0, ch, TRUE);
    Os2EmuKey(0x1D, VK_CTRL, 0, TRUE);
  };
  // A text session's key message: flags, repeat 1 and scan code; the scan code and character.
  auto vioChar = [&](USHORT flags, UCHAR scan, UCHAR ch, USHORT high) {
    WinPostMsg(d_.textClient, WM_VIOCHAR, MPFROMLONG(flags | 1u << 16 | ULONG(scan) << 24),
               MPFROMLONG(ULONG(scan) << 8 | ch | ULONG(high) << 16));
  };
  struct Case {
    const char *what;
    std::function<void()> press;
    std::string controls, screen;
  } cases[] = {
      {"Ctrl-C from the keyboard", [&] { ctrlKey(0x2E, 'c'); }, "\x03", "[C:\\]^C\n[C:\\]"},
      {"Ctrl-[ from the keyboard", [&] { ctrlKey(0x1A, '['); }, "\x1b", "[C:\\]^["},
      {"Ctrl-C as WM_VIOCHAR", [&] { vioChar(KC_CTRL | KC_SCANCODE, 0x2E, 0x03, 0); }, "\x03", "[C:\\]^C\n[C:\\]"},
      {"Ctrl itself as WM_VIOCHAR", [&] { vioChar(KC_CTRL | KC_SCANCODE, 0x1D, 0, 7); }, "", "[C:\\]"},
      {"a released key as WM_VIOCHAR", [&] { vioChar(KC_KEYUP | KC_SCANCODE, 0x2E, 0x03, 0x40); }, "", "[C:\\]"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string kept = workstation::TextSessionControls(), shown = workstation::TextSessionText();
    // Typing a mark after the key shows that the key has been handled.
    k.press();
    Type("x\n");
    ASSERT_TRUE(WaitUntil([&] { return workstation::TextSessionText().size() > shown.size() + 2; }));
    EXPECT_EQ(workstation::TextSessionControls(), kept + k.controls);
    EXPECT_EQ(workstation::TextSessionText(), shown + k.screen.substr(5) + "x\n[C:\\]")
        << workstation::TextSessionText();
  }
}

TEST_F(Desktop, DraggingTheTitleBarMovesTheWindow) {
  SWP before;
  ASSERT_TRUE(WinQueryWindowPos(d_.dragFrame, &before));
  RECTL client = ScreenRect(d_.dragClient);
  std::vector<LONG> pattern = Pels(RECTL{client.xLeft, client.yBottom, client.xLeft + 40, client.yBottom + 40});
  // The title bar lies between the client's top and the frame's top edge.
  LONG x = before.x + before.cx / 2, y = (client.yTop + before.y + before.cy) / 2;
  Os2EmuPointerMove(x, y);
  Os2EmuButton(1, TRUE);
  Os2EmuWaitIdle(3000, 20);
  for (int i = 1; i <= 10; ++i) {
    Os2EmuPointerMove(x + 10 * i, y + 5 * i); // clear of the other windows
    Os2EmuWaitIdle(3000, 5);
  }
  Os2EmuButton(1, FALSE);
  Os2EmuWaitIdle(3000, 20);
  SWP after;
  ASSERT_TRUE(WinQueryWindowPos(d_.dragFrame, &after));
  // The frame follows the pointer (the exact end point is the frame's business) and its pixels move along.
  EXPECT_GT(after.x, before.x + 50);
  EXPECT_GT(after.y, before.y + 25);
  RECTL moved = ScreenRect(d_.dragClient);
  EXPECT_EQ(moved.xLeft - client.xLeft, after.x - before.x);
  EXPECT_EQ(Pels(RECTL{moved.xLeft, moved.yBottom, moved.xLeft + 40, moved.yBottom + 40}), pattern);
}

// The programs start at once and activate their frames from their own threads; however those activations
// cross, exactly the active frame has an active title bar, then and after a click into another one.
TEST_F(Desktop, OnlyTheActiveFrameHasAnActiveTitleBar) {
  const LONG activeTitle = WinQuerySysColor(HWND_DESKTOP, SYSCLR_ACTIVETITLE, 0);
  auto check = [&](const char *when) {
    ASSERT_TRUE(Os2EmuWaitIdle(5000, 50));
    HWND active = WinQueryActiveWindow(HWND_DESKTOP);
    int drawnActive = 0;
    for (HWND frame : {d_.clockFrame, d_.editorFrame, d_.dragFrame, d_.textFrame}) {
      POINTL p{3, 3}; // clear of the centred text
      WinMapWindowPoints(WinWindowFromID(frame, FID_TITLEBAR), HWND_DESKTOP, &p, 1);
      bool drawn = Os2GfxQueryPel(p.x, p.y) == activeTitle;
      EXPECT_EQ(drawn, frame == active) << when << ": frame " << frame;
      drawnActive += drawn;
    }
    EXPECT_EQ(drawnActive, 1) << when;
  };
  check("after start");
  POINTL p = Centre(d_.editorClient);
  Click(p.x, p.y);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), d_.editorFrame);
  check("after a click into the editor");
}

TEST(DemoDesktop, StopsAndStartsAgain) {
  workstation::DemoDesktop a, b;
  ASSERT_TRUE(workstation::StartDemoDesktop(&a));
  workstation::StopDemoDesktop();
  EXPECT_FALSE(WinIsWindow(0, a.tray));
  ASSERT_TRUE(workstation::StartDemoDesktop(&b));
  EXPECT_TRUE(WinIsWindow(0, b.tray));
  EXPECT_NE(b.trayPid, a.trayPid);
  workstation::StopDemoDesktop();
  Os2EmuStop();
}

} // namespace
