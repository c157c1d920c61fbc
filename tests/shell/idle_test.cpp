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

class Idle : public shelltest::Workstation {};

TEST_F(Idle, DemoDesktopAndServerWithAViewerSettle) {
  const int port = ServerProfile();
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
