// Os2EmuWaitIdle: what holds the workstation busy and what does not. Threads with queues that do other
// work, periodic timers and a message still being handled.
#include "wmtest.h"

using namespace wmtest;

namespace {

// A thread with a PM queue that runs `setup` and then blocks outside PM until released; then it destroys
// the windows that setup listed and its queue.
class Worker {
public:
  using Setup = std::function<void(HAB, HMQ, std::vector<HWND> &)>;
  explicit Worker(Setup setup) {
    std::promise<void> ready;
    auto f = ready.get_future();
    t_ = std::thread([this, setup, &ready] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 0);
      WinRegisterClass(hab, "Rec", RecProc, 0, 16);
      std::vector<HWND> windows;
      setup(hab, hmq, windows);
      ready.set_value();
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [this] { return released_; });
      }
      for (HWND w : windows) WinDestroyWindow(w);
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    });
    f.wait();
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> l(mu_);
      released_ = true;
    }
    cv_.notify_all();
    t_.join();
  }

private:
  std::thread t_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

HWND MakeRec(HWND parent, ULONG style) {
  return WinCreateWindow(parent, "Rec", "", style, 0, 0, 20, 20, 0, HWND_TOP, 1, nullptr, nullptr);
}

}  // namespace

// A thread blocked outside PM counts only when it owns windows or is still on a message it took; a queue
// without windows (a connection thread on its socket) has nothing pending.
TEST(WaitIdle, ThreadsBusyOutsidePm) {
  struct Case {
    const char *name;
    Worker::Setup setup;
    bool idle;
  } cases[] = {
      {"queue, no window", [](HAB, HMQ, std::vector<HWND> &) {}, true},
      {"an object window", [](HAB, HMQ, std::vector<HWND> &w) { w.push_back(MakeRec(HWND_OBJECT, 0)); }, false},
      {"a visible window, painted",
       [](HAB hab, HMQ, std::vector<HWND> &w) {
         w.push_back(MakeRec(HWND_DESKTOP, WS_VISIBLE));
         PumpAll(hab);
       },
       false},
      // A modal loop run by a thread that otherwise has no window (the shape of a query dialog on a
      // connection thread): its window handled the last message and went; the thread is free again.
      {"a loop that ended with its window",
       [](HAB hab, HMQ, std::vector<HWND> &) {
         HWND w = MakeRec(HWND_OBJECT, 0);
         WinPostMsg(w, WM_USER, 0, 0);
         QMSG q;
         if (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
         WinDestroyWindow(w);
       },
       true},
      // A message taken from the queue and not yet handled: the thread is still at work on it.
      {"a message taken, not handled",
       [](HAB hab, HMQ hmq, std::vector<HWND> &) {
         WinPostQueueMsg(hmq, WM_USER, 0, 0);
         QMSG q;
         WinGetMsg(hab, &q, 0, 0, 0);
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Os2EmuWaitIdle(5000, 0));
    {
      Worker worker(c.setup);
      EXPECT_EQ(Os2EmuWaitIdle(c.idle ? 5000 : 300, 0), c.idle ? TRUE : FALSE);
    }
    EXPECT_TRUE(Os2EmuWaitIdle(5000, 0));  // the thread and its windows are gone
  }
}

// A periodic timer holds idle back only while its next expiry is within msQuiet.
TEST(WaitIdle, PeriodicTimers) {
  struct Case {
    ULONG period, quiet, timeout;
    bool idle;
  } cases[] = {{1000, 100, 5000, true}, {60000, 1000, 5000, true}, {50, 100, 400, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period << " quiet " << c.quiet);
    UiThread ui;
    HWND w = ui.Run([&] {
      HWND h = MakeRec(HWND_DESKTOP, WS_VISIBLE);
      WinStartTimer(ui.hab(), h, 1, c.period);
      return h;
    });
    ASSERT_NE(w, 0u);
    EXPECT_EQ(Os2EmuWaitIdle(c.timeout, c.quiet), c.idle ? TRUE : FALSE);
    if (c.period <= 1000) {
      EXPECT_TRUE(Recorder::Get().Wait(w, WM_TIMER));  // the timer does run meanwhile
    }
    ui.Run([&] { return WinDestroyWindow(w); });
  }
}
