// The workstation settles while the demo desktop and the server run, also with a viewer connected: the
// connection threads block on their sockets and the periodic timers (clock, tray, server) tick between.
#include <netinet/in.h>
#include <sys/socket.h>

#include "orvex.h"
#include "orvpasswd.h"
#include "rfbtestclient.h"
#include "shelltest.h"
#include "workstation.h"

using shelltest::WaitFor;

namespace {

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class Idle : public shelltest::Workstation {};

TEST_F(Idle, DemoDesktopAndServerWithAViewerSettle) {
  const int port = FreePort();
  orvPasswd::FromText stored("test");
  PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", stored.Data(), 8);
  SetKey("AutoPortSelect", "0");
  SetKey("PortNumber", std::to_string(port).c_str());
  SetKey("HTTPConnect", "0");
  SetKey("AllowLoopback", "1");
  SetKey("Logging", "0");
  ASSERT_TRUE(workstation::StartDemoDesktop());
  EXPECT_TRUE(Os2EmuWaitIdle(5000, 50));

  std::atomic<bool> ended{false};
  std::thread server([&ended] {
    char name[] = "orvex";
    char *argv[] = {name, nullptr};
    OrvexMain(1, argv);
    ended = true;
  });
  ASSERT_TRUE(WaitFor([] { return FindRunningInstance() != 0; }));
  const HWND service = FindRunningInstance();
  EXPECT_TRUE(Os2EmuWaitIdle(5000, 50));
  {
    RfbTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Handshake("test"));
    ASSERT_TRUE(client.RequestFull(false));
    ASSERT_TRUE(client.ReadUpdate());
    EXPECT_TRUE(Os2EmuWaitIdle(5000, 50));
    EXPECT_TRUE(Os2EmuWaitIdle(5000, 100));
  }
  WinPostMsg(service, WM_COMMAND, MPFROMSHORT(OrvCmdClose), 0);
  EXPECT_TRUE(WaitFor([&ended] { return ended.load(); }, 20000));
  server.join();
  workstation::StopDemoDesktop();
}

}  // namespace
