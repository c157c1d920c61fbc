// The workstation's life: configuration, start and stop in-process, waiting until it is idle, and
// emulated processes (programs that run as other PM processes inside this workstation).
#include "wm.h"
#include "pmgpiint.h"

#include <os2emu.h>
#include <os2emugfx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <strings.h>
#include <thread>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace pmwin {

void InitSysValues();
void StopQueues();

namespace {

std::mutex g_lifeMu;  // serialises start and stop
std::mutex g_cfgMu;
std::map<std::string, std::string> g_cfg;
std::map<std::string, std::pair<bool, std::string>> g_envSaved;  // environment values before an override
bool g_commandProcess = false;   // Os2EmuCommandProcess: headless unless OS2_DISPLAY was set in-process
bool g_boxesToTerminal = false;  // a command process on a headless screen: boxes go to standard error

const char *const kNames[] = {"OS2_SCREEN", "OS2_DISPLAY", "OS2_VERSION", "OS2_INI", "OS2_RUNTIME"};

bool KnownName(const std::string &n) {
  for (const char *k : kNames)
    if (n == k) return true;
  return false;
}

std::string Default(const std::string &n) {
  if (n == "OS2_SCREEN") return "1024x768x32";
  if (n == "OS2_DISPLAY") return "headless";
  if (n == "OS2_VERSION") return "20.45";
  if (n == "OS2_INI") {
    const char *home = getenv("HOME");
    return std::string(home ? home : "") + "/.config/vantrel/os2.ini";
  }
  if (n == "OS2_RUNTIME") {
    const char *x = getenv("XDG_RUNTIME_DIR");
    if (x && *x) return std::string(x) + "/vantrel";
    return "/tmp/vantrel-" + std::to_string(getuid());
  }
  return "";
}

bool ParseVersion(const std::string &v, ULONG *major, ULONG *minor) {
  unsigned a = 0, b = 0;
  char tail;
  if (sscanf(v.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255) return false;
  *major = a;
  *minor = b;
  return true;
}

struct EmuProcess {
  bool done = false;
  LONG exit = 0;
};
// The threads of emulated programs are detached and may still end while the host program exits, so
// what they touch at their end is never destroyed (as g).
std::mutex &g_procMu = *new std::mutex;
std::condition_variable &g_procCv = *new std::condition_variable;
std::map<PID, EmuProcess> &g_procs = *new std::map<PID, EmuProcess>;

struct Program {
  ULONG type;
  PFNOS2EMUMAIN entry;
};
std::map<std::string, Program> g_programs;

std::string ProgramKey(const char *name) {
  std::string s = name ? name : "";
  size_t slash = s.find_last_of("/\\");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  if (s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".exe") == 0) s.resize(s.size() - 4);
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

}  // namespace

std::string ConfigValue(const std::string &name) {
  {
    std::lock_guard<std::mutex> l(g_cfgMu);
    auto it = g_cfg.find(name);
    if (it != g_cfg.end()) return it->second;
  }
  const char *e = getenv(name.c_str());
  if (e && *e) return e;
  return Default(name);
}

bool FindProgram(const char *exe, ULONG *type, PFNOS2EMUMAIN *entry) {
  std::lock_guard<std::mutex> l(g_procMu);
  auto it = g_programs.find(ProgramKey(exe));
  if (it == g_programs.end()) return false;
  *type = it->second.type;
  *entry = it->second.entry;
  return true;
}

bool BoxesToTerminal() {
  std::lock_guard<std::mutex> l(g_cfgMu);
  return g_boxesToTerminal;
}

bool WorkstationRunning() {
  std::lock_guard<std::mutex> l(g.mu);
  return g.running;
}

bool EnsureWorkstation() {
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (g.running) return true;
  }
  if (t_noWorkstationStart) return false;
  return Os2EmuStart() != 0;
}

void AtWorkstationStop(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(g.mu);
  g.atStop.push_back(std::move(fn));
}

static MRESULT EXPENTRY SystemWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    // The desktop (the only one of the two that shows) paints its background where no window covers it.
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    if (!hps) return nullptr;
    WinFillRect(hps, &r, SYSCLR_BACKGROUND);  // clipped to the update region and the uncovered parts
    WinEndPaint(hps);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Process ends: the record goes, waiters learn the result, the notify window hears of it.
void EmulatedProcessEnded(PID pid, LONG rc);

PID StartEmulated(const std::string &name, ULONG type, PFNOS2EMUMAIN entry, const std::vector<std::string> &args,
                  std::function<void(PID, LONG)> onEnd) {
  if (!entry || !EnsureWorkstation()) return 0;
  std::string cmdline = name;
  for (const std::string &a : args) cmdline += " " + a;
  auto proc = pmkernel::CreateProcess(name, type == PROG_WINDOWABLEVIO ? PT_WINDOWABLEVIO : PT_PM, cmdline);
  if (!proc) return 0;
  PID pid = proc->pid;
  {
    std::lock_guard<std::mutex> l(g_procMu);
    g_procs[pid] = EmuProcess{};
  }
  std::vector<std::string> argvStore;
  argvStore.push_back(name);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::thread([proc, entry, argvStore, onEnd]() mutable {
    pmkernel::AssignThread(proc);
    std::vector<char *> argv;
    for (std::string &s : argvStore) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    int rc = entry((int)argvStore.size(), argv.data());
    CleanupThread(TS());
    PID p = proc->pid;
    RemoveSwitchEntries(p);
    pmkernel::EndProcess(p, (ULONG)rc);
    pmkernel::AssignThread(nullptr);
    {
      std::lock_guard<std::mutex> l(g_procMu);
      g_procs[p].done = true;
      g_procs[p].exit = rc;
    }
    g_procCv.notify_all();
    if (onEnd) onEnd(p, rc);
  }).detach();
  return pid;
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

BOOL Os2EmuSetConfig(PCSZ pszName, PCSZ pszValue) {
  if (!pszName || !KnownName(pszName)) return FALSE;
  std::string name = pszName;
  if (WorkstationRunning()) return FALSE;
  if (pszValue) {
    std::string v = pszValue;
    if (name == "OS2_SCREEN") {
      pmgpi::GraphicsConfig c = pmgpi::CurrentConfig();
      if (!pmgpi::ParseScreenText(pszValue, &c)) return FALSE;
      const char *disp = nullptr;
      std::string d = ConfigValue("OS2_DISPLAY");
      disp = d.c_str();
      if (!Os2GfxConfigure(c.width, c.height, c.bits, disp)) return FALSE;
    } else if (name == "OS2_DISPLAY") {
      pmgpi::DisplayMode m;
      if (!pmgpi::ParseDisplayMode(pszValue, &m)) return FALSE;
      pmgpi::GraphicsConfig c = pmgpi::CurrentConfig();
      if (!Os2GfxConfigure(c.width, c.height, c.bits, pszValue)) return FALSE;
    } else if (name == "OS2_VERSION") {
      ULONG a, b;
      if (!ParseVersion(v, &a, &b)) return FALSE;
      pmkernel::SetSystemVersion(a, b);
    } else {
      if (v.empty() || v.size() > 4096) return FALSE;
      std::lock_guard<std::mutex> l(g_cfgMu);
      if (!g_envSaved.count(name)) {
        const char *e = getenv(pszName);
        g_envSaved[name] = e ? std::make_pair(true, std::string(e)) : std::make_pair(false, std::string());
      }
      setenv(pszName, pszValue, 1);  // the kernel family reads these where it uses them
    }
    std::lock_guard<std::mutex> l(g_cfgMu);
    g_cfg[name] = v;
  } else {
    {
      std::lock_guard<std::mutex> l(g_cfgMu);
      g_cfg.erase(name);
      // The environment gets back the value it had before the override.
      auto saved = g_envSaved.find(name);
      if (saved != g_envSaved.end()) {
        if (saved->second.first) setenv(pszName, saved->second.second.c_str(), 1);
        else unsetenv(pszName);
        g_envSaved.erase(saved);
      }
    }
    // Outside g_cfgMu: the graphics family takes its lock and then asks for configuration values.
    if (name == "OS2_SCREEN" || name == "OS2_DISPLAY") Os2GfxResetConfig();
    if (name == "OS2_VERSION") pmkernel::ResetSystemVersion();
  }
  return TRUE;
}

BOOL Os2EmuQueryConfig(PCSZ pszName, PSZ pszBuffer, ULONG cbBuffer) {
  if (!pszName || !KnownName(pszName) || !pszBuffer) return FALSE;
  std::string v = ConfigValue(pszName);
  if (v.size() + 1 > cbBuffer) return FALSE;
  memcpy(pszBuffer, v.c_str(), v.size() + 1);
  return TRUE;
}

static void StartModeSignal();
static void StopModeSignal();

BOOL Os2EmuStart(void) {
  std::lock_guard<std::mutex> life(g_lifeMu);
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (g.running) return TRUE;
  }
  bool command, displayGiven;
  {
    std::lock_guard<std::mutex> l(g_cfgMu);
    command = g_commandProcess;
    displayGiven = g_cfg.count("OS2_DISPLAY") != 0;
  }
  // The graphics configuration reads values through Os2EmuQueryConfig, so the lock is not held here.
  if (command && !displayGiven) {
    pmgpi::GraphicsConfig c = pmgpi::CurrentConfig();
    Os2GfxConfigure(c.width, c.height, c.bits, "headless");
  }
  const bool headless = pmgpi::CurrentConfig().display == pmgpi::DisplayMode::Headless;
  {
    std::lock_guard<std::mutex> l(g_cfgMu);
    g_boxesToTerminal = command && headless;
  }
  if (!pmgpi::StartGraphics()) return FALSE;
  IpcStart();  // without an endpoint the workstation still runs, only unreachable from other processes
  pmgpi::Screen *s = pmgpi::GetScreen();
  {
    std::lock_guard<std::mutex> l(g.mu);
    g.epoch = Clock::now();
    InitSysValues();
    memset(g.keys, 0, sizeof(g.keys));
    memset(g.scanDown, 0, sizeof(g.scanDown));
    memset(g.vkDown, 0, sizeof(g.vkDown));
    g.capture = g.focus = g.active = 0;
    g.locked = false;
    g.lockWindow = g.lockFocus = 0;
    for (auto &b : g.buttons) b = ButtonTrack{};
    g.running = true;
    auto sys = std::make_shared<Class>();
    sys->name = "#32766";
    sys->proc = SystemWindowProc;
    sys->style = CS_CLIPCHILDREN;
    for (Window **slotp : {&g.desktop, &g.object}) {
      Window *w = new Window;
      w->cls = sys;
      w->proc = SystemWindowProc;
      w->style = WS_VISIBLE | WS_CLIPCHILDREN;
      w->cx = s ? s->width : 0;
      w->cy = s ? s->height : 0;
      w->process = pmkernel::HostProcess();
      // The two system windows take indices from the table like any other window.
      AllocSystemHandle(w);
      *slotp = w;
    }
    g.object->style &= ~WS_VISIBLE;
    g.pointer = POINTL{g.desktop->cx / 2, g.desktop->cy / 2};
    g.desktop->update.push_back(RECTL{0, 0, g.desktop->cx, g.desktop->cy});
    LayoutChangedLocked();
  }
  StartInput();
  StartDesktop();
  StartModeSignal();
  return TRUE;
}

static BOOL SetScreenModeLocked(LONG cx, LONG cy, ULONG bits);

BOOL Os2EmuSetScreenMode(LONG cx, LONG cy, ULONG bits) {
  std::lock_guard<std::mutex> life(g_lifeMu);
  return SetScreenModeLocked(cx, cy, bits);
}

// A mode change from outside: SIGUSR1 makes the running workstation apply the mode written in the file
// "screen-mode" of its runtime directory (owner-only), as WIDTHxHEIGHTxBITS. Only processes of the same
// user can signal or write there. The signal handler only wakes a thread, which reads the file.
static int g_modePipe[2] = {-1, -1};
// Made on the heap: a process may end without stopping the workstation, and a thread object destroyed
// while its thread runs would end the process.
static std::thread *g_modeThread = nullptr;
static struct sigaction g_modeOld;
static bool g_modeInstalled = false;

static void OnModeSignal(int) {
  const int saved = errno;
  const char c = 'm';
  if (g_modePipe[1] >= 0) {
    const ssize_t r = write(g_modePipe[1], &c, 1);
    (void)r;
  }
  errno = saved;
}

static void RunModeThread() {
  char c;
  while (read(g_modePipe[0], &c, 1) == 1 && c != 'q') {
    const std::string path = pmkernel::RuntimeDir() + "/screen-mode";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char text[64] = "";
    const bool got = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    long w = 0, h = 0, b = 0;
    if (!got || std::sscanf(text, "%ldx%ldx%ld", &w, &h, &b) != 3) {
      std::fprintf(stderr, "os2 : %s does not hold WIDTHxHEIGHTxBITS\n", path.c_str());
      continue;
    }
    // A start or stop in progress wins; the change is then dropped.
    std::unique_lock<std::mutex> life(g_lifeMu, std::try_to_lock);
    if (!life.owns_lock() || !SetScreenModeLocked((LONG)w, (LONG)h, (ULONG)b))
      std::fprintf(stderr, "os2 : screen mode %s could not be set\n", text);
  }
}

static void StartModeSignal() {
  if (g_modeInstalled || pipe2(g_modePipe, O_CLOEXEC) != 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnModeSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGUSR1, &sa, &g_modeOld) != 0) {
    close(g_modePipe[0]);
    close(g_modePipe[1]);
    g_modePipe[0] = g_modePipe[1] = -1;
    return;
  }
  g_modeInstalled = true;
  g_modeThread = new std::thread(RunModeThread);
}

static void StopModeSignal() {
  if (!g_modeInstalled) return;
  sigaction(SIGUSR1, &g_modeOld, nullptr);
  const char q = 'q';
  const ssize_t r = write(g_modePipe[1], &q, 1);
  (void)r;
  if (g_modeThread) {
    g_modeThread->join();
    delete g_modeThread;
    g_modeThread = nullptr;
  }
  close(g_modePipe[0]);
  close(g_modePipe[1]);
  g_modePipe[0] = g_modePipe[1] = -1;
  g_modeInstalled = false;
}

static BOOL SetScreenModeLocked(LONG cx, LONG cy, ULONG bits) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!g.running) return FALSE;
  }
  pmgpi::Screen *old = pmgpi::GetScreen();
  const ULONG oldBits = old ? old->bits : 0;
  if (!pmgpi::ChangeScreenMode(cx, cy, bits)) return FALSE;
  {
    std::lock_guard<std::mutex> l(g.mu);
    g.desktop->cx = cx;
    g.object->cx = cx;
    g.desktop->cy = cy;
    g.object->cy = cy;
    g.pointer.x = std::min(g.pointer.x, cx - 1);
    g.pointer.y = std::min(g.pointer.y, cy - 1);
    LayoutChangedLocked();
  }
  WinInvalidateRect(HWND_DESKTOP, nullptr, TRUE);
  WinBroadcastMsg(HWND_DESKTOP, WM_SYSVALUECHANGED, MPFROMLONG(SV_CXSCREEN), MPFROMLONG(SV_CYSCREEN), BMSG_POST);
  if (bits != oldBits) WinBroadcastMsg(HWND_DESKTOP, WM_REALIZEPALETTE, 0, 0, BMSG_POST);
  return TRUE;
}

void Os2EmuStop(void) {
  std::lock_guard<std::mutex> life(g_lifeMu);
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!g.running) return;
  }
  StopModeSignal();
  StopLockThread();
  StopInput();
  StopDesktop();
  IpcStop();
  std::vector<std::function<void()>> atStop;
  std::vector<HWND> all;
  {
    std::lock_guard<std::mutex> l(g.mu);
    for (Window *w : g.wins)
      if (w) all.push_back(w->h);
  }
  for (HWND h : all) pmgpi::WindowDestroyed(h);  // outside the lock: graphics may ask about windows
  {
    std::lock_guard<std::mutex> l(g.mu);
    // Releasing a top-level window frees its whole tree, so the trees are taken from the two system
    // windows' child lists; a copy of the handle table would still hold the freed children.
    for (Window *root : {g.desktop, g.object})
      while (!root->children.empty()) Unlink(root->children.front());
    for (Window *w : {g.desktop, g.object}) {
      size_t index = w->h & 0xffff;
      if (index < g.wins.size()) g.wins[index] = nullptr;
      uint8_t gen = (uint8_t)(g.winGen[index] + 1);
      g.winGen[index] = gen ? gen : 1;
      delete w;
    }
    g.desktop = g.object = nullptr;
    StopQueues();
    g.classes.clear();
    g.running = false;
    atStop.swap(g.atStop);
    g.idleCv.notify_all();
  }
  StopClipboard();
  StopAtoms();
  StopSwitchList();
  for (auto it = atStop.rbegin(); it != atStop.rend(); ++it) (*it)();
  pmgpi::StopGraphics();
}

BOOL Os2EmuCommandProcess(void) {
  if (WorkstationRunning()) return FALSE;
  std::lock_guard<std::mutex> l(g_cfgMu);
  g_commandProcess = true;
  return TRUE;
}

BOOL Os2EmuIsRunning(void) { return WorkstationRunning() ? TRUE : FALSE; }

BOOL Os2EmuWaitIdle(ULONG msTimeout, ULONG msQuiet) {
  Clock::time_point end = Clock::now() + std::chrono::milliseconds(msTimeout);
  std::unique_lock<std::mutex> lk(g.mu);
  for (;;) {
    if (!g.running) return FALSE;
    Queue *me = CurrentQ();
    if (me && !me->sent.empty()) {
      // Messages sent to the waiting thread are answered meanwhile, so senders never block on it. A peek
      // for a message number nobody uses handles them and takes nothing else.
      lk.unlock();
      QMSG m;
      WinPeekMsg(0, &m, 0, 0xfffffffeu, 0xfffffffeu, PM_NOREMOVE);
      lk.lock();
      continue;
    }
    InputComeBackLocked(me);
    // Input held for the waiting thread's own queue waits for it, as its own posted messages do.
    bool heldForMe = me && g.holdQueue == me->h;
    bool idle = ((g.input.empty() && g.pointerLayoutGen == g.layoutGen) || heldForMe) && !g.inputBusy &&
                g.desktop->update.empty();
    Clock::time_point now = Clock::now();
    // A thread busy outside its queue counts only while it may still be working on PM's behalf: when it
    // owns windows (it must come back to them), or when it has just taken a message. A thread with a queue
    // and no window that does other work (a connection thread that blocks on its socket) has nothing
    // pending unless its queue holds something.
    std::set<const Queue *> owners;
    if (idle)
      for (Window *w : g.wins)
        if (w && w->hmq)
          if (const Queue *q = Q(w->hmq)) owners.insert(q);
    for (Queue *q : g.queues) {
      if (!idle) break;
      if (!q || q->dead) continue;
      if (!q->sent.empty() || q->busySends) idle = false;
      else if (q != me && (!q->posted.empty() || (!q->waiting && (q->taken || owners.count(q))))) idle = false;
    }
    if (idle)
      for (Window *w : g.wins)
        if (w && w != g.desktop && !w->update.empty() && IsShowing(w) && (!me || w->hmq != me->h)) {
          idle = false;
          break;
        }
    if (idle)
      for (const Timer &t : g.timers)
        if (t.due <= now + std::chrono::milliseconds(msQuiet) && (!me || t.hmq != me->h)) {
          idle = false;
          break;
        }
    if (idle) return TRUE;
    if (now >= end) return FALSE;
    g.idleCv.wait_until(lk, std::min(end, now + std::chrono::milliseconds(10)));
  }
}

BOOL Os2EmuRegisterProgram(PCSZ pszName, ULONG type, PFNOS2EMUMAIN entry) {
  if (!pszName || !entry || (type != PROG_PM && type != PROG_WINDOWABLEVIO)) return FALSE;
  std::string key = ProgramKey(pszName);
  if (key.empty()) return FALSE;
  std::lock_guard<std::mutex> l(g_procMu);
  g_programs[key] = Program{type, entry};
  return TRUE;
}

PID Os2EmuStartProcess(PCSZ pszName, ULONG type, PFNOS2EMUMAIN entry, int argc, const char *const *argv) {
  if (!pszName || !entry || argc < 0 || argc > 1024 || (argc && !argv)) return 0;
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(argv[i] ? argv[i] : "");
  return StartEmulated(pszName, type, entry, args, nullptr);
}

BOOL Os2EmuWaitProcess(PID pid, ULONG msTimeout, PLONG pExit) {
  std::unique_lock<std::mutex> l(g_procMu);
  auto it = g_procs.find(pid);
  if (it == g_procs.end()) return FALSE;
  if (!g_procCv.wait_for(l, std::chrono::milliseconds(msTimeout), [&] { return g_procs[pid].done; })) return FALSE;
  if (pExit) *pExit = g_procs[pid].exit;
  return TRUE;
}

BOOL Os2EmuJoinProcess(PID pid) {
  std::shared_ptr<pmkernel::Process> host = pmkernel::HostProcess();
  if (pid == 0 || pid == host->pid) {
    pmkernel::AssignThread(nullptr);
    return TRUE;
  }
  std::shared_ptr<pmkernel::Process> p = pmkernel::FindProcess(pid);
  if (!p || p->ended) return FALSE;
  pmkernel::AssignThread(p);
  return TRUE;
}

BOOL Os2EmuIsLocked(void) {
  std::lock_guard<std::mutex> l(g.mu);
  return g.locked ? TRUE : FALSE;
}

}  // extern "C"
