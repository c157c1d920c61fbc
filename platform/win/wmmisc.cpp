// The workstation lock.
#include "wm.h"

using namespace pmwin;

extern "C" {

// ---- lock -----------------------------------------------------------------------------------------------
BOOL APIENTRY WinLockupSystem(HAB) {
  std::lock_guard<std::mutex> l(g.mu);
  if (!g.running) return FALSE;
  g.locked = true;
  return TRUE;
}

}  // extern "C"
