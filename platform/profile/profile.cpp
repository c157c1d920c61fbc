// Profiles: the user, system and private profile files (their layout is in prffile.h).
//
// Every write takes the lock file "<file>.lock",
// reads the file afresh, applies its change, writes "<file>.new", flushes it, renames it over the file
// and flushes the directory.
#include "kernelint.h"
#include "pmkernel.h"
#include "prffile.h"

#include <os2.h>
#include <pmshl.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace pmkernel {
namespace {

using Keys = PrfKeys;
using Store = PrfStore;

constexpr size_t kMaxFile = 64u * 1024 * 1024;

Store Parse(const std::string &buf) { return ParseProfileFile(buf); }
std::string Serialise(const Store &st) { return SerialiseProfileFile(st); }

// Reads at most kMaxFile bytes; a missing file is an empty profile.
bool ReadFile(const std::string &path, std::string &out, struct stat *stOut) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  if (stOut)
    *stOut = st;
  size_t want = size_t(st.st_size) < kMaxFile ? size_t(st.st_size) : kMaxFile;
  out.resize(want);
  size_t got = 0;
  while (got < want) {
    ssize_t r = read(fd, &out[got], want - got);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    got += size_t(r);
  }
  out.resize(got);
  close(fd);
  return true;
}

bool WriteAll(int fd, const std::string &data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = write(fd, data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    off += size_t(w);
  }
  return true;
}

std::string DirOf(const std::string &path) {
  size_t s = path.find_last_of('/');
  if (s == std::string::npos)
    return ".";
  return s == 0 ? "/" : path.substr(0, s);
}

// Replaces the file with the new contents: old or new survive a crash, never a mixture.
bool Replace(const std::string &path, const std::string &data) {
  std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  int dfd = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

class FileLock {
public:
  explicit FileLock(const std::string &path) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          close(fd_);
          fd_ = -1;
          break;
        }
      }
  }
  ~FileLock() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

struct Profile {
  std::string path;
  std::mutex m;
  bool cached = false;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  off_t size = 0;
  Store store;

  // The current contents, re-read when the file changed since the last look.
  bool Load(Store &out) {
    std::lock_guard<std::mutex> lk(m);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return false;
      store.clear();
      cached = false;
      out = store;
      return true;
    }
    if (!cached || st.st_dev != dev || st.st_ino != ino || st.st_size != size ||
        st.st_mtim.tv_sec != mtime.tv_sec || st.st_mtim.tv_nsec != mtime.tv_nsec) {
      std::string buf;
      struct stat st2 {};
      if (!ReadFile(path, buf, &st2))
        return false;
      store = Parse(buf);
      cached = true;
      dev = st2.st_dev;
      ino = st2.st_ino;
      size = st2.st_size;
      mtime = st2.st_mtim;
    }
    out = store;
    return true;
  }

  // Applies one change under the file lock to the file's current contents.
  template <class F>
  bool Modify(F change) {
    FileLock lock(path);
    if (!lock.ok())
      return false;
    std::string buf;
    if (!ReadFile(path, buf, nullptr))
      return false;
    Store st = Parse(buf);
    if (!change(st))
      return false;
    if (!Replace(path, Serialise(st)))
      return false;
    std::lock_guard<std::mutex> lk(m);
    cached = false;
    return true;
  }
};

std::mutex g_m;
HandleTable<Profile> g_profiles(kTagProfile);
std::map<std::string, std::shared_ptr<Profile>> g_system; // user and system profile by path

bool MakeDirs(const std::string &dir) {
  if (dir.empty() || dir == "/" || dir == ".")
    return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  if (!MakeDirs(DirOf(dir)))
    return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string UserPath() {
  const char *ini = getenv("OS2_INI");
  if (ini && *ini)
    return ini;
  const char *home = getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/vantrel/os2.ini";
}

std::shared_ptr<Profile> Shared(const std::string &path) {
  std::lock_guard<std::mutex> lk(g_m);
  auto &p = g_system[path];
  if (!p) {
    p = std::make_shared<Profile>();
    p->path = path;
  }
  return p;
}

std::shared_ptr<Profile> UserProfile() {
  std::string path = UserPath();
  MakeDirs(DirOf(path));
  return Shared(path);
}

std::shared_ptr<Profile> SystemProfile() { return Shared(DirOf(UserPath()) + "/os2sys.ini"); }

std::shared_ptr<Profile> Resolve(HINI h, bool forWrite) {
  if (h == HINI_USERPROFILE || (h == HINI_PROFILE && forWrite))
    return UserProfile();
  if (h == HINI_SYSTEMPROFILE)
    return SystemProfile();
  return g_profiles.Get(h);
}

bool ValidName(PCSZ s) {
  if (!s)
    return false;
  size_t n = strnlen(s, PRF_MAX_NAME + 1);
  return n > 0 && n <= PRF_MAX_NAME;
}

// The looked-up bytes: a value, or a zero-separated name list. False when there is nothing.
bool Lookup(HINI hini, PCSZ app, PCSZ key, std::string &out) {
  std::vector<std::shared_ptr<Profile>> order;
  if (hini == HINI_PROFILE) {
    order.push_back(UserProfile());
    order.push_back(SystemProfile());
  } else if (auto p = Resolve(hini, false)) {
    order.push_back(p);
  } else {
    return false;
  }
  if (app && !ValidName(app))
    return false;
  if (key && !ValidName(key))
    return false;
  bool any = false;
  std::map<std::string, bool> names; // merged lists for HINI_PROFILE
  std::string list;
  for (auto &p : order) {
    Store st;
    if (!p->Load(st))
      continue;
    if (!app) {
      for (auto &a : st)
        if (!names.count(a.first)) {
          names[a.first] = true;
          list += a.first;
          list.push_back('\0');
        }
      any = true;
      continue;
    }
    auto a = st.find(app);
    if (a == st.end())
      continue;
    if (!key) {
      for (auto &k : a->second)
        if (!names.count(k.first)) {
          names[k.first] = true;
          list += k.first;
          list.push_back('\0');
        }
      any = true;
      continue;
    }
    auto k = a->second.find(key);
    if (k != a->second.end()) {
      out = k->second;
      return true;
    }
  }
  if (!any || (app && list.empty()))
    return false;
  list.push_back('\0');
  out = list;
  return true;
}

} // namespace
} // namespace pmkernel

using namespace pmkernel;

extern "C" {

HINI APIENTRY PrfOpenProfile(HAB hab, PCSZ pszFileName) {
  if (!pszFileName || !*pszFileName || strnlen(pszFileName, CCHMAXPATH) >= CCHMAXPATH)
    return NULLHANDLE;
  std::string path = pszFileName;
  // The file must be readable or creatable: an empty profile is written when there is none yet.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
      return NULLHANDLE;
  } else {
    if (errno != ENOENT)
      return NULLHANDLE;
    FileLock lock(path);
    if (!lock.ok())
      return NULLHANDLE;
    if (stat(path.c_str(), &st) != 0 && !Replace(path, Serialise(Store())))
      return NULLHANDLE;
  }
  auto p = std::make_shared<Profile>();
  p->path = path;
  return g_profiles.Add(p);
}

BOOL APIENTRY PrfCloseProfile(HINI hini) {
  if (hini == HINI_USERPROFILE || hini == HINI_SYSTEMPROFILE || hini == HINI_PROFILE)
    return FALSE;
  return g_profiles.Remove(hini) ? TRUE : FALSE;
}

BOOL APIENTRY PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer, PULONG pulBufferLength) {
  if (!pulBufferLength)
    return FALSE;
  if (!pszApp && pszKey)
    return FALSE;
  std::string v;
  if (!Lookup(hini, pszApp, pszKey, v)) {
    *pulBufferLength = 0;
    return FALSE;
  }
  ULONG n = v.size() < *pulBufferLength ? ULONG(v.size()) : *pulBufferLength;
  if (n && !pBuffer)
    return FALSE;
  if (n)
    memcpy(pBuffer, v.data(), n);
  *pulBufferLength = n;
  return n == v.size() ? TRUE : FALSE;
}

BOOL APIENTRY PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen) {
  if (!pulReqLen || (!pszApp && pszKey))
    return FALSE;
  std::string v;
  if (!Lookup(hini, pszApp, pszKey, v)) {
    *pulReqLen = 0;
    return FALSE;
  }
  *pulReqLen = ULONG(v.size());
  return TRUE;
}

ULONG APIENTRY PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                                     ULONG cchBufferMax) {
  if (!pBuffer || cchBufferMax == 0)
    return 0;
  char *buf = static_cast<char *>(pBuffer);
  std::string v;
  bool found = (pszApp || !pszKey) && Lookup(hini, pszApp, pszKey, v);
  if (found && pszApp && pszKey) {
    size_t z = v.find('\0');
    if (z != std::string::npos)
      v.resize(z);
  } else if (found) {
    // A name list keeps its zeros; it is cut at the buffer and still ends with two zeros if it can.
    if (v.size() > cchBufferMax) {
      v.resize(cchBufferMax);
      v[cchBufferMax - 1] = 0;
      if (cchBufferMax >= 2)
        v[cchBufferMax - 2] = 0;
    }
    memcpy(buf, v.data(), v.size());
    return ULONG(v.size());
  } else {
    if (!pszDefault)
      return 0;
    v.assign(pszDefault, strnlen(pszDefault, PRF_MAX_VALUE));
  }
  size_t n = v.size() < cchBufferMax - 1 ? v.size() : cchBufferMax - 1;
  memcpy(buf, v.data(), n);
  buf[n] = 0;
  return ULONG(n + 1);
}

LONG APIENTRY PrfQueryProfileInt(HINI hini, PCSZ pszApp, PCSZ pszKey, LONG sDefault) {
  if (!pszApp || !pszKey)
    return sDefault;
  std::string v;
  if (!Lookup(hini, pszApp, pszKey, v))
    return sDefault;
  size_t z = v.find('\0');
  if (z != std::string::npos)
    v.resize(z);
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
    ++i;
  bool neg = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-'))
    neg = v[i++] == '-';
  long long n = 0;
  bool digits = false;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    digits = true;
    if (n < (long long)INT32_MAX + 1)
      n = n * 10 + (v[i] - '0');
    ++i;
  }
  if (!digits)
    return 0;
  if (neg)
    n = -n;
  if (n > INT32_MAX)
    n = INT32_MAX;
  if (n < INT32_MIN)
    n = INT32_MIN;
  return LONG(n);
}

BOOL APIENTRY PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, CPVOID pData, ULONG cchDataLen) {
  if (!ValidName(pszApp) || (pszKey && !ValidName(pszKey)))
    return FALSE;
  if (pData && cchDataLen > PRF_MAX_VALUE)
    return FALSE;
  auto p = Resolve(hini, true);
  if (!p)
    return FALSE;
  std::string app = pszApp;
  std::string key = pszKey ? pszKey : "";
  std::string value = pData ? std::string(static_cast<const char *>(pData), cchDataLen) : std::string();
  bool del = !pData || !pszKey;
  return p->Modify([&](Store &st) {
    if (!pszKey) {
      st.erase(app);
      return true;
    }
    if (del) {
      auto a = st.find(app);
      if (a != st.end()) {
        a->second.erase(key);
        if (a->second.empty())
          st.erase(a);
      }
      return true;
    }
    st[app][key] = value;
    return true;
  })
             ? TRUE
             : FALSE;
}

BOOL APIENTRY PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData) {
  if (!pszData)
    return PrfWriteProfileData(hini, pszApp, pszKey, nullptr, 0);
  size_t n = strnlen(pszData, PRF_MAX_VALUE);
  if (n >= PRF_MAX_VALUE)
    return FALSE;
  return PrfWriteProfileData(hini, pszApp, pszKey, pszData, ULONG(n + 1));
}

} // extern "C"
