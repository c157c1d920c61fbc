// Handles: the workstation state, each thread's state and last error, the window and queue handle tables
// and anchor blocks.
#include "wm.h"

namespace pmwin {

State &g = *new State;

namespace {

constexpr uint32_t kMinIndex = 16;  // below: room for the pseudo handles HWND_DESKTOP .. HWND_THREADCAPTURE
constexpr uint32_t kMaxWindows = 65536;

HWND MakeHwnd(uint32_t index) {
  return (HWND)(((g.slot & 0xff) << 24) | ((uint32_t)g.winGen[index] << 16) | index);
}

}  // namespace

// ---- thread state ---------------------------------------------------------------------------------------
ThreadState &TS() {
  thread_local ThreadState ts;
  return ts;
}

ThreadState::~ThreadState() { CleanupThread(*this); }

void SetError(ULONG code) { TS().lastError = code ? MAKEERRORID(SEVERITY_ERROR, code) : 0; }
void SetLastError(ERRORID err) { TS().lastError = err; }

ULONG NowMs() {
  return (ULONG)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g.epoch).count();
}

// ---- handles --------------------------------------------------------------------------------------------
bool IsForeign(HWND h) {
  if (h < 0x10000) return false;
  return (h >> 24) != (g.slot & 0xff);
}

Window *Win(HWND h) {
  if (!g.running) return nullptr;
  if (h == HWND_DESKTOP) return g.desktop;
  if (h == HWND_OBJECT) return g.object;
  if ((h >> 24) != (g.slot & 0xff)) return nullptr;
  uint32_t index = h & 0xffff;
  if (index >= g.wins.size()) return nullptr;
  Window *w = g.wins[index];
  if (!w || w->h != h) return nullptr;
  return w;
}

Queue *Q(HMQ h) {
  if (!g.running) return nullptr;
  if (h == HMQ_CURRENT) return CurrentQ();
  uint32_t index = h & 0xffff;
  if ((h & 0xff000000u) != 0x51000000u || index >= g.queues.size()) return nullptr;
  Queue *q = g.queues[index];
  if (!q || q->h != h || q->dead) return nullptr;
  return q;
}

Queue *CurrentQ() {
  Queue *q = nullptr;
  HMQ h = TS().hmq;
  if (!h || !g.running) return nullptr;
  uint32_t index = h & 0xffff;
  if (index < g.queues.size()) q = g.queues[index];
  if (!q || q->h != h || q->dead || q->thread != std::this_thread::get_id()) return nullptr;
  return q;
}

HWND AllocHandle(Window *w) {
  uint32_t index;
  if (g.freeWin.size() > 256 || (g.wins.size() >= kMaxWindows && !g.freeWin.empty())) {
    index = g.freeWin.front();
    g.freeWin.pop_front();
  } else if (g.wins.size() < kMaxWindows) {
    if (g.wins.size() < kMinIndex) {
      g.wins.resize(kMinIndex, nullptr);
      if (g.winGen.size() < kMinIndex) g.winGen.resize(kMinIndex, 1);
    }
    index = (uint32_t)g.wins.size();
    g.wins.push_back(nullptr);
    if (g.winGen.size() <= index) g.winGen.push_back(1);
  } else {
    return 0;
  }
  g.wins[index] = w;
  w->h = MakeHwnd(index);
  return w->h;
}

HWND AllocSystemHandle(Window *w) { return AllocHandle(w); }

void FreeHandle(Window *w) {
  uint32_t index = w->h & 0xffff;
  if (index < g.wins.size() && g.wins[index] == w) {
    g.wins[index] = nullptr;
    uint8_t gen = (uint8_t)(g.winGen[index] + 1);
    g.winGen[index] = gen ? gen : 1;
    g.freeWin.push_back((uint16_t)index);
  }
}

HMQ CurrentQueue() {
  std::lock_guard<std::mutex> l(g.mu);
  Queue *q = CurrentQ();
  return q ? q->h : 0;
}
HAB CurrentAnchor() { return TS().hab; }

// ---- anchor blocks --------------------------------------------------------------------------------------
static std::atomic<uint32_t> g_habCounter{1};

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HAB APIENTRY WinInitialize(ULONG) {
  if (!EnsureWorkstation()) return 0;
  ThreadState &ts = TS();
  if (!ts.hab) ts.hab = 0x4a000000u | (g_habCounter++ & 0xffffff);
  return ts.hab;
}

BOOL APIENTRY WinTerminate(HAB hab) {
  ThreadState &ts = TS();
  if (!hab || hab != ts.hab) {
    SetError(PMERR_INVALID_HAB);
    return FALSE;
  }
  if (ts.hmq) WinDestroyMsgQueue(ts.hmq);
  ts.hab = 0;
  return TRUE;
}

HAB APIENTRY WinQueryAnchorBlock(HWND hwnd) {
  std::lock_guard<std::mutex> l(g.mu);
  Window *w = Win(hwnd);
  if (!w) return 0;
  return TS().hab ? TS().hab : 0x4a000000u;
}

ERRORID APIENTRY WinGetLastError(HAB) {
  ERRORID e = TS().lastError;
  TS().lastError = 0;
  return e;
}

}  // extern "C"
