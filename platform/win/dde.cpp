// Dynamic data exchange: initiation by broadcast and posting of DDE messages with their shared data.
#include "wm.h"

#include <cstring>
#include <unistd.h>

using namespace pmwin;

extern "C" {

static std::vector<char> MakeDdeInit(PCSZ app, PCSZ topic, PCONVCONTEXT ctx) {
  std::string a = app ? std::string(app, strnlen(app, 255)) : std::string();
  std::string t = topic ? std::string(topic, strnlen(topic, 255)) : std::string();
  size_t off = sizeof(DDEINIT);
  size_t offA = off, offT = offA + a.size() + 1, offC = (offT + t.size() + 1 + 7) & ~(size_t)7;
  size_t total = offC + (ctx ? sizeof(CONVCONTEXT) : 0);
  std::vector<char> buf(total, 0);
  DDEINIT *d = (DDEINIT *)buf.data();
  memcpy(buf.data() + offA, a.c_str(), a.size() + 1);
  memcpy(buf.data() + offT, t.c_str(), t.size() + 1);
  d->cb = (ULONG)total;
  d->pszAppName = buf.data() + offA;
  d->pszTopic = buf.data() + offT;
  d->offConvContext = 0;
  if (ctx) {
    memcpy(buf.data() + offC, ctx, sizeof(CONVCONTEXT));
    d->offConvContext = (ULONG)offC;
  }
  return buf;
}

BOOL APIENTRY WinDdeInitiate(HWND hwndClient, PCSZ pszAppName, PCSZ pszTopicName, PCONVCONTEXT pcctxt) {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> l(g.mu);
    Window *c = Win(hwndClient);
    if (!c || c == g.desktop || c == g.object) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    hwndClient = c->h;
    for (Window *top : {g.desktop, g.object})
      for (Window *w : top->children)
        if (w != c && !w->destroying) targets.push_back(w->h);
  }
  for (HWND t : targets) {
    std::vector<char> init = MakeDdeInit(pszAppName, pszTopicName, pcctxt);
    WinSendMsg(t, WM_DDE_INITIATE, (MPARAM)(uintptr_t)hwndClient, (MPARAM)init.data());
  }
  return TRUE;
}

MRESULT APIENTRY WinDdeRespond(HWND hwndClient, HWND hwndServer, PCSZ pszAppName, PCSZ pszTopicName,
                               PCONVCONTEXT pcctxt) {
  if (!WinIsWindow(0, hwndClient) || !WinIsWindow(0, hwndServer)) {
    SetError(PMERR_INVALID_HWND);
    return nullptr;
  }
  std::vector<char> init = MakeDdeInit(pszAppName, pszTopicName, pcctxt);
  return WinSendMsg(hwndClient, WM_DDE_INITIATEACK, (MPARAM)(uintptr_t)hwndServer, (MPARAM)init.data());
}

BOOL APIENTRY WinDdePostMsg(HWND hwndTo, HWND hwndFrom, ULONG wm, PDDESTRUCT pddest, ULONG flOptions) {
  if (wm < WM_DDE_FIRST || wm > WM_DDE_LAST) {
    SetError(PMERR_PARAMETER_OUT_OF_RANGE);
    return FALSE;
  }
  for (int tries = 0;; tries++) {
    if (WinPostMsg(hwndTo, wm, (MPARAM)(uintptr_t)hwndFrom, (MPARAM)pddest)) return TRUE;
    if (!(flOptions & DDEPM_RETRY) || tries >= 50 || !WinIsWindow(0, hwndTo)) return FALSE;
    usleep(10000);
  }
}

}  // extern "C"
