// The switch list: one entry per program (added when it creates its first message queue), queries and
// switching to a program's window.
#include "wm.h"

#include <cstring>

namespace pmwin {

namespace {

std::mutex g_swMu;
std::map<HSWITCH, SWCNTRL> g_switch;
uint32_t g_nextSwitch = 1;

}  // namespace

void EnsureSwitchEntry(const std::shared_ptr<pmkernel::Process> &proc) {
  if (!proc) return;
  std::lock_guard<std::mutex> l(g_swMu);
  for (auto &e : g_switch)
    if (e.second.idProcess == proc->pid) return;
  SWCNTRL s = {};
  s.idProcess = proc->pid;
  s.uchVisibility = SWL_VISIBLE;
  s.fbJump = SWL_JUMPABLE;
  s.bProgType = proc->type;
  strncpy(s.szSwtitle, proc->name.c_str(), MAXNAMEL);
  g_switch[0x53000000u | (g_nextSwitch++ & 0xffffff)] = s;
}

void RemoveSwitchEntries(PID pid) {
  std::lock_guard<std::mutex> l(g_swMu);
  for (auto it = g_switch.begin(); it != g_switch.end();)
    if (it->second.idProcess == pid) it = g_switch.erase(it);
    else ++it;
}

void StopSwitchList() {
  std::lock_guard<std::mutex> l(g_swMu);
  g_switch.clear();
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HSWITCH APIENTRY WinAddSwitchEntry(const SWCNTRL *pswctl) {
  if (!pswctl) return 0;
  std::lock_guard<std::mutex> l(g_swMu);
  if (g_switch.size() >= 1024) return 0;
  SWCNTRL s = *pswctl;
  s.szSwtitle[MAXNAMEL] = 0;
  if (!s.idProcess) s.idProcess = pmkernel::CurrentProcess()->pid;
  // A process's placeholder entry (no window) gives way to its first real one.
  for (auto it = g_switch.begin(); it != g_switch.end(); ++it)
    if (it->second.idProcess == s.idProcess && !it->second.hwnd && s.hwnd) {
      HSWITCH h = it->first;
      it->second = s;
      return h;
    }
  HSWITCH h = 0x53000000u | (g_nextSwitch++ & 0xffffff);
  g_switch[h] = s;
  return h;
}

ULONG APIENTRY WinRemoveSwitchEntry(HSWITCH hsw) {
  std::lock_guard<std::mutex> l(g_swMu);
  return g_switch.erase(hsw) ? 0 : PMERR_INVALID_HSWITCH;
}

ULONG APIENTRY WinChangeSwitchEntry(HSWITCH hsw, const SWCNTRL *pswctl) {
  std::lock_guard<std::mutex> l(g_swMu);
  auto it = g_switch.find(hsw);
  if (it == g_switch.end() || !pswctl) return PMERR_INVALID_HSWITCH;
  it->second = *pswctl;
  it->second.szSwtitle[MAXNAMEL] = 0;
  return 0;
}

ULONG APIENTRY WinQuerySwitchEntry(HSWITCH hsw, PSWCNTRL pswctl) {
  std::lock_guard<std::mutex> l(g_swMu);
  auto it = g_switch.find(hsw);
  if (it == g_switch.end() || !pswctl) return PMERR_INVALID_HSWITCH;
  *pswctl = it->second;
  return 0;
}

HSWITCH APIENTRY WinQuerySwitchHandle(HWND hwnd, PID pid) {
  PID want = pid;
  HWND frame = 0;
  if (hwnd) {
    std::lock_guard<std::mutex> l(g.mu);
    Window *w = Win(hwnd);
    if (!w) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    Window *t = TopLevel(w);
    frame = t ? t->h : w->h;
    want = w->process ? w->process->pid : want;
  }
  std::lock_guard<std::mutex> l(g_swMu);
  if (frame)
    for (auto &e : g_switch)
      if (e.second.hwnd == frame || e.second.hwnd == hwnd) return e.first;
  for (auto &e : g_switch)
    if (e.second.idProcess == want) return e.first;
  SetError(PMERR_INVALID_HSWITCH);
  return 0;
}

ULONG APIENTRY WinQuerySwitchList(HAB, PSWBLOCK pswblk, ULONG cbBuf) {
  std::vector<std::pair<HSWITCH, SWCNTRL>> list;
  {
    std::lock_guard<std::mutex> l(g_swMu);
    for (auto &e : g_switch) list.push_back(e);
  }
  if (!pswblk || cbBuf < sizeof(ULONG)) return (ULONG)list.size();
  size_t fit = (cbBuf - offsetof(SWBLOCK, aswentry)) / sizeof(SWENTRY);
  if (cbBuf < offsetof(SWBLOCK, aswentry)) fit = 0;
  size_t n = std::min(fit, list.size());
  pswblk->cswentry = (ULONG)n;
  for (size_t i = 0; i < n; i++) {
    pswblk->aswentry[i].hswitch = list[i].first;
    pswblk->aswentry[i].swctl = list[i].second;
  }
  return (ULONG)n;
}

ULONG APIENTRY WinSwitchToProgram(HSWITCH hsw) {
  SWCNTRL s;
  {
    std::lock_guard<std::mutex> l(g_swMu);
    auto it = g_switch.find(hsw);
    if (it == g_switch.end()) return PMERR_INVALID_HSWITCH;
    s = it->second;
  }
  HWND target = 0;
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (Window *w = Win(s.hwnd)) target = w->h;
    else if (g.desktop)
      for (Window *w : g.desktop->children)
        if (w->process && w->process->pid == s.idProcess && !w->destroying) {
          target = w->h;
          break;
        }
  }
  if (!target) return 0;  // nothing to show: the program runs without a window
  ULONG fl = SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE;
  if (WinQueryWindowULong(target, QWL_STYLE) & WS_MINIMIZED) fl |= SWP_RESTORE;
  WinSetWindowPos(target, HWND_TOP, 0, 0, 0, 0, fl);
  return 0;
}

}  // extern "C"
