// Windows: the tree, words, text, destruction, refused handles, painting and exposure of moved windows.
#include "wmtest.h"

#include <cstring>

#include "pmwinint.h"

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

HWND Make(HWND parent, LONG x, LONG y, LONG cx, LONG cy, ULONG id = 1, ULONG style = WS_VISIBLE) {
  return WinCreateWindow(parent, "Rec", "", style, x, y, cx, cy, 0, HWND_TOP, id, nullptr, nullptr);
}

// Paints every window that uses it with the colour kept in its first window word.
MRESULT PaintWithColour(HWND hwnd, ULONG msg, MPARAM, MPARAM, bool *h) {
  if (msg != WM_PAINT) return nullptr;
  *h = true;
  RECTL r;
  HPS hps = WinBeginPaint(hwnd, 0, &r);
  WinQueryWindowRect(hwnd, &r);
  WinFillRect(hps, &r, (LONG)WinQueryWindowULong(hwnd, 0));
  WinEndPaint(hps);
  return nullptr;
}

}  // namespace

TEST(WinWindow, TreeQueriesMappingAndHitTesting) {
  Main m;
  HWND top = Make(HWND_DESKTOP, 10, 20, 200, 100, 7);
  HWND child = Make(top, 5, 5, 50, 40, 11);
  HWND hidden = Make(top, 100, 5, 50, 40, 12, 0);
  ASSERT_TRUE(top && child && hidden);
  EXPECT_EQ(WinQueryWindow(child, QW_PARENT), top);
  EXPECT_EQ(WinWindowFromID(top, 11), child);
  EXPECT_EQ(WinWindowFromID(top, 99), 0u);
  EXPECT_EQ(WinQueryWindow(top, QW_TOP), hidden);  // created last, so topmost
  EXPECT_EQ(WinQueryWindow(hidden, QW_NEXT), child);
  POINTL p = {0, 0};
  ASSERT_TRUE(WinMapWindowPoints(child, HWND_DESKTOP, &p, 1));
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 25);
  POINTL in = {20, 30}, inHidden = {120, 30}, out = {300, 200};
  EXPECT_EQ(WinWindowFromPoint(HWND_DESKTOP, &in, TRUE), child);
  EXPECT_EQ(WinWindowFromPoint(HWND_DESKTOP, &in, FALSE), top);
  EXPECT_EQ(WinWindowFromPoint(HWND_DESKTOP, &inHidden, TRUE), top);  // hidden windows are not hit
  EXPECT_EQ(WinWindowFromPoint(HWND_DESKTOP, &out, TRUE), WinQueryDesktopWindow(m.hab, 0));
  char cls[10];
  EXPECT_EQ(WinQueryClassName(child, sizeof(cls), cls), 3);
  EXPECT_STREQ(cls, "Rec");
  EXPECT_TRUE(WinIsWindowVisible(child));
  EXPECT_FALSE(WinIsWindowVisible(hidden));
  WinShowWindow(top, FALSE);
  EXPECT_FALSE(WinIsWindowVisible(child));  // a hidden parent hides its children
  WinDestroyWindow(top);
}

TEST(WinWindow, WindowWordsReservedWordsAndSubclassing) {
  Main m;
  HWND w = Make(HWND_OBJECT, 0, 0, 0, 0, 33, 0);
  int anchor = 0;
  EXPECT_TRUE(WinSetWindowPtr(w, QWL_USER, &anchor));
  EXPECT_EQ(WinQueryWindowPtr(w, QWL_USER), &anchor);
  EXPECT_TRUE(WinSetWindowULong(w, 12, 0xdeadbeef));
  EXPECT_EQ(WinQueryWindowULong(w, 12), 0xdeadbeefu);
  // The class has 16 bytes: offset 13 would run past them.
  EXPECT_FALSE(WinSetWindowULong(w, 13, 1));
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(m.hab)), PMERR_PARAMETER_OUT_OF_RANGE);
  EXPECT_FALSE(WinSetWindowULong(w, -100, 1));
  EXPECT_EQ(WinQueryWindowUShort(w, QWS_ID), 33);
  EXPECT_EQ(WinQueryWindowULong(w, QWL_HMQ), m.hmq);
  static std::atomic<int> subclassed{0};
  static PFNWP old;
  old = WinSubclassWindow(w, [](HWND h, ULONG msg, MPARAM a, MPARAM b) -> MRESULT {
    if (msg == WM_USER + 5) subclassed++;
    return old(h, msg, a, b);
  });
  EXPECT_EQ(old, (PFNWP)RecProc);
  EXPECT_NE(WinQueryWindowPtr(w, QWP_PFNWP), (PVOID)RecProc);
  WinSendMsg(w, WM_USER + 5, 0, 0);
  EXPECT_EQ(subclassed.load(), 1);
  EXPECT_EQ(Recorder::Get().Of(w, WM_USER + 5).size(), 1u);  // passed on to the class procedure
  WinDestroyWindow(w);
}

TEST(WinWindow, OwnerChainsCannotCloseIntoALoop) {
  Main m;
  HWND a = Make(HWND_OBJECT, 0, 0, 0, 0, 1, 0);
  HWND b = Make(HWND_OBJECT, 0, 0, 0, 0, 2, 0);
  ASSERT_TRUE(WinSetOwner(b, a));
  EXPECT_FALSE(WinSetOwner(a, b));
  EXPECT_FALSE(WinSetOwner(a, a));
  // Unhandled keys travel up the owner chain and stop at its end.
  WinSendMsg(b, WM_CHAR, 0, 0);
  EXPECT_EQ(Recorder::Get().Of(a, WM_CHAR).size(), 1u);
  WinDestroyWindow(b);
  WinDestroyWindow(a);
}

TEST(WinWindow, TextGoesThroughWindowParameters) {
  Main m;
  HWND w = WinCreateWindow(HWND_OBJECT, "Rec", "first", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  char buf[4];
  EXPECT_EQ(WinQueryWindowText(w, sizeof(buf), buf), 3);  // cut to the buffer, terminated
  EXPECT_STREQ(buf, "fir");
  EXPECT_TRUE(WinSetWindowText(w, "second"));
  EXPECT_EQ(WinQueryWindowTextLength(w), 6);
  EXPECT_EQ(Recorder::Get().Of(w, WM_SETWINDOWPARAMS).size(), 1u);
  WinDestroyWindow(w);
}

TEST(WinWindow, DestroyReachesTheTreeAndOwnedWindowsThenEveryCallRefusesTheHandle) {
  Main m;
  HWND top = Make(HWND_DESKTOP, 0, 0, 50, 50);
  HWND child = Make(top, 0, 0, 10, 10);
  HWND owned = WinCreateWindow(HWND_DESKTOP, "Rec", "", 0, 0, 0, 5, 5, top, HWND_TOP, 2, nullptr, nullptr);
  ASSERT_TRUE(WinDestroyWindow(top));
  for (HWND h : {top, child, owned}) EXPECT_EQ(Recorder::Get().Of(h, WM_DESTROY).size(), 1u);
  auto deadHandles = {top, child, owned, (HWND)(top ^ 0x00010000u), (HWND)0x7f000123u, (HWND)0x00ff0010u};
  for (HWND h : deadHandles) {
    EXPECT_FALSE(WinPostMsg(h, WM_USER, 0, 0));
    ExpectEveryCallRefuses(m.hab, h);
    EXPECT_EQ(ERRORIDERROR(WinGetLastError(m.hab)), PMERR_INVALID_HWND);
  }
}

TEST(WinWindow, DestroyFromAnotherThreadIsCarriedOutByTheOwner) {
  UiThread ui;
  HWND w = ui.Run([] { return Make(HWND_OBJECT, 0, 0, 0, 0, 1, 0); });
  ASSERT_TRUE(WinDestroyWindow(w));
  EXPECT_FALSE(WinIsWindow(0, w));
  auto d = Recorder::Get().Of(w, WM_DESTROY);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].tid, (TID)std::hash<std::thread::id>()(std::this_thread::get_id()));
}

TEST(WinPaint, ShowingInvalidatesAndBeginPaintValidates) {
  Main m;
  HWND w = Make(HWND_DESKTOP, 10, 10, 40, 30, 1, 0);
  RECTL r;
  EXPECT_FALSE(WinQueryUpdateRect(w, &r));
  WinShowWindow(w, TRUE);
  ASSERT_TRUE(WinQueryUpdateRect(w, &r));
  EXPECT_EQ(r.xRight, 40);
  EXPECT_EQ(r.yTop, 30);
  ASSERT_TRUE(PumpUntil(m.hab, [&] { return !Recorder::Get().Of(w, WM_PAINT).empty(); }));
  EXPECT_FALSE(WinQueryUpdateRect(w, &r));  // the default paint handling validated it
  RECTL part = {5, 5, 10, 10};
  WinInvalidateRect(w, &part, FALSE);
  ASSERT_TRUE(WinQueryUpdateRect(w, &r));
  EXPECT_TRUE(WinEqualRect(m.hab, &r, &part));
  WinDestroyWindow(w);
}

// Moving a window carries its pixels along (no repaint of it) and lets the window beneath repaint what
// the move uncovered.
TEST(WinPaint, MovingAWindowMovesItsPixelsAndExposesWhatLayBeneath) {
  Main m;
  HWND below = Make(HWND_DESKTOP, 0, 0, 320, 240, 1, 0);
  HWND above = Make(HWND_DESKTOP, 10, 10, 40, 40, 2, 0);
  WinSetWindowULong(below, 0, CLR_RED);
  WinSetWindowULong(above, 0, CLR_BLUE);
  Recorder::Get().SetHandler(below, PaintWithColour);
  Recorder::Get().SetHandler(above, PaintWithColour);
  WinShowWindow(below, TRUE);
  WinShowWindow(above, TRUE);
  WinSetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
  PumpAll(m.hab);
  ASSERT_EQ(Os2GfxQueryPel(20, 20), 0x0000ff);
  ASSERT_EQ(Os2GfxQueryPel(200, 200), 0xff0000);
  size_t abovePaints = Recorder::Get().Of(above, WM_PAINT).size();
  size_t belowPaints = Recorder::Get().Of(below, WM_PAINT).size();
  ASSERT_TRUE(WinSetWindowPos(above, 0, 150, 100, 0, 0, SWP_MOVE));
  // Before anyone paints: the pixels are already at the new place.
  EXPECT_EQ(Os2GfxQueryPel(160, 110), 0x0000ff);
  RECTL upd;
  ASSERT_TRUE(WinQueryUpdateRect(below, &upd));
  EXPECT_EQ(upd.xLeft, 10);
  EXPECT_EQ(upd.yBottom, 10);
  EXPECT_EQ(upd.xRight, 50);
  EXPECT_EQ(upd.yTop, 50);
  EXPECT_FALSE(WinQueryUpdateRect(above, &upd));
  PumpAll(m.hab);
  EXPECT_EQ(Os2GfxQueryPel(20, 20), 0xff0000);
  EXPECT_EQ(Recorder::Get().Of(above, WM_PAINT).size(), abovePaints);
  EXPECT_EQ(Recorder::Get().Of(below, WM_PAINT).size(), belowPaints + 1);
  // Position notifications went out by send.
  auto changed = Recorder::Get().Of(above, WM_WINDOWPOSCHANGED);
  ASSERT_FALSE(changed.empty());
  // Hiding the window exposes it fully; destroying the lower one shows the desktop there.
  WinShowWindow(above, FALSE);
  PumpAll(m.hab);
  EXPECT_EQ(Os2GfxQueryPel(160, 110), 0xff0000);
  WinDestroyWindow(above);
  WinDestroyWindow(below);
  // The desktop's own thread fills the background there when it takes its WM_PAINT.
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_EQ(Os2GfxQueryPel(20, 20), WinQuerySysColor(HWND_DESKTOP, SYSCLR_BACKGROUND, 0));
}

TEST(WinPaint, SiblingsAboveAndChildrenClipThePaintArea) {
  Main m;
  HWND parent = Make(HWND_DESKTOP, 0, 0, 100, 100, 1, WS_VISIBLE | WS_CLIPCHILDREN);
  HWND child = Make(parent, 0, 0, 20, 20, 2);
  HWND cover = Make(HWND_DESKTOP, 50, 50, 100, 100, 3);
  PumpAll(m.hab);
  WinInvalidateRect(parent, nullptr, FALSE);
  RECTL r;
  ASSERT_TRUE(WinQueryUpdateRect(parent, &r));
  EXPECT_FALSE(WinQueryUpdateRect(child, &r));  // clip-children parent: the child is left alone
  WinInvalidateRect(parent, nullptr, TRUE);
  EXPECT_TRUE(WinQueryUpdateRect(child, &r));
  PumpAll(m.hab);
  // What the covering sibling hides is not invalid in the window beneath.
  RECTL hidden = {60, 60, 90, 90};
  WinInvalidateRect(parent, &hidden, FALSE);
  EXPECT_FALSE(WinQueryUpdateRect(parent, &r));
  WinDestroyWindow(cover);
  WinDestroyWindow(parent);
}

TEST(WinPaint, VisiblePartsLayoutGenerationAndTopLevelList) {
  Main m;
  HWND a = Make(HWND_DESKTOP, 0, 0, 100, 100, 1);
  HWND b = Make(HWND_DESKTOP, 50, 0, 100, 100, 2);
  std::vector<RECTL> vis;
  ASSERT_TRUE(pmwin::VisibleRects(a, false, &vis));
  long area = 0;
  for (const RECTL &r : vis) area += (r.xRight - r.xLeft) * (r.yTop - r.yBottom);
  EXPECT_EQ(area, 50 * 100);  // b covers the right half
  auto tops = pmwin::TopLevelWindows();
  ASSERT_GE(tops.size(), 2u);
  EXPECT_EQ(tops[0], b);
  uint64_t gen = pmwin::LayoutGeneration();
  WinSetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
  EXPECT_GT(pmwin::LayoutGeneration(), gen);
  EXPECT_EQ(pmwin::TopLevelWindows()[0], a);
  ASSERT_TRUE(pmwin::VisibleRects(a, false, &vis));
  ASSERT_EQ(vis.size(), 1u);
  EXPECT_EQ(vis[0].xRight, 100);
  RECTL sr;
  ASSERT_TRUE(pmwin::WindowScreenRect(b, &sr));
  EXPECT_EQ(sr.xLeft, 50);
  WinDestroyWindow(a);
  WinDestroyWindow(b);
  EXPECT_FALSE(pmwin::VisibleRects(a, false, &vis));
}
