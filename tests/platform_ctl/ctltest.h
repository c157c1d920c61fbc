// Fixture for the control tests: a headless workstation, a PM program thread and hardware input.
#ifndef TESTS_PLATFORM_CTL_CTLTEST_H
#define TESTS_PLATFORM_CTL_CTLTEST_H

#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace ctltest {

class Workstation : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Os2GfxConfigure(800, 600, 32, "headless"));
    ASSERT_TRUE(Os2EmuStart());
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, NULLHANDLE);
  }
  void TearDown() override {
    if (program_.joinable()) {
      if (programQueue_) WinPostQueueMsg(programQueue_, WM_QUIT, 0, 0);
      program_.join();
    }
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    Os2EmuStop();
  }

  // Runs body on a thread of its own with a queue, as a PM program would; the thread ends when body
  // returns. The body usually ends with a message loop (Loop()).
  void StartProgram(std::function<void(HAB)> body) {
    std::atomic<bool> ready{false};
    program_ = std::thread([this, body, &ready] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 0);
      programQueue_ = hmq;
      ready = true;
      body(hab);
      programQueue_ = 0;
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  static void Loop(HAB hab) {
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);
  }

  // Lets the workstation finish what it has to do (messages, painting); the test thread pumps its own
  // queue meanwhile for windows it owns.
  void Idle() {
    for (int i = 0; i < 500; ++i) {
      QMSG q;
      while (WinPeekMsg(hab_, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab_, &q);
      if (Os2EmuWaitIdle(20, 20)) {
        if (!WinPeekMsg(hab_, &q, NULLHANDLE, 0, 0, PM_NOREMOVE)) return;
      }
    }
    ADD_FAILURE() << "workstation did not become idle";
  }

  // ---- input --------------------------------------------------------------------------------------------
  void Move(LONG x, LONG y) {
    Os2EmuPointerMove(x, y);
    Idle();
  }
  void Press(int b = 1) {
    Os2EmuButton(b, TRUE);
    Idle();
  }
  void Release(int b = 1) {
    Os2EmuButton(b, FALSE);
    Idle();
  }
  void Click(LONG x, LONG y) {
    Move(x, y);
    Press();
    Release();
  }
  // The centre of a window in screen coordinates.
  static POINTL Centre(HWND hwnd) {
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    POINTL p{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return p;
  }
  void ClickOn(HWND hwnd) {
    POINTL p = Centre(hwnd);
    Click(p.x, p.y);
  }
  void Key(USHORT scan, USHORT vk, USHORT ch) {
    Os2EmuKey(scan, vk, ch, FALSE);
    Os2EmuKey(scan, vk, ch, TRUE);
    Idle();
  }
  void Tab() { Key(0x0f, VK_TAB, 0); }
  void Enter() { Key(0x1c, VK_NEWLINE, '\r'); }
  void Escape() { Key(0x01, VK_ESC, 0x1b); }
  void Space() { Key(0x39, VK_SPACE, ' '); }
  void Down() { Key(0x50, VK_DOWN, 0); }
  void Type(const std::string &s) {
    for (char c : s) Key(0, 0, (USHORT)(unsigned char)c);
  }
  void Hold(USHORT vk, bool down) {
    USHORT scan = vk == VK_ALT ? 0x38 : vk == VK_CTRL ? 0x1d : vk == VK_SHIFT ? 0x2a : 0;
    Os2EmuKey(scan, vk, 0, down ? FALSE : TRUE);
    Idle();
  }

  // Waits (pumping) until pred holds; false after about 5 s.
  bool WaitFor(const std::function<bool()> &pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      Idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  static std::string Text(HWND hwnd) {
    char buf[512] = {0};
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  std::thread program_;
  std::atomic<HMQ> programQueue_{0};
};

}  // namespace ctltest

#endif
