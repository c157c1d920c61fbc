#include "orvsocket.h"

#include <os2tcp.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hosttext.h"
#include "orvlog.h"

namespace {

// Connections that have arrived but are not accepted yet. The system's largest: a burst of viewers
// (many joining at once, or coming back together) must wait here, not be lost. A connection that
// overflows the queue looks connected to its peer, which then waits for a greeting that never comes.
const int kBacklog = SOMAXCONN;
const int kMaxSend = 32767;
const char kLoopback[] = "127.0.0.1";
const char kUnavailable[] = "<unavailable>";

// Errors that say the system has no IPv6 (or none on the interface asked for), not that the port is taken.
bool NoIPv6(int e) { return e == EAFNOSUPPORT || e == EPROTONOSUPPORT || e == EADDRNOTAVAIL || e == EPFNOSUPPORT; }

// The stack's socket error with its base removed (10001 to 10999 become 1 to 999).
int SocketError() {
  int e = sock_errno();
  if (e > 10000 && e < 11000) e -= 10000;
  return e;
}

// Connection failures that belong to one pending connection, not to the listening socket: accept
// reports them for a peer that gave up before it was taken, and must simply be asked again.
bool TransientAcceptError(int e) {
  switch (e) {
    case SOCEINTR:
    case SOCECONNABORTED:
    case SOCECONNRESET:
    case SOCENETDOWN:
    case SOCENETUNREACH:
    case SOCEHOSTDOWN:
    case SOCEHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

OrvSocket::OrvSocket() : sock(-1) {
  strcpy(peerName, kUnavailable);
  strcpy(sockName, kUnavailable);
}

OrvSocket::OrvSocket(int descriptor) : sock(descriptor) { ReadNames(); }

OrvSocket::~OrvSocket() { Close(); }

BOOL OrvSocket::Open(int family) {
  sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    const int saved = errno;
    orvlog.Print(4, "orvsocket : socket error %d\n", SocketError());
    sock = -1;
    errno = saved;
    return FALSE;
  }
  int one = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) return FALSE;
  return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0;
}

BOOL OrvSocket::Create(int family) {
  Close();
  return Open(family);
}

void OrvSocket::ReadNames() {
  strcpy(peerName, kUnavailable);
  strcpy(sockName, kUnavailable);
  if (sock < 0) return;
  struct sockaddr_storage addr;
  socklen_t len = sizeof(addr);
  if (getpeername(sock, reinterpret_cast<struct sockaddr *>(&addr), &len) == 0)
    rfbwire::AddressText(reinterpret_cast<struct sockaddr *>(&addr), len, peerName, sizeof(peerName));
  len = sizeof(addr);
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&addr), &len) == 0)
    rfbwire::AddressText(reinterpret_cast<struct sockaddr *>(&addr), len, sockName, sizeof(sockName));
}

BOOL OrvSocket::Close() {
  if (sock >= 0) {
    orvlog.Print(10, "orvsocket : closing socket\n");
    shutdown(sock, SHUT_RDWR);
    soclose(sock);
    sock = -1;
  }
  return TRUE;
}

BOOL OrvSocket::Shutdown() {
  if (sock >= 0) {
    orvlog.Print(10, "orvsocket : shutdown socket\n");
    so_cancel(sock);
    shutdown(sock, SHUT_RDWR);
  }
  return TRUE;
}

BOOL OrvSocket::Bind(int port, BOOL loopbackOnly, BOOL dualStack) {
  if (sock < 0) return FALSE;
  struct sockaddr_storage storage;
  socklen_t len = sizeof(storage);
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&storage), &len) != 0) return FALSE;
  if (storage.ss_family == AF_INET6) {
    int v6only = dualStack && !loopbackOnly ? 0 : 1;
    if (setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0) return FALSE;
    struct sockaddr_in6 addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = loopbackOnly ? in6addr_loopback : in6addr_any;
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) return FALSE;
  } else {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = loopbackOnly ? inet_addr(kLoopback) : htonl(INADDR_ANY);
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) return FALSE;
  }
  ReadNames();
  return TRUE;
}

namespace {

// The stream addresses of a host name or numeric address (brackets around an IPv6 one taken off), of
// either family, or nullptr.
struct addrinfo *LookUp(const char *host, int port) {
  if (host == nullptr) return nullptr;
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.empty()) return nullptr;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo *list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(name.c_str(), service.c_str(), &hints, &list) != 0) return nullptr;
  return list;
}

}  // namespace

BOOL OrvSocket::HasAddress(const char *host) {
  struct addrinfo *list = LookUp(host, 0);
  BOOL found = FALSE;
  for (struct addrinfo *a = list; a != nullptr && !found; a = a->ai_next)
    found = a->ai_family == AF_INET || a->ai_family == AF_INET6;
  if (list != nullptr) freeaddrinfo(list);
  return found;
}

BOOL OrvSocket::Connect(const char *host, int port) {
  if (sock < 0 || host == nullptr) return FALSE;
  struct addrinfo *list = LookUp(host, port);
  if (list == nullptr) {
    errno = 0;  // no system error applies to a name without addresses
    return FALSE;
  }
  // The time-outs set so far go with the socket when it is made anew for another family.
  struct timeval receive = {0, 0}, send = {0, 0};
  socklen_t tvLength = sizeof(receive);
  getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &receive, &tvLength);
  tvLength = sizeof(send);
  getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send, &tvLength);
  BOOL connected = FALSE;
  int error = 0;
  for (struct addrinfo *a = list; a != nullptr && !connected; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    struct sockaddr_storage current;
    socklen_t len = sizeof(current);
    const bool fresh = a != list;  // a failed connect leaves the socket unusable for another try
    if (fresh || getsockname(sock, reinterpret_cast<struct sockaddr *>(&current), &len) != 0 ||
        current.ss_family != a->ai_family) {
      Close();
      if (!Open(a->ai_family)) {
        error = errno;
        continue;
      }
      setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
      setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    }
    if (connect(sock, a->ai_addr, a->ai_addrlen) == 0)
      connected = TRUE;
    else
      error = errno;
  }
  freeaddrinfo(list);
  if (connected) {
    ReadNames();
  } else if (sock < 0) {
    // Keep a descriptor, as a failed connect on the first socket did, so that the caller may close it.
    Open(AF_INET);
  }
  errno = connected ? 0 : error;
  return connected;
}

BOOL OrvSocket::Listen() {
  if (sock < 0) return FALSE;
  return listen(sock, kBacklog) == 0;
}

OrvSocket *OrvSocket::Accept() {
  if (sock < 0) return nullptr;
  for (;;) {
    int fd = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return new OrvSocket(fd);
    }
    int e = SocketError();
    if (!TransientAcceptError(e)) {
      orvlog.Print(4, "orvsocket : socket error %d\n", e);
      return nullptr;
    }
  }
}

const char *OrvSocket::GetPeerName() { return peerName; }

const char *OrvSocket::GetSockName() { return sockName; }

ULONG OrvSocket::Resolve(const char *name) {
  if (name == nullptr) return 0;
  struct in_addr dotted;
  if (inet_aton(name, &dotted) != 0) return dotted.s_addr;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
  ULONG address = 0;
  for (struct addrinfo *a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      address = reinterpret_cast<struct sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(list);
  return address;
}

BOOL OrvSocket::SetTimeout(ULONG milliseconds) {
  struct timeval tv;
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return FALSE;
  return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

int OrvSocket::Send(const char *buffer, int length) {
  if (length <= 0) return length;
  int sent = 0;
  while (sent < length) {
    int piece = length - sent;
    if (piece > kMaxSend) piece = kMaxSend;
    // MSG_NOSIGNAL: a peer that went away must fail this send, not raise SIGPIPE in the whole program.
    int n = static_cast<int>(send(sock, buffer + sent, piece, MSG_NOSIGNAL));
    if (n < 0 && SocketError() == SOCEINTR) continue;
    // A time-out reports "would block" and ends the write like any other failure.
    if (n <= 0) return n;
    sent += n;
  }
  return sent;
}

BOOL OrvSocket::SendAll(const char *buffer, int length) { return Send(buffer, length) == length; }

int OrvSocket::Read(char *buffer, int length) { return static_cast<int>(recv(sock, buffer, length, 0)); }

BOOL OrvSocket::ReadAll(char *buffer, int length) {
  if (length <= 0) return length == 0;
  int remaining = length;
  while (remaining > 0) {
    int n = static_cast<int>(recv(sock, buffer, remaining, 0));
    if (n > 0) {
      buffer += n;
      remaining -= n;
      continue;
    }
    if (n == 0) {
      orvlog.Print(4, "orvsocket : zero bytes read\n");
      return FALSE;
    }
    int e = SocketError();
    if (e == SOCEINTR) continue;
    // The sockets are blocking: "would block" only comes from the receive time-out, which ends the read.
    orvlog.Print(4, "orvsocket : socket error %d\n", e);
    return FALSE;
  }
  return TRUE;
}

int OrvSocket::BindError(int port) {
  for (int family : {AF_INET6, AF_INET}) {
    OrvSocket probe;
    if (probe.Create(family) && probe.Bind(port, FALSE, FALSE)) continue;
    const int e = errno != 0 ? errno : EINVAL;
    if (family == AF_INET6 && NoIPv6(e)) continue;
    return e;
  }
  return 0;
}

BOOL GetHostName(char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return FALSE;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) return FALSE;
  buffer[size - 1] = '\0';
  return strcmp(buffer, "localhost") != 0;
}

OrvListenSockets::OrvListenSockets() : count(0), error(0) {}

BOOL OrvListenSockets::Open(int port, BOOL loopbackOnly) {
  Close();
  error = 0;
  // One socket of a family bound and listening; the error number when not.
  auto open = [&](OrvSocket &s, int family, BOOL dual) -> int {
    if (!s.Create(family) || !s.Bind(port, loopbackOnly, dual) || !s.Listen()) {
      const int e = errno != 0 ? errno : EINVAL;
      s.Close();
      return e;
    }
    return 0;
  };
  int v6 = 0;
  if (!loopbackOnly) {
    v6 = open(socks[0], AF_INET6, TRUE);
    if (v6 == 0) {
      int v6only = 1;
      socklen_t length = sizeof(v6only);
      if (getsockopt(socks[0].Descriptor(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length) == 0 && v6only == 0) {
        count = 1;
        return TRUE;
      }
      socks[0].Close();
    }
    // No dual stack here: an IPv6-only socket beside the IPv4 one.
    if (v6 == 0 || !NoIPv6(v6)) v6 = open(socks[0], AF_INET6, FALSE);
  } else {
    v6 = open(socks[0], AF_INET6, FALSE);
  }
  if (v6 != 0 && !NoIPv6(v6)) {
    error = v6;
    return FALSE;
  }
  if (v6 == 0) count = 1;
  const int v4 = open(socks[count], AF_INET, FALSE);
  if (v4 != 0) {
    error = v4;
    Close();
    return FALSE;
  }
  count++;
  if (v6 != 0) orvlog.Print(1, "orvsocket : no IPv6 on this machine, port %d listens on IPv4 only\n", port);
  return TRUE;
}

void OrvListenSockets::Shutdown() {
  for (int i = 0; i < count; ++i) socks[i].Shutdown();
}

void OrvListenSockets::Close() {
  for (int i = 0; i < kMax; ++i) socks[i].Close();
  count = 0;
}
