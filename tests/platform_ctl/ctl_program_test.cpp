// A small PM program written only against the layer: a frame with a client and controls that paints and
// takes input, dragged by its title bar; its dialog driven by keyboard and pointer; message boxes.
#include "ctltest.h"

#include <atomic>
#include <mutex>
#include <vector>

using namespace ctltest;

namespace {

std::atomic<int> g_backdropPaints{0};
std::atomic<int> g_clientPaints{0};
std::atomic<int> g_clientCommands{0};
std::atomic<int> g_lastCommand{0};

const LONG kBackdrop = 0x0000ff;  // blue
const LONG kClient = 0xff0000;    // red

void PaintSolid(HWND hwnd, LONG rgb) {
  RECTL r;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  WinQueryWindowRect(hwnd, &r);
  WinFillRect(hps, &r, rgb);
  WinEndPaint(hps);
}

MRESULT EXPENTRY BackdropProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    ++g_backdropPaints;
    PaintSolid(hwnd, kBackdrop);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT:
      ++g_clientPaints;
      PaintSolid(hwnd, kClient);
      return 0;
    case WM_COMMAND:
      ++g_clientCommands;
      g_lastCommand = SHORT1FROMMP(mp1);
      return 0;
    case WM_CHAR:
      return (MRESULT)TRUE;  // takes every key, as a terminal-like client does: accelerators act before
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

LONG Pel(LONG x, LONG y) { return Os2GfxQueryPel(x, y); }

}  // namespace

class ProgramTest : public Workstation {};

// Dragging the title bar moves the frame's pixels and exposes what lay beneath through WM_PAINT.
TEST_F(ProgramTest, TitleBarDragMovesPixelsAndExposesBackdrop) {
  std::atomic<HWND> frame{0}, client{0}, backdrop{0};
  StartProgram([&](HAB hab) {
    WinRegisterClass(hab, "Test.Backdrop", BackdropProc, 0, 0);
    WinRegisterClass(hab, "Test.Client", ClientProc, CS_SIZEREDRAW, 0);
    backdrop = WinCreateWindow(HWND_DESKTOP, "Test.Backdrop", "", WS_VISIBLE, 0, 0, 800, 600, NULLHANDLE,
                               HWND_BOTTOM, 1, nullptr, nullptr);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
    HWND c = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Test.Client", "Drag me", 0, 0, 7, &c);
    WinSetWindowPos(f, HWND_TOP, 100, 100, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    // a control on the client: its command must still arrive after the move
    WinCreateWindow(c, WC_BUTTON, "~Push", WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 26, c, HWND_TOP, 42, nullptr,
                    nullptr);
    client = c;
    frame = f;
    Loop(hab);
    WinDestroyWindow(f);
  });
  ASSERT_TRUE(WaitFor([&] { return frame != 0; }));
  ASSERT_NE(client.load(), NULLHANDLE);
  Idle();
  char cls[16] = {0};
  WinQueryClassName(frame, sizeof cls, cls);
  EXPECT_STREQ(cls, "#1");
  EXPECT_EQ(Text(frame), "Drag me");
  EXPECT_EQ(Text(WinWindowFromID(frame, FID_TITLEBAR)), "Drag me");

  SWP before;
  ASSERT_TRUE(WinQueryWindowPos(frame, &before));
  POINTL inClient = Centre(client);
  EXPECT_EQ(Pel(inClient.x, inClient.y), kClient);
  EXPECT_EQ(Pel(50, 50), kBackdrop);

  // grab the title bar away from its buttons and drag by (+150, -60)
  HWND title = WinWindowFromID(frame, FID_TITLEBAR);
  ASSERT_NE(title, NULLHANDLE);
  POINTL grab = Centre(title);
  int paintsBefore = g_backdropPaints;
  Move(grab.x, grab.y);
  Press();
  Move(grab.x + 70, grab.y - 30);
  Move(grab.x + 150, grab.y - 60);
  Release();

  SWP after;
  ASSERT_TRUE(WinQueryWindowPos(frame, &after));
  EXPECT_EQ(after.x, before.x + 150);
  EXPECT_EQ(after.y, before.y - 60);
  EXPECT_EQ(after.cx, before.cx);
  EXPECT_EQ(after.cy, before.cy);
  // the client's pixels went with it; the strip it left shows the backdrop again, repainted
  POINTL moved = Centre(client);
  EXPECT_EQ(moved.x, inClient.x + 150);
  EXPECT_EQ(Pel(moved.x, moved.y), kClient);
  EXPECT_EQ(Pel(before.x + 20, before.y + before.cy - 10), kBackdrop);
  EXPECT_GT(g_backdropPaints.load(), paintsBefore);
  // the push button went along and still works by pointer
  g_clientCommands = 0;
  ClickOn(WinWindowFromID(client, 42));
  ASSERT_TRUE(WaitFor([] { return g_clientCommands.load() == 1; }));
  EXPECT_EQ(g_lastCommand.load(), 42);
}

// Sizing by the border's lower-right corner and maximizing through the max button.
TEST_F(ProgramTest, BorderSizesAndMaxButtonMaximizes) {
  std::atomic<HWND> frame{0}, client{0};
  StartProgram([&](HAB hab) {
    WinRegisterClass(hab, "Test.Client", ClientProc, CS_SIZEREDRAW, 0);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
    HWND c = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Test.Client", "Size me", 0, 0, 7, &c);
    WinSetWindowPos(f, HWND_TOP, 100, 100, 300, 200, SWP_MOVE | SWP_SIZE | SWP_ACTIVATE);
    client = c;
    frame = f;
    Loop(hab);
    WinDestroyWindow(f);
  });
  ASSERT_TRUE(WaitFor([&] { return frame != 0; }));
  Idle();
  // lower-right corner of the border: x = 100 + 300 - 2, y = 100 + 1
  Move(398, 101);
  Press();
  Move(438, 71);
  Release();
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  EXPECT_EQ(swp.x, 100);
  EXPECT_EQ(swp.y, 70);
  EXPECT_EQ(swp.cx, 340);
  EXPECT_EQ(swp.cy, 230);
  // the client follows the frame's size
  SWP cs;
  WinQueryWindowPos(client, &cs);
  EXPECT_EQ(cs.cx, 340 - 2 * PMCTL_CXSIZEBORDER);

  HWND minmax = WinWindowFromID(frame, FID_MINMAX);
  ASSERT_NE(minmax, NULLHANDLE);
  RECTL r;
  WinQueryWindowRect(minmax, &r);
  POINTL maxBtn{r.xRight - 5, r.yTop / 2};  // the right-hand button is maximize
  WinMapWindowPoints(minmax, HWND_DESKTOP, &maxBtn, 1);
  Click(maxBtn.x, maxBtn.y);
  ASSERT_TRUE(WaitFor([&] { return (WinQueryWindowULong(frame, QWL_STYLE) & WS_MAXIMIZED) != 0; }));
  WinQueryWindowPos(frame, &swp);
  // the border lies beyond the screen's edges
  EXPECT_EQ(swp.x, -PMCTL_CXSIZEBORDER);
  EXPECT_EQ(swp.cx, 800 + 2 * PMCTL_CXSIZEBORDER);
  EXPECT_EQ(swp.cy, 600 + 2 * PMCTL_CYSIZEBORDER);
}

// ---- the dialog ------------------------------------------------------------------------------------------
namespace {

struct DlgResult {
  std::mutex m;
  ULONG result = 0;
  bool done = false;
  bool initSeen = false;
  std::string host;
  ULONG shared = 0, one = 0, two = 0;
  int efChanges = 0, clicks = 0;
  std::atomic<HWND> hwnd{0};  // set last in WM_INITDLG: the test waits for it from its own thread
};
DlgResult *g_dlg = nullptr;

MRESULT EXPENTRY TestDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      g_dlg->initSeen = PVOIDFROMMP(mp2) == g_dlg;
      g_dlg->hwnd = hwnd;
      WinSendDlgItemMsg(hwnd, 127, EM_SETTEXTLIMIT, MPFROMSHORT(256), 0);
      WinCheckButton(hwnd, 102, 1);
      return (MRESULT)FALSE;
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == 127 && SHORT2FROMMP(mp1) == EN_CHANGE) g_dlg->efChanges++;
      if (SHORT2FROMMP(mp1) == BN_CLICKED) g_dlg->clicks++;
      return 0;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == DID_OK) {
        char buf[300];
        WinQueryDlgItemText(hwnd, 127, sizeof buf, buf);
        g_dlg->host = buf;
        g_dlg->shared = WinQueryButtonCheckstate(hwnd, 101);
        g_dlg->one = WinQueryButtonCheckstate(hwnd, 102);
        g_dlg->two = WinQueryButtonCheckstate(hwnd, 103);
        WinDismissDlg(hwnd, DID_OK);
        return 0;
      }
      break;
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

class DialogTest : public Workstation {
protected:
  void OpenDialog() {
    g_dlg = &res_;
    StartProgram([this](HAB) {
      ULONG r = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, TestDlgProc, 0, 100, &res_);
      std::lock_guard<std::mutex> g(res_.m);
      res_.result = r;
      res_.done = true;
    });
    ASSERT_TRUE(WaitFor([this] { return res_.hwnd != 0 && WinIsWindowVisible(res_.hwnd); }));
    Idle();
  }
  ULONG Result() {
    EXPECT_TRUE(WaitFor([this] {
      std::lock_guard<std::mutex> g(res_.m);
      return res_.done;
    }));
    program_.join();
    return res_.result;
  }
  HWND Item(ULONG id) { return WinWindowFromID(res_.hwnd, id); }
  DlgResult res_;
};

TEST_F(DialogTest, KeyboardTabSpaceArrowsAndEnterForTheDefaultButton) {
  OpenDialog();
  EXPECT_TRUE(res_.initSeen);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(127));  // the first tab stop
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), res_.hwnd.load());
  Type("h1");
  Tab();
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(101));
  Space();
  Tab();
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(102));  // lands on the checked radio button
  Down();                                             // moves within the group and checks
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(103));
  const char *png = getenv("PLCTL_PNG");
  if (png) Os2GfxSaveScreenPNG(png, FALSE);
  Enter();
  EXPECT_EQ(Result(), (ULONG)DID_OK);
  EXPECT_EQ(res_.host, "h1");
  EXPECT_EQ(res_.efChanges, 2);
  EXPECT_EQ(res_.shared, 1u);
  EXPECT_EQ(res_.one, 0u);
  EXPECT_EQ(res_.two, 1u);
  EXPECT_GE(res_.clicks, 2);
}

TEST_F(DialogTest, EscapeCancels) {
  OpenDialog();
  Type("x");
  Escape();
  EXPECT_EQ(Result(), (ULONG)DID_CANCEL);
  EXPECT_EQ(res_.host, "");  // OK never ran
}

TEST_F(DialogTest, EnterOnAFocusedPushButtonPressesThatButton) {
  OpenDialog();
  Tab();  // check box
  Tab();  // radio group (one stop)
  Tab();  // OK
  Tab();  // Cancel
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(2));
  // the focused push button carries the default emphasis meanwhile
  EXPECT_TRUE(WinQueryWindowULong(Item(2), QWL_STYLE) & BS_DEFAULT);
  EXPECT_FALSE(WinQueryWindowULong(Item(1), QWL_STYLE) & BS_DEFAULT);
  Enter();
  EXPECT_EQ(Result(), (ULONG)DID_CANCEL);
}

TEST_F(DialogTest, PointerChecksAndPressesButtons) {
  OpenDialog();
  ClickOn(Item(101));
  ClickOn(Item(103));
  ClickOn(Item(127));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(127));
  Type("pc");
  ClickOn(Item(1));
  EXPECT_EQ(Result(), (ULONG)DID_OK);
  EXPECT_EQ(res_.shared, 1u);
  EXPECT_EQ(res_.two, 1u);
  EXPECT_EQ(res_.one, 0u);
  EXPECT_EQ(res_.host, "pc");
}

TEST_F(DialogTest, ReleasingOutsideAButtonDoesNotPressIt) {
  OpenDialog();
  POINTL p = Centre(Item(2));
  Move(p.x, p.y);
  Press();
  Move(p.x + 200, p.y + 100);
  Release();
  EXPECT_FALSE(res_.done);
  ClickOn(Item(2));
  EXPECT_EQ(Result(), (ULONG)DID_CANCEL);
}

TEST_F(DialogTest, MnemonicOfALabelFocusesItsField) {
  OpenDialog();
  Tab();
  ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), Item(101));
  Hold(VK_ALT, true);
  Key(0x23, 0, 'h');
  Hold(VK_ALT, false);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(127));
  Escape();
  Result();
}

// ---- message boxes -------------------------------------------------------------------------------------
class MsgBoxTest : public Workstation {
protected:
  HWND Open(ULONG style, const char *text = "Something happened.\nSecond line.") {
    box_ = 0;
    done_ = false;
    StartProgram([this, style, text](HAB) {
      result_ = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Caption", 10001, style);
      done_ = true;
    });
    EXPECT_TRUE(WaitFor([this] {
      HWND a = WinQueryActiveWindow(HWND_DESKTOP);
      return a && WinQueryWindowUShort(a, QWS_ID) == 10001 && WinIsWindowVisible(a);
    }));
    box_ = WinQueryActiveWindow(HWND_DESKTOP);
    return box_;
  }
  ULONG Result() {
    EXPECT_TRUE(WaitFor([this] { return done_.load(); }));
    program_.join();
    return result_;
  }
  HWND box_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<ULONG> result_{0};
};

TEST_F(MsgBoxTest, KeyboardAnswers) {
  struct Case {
    ULONG style;
    std::vector<int> keys;  // 0 Enter, 1 Escape, 2 Tab
    ULONG expect;
  } cases[] = {
      {MB_OK | MB_WARNING, {0}, MBID_OK},
      {MB_OK, {1}, MBID_OK},  // a single button answers Escape too
      {MB_YESNO, {0}, MBID_YES},
      {MB_YESNO | MB_DEFBUTTON2, {0}, MBID_NO},
      {MB_OKCANCEL, {1}, MBID_CANCEL},
      {MB_YESNO | MB_ICONQUESTION, {1, 0}, MBID_YES},  // Escape does nothing without a Cancel button
      {MB_YESNOCANCEL, {2, 0}, MBID_NO},               // Tab moves to No, Enter presses it
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {0}, MBID_IGNORE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    HWND box = Open(c.style);
    ASSERT_NE(box, NULLHANDLE);
    EXPECT_EQ(Text(box), "Caption");
    for (int k : c.keys) {
      if (k == 0)
        Enter();
      else if (k == 1)
        Escape();
      else
        Tab();
    }
    EXPECT_EQ(Result(), c.expect);
    EXPECT_FALSE(WinIsWindow(hab_, box));
  }
}

TEST_F(MsgBoxTest, PointerPressesTheButtonUnderIt) {
  HWND box = Open(MB_YESNO | MB_MOVEABLE);
  ASSERT_NE(box, NULLHANDLE);
  HWND no = WinWindowFromID(box, MBID_NO);
  ASSERT_NE(no, NULLHANDLE);
  EXPECT_EQ(Text(no), "~No");
  ClickOn(no);
  EXPECT_EQ(Result(), (ULONG)MBID_NO);
}

TEST_F(MsgBoxTest, WithoutAQueueItFails) {
  std::atomic<ULONG> r{0};
  std::thread t([&] { r = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "x", "y", 1, MB_OK); });
  t.join();
  EXPECT_EQ(r.load(), (ULONG)MBID_ERROR);
}

// ---- accelerators and the frame's menu commands ----------------------------------------------------------
TEST_F(ProgramTest, AcceleratorTableTurnsKeysIntoCommandsForTheClient) {
  std::atomic<HWND> frame{0}, client{0};
  g_clientCommands = 0;
  StartProgram([&](HAB hab) {
    WinRegisterClass(hab, "Test.Client", ClientProc, CS_SIZEREDRAW, 0);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_ACCELTABLE;
    HWND c = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Test.Client", "Keys", 0, 0, 1, &c);
    WinSetWindowPos(f, HWND_TOP, 50, 50, 300, 200, SWP_MOVE | SWP_SIZE | SWP_ACTIVATE);
    WinSetFocus(HWND_DESKTOP, c);
    client = c;
    frame = f;
    Loop(hab);
    WinDestroyWindow(f);
  });
  ASSERT_TRUE(WaitFor([&] { return frame != 0; }));
  Idle();
  ASSERT_NE(WinQueryAccelTable(hab_, frame), (HACCEL)0);
  Hold(VK_ALT, true);
  Key(0x18, 0, 'o');
  Hold(VK_ALT, false);
  ASSERT_TRUE(WaitFor([] { return g_clientCommands.load() == 1; }));
  EXPECT_EQ(g_lastCommand.load(), 201);
  Hold(VK_SHIFT, true);
  Key(0x3f, VK_F5, 0);
  Hold(VK_SHIFT, false);
  ASSERT_TRUE(WaitFor([] { return g_clientCommands.load() == 2; }));
  EXPECT_EQ(g_lastCommand.load(), 300);
  // an unshifted F5 is no accelerator
  Key(0x3f, VK_F5, 0);
  EXPECT_EQ(g_clientCommands.load(), 2);
}

// ---- a frame dialog with a notebook of page dialogs ---------------------------------------------------------
namespace {

const char kPropsDlg[] =
    "DIALOG \"Props\", 21, 10, 10, 300, 200\n"
    "BEGIN\n"
    "  NOTEBOOK 22, 4, 30, 290, 165\n"
    "  DEFPUSHBUTTON \"~OK\", 1, 4, 4, 50, 16\n"
    "  PUSHBUTTON \"Cancel\", 2, 60, 4, 50, 16\n"
    "END\n";
const char kPageDlg[] =
    "DIALOG \"\", 23, 0, 0, 280, 140\n"
    "BEGIN\n"
    "  AUTOCHECKBOX \"Accept Socket Connections\", 101, 10, 100, 150, 10\n"
    "  ENTRYFIELD \"\", 102, 10, 80, 100, 10, ES_MARGIN | ES_UNREADABLE\n"
    "END\n";

std::atomic<HWND> g_page{0};
std::atomic<int> g_pageCommands{0};

MRESULT EXPENTRY PageProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    ++g_pageCommands;  // the frame tells its pages about OK and Cancel
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY PropsProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      HWND nb = WinWindowFromID(hwnd, 22);
      ULONG id = LONGFROMMR(WinSendMsg(nb, BKM_INSERTPAGE, 0,
                                       MPFROM2SHORT(BKA_MAJOR | BKA_AUTOPAGESIZE | BKA_STATUSTEXTON, BKA_LAST)));
      PDLGTEMPLATE t = PmctlMakeDlgTemplate(kPageDlg, sizeof kPageDlg - 1);
      HWND page = WinCreateDlg(nb, nb, PageProc, t, nullptr);
      free(t);
      WinSendMsg(nb, BKM_SETPAGEWINDOWHWND, MPFROMLONG(id), MPFROMHWND(page));
      WinSendMsg(nb, BKM_SETTABTEXT, MPFROMLONG(id), MPFROMP("General"));
      WinSendMsg(nb, BKM_SETSTATUSLINETEXT, MPFROMLONG(id), MPFROMP("General settings"));
      g_page = page;
      return (MRESULT)FALSE;
    }
    case WM_COMMAND:
      if (g_page) WinSendMsg(g_page, WM_COMMAND, mp1, mp2);
      WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

class NotebookDialogTest : public Workstation {
protected:
  void Open() {
    g_page = 0;
    g_pageCommands = 0;
    StartProgram([this](HAB) {
      PDLGTEMPLATE t = PmctlMakeDlgTemplate(kPropsDlg, sizeof kPropsDlg - 1);
      HWND d = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, PropsProc, t, nullptr);
      free(t);
      dlg_ = d;
      result_ = WinProcessDlg(d);
      WinDestroyWindow(d);
      done_ = true;
    });
    ASSERT_TRUE(WaitFor([this] { return dlg_ != 0 && WinIsWindowVisible(dlg_); }));
    Idle();
  }
  ULONG Result() {
    EXPECT_TRUE(WaitFor([this] { return done_.load(); }));
    program_.join();
    return result_;
  }
  std::atomic<HWND> dlg_{0};
  std::atomic<ULONG> result_{0};
  std::atomic<bool> done_{false};
};

TEST_F(NotebookDialogTest, TabWalksIntoThePageAndOutEnterAndEscapeReachTheFrame) {
  Open();
  HWND nb = WinWindowFromID(dlg_, 22);
  HWND page = g_page;
  ASSERT_NE(page, NULLHANDLE);
  EXPECT_TRUE(WinIsWindowVisible(page));
  // a page dialog has no title bar of its own
  EXPECT_EQ(WinWindowFromID(page, FID_TITLEBAR), NULLHANDLE);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), nb);
  Tab();
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(page, 101));
  Space();
  EXPECT_EQ(WinQueryButtonCheckstate(page, 101), 1u);
  Tab();
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(page, 102));
  Type("pw");
  Tab();  // out of the page to what follows the notebook
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(dlg_, 1));
  ClickOn(WinWindowFromID(page, 102));
  Enter();  // the page has no default button: the frame's OK takes it
  EXPECT_EQ(Result(), (ULONG)DID_OK);
  EXPECT_EQ(g_pageCommands.load(), 1);
}

TEST_F(NotebookDialogTest, EscapeOnAPageCancelsTheFrame) {
  Open();
  Tab();
  Escape();
  EXPECT_EQ(Result(), (ULONG)DID_CANCEL);
}

// ---- the system menu ------------------------------------------------------------------------------------
namespace {
std::atomic<int> g_initSysMenu{0};
PFNWP g_frameProc = nullptr;
MRESULT EXPENTRY SubclassedFrame(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITMENU && SHORT1FROMMP(mp1) == SC_SYSMENU) ++g_initSysMenu;
  return g_frameProc(hwnd, msg, mp1, mp2);
}
}  // namespace

TEST_F(ProgramTest, SystemMenuOpensByPointerAndCloseEndsTheProgram) {
  std::atomic<HWND> frame{0};
  std::atomic<bool> ended{false};
  g_clientCommands = 0;
  StartProgram([&](HAB hab) {
    WinRegisterClass(hab, "Test.Client", ClientProc, CS_SIZEREDRAW, 0);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
    HWND c = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Test.Client", "Menus", 0, 0, 1, &c);
    g_frameProc = WinSubclassWindow(f, SubclassedFrame);
    // an application item appended to the system menu's pull-down
    HWND sys = WinWindowFromID(f, FID_SYSMENU);
    MENUITEM mi{};
    WinSendMsg(sys, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&mi));
    MENUITEM add{};
    add.iPosition = MIT_END;
    add.afStyle = MIS_TEXT;
    add.id = 204;
    WinSendMsg(mi.hwndSubMenu, MM_INSERTITEM, MPFROMP(&add), MPFROMP("A~bout\tAlt-B"));
    WinSetWindowPos(f, HWND_TOP, 100, 100, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
    frame = f;
    Loop(hab);
    ended = true;
    WinDestroyWindow(f);
  });
  ASSERT_TRUE(WaitFor([&] { return frame != 0; }));
  Idle();
  HWND sys = WinWindowFromID(frame, FID_SYSMENU);
  MENUITEM mi{};
  ASSERT_TRUE(WinSendMsg(sys, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&mi)));
  ASSERT_NE(mi.hwndSubMenu, NULLHANDLE);
  ClickOn(sys);
  EXPECT_TRUE(WinIsWindowVisible(mi.hwndSubMenu));
  EXPECT_EQ(g_initSysMenu.load(), 1);
  // the appended item reaches the client as WM_COMMAND
  Key(0x30, 0, 'b');
  ASSERT_TRUE(WaitFor([] { return g_clientCommands.load() == 1; }));
  EXPECT_EQ(g_lastCommand.load(), 204);
  EXPECT_FALSE(WinIsWindowVisible(mi.hwndSubMenu));
  // Close by keyboard: WM_SYSCOMMAND, WM_CLOSE to the client, and the default handling ends the loop
  ClickOn(sys);
  Key(0x2e, 0, 'c');
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }));
}

// ---- an action bar from a menu resource ------------------------------------------------------------------
TEST_F(ProgramTest, ActionBarItemsAndPullDownsReachTheClient) {
  std::atomic<HWND> frame{0};
  g_clientCommands = 0;
  StartProgram([&](HAB hab) {
    WinRegisterClass(hab, "Test.Client", ClientProc, CS_SIZEREDRAW, 0);
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU;
    HWND c = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Test.Client", "Bar", 0, 0, 10, &c);
    WinSetWindowPos(f, HWND_TOP, 100, 100, 400, 250, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
    frame = f;
    Loop(hab);
    WinDestroyWindow(f);
  });
  ASSERT_TRUE(WaitFor([&] { return frame != 0; }));
  Idle();
  HWND bar = WinWindowFromID(frame, FID_MENU);
  ASSERT_NE(bar, NULLHANDLE);
  EXPECT_TRUE(WinQueryWindowULong(bar, QWL_STYLE) & MS_ACTIONBAR);
  RECTL r;
  ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEMRECT, MPFROM2SHORT(1, FALSE), MPFROMP(&r)));
  POINTL p{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
  WinMapWindowPoints(bar, HWND_DESKTOP, &p, 1);
  Click(p.x, p.y);
  ASSERT_TRUE(WaitFor([] { return g_clientCommands.load() == 1; }));
  EXPECT_EQ(g_lastCommand.load(), 1);
  // "~More" opens its pull-down; Enter on its first item sends 51
  ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEMRECT, MPFROM2SHORT(50, FALSE), MPFROMP(&r)));
  p = POINTL{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
  WinMapWindowPoints(bar, HWND_DESKTOP, &p, 1);
  Click(p.x, p.y);
  MENUITEM mi{};
  ASSERT_TRUE(WinSendMsg(bar, MM_QUERYITEM, MPFROM2SHORT(50, FALSE), MPFROMP(&mi)));
  EXPECT_TRUE(WinIsWindowVisible(mi.hwndSubMenu));
  Down();
  Enter();
  ASSERT_TRUE(WaitFor([] { return g_clientCommands.load() == 2; }));
  EXPECT_EQ(g_lastCommand.load(), 51);
  EXPECT_FALSE(WinIsWindowVisible(mi.hwndSubMenu));
}
