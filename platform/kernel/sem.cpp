// Event and mutex semaphores. One core record per semaphore, kept on the heap for private ones and in a
// named file of the runtime directory for named ones, so that other processes of the same user open and
// post them by name. The core uses process-shared, robust pthread objects either way.
#include "kernelint.h"
#include "pmkernel.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

namespace pmkernel {

namespace {

constexpr uint32_t kCoreMagic = 0x53454D31; // "SEM1"
enum : uint32_t { kEvent = 1, kMutex = 2 };

struct SemCore {
  uint32_t magic;
  uint32_t kind;
  pthread_mutex_t m;
  pthread_cond_t c;
  uint32_t posts;
  uint32_t gen;
  int32_t ownerRealPid;
  int32_t ownerRealTid;
  uint32_t ownerPid;
  uint32_t ownerTid;
  uint32_t count;
};

void InitCore(SemCore *c, uint32_t kind) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&c->m, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&c->c, &ca);
  pthread_condattr_destroy(&ca);
  c->kind = kind;
  __atomic_store_n(&c->magic, kCoreMagic, __ATOMIC_RELEASE);
}

// Locks the core; a holder that died while holding the lock cannot have left the counters half
// written (every update is a single store), so the lock is simply made consistent again.
void Lock(SemCore *c) {
  int rc = pthread_mutex_lock(&c->m);
  if (rc == EOWNERDEAD)
    pthread_mutex_consistent(&c->m);
}
void Unlock(SemCore *c) { pthread_mutex_unlock(&c->m); }

struct Sem {
  uint32_t kind = 0;
  std::string name; // normalised; empty for an unnamed semaphore
  bool shared = false;
  PID creator = 0;
  SemCore *core = nullptr;
  std::unique_ptr<SemCore> heap;
  NamedFile file;
  int opens = 0;              // opens in this real process (guarded by g_m)
  std::map<PID, int> openers; // per emulated process
  std::atomic<int> waiters{0};
  ~Sem() {
    if (core && !heap) {
      NamedClose(file);
    } else if (heap) {
      pthread_cond_destroy(&heap->c);
      pthread_mutex_destroy(&heap->m);
    }
  }
};

std::mutex g_m; // guards the name map and the open counts
HandleTable<Sem> g_events(kTagEvent);
HandleTable<Sem> g_mutexes(kTagMutex);
std::map<std::string, LHANDLE> g_names; // named semaphores open in this process

HandleTable<Sem> &TableFor(uint32_t kind) { return kind == kEvent ? g_events : g_mutexes; }

timespec Deadline(ULONG ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool Before(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Waits on the core's condition until the deadline; false on time-out. Called with the core locked.
bool WaitUntil(SemCore *c, ULONG timeout, const timespec &deadline, ULONG sliceMs = 0) {
  if (timeout == SEM_INDEFINITE_WAIT && sliceMs == 0) {
    int rc = pthread_cond_wait(&c->c, &c->m);
    if (rc == EOWNERDEAD)
      pthread_mutex_consistent(&c->m);
    return true;
  }
  timespec until = deadline;
  if (sliceMs) {
    timespec slice = Deadline(sliceMs);
    if (timeout == SEM_INDEFINITE_WAIT || Before(slice, until))
      until = slice;
  }
  int rc = pthread_cond_timedwait(&c->c, &c->m, &until);
  if (rc == EOWNERDEAD)
    pthread_mutex_consistent(&c->m);
  if (rc == ETIMEDOUT && timeout != SEM_INDEFINITE_WAIT) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!Before(now, deadline))
      return false;
  }
  return true;
}

APIRET Create(uint32_t kind, PCSZ pszName, LHANDLE *ph, ULONG flAttr, BOOL fState) {
  if (!ph)
    return ERROR_INVALID_PARAMETER;
  if (flAttr & ~ULONG(DC_SEM_SHARED))
    return ERROR_INVALID_PARAMETER;
  auto s = std::make_shared<Sem>();
  s->kind = kind;
  s->creator = CurrentProcess()->pid;
  std::lock_guard<std::mutex> lk(g_m);
  if (pszName && *pszName) {
    if (!NormaliseName(pszName, "\\SEM32\\", s->name))
      return ERROR_INVALID_NAME;
    if (g_names.count(s->name))
      return ERROR_DUPLICATE_NAME;
    APIRET rc = NamedCreate("sem", s->name, sizeof(SemCore), true, s->file);
    if (rc == ERROR_ALREADY_EXISTS)
      return ERROR_DUPLICATE_NAME;
    if (rc != NO_ERROR)
      return rc;
    s->core = static_cast<SemCore *>(s->file.addr);
    s->shared = true;
  } else {
    s->heap.reset(new SemCore{});
    s->core = s->heap.get();
    s->shared = (flAttr & DC_SEM_SHARED) != 0;
  }
  SemCore *c = s->core;
  c->posts = 0;
  c->gen = 0;
  c->count = 0;
  c->ownerRealPid = 0;
  if (kind == kEvent) {
    c->posts = fState ? 1 : 0;
  } else if (fState) {
    c->ownerRealPid = RealPid();
    c->ownerRealTid = RealTid();
    c->ownerPid = CurrentProcess()->pid;
    c->ownerTid = CurrentThreadId();
    c->count = 1;
  }
  InitCore(c, kind);
  s->opens = 1;
  s->openers[s->creator] = 1;
  LHANDLE h = TableFor(kind).Add(s);
  if (!h)
    return ERROR_TOO_MANY_HANDLES;
  if (!s->name.empty())
    g_names[s->name] = h;
  *ph = h;
  return NO_ERROR;
}

APIRET Open(uint32_t kind, PCSZ pszName, LHANDLE *ph) {
  if (!ph)
    return ERROR_INVALID_PARAMETER;
  PID me = CurrentProcess()->pid;
  std::lock_guard<std::mutex> lk(g_m);
  if (pszName && *pszName) {
    std::string name;
    if (!NormaliseName(pszName, "\\SEM32\\", name))
      return ERROR_INVALID_NAME;
    auto it = g_names.find(name);
    if (it != g_names.end()) {
      auto s = TableFor(kind).Get(it->second);
      if (!s)
        return ERROR_INVALID_HANDLE; // the name belongs to a semaphore of the other kind
      s->opens++;
      s->openers[me]++;
      *ph = it->second;
      return NO_ERROR;
    }
    auto s = std::make_shared<Sem>();
    APIRET rc = NamedOpen("sem", name, true, s->file);
    if (rc == ERROR_FILE_NOT_FOUND)
      return ERROR_SEM_NOT_FOUND;
    if (rc != NO_ERROR)
      return rc;
    s->core = static_cast<SemCore *>(s->file.addr);
    if (s->file.size < sizeof(SemCore))
      return ERROR_INVALID_HANDLE; // ~Sem closes the file
    // The creator initialises the core right after creating the file; give it a moment.
    for (int i = 0; i < 200 && __atomic_load_n(&s->core->magic, __ATOMIC_ACQUIRE) != kCoreMagic; ++i)
      usleep(1000);
    if (s->core->magic != kCoreMagic || s->core->kind != kind)
      return ERROR_INVALID_HANDLE;
    s->kind = kind;
    s->name = name;
    s->shared = true;
    s->opens = 1;
    s->openers[me] = 1;
    LHANDLE h = TableFor(kind).Add(s);
    if (!h)
      return ERROR_TOO_MANY_HANDLES;
    g_names[name] = h;
    *ph = h;
    return NO_ERROR;
  }
  // By handle: private semaphores only within the process that created them.
  auto s = TableFor(kind).Get(*ph);
  if (!s || (!s->shared && s->creator != me))
    return ERROR_INVALID_HANDLE;
  s->opens++;
  s->openers[me]++;
  return NO_ERROR;
}

bool OwnedByCaller(const SemCore *c) { return c->ownerRealPid == RealPid() && c->ownerRealTid == RealTid(); }

APIRET Close(uint32_t kind, LHANDLE h) {
  PID me = CurrentProcess()->pid;
  std::shared_ptr<Sem> s;
  {
    std::lock_guard<std::mutex> lk(g_m);
    s = TableFor(kind).Get(h);
    if (!s)
      return ERROR_INVALID_HANDLE;
    auto op = s->openers.find(me);
    if (op == s->openers.end() && s->openers.size() && !s->shared && s->creator != me)
      return ERROR_INVALID_HANDLE;
    if (s->opens == 1) {
      if (s->waiters.load() > 0)
        return ERROR_SEM_BUSY;
      if (kind == kMutex) {
        Lock(s->core);
        bool owned = s->core->ownerRealPid == RealPid() && s->core->count > 0;
        Unlock(s->core);
        if (owned)
          return ERROR_SEM_BUSY;
      }
    }
    if (op != s->openers.end() && --op->second == 0)
      s->openers.erase(op);
    if (--s->opens > 0)
      return NO_ERROR;
    TableFor(kind).Remove(h);
    if (!s->name.empty())
      g_names.erase(s->name);
  }
  return NO_ERROR; // the last reference closes the core (and its file) here
}

} // namespace

void ReleaseProcessSemaphores(PID pid) {
  for (uint32_t kind : {uint32_t(kEvent), uint32_t(kMutex)}) {
    for (auto &hs : TableFor(kind).All()) {
      int n = 0;
      {
        std::lock_guard<std::mutex> lk(g_m);
        auto it = hs.second->openers.find(pid);
        if (it == hs.second->openers.end())
          continue;
        n = it->second;
        hs.second->openers.erase(it);
        hs.second->opens -= n;
        if (hs.second->opens <= 0) {
          TableFor(kind).Remove(hs.first);
          if (!hs.second->name.empty())
            g_names.erase(hs.second->name);
        }
      }
    }
  }
}

} // namespace pmkernel

using namespace pmkernel;

extern "C" {

APIRET APIENTRY DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState) {
  return Create(kEvent, pszName, phev, flAttr, fState);
}

APIRET APIENTRY DosOpenEventSem(PCSZ pszName, PHEV phev) { return Open(kEvent, pszName, phev); }

APIRET APIENTRY DosCloseEventSem(HEV hev) { return Close(kEvent, hev); }

APIRET APIENTRY DosPostEventSem(HEV hev) {
  auto s = g_events.Get(hev);
  if (!s)
    return ERROR_INVALID_HANDLE;
  SemCore *c = s->core;
  Lock(c);
  APIRET rc = c->posts ? ERROR_ALREADY_POSTED : NO_ERROR;
  if (c->posts < 0xFFFF)
    c->posts++;
  c->gen++;
  pthread_cond_broadcast(&c->c);
  Unlock(c);
  return rc;
}

APIRET APIENTRY DosResetEventSem(HEV hev, PULONG pulPostCt) {
  auto s = g_events.Get(hev);
  if (!s)
    return ERROR_INVALID_HANDLE;
  SemCore *c = s->core;
  Lock(c);
  ULONG n = c->posts;
  c->posts = 0;
  Unlock(c);
  if (pulPostCt)
    *pulPostCt = n;
  return n ? NO_ERROR : ERROR_ALREADY_RESET;
}

APIRET APIENTRY DosWaitEventSem(HEV hev, ULONG ulTimeout) {
  auto s = g_events.Get(hev);
  if (!s)
    return ERROR_INVALID_HANDLE;
  SemCore *c = s->core;
  timespec deadline = Deadline(ulTimeout == SEM_INDEFINITE_WAIT ? 0 : ulTimeout);
  s->waiters++;
  Lock(c);
  // A post wakes every thread that waits at that moment, even if the semaphore is reset at once.
  uint32_t gen = c->gen;
  APIRET rc = NO_ERROR;
  while (c->posts == 0 && c->gen == gen) {
    if (ulTimeout == 0 || !WaitUntil(c, ulTimeout, deadline)) {
      rc = ERROR_TIMEOUT;
      break;
    }
  }
  Unlock(c);
  s->waiters--;
  return rc;
}

APIRET APIENTRY DosQueryEventSem(HEV hev, PULONG pulPostCt) {
  auto s = g_events.Get(hev);
  if (!s)
    return ERROR_INVALID_HANDLE;
  if (!pulPostCt)
    return ERROR_INVALID_PARAMETER;
  Lock(s->core);
  *pulPostCt = s->core->posts;
  Unlock(s->core);
  return NO_ERROR;
}

APIRET APIENTRY DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState) {
  return Create(kMutex, pszName, phmtx, flAttr, fState);
}

APIRET APIENTRY DosOpenMutexSem(PCSZ pszName, PHMTX phmtx) { return Open(kMutex, pszName, phmtx); }

APIRET APIENTRY DosCloseMutexSem(HMTX hmtx) { return Close(kMutex, hmtx); }

APIRET APIENTRY DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
  auto s = g_mutexes.Get(hmtx);
  if (!s)
    return ERROR_INVALID_HANDLE;
  SemCore *c = s->core;
  // The time-out counts from the call; the clock is read only when the semaphore is taken.
  timespec deadline = {};
  if (ulTimeout != SEM_INDEFINITE_WAIT && ulTimeout != 0)
    deadline = Deadline(ulTimeout);
  s->waiters++;
  Lock(c);
  APIRET rc = NO_ERROR;
  if (c->count && OwnedByCaller(c)) {
    if (c->count >= 0xFFFF)
      rc = ERROR_TOO_MANY_SEM_REQUESTS;
    else
      c->count++;
    Unlock(c);
    s->waiters--;
    return rc;
  }
  while (c->count) {
    // An owner that ended while holding the semaphore gives it up: the next requester takes it and
    // learns that the protected data may be inconsistent.
    bool dead;
    if (c->ownerRealPid == RealPid())
      dead = syscall(SYS_tgkill, c->ownerRealPid, c->ownerRealTid, 0) != 0 && errno == ESRCH;
    else
      dead = kill(c->ownerRealPid, 0) != 0 && errno == ESRCH;
    if (dead) {
      c->count = 0;
      rc = ERROR_SEM_OWNER_DIED;
      break;
    }
    if (ulTimeout == 0 || !WaitUntil(c, ulTimeout, deadline, 100)) {
      Unlock(c);
      s->waiters--;
      return ERROR_TIMEOUT;
    }
  }
  c->ownerRealPid = RealPid();
  c->ownerRealTid = RealTid();
  c->ownerPid = CurrentProcess()->pid;
  c->ownerTid = CurrentThreadId();
  c->count = 1;
  Unlock(c);
  s->waiters--;
  return rc;
}

APIRET APIENTRY DosReleaseMutexSem(HMTX hmtx) {
  auto s = g_mutexes.Get(hmtx);
  if (!s)
    return ERROR_INVALID_HANDLE;
  SemCore *c = s->core;
  Lock(c);
  if (!c->count || !OwnedByCaller(c)) {
    Unlock(c);
    return ERROR_NOT_OWNER;
  }
  if (--c->count == 0) {
    c->ownerRealPid = 0;
    c->ownerRealTid = 0;
    c->ownerPid = 0;
    c->ownerTid = 0;
    pthread_cond_broadcast(&c->c);
  }
  Unlock(c);
  return NO_ERROR;
}

APIRET APIENTRY DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount) {
  auto s = g_mutexes.Get(hmtx);
  if (!s)
    return ERROR_INVALID_HANDLE;
  SemCore *c = s->core;
  Lock(c);
  if (ppid)
    *ppid = c->count ? c->ownerPid : 0;
  if (ptid)
    *ptid = c->count ? c->ownerTid : 0;
  if (pulCount)
    *pulCount = c->count;
  Unlock(c);
  return NO_ERROR;
}

} // extern "C"
