// Emulated processes, thread numbers, the information segments and blocks, and exit lists that run on
// normal and abnormal ends.
#include "kernelint.h"
#include "pmkernel.h"

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

extern char **environ;

namespace pmkernel {

namespace {

struct ExitEntry {
  ULONG order;
  uint64_t seq;
  PFNEXITLIST fn;
};

// Kernel-side data of a process next to its public record.
struct ProcExtra {
  PIB pib{};
  std::string cmd; // "name\0args\0\0"
  TID nextTid = 1;
  std::vector<ExitEntry> exitList;
  uint64_t exitSeq = 0;
};

struct ProcTable {
  std::mutex m;
  std::map<PID, std::shared_ptr<Process>> procs;
  std::map<PID, ProcExtra> extra;
  std::shared_ptr<Process> host;
  PID nextPid = 0x8001;
};

ProcTable &Table() {
  static ProcTable *t = new ProcTable; // never destroyed: exit lists may run during static destruction
  return *t;
}

std::string EnvBlock() {
  std::string b;
  for (char **e = environ; e && *e; ++e) {
    b += *e;
    b.push_back('\0');
  }
  b.push_back('\0');
  return b;
}

const std::string &EnvBlockOnce() {
  static std::string *b = new std::string(EnvBlock());
  return *b;
}

std::string ReadHostName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return "PROGRAM";
  buf[n] = 0;
  const char *slash = strrchr(buf, '/');
  return slash ? slash + 1 : buf;
}

void FillPib(ProcTable &t, const std::shared_ptr<Process> &p) {
  ProcExtra &x = t.extra[p->pid];
  x.cmd = p->name;
  x.cmd.push_back('\0');
  x.cmd += p->cmdline;
  x.cmd.push_back('\0');
  x.cmd.push_back('\0');
  x.pib.pib_ulpid = p->pid;
  x.pib.pib_ulppid = p->ppid;
  x.pib.pib_hmte = 0;
  x.pib.pib_pchcmd = &x.cmd[0];
  x.pib.pib_pchenv = const_cast<char *>(EnvBlockOnce().data());
  x.pib.pib_flstatus = 0;
  x.pib.pib_ultype = p->type;
}

std::shared_ptr<Process> HostLocked(ProcTable &t) {
  if (!t.host) {
    auto h = std::make_shared<Process>();
    h->pid = PID(getpid());
    h->ppid = PID(getppid());
    h->type = PT_PM;
    h->name = ReadHostName();
    h->host = true;
    t.host = h;
    t.procs[h->pid] = h;
    FillPib(t, h);
  }
  return t.host;
}

struct ThreadState {
  std::shared_ptr<Process> proc; // null: host
  PID tidPid = 0;                // process the tid was numbered in
  TID tid = 0;
  TIB tib{};
  TIB2 tib2{};
  int scopeDepth = 0;
};
thread_local ThreadState t_state;

// The information segments: one address each for the whole workstation.
GINFOSEG g_ginfo;
LINFOSEG g_linfo;
std::recursive_mutex g_infoLock;
constexpr SEL kGlobalSel = 0x0417;
constexpr SEL kLocalSel = 0x041F;

void FillLocal(LINFOSEG &l, const std::shared_ptr<Process> &p, TID tid) {
  memset(&l, 0, sizeof(l));
  l.pidCurrent = USHORT(p->pid);
  l.pidParent = USHORT(p->ppid);
  l.prtyCurrent = 0x0200; // regular class, level 0
  l.tidCurrent = USHORT(tid);
  l.sgCurrent = 1;
  l.fForeground = 1;
  l.typeProcess = UCHAR(p->type);
  l.cbStack = 0x8000;
}

void FillGlobal(GINFOSEG &g);

// ---- exit lists ---------------------------------------------------------------------------------
// A termination signal does not run the routines in its handler, where they could not even allocate:
// the handler hands the signal to the exit-list thread through a pipe and waits on a second pipe until
// the routines have run there, then lets the signal take its course.
std::atomic<bool> g_exitRun{false};
std::atomic<bool> g_signalSeen{false};
constexpr unsigned kExitListSeconds = 5;
std::once_flag g_hooksOnce;
struct sigaction g_prev[NSIG];
const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
int g_requestPipe[2] = {-1, -1}; // handler -> exit-list thread: the termination code
int g_donePipe[2] = {-1, -1};    // exit-list thread -> handler: the routines have run
pid_t g_listPid = 0;             // the process whose exit-list thread reads the pipes (not a forked child)

void RunList(std::vector<ExitEntry> list, ULONG term) {
  std::sort(list.begin(), list.end(), [](const ExitEntry &a, const ExitEntry &b) {
    if (a.order != b.order)
      return a.order < b.order;
    return a.seq > b.seq; // same order: the last added runs first
  });
  for (auto &e : list)
    e.fn(term);
}

// Runs the exit lists of every process still alive, once per real process.
void RunAllExitLists(ULONG term) {
  if (g_exitRun.exchange(true))
    return;
  ProcTable &t = Table();
  std::vector<std::vector<ExitEntry>> lists;
  std::vector<PID> hostLast;
  {
    // The thread that a signal interrupted may hold the table and wait for the lists: after a short
    // while they are taken without the lock.
    std::unique_lock<std::mutex> lk(t.m, std::defer_lock);
    for (int i = 0; i < 100 && !lk.try_lock(); i++)
      usleep(1000);
    PID hostPid = t.host ? t.host->pid : 0;
    for (auto &kv : t.extra)
      if (kv.first != hostPid && !kv.second.exitList.empty())
        lists.push_back(std::move(kv.second.exitList));
    if (hostPid && t.extra.count(hostPid))
      lists.push_back(std::move(t.extra[hostPid].exitList));
  }
  for (auto &l : lists)
    RunList(std::move(l), term);
}

void RunExitListThread() {
  ULONG term;
  while (read(g_requestPipe[0], &term, sizeof term) != ssize_t(sizeof term))
    if (errno != EINTR)
      return;
  RunAllExitLists(term);
  const char done = 'd';
  while (write(g_donePipe[1], &done, 1) < 0 && errno == EINTR) {
  }
}

// Only async-signal-safe calls from here on.
void OnSignal(int sig, siginfo_t *info, void *ctx) {
  const int savedErrno = errno;
  ULONG term = TC_KILLPROCESS;
  if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)
    term = TC_TRAP;
  else if (sig == SIGABRT)
    term = TC_EXCEPTION;
  // The first signal has the lists run; a routine may wait for a lock that the interrupted thread holds,
  // so whatever happens the process ends within kExitListSeconds.
  if (!g_signalSeen.exchange(true) && getpid() == g_listPid) {
    signal(SIGALRM, SIG_DFL);
    alarm(kExitListSeconds);
    if (write(g_requestPipe[1], &term, sizeof term) == ssize_t(sizeof term)) {
      char done;
      while (read(g_donePipe[0], &done, 1) < 0 && errno == EINTR) {
      }
    }
    alarm(0);
  }
  errno = savedErrno;
  // Hand the signal on: to the handler that was there before us, else to the default action.
  struct sigaction &prev = g_prev[sig];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    sigaction(sig, &prev, nullptr);
    prev.sa_sigaction(sig, info, ctx);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && !(prev.sa_flags & SA_SIGINFO)) {
    sigaction(sig, &prev, nullptr);
    prev.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void AtExit() { RunAllExitLists(TC_EXIT); }

// Starts the exit-list thread with the termination signals blocked, so that none is handled on it.
bool StartExitListThread() {
  if (pipe2(g_requestPipe, O_CLOEXEC) != 0)
    return false;
  if (pipe2(g_donePipe, O_CLOEXEC) != 0) {
    close(g_requestPipe[0]);
    close(g_requestPipe[1]);
    return false;
  }
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kSignals)
    sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  bool started = true;
  try {
    std::thread(RunExitListThread).detach();
  } catch (const std::system_error &) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    for (int fd : {g_requestPipe[0], g_requestPipe[1], g_donePipe[0], g_donePipe[1]})
      close(fd);
    return false;
  }
  g_listPid = getpid();
  return true;
}

void InstallExitHooks() {
  std::call_once(g_hooksOnce, [] {
    atexit(AtExit);
    // Without the thread the lists still run at a normal end, only not on a signal.
    if (!StartExitListThread())
      return;
    for (int sig : kSignals) {
      struct sigaction sa;
      memset(&sa, 0, sizeof(sa));
      sa.sa_sigaction = OnSignal;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) != 0)
        continue;
      bool custom = (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL;
      bool fault = sig == SIGILL || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV;
      // An ignored or handled termination request does not end the process, so the lists must not run
      // then; a fault ends it whatever handler comes after ours.
      if (custom && !fault)
        continue;
      if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
        continue;
      sigaction(sig, &sa, &g_prev[sig]);
    }
  });
}

} // namespace

namespace {
// The real ids of the calling thread, asked of the system once per thread; a forked child (whose only
// thread is the one that forked) asks again.
thread_local int t_realTid = 0;
thread_local int t_realPid = 0;
void ForgetRealIds() {
  t_realTid = 0;
  t_realPid = 0;
}
const int g_forgetOnFork = pthread_atfork(nullptr, nullptr, ForgetRealIds);
} // namespace

int RealTid() {
  if (t_realTid == 0)
    t_realTid = int(syscall(SYS_gettid));
  return t_realTid;
}

int RealPid() {
  (void)g_forgetOnFork;
  if (t_realPid == 0)
    t_realPid = int(getpid());
  return t_realPid;
}

std::shared_ptr<Process> HostProcess() {
  ProcTable &t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  return HostLocked(t);
}

std::shared_ptr<Process> CurrentProcess() {
  if (t_state.proc && !t_state.proc->ended)
    return t_state.proc;
  return HostProcess();
}

std::shared_ptr<Process> CreateProcess(const std::string &name, ULONG type, const std::string &cmdline) {
  auto parent = CurrentProcess();
  ProcTable &t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  HostLocked(t);
  auto p = std::make_shared<Process>();
  do {
    p->pid = t.nextPid++;
    if (t.nextPid > 0xFFF0)
      t.nextPid = 0x8001;
  } while (t.procs.count(p->pid));
  p->ppid = parent->pid;
  p->type = type;
  p->name = name;
  p->cmdline = cmdline;
  t.procs[p->pid] = p;
  FillPib(t, p);
  return p;
}

void AssignThread(const std::shared_ptr<Process> &proc) {
  t_state.proc = (proc && !proc->host) ? proc : nullptr;
  t_state.tid = 0;
}

std::shared_ptr<Process> FindProcess(PID pid) {
  ProcTable &t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  HostLocked(t);
  auto it = t.procs.find(pid);
  return it == t.procs.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Process>> Processes() {
  ProcTable &t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  HostLocked(t);
  std::vector<std::shared_ptr<Process>> v;
  for (auto &kv : t.procs)
    v.push_back(kv.second);
  return v;
}

bool EndProcess(PID pid, ULONG exitCode, ULONG termCode) {
  ProcTable &t = Table();
  std::vector<ExitEntry> list;
  std::shared_ptr<Process> p;
  {
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.procs.find(pid);
    if (it == t.procs.end() || it->second->host || it->second->ended)
      return false;
    p = it->second;
    p->ended = true;
    p->exitCode = exitCode;
    list = std::move(t.extra[pid].exitList);
  }
  RunList(std::move(list), termCode);
  ReleaseProcessMemory(pid);
  ReleaseProcessSemaphores(pid);
  {
    std::lock_guard<std::mutex> lk(t.m);
    t.procs.erase(pid);
    t.extra.erase(pid);
  }
  return true;
}

TID CurrentThreadId() {
  auto p = CurrentProcess();
  if (t_state.tid == 0 || t_state.tidPid != p->pid) {
    ProcTable &t = Table();
    std::lock_guard<std::mutex> lk(t.m);
    t_state.tid = t.extra[p->pid].nextTid++;
    t_state.tidPid = p->pid;
  }
  return t_state.tid;
}

InfoSegScope::InfoSegScope() : InfoSegScope(CurrentProcess()) {}

InfoSegScope::InfoSegScope(const std::shared_ptr<Process> &proc) {
  g_infoLock.lock();
  ++t_state.scopeDepth;
  saved_ = g_linfo;
  auto p = proc ? proc : CurrentProcess();
  TID tid = (p == CurrentProcess()) ? CurrentThreadId() : 1;
  FillLocal(g_linfo, p, tid);
}

InfoSegScope::~InfoSegScope() {
  g_linfo = saved_;
  --t_state.scopeDepth;
  g_infoLock.unlock();
}

namespace {
void FillGlobal(GINFOSEG &g) {
  ULONG major = 20, minor = 45;
  ULONG buf[2];
  if (DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, buf, sizeof(buf)) == NO_ERROR) {
    major = buf[0];
    minor = buf[1];
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm lt;
  localtime_r(&now, &lt);
  timespec mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  memset(&g, 0, sizeof(g));
  g.time = ULONG(now);
  g.msecs = ULONG(uint64_t(mono.tv_sec) * 1000 + uint64_t(mono.tv_nsec / 1000000));
  g.hour = UCHAR(lt.tm_hour);
  g.minutes = UCHAR(lt.tm_min);
  g.seconds = UCHAR(lt.tm_sec);
  g.hundredths = UCHAR(ts.tv_nsec / 10000000);
  g.timezone = USHORT(-lt.tm_gmtoff / 60);
  g.cusecTimerInterval = 320;
  g.day = UCHAR(lt.tm_mday);
  g.month = UCHAR(lt.tm_mon + 1);
  g.year = USHORT(lt.tm_year + 1900);
  g.weekday = UCHAR(lt.tm_wday);
  g.uchMajorVersion = UCHAR(major);
  g.uchMinorVersion = UCHAR(minor);
  g.sgCurrent = 1;
  g.sgMax = 16;
  g.fProtectModeOnly = 1;
  g.pidForeground = USHORT(CurrentProcess()->pid);
  g.csecMaxWait = 3;
  g.cmsecMinSlice = 32;
  g.cmsecMaxSlice = 248;
  g.bootdrive = 3;
  g.csgWindowableVioMax = 16;
  g.csgPMMax = 16;
}
} // namespace

} // namespace pmkernel

using namespace pmkernel;

extern "C" {

APIRET APIENTRY DosGetInfoSeg(PSEL pselGlobal, PSEL pselLocal) {
  if (!pselGlobal || !pselLocal)
    return ERROR_INVALID_PARAMETER;
  {
    std::lock_guard<std::recursive_mutex> lk(g_infoLock);
    FillGlobal(g_ginfo);
    // Outside a hook scope the local segment shows the caller.
    if (t_state.scopeDepth == 0)
      FillLocal(g_linfo, CurrentProcess(), CurrentThreadId());
  }
  *pselGlobal = kGlobalSel;
  *pselLocal = kLocalSel;
  return NO_ERROR;
}

PVOID APIENTRY DosSelToFlat(ULONG sel) {
  if (sel == kGlobalSel)
    return &g_ginfo;
  if (sel == kLocalSel)
    return &g_linfo;
  return nullptr;
}

APIRET APIENTRY DosGetInfoBlocks(PTIB *pptib, PPIB *pppib) {
  auto p = CurrentProcess();
  TID tid = CurrentThreadId();
  if (pptib) {
    ThreadState &s = t_state;
    s.tib2.tib2_ultid = tid;
    s.tib2.tib2_ulpri = 0x0200;
    s.tib.tib_ptib2 = &s.tib2;
    s.tib.tib_ordinal = ULONG(RealTid());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void *addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        s.tib.tib_pstacklimit = static_cast<char *>(addr) + size;
        s.tib.tib_pstack = addr;
      }
      pthread_attr_destroy(&attr);
    }
    *pptib = &s.tib;
  }
  if (pppib) {
    ProcTable &t = Table();
    std::lock_guard<std::mutex> lk(t.m);
    *pppib = &t.extra[p->pid].pib; // std::map nodes keep their address
  }
  return NO_ERROR;
}

APIRET APIENTRY DosExitList(ULONG ordercode, PFNEXITLIST pfn) {
  ULONG fn = ordercode & 0xFF;
  if (fn == EXLST_EXIT)
    return NO_ERROR; // the routine hands control back by returning
  if ((fn != EXLST_ADD && fn != EXLST_REMOVE) || !pfn)
    return ERROR_INVALID_FUNCTION;
  if (g_exitRun.load())
    return ERROR_INVALID_FUNCTION;
  InstallExitHooks();
  auto p = CurrentProcess();
  ProcTable &t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  ProcExtra &x = t.extra[p->pid];
  auto it = std::find_if(x.exitList.begin(), x.exitList.end(), [&](const ExitEntry &e) { return e.fn == pfn; });
  if (fn == EXLST_ADD) {
    if (it != x.exitList.end())
      return NO_ERROR;
    x.exitList.push_back(ExitEntry{(ordercode >> 8) & 0xFF, ++x.exitSeq, pfn});
    return NO_ERROR;
  }
  if (it == x.exitList.end())
    return ERROR_INVALID_FUNCTION;
  x.exitList.erase(it);
  return NO_ERROR;
}

VOID APIENTRY DosExit(ULONG action, ULONG result) {
  auto p = CurrentProcess();
  if (p->host) {
    if (action == EXIT_PROCESS)
      exit(int(result));
    pthread_exit(nullptr);
  }
  if (action == EXIT_PROCESS)
    EndProcess(p->pid, result, TC_EXIT);
  pthread_exit(nullptr);
}

// ---- threads --------------------------------------------------------------------------------------
namespace {

struct ThreadRecord {
  std::mutex m;
  std::condition_variable cv;
  bool started = false, done = false;
  TID tid = 0;
};
std::mutex g_threadsMutex;
std::map<std::pair<PID, TID>, std::shared_ptr<ThreadRecord>> g_threads;

struct ThreadStart {
  std::shared_ptr<pmkernel::Process> proc;
  PFNTHREAD fn;
  ULONG param;
  std::shared_ptr<ThreadRecord> rec;
};

void *ThreadMain(void *arg) {
  std::unique_ptr<ThreadStart> st(static_cast<ThreadStart *>(arg));
  pmkernel::AssignThread(st->proc);
  PID pid = st->proc->pid;
  TID tid = pmkernel::CurrentThreadId();
  {
    std::lock_guard<std::mutex> lk(g_threadsMutex);
    g_threads[{pid, tid}] = st->rec;
  }
  {
    std::lock_guard<std::mutex> lk(st->rec->m);
    st->rec->tid = tid;
    st->rec->started = true;
  }
  st->rec->cv.notify_all();
  st->fn(st->param);
  {
    std::lock_guard<std::mutex> lk(st->rec->m);
    st->rec->done = true;
  }
  st->rec->cv.notify_all();
  return nullptr;
}

} // namespace

APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack) {
  if (!ptid || !pfn || cbStack == 0 || (flag & ~ULONG(STACK_COMMITTED)) != CREATE_READY)
    return ERROR_INVALID_PARAMETER;
  pmkernel::CurrentThreadId(); // the starter has its number before the new thread takes the next one
  auto st = std::make_unique<ThreadStart>();
  st->proc = pmkernel::CurrentProcess();
  st->fn = pfn;
  st->param = param;
  st->rec = std::make_shared<ThreadRecord>();
  std::shared_ptr<ThreadRecord> rec = st->rec;
  {
    // Records of threads nobody waited for go with their process.
    std::lock_guard<std::mutex> lk(g_threadsMutex);
    for (auto it = g_threads.begin(); it != g_threads.end();)
      it = pmkernel::FindProcess(it->first.first) ? std::next(it) : g_threads.erase(it);
  }
  size_t stack = std::max<size_t>(size_t(cbStack), size_t(1) << 20);
  if (stack > (size_t(64) << 20))
    stack = size_t(64) << 20;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return ERROR_NOT_ENOUGH_MEMORY;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t th;
  int rc = pthread_create(&th, &attr, ThreadMain, st.get());
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return ERROR_NOT_ENOUGH_MEMORY;
  st.release(); // the thread owns it now
  std::unique_lock<std::mutex> lk(rec->m);
  rec->cv.wait(lk, [&] { return rec->started; });
  *ptid = rec->tid;
  return NO_ERROR;
}

APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option) {
  if (!ptid || (option != DCWW_WAIT && option != DCWW_NOWAIT))
    return ERROR_INVALID_PARAMETER;
  PID pid = pmkernel::CurrentProcess()->pid;
  std::shared_ptr<ThreadRecord> rec;
  {
    std::lock_guard<std::mutex> lk(g_threadsMutex);
    auto it = g_threads.find({pid, *ptid});
    if (it == g_threads.end())
      return ERROR_INVALID_THREADID;
    rec = it->second;
  }
  std::unique_lock<std::mutex> lk(rec->m);
  if (option == DCWW_NOWAIT && !rec->done)
    return ERROR_THREAD_NOT_TERMINATED;
  rec->cv.wait(lk, [&] { return rec->done; });
  lk.unlock();
  std::lock_guard<std::mutex> tl(g_threadsMutex);
  auto it = g_threads.find({pid, *ptid});
  if (it != g_threads.end() && it->second == rec)
    g_threads.erase(it); // a thread is waited for once, as on OS/2
  return NO_ERROR;
}

} // extern "C"
