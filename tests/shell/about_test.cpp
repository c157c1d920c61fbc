// The About box: its font by system version, and its link lines, which start the configured browser
// (an emulated program of the test) with their address when the text itself is clicked.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "orvabout.h"
#include "shelltest.h"

using shelltest::WaitFor;
using shelltest::WindowText;

namespace {

std::mutex g_lock;
std::vector<std::vector<std::string>> g_starts;

int Browser(int argc, char **argv) {
  std::lock_guard<std::mutex> l(g_lock);
  g_starts.emplace_back(argv, argv + argc);
  return 0;
}

std::vector<std::vector<std::string>> Starts() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_starts;
}

class About : public shelltest::Workstation {
protected:
  void OpenBox() {
    ResetLinkBrowser();
    StartProgram([](HAB, HMQ) { WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, AboutDialogProc, 0, 20, nullptr); });
    ASSERT_TRUE(WaitFor([this] { return (box_ = WinWindowFromID(HWND_DESKTOP, 20)) != 0; }));
    Idle();
  }
  std::string Font() {
    char font[64] = "";
    ULONG found = 0;
    WinQueryPresParam(box_, PP_FONTNAMESIZE, 0, &found, sizeof(font), font, 0);
    return font;
  }
  void Close() {
    WinPostMsg(box_, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    EXPECT_TRUE(JoinProgram());
  }
  void ClickIn(HWND control, LONG x) {
    SWP swp;
    WinQueryWindowPos(control, &swp);
    POINTL p{x, swp.cy / 2};
    WinMapWindowPoints(control, HWND_DESKTOP, &p, 1);
    Os2EmuPointerMove(p.x, p.y);
    Os2EmuButton(1, TRUE);
    Os2EmuButton(1, FALSE);
    Idle();
  }
  HWND box_ = 0;
};

class AboutOld : public About {
  void ConfigureBeforeStart() override { Os2EmuSetConfig("OS2_VERSION", "20.30"); }
};
class AboutNew : public About {
  void ConfigureBeforeStart() override { Os2EmuSetConfig("OS2_VERSION", "20.40"); }
};

TEST_F(AboutOld, KeepsTheHelvFontBefore2040) {
  OpenBox();
  EXPECT_EQ(Font(), "8.Helv");
  EXPECT_EQ(WindowText(box_), "About");
  Close();
}

TEST_F(AboutNew, UsesWarpSansFrom2040) {
  OpenBox();
  EXPECT_EQ(Font(), "9.WarpSans");
  Close();
}

TEST_F(About, ALinkClickOnTheTextStartsTheBrowserAClickBesideItDoesNot) {
  ASSERT_TRUE(Os2EmuRegisterProgram("testbrowser", PROG_PM, Browser));
  PrfWriteProfileString(HINI_USERPROFILE, "WPURLDEFAULTSETTINGS", "DefaultBrowserExe", "testbrowser");
  OpenBox();
  EXPECT_STREQ(LinkBrowserPath(), "testbrowser");
  HWND link = WinWindowFromID(box_, 102);
  // The links are the project's own pages: the READMEs of the tree.
  const std::string address = WindowText(link);
  EXPECT_EQ(address, std::string("file://") + ORV_SOURCE_DIR + "/viewer/README.md");
  EXPECT_EQ(WindowText(WinWindowFromID(box_, 101)), std::string("file://") + ORV_SOURCE_DIR + "/README.md");
  SWP swp;
  WinQueryWindowPos(link, &swp);
  ClickIn(link, swp.cx - 3);  // beside the text, inside the control
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Starts().empty());
  ClickIn(link, 4);  // on the text
  ASSERT_TRUE(WaitFor([] { return !Starts().empty(); }));
  std::vector<std::vector<std::string>> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(starts[0].size(), 2u);
  EXPECT_EQ(starts[0][1], address);
  Close();
}

// Without a configured browser the desktop's opener on PATH is taken, and started without a shell: the
// address arrives as the one argument.
TEST_F(About, TheDesktopOpenerOnPathIsTheDefaultBrowser) {
  const std::string opener = dir_ + "/xdg-open", out = dir_ + "/opened";
  {
    FILE *f = fopen(opener.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#!/bin/sh\nprintf '%%s|%%s' \"$#\" \"$1\" > '%s'\n", out.c_str());
    fclose(f);
    chmod(opener.c_str(), 0700);
  }
  setenv("PATH", dir_.c_str(), 1);
  OpenBox();
  EXPECT_EQ(LinkBrowserPath(), opener);
  ClickIn(WinWindowFromID(box_, 101), 4);
  ASSERT_TRUE(WaitFor([&] { return access(out.c_str(), R_OK) == 0; }, 10000));
  ASSERT_TRUE(WaitFor([&] {
    FILE *f = fopen(out.c_str(), "r");
    char text[512] = "";
    if (f) {
      if (!fgets(text, sizeof(text), f)) text[0] = '\0';
      fclose(f);
    }
    return std::string(text) == std::string("1|file://") + ORV_SOURCE_DIR + "/README.md";
  }));
  Close();
}

TEST_F(About, WithoutABrowserALinkClickDoesNothing) {
  setenv("PATH", dir_.c_str(), 1);
  OpenBox();
  EXPECT_STREQ(LinkBrowserPath(), "");
  ClickIn(WinWindowFromID(box_, 101), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Starts().empty());
  Close();
}

}  // namespace
