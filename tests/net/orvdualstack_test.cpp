// Both address families: the listener and the HTTP server take IPv4 and IPv6 peers on one port, show
// IPv4 peers in dotted form also when they arrive v4-mapped, keep loopback only to ::1 and 127.0.0.1,
// and outgoing connections try every address of a name. Every test skips on a machine without ::1.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <string>
#include <thread>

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
  } cases[] = {
      {true, "::1", true},       {true, "[::1]", true},       {false, "127.0.0.1", true},
      {false, "localhost", true}, {true, "127.0.0.1", false},
      {false, "::1", false},     {true, "no-such-host.invalid", false},
  };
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

}  // namespace
