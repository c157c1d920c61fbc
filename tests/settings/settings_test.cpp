// The settings store and the properties dialog against a real user profile and a server object whose
// listener and HTTP server are only recorded (no ports are opened).
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "orvlog.h"
#include "orvpasswd.h"
#include "orvproperties.h"
#include "orvserver.h"
#include "shell/shelltest.h"

using shelltest::Box;
using shelltest::WaitFor;
using shelltest::WindowText;

namespace {

class RecordingServer : public orvServer {
public:
  BOOL SetListening(BOOL on) override {
    calls.push_back(on ? "listen 1" : "listen 0");
    listening = on != 0;
    return TRUE;
  }
  BOOL IsListening() override { return listening; }
  BOOL SetHTTPEnabled(BOOL on) override {
    calls.push_back(on ? "http 1" : "http 0");
    http = on != 0;
    return TRUE;
  }
  BOOL IsHTTPEnabled() override { return http; }
  void SetPasswordText(const char *text) {
    orvPasswd::FromText stored(text);
    SetPassword(stored);
  }
  std::string PasswordText() {
    uint8_t stored[8];
    GetPassword(stored);
    orvPasswd::ToText clear(stored);
    return clear.Text() ? clear.Text() : "";
  }
  std::vector<std::string> calls;
  bool listening = false;
  bool http = false;
};

std::string StoredPasswordText() {
  uint8_t stored[8] = {0};
  ULONG size = sizeof(stored);
  if (!PrfQueryProfileData(HINI_USERPROFILE, "Vantrel", "Password", stored, &size) || size != 8) return "<none>";
  orvPasswd::ToText clear(stored);
  return clear.Text() ? clear.Text() : "";
}

void StorePassword(const char *text) {
  orvPasswd::FromText stored(text);
  PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", stored.Data(), 8);
}

class Settings : public shelltest::Workstation {
protected:
  // Runs Init (or Show) on a program thread whose queue is the program's main queue; the thread then runs
  // a message loop, so quit() means a quit message arrived.
  void RunInit(bool show = false) {
    StartProgram([this, show](HAB hab, HMQ hmq) {
      SetMainQueue(hmq);
      if (show)
        props_.Show(TRUE);
      else
        props_.Init(&server_);
      initReturned_ = true;
      // Ends at a quit message from the store, or when the test posts one.
      Loop(hab);
    });
  }
  // The properties dialog, once open and settled.
  HWND WaitDialog() {
    EXPECT_TRUE(WaitFor([] { return orvProperties::OpenDialog() != 0; }));
    Idle();
    return orvProperties::OpenDialog();
  }
  HWND Page(int id) {
    HWND dlg = orvProperties::OpenDialog();
    HWND notebook = WinWindowFromID(dlg, orvProperties::NotebookId);
    return WinWindowFromID(notebook, id);
  }
  void Press(ULONG button) {
    WinPostMsg(orvProperties::OpenDialog(), WM_COMMAND, MPFROMSHORT(button), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
  }
  bool Checked(int page, ULONG id) { return WinQueryButtonCheckstate(Page(page), id) == 1; }
  std::string Text(int page, ULONG id) { return WindowText(WinWindowFromID(Page(page), id)); }
  bool Enabled(int page, ULONG id) { return WinIsWindowEnabled(WinWindowFromID(Page(page), id)); }
  void Click(int page, ULONG id) { WinSendMsg(WinWindowFromID(Page(page), id), BM_CLICK, 0, 0); }
  void SetText(int page, ULONG id, const char *text) { WinSetDlgItemText(Page(page), id, text); }
  // Init with a password set and the profile prepared by the caller; then opens the dialog with Show.
  void OpenDialogWithPassword(const char *password = "secret") {
    StorePassword(password);
    ShowOnProgram(server_, props_);
    WaitDialog();
  }
  // Init and then Show of 'props' for 'server' on a program thread whose queue is the main queue.
  void ShowOnProgram(RecordingServer &server, orvProperties &props) {
    StartProgram([this, &server, &props](HAB, HMQ hmq) {
      SetMainQueue(hmq);
      props.Init(&server);
      props.Show(TRUE);
      initReturned_ = true;
    });
  }
  RecordingServer server_;
  orvProperties props_;
  std::atomic<bool> initReturned_{false};
};

// ---- loading ----------------------------------------------------------------------------------------

TEST_F(Settings, EmptyProfileGivesTheDefaultsAndOpensTheDialogAtStartUp) {
  RunInit();
  WaitDialog();
  EXPECT_FALSE(initReturned_);  // Init runs the dialog before it returns
  EXPECT_EQ(server_.PasswordText(), "");
  EXPECT_TRUE(server_.AuthRequired());
  EXPECT_FALSE(server_.LoopbackOnly());
  EXPECT_FALSE(server_.LoopbackAllowed());
  EXPECT_EQ(server_.ConnectPriority(), 0);
  EXPECT_EQ(server_.HostFilter(), "");
  EXPECT_TRUE(server_.IsListening());
  EXPECT_TRUE(server_.IsHTTPEnabled());
  EXPECT_TRUE(server_.AutoPortSelect());
  EXPECT_EQ(server_.QuerySetting(), 2);
  EXPECT_EQ(server_.QueryTimeout(), 10);
  EXPECT_EQ(server_.IdleTimeout(), 3600);
  EXPECT_TRUE(server_.InputsAllowed());
  EXPECT_EQ(server_.LockSetting(), -1);
  EXPECT_FALSE(server_.PollUnderCursor());
  EXPECT_TRUE(server_.PollForeground());
  EXPECT_FALSE(server_.PollFullScreen());
  EXPECT_TRUE(server_.PollConsoleOnly());
  EXPECT_FALSE(server_.PollOnEventOnly());
  EXPECT_TRUE(server_.UseTimer());
  EXPECT_FALSE(server_.UseDeferred());
  EXPECT_FALSE(server_.Colordepth15bit());
  EXPECT_TRUE(props_.AllowProperties());
  EXPECT_TRUE(props_.AllowShutdown());
  EXPECT_TRUE(props_.AllowEditClients());
  // Cancel with the password still empty ends the program.
  Press(DID_CANCEL);
  EXPECT_TRUE(JoinProgram());
  EXPECT_TRUE(initReturned_);
  EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(Settings, ApplySettingsOrderStopsListeningFirstAndStartsItLast) {
  SetKey("SocketConnect", "0");
  SetKey("HTTPConnect", "0");
  SetKey("AutoPortSelect", "0");
  SetKey("PortNumber", "5907");
  SetKey("AuthRequired", "0");
  StartProgram([this](HAB, HMQ hmq) {
    SetMainQueue(hmq);
    props_.Init(&server_);
  });
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(server_.calls, (std::vector<std::string>{"listen 0", "http 0", "listen 0"}));
  EXPECT_EQ(server_.GetPort(), 5907);
  EXPECT_FALSE(server_.AutoPortSelect());
}

// The four cases of an empty password at start-up.
TEST_F(Settings, EmptyPasswordRulesAtStartUp) {
  struct Case {
    const char *allow;
    const char *auth;
    bool dialog;
    const char *box;  // prefix of the expected box text, or nullptr
    const char *caption;
    bool quits;
  };
  const Case cases[] = {
      {"1", "1", true, nullptr, nullptr, false},
      {"1", "0", false, nullptr, nullptr, false},
      {"0", "1", false, "No password has been set & this machine has been preconfigured to prevent users",
       "ORVEX Error", true},
      {"0", "0", false, "WARNING : This machine has been preconfigured to allow un-authenticated connections",
       "ORVEX Error", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("allow ") + c.allow + " auth " + c.auth);
    SetKey("AllowProperties   ", c.allow);
    SetKey("AuthRequired", c.auth);
    boxes_.Clear();
    RecordingServer server;
    orvProperties props;
    std::atomic<bool> quit{false};
    StartProgram([&](HAB hab, HMQ hmq) {
      SetMainQueue(hmq);
      props.Init(&server);
      // A quit message from the store ends this at once; otherwise the test's own one does.
      WinPostQueueMsg(hmq, WM_USER, 0, 0);
      QMSG q;
      while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
        if (q.msg == WM_USER) break;
      }
      quit = q.msg == WM_QUIT;
    });
    if (c.dialog) {
      ASSERT_TRUE(WaitFor([] { return orvProperties::OpenDialog() != 0; }));
      Idle();
      server.SetPasswordText("pw");  // so that Cancel does not end the program
      Press(DID_CANCEL);
    }
    ASSERT_TRUE(JoinProgram());
    EXPECT_EQ(quit.load(), c.quits);
    std::vector<Box> seen = boxes_.Boxes();
    if (c.box) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].text.compare(0, strlen(c.box), c.box), 0) << seen[0].text;
      EXPECT_EQ(seen[0].caption, c.caption);
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
}

TEST_F(Settings, AllowPropertiesCountsOnlyWithItsThreeBlanks) {
  StorePassword("pw");
  SetKey("AllowProperties", "0");  // the wrong key: no effect
  {
    RecordingServer server;
    orvProperties props;
    ShowOnProgram(server, props);
    ASSERT_TRUE(WaitFor([] { return orvProperties::OpenDialog() != 0; }));
    Idle();
    Press(DID_CANCEL);
    ASSERT_TRUE(JoinProgram());
    EXPECT_TRUE(props.AllowProperties());
  }
  SetKey("AllowProperties   ", "0");
  ShowOnProgram(server_, props_);
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(orvProperties::OpenDialog(), 0u);
  std::vector<Box> seen = boxes_.Boxes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "ORVEX Error");
  EXPECT_EQ(seen[0].text,
            "This machine has been preconfigured with ORVEX settings, which cannot be overridden by individual "
            "users. The preconfigured settings may be modified only by a System Administrator.");
}

TEST_F(Settings, AuthHostsEmptyOrUnderLoopbackOnlyLeavesNoFilter) {
  StorePassword("pw");
  struct Case {
    const char *hosts;
    const char *loopbackOnly;
    const char *expect;
  } cases[] = {{"", "0", ""}, {"+10.0.0.:-", "0", "+10.0.0.:-"}, {"+10.0.0.:-", "1", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hosts + std::string(" loopback-only ") + c.loopbackOnly);
    SetKey("AuthHosts", c.hosts);
    SetKey("LoopbackOnly", c.loopbackOnly);
    RecordingServer server;
    server.SetHostFilter("stale");
    orvProperties props;
    StartProgram([&](HAB, HMQ) { props.Init(&server); });
    ASSERT_TRUE(JoinProgram());
    EXPECT_EQ(server.HostFilter(), c.expect);
    EXPECT_EQ(server.LoopbackAllowed() != 0, c.loopbackOnly[0] == '1');
  }
}

TEST_F(Settings, PortNumberCountsOnlyWithoutAutomaticSelection) {
  StorePassword("pw");
  SetKey("PortNumber", "5911");
  SetKey("IdleTimeout", "90");
  StartProgram([this](HAB, HMQ) { props_.Init(&server_); });
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(server_.GetPort(), 5900);
  EXPECT_EQ(server_.IdleTimeout(), 90);

  SetKey("AutoPortSelect", "0");
  RecordingServer other;
  orvProperties props;
  StartProgram([&](HAB, HMQ) { props.Init(&other); });
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(other.GetPort(), 5911);
}

TEST_F(Settings, APasswordOfAnotherSizeIsNotTaken) {
  PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", "abc", 3);
  SetKey("AuthRequired", "0");
  StartProgram([this](HAB, HMQ) { props_.Init(&server_); });
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(server_.PasswordText(), "");
}

// ---- saving -----------------------------------------------------------------------------------------

TEST_F(Settings, SaveWritesTheLiveStateAndNeverTheAdministratorKeys) {
  StorePassword("pw");
  SetKey("AllowLoopback", "1");
  SetKey("ConnectPriority", "2");
  SetKey("AllowShutdown", "0");
  SetKey("AllowEditClients", "0");
  StartProgram([this](HAB, HMQ) { props_.Init(&server_); });
  ASSERT_TRUE(JoinProgram());

  server_.SetPasswordText("n3w");
  server_.SetAutoPortSelect(FALSE);
  server_.SetPort(5903);
  server_.SetIdleTimeout(120);
  server_.SetHostFilter("-:+192.168.");
  server_.SetPollFullScreen(TRUE);
  server_.SetColordepth15bit(TRUE);
  server_.SetLoopbackAllowed(FALSE);
  server_.SetConnectPriority(0);
  server_.SetListening(FALSE);
  props_.Save();

  EXPECT_EQ(StoredPasswordText(), "n3w");
  EXPECT_EQ(GetKey("SocketConnect"), "0");
  EXPECT_EQ(GetKey("AutoPortSelect"), "0");
  EXPECT_EQ(GetKey("PortNumber"), "5903");
  EXPECT_EQ(GetKey("IdleTimeout"), "120");
  EXPECT_EQ(GetKey("AuthHosts"), "-:+192.168.");
  EXPECT_EQ(GetKey("PollFullScreen"), "1");
  EXPECT_EQ(GetKey("Colordepth15bit"), "1");
  EXPECT_EQ(GetKey("LockSetting"), "-1");
  EXPECT_EQ(GetKey("LogLevel"), std::to_string(orvlog.GetLevel()));
  // The administrator's keys stay as written, and those never written stay absent.
  EXPECT_EQ(GetKey("AllowLoopback"), "1");
  EXPECT_EQ(GetKey("ConnectPriority"), "2");
  EXPECT_EQ(GetKey("AllowShutdown"), "0");
  EXPECT_EQ(GetKey("AllowEditClients"), "0");
  bool present = true;
  GetKey("LoopbackOnly", &present);
  EXPECT_FALSE(present);
  GetKey("AllowProperties   ", &present);
  EXPECT_FALSE(present);

  // With automatic selection the port is not written.
  SetKey("PortNumber", "5999");
  server_.SetAutoPortSelect(TRUE);
  server_.SetHostFilter(nullptr);
  props_.Save();
  EXPECT_EQ(GetKey("PortNumber"), "5999");
  EXPECT_EQ(GetKey("AuthHosts", &present), "");
  EXPECT_TRUE(present);
}

// Every value Save writes comes back through Load to the same place: no key is written from one value and
// read into another.
TEST_F(Settings, SavedStateLoadsBackUnchanged) {
  StorePassword("pw");
  StartProgram([this](HAB, HMQ) { props_.Init(&server_); });
  ASSERT_TRUE(JoinProgram());
  // Values that differ from the defaults and from each other where they can.
  server_.SetListening(FALSE);
  server_.SetHTTPEnabled(FALSE);
  server_.SetAutoPortSelect(FALSE);
  server_.SetPort(5905);
  server_.SetPasswordText("rt");
  server_.SetQuerySetting(0);
  server_.SetQueryTimeout(33);
  server_.SetIdleTimeout(123);
  server_.SetInputsEnabled(FALSE);
  server_.SetLockSetting(1);
  server_.SetPollUnderCursor(TRUE);
  server_.SetPollForeground(FALSE);
  server_.SetPollFullScreen(TRUE);
  server_.SetPollConsoleOnly(FALSE);
  server_.SetPollOnEventOnly(TRUE);
  server_.SetUseTimer(FALSE);
  server_.SetUseDeferred(TRUE);
  server_.SetColordepth15bit(TRUE);
  server_.SetAuthRequired(FALSE);
  server_.SetHostFilter("+10.:-");
  props_.Save();

  RecordingServer loaded;
  orvProperties props;
  StartProgram([&](HAB, HMQ) { props.Init(&loaded); });
  ASSERT_TRUE(JoinProgram());
  EXPECT_FALSE(loaded.IsListening());
  EXPECT_FALSE(loaded.IsHTTPEnabled());
  EXPECT_FALSE(loaded.AutoPortSelect());
  EXPECT_EQ(loaded.GetPort(), 5905);
  EXPECT_EQ(loaded.PasswordText(), "rt");
  EXPECT_EQ(loaded.QuerySetting(), 0);
  EXPECT_EQ(loaded.QueryTimeout(), 33);
  EXPECT_EQ(loaded.IdleTimeout(), 123);
  EXPECT_FALSE(loaded.InputsAllowed());
  EXPECT_EQ(loaded.LockSetting(), 1);
  EXPECT_TRUE(loaded.PollUnderCursor());
  EXPECT_FALSE(loaded.PollForeground());
  EXPECT_TRUE(loaded.PollFullScreen());
  EXPECT_FALSE(loaded.PollConsoleOnly());
  EXPECT_TRUE(loaded.PollOnEventOnly());
  EXPECT_FALSE(loaded.UseTimer());
  EXPECT_TRUE(loaded.UseDeferred());
  EXPECT_TRUE(loaded.Colordepth15bit());
  EXPECT_FALSE(loaded.AuthRequired());
  EXPECT_EQ(loaded.HostFilter(), "+10.:-");
}

// ---- the dialog ----------------------------------------------------------------------------------------

TEST_F(Settings, PagesShowTheLiveValues) {
  SetKey("HTTPConnect", "0");
  SetKey("LockSetting", "1");
  SetKey("InputsEnabled", "0");
  SetKey("PollUnderCursor", "1");
  SetKey("PollForeground", "0");
  SetKey("UseDeferred", "1");
  SetKey("AuthHosts", "+10.");
  SetKey("IdleTimeout", "90");
  SetKey("Colordepth15bit", "1");
  SetKey("AutoPortSelect", "0");
  SetKey("PortNumber", "5904");
  OpenDialogWithPassword("abc");
  EXPECT_EQ(WindowText(orvProperties::OpenDialog()), "ORVEX Properties");
  EXPECT_TRUE(Checked(23, 101));
  EXPECT_EQ(Text(23, 102), std::string("\x01\x02\x03"));
  EXPECT_EQ(Text(23, 103), "4");
  EXPECT_FALSE(Checked(23, 104));
  EXPECT_TRUE(Enabled(23, 103));
  EXPECT_FALSE(Checked(23, 105));
  EXPECT_TRUE(Checked(23, 107));
  EXPECT_FALSE(Checked(23, 106));
  EXPECT_TRUE(Checked(23, 109));
  EXPECT_FALSE(Checked(24, 110));
  EXPECT_FALSE(Checked(24, 111));
  EXPECT_TRUE(Checked(24, 112));
  EXPECT_TRUE(Checked(24, 113));
  EXPECT_TRUE(Enabled(24, 113));
  EXPECT_TRUE(Checked(24, 115));
  EXPECT_TRUE(Checked(24, 116));
  EXPECT_TRUE(Checked(25, 117));
  EXPECT_EQ(Text(25, 118), "+10.");
  EXPECT_NE(Text(25, 119).find("colons"), std::string::npos);
  EXPECT_EQ(Text(25, 122), std::to_string(orvlog.GetLevel()));
  EXPECT_EQ(Text(26, 132), "1");  // 90 seconds show as one minute
  EXPECT_TRUE(Checked(26, 126));

  // Control reactions.
  Click(23, 101);  // no socket connections: port, auto and password off
  EXPECT_FALSE(Enabled(23, 102));
  EXPECT_FALSE(Enabled(23, 103));
  EXPECT_FALSE(Enabled(23, 104));
  Click(23, 101);
  Click(23, 104);  // auto: the display number is off
  EXPECT_FALSE(Enabled(23, 103));
  Click(24, 112);  // neither foreground nor under-cursor polling
  EXPECT_FALSE(Enabled(24, 113));
  EXPECT_FALSE(Enabled(24, 114));
  Click(25, 120);
  EXPECT_EQ(Enabled(25, 124), Checked(25, 120));
  Press(DID_CANCEL);
  ASSERT_TRUE(JoinProgram());
}

TEST_F(Settings, OkAppliesEveryPageAndSaves) {
  OpenDialogWithPassword("abc");
  Click(23, 104);  // auto off
  SetText(23, 103, "3");
  Click(23, 105);
  Click(23, 107);
  Click(23, 109);
  Click(23, 108);  // disabled: stays clear
  Click(24, 110);
  Click(24, 111);
  Click(24, 112);
  Click(24, 113);
  Click(24, 114);
  Click(24, 115);
  Click(24, 116);
  SetText(25, 118, "-:+127.");
  SetText(26, 132, "61");
  Click(26, 126);
  Click(23, 101);  // last: it disables the password and port fields, whose values still apply
  Press(DID_OK);
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(server_.PasswordText(), "abc");  // the placeholder was not taken as a password
  EXPECT_EQ(StoredPasswordText(), "abc");
  EXPECT_FALSE(server_.AutoPortSelect());
  EXPECT_EQ(server_.GetPort(), 5903);
  EXPECT_FALSE(server_.IsHTTPEnabled());
  EXPECT_EQ(server_.LockSetting(), 1);
  EXPECT_FALSE(server_.InputsAllowed());
  EXPECT_FALSE(server_.IsListening());
  EXPECT_TRUE(server_.PollFullScreen());
  EXPECT_FALSE(server_.PollForeground());
  EXPECT_TRUE(server_.PollUnderCursor());
  EXPECT_FALSE(server_.UseTimer());
  EXPECT_FALSE(server_.PollConsoleOnly());
  EXPECT_TRUE(server_.PollOnEventOnly());
  EXPECT_TRUE(server_.UseDeferred());
  EXPECT_EQ(server_.HostFilter(), "-:+127.");
  EXPECT_EQ(server_.IdleTimeout(), 3660);
  EXPECT_TRUE(server_.Colordepth15bit());
  EXPECT_EQ(GetKey("IdleTimeout"), "3660");
  EXPECT_EQ(GetKey("PortNumber"), "5903");
  EXPECT_EQ(GetKey("LockSetting"), "1");
  EXPECT_EQ(GetKey("HTTPConnect"), "0");
  EXPECT_EQ(GetKey("SocketConnect"), "0");
  EXPECT_EQ(GetKey("PollForeground"), "0");
  EXPECT_EQ(GetKey("PollUnderCursor"), "1");
}

TEST_F(Settings, ADisplayNumberBeyondTheLastPortKeepsThePort) {
  SetKey("AutoPortSelect", "0");
  SetKey("PortNumber", "5902");
  OpenDialogWithPassword("abc");
  SetText(23, 103, "99999");
  Press(DID_OK);
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(server_.GetPort(), 5902);
  EXPECT_EQ(GetKey("PortNumber"), "5902");
}

TEST_F(Settings, PasswordFieldEdits) {
  struct Case {
    const char *typed;  // \x01.. stand for the current password's characters
    const char *expect;
  } cases[] = {
      {"\x01\x02\x03", "abc"},  // untouched
      {"xyz", "xyz"},           // replaced
      {"\x01\x02\x03"
       "d",
       "abcd"},            // appended to
      {"\x03\x02", "cb"},  // placeholders stand for the character at their position
      {"\x01\x07", "a"},   // one beyond the current password stands for nothing
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expect);
    RecordingServer server;
    orvProperties props;
    StorePassword("abc");
    ShowOnProgram(server, props);
    WaitDialog();
    SetText(23, 102, c.typed);
    Press(DID_OK);
    ASSERT_TRUE(JoinProgram());
    EXPECT_EQ(server.PasswordText(), c.expect);
  }
}

TEST_F(Settings, ClearedPasswordWarnsAndReopensUntilOneIsSet) {
  OpenDialogWithPassword("abc");
  SetText(23, 102, "");
  Press(DID_OK);
  ASSERT_TRUE(WaitFor([this] { return boxes_.Count() == 1; }));
  std::vector<Box> seen = boxes_.Boxes();
  EXPECT_EQ(seen[0].caption, "ORVEX Warning");
  EXPECT_EQ(seen[0].text.compare(0, 60, "WARNING : Running ORVEX without setting a password is a dang"), 0);
  EXPECT_EQ(StoredPasswordText(), "");
  // The dialog comes back; a password typed now ends it.
  ASSERT_TRUE(WaitFor([] { return orvProperties::OpenDialog() != 0; }));
  Idle();
  EXPECT_EQ(Text(23, 102), "");
  SetText(23, 102, "later");
  Press(DID_OK);
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(StoredPasswordText(), "later");
  EXPECT_EQ(boxes_.Count(), 1u);
}

TEST_F(Settings, CancelLeavesTheServerAsStored) {
  OpenDialogWithPassword("abc");
  SetText(23, 102, "other");
  Click(23, 105);
  Click(24, 110);
  SetText(25, 118, "-");
  SetText(26, 132, "5");
  Press(DID_CANCEL);
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(server_.PasswordText(), "abc");
  EXPECT_TRUE(server_.IsHTTPEnabled());
  EXPECT_FALSE(server_.PollFullScreen());
  EXPECT_EQ(server_.HostFilter(), "");
  EXPECT_EQ(server_.IdleTimeout(), 3600);
  bool present = true;
  GetKey("IdleTimeout", &present);
  EXPECT_FALSE(present);
}

TEST_F(Settings, ClearingPasswordRequiredWarns) {
  OpenDialogWithPassword("abc");
  Click(25, 117);
  ASSERT_TRUE(WaitFor([this] { return boxes_.Count() == 1; }));
  std::vector<Box> seen = boxes_.Boxes();
  EXPECT_EQ(seen[0].caption, "ORVEX Warning");
  EXPECT_EQ(seen[0].text,
            "Running ORVEX without a password authentication is a dangerous security risk! You are warned.");
  EXPECT_EQ(seen[0].owner, Page(25));
  EXPECT_FALSE(Checked(25, 117));
  Press(DID_OK);
  ASSERT_TRUE(JoinProgram());
  EXPECT_FALSE(server_.AuthRequired());
  EXPECT_EQ(GetKey("AuthRequired"), "0");
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Settings, LogSettingsReopenTheFileOnlyWhenTheyChange) {
  const std::string log = dir_ + "/server.log";
  orvlog.SetLevel(1);
  orvlog.SetFile(log.c_str(), false);
  orvlog.SetMode(OrvLog::ModeFile);
  orvlog.Print(0, "before the dialog\n");
  OpenDialogWithPassword("abc");
  EXPECT_EQ(Text(25, 124), log);
  EXPECT_TRUE(Checked(25, 120));
  SetText(25, 122, "9");  // only the level
  Press(DID_OK);
  ASSERT_TRUE(JoinProgram());
  EXPECT_EQ(orvlog.GetLevel(), 9);
  struct stat st;
  EXPECT_NE(stat((log + ".bak").c_str(), &st), 0);  // not rotated: SetFile was not called
  EXPECT_NE(ReadFile(log).find("before the dialog"), std::string::npos);
  EXPECT_EQ(GetKey("LogLevel"), "9");
  EXPECT_EQ(GetKey("Logging"), "1");

  // A new name re-opens (and rotates) at once; turning logging off closes the file.
  RecordingServer server;
  orvProperties props;
  ShowOnProgram(server, props);
  WaitDialog();
  const std::string other = dir_ + "/other.log";
  SetText(25, 124, other.c_str());
  Press(DID_OK);
  ASSERT_TRUE(JoinProgram());
  EXPECT_STREQ(orvlog.GetFile(), other.c_str());
  EXPECT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(GetKey("LogFilename"), other);

  ASSERT_EQ(chdir(dir_.c_str()), 0);  // the default name lands in the current directory
  RecordingServer third;
  orvProperties props3;
  ShowOnProgram(third, props3);
  WaitDialog();
  SetText(25, 124, "");
  Click(25, 120);
  Press(DID_OK);
  ASSERT_TRUE(JoinProgram());
  EXPECT_FALSE(orvlog.GetToFile());
  EXPECT_STREQ(orvlog.GetFile(), "orvex.log");
  EXPECT_EQ(GetKey("Logging"), "0");
  orvlog.SetMode(0);
}

}  // namespace
