// Both address families: the listener and the HTTP server take IPv4 and IPv6 peers on one port, show
// IPv4 peers in dotted form also when they arrive v4-mapped, keep loopback only to ::1 and 127.0.0.1,
// and outgoing connections try every address of a name. Every test skips on a machine without ::1.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "netfixture.h"
#include "orvhttpconnect.h"
#include "orvsockconnect.h"
#include "orvsocket.h"
#include "testnethost.h"

using nettest::LogCapture;

namespace {

// A local address of the family that is not loopback (nor IPv6 link-local), or "" when there is none.
std::string NonLoopbackAddress(int family) {
  struct ifaddrs *list = nullptr;
  std::string found;
  if (getifaddrs(&list) != 0) return found;
  for (struct ifaddrs *a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (!(a->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN];
    if (family == AF_INET6) {
      const in6_addr &v6 = reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&v6)) continue;
      inet_ntop(AF_INET6, &v6, text, sizeof(text));
    } else {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof(text));
    }
    found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(DualStack, ListenerTakesBothFamiliesAndShowsIPv4Dotted) {
  ORVTEST_NEED_IPV6();
  LogCapture log;
  TestNetHost server;
  const int port = nettest::FreePort();
  orvSockConnect listener;
  ASSERT_TRUE(listener.Init(&server, port));
  for (const char *address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    int fd = nettest::ConnectTo(address, port);
    ASSERT_GE(fd, 0);
    TestNetHost::Added a = server.WaitForClient(std::chrono::seconds(10));
    ASSERT_NE(a.socket, nullptr);
    EXPECT_STREQ(a.socket->GetPeerName(), address);
    EXPECT_STREQ(a.socket->GetSockName(), address);
    nettest::SendText(fd, "ping");
    char buf[4];
    EXPECT_TRUE(a.socket->ReadAll(buf, 4));
    close(fd);
    EXPECT_TRUE(log.Contains(std::string("orvsockconnect : accepted connection from ") + address + "\n"));
  }
  // The port is held in both families: a second listener cannot have it.
  orvSockConnect second;
  EXPECT_FALSE(second.Init(&server, port));
}

TEST(DualStack, LoopbackOnlyRefusesOtherAddressesOfEitherFamily) {
  ORVTEST_NEED_IPV6();
  struct Family {
    int family;
    const char *loopback;
  } families[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
  for (const Family &f : families) {
    const std::string other = NonLoopbackAddress(f.family);
    for (BOOL loopbackOnly : {TRUE, FALSE}) {
      SCOPED_TRACE(testing::Message() << f.loopback << " loopback only " << loopbackOnly);
      TestNetHost server;
      server.loopbackOnly = loopbackOnly;
      const int port = nettest::FreePort();
      orvSockConnect listener;
      ASSERT_TRUE(listener.Init(&server, port));
      if (!other.empty()) {
        int viaOther = nettest::ConnectTo(other.c_str(), port);
        EXPECT_EQ(viaOther >= 0, !loopbackOnly) << other;
        if (viaOther >= 0) {
          EXPECT_NE(server.WaitForClient(std::chrono::seconds(10)).socket, nullptr);
          close(viaOther);
        }
      }
      int viaLoopback = nettest::ConnectTo(f.loopback, port);
      EXPECT_GE(viaLoopback, 0);
      TestNetHost::Added a = server.WaitForClient(std::chrono::seconds(10));
      ASSERT_NE(a.socket, nullptr);
      EXPECT_STREQ(a.socket->GetPeerName(), f.loopback);
      close(viaLoopback);
    }
  }
}

TEST(DualStack, HttpServerAnswersOnBothFamiliesAndEndsPromptly) {
  ORVTEST_NEED_IPV6();
  for (BOOL loopbackOnly : {FALSE, TRUE}) {
    SCOPED_TRACE(testing::Message() << "loopback only " << loopbackOnly);
    TestNetHost server;
    server.loopbackOnly = loopbackOnly;
    const int port = nettest::FreePort();
    auto *http = new orvHTTPConnect;
    ASSERT_TRUE(http->Init(&server, port));
    for (const char *address : {"127.0.0.1", "::1"}) {
      const std::string answer = nettest::Ask(port, "GET /nothing-here HTTP/1.0\r\n\r\n", address);
      EXPECT_EQ(answer.compare(0, 22, "HTTP/1.0 404 Not found"), 0) << address << ": " << answer;
    }
    // Destruction wakes every serving thread (the test would hang otherwise).
    delete http;
    EXPECT_LT(nettest::ConnectTo("::1", port), 0);
  }
}

TEST(DualStack, ConnectTriesEachAddressAndEitherFamily) {
  ORVTEST_NEED_IPV6();
  // Listeners of one family each; the client socket starts as IPv4 whatever it is asked to reach.
  struct Case {
    bool v6Listener;
    const char *host;
    bool ok;
  };
  std::vector<Case> cases = {
      {true, "::1", true},
      {true, "[::1]", true},
      {false, "127.0.0.1", true},
      {false, "localhost", true},
      {true, "127.0.0.1", false},
      {false, "::1", false},
      {true, "no-such-host.invalid", false},
  };
  // Where localhost names both loopbacks, whichever comes first, the other must be tried when it fails.
  addrinfo hints{}, *list = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  bool v4 = false, v6 = false;
  if (getaddrinfo("localhost", nullptr, &hints, &list) == 0) {
    for (addrinfo *a = list; a; a = a->ai_next) (a->ai_family == AF_INET6 ? v6 : v4) = true;
    freeaddrinfo(list);
  }
  if (v4 && v6) cases.push_back({true, "localhost", true});
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.host << (c.v6Listener ? " to IPv6" : " to IPv4"));
    OrvSocket listener;
    const int port = nettest::FreePort();
    ASSERT_TRUE(listener.Create(c.v6Listener ? AF_INET6 : AF_INET));
    ASSERT_TRUE(listener.Bind(port, TRUE));
    ASSERT_TRUE(listener.Listen());
    OrvSocket client;
    ASSERT_TRUE(client.Create());
    EXPECT_EQ(client.Connect(c.host, port) != 0, c.ok);
    if (!c.ok) continue;
    std::unique_ptr<OrvSocket> accepted(listener.Accept());
    ASSERT_NE(accepted, nullptr);
    EXPECT_STREQ(client.GetPeerName(), c.v6Listener ? "::1" : "127.0.0.1");
    EXPECT_TRUE(client.SendAll("ok", 2));
    char buf[2];
    EXPECT_TRUE(accepted->ReadAll(buf, 2));
  }
}

// On a machine without IPv6 the listener falls back to IPv4 with one log line instead of failing. The
// machine is a network namespace of a child process with IPv6 turned off.
TEST(DualStack, WithoutIPv6TheListenerKeepsToIPv4) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
    auto write = [](const char *path, const std::string &text) {
      FILE *f = fopen(path, "w");
      if (f == nullptr) return false;
      const bool ok = fputs(text.c_str(), f) >= 0;
      return fclose(f) == 0 && ok;
    };
    if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      _exit(77);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq lo {};
    strcpy(lo.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &lo) != 0) _exit(77);
    lo.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &lo) != 0) _exit(77);
    close(fd);
    if (!write("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1") ||
        !write("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "1"))
      _exit(77);
    if (orvtest::HasIPv6Loopback()) _exit(77);
    int code = 0;
    {
      LogCapture log;
      for (BOOL loopbackOnly : {TRUE, FALSE}) {
        TestNetHost server;
        server.loopbackOnly = loopbackOnly;
        orvSockConnect listener;
        if (!listener.Init(&server, 5900)) code = 1;
        const int c = nettest::ConnectTo("127.0.0.1", 5900);
        if (c < 0 || server.WaitForClient(std::chrono::seconds(10)).socket == nullptr) code = 2;
        if (c >= 0) close(c);
      }
      const std::string text = log.Text();
      const std::string line = "orvsocket : no IPv6 on this machine, port 5900 listens on IPv4 only\n";
      // Loopback only asks for ::1, which is gone; the wildcard still takes IPv4 on the IPv6 socket.
      if (text.find(line) == std::string::npos || text.find(line) != text.rfind(line)) code = 3;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own to turn IPv6 off in";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
