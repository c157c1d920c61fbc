// The workstation lock: a lock window over the whole screen that stays on top, takes every key and
// click, and goes only for the lockup password, which the profile keeps as a hash; wrong tries wait.
#include "wmtest.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace wmtest;

namespace {

std::string g_profile;

class LockWorkstation : public ::testing::Environment {
public:
  void SetUp() override {
    char dir[] = "/tmp/pllock-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    g_profile = dir_ + "/os2.ini";
    ASSERT_TRUE(Os2EmuSetConfig("OS2_RUNTIME", dir));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_INI", g_profile.c_str()));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", "640x480x32"));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", "headless"));
    ASSERT_TRUE(Os2EmuStart());
  }
  void TearDown() override {
    Os2EmuStop();
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }
  std::string dir_;
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LockWorkstation);

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Type(const std::string &text) {
  for (char c : text) {
    if (c == '\n') {
      Os2EmuKey(0x1C, VK_NEWLINE, '\r', FALSE);
      Os2EmuKey(0x1C, VK_NEWLINE, '\r', TRUE);
    } else if (c == '\t') {
      Os2EmuKey(0x0F, VK_TAB, 0, FALSE);
      Os2EmuKey(0x0F, VK_TAB, 0, TRUE);
    } else {
      Os2EmuKey(0x1E, 0, USHORT(c), FALSE);
      Os2EmuKey(0x1E, 0, USHORT(c), TRUE);
    }
  }
  Os2EmuWaitIdle(5000, 0);
}

void Click(LONG x, LONG y) {
  Os2EmuPointerMove(x, y);
  Os2EmuButton(1, TRUE);
  Os2EmuButton(1, FALSE);
  Os2EmuWaitIdle(5000, 0);
}

// The text of the lock dialog's status line.
std::string Status() {
  HWND lock = WinQueryWindow(HWND_DESKTOP, QW_TOP);
  HWND dlg = WinWindowFromID(lock, 1);
  char text[256] = "";
  WinQueryWindowText(WinWindowFromID(dlg, 102), sizeof text, text);
  return text;
}

bool WaitUnlocked(int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (!Os2EmuIsLocked()) return true;
    usleep(20000);
  }
  return false;
}

// A full-screen window of a program on the desktop, recording what reaches it.
struct Program {
  UiThread ui;
  HWND window = ui.Run([] {
    return WinCreateWindow(HWND_DESKTOP, "Rec", "", WS_VISIBLE, 0, 0, 640, 480, 0, HWND_TOP, 7, nullptr, nullptr);
  });
  Program() {
    ui.Run([this] { return WinSetFocus(HWND_DESKTOP, window); });
    Os2EmuWaitIdle(5000, 0);
  }
  ~Program() {
    ui.Run([this] { return WinDestroyWindow(window); });
  }
  size_t Seen(ULONG msg) { return Recorder::Get().Of(window, msg).size(); }
};

TEST(WinLockupSystem, CoversTheScreenTakesAllInputAndOpensOnlyWithThePassword) {
  ASSERT_TRUE(Os2EmuSetLockupPassword("tiger42"));
  EXPECT_FALSE(Os2EmuSetLockupPassword("abc"));  // too short
  const std::string profile = ReadFile(g_profile);
  EXPECT_EQ(profile.find("tiger42"), std::string::npos) << "the password is stored in the clear";
  EXPECT_NE(profile.find("pbkdf2-sha256$"), std::string::npos);

  Program app;
  Recorder::Get().Clear();
  HAB hab = WinInitialize(0);
  ASSERT_TRUE(WinLockupSystem(hab));
  EXPECT_TRUE(Os2EmuIsLocked());
  EXPECT_TRUE(WinLockupSystem(hab));  // locking again changes nothing
  Os2EmuWaitIdle(5000, 0);

  // The lock covers the screen and stays above a program that brings itself to the top.
  const HWND lock = WinQueryWindow(HWND_DESKTOP, QW_TOP);
  ASSERT_NE(lock, app.window);
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(lock, &swp));
  EXPECT_EQ(swp.x, 0);
  EXPECT_EQ(swp.y, 0);
  EXPECT_EQ(swp.cx, 640);
  EXPECT_EQ(swp.cy, 480);
  app.ui.Run([&] { return WinSetWindowPos(app.window, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE); });
  app.ui.Run([&] { return WinSetFocus(HWND_DESKTOP, app.window); });
  EXPECT_EQ(WinQueryWindow(HWND_DESKTOP, QW_TOP), lock);

  // Keys and clicks never reach the program.
  Type("xyz");
  Click(10, 10);
  EXPECT_EQ(app.Seen(WM_CHAR), 0u);
  EXPECT_EQ(app.Seen(WM_BUTTON1DOWN), 0u);

  // A wrong password is refused, and the right one typed at once after it waits out the delay.
  Type("\ntiger41\n");
  EXPECT_NE(Status().find("Wrong password"), std::string::npos) << Status();
  Type("tiger42\n");
  EXPECT_TRUE(Os2EmuIsLocked()) << "a try during the delay was taken";
  EXPECT_FALSE(WaitUnlocked(600));
  usleep(1200 * 1000);
  Os2EmuWaitIdle(5000, 0);
  EXPECT_NE(Status().find("Type the lockup password"), std::string::npos) << Status();
  Type("tiger42\n");
  EXPECT_TRUE(WaitUnlocked(5000));
  EXPECT_EQ(app.Seen(WM_CHAR), 0u);

  // Unlocked, the program has the screen and the keyboard again.
  app.ui.Run([&] { return WinSetFocus(HWND_DESKTOP, app.window); });
  Type("a");
  EXPECT_GT(app.Seen(WM_CHAR), 0u);
  EXPECT_EQ(ReadFile(g_profile).find("tiger4"), std::string::npos);
  WinTerminate(hab);
}

TEST(WinLockupSystem, TheFirstLockAsksForANewPasswordTwice) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_Lockup", nullptr, nullptr));
  ASSERT_FALSE(Os2EmuLockupPasswordSet());
  HAB hab = WinInitialize(0);
  ASSERT_TRUE(WinLockupSystem(hab));
  Os2EmuWaitIdle(5000, 0);
  EXPECT_NE(Status().find("No lockup password is set"), std::string::npos) << Status();
  Type("lion7\tlion8\n");  // the two differ
  EXPECT_NE(Status().find("differ"), std::string::npos) << Status();
  EXPECT_FALSE(Os2EmuLockupPasswordSet());
  Type("lion7\tlion7\n");
  EXPECT_TRUE(Os2EmuLockupPasswordSet());
  EXPECT_TRUE(Os2EmuIsLocked()) << "setting the password unlocked the workstation";
  EXPECT_EQ(ReadFile(g_profile).find("lion7"), std::string::npos);
  Type("lion7\n");
  EXPECT_TRUE(WaitUnlocked(5000));
  WinTerminate(hab);
}

}  // namespace
