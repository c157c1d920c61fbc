// What crosses process boundaries: the per-user runtime directory, named objects held by locks that the
// system drops when a holder ends (also on SIGKILL), workstation slots and datagram endpoints.
#include "kernelint.h"
#include "pmkernel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace pmkernel {

namespace {

// Makes one directory owner-only and checks that it really is ours.
bool EnsurePrivateDir(const std::string &path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    errno = EACCES;
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

std::string SubDir(const char *sub) {
  std::string base = RuntimeDir();
  if (base.empty())
    return std::string();
  std::string d = base + "/" + sub;
  if (!EnsurePrivateDir(d))
    return std::string();
  return d;
}

// Serialises create/open/close of named objects between processes (flock on ".lock") and threads.
class NamespaceLock {
public:
  NamespaceLock() {
    mtx().lock();
    std::string base = RuntimeDir();
    if (!base.empty()) {
      fd_ = open((base + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0)
      close(fd_);
    mtx().unlock();
  }
  bool ok() const { return fd_ >= 0; }

private:
  static std::mutex &mtx() {
    static std::mutex m;
    return m;
  }
  int fd_ = -1;
};

// Maps the object through an open file of its own, closed again at once: a mapping keeps the open file it
// was made from alive until the process's memory is torn down, which for a killed process with many
// threads happens after it has been reaped, so a lock on that file would outlive its holder. The lock
// stays on f.fd, which only the file table holds.
APIRET MapFile(NamedFile &f, size_t size, bool writable) {
  f.size = size;
  const int fd = open(f.path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return ERROR_ACCESS_DENIED;
  struct stat held, mapped;
  if (fstat(f.fd, &held) != 0 || fstat(fd, &mapped) != 0 || held.st_dev != mapped.st_dev ||
      held.st_ino != mapped.st_ino) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  f.addr = mmap(nullptr, size ? size : 1, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (f.addr == MAP_FAILED) {
    f.addr = nullptr;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return NO_ERROR;
}

} // namespace

std::string RuntimeDir() {
  std::string dir;
  const char *env = getenv("OS2_RUNTIME");
  if (env && *env) {
    dir = env;
  } else {
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
      dir = std::string(xdg) + "/vantrel";
    else
      dir = "/tmp/vantrel-" + std::to_string(geteuid());
  }
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  if (!EnsurePrivateDir(dir))
    return std::string();
  return dir;
}

bool NormaliseName(const char *name, const char *prefix, std::string &out) {
  if (!name)
    return false;
  size_t n = strnlen(name, CCHMAXPATH + 1);
  if (n >= CCHMAXPATH)
    return false;
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char c = name[i] == '/' ? '\\' : name[i];
    s.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  size_t pl = strlen(prefix);
  if (s.size() <= pl || s.compare(0, pl, prefix) != 0)
    return false;
  out = s;
  return true;
}

std::string NameToFile(const std::string &name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string f;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.')
      f.push_back(char(c));
    else if (c == '\\')
      f.push_back('!');
    else {
      f.push_back('%');
      f.push_back(hex[c >> 4]);
      f.push_back(hex[c & 15]);
    }
  }
  // A leading dot could make "." or ".."; escape it.
  if (!f.empty() && f[0] == '.')
    f.replace(0, 1, "%2E");
  // Escaping can triple a name beyond what a file name may hold: keep a prefix and a hash of the whole.
  if (f.size() > 200) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name)
      h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(h));
    f = f.substr(0, 180) + tail;
  }
  return f;
}

APIRET NamedCreate(const char *subdir, const std::string &name, size_t size, bool writable, NamedFile &out) {
  NamespaceLock lk;
  std::string dir = SubDir(subdir);
  if (dir.empty() || !lk.ok())
    return ERROR_ACCESS_DENIED;
  std::string path = dir + "/" + NameToFile(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return ERROR_ALREADY_EXISTS; // a living process holds it
  }
  // Free or left over by a process that ended: start afresh.
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(size)) != 0 || flock(fd, LOCK_SH) != 0) {
    close(fd);
    unlink(path.c_str());
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  out.fd = fd;
  out.path = path;
  APIRET rc = MapFile(out, size, writable);
  if (rc != NO_ERROR) {
    close(fd);
    unlink(path.c_str());
    out = NamedFile{};
  }
  return rc;
}

APIRET NamedOpen(const char *subdir, const std::string &name, bool writable, NamedFile &out) {
  NamespaceLock lk;
  std::string dir = SubDir(subdir);
  if (dir.empty() || !lk.ok())
    return ERROR_ACCESS_DENIED;
  std::string path = dir + "/" + NameToFile(name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: the last holder ended without cleaning up.
    unlink(path.c_str());
    close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  struct stat st;
  if (flock(fd, LOCK_SH) != 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  out.fd = fd;
  out.path = path;
  APIRET rc = MapFile(out, size_t(st.st_size), writable);
  if (rc != NO_ERROR) {
    close(fd);
    out = NamedFile{};
  }
  return rc;
}

void NamedClose(NamedFile &f) {
  if (f.addr)
    munmap(f.addr, f.size ? f.size : 1);
  if (f.fd >= 0) {
    NamespaceLock lk;
    if (flock(f.fd, LOCK_EX | LOCK_NB) == 0)
      unlink(f.path.c_str());
    close(f.fd);
  }
  f = NamedFile{};
}

// ---- Slots and endpoints ------------------------------------------------------------------------
namespace ipc {

namespace {

constexpr uint32_t kMagic = 0x56414E31; // "VAN1"

struct Header {
  uint32_t magic;
  uint32_t senderSlot;
};

std::mutex g_slotMutex;
unsigned g_slot = 0;
int g_slotFd = -1;

std::mutex g_epMutex;
int g_epFd = -1;
// Never destroyed: a process may end with its endpoint open, and a joinable std::thread would abort it.
std::thread *g_epThread = nullptr;
std::string g_epPath;
std::atomic<bool> g_stopping{false};

bool EndpointPath(unsigned slot, std::string &path) {
  std::string dir = SubDir("ep");
  if (dir.empty())
    return false;
  path = dir + "/" + std::to_string(slot);
  return path.size() < sizeof(sockaddr_un{}.sun_path);
}

void Receive(int fd, Handler handler) {
  std::vector<uint8_t> buf(MaxDatagram + sizeof(Header));
  for (;;) {
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl;
    msg.msg_controllen = sizeof(ctl);
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (n == 0 && g_stopping.load())
      return; // Stop() shut the socket down
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
      continue;
    const ucred *cred = nullptr;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
        cred = reinterpret_cast<const ucred *>(CMSG_DATA(c));
    // Only processes of the same user may command this workstation.
    if (!cred || cred->uid != geteuid())
      continue;
    if (size_t(n) < sizeof(Header))
      continue;
    Header h;
    memcpy(&h, buf.data(), sizeof(h));
    if (h.magic != kMagic)
      continue;
    Datagram d;
    d.senderPid = cred->pid;
    d.senderSlot = h.senderSlot <= 255 ? h.senderSlot : 0;
    d.data.assign(buf.begin() + sizeof(Header), buf.begin() + n);
    handler(d);
  }
}

} // namespace

// Slots are handed out in turn (the next claim starts after the last one claimed), so a slot whose owner
// ended is taken again only after all others have been: a handle of a dead workstation names a slot that
// nobody holds for as long as possible, instead of a window of its successor.
unsigned ClaimSlot() {
  std::lock_guard<std::mutex> lk(g_slotMutex);
  if (g_slot)
    return g_slot;
  NamespaceLock ns;
  std::string dir = SubDir("slot");
  if (dir.empty() || !ns.ok())
    return 0;
  unsigned start = 1;
  std::string nextPath = dir + "/next";
  int nf = open(nextPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (nf >= 0) {
    char buf[8] = {0};
    ssize_t r = pread(nf, buf, sizeof(buf) - 1, 0);
    if (r > 0) {
      unsigned v = unsigned(std::atoi(buf));
      if (v >= 1 && v <= 255)
        start = v;
    }
  }
  for (unsigned i = 0; i < 255; ++i) {
    unsigned n = (start - 1 + i) % 255 + 1;
    std::string path = dir + "/" + std::to_string(n);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      g_slot = n;
      g_slotFd = fd;
      if (nf >= 0) {
        std::string next = std::to_string(n % 255 + 1);
        if (ftruncate(nf, 0) == 0 && pwrite(nf, next.data(), next.size(), 0) < 0) {
        }
        close(nf);
      }
      return n;
    }
    close(fd);
  }
  if (nf >= 0)
    close(nf);
  return 0;
}

unsigned OwnSlot() {
  std::lock_guard<std::mutex> lk(g_slotMutex);
  return g_slot;
}

bool Listen(Handler handler) {
  unsigned slot = ClaimSlot();
  if (!slot)
    return false;
  std::lock_guard<std::mutex> lk(g_epMutex);
  if (g_epFd >= 0)
    return true;
  std::string path;
  if (!EndpointPath(slot, path))
    return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str()); // a left-over of the slot's previous owner; the slot lock makes it ours
  mode_t old = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  umask(old);
  if (rc != 0) {
    close(fd);
    return false;
  }
  g_epFd = fd;
  g_epPath = path;
  g_epThread = new std::thread(Receive, fd, std::move(handler));
  return true;
}

void Stop() {
  std::lock_guard<std::mutex> lk(g_epMutex);
  if (g_epFd < 0)
    return;
  g_stopping = true;
  shutdown(g_epFd, SHUT_RDWR);
  if (g_epThread) {
    g_epThread->join();
    delete g_epThread;
    g_epThread = nullptr;
  }
  close(g_epFd);
  unlink(g_epPath.c_str());
  g_epFd = -1;
  g_stopping = false;
}

// The endpoint directory, checked once for each runtime directory in use (the directory is ours alone,
// so what lies in it was made by this user).
bool EndpointDir(std::string &dir) {
  static std::mutex m;
  static std::string checkedFor, checkedDir;
  std::string key;
  for (const char *v : {"OS2_RUNTIME", "XDG_RUNTIME_DIR"}) {
    const char *e = getenv(v);
    key += e ? e : "";
    key.push_back('\n');
  }
  std::lock_guard<std::mutex> lk(m);
  if (checkedDir.empty() || key != checkedFor) {
    std::string d = SubDir("ep");
    if (d.empty())
      return false;
    checkedFor = key;
    checkedDir = d;
  }
  dir = checkedDir;
  return true;
}

APIRET Send(unsigned slot, const void *data, size_t len) {
  if (slot == 0 || slot > 255)
    return ERROR_INVALID_HANDLE;
  if (len > MaxDatagram || (len && !data))
    return ERROR_INVALID_PARAMETER;
  std::string dir;
  if (!EndpointDir(dir))
    return ERROR_ACCESS_DENIED;
  std::string path = dir + "/" + std::to_string(slot);
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    return ERROR_ACCESS_DENIED;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  uint8_t buf[sizeof(Header) + MaxDatagram];
  Header h{kMagic, OwnSlot()};
  memcpy(buf, &h, sizeof(h));
  if (len)
    memcpy(buf + sizeof(h), data, len);
  // One unbound socket serves every send of the process.
  static std::mutex sm;
  static int sfd = -1;
  std::lock_guard<std::mutex> lk(sm);
  if (sfd < 0) {
    sfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sfd < 0)
      return ERROR_TOO_MANY_OPEN_FILES;
  }
  ssize_t n;
  do {
    n = sendto(sfd, buf, sizeof(Header) + len, 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(sizeof(Header) + len))
    return NO_ERROR;
  if (errno == EACCES || errno == EPERM)
    return ERROR_ACCESS_DENIED;
  return ERROR_INVALID_HANDLE; // nobody listens there (no file, or its owner ended)
}

} // namespace ipc
} // namespace pmkernel
