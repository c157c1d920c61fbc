// Message queues: posting, sending across threads (the sender handles messages sent to itself while it
// waits), retrieval in PM's order (sent, posted and input, paint, timer), and the calls of the input and
// send-message hooks.
#include "wm.h"
#include "pmgpiint.h"

#include <algorithm>
#include <cstring>

namespace pmwin {

thread_local std::map<HMODULE, int> tHookCalls;  // this thread's share of g.hookCalls (hooks nest)

void HookCallsBeginLocked(const std::vector<Hook> &hooks) {
  for (const Hook &h : hooks)
    if (h.hmod) {
      g.hookCalls[h.hmod]++;
      tHookCalls[h.hmod]++;
    }
}

void HookCallsEndLocked(const std::vector<Hook> &hooks) {
  for (const Hook &h : hooks)
    if (h.hmod) {
      if (--g.hookCalls[h.hmod] == 0) g.hookCalls.erase(h.hmod);
      if (--tHookCalls[h.hmod] == 0) tHookCalls.erase(h.hmod);
    }
  g.hookCv.notify_all();
}

namespace {
// Called by DosFreeModule before it unloads a module: drops the hooks still set from it and waits until
// other threads have returned from its hook procedures. Bounded, so a hook that waits on the freeing
// thread cannot hang it.
void ModuleFreeing(HMODULE hmod) {
  std::unique_lock<std::mutex> l(g.mu);
  for (auto it = g.hooks.begin(); it != g.hooks.end();)
    if (it->hmod == hmod) {
      if (it->type == HK_MSGINPUT && g.msgInputHooks) g.msgInputHooks--;
      it = g.hooks.erase(it);
    } else {
      ++it;
    }
  g.hookCv.wait_for(l, std::chrono::seconds(5), [hmod] {
    auto all = g.hookCalls.find(hmod);
    if (all == g.hookCalls.end()) return true;
    auto mine = tHookCalls.find(hmod);
    return mine != tHookCalls.end() && all->second <= mine->second;
  });
}

const bool kModuleWaiterSet = (pmkernel::SetModuleFreeWaiter(ModuleFreeing), true);
}  // namespace

namespace {

constexpr ULONG kDestroyRequest = 0xffffffffu;

bool InRange(ULONG msg, ULONG first, ULONG last) {
  if (first == 0 && last == 0) return true;
  if (first <= last) return msg >= first && msg <= last;
  return msg >= first || msg <= last;  // PM: a reversed range excludes what lies between
}

bool WindowMatches(HWND hwnd, Window *filter) {
  if (!filter) return true;
  Window *w = Win(hwnd);
  return w && IsDescendant(w, filter);
}

std::vector<Hook> HooksFor(LONG type, HMQ hmq) {
  std::vector<Hook> out;
  for (auto it = g.hooks.rbegin(); it != g.hooks.rend(); ++it)
    if (it->type == type && hmq && it->hmq == hmq) out.push_back(*it);
  for (auto it = g.hooks.rbegin(); it != g.hooks.rend(); ++it)
    if (it->type == type && it->hmq == 0) out.push_back(*it);
  return out;
}

// Runs the input hooks for a message the calling thread takes; true when one of them swallowed it.
bool CallInputHooks(std::unique_lock<std::mutex> &lk, HMQ hmq, QMSG &m) {
  std::vector<Hook> hooks = HooksFor(HK_INPUT, hmq);
  if (hooks.empty()) return false;
  HookCallsBeginLocked(hooks);
  lk.unlock();
  bool swallowed = false;
  {
    pmkernel::InfoSegScope scope;
    for (const Hook &h : hooks)
      if (HookFn<PFNINPUTHOOK>(h.pfn)(TS().hab, &m, PM_REMOVE)) {
        swallowed = true;
        break;
      }
  }
  lk.lock();
  HookCallsEndLocked(hooks);
  return swallowed;
}

void CallSendHooks(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, bool interTask) {
  std::vector<Hook> hooks;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    hooks = HooksFor(HK_SENDMSG, w ? w->hmq : 0);
    if (hooks.empty()) return;
    HookCallsBeginLocked(hooks);
  }
  {
    pmkernel::InfoSegScope scope;
    for (const Hook &h : hooks) {
      SMHSTRUCT smh = {mp2, mp1, msg, hwnd, 0};
      HookFn<PFNSENDMSGHOOK>(h.pfn)(TS().hab, &smh, interTask ? TRUE : FALSE);
    }
  }
  std::lock_guard<std::mutex> l(g.mu);
  HookCallsEndLocked(hooks);
}

MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return nullptr;
    }
    hwnd = w->h;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Handles one message sent to the calling thread by another thread.
void HandleSent(std::unique_lock<std::mutex> &lk, Queue *q, SentMsg *sm) {
  q->busySends++;
  lk.unlock();
  MRESULT r;
  if (sm->destroyRequest) {
    DestroyWindowTree(sm->hwnd);
    r = (MRESULT)1;
  } else {
    CallSendHooks(sm->hwnd, sm->msg, sm->mp1, sm->mp2, sm->interTask);
    r = CallProc(sm->hwnd, sm->msg, sm->mp1, sm->mp2);
  }
  lk.lock();
  sm->result = r;
  sm->done = true;
  if (sm->wake) sm->wake->notify_all();
  Queue *still = CurrentQ();
  if (still) still->busySends--;
  g.idleCv.notify_all();
}

Window *FindPaintWindow(Window *w, HMQ hmq, Window *filter, bool inFilter) {
  bool in = inFilter || !filter || w == filter;
  if (in && QueueOf(w) == hmq && !w->update.empty() && IsShowing(w)) return w;
  if (!(w->style & WS_VISIBLE) && w != g.desktop) return nullptr;
  for (Window *c : w->children)
    if (Window *f = FindPaintWindow(c, hmq, filter, in)) return f;
  return nullptr;
}

Timer *FindDueTimer(Queue *q, Window *filter, ULONG first, ULONG last, Clock::time_point now) {
  if (!InRange(WM_TIMER, first, last)) return nullptr;
  Timer *best = nullptr;
  for (Timer &t : g.timers)
    if (t.hmq == q->h && t.due <= now && WindowMatches(t.hwnd, filter) && (!filter || t.hwnd))
      if (!best || t.due < best->due) best = &t;
  return best;
}

bool IsButtonDown(ULONG msg) {
  return msg == WM_BUTTON1DOWN || msg == WM_BUTTON2DOWN || msg == WM_BUTTON3DOWN || msg == WM_BUTTON1DBLCLK ||
         msg == WM_BUTTON2DBLCLK || msg == WM_BUTTON3DBLCLK;
}

// Asks the window of a pointer message taken from the queue where the pointer hit it (WM_HITTEST, as PM
// does before it hands out pointer input). 0: deliver m, whose second parameter now carries the answer;
// -1: m is gone: discarded (HT_DISCARD, HT_ERROR with an alarm for a press) or put into the queue of the
// window beneath (HT_TRANSPARENT), with the hold of the input moving along.
int HitTest(std::unique_lock<std::mutex> &lk, Queue *q, QMSG &m) {
  HWND hwnd = m.hwnd;
  MPARAM at = m.mp1;
  lk.unlock();
  SHORT ht = (SHORT)(intptr_t)WinSendMsg(hwnd, WM_HITTEST, at, 0);
  lk.lock();
  Queue *cur = CurrentQ();
  if (cur != q) return -1;  // the queue went meanwhile
  if (ht == HT_TRANSPARENT) {
    Window *w = Win(hwnd);
    Window *below = w ? WindowBeneathLocked(m.ptl, w) : nullptr;
    Queue *bq = below ? Q(below->hmq) : nullptr;
    bool held = g.holdQueue == q->h && m.reserved == g.holdSerial;
    if (bq && PostLocked(below, bq, below->h, m.msg, nullptr, m.mp2, &m.ptl)) {
      POINTL o = ScreenOrigin(below);
      QMSG &moved = bq->posted.back();
      moved.mp1 = MPFROM2SHORT((SHORT)(m.ptl.x - o.x), (SHORT)(m.ptl.y - o.y));
      moved.reserved = m.reserved;
      moved.time = m.time;
      if (held) {
        g.holdQueue = bq->h;
        g.holdTaken = false;
      }
      return -1;
    }
    InputTakenLocked(q, m);
    return -1;
  }
  if (ht == HT_DISCARD || ht == HT_ERROR) {
    InputTakenLocked(q, m);
    if (ht == HT_ERROR && IsButtonDown(m.msg)) {
      lk.unlock();
      WinAlarm(HWND_DESKTOP, WA_ERROR);
      lk.lock();
    }
    return -1;
  }
  m.mp2 = MPFROM2SHORT((USHORT)ht, SHORT2FROMMP(m.mp2));
  return 0;
}

// Takes the next message for the calling thread. Returns 1 with a message, 0 when none (no wait), -1 on
// error (no queue or the workstation stopped).
int Retrieve(QMSG *out, HWND hwndFilter, ULONG first, ULONG last, bool remove, bool wait) {
  std::unique_lock<std::mutex> lk(g.mu);
  for (;;) {
    Queue *q = CurrentQ();
    if (!q) {
      SetError(PMERR_NO_MSG_QUEUE);
      return -1;
    }
    q->taken = false;  // back at its queue: done with whatever it took before
    InputComeBackLocked(q);
    if (!q->sent.empty()) {
      SentMsg *sm = q->sent.front();
      q->sent.pop_front();
      HandleSent(lk, q, sm);
      continue;
    }
    Window *filter = nullptr;
    if (hwndFilter) {
      filter = Win(hwndFilter);
      if (!filter) {
        SetError(PMERR_INVALID_HWND);
        return -1;
      }
    }
    // posted messages and input
    auto it = std::find_if(q->posted.begin(), q->posted.end(), [&](const QMSG &m) {
      return InRange(m.msg, first, last) && (!filter || WindowMatches(m.hwnd, filter));
    });
    if (it != q->posted.end()) {
      QMSG m = *it;
      if (!remove) {
        *out = m;
        out->reserved = 0;
        return 1;
      }
      q->posted.erase(it);
      if (m.reserved & kHitTest) {
        int verdict = HitTest(lk, q, m);
        if (verdict < 0) continue;  // discarded, or passed on to the window beneath
      }
      InputTakenLocked(q, m);
      // Taken from here: the hooks run outside the lock, and the workstation is not idle meanwhile.
      q->taken = true;
      if (CallInputHooks(lk, q->h, m)) continue;  // a swallowed input message counts as handled
      *out = m;
      q->taken = m.msg != WM_QUIT;
      if (IsButtonDown(m.msg)) {
        lk.unlock();
        ActivateOnClick(m.hwnd);
      }
      g.idleCv.notify_all();
      return 1;
    }
    // paint
    if (InRange(WM_PAINT, first, last) && g.desktop) {
      if (Window *pw = FindPaintWindow(g.desktop, q->h, filter, false)) {
        QMSG m = {};
        m.hwnd = pw->h;
        m.msg = WM_PAINT;
        m.time = NowMs();
        m.ptl = g.pointer;
        if (!remove) {
          *out = m;
          return 1;
        }
        q->taken = true;
        if (CallInputHooks(lk, q->h, m)) {
          if (Window *w2 = Win(m.hwnd)) w2->update.clear();  // a swallowed paint counts as done
          continue;
        }
        *out = m;
        q->taken = true;
        return 1;
      }
    }
    // timers
    Clock::time_point now = Clock::now();
    if (Timer *t = FindDueTimer(q, filter, first, last, now)) {
      QMSG m = {};
      m.hwnd = t->hwnd;
      m.msg = WM_TIMER;
      m.mp1 = (MPARAM)(uintptr_t)t->id;
      m.time = NowMs();
      m.ptl = g.pointer;
      if (!remove) {
        *out = m;
        return 1;
      }
      t->due = now + std::chrono::milliseconds(t->period);
      q->taken = true;
      if (CallInputHooks(lk, q->h, m)) continue;
      *out = m;
      q->taken = true;
      return 1;
    }
    if (!wait) return 0;
    Clock::time_point deadline = Clock::time_point::max();
    for (const Timer &t : g.timers)
      if (t.hmq == q->h) deadline = std::min(deadline, t.due);
    q->waiting = true;
    g.idleCv.notify_all();
    if (deadline == Clock::time_point::max()) q->cv.wait(lk);
    else q->cv.wait_until(lk, deadline);
    if (Queue *q2 = CurrentQ()) q2->waiting = false;
  }
}

}  // namespace

bool PostLocked(Window *w, Queue *q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, const POINTL *ptl) {
  if (!q) q = w ? Q(w->hmq) : nullptr;
  if (!q) {
    SetError(w ? PMERR_NO_MSG_QUEUE : PMERR_INVALID_HMQ);
    return false;
  }
  if (q->posted.size() >= q->limit) {
    SetError(PMERR_QUEUE_FULL);
    return false;
  }
  QMSG m = {};
  m.hwnd = hwnd;
  m.msg = msg;
  m.mp1 = mp1;
  m.mp2 = mp2;
  m.time = NowMs();
  m.ptl = ptl ? *ptl : g.pointer;
  q->posted.push_back(m);
  Wake(q);
  return true;
}

MRESULT SendMsgInternal(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  std::unique_lock<std::mutex> lk(g.mu);
  Window *w = Win(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return nullptr;
  }
  hwnd = w->h;
  Queue *me = CurrentQ();
  Queue *tq = Q(w->hmq);
  if (!tq || tq == me) {
    lk.unlock();
    if (msg == kDestroyRequest) {
      DestroyWindowTree(hwnd);
      return (MRESULT)1;
    }
    CallSendHooks(hwnd, msg, mp1, mp2, false);
    return CallProc(hwnd, msg, mp1, mp2);
  }
  SentMsg sm;
  sm.hwnd = hwnd;
  sm.msg = msg;
  sm.mp1 = mp1;
  sm.mp2 = mp2;
  sm.destroyRequest = msg == kDestroyRequest;
  sm.interTask = tq->process != (me ? me->process : pmkernel::CurrentProcess());
  sm.wake = me ? &me->cv : &TS().cv;
  tq->sent.push_back(&sm);
  Wake(tq);
  while (!sm.done) {
    Queue *mine = CurrentQ();
    if (mine && !mine->sent.empty()) {
      SentMsg *in = mine->sent.front();
      mine->sent.pop_front();
      HandleSent(lk, mine, in);
      continue;
    }
    if (mine) {
      mine->waiting = true;
      g.idleCv.notify_all();
    }
    sm.wake->wait(lk);
    if (Queue *m2 = CurrentQ()) m2->waiting = false;
  }
  return sm.result;
}

void DiscardQueueTimers(HMQ hmq) {
  g.timers.erase(std::remove_if(g.timers.begin(), g.timers.end(), [&](const Timer &t) { return t.hmq == hmq; }),
                 g.timers.end());
}

// Completes every message still waiting for a queue that goes away (lock held).
static void FailPendingSends(Queue *q) {
  for (SentMsg *sm : q->sent) {
    sm->result = nullptr;
    sm->done = true;
    if (sm->wake) sm->wake->notify_all();
  }
  q->sent.clear();
}

void CleanupThread(ThreadState &ts) {
  if (ts.hmq) {
    bool alive;
    {
      std::lock_guard<std::mutex> l(g.mu);
      alive = CurrentQ() != nullptr;
    }
    if (alive) WinDestroyMsgQueue(ts.hmq);
    ts.hmq = 0;
  }
}

void StopQueues() {
  for (Queue *q : g.queues) {
    if (!q) continue;
    q->dead = true;
    FailPendingSends(q);
    q->cv.notify_all();
  }
  // Threads may still be inside a wait on their queue's condition; the records stay allocated.
  for (Queue *q : g.queues)
    if (q) g.stoppedQueues.push_back(q);
  g.queues.clear();
  g.timers.clear();
  g.hooks.clear();
  g.msgInputHooks = 0;
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HMQ APIENTRY WinCreateMsgQueue(HAB, LONG cmsg) {
  if (!EnsureWorkstation()) return 0;
  std::shared_ptr<pmkernel::Process> proc = pmkernel::CurrentProcess();
  HMQ h;
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (Queue *q = CurrentQ()) return q->h;
    size_t index = 1;
    while (index < g.queues.size() && g.queues[index]) index++;
    if (index >= 0xffff) {
      SetError(PMERR_INSUFFICIENT_MEMORY);
      return 0;
    }
    if (index >= g.queues.size()) g.queues.resize(index + 1, nullptr);
    if (g.queueGen.size() <= index) g.queueGen.resize(index + 1, 0);
    g.queueGen[index] = (uint16_t)((g.queueGen[index] + 1) & 0xff);
    if (!g.queueGen[index]) g.queueGen[index] = 1;
    Queue *q = new Queue;
    q->h = 0x51000000u | ((uint32_t)g.queueGen[index] << 16) | (uint32_t)index;
    q->thread = std::this_thread::get_id();
    q->tid = pmkernel::CurrentThreadId();
    q->process = proc;
    if (cmsg > 4096) q->limit = (size_t)std::min<LONG>(cmsg, 65536);
    g.queues[index] = q;
    TS().hmq = q->h;
    h = q->h;
  }
  EnsureSwitchEntry(proc);
  return h;
}

BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq) {
  std::vector<HWND> roots;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Queue *q = Q(hmq);
    if (!q || q != CurrentQ()) {
      SetError(q ? PMERR_CALL_FROM_WRONG_THREAD : PMERR_INVALID_HMQ);
      return FALSE;
    }
    for (Window *w : g.wins)
      if (w && w->hmq == q->h && !(w->parent && w->parent->hmq == q->h)) roots.push_back(w->h);
  }
  for (HWND h : roots) DestroyWindowTree(h);
  std::lock_guard<std::mutex> l(g.mu);
  Queue *q = Q(hmq);
  if (!q) return FALSE;
  // Windows created on this queue by a hook or a sent message in the meantime go too.
  for (Window *w : std::vector<Window *>(g.wins))
    if (w && w->hmq == q->h && Win(w->h)) Unlink(w);
  q->dead = true;
  FailPendingSends(q);
  DiscardQueueTimers(q->h);
  g.hooks.erase(std::remove_if(g.hooks.begin(), g.hooks.end(), [&](const Hook &k) { return k.hmq == q->h; }),
                g.hooks.end());
  size_t index = q->h & 0xffff;
  if (index < g.queues.size() && g.queues[index] == q) g.queues[index] = nullptr;
  if (TS().hmq == hmq) TS().hmq = 0;
  if (g.holdQueue == q->h) ReleaseInputHoldLocked();
  delete q;
  g.idleCv.notify_all();
  return TRUE;
}

HMQ APIENTRY WinQueueFromID(HAB, PID pid, TID tid) {
  std::lock_guard<std::mutex> l(g.mu);
  for (Queue *q : g.queues)
    if (q && !q->dead && q->process && q->process->pid == pid && q->tid == tid) return q->h;
  return 0;
}

BOOL APIENTRY WinQueryQueueInfo(HMQ hmq, PVOID pmqi, ULONG cbCopy) {
  std::lock_guard<std::mutex> l(g.mu);
  Queue *q = Q(hmq);
  if (!q || !pmqi) {
    SetError(PMERR_INVALID_HMQ);
    return FALSE;
  }
  MQINFO info = {};
  info.cb = sizeof(info);
  info.pid = q->process ? q->process->pid : 0;
  info.tid = q->tid;
  info.cmsgs = (ULONG)q->limit;
  memcpy(pmqi, &info, std::min<size_t>(cbCopy, sizeof(info)));
  return TRUE;
}

ULONG APIENTRY WinQueryQueueStatus(HWND) {
  std::lock_guard<std::mutex> l(g.mu);
  Queue *q = CurrentQ();
  if (!q) return 0;
  ULONG s = 0;
  for (const QMSG &m : q->posted) {
    if (m.msg == WM_CHAR) s |= QS_KEY;
    else if (m.msg == WM_MOUSEMOVE) s |= QS_MOUSEMOVE;
    else if (m.msg >= WM_BUTTON1DOWN && m.msg <= WM_BUTTON3DBLCLK) s |= QS_MOUSEBUTTON;
    else s |= QS_POSTMSG;
  }
  if (!q->sent.empty()) s |= QS_SENDMSG;
  if (g.desktop && FindPaintWindow(g.desktop, q->h, nullptr, false)) s |= QS_PAINT;
  Clock::time_point now = Clock::now();
  for (const Timer &t : g.timers)
    if (t.hmq == q->h && t.due <= now) s |= QS_TIMER;
  return s;
}

BOOL APIENTRY WinGetMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
  if (!pqmsg) return FALSE;
  int r = Retrieve(pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, true, true);
  if (r <= 0) {
    memset(pqmsg, 0, sizeof(*pqmsg));
    pqmsg->msg = WM_QUIT;  // a loop on a dead queue ends as if WM_QUIT had arrived
    return FALSE;
  }
  return pqmsg->msg == WM_QUIT ? FALSE : TRUE;
}

BOOL APIENTRY WinPeekMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast, ULONG fl) {
  if (!pqmsg) return FALSE;
  return Retrieve(pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, (fl & PM_REMOVE) != 0, false) > 0 ? TRUE
                                                                                                      : FALSE;
}

BOOL APIENTRY WinWaitMsg(HAB, ULONG msgFirst, ULONG msgLast) {
  QMSG m;
  return Retrieve(&m, 0, msgFirst, msgLast, false, true) > 0 ? TRUE : FALSE;
}

MRESULT APIENTRY WinDispatchMsg(HAB, PQMSG pqmsg) {
  if (!pqmsg || !pqmsg->hwnd) return nullptr;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(pqmsg->hwnd);
    Queue *q = CurrentQ();
    if (!w || !q || QueueOf(w) != q->h) {
      SetError(w ? PMERR_CALL_FROM_WRONG_THREAD : PMERR_INVALID_HWND);
      return nullptr;
    }
  }
  MRESULT r = CallProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
  std::lock_guard<std::mutex> l(g.mu);
  if (Queue *q = CurrentQ()) q->taken = false;  // the message it took is handled
  g.idleCv.notify_all();
  return r;
}

BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!g.running) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    if (!hwnd) {
      Queue *q = CurrentQ();
      return PostLocked(nullptr, q, 0, msg, mp1, mp2, nullptr) ? TRUE : FALSE;
    }
    Window *w = Win(hwnd);
    if (w) {
      HMQ owner = QueueOf(w);
      if (!owner) {
        SetError(PMERR_INVALID_HWND);
        return FALSE;
      }
      return PostLocked(w, Q(owner), w->h, msg, mp1, mp2, nullptr) ? TRUE : FALSE;
    }
    if (!IsForeign(hwnd)) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
  }
  return PostForeign(hwnd, msg, mp1, mp2) ? TRUE : FALSE;
}

BOOL APIENTRY WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
  std::lock_guard<std::mutex> l(g.mu);
  Queue *q = Q(hmq);
  if (!q) {
    SetError(PMERR_INVALID_HMQ);
    return FALSE;
  }
  return PostLocked(nullptr, q, 0, msg, mp1, mp2, nullptr) ? TRUE : FALSE;
}

MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == kDestroyRequest) return nullptr;  // reserved for the window manager
  return SendMsgInternal(hwnd, msg, mp1, mp2);
}

BOOL APIENTRY WinInSendMsg(HAB) {
  std::lock_guard<std::mutex> l(g.mu);
  Queue *q = CurrentQ();
  return q && q->busySends ? TRUE : FALSE;
}

BOOL APIENTRY WinBroadcastMsg(HWND hwndParent, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG rgf) {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *p = Win(hwndParent ? hwndParent : HWND_DESKTOP);
    if (!p) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    std::vector<Window *> stack(p->children.rbegin(), p->children.rend());
    while (!stack.empty()) {
      Window *w = stack.back();
      stack.pop_back();
      if (!(rgf & BMSG_FRAMEONLY) || (w->cls && (w->cls->style & CS_FRAME))) targets.push_back(w->h);
      if (rgf & BMSG_DESCENDANTS) stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
    }
  }
  for (HWND h : targets) {
    if (rgf & BMSG_SEND) WinSendMsg(h, msg, mp1, mp2);
    else WinPostMsg(h, msg, mp1, mp2);
  }
  return TRUE;
}

ULONG APIENTRY WinGetCurrentTime(HAB) { return NowMs(); }

}  // extern "C"
