#include "orvsocket.h"

#include <os2tcp.h>

#include <cstring>

#include "orvlog.h"

namespace {

const int kBacklog = 5;
const int kMaxSend = 32767;
const char kLoopback[] = "127.0.0.1";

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

OrvSocket::OrvSocket() : sock(-1) {}

OrvSocket::OrvSocket(int descriptor) : sock(descriptor) {}

OrvSocket::~OrvSocket() { Close(); }

BOOL OrvSocket::Create() {
  Close();
  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    orvlog.Print(4, "orvsocket : socket error %d\n", SocketError());
    sock = -1;
    return FALSE;
  }
  int one = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) return FALSE;
  return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0;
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

BOOL OrvSocket::Bind(int port, BOOL loopbackOnly) {
  if (sock < 0) return FALSE;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = loopbackOnly ? inet_addr(kLoopback) : htonl(INADDR_ANY);
  return bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
}

BOOL OrvSocket::Connect(const char *host, int port) {
  if (sock < 0 || host == nullptr) return FALSE;
  ULONG address = Resolve(host);
  if (address == 0) return FALSE;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = address;
  return connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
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

const char *OrvSocket::GetPeerName() {
  struct sockaddr_in addr;
  socklen_t len = sizeof(addr);
  memset(&addr, 0, sizeof(addr));
  if (sock < 0 || getpeername(sock, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET)
    return "<unavailable>";
  const char *text = inet_ntoa(addr.sin_addr);
  return text ? text : "<unavailable>";
}

const char *OrvSocket::GetSockName() {
  struct sockaddr_in addr;
  socklen_t len = sizeof(addr);
  memset(&addr, 0, sizeof(addr));
  if (sock < 0 || getsockname(sock, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET)
    return "<unavailable>";
  const char *text = inet_ntoa(addr.sin_addr);
  return text ? text : "<unavailable>";
}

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

BOOL GetHostName(char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return FALSE;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) return FALSE;
  buffer[size - 1] = '\0';
  return strcmp(buffer, "localhost") != 0;
}
