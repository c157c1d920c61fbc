// Process-wide hook state: TALINHK loaded by name and bound by its export names, the hooks installed while
// the desktop captures, playback serialised by the input lock, and the exit-list handler.
#include "orvhooks.h"

#include <omnithread.h>

#include <atomic>

#include "orvlog.h"

namespace {

struct HookEntries {
  PFNZQSETHOOKSPROPS setHooksProps;
  PFN inputHook;
  PFN sendMsgHook;
  PFNZQSETHMQ setHMQ;
  PFNZQUNSETHMQ unSetHMQ;
  PFNZQMOUSEEVENT mouseEvent;
  PFNZQKEYBEVENT keybEvent;
};

const char *const kExportNames[7] = {"ZQ_SetHooksProps", "ZQ_InputHook",   "ZQ_SendMsgHook", "ZQ_SetHMQ",
                                     "ZQ_UnSetHMQ",      "ZQ_mouse_event", "ZQ_keyb_event"};

const char *const kBlankerSems[5] = {"\\SEM32\\BLACKOUT\\SUSPEND", "\\SEM32\\BLACKOUT\\WAIT",
                                     "\\SEM32\\BLACKOUT\\OFF", "\\SEM32\\SSAVER\\DPMS", "\\SEM32\\BLANKER\\DPMS"};

std::atomic<HMODULE> g_module{0};
HookEntries g_entries = {};
std::atomic<BOOL> g_installed{FALSE};
std::atomic<BOOL> g_cleanExit{FALSE};
std::atomic<BOOL> g_exitListAdded{FALSE};
std::atomic<ULONG> g_atomDrawRect{0}, g_atomMouse{0}, g_atomDeferred{0};
std::atomic<int> g_screenHeight{-1};
std::atomic<HAB> g_mainHab{0};
HAB g_hookHab = 0;  // the anchor block the hooks were set with

// Serialises loading, installing and removing (desktops come and go on different threads).
omni_mutex &StateLock() {
  static omni_mutex *lock = new omni_mutex;
  return *lock;
}

// The input lock. It lives as long as the process, so that a forwarder that read the flag just before
// RemoveHooks cleared it still finds a valid lock.
omni_mutex &InputLock() {
  static omni_mutex *lock = new omni_mutex;
  return *lock;
}

// Releases the hooks in the order send-message, input. Caller has cleared the installed flag.
void ReleaseHooksLocked() {
  if (g_entries.unSetHMQ) g_entries.unSetHMQ();
  const HMODULE mod = g_module.load();
  if (g_entries.sendMsgHook) WinReleaseHook(g_hookHab, NULLHANDLE, HK_SENDMSG, g_entries.sendMsgHook, mod);
  if (g_entries.inputHook) WinReleaseHook(g_hookHab, NULLHANDLE, HK_INPUT, g_entries.inputHook, mod);
}

void FreeModuleLocked() {
  const HMODULE mod = g_module.exchange(0);
  g_entries = HookEntries{};
  if (mod) DosFreeModule(mod);
}

// Entry points come back as PFN; the detour through void (*)() says the type is known to be right.
template <typename T>
T EntryAs(PFN pfn) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(pfn));
}

}  // namespace

BOOL LoadHookLibrary() {
  omni_mutex_lock l(StateLock());
  if (g_module.load()) return TRUE;
  char failed[CCHMAXPATH] = "";
  HMODULE mod = 0;
  APIRET rc = DosLoadModule(failed, sizeof(failed), ORV_HOOK_LIBRARY, &mod);
  if (rc != NO_ERROR) {
    orvlog.Print(0, "orvex : unable to load %s (%lu)\n", ORV_HOOK_LIBRARY, (unsigned long)rc);
    return FALSE;
  }
  g_installed = FALSE;
  g_cleanExit = FALSE;
  if (!g_exitListAdded.exchange(TRUE)) DosExitList(EXLST_ADD, ExitCleanup);

  PFN found[7] = {};
  for (int i = 0; i < 7; i++) {
    if (DosQueryProcAddr(mod, 0, kExportNames[i], &found[i]) != NO_ERROR || !found[i]) {
      // A library without one of its exports cannot be driven safely: refuse it.
      orvlog.Print(0, "orvex : %s has no export %s\n", ORV_HOOK_LIBRARY, kExportNames[i]);
      DosFreeModule(mod);
      return FALSE;
    }
  }
  g_entries.setHooksProps = EntryAs<PFNZQSETHOOKSPROPS>(found[0]);
  g_entries.inputHook = found[1];
  g_entries.sendMsgHook = found[2];
  g_entries.setHMQ = EntryAs<PFNZQSETHMQ>(found[3]);
  g_entries.unSetHMQ = EntryAs<PFNZQUNSETHMQ>(found[4]);
  g_entries.mouseEvent = EntryAs<PFNZQMOUSEEVENT>(found[5]);
  g_entries.keybEvent = EntryAs<PFNZQKEYBEVENT>(found[6]);
  g_module = mod;
  return TRUE;
}

VOID FreeHookLibrary() {
  omni_mutex_lock l(StateLock());
  g_cleanExit = TRUE;
  if (g_installed.load()) {
    {
      omni_mutex_lock il(InputLock());
      g_installed = FALSE;
    }
    ReleaseHooksLocked();
  }
  FreeModuleLocked();
}

BOOL HookLibraryLoaded() { return g_module.load() != 0; }

VOID InstallHooks(HMQ hmq, BOOL useTimer, BOOL useDeferred) {
  WakeScreenBlankers();
  if (g_installed.load()) return;
  if (!HookLibraryLoaded() && !LoadHookLibrary()) return;
  omni_mutex_lock l(StateLock());
  if (g_installed.load() || !g_module.load()) return;

  const HATOMTBL atoms = WinQuerySystemAtomTable();
  g_atomDrawRect = WinAddAtom(atoms, ORV_ATOM_DRAWRECT);
  g_atomMouse = WinAddAtom(atoms, ORV_ATOM_MOUSE);
  g_atomDeferred = WinAddAtom(atoms, ORV_ATOM_DEFERRED);
  g_entries.setHooksProps(g_atomDrawRect, g_atomMouse, g_atomDeferred, useTimer, useDeferred);

  g_hookHab = MainAnchorBlock();
  const HMODULE mod = g_module.load();
  if (!WinSetHook(g_hookHab, NULLHANDLE, HK_INPUT, g_entries.inputHook, mod))
    orvlog.Print(0, "orvex : unable to set the input hook\n");
  if (!WinSetHook(g_hookHab, NULLHANDLE, HK_SENDMSG, g_entries.sendMsgHook, mod))
    orvlog.Print(0, "orvex : unable to set the send-message hook\n");
  g_entries.setHMQ(hmq);
  g_installed = TRUE;
}

VOID RemoveHooks() {
  omni_mutex_lock l(StateLock());
  if (!g_installed.load()) return;
  {
    omni_mutex_lock il(InputLock());
    g_installed = FALSE;
  }
  ReleaseHooksLocked();
  const HATOMTBL atoms = WinQuerySystemAtomTable();
  WinDeleteAtom(atoms, (ATOM)g_atomDrawRect.exchange(0));
  WinDeleteAtom(atoms, (ATOM)g_atomMouse.exchange(0));
  WinDeleteAtom(atoms, (ATOM)g_atomDeferred.exchange(0));
}

BOOL HooksInstalled() { return g_installed.load(); }
ULONG HookDrawRectMsg() { return g_atomDrawRect.load(); }
ULONG HookMouseMsg() { return g_atomMouse.load(); }
ULONG HookDeferredMsg() { return g_atomDeferred.load(); }

VOID ForwardMouseEvent(HAB hab, ULONG flags, LONG x, LONG y) {
  if (!g_installed.load()) return;
  omni_mutex_lock l(InputLock());
  if (g_installed.load() && g_entries.mouseEvent) g_entries.mouseEvent(hab, flags, x, y);
}

VOID ForwardKeyEvent(HAB hab, UCHAR vkey, UCHAR ch, ULONG keyFlags) {
  if (!g_installed.load()) return;
  omni_mutex_lock l(InputLock());
  if (g_installed.load() && g_entries.keybEvent) g_entries.keybEvent(hab, vkey, ch, keyFlags);
}

VOID WakeScreenBlankers() {
  HEV sems[5] = {};
  for (int i = 0; i < 5; i++)
    if (DosOpenEventSem(kBlankerSems[i], &sems[i]) != NO_ERROR) sems[i] = 0;
  for (int i = 0; i < 5; i++)
    if (sems[i]) DosPostEventSem(sems[i]);
  for (int i = 0; i < 5; i++)
    if (sems[i]) DosCloseEventSem(sems[i]);
}

SHORT ScreenHeight() {
  const int set = g_screenHeight.load();
  if (set >= 0) return (SHORT)set;
  // Not fixed at start-up (a server object driven directly): ask the workstation that runs now.
  return (SHORT)WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
}

VOID SetScreenHeight(SHORT height) { g_screenHeight = height; }
HAB MainAnchorBlock() { return g_mainHab.load(); }
VOID SetMainAnchorBlock(HAB hab) { g_mainHab = hab; }

VOID APIENTRY ExitCleanup(ULONG termCode) {
  if (!g_cleanExit.load()) {
    // No locks here: the process is ending, possibly with a lock holder stopped mid-way.
    if (g_installed.exchange(FALSE)) ReleaseHooksLocked();
    const HMODULE mod = g_module.exchange(0);
    if (mod) DosFreeModule(mod);
    const HAB hab = g_mainHab.exchange(0);
    if (hab) WinTerminate(hab);
  }
  DosExitList(EXLST_EXIT, 0);
}
