// Timers: WM_TIMER for a window or a queue, due times kept by the workstation's clock.
#include "wm.h"

#include <algorithm>

using namespace pmwin;

extern "C" {

ULONG APIENTRY WinStartTimer(HAB, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
  std::lock_guard<std::mutex> l(g.mu);
  HMQ hmq;
  if (hwnd) {
    Window *w = Win(hwnd);
    if (!w || !w->hmq) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    hwnd = w->h;
    hmq = w->hmq;
    if (idTimer > TID_USERMAX && idTimer != TID_CURSOR && idTimer != TID_SCROLL && idTimer != TID_FLASHWINDOW) {
      SetError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
    }
  } else {
    Queue *q = CurrentQ();
    if (!q) {
      SetError(PMERR_NO_MSG_QUEUE);
      return 0;
    }
    hmq = q->h;
    // A timer without a window gets an identifier of its own.
    ULONG id = 0x8000;
    while (std::any_of(g.timers.begin(), g.timers.end(), [&](const Timer &t) { return !t.hwnd && t.id == id; }))
      id++;
    idTimer = id;
  }
  ULONG period = std::max<ULONG>(dtTimeout, 10);
  for (Timer &t : g.timers)
    if (t.hwnd == hwnd && t.id == idTimer && t.hmq == hmq) {
      t.period = period;
      t.due = Clock::now() + std::chrono::milliseconds(period);
      Wake(Q(hmq));
      return idTimer;
    }
  if (g.timers.size() >= 4096) {
    SetError(PMERR_INSUFFICIENT_MEMORY);
    return 0;
  }
  Timer t;
  t.hwnd = hwnd;
  t.id = idTimer;
  t.hmq = hmq;
  t.period = period;
  t.due = Clock::now() + std::chrono::milliseconds(period);
  g.timers.push_back(t);
  Wake(Q(hmq));
  return hwnd ? TRUE : idTimer;
}

BOOL APIENTRY WinStopTimer(HAB, HWND hwnd, ULONG idTimer) {
  std::lock_guard<std::mutex> l(g.mu);
  if (hwnd) {
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    hwnd = w->h;
  }
  size_t before = g.timers.size();
  g.timers.erase(std::remove_if(g.timers.begin(), g.timers.end(),
                                [&](const Timer &t) { return t.hwnd == hwnd && t.id == idTimer; }),
                 g.timers.end());
  return before != g.timers.size() ? TRUE : FALSE;
}

}  // extern "C"
