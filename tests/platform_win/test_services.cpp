// Atoms, clipboard, DDE initiation, switch list, starting programs, and posting to a
// window of another process.
#include "wmtest.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

extern char **environ;

using namespace wmtest;

namespace {

struct Main {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  Main() { RegisterRec(hab); }
  ~Main() {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
};

HWND Make(HWND parent, ULONG id = 1) {
  return WinCreateWindow(parent, "Rec", "", WS_VISIBLE, 0, 0, 10, 10, 0, HWND_TOP, id, nullptr, nullptr);
}

}  // namespace

TEST(WinAtom, SystemAtomsCountUsesAndIntegerAtomsAreNotStored) {
  HATOMTBL t = WinQuerySystemAtomTable();
  ATOM a = WinAddAtom(t, "ORVEX.Update.DrawRect");
  ASSERT_GE(a, 0xc000u);
  EXPECT_EQ(WinAddAtom(t, "ORVEX.Update.DrawRect"), a);
  EXPECT_EQ(WinFindAtom(t, "orvex.update.drawrect"), a);
  EXPECT_EQ(WinQueryAtomUsage(t, a), 2u);
  char name[64];
  EXPECT_EQ(WinQueryAtomName(t, a, name, sizeof(name)), 21u);
  EXPECT_STREQ(name, "ORVEX.Update.DrawRect");
  EXPECT_EQ(WinQueryAtomName(t, a, name, 6), 5u);  // cut to the buffer
  EXPECT_STREQ(name, "ORVEX");
  EXPECT_EQ(WinDeleteAtom(t, a), 0u);
  EXPECT_EQ(WinFindAtom(t, "ORVEX.Update.DrawRect"), a);
  EXPECT_EQ(WinDeleteAtom(t, a), 0u);
  EXPECT_EQ(WinFindAtom(t, "ORVEX.Update.DrawRect"), 0u);
  EXPECT_EQ(WinDeleteAtom(t, a), a);  // gone: deleting again fails
  EXPECT_EQ(WinAddAtom(t, "#123"), 123u);
  EXPECT_EQ(WinAddAtom(t, MAKEINTATOM(77)), 77u);
  EXPECT_EQ(WinAddAtom(t, "#70000"), 0u);
  EXPECT_EQ(WinAddAtom(t, ""), 0u);
  std::string tooLong(300, 'x');
  EXPECT_EQ(WinAddAtom(t, tooLong.c_str()), 0u);
  EXPECT_EQ(WinAddAtom(0x12345678u, "x"), 0u);
  // Private tables are separate from the system table.
  HATOMTBL p = WinCreateAtomTable(0, 0);
  ATOM pa = WinAddAtom(p, "private");
  EXPECT_NE(pa, 0u);
  EXPECT_EQ(WinFindAtom(t, "private"), 0u);
  EXPECT_EQ(WinDestroyAtomTable(p), 0u);
}

TEST(WinClip, TextRoundTripsAndTheViewerHearsOfChanges) {
  Main m;
  HWND viewer = Make(HWND_OBJECT);
  ASSERT_TRUE(WinOpenClipbrd(m.hab));
  ASSERT_TRUE(WinSetClipbrdViewer(m.hab, viewer));
  ASSERT_TRUE(WinCloseClipbrd(m.hab));
  ASSERT_TRUE(PumpUntil(m.hab, [&] { return Recorder::Get().Of(viewer, WM_DRAWCLIPBOARD).size() == 1; }));
  // Another thread puts text on it through shared memory the clipboard takes over.
  std::thread([] {
    HAB hab = WinInitialize(0);
    ASSERT_TRUE(WinOpenClipbrd(hab));
    ASSERT_TRUE(WinEmptyClipbrd(hab));
    PVOID mem = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&mem, nullptr, 16, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE), 0u);
    strcpy((char *)mem, "a\r\nb");
    ASSERT_TRUE(WinSetClipbrdData(hab, (uintptr_t)mem, CF_TEXT, CFI_POINTER));
    ASSERT_TRUE(WinCloseClipbrd(hab));
    WinTerminate(hab);
  }).join();
  ASSERT_TRUE(PumpUntil(m.hab, [&] { return Recorder::Get().Of(viewer, WM_DRAWCLIPBOARD).size() == 2; }));
  ASSERT_TRUE(WinOpenClipbrd(m.hab));
  const char *text = (const char *)WinQueryClipbrdData(m.hab, CF_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "a\r\nb");
  EXPECT_EQ(WinQueryClipbrdData(m.hab, CF_BITMAP), 0u);
  ASSERT_TRUE(WinCloseClipbrd(m.hab));
  // Without opening it first, the clipboard refuses changes and queries.
  EXPECT_FALSE(WinEmptyClipbrd(m.hab));
  EXPECT_FALSE(WinSetClipbrdData(m.hab, 0, CF_TEXT, 0));
  EXPECT_EQ(WinQueryClipbrdData(m.hab, CF_TEXT), 0u);
  EXPECT_FALSE(WinCloseClipbrd(m.hab));
  WinSetClipbrdViewer(m.hab, 0);
  WinDestroyWindow(viewer);
}

// The tray answers the initiate for its names; the answer arrives before WinDdeInitiate returns.
TEST(WinDde, InitiateReachesTopLevelWindowsAndTheAnswerArrivesBeforeReturn) {
  Main m;
  UiThread tray;
  HWND trayWnd = tray.Run([] { return Make(HWND_DESKTOP, 5); });
  Recorder::Get().SetHandler(trayWnd, [](HWND self, ULONG msg, MPARAM mp1, MPARAM mp2, bool *h) -> MRESULT {
    if (msg != WM_DDE_INITIATE) return nullptr;
    *h = true;
    PDDEINIT d = (PDDEINIT)mp2;
    if (strcmp(d->pszAppName, "SystrayServer") == 0 && strcmp(d->pszTopic, "TRAY") == 0)
      WinDdeRespond(HWNDFROMMP(mp1), self, d->pszAppName, d->pszTopic, nullptr);
    return (MRESULT)1;
  });
  HWND client = Make(HWND_DESKTOP, 6);
  ASSERT_TRUE(WinDdeInitiate(client, "SystrayServer", "TRAY", nullptr));
  auto acks = Recorder::Get().Of(client, WM_DDE_INITIATEACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(HWNDFROMMP(acks[0].mp1), trayWnd);
  ASSERT_TRUE(WinDdeInitiate(client, "Other", "TRAY", nullptr));
  EXPECT_EQ(Recorder::Get().Of(client, WM_DDE_INITIATEACK).size(), 1u);
  EXPECT_TRUE(Recorder::Get().Of(client, WM_DDE_INITIATE).empty());  // the initiator is not asked
  EXPECT_FALSE(WinDdeInitiate(0x7f001234u, "SystrayServer", "TRAY", nullptr));
  tray.Run([&] { return WinDestroyWindow(trayWnd); });
  WinDestroyWindow(client);
}

TEST(WinSwitch, OwnProcessHasAnEntryAndSwitchingActivatesItsWindow) {
  Main m;
  PPIB pib;
  PTIB tib;
  DosGetInfoBlocks(&tib, &pib);
  HSWITCH own = WinQuerySwitchHandle(0, pib->pib_ulpid);
  ASSERT_NE(own, 0u);
  ULONG n = WinQuerySwitchList(m.hab, nullptr, 0);
  EXPECT_GE(n, 1u);
  std::vector<char> buf(sizeof(SWBLOCK) + n * sizeof(SWENTRY));
  PSWBLOCK blk = (PSWBLOCK)buf.data();
  EXPECT_EQ(WinQuerySwitchList(m.hab, blk, (ULONG)buf.size()), n);
  HWND a = Make(HWND_DESKTOP, 1);
  HWND b = Make(HWND_DESKTOP, 2);
  SWCNTRL s = {};
  s.hwnd = a;
  strcpy(s.szSwtitle, "A");
  HSWITCH ha = WinAddSwitchEntry(&s);
  ASSERT_NE(ha, 0u);
  EXPECT_EQ(WinQuerySwitchHandle(a, 0), ha);
  EXPECT_EQ(WinSwitchToProgram(ha), 0u);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), a);
  EXPECT_EQ(WinQueryWindow(b, QW_PREV), a);  // brought to the top
  EXPECT_EQ(WinRemoveSwitchEntry(ha), 0u);
  EXPECT_NE(WinSwitchToProgram(ha), 0u);
  WinDestroyWindow(a);
  WinDestroyWindow(b);
}

namespace {
std::atomic<int> g_argc{0};
std::string g_arg1;
int Emulated(int argc, char **argv) {
  g_argc = argc;
  if (argc > 1) g_arg1 = argv[1];
  return 9;
}
}  // namespace

TEST(WinStartApp, StartsRegisteredProgramsAsProcessesAndRealOnesWithoutAShell) {
  Main m;
  HWND notify = Make(HWND_OBJECT);
  ASSERT_TRUE(Os2EmuRegisterProgram("DEMOAPP", PROG_PM, Emulated));
  PROGDETAILS pd = {};
  pd.Length = sizeof(pd);
  pd.pszExecutable = (PSZ) "C:\\OS2\\demoapp.exe";
  HAPP happ = WinStartApp(notify, &pd, "\"two words\" x", nullptr, 0);
  ASSERT_NE(happ, 0u);
  ASSERT_TRUE(PumpUntil(m.hab, [&] { return !Recorder::Get().Of(notify, WM_APPTERMINATENOTIFY).empty(); }));
  EXPECT_EQ(g_argc.load(), 3);
  EXPECT_EQ(g_arg1, "two words");
  auto end = Recorder::Get().Of(notify, WM_APPTERMINATENOTIFY);
  EXPECT_EQ(LONGFROMMP(end[0].mp1), happ);
  EXPECT_EQ(LONGFROMMP(end[0].mp2), 9u);
  // A real program gets the parameter text as arguments: shell syntax stays literal.
  char dir[] = "/tmp/plwin-app-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/a;b $(x)";
  std::string params = "\"" + file + "\"";
  pd.pszExecutable = (PSZ) "touch";
  pd.pszStartupDir = dir;
  HAPP real = WinStartApp(notify, &pd, params.c_str(), nullptr, 0);
  ASSERT_NE(real, 0u);
  ASSERT_TRUE(PumpUntil(m.hab, [&] { return Recorder::Get().Of(notify, WM_APPTERMINATENOTIFY).size() == 2; }));
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  unlink(file.c_str());
  rmdir(dir);
  pd.pszExecutable = (PSZ) "/nonexistent/program";
  EXPECT_EQ(WinStartApp(0, &pd, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(WinStartApp(0, nullptr, nullptr, nullptr, 0), 0u);
  WinDestroyWindow(notify);
}

// ---- across processes -----------------------------------------------------------------------------------
// The peer: run by the test below as a second process in the same runtime directory; posts WM_COMMAND to
// the window named in PLWIN_TEST_HWND and exits with 0 when the post was accepted.
TEST(WinCross, DISABLED_Peer) {
  const char *h = getenv("PLWIN_TEST_HWND");
  ASSERT_NE(h, nullptr);
  HWND target = (HWND)strtoul(h, nullptr, 16);
  HAB hab = WinInitialize(0);
  ASSERT_TRUE(WinPostMsg(target, WM_COMMAND, MPFROMSHORT(4711), MPFROM2SHORT(CMDSRC_OTHER, FALSE)));
  // Messages whose parameters could be addresses do not cross.
  EXPECT_FALSE(WinPostMsg(target, WM_SETWINDOWPARAMS, (MPARAM)0x1234, 0));
  // Every other call refuses the foreign handle.
  ExpectEveryCallRefuses(hab, target);
}

TEST(WinCross, PostReachesAWindowOfAnotherProcessAndDeadPeersAreRefused) {
  Main m;
  HWND w = Make(HWND_OBJECT, 9);
  char hwndText[16];
  snprintf(hwndText, sizeof(hwndText), "%x", w);
  char runtime[512];
  ASSERT_TRUE(Os2EmuQueryConfig("OS2_RUNTIME", runtime, sizeof(runtime)));
  std::string envHwnd = std::string("PLWIN_TEST_HWND=") + hwndText;
  std::string envRuntime = std::string("PLWIN_TEST_RUNTIME=") + runtime;
  std::vector<std::string> envStore = {envHwnd, envRuntime};
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "PLWIN_TEST_", 11) != 0) envStore.push_back(*e);
  std::vector<char *> envp;
  for (auto &s : envStore) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string filter = "--gtest_filter=WinCross.DISABLED_Peer";
  char *argv[] = {self, (char *)filter.c_str(), (char *)"--gtest_also_run_disabled_tests", nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
  ASSERT_TRUE(PumpUntil(
      m.hab, [&] { return !Recorder::Get().Of(w, WM_COMMAND).empty(); }, 10000));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto c = Recorder::Get().Of(w, WM_COMMAND);
  EXPECT_EQ(SHORT1FROMMP(c[0].mp1), 4711);
  PumpAll(m.hab);
  EXPECT_TRUE(Recorder::Get().Of(w, WM_SETWINDOWPARAMS).empty());
  // A handle of a workstation slot that nobody holds is refused.
  HWND foreign = (HWND)((((w >> 24) % 250) + 3) << 24 | (w & 0xffffff));
  EXPECT_FALSE(WinPostMsg(foreign, WM_COMMAND, 0, 0));
  WinDestroyWindow(w);
}

// The workstation can be stopped and started again with another screen in one process; handles of the
// first run are stale in the second.
TEST(WinEmu, RestartWithAnotherScreenMakesOldHandlesStale) {
  HWND old;
  {
    Main m;
    old = Make(HWND_DESKTOP, 1);
    ASSERT_TRUE(old);
  }
  char value[64];
  ASSERT_TRUE(Os2EmuQueryConfig("OS2_SCREEN", value, sizeof(value)));
  EXPECT_FALSE(Os2EmuSetConfig("OS2_SCREEN", "640x480x8"));  // not while it runs
  Os2EmuStop();
  EXPECT_FALSE(Os2EmuIsRunning());
  EXPECT_FALSE(Os2EmuSetConfig("OS2_SCREEN", "640x480x12"));
  EXPECT_FALSE(Os2EmuSetConfig("OS2_NOSUCH", "1"));
  ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", "640x480x8"));
  ASSERT_TRUE(Os2EmuStart());
  {
    Main m;
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 640);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), 480);
    OS2SCREENINFO info;
    ASSERT_TRUE(Os2GfxQueryScreen(&info));
    EXPECT_EQ(info.cBitCount, 8u);
    HWND fresh = Make(HWND_DESKTOP, 1);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(WinIsWindow(m.hab, old));
    RECTL r;
    EXPECT_FALSE(WinQueryWindowRect(old, &r));
    WinDestroyWindow(fresh);
  }
  Os2EmuStop();
  ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", value));
  ASSERT_TRUE(Os2EmuStart());
}

// Stopping the workstation while the stopping thread still owns a frame with its controls and a window
// tree releases every record once; the thread's later calls fail cleanly.
TEST(WinEmu, StopWhileTheStoppingThreadOwnsAFrameAndATree) {
  {
    Main m;
    ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fl, "Rec", "Left open", 0, 0, 0, &client);
    ASSERT_TRUE(frame);
    HWND parent = Make(HWND_DESKTOP, 2);
    HWND child = Make(parent, 3);
    ASSERT_TRUE(Make(child, 4));
    Os2EmuStop();
    EXPECT_FALSE(WinIsWindow(m.hab, frame));
    EXPECT_FALSE(WinIsWindow(m.hab, child));
    EXPECT_FALSE(WinDestroyWindow(parent));
    EXPECT_FALSE(WinCreateWindow(HWND_DESKTOP, "Rec", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 5, nullptr, nullptr));
  }
  ASSERT_TRUE(Os2EmuStart());
  Main m;
  HWND fresh = Make(HWND_DESKTOP, 1);
  EXPECT_TRUE(WinIsWindow(m.hab, fresh));
  WinDestroyWindow(fresh);
}

// A short-lived command process opens no display of its own: its workstation runs headless although the
// environment asks for x11 (here an x11 start could not even succeed: there is no X display).
TEST(WinEmu, ACommandProcessStartsHeadlessWhateverTheEnvironmentSays) {
  char screen[64], display[64];
  ASSERT_TRUE(Os2EmuQueryConfig("OS2_SCREEN", screen, sizeof(screen)));
  ASSERT_TRUE(Os2EmuQueryConfig("OS2_DISPLAY", display, sizeof(display)));
  const char *x = getenv("DISPLAY");
  std::string xDisplay = x ? x : "";
  Os2EmuStop();
  unsetenv("DISPLAY");
  setenv("OS2_DISPLAY", "x11", 1);
  ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", nullptr));  // what the environment says counts now
  ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", screen));
  EXPECT_FALSE(Os2EmuStart());  // an ordinary process would need the X display
  ASSERT_TRUE(Os2EmuCommandProcess());
  ASSERT_TRUE(Os2EmuStart());
  EXPECT_FALSE(Os2EmuCommandProcess());  // not while it runs
  {
    Main m;
    HWND w = Make(HWND_OBJECT, 3);
    EXPECT_TRUE(WinPostMsg(w, WM_COMMAND, MPFROMSHORT(7), 0));
    EXPECT_TRUE(PumpUntil(m.hab, [&] { return !Recorder::Get().Of(w, WM_COMMAND).empty(); }));
    WinDestroyWindow(w);
  }
  Os2EmuStop();
  unsetenv("OS2_DISPLAY");
  if (x) setenv("DISPLAY", xDisplay.c_str(), 1);
  ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", display));
  ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", screen));
  ASSERT_TRUE(Os2EmuStart());
}
