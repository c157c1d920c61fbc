// Atom tables, the clipboard with its viewer, DDE initiation, the switch list and starting programs.
#include "wm.h"

#include <os2emu.h>

#include <algorithm>
#include <cstring>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

extern char **environ;

namespace pmwin {

bool FindProgram(const char *exe, ULONG *type, PFNOS2EMUMAIN *entry);
PID StartEmulated(const std::string &name, ULONG type, PFNOS2EMUMAIN entry, const std::vector<std::string> &args,
                  std::function<void(PID, LONG)> onEnd);

namespace {

// ---- atoms ----------------------------------------------------------------------------------------------
constexpr ATOM kFirstAtom = 0xc000;
constexpr size_t kMaxAtoms = 0x4000;
constexpr size_t kMaxAtomName = 255;
constexpr HATOMTBL kSystemTable = 0x41540001u;

struct AtomEntry {
  std::string name;
  ULONG uses = 0;
};
struct AtomTable {
  std::vector<AtomEntry> entries;  // index = atom - kFirstAtom; empty name = free
};
std::mutex g_atomMu;
std::map<HATOMTBL, AtomTable> g_atoms;
uint32_t g_nextTable = 2;

AtomTable *Table(HATOMTBL h) {
  if (h == kSystemTable) return &g_atoms[kSystemTable];
  auto it = g_atoms.find(h);
  return it == g_atoms.end() ? nullptr : &it->second;
}

// Integer atoms: "#123" or MAKEINTATOM(123); 0 when the name is not one (or is out of range).
bool IntegerAtom(PCSZ name, ATOM *out) {
  uintptr_t v = (uintptr_t)name;
  if (v && v <= 0xffffffffu && (v & 0xffff0000u) == 0xffff0000u) {
    *out = (ATOM)(v & 0xffff);
    return true;
  }
  if (name[0] != '#') return false;
  ULONG n = 0;
  const char *p = name + 1;
  if (!*p) return false;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (ULONG)(*p - '0');
    if (n >= kFirstAtom) break;
  }
  *out = n;
  return true;
}

int FindName(const AtomTable &t, const std::string &name) {
  for (size_t i = 0; i < t.entries.size(); i++)
    if (!t.entries[i].name.empty() && strcasecmp(t.entries[i].name.c_str(), name.c_str()) == 0) return (int)i;
  return -1;
}

// ---- clipboard ------------------------------------------------------------------------------------------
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

// ---- switch list ----------------------------------------------------------------------------------------
std::mutex g_swMu;
std::map<HSWITCH, SWCNTRL> g_switch;
uint32_t g_nextSwitch = 1;

// ---- started programs -----------------------------------------------------------------------------------
struct App {
  bool emulated = false;
  pid_t pid = 0;
  PID emuPid = 0;
  HWND notify = 0;
};
std::mutex g_appMu;
std::map<HAPP, App> g_apps;
uint32_t g_nextApp = 1;

std::vector<std::string> SplitParams(const char *p) {
  std::vector<std::string> out;
  if (!p) return out;
  std::string cur;
  bool quoted = false, have = false;
  for (; *p; p++) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
    if (out.size() > 1024) break;
  }
  if (have) out.push_back(cur);
  return out;
}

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

void StopMisc() {
  {
    std::lock_guard<std::mutex> l(g_clipMu);
    g_clip.clear();
    g_clipOpen = false;
    g_clipDepth = 0;
    g_clipViewer = g_clipOwner = 0;
    g_clipCv.notify_all();
  }
  {
    std::lock_guard<std::mutex> l(g_atomMu);
    g_atoms.clear();
  }
  {
    std::lock_guard<std::mutex> l(g_swMu);
    g_switch.clear();
  }
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

// ---- atoms ----------------------------------------------------------------------------------------------
HATOMTBL APIENTRY WinQuerySystemAtomTable(VOID) { return kSystemTable; }

HATOMTBL APIENTRY WinCreateAtomTable(ULONG, ULONG) {
  std::lock_guard<std::mutex> l(g_atomMu);
  if (g_atoms.size() > 1024) return 0;
  HATOMTBL h = 0x41540000u | (g_nextTable++ & 0xffff);
  if (h == kSystemTable) h = 0x41540000u | (g_nextTable++ & 0xffff);
  g_atoms[h] = AtomTable{};
  return h;
}

HATOMTBL APIENTRY WinDestroyAtomTable(HATOMTBL h) {
  std::lock_guard<std::mutex> l(g_atomMu);
  if (h == kSystemTable || !g_atoms.erase(h)) return h;
  return 0;
}

ATOM APIENTRY WinAddAtom(HATOMTBL h, PCSZ pszAtomName) {
  if (!pszAtomName) {
    SetError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  ATOM a;
  if (IntegerAtom(pszAtomName, &a)) {
    if (a == 0 || a >= kFirstAtom) {
      SetError(PMERR_INVALID_INTEGER_ATOM);
      return 0;
    }
    return a;
  }
  size_t len = strnlen(pszAtomName, kMaxAtomName + 1);
  if (len == 0 || len > kMaxAtomName) {
    SetError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  if (!t) {
    SetError(PMERR_INVALID_HATOMTBL);
    return 0;
  }
  std::string name(pszAtomName, len);
  int i = FindName(*t, name);
  if (i >= 0) {
    t->entries[(size_t)i].uses++;
    return kFirstAtom + (ATOM)i;
  }
  size_t slot = 0;
  while (slot < t->entries.size() && !t->entries[slot].name.empty()) slot++;
  if (slot >= kMaxAtoms) {
    SetError(PMERR_INSUFFICIENT_MEMORY);
    return 0;
  }
  if (slot == t->entries.size()) t->entries.push_back(AtomEntry{});
  t->entries[slot].name = name;
  t->entries[slot].uses = 1;
  return kFirstAtom + (ATOM)slot;
}

ATOM APIENTRY WinFindAtom(HATOMTBL h, PCSZ pszAtomName) {
  if (!pszAtomName) return 0;
  ATOM a;
  if (IntegerAtom(pszAtomName, &a)) return a < kFirstAtom ? a : 0;
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  if (!t) {
    SetError(PMERR_INVALID_HATOMTBL);
    return 0;
  }
  int i = FindName(*t, std::string(pszAtomName, strnlen(pszAtomName, kMaxAtomName + 1)));
  if (i < 0) {
    SetError(PMERR_ATOM_NAME_NOT_FOUND);
    return 0;
  }
  return kFirstAtom + (ATOM)i;
}

ATOM APIENTRY WinDeleteAtom(HATOMTBL h, ATOM atom) {
  if (atom && atom < kFirstAtom) return 0;  // integer atoms are never stored
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  size_t i = atom - kFirstAtom;
  if (!t || atom < kFirstAtom || i >= t->entries.size() || t->entries[i].name.empty()) {
    SetError(t ? PMERR_INVALID_ATOM : PMERR_INVALID_HATOMTBL);
    return atom;
  }
  if (--t->entries[i].uses == 0) t->entries[i].name.clear();
  return 0;
}

ULONG APIENTRY WinQueryAtomUsage(HATOMTBL h, ATOM atom) {
  if (atom && atom < kFirstAtom) return 0xffff;
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  size_t i = atom - kFirstAtom;
  if (!t || atom < kFirstAtom || i >= t->entries.size() || t->entries[i].name.empty()) return 0;
  return t->entries[i].uses;
}

ULONG APIENTRY WinQueryAtomName(HATOMTBL h, ATOM atom, PSZ pchBuffer, ULONG cchBufferMax) {
  if (!pchBuffer || !cchBufferMax) return 0;
  std::string name;
  if (atom && atom < kFirstAtom) {
    name = "#" + std::to_string(atom);
  } else {
    std::lock_guard<std::mutex> l(g_atomMu);
    AtomTable *t = Table(h);
    size_t i = atom - kFirstAtom;
    if (!t || atom < kFirstAtom || i >= t->entries.size() || t->entries[i].name.empty()) {
      SetError(PMERR_INVALID_ATOM);
      pchBuffer[0] = 0;
      return 0;
    }
    name = t->entries[i].name;
  }
  size_t n = std::min<size_t>(name.size(), cchBufferMax - 1);
  memcpy(pchBuffer, name.data(), n);
  pchBuffer[n] = 0;
  return (ULONG)n;
}

ULONG APIENTRY WinQueryAtomLength(HATOMTBL h, ATOM atom) {
  char buf[kMaxAtomName + 2];
  return WinQueryAtomName(h, atom, buf, sizeof(buf));
}

// ---- clipboard ------------------------------------------------------------------------------------------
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

// ---- DDE ------------------------------------------------------------------------------------------------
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

// ---- switch list ----------------------------------------------------------------------------------------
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

// ---- programs -------------------------------------------------------------------------------------------
HAPP APIENTRY WinStartApp(HWND hwndNotify, PPROGDETAILS pDetails, PCSZ pszParams, PVOID, ULONG) {
  if (!pDetails || !pDetails->pszExecutable || !*pDetails->pszExecutable) {
    SetError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  if (hwndNotify && !WinIsWindow(0, hwndNotify)) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  std::vector<std::string> args = SplitParams(pszParams ? pszParams : pDetails->pszParameters);
  HAPP happ;
  {
    std::lock_guard<std::mutex> l(g_appMu);
    happ = 0x48000000u | (g_nextApp++ & 0xffffff);
  }
  auto notify = [happ, hwndNotify](LONG rc) {
    if (hwndNotify) WinPostMsg(hwndNotify, WM_APPTERMINATENOTIFY, (MPARAM)(uintptr_t)happ, (MPARAM)(intptr_t)rc);
    std::lock_guard<std::mutex> l(g_appMu);
    g_apps.erase(happ);
  };
  ULONG type;
  PFNOS2EMUMAIN entry;
  if (FindProgram(pDetails->pszExecutable, &type, &entry)) {
    std::string name = pDetails->pszExecutable;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    {
      std::lock_guard<std::mutex> l(g_appMu);
      App a;
      a.emulated = true;
      a.notify = hwndNotify;
      g_apps[happ] = a;
    }
    PID pid = StartEmulated(name, type, entry, args, [notify](PID, LONG rc) { notify(rc); });
    if (!pid) {
      std::lock_guard<std::mutex> l(g_appMu);
      g_apps.erase(happ);
      SetError(PMERR_START_FAILED);
      return 0;
    }
    std::lock_guard<std::mutex> l(g_appMu);
    if (g_apps.count(happ)) g_apps[happ].emuPid = pid;
    return happ;
  }
  // A real program: run directly, never through a shell, so no parameter can change what runs.
  std::vector<std::string> argvStore;
  argvStore.push_back(pDetails->pszExecutable);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : argvStore) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pDetails->pszStartupDir && *pDetails->pszStartupDir)
    posix_spawn_file_actions_addchdir_np(&fa, pDetails->pszStartupDir);
  pid_t pid = 0;
  const char *exe = pDetails->pszExecutable;
  int rc = strchr(exe, '/') ? posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ)
                            : posix_spawnp(&pid, exe, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    SetError(PMERR_START_FAILED);
    return 0;
  }
  {
    std::lock_guard<std::mutex> l(g_appMu);
    App a;
    a.pid = pid;
    a.notify = hwndNotify;
    g_apps[happ] = a;
  }
  std::thread([pid, notify]() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    notify(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }).detach();
  return happ;
}

BOOL APIENTRY WinTerminateApp(HAPP happ) {
  std::lock_guard<std::mutex> l(g_appMu);
  auto it = g_apps.find(happ);
  if (it == g_apps.end() || it->second.emulated) return FALSE;
  return kill(it->second.pid, SIGTERM) == 0 ? TRUE : FALSE;
}

}  // extern "C"
