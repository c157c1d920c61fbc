// A headless workstation for the desktop and hook-library tests, and an emulated program (PM or text
// session) whose thread runs a message loop with recording windows; Run executes a function on that thread.
#ifndef TESTS_DESKTOP_PMFIXTURE_H
#define TESTS_DESKTOP_PMFIXTURE_H

#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wait.h"

namespace pmfix {

// (Re)starts the workstation with a screen of the given size and bit count.
inline bool StartWorkstation(int cx, int cy, int bits) {
  static std::string runtime;
  if (runtime.empty()) {
    char dir[] = "/tmp/orvdesk-test-XXXXXX";
    if (!mkdtemp(dir)) return false;
    runtime = dir;
  }
  Os2EmuStop();
  if (!Os2EmuSetConfig("OS2_RUNTIME", runtime.c_str())) return false;
  if (!Os2GfxConfigure(cx, cy, (ULONG)bits, "headless")) return false;
  return Os2EmuStart() != FALSE;
}

struct Seen {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1, mp2;
};

// Messages that windows of class "Rec" received.
class Recorder {
public:
  static Recorder &Get() {
    static Recorder r;
    return r;
  }
  void Add(const Seen &s) {
    std::lock_guard<std::mutex> l(mu);
    log.push_back(s);
  }
  std::vector<Seen> Of(HWND w, ULONG msg) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<Seen> out;
    for (const Seen &s : log)
      if ((!w || s.hwnd == w) && s.msg == msg) out.push_back(s);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu);
    log.clear();
  }
  // Waits until w received msg at least count times.
  bool Wait(HWND w, ULONG msg, size_t count = 1, int ms = 3000) {
    return orvtest::WaitFor([&] { return Of(w, msg).size() >= count; }, ms, 2);
  }

private:
  std::mutex mu;
  std::vector<Seen> log;
};

// Called for every message of a "Rec" window before its own handling; true when it handled the message.
inline std::function<bool(HWND, ULONG, MPARAM, MPARAM)> &RecHandler() {
  static std::function<bool(HWND, ULONG, MPARAM, MPARAM)> handler;
  return handler;
}

inline MRESULT EXPENTRY RecProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Recorder::Get().Add(Seen{hwnd, msg, mp1, mp2});
  if (RecHandler() && RecHandler()(hwnd, msg, mp1, mp2)) return 0;
  if (msg == WM_PAINT) {
    // Paints the window in its own colour (window word 0), so that captures can be checked.
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
    WinQueryWindowRect(hwnd, &r);
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    WinFillRect(hps, &r, (LONG)(uintptr_t)WinQueryWindowPtr(hwnd, 0));
    WinEndPaint(hps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// An emulated program with one thread that runs a message loop.
class App {
public:
  explicit App(ULONG type = PROG_PM, const char *name = "TESTAPP") {
    current() = this;
    pid = Os2EmuStartProcess(name, type, Main, 0, nullptr);
    orvtest::WaitFor([this] { return ready.load(); }, 2500);
  }
  ~App() {
    if (hmq) WinPostQueueMsg(hmq, WM_QUIT, 0, 0);
    LONG rc;
    Os2EmuWaitProcess(pid, 5000, &rc);
    current() = nullptr;
  }
  bool Ok() const { return pid != 0 && ready.load(); }

  // Runs f on the program's thread and returns its result.
  template <class F>
  auto Run(F f) -> decltype(f()) {
    using R = decltype(f());
    R result{};
    std::atomic<bool> done{false};
    std::function<void()> fn = [&] {
      result = f();
      done = true;
    };
    WinPostQueueMsg(hmq, kRun, &fn, 0);
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
  }

  // A visible top-level window of class "Rec" at (x, y) in PM coordinates, filled with colour.
  HWND MakeWindow(LONG x, LONG y, LONG cx, LONG cy, LONG colour = 0x00808080) {
    return Run([&] {
      HWND w = WinCreateWindow(HWND_DESKTOP, "Rec", "", WS_VISIBLE, x, y, cx, cy, NULLHANDLE, HWND_TOP, 1, nullptr,
                               nullptr);
      WinSetWindowPtr(w, 0, (PVOID)(uintptr_t)colour);
      WinInvalidateRect(w, nullptr, FALSE);
      return w;
    });
  }

  HAB hab = 0;
  HMQ hmq = 0;
  PID pid = 0;

private:
  static constexpr ULONG kRun = WM_USER + 0x7A1;
  static App *&current() {
    static App *app = nullptr;
    return app;
  }
  static int Main(int, char **) {
    App *self = current();
    self->hab = WinInitialize(0);
    self->hmq = WinCreateMsgQueue(self->hab, 0);
    WinRegisterClass(self->hab, "Rec", RecProc, CS_SIZEREDRAW, 8);
    self->ready = true;
    QMSG q;
    while (WinGetMsg(self->hab, &q, 0, 0, 0)) {
      if (!q.hwnd && q.msg == kRun) {
        (*(std::function<void()> *)q.mp1)();
        continue;
      }
      WinDispatchMsg(self->hab, &q);
    }
    WinDestroyMsgQueue(self->hmq);
    WinTerminate(self->hab);
    return 0;
  }
  std::atomic<bool> ready{false};
};

// A queue on the calling thread, standing in for the desktop thread's queue.
struct Queue {
  Queue() {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
  }
  ~Queue() {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  // Messages of number msg that arrive within ms (other messages are dropped).
  std::vector<QMSG> Collect(ULONG msg, int ms) {
    std::vector<QMSG> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    QMSG q;
    while (std::chrono::steady_clock::now() < end) {
      if (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
        if (q.msg == msg) out.push_back(q);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return out;
  }
  HAB hab;
  HMQ hmq;
};

}  // namespace pmfix

#endif
