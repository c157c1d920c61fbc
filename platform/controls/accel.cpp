// Accelerator tables: the tables of the layer, loading them from templates, and the translation of a
// frame's keys into its commands.
#include "ctlint.h"
#include "../template/template.h"

#include <pmwinint.h>

#include <cstddef>
#include <map>
#include <mutex>

namespace pmctl {

namespace {
std::mutex g_accLock;
std::map<ULONG, std::vector<ACCEL>> g_accels;
ULONG g_nextAccel = 1;

HACCEL NewAccel(std::vector<ACCEL> v) {
  std::lock_guard<std::mutex> g(g_accLock);
  ULONG h = g_nextAccel++;
  g_accels[h] = std::move(v);
  return h;
}
}  // namespace

HACCEL CreateAccelFromText(const char *text, size_t len) {
  std::vector<ACCEL> v;
  if (!ParseAccelTable(text, len, &v)) return 0;
  return NewAccel(std::move(v));
}

// Accelerators act before the focus window sees the key, as in PM: a layer-wide input hook turns a WM_CHAR
// that an enclosing frame's table knows into that frame's command, in place, as the thread takes it.
BOOL EXPENTRY AccelInputHook(HAB hab, PQMSG q, ULONG fs) {
  if (!q || q->msg != WM_CHAR || fs != PM_REMOVE) return FALSE;
  if (InMenuMode()) return FALSE;  // menus take the keys while they are open
  HWND desktop = pmwin::DesktopWindow();
  HWND w = q->hwnd;
  for (int depth = 0; w && w != desktop && depth < 64; ++depth, w = Parent(w)) {
    FrameState *st = FrameOf(w);
    if (!st || !st->accel) continue;
    QMSG c = *q;
    if (WinTranslateAccel(hab, w, st->accel, &c)) {
      *q = c;
      return FALSE;
    }
  }
  return FALSE;
}

}  // namespace pmctl

using namespace pmctl;

extern "C" {

HACCEL APIENTRY WinLoadAccelTable(HAB, HMODULE hmod, ULONG id) {
  PVOID p = nullptr;
  ULONG cb = 0;
  if (DosQueryResourceSize(hmod, RT_ACCELTABLE, id, &cb) || cb == 0 || cb > PMCTL_MAXTEMPLATE) return 0;
  if (DosGetResource(hmod, RT_ACCELTABLE, id, &p) || !p) return 0;
  HACCEL h = CreateAccelFromText(static_cast<const char *>(p), cb);
  DosFreeResource(p);
  return h;
}

HACCEL APIENTRY WinCreateAccelTable(HAB, PACCELTABLE pt) {
  if (!pt || pt->cAccel > PMCTL_MAXACCEL) return 0;
  std::vector<ACCEL> v(pt->aaccel, pt->aaccel + pt->cAccel);
  return NewAccel(std::move(v));
}

BOOL APIENTRY WinDestroyAccelTable(HACCEL h) {
  std::lock_guard<std::mutex> g(g_accLock);
  return g_accels.erase(h) ? TRUE : FALSE;
}

ULONG APIENTRY WinCopyAccelTable(HACCEL h, PACCELTABLE pt, ULONG cbMax) {
  std::lock_guard<std::mutex> g(g_accLock);
  auto it = g_accels.find(h);
  if (it == g_accels.end()) return 0;
  ULONG need = (ULONG)(offsetof(ACCELTABLE, aaccel) + it->second.size() * sizeof(ACCEL));
  if (!pt) return need;
  if (cbMax < need) return 0;
  pt->cAccel = (USHORT)it->second.size();
  pt->codepage = 850;
  for (size_t i = 0; i < it->second.size(); ++i) pt->aaccel[i] = it->second[i];
  return need;
}

BOOL APIENTRY WinSetAccelTable(HAB, HACCEL haccel, HWND hwndFrame) {
  return WinSendMsg(hwndFrame, WM_SETACCELTABLE, MPFROMLONG(haccel), 0) ? TRUE : FALSE;
}

HACCEL APIENTRY WinQueryAccelTable(HAB, HWND hwndFrame) {
  return LONGFROMMR(WinSendMsg(hwndFrame, WM_QUERYACCELTABLE, 0, 0));
}

BOOL APIENTRY WinTranslateAccel(HAB, HWND hwnd, HACCEL haccel, PQMSG q) {
  if (!q || q->msg != WM_CHAR) return FALSE;
  Key k = DecodeChar(q->mp1, q->mp2);
  if (k.up()) return FALSE;
  std::vector<ACCEL> table;
  {
    std::lock_guard<std::mutex> g(g_accLock);
    auto it = g_accels.find(haccel);
    if (it == g_accels.end()) return FALSE;
    table = it->second;
  }
  bool shift = k.fs & KC_SHIFT, ctrl = k.fs & KC_CTRL, alt = k.fs & KC_ALT;
  auto lower = [](USHORT c) { return (USHORT)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); };
  for (const ACCEL &a : table) {
    if (((a.fs & AF_CONTROL) != 0) != ctrl || ((a.fs & AF_ALT) != 0) != alt) continue;
    bool match = false;
    if (a.fs & AF_VIRTUALKEY) {
      match = (k.fs & KC_VIRTUALKEY) && k.vk == a.key && ((a.fs & AF_SHIFT) != 0) == shift;
    } else if (a.fs & AF_SCANCODE) {
      match = (k.fs & KC_SCANCODE) && k.scan == a.key && ((a.fs & AF_SHIFT) != 0) == shift;
    } else {
      USHORT ch = k.ch;
      if (ctrl && ch > 0 && ch < 32) ch = (USHORT)(ch + 'a' - 1);  // control codes stand for their letter
      if (!(k.fs & KC_CHAR) && !(ctrl || alt)) continue;
      if (ch == 0) continue;
      match = (ctrl || alt) ? lower(ch) == lower(a.key) : ch == a.key;
      if (match && (a.fs & AF_SHIFT) && !shift) match = false;
    }
    if (!match) continue;
    q->hwnd = hwnd;
    q->msg = (a.fs & AF_SYSCOMMAND) ? WM_SYSCOMMAND : (a.fs & AF_HELP) ? WM_HELP : WM_COMMAND;
    q->mp1 = MPFROMSHORT(a.cmd);
    q->mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, 0);
    return TRUE;
  }
  return FALSE;
}

}  // extern "C"
