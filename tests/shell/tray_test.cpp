// The service window on the demo desktop: the program runs on a thread of the test process, with the
// demo tray answering DDE; the tests use the tray icon with real pointer input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "orvabout.h"
#include "orvconnect.h"
#include "orvex.h"
#include "orvmenu.h"
#include "orvpasswd.h"
#include "orvproperties.h"
#include "orvserver.h"
#include "rfbtestclient.h"
#include "common/loopback.h"
#include "shelltest.h"
#include "workstation.h"

using shelltest::WaitFor;
using shelltest::WindowText;

namespace {

bool Contains(const std::vector<HWND> &v, HWND h) {
  for (HWND x : v)
    if (x == h) return true;
  return false;
}

class Tray : public shelltest::Workstation {
protected:
  void SetUp() override {
    shelltest::Workstation::SetUp();
    port_ = ServerProfile();
    SetKey("AllowLoopback", "1");
    SetKey("Logging", "0");
    ASSERT_TRUE(workstation::StartDemoDesktop(&desk_));
    server_ = std::thread([this] {
      char name[] = "orvex";
      char *argv[] = {name, nullptr};
      exit_ = OrvexMain(1, argv);
      ended_ = true;
    });
    ASSERT_TRUE(WaitFor([] { return FindRunningInstance() != 0; }));
    service_ = FindRunningInstance();
    frame_ = WinQueryWindow(service_, QW_PARENT);
    menu_ = static_cast<orvMenu *>(WinQueryWindowPtr(service_, QWL_USER));
    ASSERT_NE(menu_, nullptr);
    ASSERT_TRUE(WaitFor([this] { return Contains(workstation::TrayIcons(), service_); }));
    Idle();
  }
  void TearDown() override {
    if (!ended_) {
      WinPostMsg(service_, WM_COMMAND, MPFROMSHORT(OrvCmdClose), 0);
      WaitFor([this] { return ended_.load(); }, 20000);
    }
    if (server_.joinable()) server_.join();
    workstation::StopDemoDesktop();
    shelltest::Workstation::TearDown();
  }
  HPOINTER FrameIcon() { return (HPOINTER)LONGFROMMR(WinSendMsg(frame_, WM_QUERYICON, 0, 0)); }
  POINTL IconCentre() {
    RECTL r{};
    EXPECT_TRUE(workstation::TrayIconRect(service_, &r));
    return POINTL{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
  }
  void ClickAt(POINTL p, ULONG button, int times = 1) {
    Os2EmuPointerMove(p.x, p.y);
    for (int i = 0; i < times; i++) {
      Os2EmuButton(button, TRUE);
      Os2EmuButton(button, FALSE);
    }
    Idle();
  }
  // Opens the tray menu with button 2 on the icon; true when it shows.
  bool OpenMenu() {
    // A click soon after the last one at the same place would be the second of a double click.
    std::this_thread::sleep_for(std::chrono::milliseconds(WinQuerySysValue(HWND_DESKTOP, SV_DBLCLKTIME) + 100));
    ClickAt(IconCentre(), 2);
    return WaitFor([this] { return WinIsWindowVisible(menu_->Menu()) != 0; });
  }
  // Clicks a menu item as a user would.
  void ChooseItem(USHORT id) {
    RECTL r{};
    ASSERT_TRUE(WinSendMsg(menu_->Menu(), MM_QUERYITEMRECT, MPFROM2SHORT(id, FALSE), MPFROMP(&r)));
    POINTL p{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
    WinMapWindowPoints(menu_->Menu(), HWND_DESKTOP, &p, 1);
    ClickAt(p, 1);
  }
  void SaveShot(const char *name) {
    Idle();
    EXPECT_TRUE(Os2GfxSaveScreenPNG(name, TRUE));
  }

  workstation::DemoDesktop desk_;
  std::thread server_;
  std::atomic<bool> ended_{false};
  std::atomic<int> exit_{-1};
  int port_ = 0;
  HWND service_ = 0, frame_ = 0;
  orvMenu *menu_ = nullptr;
};

TEST_F(Tray, IconAppearsWithTheAddressListAndFollowsTheAuthenticatedClients) {
  EXPECT_EQ(WindowText(frame_).compare(0, 7, "ORVEX: "), 0);
  EXPECT_EQ(workstation::TrayTitle().compare(0, 7, "ORVEX: "), 0) << workstation::TrayTitle();
  char list[248];
  orvMenu::AddressList(list, sizeof(list));
  EXPECT_EQ(WindowText(frame_), std::string("ORVEX: ") + list);
  EXPECT_EQ(FrameIcon(), menu_->IdleIcon());

  RfbTestClient client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_TRUE(client.Handshake("test"));
  EXPECT_TRUE(WaitFor([this] { return FrameIcon() == menu_->ConnectedIcon(); }));
  client.Close();
  EXPECT_TRUE(WaitFor([this] { return FrameIcon() == menu_->IdleIcon(); }));
}

TEST_F(Tray, DoubleClickOpensTheProperties) {
  ClickAt(IconCentre(), 1, 2);
  ASSERT_TRUE(WaitFor([] { return orvProperties::OpenDialog() != 0; }));
  Idle();
  SaveShot("properties.png");
  WinPostMsg(orvProperties::OpenDialog(), WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  EXPECT_TRUE(WaitFor([] { return orvProperties::OpenDialog() == 0; }));
}

TEST_F(Tray, MenuCommandsWork) {
  ASSERT_TRUE(OpenMenu());
  SaveShot("tray-menu.png");
  char text[64] = "";
  WinSendMsg(menu_->Menu(), MM_QUERYITEMTEXT, MPFROM2SHORT(6, sizeof(text)), MPFROMP(text));
  EXPECT_STREQ(text, "~Close ORVEX");

  ChooseItem(OrvCmdProperties);
  ASSERT_TRUE(WaitFor([] { return orvProperties::OpenDialog() != 0; }));
  WinPostMsg(orvProperties::OpenDialog(), WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  ASSERT_TRUE(WaitFor([] { return orvProperties::OpenDialog() == 0; }));
  ASSERT_TRUE(OpenMenu());
  ChooseItem(OrvCmdAddClient);
  ASSERT_TRUE(WaitFor([] { return orvConnDialog::OpenDialog() != 0; }));
  EXPECT_EQ(WindowText(orvConnDialog::OpenDialog()), "Initiate Outgoing Connection (Add New Client)");
  WinPostMsg(orvConnDialog::OpenDialog(), WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  ASSERT_TRUE(WaitFor([] { return orvConnDialog::OpenDialog() == 0; }));

  ASSERT_TRUE(OpenMenu());
  ChooseItem(OrvCmdAbout);
  HWND about = 0;
  ASSERT_TRUE(WaitFor([&about] { return (about = WinWindowFromID(HWND_DESKTOP, 20)) != 0; }));
  EXPECT_EQ(WindowText(about), "About");
  EXPECT_NE(orvMenu::LinkPointer(), 0u);  // loaded while the box is open
  WinPostMsg(about, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  ASSERT_TRUE(WaitFor([] { return WinWindowFromID(HWND_DESKTOP, 20) == 0; }));
  // The pointer is freed once the dialog loop has returned, a moment after the box is gone.
  EXPECT_TRUE(WaitFor([] { return orvMenu::LinkPointer() == 0u; }));

  RfbTestClient client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_TRUE(client.Handshake("test"));
  ASSERT_TRUE(WaitFor([this] { return FrameIcon() == menu_->ConnectedIcon(); }));
  Idle();
  ASSERT_TRUE(OpenMenu());
  ChooseItem(OrvCmdKillClients);
  EXPECT_TRUE(client.WaitClosed(10000));

  ASSERT_TRUE(OpenMenu());
  ChooseItem(OrvCmdClose);
  ASSERT_TRUE(WaitFor([this] { return ended_.load(); }, 20000));
  EXPECT_EQ(exit_.load(), 0);
  EXPECT_EQ(FindRunningInstance(), 0u);
  EXPECT_TRUE(WaitFor([this] { return !Contains(workstation::TrayIcons(), service_); }));
}

TEST_F(Tray, CloseWhileThePropertiesAreOpenEndsTheServer) {
  WinPostMsg(service_, WM_COMMAND, MPFROMSHORT(OrvCmdProperties), 0);
  ASSERT_TRUE(WaitFor([] { return orvProperties::OpenDialog() != 0; }));
  WinPostMsg(service_, WM_COMMAND, MPFROMSHORT(OrvCmdClose), 0);
  EXPECT_TRUE(WaitFor([this] { return ended_.load(); }, 20000));
  EXPECT_EQ(FindRunningInstance(), 0u);
}

}  // namespace
