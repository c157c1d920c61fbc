// Private pieces shared by the kernel-service sources: the handle table and the named-object files of
// the runtime directory.
#ifndef KERNELINT_H
#define KERNELINT_H

#include <os2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pmkernel {

// Handles are tag (4 bits) | generation (12 bits) | index + 1 (16 bits): a freed slot gets a new
// generation, so a stale handle never finds the object that reuses its slot.
template <class T>
class HandleTable {
public:
  explicit HandleTable(uint32_t tag) : tag_(tag & 0xF) {}

  LHANDLE Add(std::shared_ptr<T> obj) {
    std::lock_guard<std::mutex> lk(m_);
    size_t i = 0;
    for (; i < slots_.size(); ++i)
      if (!slots_[i].obj)
        break;
    if (i == slots_.size()) {
      if (slots_.size() >= 0xFFFF)
        return 0;
      slots_.push_back(Slot{});
    }
    Slot &s = slots_[i];
    s.gen = (s.gen + 1) & 0xFFF;
    if (s.gen == 0)
      s.gen = 1;
    s.obj = std::move(obj);
    return (tag_ << 28) | (uint32_t(s.gen) << 16) | uint32_t(i + 1);
  }

  std::shared_ptr<T> Get(LHANDLE h) const {
    std::lock_guard<std::mutex> lk(m_);
    size_t i;
    if (!Decode(h, i))
      return nullptr;
    return slots_[i].obj;
  }

  std::shared_ptr<T> Remove(LHANDLE h) {
    std::lock_guard<std::mutex> lk(m_);
    size_t i;
    if (!Decode(h, i))
      return nullptr;
    return std::move(slots_[i].obj);
  }

  std::vector<std::pair<LHANDLE, std::shared_ptr<T>>> All() const {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<std::pair<LHANDLE, std::shared_ptr<T>>> out;
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].obj)
        out.emplace_back((tag_ << 28) | (uint32_t(slots_[i].gen) << 16) | uint32_t(i + 1), slots_[i].obj);
    return out;
  }

private:
  struct Slot {
    uint16_t gen = 0;
    std::shared_ptr<T> obj;
  };
  bool Decode(LHANDLE h, size_t &i) const {
    if ((h >> 28) != tag_)
      return false;
    uint32_t idx = h & 0xFFFF;
    uint32_t gen = (h >> 16) & 0xFFF;
    if (idx == 0 || idx > slots_.size())
      return false;
    i = idx - 1;
    return slots_[i].obj && slots_[i].gen == gen;
  }
  uint32_t tag_;
  mutable std::mutex m_;
  std::vector<Slot> slots_;
};

// Handle tags of the kernel's tables.
enum : uint32_t { kTagEvent = 0x1, kTagMutex = 0x2, kTagModule = 0x3, kTagProfile = 0x4 };

// Checks an OS/2 object name against its prefix ("\SEM32\", "\SHAREMEM\", case-insensitive) and gives
// the normalised name (upper case, '/' taken as '\'). False for a wrong prefix, an empty rest or a too
// long name.
bool NormaliseName(const char *name, const char *prefix, std::string &out);
// Turns a normalised name into a single safe file-name component (no '/', no "..").
std::string NameToFile(const std::string &name);

// A named object of the runtime directory (shared memory or semaphore). The file exists while a
// process holds it open: every holder keeps a shared lock on it, so a file that can be locked
// exclusively belongs to no living process and is stale.
struct NamedFile {
  int fd = -1;
  void *addr = nullptr;
  size_t size = 0;
  std::string path;
};
// Creates the object (ERROR_ALREADY_EXISTS when a living process holds it); the contents are zeroed.
APIRET NamedCreate(const char *subdir, const std::string &name, size_t size, bool writable, NamedFile &out);
// Opens an existing object (ERROR_FILE_NOT_FOUND when none lives).
APIRET NamedOpen(const char *subdir, const std::string &name, bool writable, NamedFile &out);
// Unmaps and closes; removes the file when no other process holds it.
void NamedClose(NamedFile &f);

// Memory of emulated processes that end is released here (called by EndProcess).
void ReleaseProcessMemory(PID pid);
void ReleaseProcessSemaphores(PID pid);

// Real thread and process ids of the calling thread (for owner checks of mutex semaphores), kept per
// thread so that the checks make no system call.
int RealTid();
int RealPid();

} // namespace pmkernel

#endif
