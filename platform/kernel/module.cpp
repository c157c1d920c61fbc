// Module loading and entry binding over the dynamic loader, and the resources compiled into programs and
// modules (registered by the code that orv_add_resources generates).
#include "kernelint.h"
#include "pmkernel.h"

#include <os2emu.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace pmkernel {

namespace {

struct Module {
  void *dl = nullptr;
  std::string path;
  std::string name; // base name without extension, upper case (what DosQueryModuleHandle matches)
  uintptr_t bias = 0;
  int refs = 0;
};

std::mutex g_m;
HandleTable<Module> g_modules(kTagModule);

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return ".";
  buf[n] = 0;
  char *slash = strrchr(buf, '/');
  if (!slash)
    return ".";
  *slash = 0;
  return buf[0] ? buf : "/";
}

std::string Upper(std::string s) {
  for (auto &c : s)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (auto &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "TALINHK", "TALINHK.DLL", "talinhk" all name one module.
std::string BaseName(const std::string &modname) {
  std::string b = modname;
  size_t slash = b.find_last_of('/');
  if (slash != std::string::npos)
    b = b.substr(slash + 1);
  std::string u = Upper(b);
  if (u.size() > 4 && u.compare(u.size() - 4, 4, ".DLL") == 0)
    b.resize(b.size() - 4);
  else if (u.size() > 3 && u.compare(u.size() - 3, 3, ".SO") == 0)
    b.resize(b.size() - 3);
  if (Upper(b).compare(0, 3, "LIB") == 0 && b.size() > 3)
    b = b.substr(3);
  return b;
}

uintptr_t BiasOf(void *dl) {
  link_map *lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm)
    return 0;
  return uintptr_t(lm->l_addr);
}

struct FindObject {
  uintptr_t addr;
  bool found;
  uintptr_t bias;
};

int PhdrCallback(dl_phdr_info *info, size_t, void *data) {
  auto *f = static_cast<FindObject *>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD)
      continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (f->addr >= start && f->addr < start + ph.p_memsz) {
      f->found = true;
      f->bias = info->dlpi_addr;
      return 1;
    }
  }
  return 0;
}

int MainCallback(dl_phdr_info *info, size_t, void *data) {
  *static_cast<uintptr_t *>(data) = info->dlpi_addr; // the first object is the program itself
  return 1;
}

uintptr_t BiasOfAddress(const void *p) {
  FindObject f{uintptr_t(p), false, 0};
  dl_iterate_phdr(PhdrCallback, &f);
  return f.found ? f.bias : uintptr_t(-1);
}

uintptr_t ProgramBias() {
  uintptr_t b = 0;
  dl_iterate_phdr(MainCallback, &b);
  return b;
}

// ---- resources ----------------------------------------------------------------------------------
struct ResourceEntry { // the layout the generated code uses
  unsigned int type;
  unsigned int id;
  const unsigned char *data;
  unsigned long size;
};

struct Registration {
  const ResourceEntry *table;
  unsigned count;
  uintptr_t bias;
};

std::mutex g_resMutex;
std::vector<Registration> &Registrations() {
  static auto *v = new std::vector<Registration>;
  return *v;
}
std::map<const void *, int> &Outstanding() {
  static auto *m = new std::map<const void *, int>;
  return *m;
}

APIRET FindResource(HMODULE hmod, ULONG idType, ULONG idName, const ResourceEntry **out) {
  uintptr_t bias;
  if (hmod == NULLHANDLE) {
    bias = ProgramBias();
  } else {
    auto m = g_modules.Get(hmod);
    if (!m)
      return ERROR_INVALID_HANDLE;
    bias = m->bias;
  }
  std::lock_guard<std::mutex> lk(g_resMutex);
  for (auto &r : Registrations()) {
    if (r.bias != bias)
      continue;
    for (unsigned i = 0; i < r.count; ++i)
      if (r.table[i].type == idType && r.table[i].id == idName) {
        *out = &r.table[i];
        return NO_ERROR;
      }
  }
  return ERROR_RESOURCE_NOT_FOUND;
}

} // namespace

bool IsModuleHandle(HMODULE hmod) { return hmod == NULLHANDLE || g_modules.Get(hmod) != nullptr; }

namespace {
std::atomic<void (*)(HMODULE)> g_freeWaiter{nullptr};
}

void SetModuleFreeWaiter(void (*waiter)(HMODULE)) { g_freeWaiter.store(waiter); }

} // namespace pmkernel

using namespace pmkernel;

extern "C" {

void OrvRegisterResources(const void *table, unsigned int count) {
  Registration r{static_cast<const ResourceEntry *>(table), count, BiasOfAddress(table)};
  std::lock_guard<std::mutex> lk(g_resMutex);
  Registrations().push_back(r);
}

void OrvUnregisterResources(const void *table) {
  std::lock_guard<std::mutex> lk(g_resMutex);
  auto &v = Registrations();
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Registration &r) { return r.table == table; }), v.end());
}

APIRET APIENTRY DosLoadModule(PSZ pszObjName, ULONG cbObjName, PCSZ pszModName, PHMODULE phmod) {
  if (pszObjName && cbObjName)
    pszObjName[0] = 0;
  if (!pszModName || !*pszModName || !phmod)
    return ERROR_INVALID_PARAMETER;
  size_t len = strnlen(pszModName, CCHMAXPATH + 1);
  if (len >= CCHMAXPATH)
    return ERROR_FILENAME_EXCED_RANGE;
  std::string mod(pszModName, len);
  std::vector<std::string> candidates;
  if (mod.find('/') != std::string::npos) {
    candidates.push_back(mod);
  } else {
    std::string base = BaseName(mod);
    std::vector<std::string> dirs{ProgramDir()};
    if (const char *lp = getenv("OS2_LIBPATH")) {
      std::string s = lp;
      size_t pos = 0;
      while (pos <= s.size()) {
        size_t e = s.find_first_of(";:", pos);
        if (e == std::string::npos)
          e = s.size();
        if (e > pos)
          dirs.push_back(s.substr(pos, e - pos));
        pos = e + 1;
      }
    }
    std::vector<std::string> files;
    for (const std::string &b : {base, Lower(base)}) {
      files.push_back("lib" + b + ".so");
      files.push_back(b + ".so");
    }
    files.push_back(mod);
    for (auto &d : dirs)
      for (auto &f : files)
        candidates.push_back(d + "/" + f);
    for (auto &f : files)
      candidates.push_back(f); // the dynamic loader's own search
  }
  std::lock_guard<std::mutex> lk(g_m);
  for (auto &c : candidates) {
    if (c.find('/') != std::string::npos && access(c.c_str(), R_OK) != 0)
      continue;
    void *dl = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl)
      continue;
    // One handle per module: a second load only counts.
    for (auto &hm : g_modules.All())
      if (hm.second->dl == dl) {
        dlclose(dl);
        hm.second->refs++;
        *phmod = hm.first;
        return NO_ERROR;
      }
    auto m = std::make_shared<Module>();
    m->dl = dl;
    m->path = c;
    m->name = Upper(BaseName(c));
    m->bias = BiasOf(dl);
    m->refs = 1;
    HMODULE h = g_modules.Add(m);
    if (!h) {
      dlclose(dl);
      return ERROR_TOO_MANY_OPEN_FILES;
    }
    *phmod = h;
    return NO_ERROR;
  }
  if (pszObjName && cbObjName) {
    strncpy(pszObjName, mod.c_str(), cbObjName - 1);
    pszObjName[cbObjName - 1] = 0;
  }
  return ERROR_MOD_NOT_FOUND;
}

APIRET APIENTRY DosFreeModule(HMODULE hmod) {
  std::unique_lock<std::mutex> lk(g_m);
  auto m = g_modules.Get(hmod);
  if (!m)
    return ERROR_INVALID_HANDLE;
  if (--m->refs > 0)
    return NO_ERROR;
  g_modules.Remove(hmod);
  lk.unlock();
  if (auto waiter = g_freeWaiter.load())
    waiter(hmod);
  dlclose(m->dl);
  return NO_ERROR;
}

APIRET APIENTRY DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN *ppfn) {
  if (!ppfn)
    return ERROR_INVALID_PARAMETER;
  *ppfn = nullptr;
  auto m = g_modules.Get(hmod);
  if (!m)
    return ERROR_INVALID_HANDLE;
  if (!pszName || !*pszName)
    return ordinal ? ERROR_INVALID_ORDINAL : ERROR_INVALID_PARAMETER; // entries are bound by name
  dlerror();
  void *sym = dlsym(m->dl, pszName);
  if (!sym)
    return ERROR_PROC_NOT_FOUND;
  *ppfn = reinterpret_cast<PFN>(sym);
  return NO_ERROR;
}

APIRET APIENTRY DosQueryModuleHandle(PCSZ pszModName, PHMODULE phmod) {
  if (!pszModName || !phmod)
    return ERROR_INVALID_PARAMETER;
  std::string want = Upper(BaseName(pszModName));
  for (auto &hm : g_modules.All())
    if (hm.second->name == want) {
      *phmod = hm.first;
      return NO_ERROR;
    }
  return ERROR_MOD_NOT_FOUND;
}

APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch) {
  if (!pch || !cbName)
    return ERROR_INVALID_PARAMETER;
  std::string path;
  if (hmod == NULLHANDLE) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
      return ERROR_INVALID_HANDLE;
    path.assign(buf, size_t(n));
  } else {
    auto m = g_modules.Get(hmod);
    if (!m)
      return ERROR_INVALID_HANDLE;
    path = m->path;
  }
  if (path.size() + 1 > cbName)
    return ERROR_BUFFER_OVERFLOW;
  memcpy(pch, path.c_str(), path.size() + 1);
  return NO_ERROR;
}

APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb) {
  if (!ppb)
    return ERROR_INVALID_PARAMETER;
  *ppb = nullptr;
  const ResourceEntry *e = nullptr;
  APIRET rc = FindResource(hmod, idType, idName, &e);
  if (rc != NO_ERROR)
    return rc;
  std::lock_guard<std::mutex> lk(g_resMutex);
  Outstanding()[e->data]++;
  // Resources are read-only; the pointer is handed out as PVOID the way the system's API does.
  *ppb = const_cast<unsigned char *>(e->data);
  return NO_ERROR;
}

APIRET APIENTRY DosFreeResource(PVOID pb) {
  std::lock_guard<std::mutex> lk(g_resMutex);
  auto it = Outstanding().find(pb);
  if (it == Outstanding().end())
    return ERROR_INVALID_ADDRESS;
  if (--it->second == 0)
    Outstanding().erase(it);
  return NO_ERROR;
}

APIRET APIENTRY DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName, PULONG pcb) {
  if (!pcb)
    return ERROR_INVALID_PARAMETER;
  const ResourceEntry *e = nullptr;
  APIRET rc = FindResource(hmod, idType, idName, &e);
  if (rc != NO_ERROR)
    return rc;
  *pcb = ULONG(e->size);
  return NO_ERROR;
}

} // extern "C"
