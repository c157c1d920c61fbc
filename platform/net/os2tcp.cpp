// The TCP/IP helpers: the stack's error numbering over the host's errno, and so_cancel.
#include <os2tcp.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// The stack reports a write to a closed connection as an error (SOCEPIPE), never by ending the process:
// a peer that goes away mid-send must end only that connection. So SIGPIPE is ignored when the layer
// loads, unless the program has installed its own handler.
struct IgnoreSigpipe {
  IgnoreSigpipe() {
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO))
      signal(SIGPIPE, SIG_IGN);
  }
} g_ignoreSigpipe;
} // namespace

extern "C" {

int sock_init(void) { return 0; }

int sock_errno_from(int e) {
  switch (e) {
  case 0: return 0;
  case EPERM: return SOCEPERM;
  case ENOENT: return SOCENOENT;
  case ESRCH: return SOCESRCH;
  case EINTR: return SOCEINTR;
  case EIO: return SOCEIO;
  case ENXIO: return SOCENXIO;
  case E2BIG: return SOCE2BIG;
  case ENOEXEC: return SOCENOEXEC;
  case EBADF: return SOCEBADF;
  case ECHILD: return SOCECHILD;
  case EDEADLK: return SOCEDEADLK;
  case ENOMEM: return SOCENOMEM;
  case EACCES: return SOCEACCES;
  case EFAULT: return SOCEFAULT;
  case ENOTBLK: return SOCENOTBLK;
  case EBUSY: return SOCEBUSY;
  case EEXIST: return SOCEEXIST;
  case EXDEV: return SOCEXDEV;
  case ENODEV: return SOCENODEV;
  case ENOTDIR: return SOCENOTDIR;
  case EISDIR: return SOCEISDIR;
  case EINVAL: return SOCEINVAL;
  case ENFILE: return SOCENFILE;
  case EMFILE: return SOCEMFILE;
  case ENOTTY: return SOCENOTTY;
  case ETXTBSY: return SOCETXTBSY;
  case EFBIG: return SOCEFBIG;
  case ENOSPC: return SOCENOSPC;
  case ESPIPE: return SOCESPIPE;
  case EROFS: return SOCEROFS;
  case EMLINK: return SOCEMLINK;
  case EPIPE: return SOCEPIPE;
  case EDOM: return SOCEDOM;
  case ERANGE: return SOCERANGE;
  case EAGAIN: return SOCEWOULDBLOCK; // EWOULDBLOCK is the same number on this host
  case EINPROGRESS: return SOCEINPROGRESS;
  case EALREADY: return SOCEALREADY;
  case ENOTSOCK: return SOCENOTSOCK;
  case EDESTADDRREQ: return SOCEDESTADDRREQ;
  case EMSGSIZE: return SOCEMSGSIZE;
  case EPROTOTYPE: return SOCEPROTOTYPE;
  case ENOPROTOOPT: return SOCENOPROTOOPT;
  case EPROTONOSUPPORT: return SOCEPROTONOSUPPORT;
  case ESOCKTNOSUPPORT: return SOCESOCKTNOSUPPORT;
  case EOPNOTSUPP: return SOCEOPNOTSUPP;
  case EPFNOSUPPORT: return SOCEPFNOSUPPORT;
  case EAFNOSUPPORT: return SOCEAFNOSUPPORT;
  case EADDRINUSE: return SOCEADDRINUSE;
  case EADDRNOTAVAIL: return SOCEADDRNOTAVAIL;
  case ENETDOWN: return SOCENETDOWN;
  case ENETUNREACH: return SOCENETUNREACH;
  case ENETRESET: return SOCENETRESET;
  case ECONNABORTED: return SOCECONNABORTED;
  case ECONNRESET: return SOCECONNRESET;
  case ENOBUFS: return SOCENOBUFS;
  case EISCONN: return SOCEISCONN;
  case ENOTCONN: return SOCENOTCONN;
  case ESHUTDOWN: return SOCESHUTDOWN;
  case ETOOMANYREFS: return SOCETOOMANYREFS;
  case ETIMEDOUT: return SOCETIMEDOUT;
  case ECONNREFUSED: return SOCECONNREFUSED;
  case ELOOP: return SOCELOOP;
  case ENAMETOOLONG: return SOCENAMETOOLONG;
  case EHOSTDOWN: return SOCEHOSTDOWN;
  case EHOSTUNREACH: return SOCEHOSTUNREACH;
  case ENOTEMPTY: return SOCENOTEMPTY;
  default: return SOCEOS2ERR;
  }
}

int sock_errno(void) { return sock_errno_from(errno); }

void psock_errno(const char *text) {
  int e = errno;
  if (text && *text)
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(e));
  else
    std::fprintf(stderr, "%s\n", std::strerror(e));
}

int soclose(int s) { return close(s); }

// Shutting down both directions wakes every call blocked on the socket: accept on a listening socket,
// a connect in progress, recv and send; the descriptor itself stays open for its owner to close.
int so_cancel(int s) {
  if (shutdown(s, SHUT_RDWR) == 0)
    return 0;
  // A socket that is not connected (ENOTCONN) has nothing pending; that is success for cancelling.
  if (errno == ENOTCONN)
    return 0;
  return -1;
}

} // extern "C"
