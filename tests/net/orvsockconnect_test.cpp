// The RFB listener: hands accepted sockets to the server, honours loopback only, ends promptly.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <string>
#include <thread>

#include "netfixture.h"
#include "orvsockconnect.h"
#include "orvsocket.h"
#include "testnethost.h"

using nettest::LogCapture;

namespace {

// A local IPv4 address that is not loopback, or "" when the machine has none.
std::string NonLoopbackAddress() {
  struct ifaddrs *list = nullptr;
  std::string found;
  if (getifaddrs(&list) != 0) return found;
  for (struct ifaddrs *a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (!(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof(text));
    found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(OrvSockConnect, HandsEachConnectionToTheServer) {
  LogCapture log;
  TestNetHost server;
  int port = nettest::FreePort();
  {
    orvSockConnect listener;
    ASSERT_TRUE(listener.Init(&server, port));
    for (int i = 0; i < 2; ++i) {
      int fd = nettest::ConnectTo("127.0.0.1", port);
      ASSERT_GE(fd, 0);
      TestNetHost::Added a = server.WaitForClient(std::chrono::seconds(10));
      ASSERT_NE(a.socket, nullptr);
      EXPECT_FALSE(a.authenticated);
      EXPECT_FALSE(a.shared);
      // The handed socket is the accepted end of this very connection.
      nettest::SendText(fd, "ping");
      char buf[4];
      EXPECT_TRUE(a.socket->ReadAll(buf, 4));
      EXPECT_EQ(std::string(buf, 4), "ping");
      close(fd);
    }
  }
  EXPECT_TRUE(log.Contains("orvsockconnect : started socket connection thread\n"));
  EXPECT_TRUE(log.Contains("orvsockconnect : accepted connection from 127.0.0.1\n"));
  EXPECT_TRUE(log.Contains("orvsockconnect : quitting socket connection thread\n"));
}

TEST(OrvSockConnect, LoopbackOnlyRefusesOtherAddresses) {
  std::string other = NonLoopbackAddress();
  if (other.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
  for (BOOL loopbackOnly : {TRUE, FALSE}) {
    TestNetHost server;
    server.loopbackOnly = loopbackOnly;
    int port = nettest::FreePort();
    orvSockConnect listener;
    ASSERT_TRUE(listener.Init(&server, port));
    int viaOther = nettest::ConnectTo(other.c_str(), port);
    EXPECT_EQ(viaOther >= 0, !loopbackOnly) << "loopback only " << loopbackOnly;
    if (viaOther >= 0) close(viaOther);
    int viaLoopback = nettest::ConnectTo("127.0.0.1", port);
    EXPECT_GE(viaLoopback, 0);
    EXPECT_NE(server.WaitForClient(std::chrono::seconds(10)).socket, nullptr);
    close(viaLoopback);
  }
}

TEST(OrvSockConnect, InitFailsOnAPortInUse) {
  TestNetHost server;
  int port = nettest::FreePort();
  orvSockConnect first;
  ASSERT_TRUE(first.Init(&server, port));
  orvSockConnect second;
  EXPECT_FALSE(second.Init(&server, port));
}

// Destroying the listener while its thread waits in accept must end the thread (the test would hang).
TEST(OrvSockConnect, DestructionEndsTheWaitingThread) {
  LogCapture log;
  TestNetHost server;
  auto *listener = new orvSockConnect;
  ASSERT_TRUE(listener->Init(&server, nettest::FreePort()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  delete listener;
  EXPECT_TRUE(log.Contains("orvsockconnect : quitting socket connection thread\n"));
}

}  // namespace
