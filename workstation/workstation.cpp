// Starting and stopping the demo desktop, and what its programs show.
#include "wsint.h"

#include <os2emu.h>

#include <chrono>

namespace workstation {

Published &State() {
  static Published *p = new Published;
  return *p;
}

void MessageLoop(HAB hab) {
  QMSG q;
  while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
    WinDispatchMsg(hab, &q);
}

HWND CreateAppFrame(const char *title, const char *clientClass, LONG x, LONG y, LONG cx, LONG cy, HWND *client) {
  ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_TASKLIST;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, clientClass, title, WS_VISIBLE, NULLHANDLE, 0, client);
  if (!frame)
    return NULLHANDLE;
  // Keep the window on the screen whatever its size.
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  if (cx > sw)
    cx = sw;
  if (cy > sh)
    cy = sh;
  if (x + cx > sw)
    x = sw - cx;
  if (y + cy > sh)
    y = sh - cy;
  if (x < 0)
    x = 0;
  if (y < 0)
    y = 0;
  WinSetWindowPos(frame, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
  return frame;
}

namespace {

std::mutex g_lifeMutex;
bool g_running = false;

bool AllUp(const DemoDesktop &d) {
  return d.tray && d.clockClient && d.editorClient && d.dragClient && d.textClient;
}

} // namespace

bool StartDemoDesktop(DemoDesktop *out) {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  Published &s = State();
  if (g_running) {
    std::lock_guard<std::mutex> lk(s.m);
    if (out)
      *out = s.desk;
    return AllUp(s.desk);
  }
  if (!Os2EmuIsRunning() && !Os2EmuStart())
    return false;
  {
    std::lock_guard<std::mutex> lk(s.m);
    s.desk = DemoDesktop{};
    s.trayIcons.clear();
  }
  struct Prog {
    const char *name;
    ULONG type;
    PFNOS2EMUMAIN entry;
    PID DemoDesktop::*pid;
  } progs[] = {{"SYSTRAY", PROG_PM, TrayMain, &DemoDesktop::trayPid},
               {"CLOCK", PROG_PM, ClockMain, &DemoDesktop::clockPid},
               {"EDITOR", PROG_PM, EditorMain, &DemoDesktop::editorPid},
               {"DRAGME", PROG_PM, DragMain, &DemoDesktop::dragPid},
               {"CMD", PROG_WINDOWABLEVIO, TextSessionMain, &DemoDesktop::textPid}};
  g_running = true;
  for (auto &p : progs) {
    const char *argv[] = {p.name, nullptr};
    PID pid = Os2EmuStartProcess(p.name, p.type, p.entry, 1, argv);
    std::lock_guard<std::mutex> lk(s.m);
    s.desk.*(p.pid) = pid;
  }
  std::unique_lock<std::mutex> lk(s.m);
  bool up = s.cv.wait_for(lk, std::chrono::seconds(10), [&] { return AllUp(s.desk); });
  if (out)
    *out = s.desk;
  return up;
}

void StopDemoDesktop() {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  if (!g_running)
    return;
  Published &s = State();
  std::vector<HMQ> queues;
  std::vector<PID> pids;
  {
    std::lock_guard<std::mutex> lk(s.m);
    queues = {s.trayQueue, s.clockQueue, s.editorQueue, s.dragQueue, s.textQueue};
    pids = {s.desk.trayPid, s.desk.clockPid, s.desk.editorPid, s.desk.dragPid, s.desk.textPid};
  }
  for (HMQ q : queues)
    if (q)
      WinPostQueueMsg(q, WM_QUIT, MPVOID, MPVOID);
  for (PID pid : pids) {
    LONG rc;
    if (pid)
      Os2EmuWaitProcess(pid, 5000, &rc);
  }
  std::lock_guard<std::mutex> lk(s.m);
  s.trayQueue = s.clockQueue = s.editorQueue = s.dragQueue = s.textQueue = 0;
  s.desk = DemoDesktop{};
  s.trayIcons.clear();
  s.trayTitle.clear();
  s.clockText.clear();
  s.editorText.clear();
  s.textSessionText.clear();
  s.textSessionControls.clear();
  g_running = false;
}

std::vector<HWND> TrayIcons() {
  std::lock_guard<std::mutex> lk(State().m);
  return State().trayIcons;
}

std::string TrayTitle() {
  std::lock_guard<std::mutex> lk(State().m);
  return State().trayTitle;
}

std::string ClockText() {
  std::lock_guard<std::mutex> lk(State().m);
  return State().clockText;
}

std::string EditorText() {
  std::lock_guard<std::mutex> lk(State().m);
  return State().editorText;
}

std::string TextSessionText() {
  std::lock_guard<std::mutex> lk(State().m);
  return State().textSessionText;
}

std::string TextSessionControls() {
  std::lock_guard<std::mutex> lk(State().m);
  return State().textSessionControls;
}

} // namespace workstation
