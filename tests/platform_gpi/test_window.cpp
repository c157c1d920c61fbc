// Window presentation spaces on a running workstation: drawing is clipped to the visible parts of the
// window, and moving a window moves its pixels on the screen.
#include <gtest/gtest.h>
#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

namespace {

// Paints the window in the colour kept in its window words... simply: a fixed colour per class.
MRESULT EXPENTRY BluePaint(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    WinFillRect(hps, &r, 0x0000FF);
    WinEndPaint(hps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int g_realize = 0, g_syscolor = 0;

MRESULT EXPENTRY Quiet(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_REALIZEPALETTE) ++g_realize;
  if (msg == WM_SYSCOLORCHANGE) ++g_syscolor;
  if (msg == WM_PAINT) {
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    WinEndPaint(hps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class WindowPS : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", "200x150x32"));
    ASSERT_TRUE(Os2EmuStart());
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_TRUE(WinRegisterClass(hab_, "GpiTestBlue", BluePaint, 0, 0));
    ASSERT_TRUE(WinRegisterClass(hab_, "GpiTestQuiet", Quiet, 0, 0));
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    Os2EmuStop();
    Os2EmuSetConfig("OS2_SCREEN", nullptr);
  }
  void Pump() {
    QMSG q;
    for (int i = 0; i < 50; ++i) {
      while (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab_, &q);
      if (Os2EmuWaitIdle(20, 0)) {
        if (!WinPeekMsg(hab_, &q, 0, 0, 0, PM_NOREMOVE)) return;
      }
    }
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

TEST_F(WindowPS, DrawingIsClippedToTheVisibleParts) {
  HWND lower = WinCreateWindow(HWND_DESKTOP, "GpiTestQuiet", "", WS_VISIBLE, 10, 10, 100, 80, 0, HWND_TOP, 1,
                               nullptr, nullptr);
  HWND upper = WinCreateWindow(HWND_DESKTOP, "GpiTestBlue", "", WS_VISIBLE, 60, 40, 100, 80, 0, HWND_TOP, 2,
                               nullptr, nullptr);
  ASSERT_NE(lower, 0u);
  ASSERT_NE(upper, 0u);
  Pump();
  LONG background = Os2GfxQueryPel(5, 5);
  EXPECT_EQ(Os2GfxQueryPel(100, 100), 0x0000FF) << "the upper window painted itself";

  HPS hps = WinGetPS(lower);
  ASSERT_NE(hps, 0u);
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  RECTL all{-50, -50, 500, 500};  // larger than the window: clipped to it
  ASSERT_TRUE(WinFillRect(hps, &all, 0xFF0000));
  WinReleasePS(hps);
  EXPECT_EQ(Os2GfxQueryPel(10, 10), 0xFF0000) << "window origin is its lower-left corner";
  EXPECT_EQ(Os2GfxQueryPel(109, 89), 0x0000FF) << "covered by the upper window";
  EXPECT_EQ(Os2GfxQueryPel(59, 89), 0xFF0000);
  EXPECT_EQ(Os2GfxQueryPel(109, 39), 0xFF0000);
  EXPECT_EQ(Os2GfxQueryPel(9, 9), background) << "outside the window";
  EXPECT_EQ(Os2GfxQueryPel(110, 30), background);

  // Moving the upper window moves its pixels and exposes the lower window, which repaints nothing here
  // (so the exposed part keeps what the move left: not blue any more where nothing covers it).
  ASSERT_TRUE(WinSetWindowPos(upper, 0, 90, 60, 0, 0, SWP_MOVE));
  Pump();
  EXPECT_EQ(Os2GfxQueryPel(185, 135), 0x0000FF);
  EXPECT_EQ(Os2GfxQueryPel(90, 60), 0x0000FF);
  WinDestroyWindow(upper);
  WinDestroyWindow(lower);
}

TEST_F(WindowPS, ScreenPSOfAStartedWorkstationSeesItsScreen) {
  HPS ps = WinGetScreenPS(HWND_DESKTOP);
  ASSERT_NE(ps, 0u);
  HDC dc = GpiQueryDevice(ps);
  EXPECT_NE(dc, 0u);
  LONG caps[2] = {};
  ASSERT_TRUE(DevQueryCaps(dc, CAPS_WIDTH, 1, &caps[0]));
  ASSERT_TRUE(DevQueryCaps(dc, CAPS_HEIGHT, 1, &caps[1]));
  EXPECT_EQ(caps[0], 200);
  EXPECT_EQ(caps[1], 150);
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 200);
  WinReleasePS(ps);
}

// A long-lived presentation space on the window's device context follows the window when it moves.
TEST_F(WindowPS, WindowDeviceContextPSFollowsMovesAndStacking) {
  HWND w = WinCreateWindow(HWND_DESKTOP, "GpiTestQuiet", "", WS_VISIBLE, 10, 10, 40, 30, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  ASSERT_NE(w, 0u);
  HDC hdc = WinOpenWindowDC(w);
  ASSERT_NE(hdc, 0u);
  EXPECT_EQ(WinOpenWindowDC(w), hdc) << "one device context per window";
  SIZEL zero{0, 0};
  HPS hps = GpiCreatePS(hab_, hdc, &zero, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(hps, 0u);
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  Pump();
  RECTL r{0, 0, 40, 30};
  ASSERT_TRUE(WinFillRect(hps, &r, 0x00FF00));
  EXPECT_EQ(Os2GfxQueryPel(10, 10), 0x00FF00);
  ASSERT_TRUE(WinSetWindowPos(w, 0, 100, 80, 0, 0, SWP_MOVE));
  Pump();
  ASSERT_TRUE(WinFillRect(hps, &r, 0xFF00FF));
  EXPECT_EQ(Os2GfxQueryPel(100, 80), 0xFF00FF) << "the PS re-reads the window's place after a move";
  EXPECT_EQ(Os2GfxQueryPel(139, 109), 0xFF00FF);
  EXPECT_NE(Os2GfxQueryPel(10, 10), 0xFF00FF);
  // A window put above it clips it from then on.
  HWND top = WinCreateWindow(HWND_DESKTOP, "GpiTestBlue", "", WS_VISIBLE, 120, 90, 50, 50, 0, HWND_TOP, 2, nullptr,
                             nullptr);
  Pump();
  ASSERT_TRUE(WinFillRect(hps, &r, 0x00FFFF));
  EXPECT_EQ(Os2GfxQueryPel(100, 80), 0x00FFFF);
  EXPECT_EQ(Os2GfxQueryPel(130, 100), 0x0000FF) << "covered by the window above";
  EXPECT_TRUE(GpiDestroyPS(hps));
  WinDestroyWindow(top);
  WinDestroyWindow(w);
}

TEST_F(WindowPS, ColourChangesAreAnnouncedToTopLevelWindows) {
  HWND w = WinCreateWindow(HWND_DESKTOP, "GpiTestQuiet", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  ASSERT_NE(w, 0u);
  Pump();
  g_realize = g_syscolor = 0;
  ULONG c = 0x102030;
  EXPECT_FALSE(Os2GfxSetPaletteEntries(0, 1, &c)) << "a 32-bit screen has no palette";
  LONG colors[2] = {SYSCLR_WINDOW, 0x00EEEEEE};
  ASSERT_TRUE(WinSetSysColors(HWND_DESKTOP, 0, LCOLF_INDRGB, 0, 2, colors));
  Pump();
  EXPECT_EQ(g_syscolor, 1);
  EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOW, 0), 0x00EEEEEE);
  LONG white[2] = {SYSCLR_WINDOW, 0x00FFFFFF};
  WinSetSysColors(HWND_DESKTOP, 0, LCOLF_INDRGB, 0, 2, white);
  WinDestroyWindow(w);
}

TEST(WindowPalette, APaletteChangeIsAnnouncedWithRealizePalette) {
  ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", "64x48x8"));
  ASSERT_TRUE(Os2EmuStart());
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinRegisterClass(hab, "GpiTestQuiet8", Quiet, 0, 0);
  HWND w = WinCreateWindow(HWND_DESKTOP, "GpiTestQuiet8", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  ASSERT_NE(w, 0u);
  g_realize = 0;
  ULONG c[2] = {0x102030, 0x405060};
  ASSERT_TRUE(Os2GfxSetPaletteEntries(200, 2, c));
  EXPECT_FALSE(Os2GfxSetPaletteEntries(255, 2, c)) << "past the end of the palette";
  QMSG q;
  for (int i = 0; i < 100 && !g_realize; ++i) {
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
    Os2EmuWaitIdle(10, 0);
  }
  EXPECT_EQ(g_realize, 1);
  LONG table[256];
  HPS ps = WinGetScreenPS(HWND_DESKTOP);
  EXPECT_EQ(GpiQueryRealColors(ps, 0, 0, 256, table), 256);
  EXPECT_EQ(table[201], 0x405060);
  WinReleasePS(ps);
  WinDestroyWindow(w);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  Os2EmuStop();
  Os2EmuSetConfig("OS2_SCREEN", nullptr);
}

TEST_F(WindowPS, PresentationParametersAreInheritedFromTheParent) {
  HWND parent = WinCreateWindow(HWND_DESKTOP, "GpiTestQuiet", "", WS_VISIBLE, 0, 0, 100, 100, 0, HWND_TOP, 1,
                                nullptr, nullptr);
  HWND child =
      WinCreateWindow(parent, "GpiTestQuiet", "", WS_VISIBLE, 5, 5, 20, 20, parent, HWND_TOP, 2, nullptr, nullptr);
  ASSERT_NE(child, 0u);
  const char font[] = "9.WarpSans";
  ASSERT_TRUE(WinSetPresParam(parent, PP_FONTNAMESIZE, sizeof font, (PVOID)font));
  char buf[32] = {};
  ULONG id = 0;
  EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, 0), sizeof font);
  EXPECT_STREQ(buf, "9.WarpSans");
  EXPECT_EQ(id, static_cast<ULONG>(PP_FONTNAMESIZE));
  EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, QPF_NOINHERIT), 0u);
  // The child's own value wins; a short buffer gets the start of it; an index colour is given as RGB.
  const char own[] = "8.Helv";
  ASSERT_TRUE(WinSetPresParam(child, PP_FONTNAMESIZE, sizeof own, (PVOID)own));
  char two[2] = {};
  EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, nullptr, sizeof two, two, 0), 2u);
  EXPECT_EQ(two[0], '8');
  LONG index = CLR_RED;
  ASSERT_TRUE(WinSetPresParam(child, PP_BACKGROUNDCOLORINDEX, sizeof index, &index));
  ULONG rgb = 0;
  EXPECT_EQ(WinQueryPresParam(child, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, &id, sizeof rgb, &rgb,
                              QPF_ID2COLORINDEX),
            4u);
  EXPECT_EQ(id, static_cast<ULONG>(PP_BACKGROUNDCOLORINDEX));
  EXPECT_EQ(rgb, 0xFF0000u);
  WinDestroyWindow(child);
  EXPECT_FALSE(WinSetPresParam(child, PP_FONTNAMESIZE, sizeof own, (PVOID)own)) << "a destroyed window";
  EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, 0), 0u);
  WinDestroyWindow(parent);
}

TEST_F(WindowPS, APresentationSpaceOfADestroyedWindowDrawsNothing) {
  HWND w = WinCreateWindow(HWND_DESKTOP, "GpiTestQuiet", "", WS_VISIBLE, 20, 20, 30, 30, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  Pump();
  HPS hps = WinGetPS(w);
  ASSERT_NE(hps, 0u);
  WinDestroyWindow(w);
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  RECTL r{0, 0, 30, 30};
  EXPECT_FALSE(WinFillRect(hps, &r, 0x123456));
  WinReleasePS(hps);
  Pump();
  EXPECT_NE(Os2GfxQueryPel(25, 25), 0x123456);
}

}  // namespace
