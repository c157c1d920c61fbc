// Memory objects: private and unnamed shared memory (page-granular, zeroed) and named shared memory
// held in the runtime directory so that other processes of the same user find it, released by the
// system when the last holding process ends (also on SIGKILL, since holding is a file lock).
#include "kernelint.h"
#include "pmkernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>

namespace pmkernel {

namespace {

struct Block {
  size_t size = 0;
  ULONG flags = 0;
  bool shared = false;
  std::string name; // named shared memory
  NamedFile file;
  std::map<PID, int> refs; // emulated processes with access, and how often they got it
};

std::mutex g_m;
std::map<void *, Block> g_blocks;
std::map<std::string, void *> g_named;

void Drop(std::map<void *, Block>::iterator it) {
  Block &b = it->second;
  if (!b.name.empty()) {
    g_named.erase(b.name);
    NamedClose(b.file);
  } else {
    munmap(it->first, b.size);
  }
  g_blocks.erase(it);
}

ULONG PageRound(ULONG cb) {
  long page = sysconf(_SC_PAGESIZE);
  return ULONG((uint64_t(cb) + page - 1) / page * page);
}

int Prot(ULONG flags) {
  int p = 0;
  if (flags & PAG_READ)
    p |= PROT_READ;
  if (flags & PAG_WRITE)
    p |= PROT_READ | PROT_WRITE;
  if (flags & PAG_EXECUTE)
    p |= PROT_READ; // data only: code is never run from these objects
  return p;
}

APIRET AllocAnon(PPVOID ppb, ULONG cb, ULONG flag, bool shared) {
  if (!ppb)
    return ERROR_INVALID_PARAMETER;
  if (cb == 0 || cb > DOS_MAX_ALLOC)
    return ERROR_INVALID_PARAMETER;
  if (!(flag & fPERM))
    return ERROR_INVALID_PARAMETER;
  size_t size = PageRound(cb);
  void *p = mmap(nullptr, size, Prot(flag), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return ERROR_NOT_ENOUGH_MEMORY;
  std::lock_guard<std::mutex> lk(g_m);
  Block &b = g_blocks[p];
  b.size = size;
  b.flags = flag;
  b.shared = shared;
  b.refs[CurrentProcess()->pid] = 1;
  *ppb = p;
  return NO_ERROR;
}

} // namespace

void ReleaseProcessMemory(PID pid) {
  std::lock_guard<std::mutex> lk(g_m);
  for (auto it = g_blocks.begin(); it != g_blocks.end();) {
    auto next = std::next(it);
    it->second.refs.erase(pid);
    if (it->second.refs.empty())
      Drop(it);
    it = next;
  }
}

bool QuerySharedMem(PVOID pb, ULONG *size) {
  std::lock_guard<std::mutex> lk(g_m);
  auto it = g_blocks.upper_bound(pb);
  if (it == g_blocks.begin())
    return false;
  --it;
  char *base = static_cast<char *>(it->first);
  char *p = static_cast<char *>(pb);
  if (!it->second.shared || p >= base + it->second.size)
    return false;
  if (size)
    *size = ULONG(base + it->second.size - p);
  return true;
}

APIRET SystemFreeMem(PVOID pb) {
  std::lock_guard<std::mutex> lk(g_m);
  auto it = g_blocks.find(pb);
  if (it == g_blocks.end())
    return ERROR_INVALID_ADDRESS;
  Drop(it);
  return NO_ERROR;
}

} // namespace pmkernel

using namespace pmkernel;

extern "C" {

APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) { return AllocAnon(ppb, cb, flag, false); }

APIRET APIENTRY DosFreeMem(PVOID pb) {
  PID me = CurrentProcess()->pid;
  std::lock_guard<std::mutex> lk(g_m);
  auto it = g_blocks.find(pb);
  if (it == g_blocks.end())
    return ERROR_INVALID_ADDRESS;
  auto r = it->second.refs.find(me);
  if (r == it->second.refs.end()) {
    // Freed by a process that never got access: only accepted for memory that no process holds any
    // more by name, i.e. refuse, as the system does.
    return ERROR_ACCESS_DENIED;
  }
  if (--r->second == 0)
    it->second.refs.erase(r);
  if (it->second.refs.empty())
    Drop(it);
  return NO_ERROR;
}

APIRET APIENTRY DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag) {
  std::lock_guard<std::mutex> lk(g_m);
  // The block that contains the address.
  auto it = g_blocks.upper_bound(pb);
  if (it == g_blocks.begin())
    return ERROR_INVALID_ADDRESS;
  --it;
  char *base = static_cast<char *>(it->first);
  char *p = static_cast<char *>(pb);
  if (p >= base + it->second.size)
    return ERROR_INVALID_ADDRESS;
  if (pcb)
    *pcb = ULONG(base + it->second.size - p);
  if (pFlag) {
    ULONG f = (it->second.flags & fPERM) | PAG_COMMIT;
    if (it->second.shared)
      f |= PAG_SHARED;
    if (p == base)
      f |= PAG_BASE;
    *pFlag = f;
  }
  return NO_ERROR;
}

APIRET APIENTRY DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
  if (!pszName || !*pszName)
    return AllocAnon(ppb, cb, flag, true);
  if (!ppb)
    return ERROR_INVALID_PARAMETER;
  if (cb == 0 || cb > DOS_MAX_ALLOC || !(flag & fPERM))
    return ERROR_INVALID_PARAMETER;
  std::string name;
  if (!NormaliseName(pszName, "\\SHAREMEM\\", name))
    return ERROR_INVALID_NAME;
  std::lock_guard<std::mutex> lk(g_m);
  if (g_named.count(name))
    return ERROR_ALREADY_EXISTS;
  NamedFile f;
  APIRET rc = NamedCreate("shm", name, cb, (flag & PAG_WRITE) != 0, f);
  if (rc != NO_ERROR)
    return rc;
  Block &b = g_blocks[f.addr];
  b.size = f.size;
  b.flags = flag;
  b.shared = true;
  b.name = name;
  b.file = f;
  b.refs[CurrentProcess()->pid] = 1;
  g_named[name] = f.addr;
  *ppb = f.addr;
  return NO_ERROR;
}

APIRET APIENTRY DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag) {
  if (!ppb || !pszName)
    return ERROR_INVALID_PARAMETER;
  if (!(flag & fPERM))
    return ERROR_INVALID_PARAMETER;
  std::string name;
  if (!NormaliseName(pszName, "\\SHAREMEM\\", name))
    return ERROR_INVALID_NAME;
  PID me = CurrentProcess()->pid;
  std::lock_guard<std::mutex> lk(g_m);
  auto n = g_named.find(name);
  if (n != g_named.end()) {
    g_blocks[n->second].refs[me]++;
    *ppb = n->second;
    return NO_ERROR;
  }
  NamedFile f;
  APIRET rc = NamedOpen("shm", name, (flag & PAG_WRITE) != 0, f);
  if (rc != NO_ERROR)
    return rc;
  Block &b = g_blocks[f.addr];
  b.size = f.size;
  b.flags = flag;
  b.shared = true;
  b.name = name;
  b.file = f;
  b.refs[me] = 1;
  g_named[name] = f.addr;
  *ppb = f.addr;
  return NO_ERROR;
}

APIRET APIENTRY DosGetSharedMem(PVOID pb, ULONG flag) {
  std::lock_guard<std::mutex> lk(g_m);
  auto it = g_blocks.find(pb);
  if (it == g_blocks.end() || !it->second.shared)
    return ERROR_INVALID_ADDRESS;
  if (it->second.name.empty() && !(it->second.flags & OBJ_GETTABLE))
    return ERROR_ACCESS_DENIED;
  it->second.refs[CurrentProcess()->pid]++;
  return NO_ERROR;
}

APIRET APIENTRY DosGiveSharedMem(PVOID pb, PID pid, ULONG flag) {
  if (!FindProcess(pid))
    return ERROR_INVALID_PROCID;
  PID me = CurrentProcess()->pid;
  std::lock_guard<std::mutex> lk(g_m);
  auto it = g_blocks.find(pb);
  if (it == g_blocks.end() || !it->second.shared)
    return ERROR_INVALID_ADDRESS;
  if (!(it->second.flags & OBJ_GIVEABLE) || !it->second.refs.count(me))
    return ERROR_ACCESS_DENIED;
  it->second.refs[pid]++;
  return NO_ERROR;
}

} // extern "C"
