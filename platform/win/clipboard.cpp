// The clipboard: opening by one thread at a time, formats and their data, the viewer and the owner.
#include "wm.h"

#include <cstring>

namespace pmwin {

namespace {

struct ClipItem {
  std::string text;  // CF_TEXT given by pointer: the clipboard's own copy
  uintptr_t value = 0;
  ULONG info = 0;
  bool isText = false;
};
std::mutex g_clipMu;
std::condition_variable g_clipCv;
bool g_clipOpen = false;
std::thread::id g_clipThread;
unsigned g_clipDepth = 0;
bool g_clipChanged = false;
std::map<ULONG, ClipItem> g_clip;
HWND g_clipViewer = 0;
HWND g_clipOwner = 0;

bool ClipOpenedByMe() { return g_clipOpen && g_clipThread == std::this_thread::get_id(); }

}  // namespace

void StopClipboard() {
  std::lock_guard<std::mutex> l(g_clipMu);
  g_clip.clear();
  g_clipOpen = false;
  g_clipDepth = 0;
  g_clipViewer = g_clipOwner = 0;
  g_clipCv.notify_all();
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

BOOL APIENTRY WinOpenClipbrd(HAB) {
  if (!WorkstationRunning()) return FALSE;
  std::unique_lock<std::mutex> l(g_clipMu);
  if (ClipOpenedByMe()) {
    g_clipDepth++;
    return TRUE;
  }
  // Another thread holds it: wait, as PM does, but never forever.
  if (!g_clipCv.wait_for(l, std::chrono::seconds(10), [] { return !g_clipOpen; })) return FALSE;
  g_clipOpen = true;
  g_clipThread = std::this_thread::get_id();
  g_clipDepth = 1;
  g_clipChanged = false;
  return TRUE;
}

BOOL APIENTRY WinCloseClipbrd(HAB) {
  HWND viewer = 0;
  {
    std::lock_guard<std::mutex> l(g_clipMu);
    if (!ClipOpenedByMe()) {
      SetError(PMERR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    if (--g_clipDepth) return TRUE;
    g_clipOpen = false;
    if (g_clipChanged) viewer = g_clipViewer;
    g_clipChanged = false;
    g_clipCv.notify_all();
  }
  // The viewer hears of the change by a posted message, so a closing thread never waits for it.
  if (viewer) WinPostMsg(viewer, WM_DRAWCLIPBOARD, 0, 0);
  return TRUE;
}

BOOL APIENTRY WinEmptyClipbrd(HAB) {
  std::lock_guard<std::mutex> l(g_clipMu);
  if (!ClipOpenedByMe()) {
    SetError(PMERR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  g_clip.clear();
  g_clipOwner = 0;
  g_clipChanged = true;
  return TRUE;
}

BOOL APIENTRY WinSetClipbrdData(HAB, uintptr_t ulData, ULONG fmt, ULONG rgfFmtInfo) {
  std::string text;
  bool isText = fmt == CF_TEXT && (rgfFmtInfo & CFI_POINTER) && ulData;
  if (isText) {
    // The clipboard keeps its own copy and frees the caller's shared memory, which it now owns.
    const char *p = (const char *)ulData;
    text.assign(p, strnlen(p, 16u << 20));
  }
  {
    std::lock_guard<std::mutex> l(g_clipMu);
    if (!ClipOpenedByMe()) {
      SetError(PMERR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    if (g_clip.size() >= 64 && !g_clip.count(fmt)) {
      SetError(PMERR_INSUFFICIENT_MEMORY);
      return FALSE;
    }
    ClipItem &it = g_clip[fmt];
    it = ClipItem{};
    it.info = rgfFmtInfo;
    it.isText = isText;
    if (isText) it.text.swap(text);
    else it.value = ulData;
    g_clipChanged = true;
  }
  if (isText) DosFreeMem((PVOID)ulData);
  return TRUE;
}

uintptr_t APIENTRY WinQueryClipbrdData(HAB, ULONG fmt) {
  std::lock_guard<std::mutex> l(g_clipMu);
  if (!ClipOpenedByMe()) {
    SetError(PMERR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  auto it = g_clip.find(fmt);
  if (it == g_clip.end()) return 0;
  return it->second.isText ? (uintptr_t)it->second.text.c_str() : it->second.value;
}

BOOL APIENTRY WinQueryClipbrdFmtInfo(HAB, ULONG fmt, PULONG prgfFmtInfo) {
  std::lock_guard<std::mutex> l(g_clipMu);
  auto it = g_clip.find(fmt);
  if (it == g_clip.end()) return FALSE;
  if (prgfFmtInfo) *prgfFmtInfo = it->second.info;
  return TRUE;
}

ULONG APIENTRY WinEnumClipbrdFmts(HAB, ULONG fmt) {
  std::lock_guard<std::mutex> l(g_clipMu);
  auto it = g_clip.upper_bound(fmt);
  return it == g_clip.end() ? 0 : it->first;
}

BOOL APIENTRY WinSetClipbrdViewer(HAB, HWND hwndNewClipViewer) {
  if (hwndNewClipViewer && !WinIsWindow(0, hwndNewClipViewer)) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> l(g_clipMu);
    g_clipViewer = hwndNewClipViewer;
  }
  // A new viewer is told at once, so it can show what the clipboard holds.
  if (hwndNewClipViewer) WinPostMsg(hwndNewClipViewer, WM_DRAWCLIPBOARD, 0, 0);
  return TRUE;
}

HWND APIENTRY WinQueryClipbrdViewer(HAB) {
  std::lock_guard<std::mutex> l(g_clipMu);
  return WinIsWindow(0, g_clipViewer) ? g_clipViewer : 0;
}

BOOL APIENTRY WinSetClipbrdOwner(HAB, HWND hwnd) {
  if (hwnd && !WinIsWindow(0, hwnd)) return FALSE;
  std::lock_guard<std::mutex> l(g_clipMu);
  g_clipOwner = hwnd;
  return TRUE;
}

HWND APIENTRY WinQueryClipbrdOwner(HAB) {
  std::lock_guard<std::mutex> l(g_clipMu);
  return g_clipOwner;
}

}  // extern "C"
