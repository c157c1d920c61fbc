// TCP/IP helpers: the stack's error numbers and so_cancel waking blocked calls.
#include <os2tcp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(Tcp, ErrorNumbersAreTheStacks) {
  struct Case {
    int host;
    int stack;
  } cases[] = {{0, 0},
               {EAGAIN, SOCEWOULDBLOCK},
               {EWOULDBLOCK, 35},
               {EINTR, SOCEINTR},
               {ECONNRESET, SOCECONNRESET},
               {ECONNREFUSED, SOCECONNREFUSED},
               {ETIMEDOUT, SOCETIMEDOUT},
               {EADDRINUSE, SOCEADDRINUSE},
               {ENOTCONN, SOCENOTCONN},
               {EPIPE, SOCEPIPE},
               {ENOMEDIUM, SOCEOS2ERR}};
  for (auto &c : cases)
    EXPECT_EQ(sock_errno_from(c.host), c.stack) << c.host;
  errno = EAGAIN;
  EXPECT_EQ(sock_errno(), 35);
}

int Listener(sockaddr_in *addr) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  listen(s, 5);
  socklen_t len = sizeof(*addr);
  getsockname(s, reinterpret_cast<sockaddr *>(addr), &len);
  return s;
}

TEST(Tcp, CancelWakesABlockedAcceptAndRecvWithoutClosing) {
  sockaddr_in addr;
  int ls = Listener(&addr);
  int accepted = 0;
  std::thread t([&] { accepted = accept(ls, nullptr, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(so_cancel(ls), 0);
  t.join();
  EXPECT_LT(accepted, 0);

  sockaddr_in addr2;
  int ls2 = Listener(&addr2);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&addr2), sizeof(addr2)), 0);
  int s = accept(ls2, nullptr, nullptr);
  ASSERT_GE(s, 0);
  ssize_t got = 1;
  std::thread r([&] {
    char b;
    got = recv(s, &b, 1, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(so_cancel(s), 0);
  r.join();
  EXPECT_LE(got, 0);
  // Writing to the cancelled socket is an error, not the end of the process.
  char x = 'x';
  EXPECT_LT(send(s, &x, 1, 0), 0);
  EXPECT_EQ(sock_errno(), SOCEPIPE);
  EXPECT_EQ(so_cancel(c), 0);
  EXPECT_EQ(soclose(s), 0);
  EXPECT_EQ(soclose(c), 0);
  soclose(ls);
  soclose(ls2);
  // An unconnected socket has nothing to cancel.
  int u = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(so_cancel(u), 0);
  soclose(u);
}

} // namespace
