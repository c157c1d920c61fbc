// The handshake: versions, security types and failure reasons, the DES challenge, the shared flag and
// the connect priorities, the blacklist, the accept query and ServerInit.
#include <gtest/gtest.h>

#include "client/serverfixture.h"
#include "orvaccept.h"
#include "orvsocket.h"

using namespace srvtest;

static ::testing::Environment *const workstation = ::testing::AddGlobalTestEnvironment(new Workstation);

namespace {

const char kRejected[] = "Your connection has been rejected.";
const char kNoPassword[] =
    "This server does not have a valid password enabled.  Until a password is set, incoming connections "
    "cannot be accepted.";
const char kNoLoopback[] = "Local loop-back connections are disabled.";

// Runs the client's side up to the security type.
bool UpToSecurity(RfbTestClient &c, int port, uint32_t &type, std::string &reason,
                  const char *version = "RFB 003.003\n") {
  std::string v;
  return c.Connect(port) && c.ReadVersion(v) && c.SendVersion(version) && c.ReadSecurity(type, reason);
}

}  // namespace

class HandshakeTest : public ServerTest {};

TEST_F(HandshakeTest, VersionsOfMajorThreeAreServedAsThreeThree) {
  for (const char *v : {"RFB 003.003\n", "RFB 003.008\n", "RFB 003.007\n"}) {
    RfbTestClient c;
    uint32_t type = 99;
    std::string reason;
    ASSERT_TRUE(UpToSecurity(c, port, type, reason, v)) << v;
    EXPECT_EQ(type, 1u) << v;
  }
}

TEST_F(HandshakeTest, OtherVersionsAreDroppedWithoutAMessage) {
  for (const char *v : {"RFB 004.000\n", "RFB 002.009\n", "HTTP/1.0 GET", "RFB 00x.003\n"}) {
    RfbTestClient c;
    std::string version;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(c.ReadVersion(version));
    ASSERT_TRUE(c.Write(v, 12));
    uint8_t byte;
    EXPECT_FALSE(c.Read(&byte, 1)) << v;  // closed, nothing sent
  }
}

TEST_F(HandshakeTest, EmptyPasswordWithoutAuthRequiredNeedsNoChallenge) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  EXPECT_EQ(c.lastType, 1u);
  EXPECT_EQ(c.width, server->desktopWidth);
  EXPECT_EQ(c.height, server->desktopHeight);
  EXPECT_EQ(c.serverFormat.bitsPerPixel, 32);
  EXPECT_EQ(c.serverFormat.redShift, 16);
  EXPECT_EQ(c.serverFormat.blueShift, 0);
  // The desktop name: the lower-cased host name, or "TALIN" when the machine is called "localhost".
  char host[128];
  std::string expected = "TALIN";
  if (GetHostName(host, sizeof(host))) {
    expected = host;
    for (char &ch : expected) ch = (char)tolower((unsigned char)ch);
  }
  EXPECT_EQ(c.desktopName, expected);
}

TEST_F(HandshakeTest, EmptyPasswordWithAuthRequiredRefusesEverybody) {
  server->SetAuthRequired(TRUE);
  RfbTestClient c;
  uint32_t type = 99;
  std::string reason;
  ASSERT_TRUE(UpToSecurity(c, port, type, reason));
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(reason, kNoPassword);
  EXPECT_TRUE(c.WaitClosed(3000));
}

TEST_F(HandshakeTest, RightAndWrongResponses) {
  SetPassword("secret");
  {
    RfbTestClient c;
    ASSERT_TRUE(Connect(c, "secret"));
    EXPECT_EQ(c.lastType, 2u);
  }
  for (const char *wrong : {"Secret", "", "secret1x"}) {
    RfbTestClient c;
    uint32_t type = 99, result = 99;
    std::string reason;
    uint8_t challenge[16];
    ASSERT_TRUE(UpToSecurity(c, port, type, reason));
    ASSERT_EQ(type, 2u);
    ASSERT_TRUE(c.ReadChallenge(challenge));
    ASSERT_TRUE(c.SendResponse(challenge, wrong));
    ASSERT_TRUE(c.ReadResult(result));
    EXPECT_EQ(result, 1u) << wrong;
    EXPECT_TRUE(c.WaitClosed(3000));
  }
  // Only the first eight characters count.
  RfbTestClient longer;
  SetPassword("abcdefgh");
  EXPECT_TRUE(Connect(longer, "abcdefghXYZ"));
}

TEST_F(HandshakeTest, ChallengesDiffer) {
  SetPassword("pw");
  uint8_t first[16], second[16];
  for (uint8_t *ch : {first, second}) {
    RfbTestClient c;
    uint32_t type;
    std::string reason;
    ASSERT_TRUE(UpToSecurity(c, port, type, reason));
    ASSERT_TRUE(c.ReadChallenge(ch));
  }
  EXPECT_NE(memcmp(first, second, 16), 0);
}

TEST_F(HandshakeTest, LoopbackRefusedUnlessAllowed) {
  server->SetLoopbackAllowed(FALSE);
  RfbTestClient c;
  uint32_t type = 99;
  std::string reason;
  ASSERT_TRUE(UpToSecurity(c, port, type, reason));
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(reason, kNoLoopback);
}

TEST_F(HandshakeTest, HostFilterRejection) {
  server->SetHostFilter("-127.0.0.1");
  RfbTestClient c;
  uint32_t type = 99;
  std::string reason;
  ASSERT_TRUE(UpToSecurity(c, port, type, reason));
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(reason, kRejected);
  server->SetHostFilter("-:+127.0");
  RfbTestClient d;
  EXPECT_TRUE(Connect(d));
}

// A client over ::1 meets the same admission as one over 127.0.0.1: the greeting and a frame when let in,
// the loopback rule, the host filter's IPv6 patterns and the accept query, under the address "::1".
TEST_F(HandshakeTest, IPv6LoopbackClientIsAdmittedByTheSameRules) {
  ORVTEST_NEED_IPV6();
  RfbTestClient c;
  std::string version;
  ASSERT_TRUE(c.Connect(port, "::1"));
  ASSERT_TRUE(c.ReadVersion(version));
  EXPECT_EQ(version, "RFB 003.003\n");
  ASSERT_TRUE(c.SendVersion());
  uint32_t type = 99;
  std::string reason;
  ASSERT_TRUE(c.ReadSecurity(type, reason));
  EXPECT_EQ(type, 1u);
  ASSERT_TRUE(c.SendClientInit(true) && c.ReadServerInit());
  EXPECT_EQ(server->ClientName(1), "::1");
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  EXPECT_EQ(c.updates, 1);
  c.Close();

  struct Case {
    BOOL loopbackAllowed;
    const char *filter;
    const char *reason;  // nullptr: let in
  } cases[] = {
      {FALSE, nullptr, kNoLoopback},     {TRUE, "-[::1]", kRejected},       {TRUE, "-:+[::1]", nullptr},
      {TRUE, "-:+127.0.0.1", kRejected}, {TRUE, "-[::/0]:+127", kRejected}, {TRUE, "-:+[::/0]", nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.loopbackAllowed << " " << (k.filter ? k.filter : "(no filter)"));
    server->SetLoopbackAllowed(k.loopbackAllowed);
    server->SetHostFilter(k.filter);
    RfbTestClient d;
    ASSERT_TRUE(d.Connect(port, "::1"));
    ASSERT_TRUE(d.ReadVersion(version) && d.SendVersion() && d.ReadSecurity(type, reason));
    if (k.reason) {
      EXPECT_EQ(type, 0u);
      EXPECT_EQ(reason, k.reason);
    } else {
      EXPECT_EQ(type, 1u);
    }
  }
}

TEST_F(HandshakeTest, SixFailedHandshakesBlockTheSeventhEvenWithTheRightPassword) {
  SetPassword("right");
  for (int i = 0; i < 6; i++) {
    RfbTestClient c;
    EXPECT_FALSE(Connect(c, "wrong")) << i;
    EXPECT_TRUE(c.WaitClosed(3000));
  }
  RfbTestClient c;
  uint32_t type = 99;
  std::string reason;
  ASSERT_TRUE(UpToSecurity(c, port, type, reason));
  EXPECT_EQ(type, 0u);  // rejected before any challenge
  EXPECT_EQ(reason, kRejected);
  // Ten quiet seconds later the address is admitted again.
  server->clock = time(nullptr) + 11;
  RfbTestClient after;
  EXPECT_TRUE(Connect(after, "right"));
}

TEST_F(HandshakeTest, ConnectionDroppedBeforeAuthenticationCountsAsAFailure) {
  server->clock = 5000;
  for (int i = 0; i < 7; i++) {
    RfbTestClient c;
    ASSERT_TRUE(c.Connect(port));
    std::string v;
    ASSERT_TRUE(c.ReadVersion(v));
    c.Close();
    ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 0; }));
  }
  RfbTestClient c;
  uint32_t type = 99;
  std::string reason;
  ASSERT_TRUE(UpToSecurity(c, port, type, reason));
  EXPECT_EQ(type, 0u);
}

TEST_F(HandshakeTest, NonSharedRequestsByConnectPriority) {
  // 0: the others are disconnected.
  RfbTestClient a;
  ASSERT_TRUE(Connect(a));
  RfbTestClient b;
  ASSERT_TRUE(Connect(b, nullptr, false));
  EXPECT_TRUE(a.WaitClosed(3000));
  ASSERT_TRUE(WaitFor([&] { return server->CountAuthClients() == 1; }));

  // 1: treated as shared.
  server->SetConnectPriority(1);
  RfbTestClient c;
  ASSERT_TRUE(Connect(c, nullptr, false));
  EXPECT_EQ(server->CountAuthClients(), 2);
  EXPECT_TRUE(b.NothingWithin(200));

  // 2: refused while others are connected, after the security result and without a message.
  server->SetConnectPriority(2);
  RfbTestClient d;
  EXPECT_FALSE(Connect(d, nullptr, false));
  EXPECT_TRUE(d.WaitClosed(3000));
  EXPECT_EQ(server->CountAuthClients(), 2);
  RfbTestClient shared;
  EXPECT_TRUE(Connect(shared, nullptr, true));
}

TEST_F(HandshakeTest, ServerMadeConnectionSkipsTheHostCheckAndThePassword) {
  SetPassword("secret");
  server->SetHostFilter("-");
  // A connection handed over as made by the server itself (an outgoing connection).
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  listen(listener, 1);
  socklen_t n = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
  OrvSocket *out = new OrvSocket;
  ASSERT_TRUE(out->Create());
  ASSERT_TRUE(out->Connect("127.0.0.1", ntohs(a.sin_port)));
  ASSERT_GT(server->AddClient(out, TRUE, FALSE), 0);
  int fd = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(fd, 0);
  // Speak to it over the accepted descriptor.
  char version[12];
  ASSERT_EQ(recv(fd, version, 12, MSG_WAITALL), 12);
  ASSERT_EQ(send(fd, "RFB 003.003\n", 12, 0), 12);
  uint8_t type[4];
  ASSERT_EQ(recv(fd, type, 4, MSG_WAITALL), 4);
  EXPECT_EQ(type[3], 1);  // no authentication
  close(fd);

  // An empty password with AuthRequired still refuses it.
  server->SetPassword(orvPasswd::FromClear().Data());
  server->SetAuthRequired(TRUE);
  OrvSocket *out2 = new OrvSocket;
  int listener2 = socket(AF_INET, SOCK_STREAM, 0);
  a.sin_port = 0;
  ASSERT_EQ(bind(listener2, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  listen(listener2, 1);
  n = sizeof(a);
  getsockname(listener2, reinterpret_cast<sockaddr *>(&a), &n);
  ASSERT_TRUE(out2->Create());
  ASSERT_TRUE(out2->Connect("127.0.0.1", ntohs(a.sin_port)));
  ASSERT_GT(server->AddClient(out2, TRUE, FALSE), 0);
  fd = accept(listener2, nullptr, nullptr);
  close(listener2);
  ASSERT_EQ(recv(fd, version, 12, MSG_WAITALL), 12);
  ASSERT_EQ(send(fd, "RFB 003.003\n", 12, 0), 12);
  ASSERT_EQ(recv(fd, type, 4, MSG_WAITALL), 4);
  EXPECT_EQ(type[3], 0);
  close(fd);
}

TEST_F(HandshakeTest, HandshakeTimeOutEndsASilentConnection) {
  // The handshake's 30 s receive time-out ends the read (a time-out reports "would block" here).
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port));
  std::string v;
  ASSERT_TRUE(c.ReadVersion(v));
  EXPECT_TRUE(c.WaitClosed(40000));
  EXPECT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 0; }));
}

TEST_F(HandshakeTest, DisconnectAtEveryHandshakeStepCostsNothing) {
  SetPassword("pw");
  for (int stop = 0; stop < 5; stop++) {
    RfbTestClient c;
    ASSERT_TRUE(c.Connect(port));
    std::string v;
    uint32_t type;
    std::string reason;
    uint8_t challenge[16];
    if (stop > 0) {
      ASSERT_TRUE(c.ReadVersion(v));
    }
    if (stop > 1) {
      ASSERT_TRUE(c.Write("RFB 003", 7));
    }
    if (stop > 2) {
      ASSERT_TRUE(c.Write(".003\n", 5));
      ASSERT_TRUE(c.ReadSecurity(type, reason));
      ASSERT_TRUE(c.ReadChallenge(challenge));
    }
    if (stop > 3) {
      ASSERT_TRUE(c.Write(challenge, 7));
    }
    c.Close();
  }
  ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 0; }));
  server->BlacklistRemove("127.0.0.1");
  RfbTestClient ok;
  EXPECT_TRUE(Connect(ok, "pw"));
}

// ---- accept query -------------------------------------------------------------------------------------

class AcceptQueryTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    server->SetAcceptQuery(&dialog);  // as ORVEX does: the accept dialog answers
    server->SetQuerySetting(3);       // every accepted host is queried
  }
  HWND WaitDialog() {
    HWND d = 0;
    WaitFor([&] { return (d = orvAcceptDialog::OpenDialog()) != 0; });
    return d;
  }
  std::string Text(HWND dlg, ULONG id) {
    char buf[64] = {0};
    WinQueryDlgItemText(dlg, id, sizeof(buf), buf);
    return buf;
  }
  orvAcceptDialogQuery dialog;
};

TEST_F(AcceptQueryTest, AcceptAndRejectButtons) {
  for (ULONG button : {orvAcceptDialog::kAccept, orvAcceptDialog::kReject}) {
    RfbTestClient c;
    uint32_t type = 99;
    std::string reason;
    std::thread t([&] { UpToSecurity(c, port, type, reason); });
    HWND d = WaitDialog();
    ASSERT_NE(d, NULLHANDLE);
    EXPECT_EQ(Text(d, orvAcceptDialog::kAddressText), "127.0.0.1");
    WinPostMsg(d, WM_COMMAND, MPFROMSHORT(button), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    t.join();
    EXPECT_EQ(type, button == orvAcceptDialog::kAccept ? 1u : 0u);
    if (button == orvAcceptDialog::kReject) {
      EXPECT_EQ(reason, kRejected);
    }
  }
}

TEST_F(AcceptQueryTest, AnIPv6PeerIsShownByItsAddress) {
  ORVTEST_NEED_IPV6();
  RfbTestClient c;
  std::thread t([&] {
    std::string v, reason;
    uint32_t type = 99;
    if (c.Connect(port, "::1")) c.ReadVersion(v) && c.SendVersion() && c.ReadSecurity(type, reason);
  });
  HWND d = WaitDialog();
  ASSERT_NE(d, NULLHANDLE);
  EXPECT_EQ(Text(d, orvAcceptDialog::kAddressText), "::1");
  WinPostMsg(d, WM_COMMAND, MPFROMSHORT(orvAcceptDialog::kReject), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  t.join();
}

TEST_F(AcceptQueryTest, EnterAcceptsAndEscapeRejects) {
  for (bool enter : {true, false}) {
    RfbTestClient c;
    uint32_t type = 99;
    std::string reason;
    std::thread t([&] { UpToSecurity(c, port, type, reason); });
    HWND d = WaitDialog();
    ASSERT_NE(d, NULLHANDLE);
    WinSetActiveWindow(HWND_DESKTOP, d);
    Os2EmuWaitIdle(2000, 20);
    if (enter) {
      Os2EmuKey(0x1C, VK_ENTER, 0x0D, FALSE);
      Os2EmuKey(0x1C, VK_ENTER, 0x0D, TRUE);
    } else {
      Os2EmuKey(0x01, VK_ESC, 0x1B, FALSE);
      Os2EmuKey(0x01, VK_ESC, 0x1B, TRUE);
    }
    t.join();
    EXPECT_EQ(type, enter ? 1u : 0u);
  }
}

TEST_F(AcceptQueryTest, UnansweredQueryCountsDownAndRejects) {
  server->SetQueryTimeout(2);
  RfbTestClient c;
  uint32_t type = 99;
  std::string reason;
  std::thread t([&] { UpToSecurity(c, port, type, reason); });
  HWND d = WaitDialog();
  ASSERT_NE(d, NULLHANDLE);
  EXPECT_TRUE(WaitFor([&] { return Text(d, orvAcceptDialog::kCountdownText) == "AutoReject:1"; }, 3000));
  EXPECT_TRUE(WaitFor([&] { return Text(d, orvAcceptDialog::kCountdownText) == "AutoReject:0"; }, 3000));
  // The tick after the one that showed 0 rejects.
  t.join();
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(reason, kRejected);
}
