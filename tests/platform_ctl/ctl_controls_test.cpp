// The standard controls through their messages, the template parser with bad input, menus and notebooks.
#include "ctltest.h"

#include <cstdio>
#include <cstring>
#include <vector>

using namespace ctltest;

namespace {

std::vector<std::pair<ULONG, ULONG>> g_notes;  // (msg, mp1) seen by the owner window
HWND g_lastMenuHwnd = 0;

MRESULT EXPENTRY OwnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CONTROL:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_INITMENU:
    case WM_MENUEND:
      g_notes.push_back({msg, LONGFROMMP(mp1)});
      if (msg == WM_INITMENU) g_lastMenuHwnd = HWNDFROMMP(mp2);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

int Count(ULONG msg, ULONG mp1) {
  int n = 0;
  for (auto &e : g_notes)
    if (e.first == msg && e.second == mp1) ++n;
  return n;
}

}  // namespace

class ControlsTest : public Workstation {
protected:
  void SetUp() override {
    Workstation::SetUp();
    g_notes.clear();
    ASSERT_TRUE(WinRegisterClass(hab_, "Test.Owner", OwnerProc, 0, 0));
    owner_ = WinCreateWindow(HWND_DESKTOP, "Test.Owner", "", WS_VISIBLE, 0, 0, 800, 600, NULLHANDLE, HWND_TOP, 1,
                             nullptr, nullptr);
    ASSERT_NE(owner_, NULLHANDLE);
  }
  HWND Make(PSZ cls, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy, ULONG id) {
    HWND w = WinCreateWindow(owner_, cls, text, style | WS_VISIBLE, x, y, cx, cy, owner_, HWND_TOP, id, nullptr,
                             nullptr);
    EXPECT_NE(w, NULLHANDLE);
    return w;
  }
  HWND owner_ = 0;
};

TEST_F(ControlsTest, EntryFieldLimitSelectionChangedAndHiddenText) {
  // Creating a control registers the classes; WinCreateWindow alone must find them after a first use.
  ULONG fcf = 0;
  WinDestroyWindow(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "", 0, 0, 0, nullptr));
  HWND ef = Make(WC_ENTRYFIELD, "hello world", ES_MARGIN, 10, 10, 200, 24, 5);
  EXPECT_EQ(Text(ef), "hello world");
  EXPECT_FALSE(WinSendMsg(ef, EM_QUERYCHANGED, 0, 0));  // the creation text is no change
  WinSendMsg(ef, EM_SETTEXTLIMIT, MPFROMSHORT(5), 0);
  EXPECT_TRUE(WinSendMsg(ef, EM_QUERYCHANGED, 0, 0));   // cutting to the limit is one
  EXPECT_FALSE(WinSendMsg(ef, EM_QUERYCHANGED, 0, 0));  // and the query resets the flag
  EXPECT_EQ(Text(ef), "hello");
  WinSetWindowText(ef, "abcdefgh");
  EXPECT_EQ(Text(ef), "abcde");
  EXPECT_EQ(WinQueryWindowTextLength(ef), 5);
  WinSendMsg(ef, EM_SETSEL, MPFROM2SHORT(1, 3), 0);
  MRESULT sel = WinSendMsg(ef, EM_QUERYSEL, 0, 0);
  EXPECT_EQ(SHORT1FROMMR(sel), 1);
  EXPECT_EQ(SHORT2FROMMR(sel), 3);
  WinSendMsg(ef, EM_SETSEL, MPFROM2SHORT(-5, 999), 0);  // out of range clamps to the end
  sel = WinSendMsg(ef, EM_QUERYSEL, 0, 0);
  EXPECT_EQ(SHORT1FROMMR(sel), 5);
  Idle();
  EXPECT_GT(Count(WM_CONTROL, MAKEULONG(5, EN_CHANGE)), 0);

  // hidden text: shown as asterisks, never copied to the clipboard
  HWND pw = Make(WC_ENTRYFIELD, "", ES_MARGIN | ES_UNREADABLE, 10, 50, 200, 24, 6);
  WinSendMsg(pw, EM_SETTEXTLIMIT, MPFROMSHORT(8), 0);
  WinSetWindowText(pw, "\x01\x02secret");
  EXPECT_EQ(Text(pw), std::string("\x01\x02secret").substr(0, 8));
  ASSERT_TRUE(WinOpenClipbrd(hab_));
  WinEmptyClipbrd(hab_);
  WinCloseClipbrd(hab_);
  WinSendMsg(pw, EM_SETSEL, MPFROM2SHORT(0, 8), 0);
  WinSendMsg(pw, EM_COPY, 0, 0);
  ASSERT_TRUE(WinOpenClipbrd(hab_));
  EXPECT_EQ(WinQueryClipbrdData(hab_, CF_TEXT), (uintptr_t)0);
  WinCloseClipbrd(hab_);
  // a readable field copies
  WinSendMsg(ef, EM_SETSEL, MPFROM2SHORT(0, 3), 0);
  WinSendMsg(ef, EM_COPY, 0, 0);
  ASSERT_TRUE(WinOpenClipbrd(hab_));
  const char *clip = reinterpret_cast<const char *>(WinQueryClipbrdData(hab_, CF_TEXT));
  ASSERT_NE(clip, nullptr);
  EXPECT_STREQ(clip, "abc");
  WinCloseClipbrd(hab_);
}

TEST_F(ControlsTest, ListBoxItemsSortingSearchAndBoundedQueries) {
  ULONG fcf = 0;
  WinDestroyWindow(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "", 0, 0, 0, nullptr));
  HWND lb = Make(WC_LISTBOX, "", 0, 10, 10, 150, 100, 7);
  for (const char *s : {"pear", "Apple", "fig"}) WinInsertLboxItem(lb, LIT_SORTASCENDING, s);
  EXPECT_EQ(WinQueryLboxCount(lb), 3);
  char buf[4];
  EXPECT_EQ(WinQueryLboxItemText(lb, 0, buf, sizeof buf), 3);  // cut to the buffer
  EXPECT_STREQ(buf, "App");
  EXPECT_EQ(WinQueryLboxItemTextLength(lb, 2), 4);
  EXPECT_EQ((SHORT)WinQueryLboxItemTextLength(lb, 9), (SHORT)LIT_ERROR);
  EXPECT_EQ(
      (SHORT)SHORT1FROMMR(WinSendMsg(lb, LM_SEARCHSTRING, MPFROM2SHORT(LSS_PREFIX, LIT_FIRST), MPFROMP("FI"))), 1);
  EXPECT_EQ((SHORT)SHORT1FROMMR(
                WinSendMsg(lb, LM_SEARCHSTRING, MPFROM2SHORT(LSS_CASESENSITIVE, LIT_FIRST), MPFROMP("apple"))),
            (SHORT)LIT_NONE);
  EXPECT_EQ(WinQueryLboxSelectedItem(lb), LIT_NONE);
  WinSendMsg(lb, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  EXPECT_EQ(WinQueryLboxSelectedItem(lb), 2);
  Idle();
  EXPECT_EQ(Count(WM_CONTROL, MAKEULONG(7, LN_SELECT)), 1);
  EXPECT_FALSE(WinSendMsg(lb, LM_SELECTITEM, MPFROMSHORT(3), MPFROMSHORT(TRUE)));
  EXPECT_EQ(WinDeleteLboxItem(lb, 0), 2);
  EXPECT_EQ(WinQueryLboxSelectedItem(lb), 1);  // the selection moved with its item
  WinSendMsg(lb, LM_DELETEALL, 0, 0);
  EXPECT_EQ(WinQueryLboxCount(lb), 0);
}

TEST_F(ControlsTest, ComboBoxForwardsListAndFieldMessagesAndPicksByKeyboard) {
  ULONG fcf = 0;
  WinDestroyWindow(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "", 0, 0, 0, nullptr));
  HWND cb = Make(WC_COMBOBOX, "", CBS_DROPDOWNLIST, 10, 300, 200, 120, 101);
  SWP swp;
  WinQueryWindowPos(cb, &swp);
  EXPECT_LT(swp.cy, 120);                // the box keeps only the field's height...
  EXPECT_EQ(swp.y + swp.cy, 300 + 120);  // ...under its top edge
  WinSendMsg(cb, EM_SETTEXTLIMIT, MPFROMSHORT(128), 0);
  for (const char *s : {"alpha:1", "beta:2"}) WinInsertLboxItem(cb, LIT_END, s);
  EXPECT_EQ(WinQueryLboxCount(cb), 2);
  WinSendMsg(cb, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  EXPECT_EQ(Text(cb), "beta:2");  // selecting an item shows it in the field
  WinSendMsg(cb, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMSHORT(FALSE));
  WinSetWindowText(cb, "gamma:3");
  EXPECT_EQ(Text(cb), "gamma:3");
  WinSetFocus(HWND_DESKTOP, cb);
  Idle();
  Down();  // a closed drop-down list steps through its items
  EXPECT_EQ(Text(cb), "alpha:1");
  Down();
  EXPECT_EQ(Text(cb), "beta:2");
  EXPECT_FALSE(WinSendMsg(cb, CBM_ISLISTSHOWING, 0, 0));
  WinSendMsg(cb, CBM_SHOWLIST, MPFROMSHORT(TRUE), 0);
  EXPECT_TRUE(WinSendMsg(cb, CBM_ISLISTSHOWING, 0, 0));
  Idle();
  EXPECT_GE(Count(WM_CONTROL, MAKEULONG(101, CBN_LBSELECT)), 2);
  EXPECT_EQ(Count(WM_CONTROL, MAKEULONG(101, CBN_SHOWLIST)), 1);
  // a click on the dropped list's first item takes it and closes the list
  HWND list = NULLHANDLE;
  for (HWND w : {WinQueryWindow(HWND_DESKTOP, QW_TOP)})
    if (w && WinQueryWindow(w, QW_OWNER) == cb) list = w;
  ASSERT_NE(list, NULLHANDLE);
  RECTL lr;
  WinQueryWindowRect(list, &lr);
  POINTL p{lr.xLeft + 10, lr.yTop - 8};
  WinMapWindowPoints(list, HWND_DESKTOP, &p, 1);
  Click(p.x, p.y);
  EXPECT_FALSE(WinSendMsg(cb, CBM_ISLISTSHOWING, 0, 0));
  EXPECT_EQ(Text(cb), "alpha:1");
}

TEST_F(ControlsTest, MleInsertExportAndLines) {
  ULONG fcf = 0;
  WinDestroyWindow(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "", 0, 0, 0, nullptr));
  HWND mle = Make(WC_MLE, "", MLS_BORDER | MLS_READONLY | MLS_WORDWRAP | MLS_VSCROLL, 10, 10, 300, 120, 119);
  WinSendMsg(mle, MLM_SETTEXTLIMIT, MPFROMLONG(1000), 0);
  WinSendMsg(mle, MLM_INSERT, MPFROMP("Connected to: desk\r\n"), 0);
  WinSendMsg(mle, MLM_INSERT, MPFROMP("Host: h:1\n\n"), 0);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0)), 30u);  // CR-LF kept as one line end
  EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYLINECOUNT, 0, 0)), 4u);
  EXPECT_TRUE(WinSendMsg(mle, MLM_QUERYREADONLY, 0, 0));
  char buf[64] = {0};
  IPT ipt = 0;
  ULONG cb = 13;
  WinSendMsg(mle, MLM_SETIMPORTEXPORT, MPFROMP(buf), MPFROMLONG(sizeof buf));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_EXPORT, MPFROMP(&ipt), MPFROMP(&cb))), 13u);
  EXPECT_EQ(std::string(buf, 13), "Connected to:");
  EXPECT_EQ(ipt, 13);
  // a limit below the present text is refused
  EXPECT_TRUE(WinSendMsg(mle, MLM_SETTEXTLIMIT, MPFROMLONG(5), 0));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLIMIT, 0, 0)), 1000u);
}

TEST_F(ControlsTest, ScrollBarClampsItsPosition) {
  ULONG fcf = 0;
  WinDestroyWindow(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "", 0, 0, 0, nullptr));
  HWND sb = Make(WC_SCROLLBAR, "", SBS_VERT, 400, 100, 16, 200, 9);
  WinSendMsg(sb, SBM_SETSCROLLBAR, MPFROMSHORT(50), MPFROM2SHORT(0, 20));
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(sb, SBM_QUERYPOS, 0, 0)), 20);
  WinSendMsg(sb, SBM_SETPOS, MPFROMSHORT(5), 0);
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(sb, SBM_QUERYPOS, 0, 0)), 5);
  MRESULT range = WinSendMsg(sb, SBM_QUERYRANGE, 0, 0);
  EXPECT_EQ(SHORT1FROMMR(range), 0);
  EXPECT_EQ(SHORT2FROMMR(range), 20);
}

namespace {
std::vector<USHORT> g_scrollCmds;
MRESULT EXPENTRY ScrollOwnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_VSCROLL) {
    g_scrollCmds.push_back(SHORT2FROMMP(mp2));
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
}  // namespace

TEST_F(ControlsTest, ScrollBarArrowClickSendsLineAndEndScroll) {
  ULONG fcf = 0;
  WinDestroyWindow(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "", 0, 0, 0, nullptr));
  ASSERT_TRUE(WinRegisterClass(hab_, "Test.ScrollOwner", ScrollOwnerProc, 0, 0));
  HWND so = WinCreateWindow(HWND_DESKTOP, "Test.ScrollOwner", "", WS_VISIBLE, 300, 100, 100, 300, NULLHANDLE,
                            HWND_TOP, 2, nullptr, nullptr);
  HWND sb = WinCreateWindow(so, WC_SCROLLBAR, "", WS_VISIBLE | SBS_VERT, 10, 10, 16, 200, so, HWND_TOP, 9, nullptr,
                            nullptr);
  WinSendMsg(sb, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 20));
  Idle();
  g_scrollCmds.clear();
  Click(300 + 18, 100 + 14);  // bottom arrow of the bar
  ASSERT_GE(g_scrollCmds.size(), 2u);
  EXPECT_EQ(g_scrollCmds.front(), SB_LINEDOWN);
  EXPECT_EQ(g_scrollCmds.back(), SB_ENDSCROLL);
}

TEST_F(ControlsTest, NotebookTurnsPagesAndShowsOnlyTheTopOne) {
  ULONG fcf = 0;
  WinDestroyWindow(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "", 0, 0, 0, nullptr));
  HWND nb = Make(WC_NOTEBOOK, "", 0, 10, 10, 500, 400, 22);
  WinSendMsg(nb, BKM_SETDIMENSIONS, MPFROM2SHORT(100, 24), MPFROMSHORT(BKA_MAJORTAB));
  std::vector<ULONG> ids;
  std::vector<HWND> pages;
  for (const char *tab : {"General", "Advanced"}) {
    ULONG id = LONGFROMMR(
        WinSendMsg(nb, BKM_INSERTPAGE, 0, MPFROM2SHORT(BKA_MAJOR | BKA_AUTOPAGESIZE | BKA_STATUSTEXTON, BKA_LAST)));
    ASSERT_NE(id, 0u);
    HWND page = WinCreateWindow(nb, WC_STATIC, tab, SS_TEXT, 0, 0, 0, 0, nb, HWND_TOP, 200 + (ULONG)ids.size(),
                                nullptr, nullptr);
    EXPECT_TRUE(WinSendMsg(nb, BKM_SETPAGEWINDOWHWND, MPFROMLONG(id), MPFROMHWND(page)));
    EXPECT_TRUE(WinSendMsg(nb, BKM_SETTABTEXT, MPFROMLONG(id), MPFROMP(tab)));
    ids.push_back(id);
    pages.push_back(page);
  }
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(nb, BKM_QUERYPAGECOUNT, 0, 0)), 2);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0))), ids[0]);
  EXPECT_TRUE(WinIsWindowVisible(pages[0]));
  EXPECT_FALSE(WinIsWindowVisible(pages[1]));
  SWP ps;
  WinQueryWindowPos(pages[0], &ps);
  EXPECT_GT(ps.cx, 400);  // automatic page size fills the page area
  EXPECT_TRUE(WinSendMsg(nb, BKM_TURNTOPAGE, MPFROMLONG(ids[1]), 0));
  EXPECT_FALSE(WinIsWindowVisible(pages[0]));
  EXPECT_TRUE(WinIsWindowVisible(pages[1]));
  Idle();
  EXPECT_EQ(Count(WM_CONTROL, MAKEULONG(22, BKN_PAGESELECTED)), 1);
  // a click on the first tab turns back to it
  Click(60, 400);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0))), ids[0]);
  EXPECT_TRUE(WinIsWindowVisible(pages[0]));
  EXPECT_EQ(Count(WM_CONTROL, MAKEULONG(22, BKN_PAGESELECTED)), 2);
  EXPECT_FALSE(WinSendMsg(nb, BKM_TURNTOPAGE, MPFROMLONG(999), 0));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGEID, MPFROMLONG(ids[1]), MPFROM2SHORT(BKA_NEXT, 0))), 0u);
}

TEST_F(ControlsTest, PopupMenuByKeyboardPostsTheCommandWithInitAndEnd) {
  HWND menu = WinLoadMenu(owner_, 0, 10);
  ASSERT_NE(menu, NULLHANDLE);
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, 0, 0)), 6);
  EXPECT_TRUE(WinIsMenuItemValid(menu, 51));
  EXPECT_FALSE(WinIsMenuItemValid(menu, 52));  // disabled in the template
  EXPECT_TRUE(WinEnableMenuItem(menu, 2, FALSE));
  EXPECT_FALSE(WinIsMenuItemEnabled(menu, 2));
  WinEnableMenuItem(menu, 2, TRUE);
  char text[32];
  WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(2, sizeof text), MPFROMP(text));
  EXPECT_STREQ(text, "Add ~New Client");
  ASSERT_TRUE(WinPopupMenu(owner_, owner_, menu, 300, 300, 0,
                           PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD));
  Idle();
  EXPECT_TRUE(WinIsWindowVisible(menu));
  EXPECT_EQ(Count(WM_INITMENU, 10u), 1);
  Down();  // Properties
  Down();  // (separator skipped) Add New Client
  Enter();
  Idle();
  EXPECT_FALSE(WinIsWindowVisible(menu));
  EXPECT_EQ(Count(WM_COMMAND, 2), 1);
  EXPECT_EQ(Count(WM_MENUEND, 10u), 1);
}

TEST_F(ControlsTest, PopupMenuByPointerAndClosingByAClickOutside) {
  HWND menu = WinLoadMenu(owner_, 0, 10);
  ASSERT_NE(menu, NULLHANDLE);
  ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, owner_, menu, 100, 100, 0, PU_MOUSEBUTTON1));
  Idle();
  SWP swp;
  WinQueryWindowPos(menu, &swp);
  EXPECT_EQ(swp.x, 100);
  EXPECT_EQ(swp.y, 100);
  // the top item is "~Properties" (id 1)
  Move(swp.x + 20, swp.y + swp.cy - 12);
  Press();
  Release();
  EXPECT_EQ(Count(WM_COMMAND, 1), 1);
  EXPECT_FALSE(WinIsWindowVisible(menu));

  ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, owner_, menu, 100, 100, 0, PU_MOUSEBUTTON1));
  Idle();
  Click(700, 500);
  EXPECT_FALSE(WinIsWindowVisible(menu));
  EXPECT_EQ(Count(WM_COMMAND, 1), 1);
  EXPECT_EQ(Count(WM_MENUEND, 10u), 2);
}

// A pop-up opened under the still pointer (as a press opens one): the move that its appearance gives the
// pointer does not arm a release, and a release of a button the menu was not opened for chooses nothing.
TEST_F(ControlsTest, PopupMenuReleaseChoosesOnlyAfterMovementAndWithItsButtons) {
  HWND menu = WinLoadMenu(owner_, 0, 10);
  ASSERT_NE(menu, NULLHANDLE);
  Move(200, 200);
  ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, owner_, menu, 200, 200, 1, PU_POSITIONONITEM | PU_MOUSEBUTTON1));
  Idle();
  POINTL at{200, 200};
  ASSERT_EQ(WinWindowFromPoint(HWND_DESKTOP, &at, TRUE), menu) << "the menu lies under the pointer";
  Release();  // the button that opened it, let go where it went down
  EXPECT_TRUE(WinIsWindowVisible(menu));
  Press(2);
  Release(2);  // not a button of this menu
  EXPECT_TRUE(WinIsWindowVisible(menu));
  EXPECT_EQ(Count(WM_COMMAND, 1), 0);
  Press();
  Release();
  EXPECT_EQ(Count(WM_COMMAND, 1), 1);
  EXPECT_FALSE(WinIsWindowVisible(menu));
}

TEST_F(ControlsTest, AcceleratorTranslation) {
  HACCEL h = WinLoadAccelTable(hab_, 0, 1);
  ASSERT_NE(h, (HACCEL)0);
  struct Case {
    USHORT fs, ch, vk;
    bool hit;
    USHORT cmd;
  } cases[] = {
      {KC_CHAR | KC_ALT, 'o', 0, true, 201},
      {KC_CHAR | KC_ALT, 'O', 0, true, 201},  // letters match either case with Alt
      {KC_CHAR, 'o', 0, false, 0},            // without Alt it is typing
      {KC_CHAR | KC_ALT | KC_KEYUP, 'o', 0, false, 0},
      {KC_VIRTUALKEY | KC_SHIFT, 0, VK_F5, true, 300},
      {KC_VIRTUALKEY, 0, VK_F5, false, 0},
  };
  for (const Case &c : cases) {
    QMSG q{};
    q.hwnd = owner_;
    q.msg = WM_CHAR;
    q.mp1 = MPFROMSHORT(c.fs);
    q.mp2 = MPFROM2SHORT(c.ch, c.vk);
    EXPECT_EQ(WinTranslateAccel(hab_, owner_, h, &q) != 0, c.hit) << c.ch << " " << c.vk;
    if (c.hit) {
      EXPECT_EQ(q.msg, (ULONG)WM_COMMAND);
      EXPECT_EQ(SHORT1FROMMP(q.mp1), c.cmd);
      EXPECT_EQ(SHORT1FROMMP(q.mp2), CMDSRC_ACCELERATOR);
    }
  }
  EXPECT_TRUE(WinDestroyAccelTable(h));
  QMSG q{};
  q.msg = WM_CHAR;
  q.mp1 = MPFROMSHORT(KC_CHAR | KC_ALT);
  q.mp2 = MPFROM2SHORT('o', 0);
  EXPECT_FALSE(WinTranslateAccel(hab_, owner_, h, &q));  // a destroyed table is refused
}

// ---- templates ---------------------------------------------------------------------------------------------
namespace {
const char kGood[] =
    "DIALOG \"T\", 5, 10, 10, 100, 60\n"
    "BEGIN\n"
    "  LTEXT \"Name:\", -1, 4, 40, 30, 8\n"
    "  ENTRYFIELD \"\", 10, 40, 40, 50, 8, ES_MARGIN | ES_UNREADABLE\n"
    "  CONTROL \"x\", 11, 4, 20, 40, 10, WC_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE\n"
    "  PRESPARAMS PP_FONTNAMESIZE, \"9.WarpSans\"\n"
    "  DEFPUSHBUTTON \"OK\", 1, 4, 2, 40, 14\n"
    "END\n";

HWND FromText(const std::string &s) {
  PDLGTEMPLATE t = PmctlMakeDlgTemplate(s.data(), (ULONG)s.size());
  if (!t) return 0;
  HWND h = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, t, nullptr);
  free(t);
  return h;
}
}  // namespace

TEST_F(ControlsTest, TemplateFromMemoryBuildsTheControls) {
  HWND d = FromText(kGood);
  ASSERT_NE(d, NULLHANDLE);
  char cls[8];
  WinQueryClassName(d, sizeof cls, cls);
  EXPECT_STREQ(cls, "#1");
  EXPECT_EQ(WinQueryWindowUShort(d, QWS_ID), 5);
  EXPECT_EQ(Text(d), "T");
  HWND ef = WinWindowFromID(d, 10);
  ASSERT_NE(ef, NULLHANDLE);
  EXPECT_TRUE(WinQueryWindowULong(ef, QWL_STYLE) & ES_UNREADABLE);
  char font[32] = {0};
  ULONG id = 0;
  WinQueryPresParam(WinWindowFromID(d, 11), PP_FONTNAMESIZE, 0, &id, sizeof font, font, QPF_NOINHERIT);
  EXPECT_STREQ(font, "9.WarpSans");
  EXPECT_TRUE(WinQueryWindowULong(WinWindowFromID(d, 1), QWL_STYLE) & BS_DEFAULT);
  EXPECT_TRUE(WinSetDlgItemShort(d, 10, (USHORT)-12, TRUE));
  SHORT v = 0;
  EXPECT_TRUE(WinQueryDlgItemShort(d, 10, &v, TRUE));
  EXPECT_EQ(v, -12);
  EXPECT_FALSE(WinQueryDlgItemShort(d, 10, &v, FALSE));  // negative is no unsigned number
  WinSetDlgItemText(d, 10, "12x");
  EXPECT_FALSE(WinQueryDlgItemShort(d, 10, &v, TRUE));
  WinDestroyWindow(d);
}

// ---- group boxes ---------------------------------------------------------------------------------------------
namespace {
const LONG kOwnerPaint = 0xff0000;

// The dialog's own painting: all red, so that what a group box leaves alone can be told apart.
MRESULT EXPENTRY RedDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    WinQueryWindowRect(hwnd, &r);
    WinFillRect(hps, &r, kOwnerPaint);
    WinEndPaint(hps);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

std::vector<LONG> ScreenPels(HWND hwnd) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  WinMapWindowPoints(hwnd, HWND_DESKTOP, reinterpret_cast<PPOINTL>(&r), 2);
  std::vector<LONG> v;
  for (LONG y = r.yBottom; y < r.yTop; ++y)
    for (LONG x = r.xLeft; x < r.xRight; ++x) v.push_back(Os2GfxQueryPel(x, y));
  return v;
}
}  // namespace

// A group box draws its frame and its text only: the controls inside show whether the template lists the
// box before them (above them in z-order) or after them, the pointer reaches them, and the rest of the
// inside keeps the owner's painting.
TEST_F(ControlsTest, GroupBoxLeavesItsInsideToTheOwnerAndTheControls) {
  const std::string head = "DIALOG \"G\", 6, 10, 10, 160, 90, FS_DLGBORDER, FCF_TITLEBAR | FCF_DLGBORDER\nBEGIN\n";
  const std::string box = "  GROUPBOX \"~Options\", 20, 4, 4, 150, 80\n";
  const std::string items =
      "  ENTRYFIELD \"abc\", 21, 12, 50, 80, 10\n"
      "  AUTOCHECKBOX \"~Check\", 22, 12, 30, 80, 10\n";
  auto open = [&](const std::string &body) {
    std::string t = head + body + "END\n";
    PDLGTEMPLATE tp = PmctlMakeDlgTemplate(t.data(), (ULONG)t.size());
    EXPECT_NE(tp, nullptr);
    HWND d = tp ? WinCreateDlg(HWND_DESKTOP, owner_, RedDlgProc, tp, nullptr) : 0;
    free(tp);
    EXPECT_NE(d, NULLHANDLE);
    WinShowWindow(d, TRUE);
    Idle();
    return d;
  };
  // the controls as they look without a group box
  HWND plain = open(items);
  std::vector<LONG> field = ScreenPels(WinWindowFromID(plain, 21));
  std::vector<LONG> check = ScreenPels(WinWindowFromID(plain, 22));
  WinDestroyWindow(plain);
  Idle();

  for (bool boxFirst : {true, false}) {
    SCOPED_TRACE(boxFirst ? "group box listed first" : "group box listed last");
    HWND d = open(boxFirst ? box + items : items + box);
    HWND gb = WinWindowFromID(d, 20), ef = WinWindowFromID(d, 21), cb = WinWindowFromID(d, 22);
    EXPECT_EQ(ScreenPels(ef), field);
    EXPECT_EQ(ScreenPels(cb), check);
    SWP g;
    ASSERT_TRUE(WinQueryWindowPos(gb, &g));
    POINTL inside{g.cx - 10, 10}, edge{0, g.cy / 3}, right{g.cx - 1, g.cy / 3};
    WinMapWindowPoints(gb, HWND_DESKTOP, &inside, 1);
    WinMapWindowPoints(gb, HWND_DESKTOP, &edge, 1);
    WinMapWindowPoints(gb, HWND_DESKTOP, &right, 1);
    EXPECT_EQ(Os2GfxQueryPel(inside.x, inside.y), kOwnerPaint);
    EXPECT_NE(Os2GfxQueryPel(edge.x, edge.y), kOwnerPaint);
    EXPECT_NE(Os2GfxQueryPel(right.x, right.y), kOwnerPaint);
    // the text: some pels darker than the box's background
    int dark = 0;
    for (LONG x = 6; x < 40; ++x)
      for (LONG y = g.cy - 12; y < g.cy; ++y) {
        POINTL p{x, y};
        WinMapWindowPoints(gb, HWND_DESKTOP, &p, 1);
        LONG c = Os2GfxQueryPel(p.x, p.y);
        dark += c != kOwnerPaint && ((c >> 16) & 0xff) < 0x60;
      }
    EXPECT_GT(dark, 5);
    // a click on the check box reaches it
    EXPECT_EQ(WinQueryButtonCheckstate(d, 22), 0u);
    ClickOn(cb);
    EXPECT_EQ(WinQueryButtonCheckstate(d, 22), 1u);
    // a new text keeps the inside as it was
    WinSetWindowText(gb, "A much longer caption");
    Idle();
    EXPECT_EQ(ScreenPels(ef), field);
    EXPECT_EQ(Os2GfxQueryPel(inside.x, inside.y), kOwnerPaint);
    WinDestroyWindow(d);
    Idle();
  }
}

TEST_F(ControlsTest, BadTemplatesCreateNothing) {
  const char *bad[] = {
      "",
      "DIALOG",
      "DIALOG \"unterminated, 1, 0, 0, 10, 10 BEGIN END",
      "DIALOG \"T\", 1, 0, 0, 10, 10 BEGIN LTEXT \"a\", 1, 0, 0, 5, 5, NO_SUCH_STYLE END",
      "DIALOG \"T\", 1, 0, 0, 10, 10 BEGIN CONTROL \"a\", 1, 0, 0, 5, 5, \"No.Such.Class\", 0 END",
      "DIALOG \"T\", 1, 0, 0, 10, 10 BEGIN WIDGET \"a\", 1, 0, 0, 5, 5 END",
      "DIALOG \"T\", 1, 0, 0, 99999999999999999999, 10 BEGIN END",
      "DIALOG \"T\", 1, 0, 0, 10, 10 BEGIN END trailing",
  };
  for (const char *b : bad) EXPECT_EQ(FromText(b), NULLHANDLE) << b;
  // every prefix of a good template either fails or builds a dialog; none crashes
  std::string good(kGood);
  for (size_t n = 0; n < good.size(); ++n) {
    HWND h = FromText(good.substr(0, n));
    if (h) WinDestroyWindow(h);
  }
  // random damage to a good template: never a crash, whatever comes of it
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    std::string t = good;
    for (int k = 0; k < 3; ++k) t[next() % t.size()] = (char)(next() >> 8);
    HWND h = FromText(t);
    if (h) WinDestroyWindow(h);
  }
  // a template larger than the bound is refused before it is copied
  EXPECT_EQ(PmctlMakeDlgTemplate("x", PMCTL_MAXTEMPLATE + 1), nullptr);
}

TEST_F(ControlsTest, TemplateNumbersBeyondSixtyFourBitsAreRefused) {
  // Sixteen hexadecimal digits are allowed; those that do not fit a signed 64-bit number fail the template.
  const char *kStyle = "DIALOG \"T\", 5, 10, 10, 100, 60\nBEGIN\n  ENTRYFIELD \"\", 10, 4, 4, 50, 8, %s\nEND\n";
  const struct {
    const char *number;
    bool accepted;
  } cases[] = {{"0x7FFFFFFFFFFFFFFF", true},
               {"0x8000000000000000", false},
               {"0xFFFFFFFFFFFFFFFF", false},
               {"-0x8000000000000000", true},
               {"0x10000000000000000", false}};
  for (const auto &c : cases) {
    char text[256];
    snprintf(text, sizeof text, kStyle, c.number);
    HWND d = FromText(text);
    EXPECT_EQ(d != NULLHANDLE, c.accepted) << c.number;
    if (d) WinDestroyWindow(d);
  }
}

TEST_F(ControlsTest, StaleHandlesAreRefused) {
  HWND d = FromText(kGood);
  ASSERT_NE(d, NULLHANDLE);
  HWND ef = WinWindowFromID(d, 10);
  WinDestroyWindow(d);
  EXPECT_EQ(WinProcessDlg(d), (ULONG)DID_ERROR);
  EXPECT_FALSE(WinDismissDlg(d, 1));
  EXPECT_EQ(WinSendDlgItemMsg(d, 10, EM_QUERYCHANGED, 0, 0), (MRESULT)0);
  EXPECT_FALSE(WinSetDlgItemText(d, 10, "x"));
  EXPECT_EQ(WinSendMsg(ef, EM_QUERYSEL, 0, 0), (MRESULT)0);
  EXPECT_FALSE(WinPopupMenu(owner_, owner_, ef, 0, 0, 0, 0));
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, 4242, nullptr), (ULONG)DID_ERROR);
}
