// OrvSocket: exact reads and writes, time-outs that end a call, shutdown from another thread,
// name resolution and the host name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "netfixture.h"
#include "orvsocket.h"

using nettest::LogCapture;

namespace {

// Two connected sockets on loopback.
struct Pair {
  OrvSocket listener;
  std::unique_ptr<OrvSocket> server;
  OrvSocket client;
  Pair() {
    int port = nettest::FreePort();
    EXPECT_TRUE(listener.Create());
    EXPECT_TRUE(listener.Bind(port, TRUE));
    EXPECT_TRUE(listener.Listen());
    EXPECT_TRUE(client.Create());
    EXPECT_TRUE(client.Connect("127.0.0.1", port));
    server.reset(listener.Accept());
    EXPECT_NE(server, nullptr);
  }
};

TEST(OrvSocket, ReadAllOfZeroBytesSucceedsWithoutASocket) {
  OrvSocket s;
  char byte = 'x';
  EXPECT_TRUE(s.ReadAll(&byte, 0));
  EXPECT_EQ(byte, 'x');
}

TEST(OrvSocket, ExactReadAcrossPiecesAndLargeSend) {
  Pair p;
  std::vector<char> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::thread writer([&] { EXPECT_TRUE(p.client.SendAll(data.data(), static_cast<int>(data.size()))); });
  std::vector<char> got(data.size());
  EXPECT_TRUE(p.server->ReadAll(got.data(), static_cast<int>(got.size())));
  writer.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(p.client.Send(data.data(), 0), 0);
  EXPECT_EQ(p.client.Send(data.data(), -3), -3);
}

TEST(OrvSocket, PeerClosingMidMessageFailsTheRead) {
  LogCapture log;
  Pair p;
  ASSERT_TRUE(p.client.SendAll("abc", 3));
  p.client.Close();
  char buf[8];
  EXPECT_FALSE(p.server->ReadAll(buf, sizeof(buf)));
  EXPECT_TRUE(log.Contains("orvsocket : zero bytes read\n"));
}

// A time-out reports "would block" (35); it must end the read instead of being retried for ever.
TEST(OrvSocket, ReceiveTimeoutEndsTheRead) {
  LogCapture log;
  Pair p;
  ASSERT_TRUE(p.server->SetTimeout(150));
  char buf[4];
  EXPECT_FALSE(p.server->ReadAll(buf, sizeof(buf)));
  EXPECT_TRUE(log.Contains("orvsocket : socket error 35\n"));
}

TEST(OrvSocket, SendTimeoutEndsTheWrite) {
  Pair p;
  int small = 4096;
  setsockopt(p.server->Descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  setsockopt(p.client.Descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  ASSERT_TRUE(p.client.SetTimeout(150));
  std::vector<char> data(16 << 20);
  // The peer never reads: the buffers fill, a send times out and SendAll reports the failure.
  EXPECT_FALSE(p.client.SendAll(data.data(), static_cast<int>(data.size())));
}

TEST(OrvSocket, SendToAClosedPeerFailsWithoutASignal) {
  Pair p;
  p.server.reset();
  std::vector<char> data(1 << 20);
  int result = 1;
  for (int i = 0; i < 50 && result > 0; ++i) result = p.client.Send(data.data(), static_cast<int>(data.size()));
  EXPECT_LE(result, 0);
}

// Shutdown from another thread wakes a blocked read and leaves the descriptor open for its owner.
TEST(OrvSocket, ShutdownWakesABlockedReadAndKeepsTheDescriptor) {
  Pair p;
  int fd = p.server->Descriptor();
  BOOL result = TRUE;
  std::thread reader([&] {
    char buf[16];
    result = p.server->ReadAll(buf, sizeof(buf));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(p.server->Shutdown());
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(p.server->Descriptor(), fd);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  char byte;
  EXPECT_FALSE(p.server->ReadAll(&byte, 1));
  EXPECT_TRUE(p.server->Close());
  EXPECT_EQ(p.server->Descriptor(), -1);
}

TEST(OrvSocket, ShutdownWakesABlockedAccept) {
  OrvSocket listener;
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Bind(nettest::FreePort(), TRUE));
  ASSERT_TRUE(listener.Listen());
  OrvSocket *accepted = reinterpret_cast<OrvSocket *>(1);
  std::thread acceptor([&] { accepted = listener.Accept(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  listener.Shutdown();
  acceptor.join();
  EXPECT_EQ(accepted, nullptr);
}

// Viewers that connect together before the server takes any wait in the listening socket. When the
// queue is too short, the system drops the connections beyond it; their peers see a connection all the
// same and wait for a greeting that never comes.
TEST(OrvSocket, ABurstOfConnectionsWaitsToBeAccepted) {
  const int kBurst = 32;
  const int port = nettest::FreePort();
  OrvSocket listener;
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Bind(port, TRUE));
  ASSERT_TRUE(listener.Listen());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> peers;
  for (int i = 0; i < kBurst; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int rc = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
    peers.push_back(pollfd{fd, POLLOUT, 0});
  }
  // Nothing is accepted yet: a connection the queue could not hold stays unfinished (its retries are
  // dropped too), so the wait ends only when every one has been taken in.
  int connected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (connected < kBurst && std::chrono::steady_clock::now() < deadline) {
    connected = 0;
    poll(peers.data(), peers.size(), 20);
    for (pollfd &p : peers) {
      int error = -1;
      socklen_t length = sizeof(error);
      if ((p.revents & POLLOUT) && getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        connected++;
    }
    if (connected < kBurst) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(connected, kBurst);
  for (int i = 0; i < connected; ++i) {
    std::unique_ptr<OrvSocket> taken(listener.Accept());
    ASSERT_NE(taken, nullptr) << "connection " << i;
  }
  for (pollfd &p : peers) close(p.fd);
}

TEST(OrvSocket, OperationsWithoutADescriptorFail) {
  OrvSocket s;
  EXPECT_FALSE(s.Bind(0, FALSE));
  EXPECT_FALSE(s.Listen());
  EXPECT_FALSE(s.Connect("127.0.0.1", 1));
  EXPECT_EQ(s.Accept(), nullptr);
  EXPECT_TRUE(s.Shutdown());
  EXPECT_TRUE(s.Close());
  EXPECT_STREQ(s.GetPeerName(), "<unavailable>");
}

TEST(OrvSocket, PeerAndLocalNames) {
  Pair p;
  EXPECT_STREQ(p.server->GetPeerName(), "127.0.0.1");
  EXPECT_STREQ(p.client.GetSockName(), "127.0.0.1");
}

TEST(OrvSocket, ConnectToAPortWithoutListenerFails) {
  OrvSocket s;
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Connect("127.0.0.1", nettest::FreePort()));
}

TEST(OrvSocket, Resolve) {
  EXPECT_EQ(OrvSocket::Resolve("127.0.0.1"), htonl(0x7f000001));
  EXPECT_EQ(OrvSocket::Resolve("10.1.2.3"), htonl(0x0a010203));
  EXPECT_EQ(OrvSocket::Resolve("localhost"), htonl(0x7f000001));
  EXPECT_EQ(OrvSocket::Resolve("no-such-host.invalid"), 0u);
  EXPECT_EQ(OrvSocket::Resolve(""), 0u);
}

// The host name is read in a UTS namespace of its own, so the test can name the machine "localhost".
TEST(OrvSocket, GetHostNameRefusesLocalhost) {
  char name[128];
  char own[128] = {};
  gethostname(own, sizeof(own) - 1);
  EXPECT_EQ(GetHostName(name, sizeof(name)), strcmp(own, "localhost") != 0 ? TRUE : FALSE);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWUTS) != 0) _exit(77);
    if (sethostname("localhost", 9) != 0) _exit(77);
    char buf[128];
    if (GetHostName(buf, sizeof(buf))) _exit(1);
    if (sethostname("Desk-42", 7) != 0) _exit(77);
    if (!GetHostName(buf, sizeof(buf)) || strcmp(buf, "Desk-42") != 0) _exit(2);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to set a host name in a namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
