// Loopback ports for the tests: one that is free at the moment, a display number whose port is free, a
// listening socket on a port the system picks, and whether there is an IPv6 loopback at all.
#ifndef TESTS_COMMON_LOOPBACK_H
#define TESTS_COMMON_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace orvtest {

// True when the loopback TCP port can be bound now, that is nothing listens on it (nor lingers there).
inline bool PortFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  // The servers listen on IPv6 too: a port held there is not free either (a machine without IPv6 has
  // nothing there to hold).
  fd = free ? socket(AF_INET6, SOCK_STREAM, 0) : -1;
  if (fd >= 0) {
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    b.sin6_port = htons(uint16_t(port));
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&b), sizeof b) != 0 && errno == EADDRINUSE) free = false;
    close(fd);
  }
  return free;
}

// A loopback TCP port that nothing listened on a moment ago, or 0. It lies below the range the system
// hands out to outgoing connections (so that no connection of another program takes it before the test
// binds it) and is picked at random (so that test programs running at once seldom pick the same); it
// keeps 100 ports below it clear of that range too, for a server's second port.
inline int FreePort() {
  int low = 32768, high = 60999;
  if (std::FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  const int from = 10100, to = low;
  if (to - from >= 1000) {
    thread_local std::mt19937 pick(std::random_device{}() ^ unsigned(getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = from + int(pick() % unsigned(to - from));
      if (PortFree(port)) return port;
    }
  }
  // The system's pick.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// Whether the machine has an IPv6 loopback interface now (tests of IPv6 skip without one).
inline bool HasIPv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

#define ORVTEST_NEED_IPV6()                                                                    \
  do {                                                                                         \
    if (!orvtest::HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine"; \
  } while (0)

// A display number N from 1 whose TCP port basePort + N is free on loopback, or -1.
inline int FreeDisplay(int basePort) {
  for (int n = 1; n < 100; ++n)
    if (PortFree(basePort + n)) return n;
  return -1;
}

// A socket listening on loopback at a port the system picks (returned in 'port'), or -1.
inline int ListenLoopback(int &port, int backlog = 1) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace orvtest

#endif
