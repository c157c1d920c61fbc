// Queues and messages: posting and sending across threads, retrieval order and filters, WM_QUIT, timers.
#include "wmtest.h"

using namespace wmtest;

namespace {

struct MainQueue {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  MainQueue() { RegisterRec(hab); }
  ~MainQueue() {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
};

}  // namespace

TEST(WinMsg, PostedMessagesArriveInOrderOnTheOwningThreadAndQuitEndsTheLoop) {
  MainQueue mq;
  std::vector<ULONG> got;
  std::promise<HMQ> queue;
  std::thread t([&] {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    queue.set_value(hmq);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) got.push_back(q.msg);
    got.push_back(q.msg);  // the WM_QUIT that ended the loop
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  });
  HMQ other = queue.get_future().get();
  for (ULONG m = WM_USER + 1; m <= WM_USER + 5; m++) ASSERT_TRUE(WinPostQueueMsg(other, m, 0, 0));
  ASSERT_TRUE(WinPostQueueMsg(other, WM_QUIT, 0, 0));
  t.join();
  EXPECT_EQ(got, (std::vector<ULONG>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_USER + 5, WM_QUIT}));
  // The queue is gone with its thread: posting to it fails.
  EXPECT_FALSE(WinPostQueueMsg(other, WM_USER, 0, 0));
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(mq.hab)), PMERR_INVALID_HMQ);
}

// A sent message waits for the owner; while it waits the sender answers what is sent back to it.
TEST(WinMsg, SendAcrossThreadsReturnsTheResultAndServesNestedSends) {
  MainQueue mq;
  UiThread ui;
  HWND mine = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  ASSERT_TRUE(mine);
  Recorder::Get().SetHandler(mine, [](HWND, ULONG msg, MPARAM mp1, MPARAM, bool *h) -> MRESULT {
    if (msg != WM_USER + 2) return nullptr;
    *h = true;
    return (MRESULT)(uintptr_t)(LONGFROMMP(mp1) * 10);
  });
  HWND theirs = ui.Run(
      [] { return WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 2, nullptr, nullptr); });
  ASSERT_TRUE(theirs);
  std::thread::id ownerThread;
  Recorder::Get().SetHandler(theirs, [&](HWND, ULONG msg, MPARAM mp1, MPARAM, bool *h) -> MRESULT {
    if (msg != WM_USER + 1) return nullptr;
    *h = true;
    ownerThread = std::this_thread::get_id();
    ULONG back = LONGFROMMR(WinSendMsg(mine, WM_USER + 2, mp1, 0));  // nested send to the waiting sender
    return (MRESULT)(uintptr_t)(back + 1);
  });
  MRESULT r = WinSendMsg(theirs, WM_USER + 1, (MPARAM)7, 0);
  EXPECT_EQ(LONGFROMMR(r), 71u);
  EXPECT_NE(ownerThread, std::this_thread::get_id());
  ui.Run([&] { return WinDestroyWindow(theirs); });
  WinDestroyWindow(mine);
}

TEST(WinMsg, WaitMsgWakesForAPostFromAnotherThreadAndPeekHonoursFilters) {
  MainQueue mq;
  HWND a = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  HWND b = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 2, nullptr, nullptr);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WinPostMsg(a, WM_USER + 1, 0, 0);
    WinPostMsg(b, WM_USER + 9, 0, 0);
  });
  EXPECT_TRUE(WinWaitMsg(mq.hab, WM_USER + 9, WM_USER + 9));
  t.join();
  QMSG q;
  // Window filter: only b's message; range filter: nothing in that range for a.
  EXPECT_FALSE(WinPeekMsg(mq.hab, &q, a, WM_USER + 5, WM_USER + 10, PM_REMOVE));
  ASSERT_TRUE(WinPeekMsg(mq.hab, &q, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(q.msg, WM_USER + 9u);
  ASSERT_TRUE(WinPeekMsg(mq.hab, &q, b, 0, 0, PM_REMOVE));
  ASSERT_TRUE(WinPeekMsg(mq.hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.hwnd, a);
  EXPECT_EQ(q.msg, WM_USER + 1u);
  EXPECT_FALSE(WinPeekMsg(mq.hab, &q, 0, 0, 0, PM_REMOVE));
  WinDestroyWindow(a);
  WinDestroyWindow(b);
}

TEST(WinMsg, TimersDeliverWmTimerUntilStoppedAndAfterPostedMessages) {
  MainQueue mq;
  HWND w = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  ASSERT_TRUE(WinStartTimer(mq.hab, w, 5, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  WinPostMsg(w, WM_USER, 0, 0);
  QMSG q;
  ASSERT_TRUE(WinGetMsg(mq.hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)WM_USER);  // posted messages come before a due timer
  ASSERT_TRUE(WinGetMsg(mq.hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)WM_TIMER);
  EXPECT_EQ(SHORT1FROMMP(q.mp1), 5);
  EXPECT_EQ(q.hwnd, w);
  EXPECT_TRUE(WinStopTimer(mq.hab, w, 5));
  EXPECT_FALSE(WinStopTimer(mq.hab, w, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(WinPeekMsg(mq.hab, &q, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  // A timer without a window gets its own identifier and goes to the thread's queue.
  ULONG id = WinStartTimer(mq.hab, 0, 0, 10);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WinGetMsg(mq.hab, &q, 0, WM_TIMER, WM_TIMER));
  EXPECT_EQ(q.hwnd, 0u);
  EXPECT_EQ(LONGFROMMP(q.mp1), id);
  WinStopTimer(mq.hab, 0, id);
  WinDestroyWindow(w);
}

TEST(WinMsg, AFullQueueRefusesPostsInsteadOfGrowing) {
  MainQueue mq;
  int accepted = 0;
  for (int i = 0; i < 10000; i++)
    if (WinPostQueueMsg(mq.hmq, WM_USER, 0, 0))
      accepted++;
    else
      break;
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, 10000);
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(mq.hab)), PMERR_QUEUE_FULL);
  PumpAll(mq.hab);
  EXPECT_TRUE(WinPostQueueMsg(mq.hmq, WM_USER, 0, 0));
  PumpAll(mq.hab);
}

TEST(WinMsg, ThreadWithoutQueueCannotCreateWindowsButCanPostAndSend) {
  MainQueue mq;
  HWND w = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  Recorder::Get().SetHandler(w, [](HWND, ULONG msg, MPARAM, MPARAM, bool *h) -> MRESULT {
    *h = msg == WM_USER + 3;
    return (MRESULT)42;
  });
  std::atomic<ULONG> sent{0};
  std::atomic<bool> created{true};
  std::thread t([&] {
    created = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr) != 0;
    WinPostMsg(w, WM_USER + 4, 0, 0);
    sent = LONGFROMMR(WinSendMsg(w, WM_USER + 3, 0, 0));
  });
  ASSERT_TRUE(PumpUntil(mq.hab, [&] { return sent.load() != 0; }));
  t.join();
  EXPECT_FALSE(created.load());
  EXPECT_EQ(sent.load(), 42u);
  PumpAll(mq.hab);
  EXPECT_EQ(Recorder::Get().Of(w, WM_USER + 4).size(), 1u);
  WinDestroyWindow(w);
}

TEST(WinMsg, WmCloseByDefaultEndsTheMessageLoop) {
  MainQueue mq;
  HWND w = WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  WinPostMsg(w, WM_CLOSE, 0, 0);
  QMSG q;
  int loops = 0;
  while (WinGetMsg(mq.hab, &q, 0, 0, 0) && loops++ < 10) WinDispatchMsg(mq.hab, &q);
  EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
  WinDestroyWindow(w);
}

TEST(WinMsg, IdleWaitSeesOtherQueuesDrain) {
  UiThread ui;
  HWND w = ui.Run(
      [] { return WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr); });
  for (int i = 0; i < 50; i++) WinPostMsg(w, WM_USER + 20, 0, 0);
  EXPECT_TRUE(Os2EmuWaitIdle(3000, 50));
  EXPECT_EQ(Recorder::Get().Of(w, WM_USER + 20).size(), 50u);
  ui.Run([&] { return WinDestroyWindow(w); });
}

// A sender never hangs on a thread that ends without taking its message.
TEST(WinMsg, SendToAThreadThatEndsWithoutAnsweringReturnsZero) {
  std::promise<HWND> made;
  std::thread t([&] {
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    RegisterRec(hab);
    made.set_value(WinCreateWindow(HWND_OBJECT, "Rec", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // ends here: the queue goes with the thread, unanswered
  });
  HWND w = made.get_future().get();
  EXPECT_EQ(WinSendMsg(w, WM_USER + 1, 0, 0), nullptr);
  t.join();
  EXPECT_FALSE(WinIsWindow(0, w));
  EXPECT_TRUE(Recorder::Get().Of(w, WM_USER + 1).empty());
}
