// Shared pieces of the window-manager tests: a headless workstation per test process, a recording window
// class, and a thread that runs a PM message loop.
#ifndef TESTS_PLATFORM_WIN_WMTEST_H
#define TESTS_PLATFORM_WIN_WMTEST_H

#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace wmtest {

struct Msg {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1, mp2;
  TID tid;
};

// Messages seen by windows of class "Rec", in order, with handlers per window that may answer them.
class Recorder {
public:
  static Recorder &Get() {
    static Recorder r;
    return r;
  }
  void Add(const Msg &m) {
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back(m);
    cv_.notify_all();
  }
  std::vector<Msg> Of(HWND hwnd, ULONG msg) {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Msg> out;
    for (const Msg &m : log_)
      if ((!hwnd || m.hwnd == hwnd) && m.msg == msg) out.push_back(m);
    return out;
  }
  // Waits until `hwnd` has seen `msg` at least `count` times.
  bool Wait(HWND hwnd, ULONG msg, size_t count = 1, int ms = 3000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] {
      size_t n = 0;
      for (const Msg &m : log_)
        if ((!hwnd || m.hwnd == hwnd) && m.msg == msg) n++;
      return n >= count;
    });
  }
  // The messages a window saw, in order, keeping only those listed.
  std::vector<ULONG> Sequence(HWND hwnd, const std::vector<ULONG> &only) {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<ULONG> out;
    for (const Msg &m : log_)
      if (m.hwnd == hwnd && std::find(only.begin(), only.end(), m.msg) != only.end()) out.push_back(m.msg);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu_);
    log_.clear();
  }
  using Handler = std::function<MRESULT(HWND, ULONG, MPARAM, MPARAM, bool *handled)>;
  void SetHandler(HWND hwnd, Handler h) {
    std::lock_guard<std::mutex> l(mu_);
    handlers_[hwnd] = std::move(h);
  }
  Handler HandlerOf(HWND hwnd) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = handlers_.find(hwnd);
    return it == handlers_.end() ? Handler() : it->second;
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Msg> log_;
  std::map<HWND, Handler> handlers_;
};

inline MRESULT EXPENTRY RecProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Recorder::Get().Add(Msg{hwnd, msg, mp1, mp2, (TID)std::hash<std::thread::id>()(std::this_thread::get_id())});
  if (auto h = Recorder::Get().HandlerOf(hwnd)) {
    bool handled = false;
    MRESULT r = h(hwnd, msg, mp1, mp2, &handled);
    if (handled) return r;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

inline void RegisterRec(HAB hab) { ASSERT_TRUE(WinRegisterClass(hab, "Rec", RecProc, 0, 16)); }

// A thread with its own anchor block and queue running a message loop; Run() executes a function on it
// (by a posted request) and returns its result.
class UiThread {
public:
  UiThread() {
    std::promise<void> ready;
    auto f = ready.get_future();
    t_ = std::thread([this, &ready] {
      hab_ = WinInitialize(0);
      hmq_ = WinCreateMsgQueue(hab_, 0);
      RegisterRec(hab_);
      ready.set_value();
      QMSG q;
      while (WinGetMsg(hab_, &q, 0, 0, 0)) {
        if (!q.hwnd && q.msg == kRun) {
          auto *fn = (std::function<void()> *)q.mp1;
          (*fn)();
          continue;
        }
        WinDispatchMsg(hab_, &q);
      }
      WinDestroyMsgQueue(hmq_);
      WinTerminate(hab_);
    });
    f.wait();
  }
  ~UiThread() {
    WinPostQueueMsg(hmq_, WM_QUIT, 0, 0);
    t_.join();
  }
  template <class F>
  auto Run(F f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> p;
    auto fut = p.get_future();
    std::function<void()> fn = [&] { Set(p, f); };
    WinPostQueueMsg(hmq_, kRun, &fn, 0);
    return fut.get();
  }
  HMQ hmq() const { return hmq_; }
  HAB hab() const { return hab_; }

private:
  static constexpr ULONG kRun = WM_USER + 0x777;
  template <class R, class F>
  static void Set(std::promise<R> &p, F &f) {
    p.set_value(f());
  }
  template <class F>
  static void Set(std::promise<void> &p, F &f) {
    f();
    p.set_value();
  }
  std::thread t_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

// Starts a small headless workstation once per test process.
class Workstation : public ::testing::Environment {
public:
  void SetUp() override {
    char dir[] = "/tmp/plwin-test-XXXXXX";
    const char *given = getenv("PLWIN_TEST_RUNTIME");  // a peer process joins its parent's runtime dir
    if (given) {
      runtime_ = given;
    } else {
      ASSERT_NE(mkdtemp(dir), nullptr);
      runtime_ = dir;
    }
    ASSERT_TRUE(Os2EmuSetConfig("OS2_RUNTIME", runtime_.c_str()));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", "320x240x32"));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", "headless"));
    ASSERT_TRUE(Os2EmuStart());
  }
  void TearDown() override { Os2EmuStop(); }
  std::string runtime_;
};

// Every call that takes a window handle refuses h (stale, never issued, or of another workstation).
inline void ExpectEveryCallRefuses(HAB hab, HWND h) {
  SCOPED_TRACE(h);
  RECTL r;
  SWP swp;
  POINTL p = {0, 0};
  char buf[8];
  EXPECT_FALSE(WinIsWindow(hab, h));
  EXPECT_EQ(WinSendMsg(h, WM_USER, 0, 0), nullptr);
  EXPECT_FALSE(WinQueryWindowRect(h, &r));
  EXPECT_FALSE(WinQueryWindowPos(h, &swp));
  EXPECT_FALSE(WinSetWindowPos(h, HWND_TOP, 0, 0, 1, 1, SWP_MOVE | SWP_SIZE));
  EXPECT_FALSE(WinMapWindowPoints(h, HWND_DESKTOP, &p, 1));
  EXPECT_FALSE(WinSetWindowULong(h, 0, 1));
  EXPECT_EQ(WinQueryWindowPtr(h, 0), nullptr);
  EXPECT_EQ(WinQueryClassName(h, sizeof(buf), buf), 0);
  EXPECT_EQ(WinQueryWindowText(h, sizeof(buf), buf), 0);
  EXPECT_FALSE(WinSetWindowText(h, "x"));
  EXPECT_FALSE(WinIsWindowVisible(h));
  EXPECT_FALSE(WinShowWindow(h, TRUE));
  EXPECT_FALSE(WinEnableWindow(h, TRUE));
  EXPECT_FALSE(WinInvalidateRect(h, nullptr, TRUE));
  EXPECT_EQ(WinBeginPaint(h, 0, &r), 0u);
  EXPECT_FALSE(WinDestroyWindow(h));
  EXPECT_EQ(WinStartTimer(hab, h, 1, 100), 0u);
  EXPECT_EQ(WinSubclassWindow(h, RecProc), nullptr);
  EXPECT_EQ(WinQueryWindow(h, QW_PARENT), 0u);
  EXPECT_FALSE(WinSetParent(h, HWND_DESKTOP, FALSE));
  EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, h));
  EXPECT_FALSE(WinSetActiveWindow(HWND_DESKTOP, h));
  EXPECT_FALSE(WinSetCapture(HWND_DESKTOP, h));
  PID pid;
  TID tid;
  EXPECT_FALSE(WinQueryWindowProcess(h, &pid, &tid));
}

// Pumps the calling thread's queue until pred holds or ms pass.
inline bool PumpUntil(HAB hab, std::function<bool()> pred, int ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  QMSG q;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
      WinDispatchMsg(hab, &q);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void PumpAll(HAB hab) {
  QMSG q;
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
}

}  // namespace wmtest

#endif
