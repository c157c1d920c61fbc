// Hooks: setting and releasing input, send-message and message-input hooks, per queue or system-wide.
#include "wm.h"

#include <algorithm>

using namespace pmwin;

extern "C" {

BOOL APIENTRY WinSetHook(HAB, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod) {
  if (!pfnHook || (iHook != HK_INPUT && iHook != HK_SENDMSG && iHook != HK_MSGINPUT)) {
    SetError(PMERR_INVALID_HOOK);
    return FALSE;
  }
  if (hmod && !pmkernel::IsModuleHandle(hmod)) {
    SetError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> l(g.mu);
  if (!g.running) {
    SetError(PMERR_INVALID_HAB);
    return FALSE;
  }
  HMQ target = 0;
  if (hmq) {
    Queue *q = Q(hmq);
    if (!q) {
      SetError(PMERR_INVALID_HMQ);
      return FALSE;
    }
    target = q->h;
  }
  if (iHook == HK_MSGINPUT && target) {  // the message-input hook is always system-wide
    SetError(PMERR_INVALID_HMQ);
    return FALSE;
  }
  if (g.hooks.size() >= 256) {
    SetError(PMERR_INSUFFICIENT_MEMORY);
    return FALSE;
  }
  Hook k;
  k.type = iHook;
  k.hmq = target;
  k.pfn = pfnHook;
  k.hmod = hmod;
  g.hooks.push_back(k);
  if (iHook == HK_MSGINPUT) {
    g.msgInputHooks++;
    g.inputCheck = true;
    g.inputCv.notify_all();
  }
  return TRUE;
}

BOOL APIENTRY WinReleaseHook(HAB, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod) {
  std::lock_guard<std::mutex> l(g.mu);
  HMQ target = 0;
  if (hmq) {
    Queue *q = Q(hmq);
    if (!q) {
      SetError(PMERR_INVALID_HMQ);
      return FALSE;
    }
    target = q->h;
  }
  for (auto it = g.hooks.rbegin(); it != g.hooks.rend(); ++it)
    if (it->type == iHook && it->hmq == target && it->pfn == pfnHook && it->hmod == hmod) {
      g.hooks.erase(std::next(it).base());
      if (iHook == HK_MSGINPUT && g.msgInputHooks) g.msgInputHooks--;
      return TRUE;
    }
  SetError(PMERR_HOOK_NOT_FOUND);
  return FALSE;
}

BOOL APIENTRY WinCallMsgFilter(HAB, PQMSG, ULONG) { return FALSE; }

}  // extern "C"
