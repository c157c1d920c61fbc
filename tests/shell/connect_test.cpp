// Outgoing connections: the host text of the Add New Client dialog, connections made from it and from
// command 3 against listeners of the test, and what the server does with such a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <iostream>

#include "common/loopback.h"
#include "orvconnect.h"
#include "orvmenu.h"
#include "orvpasswd.h"
#include "orvserver.h"
#include "shelltest.h"

using shelltest::Box;
using shelltest::WaitFor;

namespace {

TEST(ConnectHost, TextGivesHostAndPort) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  } cases[] = {
      {"viewer", true, "viewer", 5500},
      {"viewer:1", true, "viewer", 5501},
      {"viewer:99", true, "viewer", 5599},
      {"viewer:100", true, "viewer", 100},
      {"viewer:5600", true, "viewer", 5600},
      {"viewer:", true, "viewer", 5500},
      {":1", false, "", 0},
      {"", false, "", 0},
      {std::string(300, 'a') + ":2", true, std::string(255, 'a'), 5500},
      {"viewer::5600", true, "viewer", 5600},
      {"viewer::7", true, "viewer", 7},
      {"[::1]", true, "::1", 5500},
      {"[::1]:2", true, "::1", 5502},
      {"[fd00::2]:5600", true, "fd00::2", 5600},
      {"[fd00::2]::5600", true, "fd00::2", 5600},
      {"[::ffff:10.0.0.1]::1", true, "::ffff:10.0.0.1", 1},
      {"[fe80::1%lo]:1", true, "fe80::1%lo", 5501},
      {"[::1", false, "", 0},
      {"[]:1", false, "", 0},
      {"[viewer]:1", false, "", 0},
      {"[10.0.0.1]:1", false, "", 0},
      {"[::1]x", false, "", 0},
      {"[::1]:", false, "", 0},
      {"[::1]:x", false, "", 0},
      {"[::1]::70000", false, "", 0},
      {"viewer::", false, "", 0},
      {"viewer::5x", false, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char host[256];
    int port = 0;
    EXPECT_EQ(orvConnDialog::ParseHost(c.text.c_str(), host, sizeof(host), &port) != 0, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

// A listening "viewer" on a loopback address (IPv4 or IPv6).
class Listener {
public:
  explicit Listener(const char *address = "127.0.0.1", int port = 0) {
    if (strchr(address, ':') != nullptr) {
      fd_ = socket(AF_INET6, SOCK_STREAM, 0);
      int one = 1;
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      sockaddr_in6 b{};
      b.sin6_family = AF_INET6;
      b.sin6_port = htons((uint16_t)port);
      inet_pton(AF_INET6, address, &b.sin6_addr);
      ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&b), sizeof(b)) == 0 && listen(fd_, 4) == 0;
      socklen_t len = sizeof(b);
      getsockname(fd_, reinterpret_cast<sockaddr *>(&b), &len);
      port_ = ntohs(b.sin6_port);
      return;
    }
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = inet_addr(address);
    ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && listen(fd_, 4) == 0;
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (conn_ >= 0) close(conn_);
    close(fd_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // Accepts one connection and runs the RFB 3.3 handshake up to the security type; -1 when none came.
  long SecurityType(int ms = 10000) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    conn_ = accept(fd_, nullptr, nullptr);
    if (conn_ < 0) return -1;
    setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char version[12];
    if (!ReadAll(version, 12) || std::string(version, 12) != "RFB 003.003\n") return -2;
    if (send(conn_, "RFB 003.003\n", 12, 0) != 12) return -3;
    unsigned char type[4];
    if (!ReadAll(type, 4)) return -4;
    return (long)((type[0] << 24) | (type[1] << 16) | (type[2] << 8) | type[3]);
  }

private:
  bool ReadAll(void *buf, size_t n) {
    size_t have = 0;
    while (have < n) {
      ssize_t r = recv(conn_, static_cast<char *>(buf) + have, n - have, 0);
      if (r <= 0) return false;
      have += (size_t)r;
    }
    return true;
  }
  int fd_ = -1, conn_ = -1, port_ = 0;
  bool ok_ = false;
};

class Outgoing : public shelltest::Workstation {
protected:
  void SetUp() override {
    shelltest::Workstation::SetUp();
    server_ = new orvServer;
    server_->SetLoopbackAllowed(TRUE);
    orvPasswd::FromText stored("pw");
    server_->SetPassword(stored);
  }
  void TearDown() override {
    EndOutgoingConnections();
    delete server_;
    shelltest::Workstation::TearDown();
  }
  // Opens the dialog on a program thread, types the text and presses OK.
  void Dialog(const std::string &text) {
    StartProgram([this](HAB, HMQ) { (new orvConnDialog(server_))->DoDialog(); });
    ASSERT_TRUE(WaitFor([] { return orvConnDialog::OpenDialog() != 0; }));
    Idle();
    HWND dlg = orvConnDialog::OpenDialog();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(dlg, orvConnDialog::HostField));
    WinSetDlgItemText(dlg, orvConnDialog::HostField, text.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  }
  orvServer *server_ = nullptr;
};

TEST_F(Outgoing, DialogConnectsAndTheConnectionNeedsNoPassword) {
  Listener viewer;
  ASSERT_TRUE(viewer.ok());
  Dialog("127.0.0.1:" + std::to_string(viewer.port()));
  EXPECT_EQ(viewer.SecurityType(), 1);  // no authentication
  EXPECT_TRUE(JoinProgram());
  EXPECT_EQ(boxes_.Count(), 0u);
}

// What the dialog's text means, against listeners on the ports it names (each on an address of its own,
// so that no other test's listener answers).
TEST_F(Outgoing, DialogTextsReachThePortTheyName) {
  struct Case {
    const char *text, *address;
    int port;
  } cases[] = {
      {"127.0.0.6:1", "127.0.0.6", 5501},    {"127.0.0.7:99", "127.0.0.7", 5599},
      {"127.0.0.8:5600", "127.0.0.8", 5600}, {"127.0.0.9", "127.0.0.9", 5500},
      {"127.0.0.9:", "127.0.0.9", 5500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Listener viewer(c.address, c.port);
    if (!viewer.ok()) {  // another program listens there: this row cannot be shown now
      std::cerr << c.address << ":" << c.port << " is taken, row skipped\n";
      continue;
    }
    Dialog(c.text);
    EXPECT_EQ(viewer.SecurityType(), 1);
    EXPECT_TRUE(JoinProgram());
    EndOutgoingConnections();
  }
  EXPECT_EQ(boxes_.Count(), 0u);
}

// IPv6 listening viewers, by bracketed address with a port, and by a name whose addresses are tried in
// turn (localhost: its IPv6 address, where it has one, finds no listener and the IPv4 one does).
TEST_F(Outgoing, DialogReachesIPv6ListenersAndTriesEachAddress) {
  ORVTEST_NEED_IPV6();
  struct Case {
    const char *address, *host, *separator;
  } cases[] = {{"::1", "[::1]", "::"}, {"::1", "[::1]", ":"}, {"127.0.0.1", "localhost", "::"}};
  for (const Case &c : cases) {
    Listener viewer(c.address);
    ASSERT_TRUE(viewer.ok());
    const std::string text = c.host + std::string(c.separator) + std::to_string(viewer.port());
    SCOPED_TRACE(text);
    Dialog(text);
    EXPECT_EQ(viewer.SecurityType(), 1);
    EXPECT_TRUE(JoinProgram());
    EndOutgoingConnections();
  }
  EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(Outgoing, ButNotWhileThePasswordIsEmptyAndRequired) {
  orvPasswd::FromClear empty;
  server_->SetPassword(empty);
  Listener viewer;
  ASSERT_TRUE(viewer.ok());
  Dialog("127.0.0.1:" + std::to_string(viewer.port()));
  EXPECT_EQ(viewer.SecurityType(), 0);  // refused
  EXPECT_TRUE(JoinProgram());
}

TEST_F(Outgoing, TextWithoutAHostKeepsTheDialogOpen) {
  Dialog(":1");
  ASSERT_TRUE(WaitFor([this] { return boxes_.Count() == 1; }));
  std::vector<Box> seen = boxes_.Boxes();
  EXPECT_EQ(seen[0].caption, "Outgoing Connection");
  EXPECT_EQ(seen[0].text, "Unable to process specified hostname and display/port");
  Idle();
  HWND dlg = orvConnDialog::OpenDialog();
  ASSERT_NE(dlg, 0u);
  // A port that cannot exist is refused the same way rather than wrapped to another one.
  WinSetDlgItemText(dlg, orvConnDialog::HostField, "127.0.0.1:70000");
  WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  ASSERT_TRUE(WaitFor([this] { return boxes_.Count() == 2; }));
  EXPECT_EQ(boxes_.Boxes()[1].text, "Unable to process specified hostname and display/port");
  Idle();
  EXPECT_EQ(orvConnDialog::OpenDialog(), dlg);
  WinPostMsg(orvConnDialog::OpenDialog(), WM_COMMAND, MPFROMSHORT(DID_CANCEL), 0);
  EXPECT_TRUE(JoinProgram());
}

TEST_F(Outgoing, AFailedDialogConnectionSaysSo) {
  int closedPort;
  {
    Listener gone;
    closedPort = gone.port();
  }
  Dialog("127.0.0.1:" + std::to_string(closedPort));
  ASSERT_TRUE(WaitFor([this] { return boxes_.Count() == 1; }));
  std::vector<Box> seen = boxes_.Boxes();
  EXPECT_EQ(seen[0].caption, "Outgoing Connection");
  EXPECT_EQ(seen[0].text, "Failed to connect to listening viewer");
  EXPECT_TRUE(JoinProgram());
}

TEST_F(Outgoing, CommandThreeConnectsToPort5500OrDropsTheAttemptSilently) {
  Listener viewer("127.0.0.4", 5500);
  if (!viewer.ok()) GTEST_SKIP() << "127.0.0.4:5500 is taken";
  (new addClntThrdM(server_, inet_addr("127.0.0.4")))->start();
  EXPECT_EQ(viewer.SecurityType(), 1);

  // Nothing listens on 127.0.0.5: no box, no client.
  (new addClntThrdM(server_, inet_addr("127.0.0.5")))->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(Outgoing, AnAttemptThatConnectsAfterTheServerEndedDropsItsSocket) {
  Listener viewer;
  ASSERT_TRUE(viewer.ok());
  addClntThrdCD *attempt = new addClntThrdCD(server_, "127.0.0.1", viewer.port());
  EndOutgoingConnections();  // the server it was made for is going
  attempt->start();
  EXPECT_EQ(viewer.SecurityType(), -2);  // connected, but closed without a greeting
  EXPECT_EQ(server_->CountUnauthClients() + server_->CountAuthClients(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(boxes_.Count(), 0u);
}

}  // namespace
