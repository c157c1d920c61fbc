// OrvStream's gather write: the socket stream writes every piece in order however the kernel cuts the
// writes, and the default form joins short pieces and passes long ones on, stopping at a failed write.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "orvsocket.h"
#include "orvsockstream.h"

namespace {

// Pieces of varied lengths (some empty, one of several megabytes) and more of them than one system call
// takes, written to a socket whose reader is slow, so that writes end part-way through a piece.
TEST(OrvStreamGather, SocketStreamWritesEveryPieceInOrder) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  OrvSocketStream stream(new OrvSocket(fds[0]));
  std::string expected;
  std::vector<std::string> data;
  for (int i = 0; i < 3000; i++) data.push_back(std::string((size_t)(i * 37 % 23), (char)('a' + i % 26)));
  data.push_back(std::string(3u << 20, 'Z'));
  for (int i = 0; i < 50; i++) data.push_back(std::string((size_t)i, (char)('0' + i % 10)));
  std::vector<OrvPiece> pieces;
  for (const std::string &d : data) {
    pieces.push_back({d.data(), d.size()});
    expected += d;
  }
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    while (got.size() < expected.size()) {
      const ssize_t n = recv(fds[1], buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, (size_t)n);
    }
  });
  EXPECT_TRUE(stream.SendGather(pieces.data(), (int)pieces.size()));
  reader.join();
  close(fds[1]);
  EXPECT_TRUE(got == expected);
}

// Records what the default gather write hands to SendAll; can fail from a given call on.
class RecordingStream : public OrvStream {
public:
  BOOL ReadAll(char *, int) override { return FALSE; }
  int ReadSome(char *, int) override { return -1; }
  BOOL SendAll(const char *buffer, int length) override {
    if ((int)writes.size() == failAt) return FALSE;
    writes.emplace_back(buffer, (size_t)length);
    return TRUE;
  }
  BOOL SetTimeout(ULONG) override { return TRUE; }
  BOOL Shutdown() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  const char *GetPeerName() override { return ""; }
  const char *GetSockName() override { return ""; }
  int Descriptor() override { return -1; }
  std::vector<std::string> writes;
  int failAt = -1;
};

TEST(OrvStreamGather, DefaultJoinsShortPiecesAndStopsAtAFailure) {
  const std::string big(10000, 'B');
  std::vector<std::string> data;
  for (int i = 0; i < 100; i++) data.push_back(std::string(12, (char)('a' + i % 26)));
  data.push_back(big);
  data.push_back("end");
  std::vector<OrvPiece> pieces;
  std::string expected;
  for (const std::string &d : data) {
    pieces.push_back({d.data(), d.size()});
    expected += d;
  }
  RecordingStream s;
  ASSERT_TRUE(s.SendGather(pieces.data(), (int)pieces.size()));
  std::string joined;
  for (const std::string &w : s.writes) joined += w;
  EXPECT_EQ(joined, expected);
  // The short pieces before the long one, the long one itself, the short one after it.
  ASSERT_EQ(s.writes.size(), 3u);
  EXPECT_EQ(s.writes[1], big);

  RecordingStream failing;
  failing.failAt = 1;
  EXPECT_FALSE(failing.SendGather(pieces.data(), (int)pieces.size()));
  EXPECT_EQ(failing.writes.size(), 1u) << "nothing is written after a failed write";
  EXPECT_FALSE(failing.SendGather(pieces.data(), -1));
}

}  // namespace
