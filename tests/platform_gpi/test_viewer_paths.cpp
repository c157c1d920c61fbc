// The paths an off-screen framebuffer bitmap takes: bits drawn through a colour table, fills by index,
// copies that overlap within the bitmap, and the bitmap painted onto a screen of another format.
#include "gpi_fixture.h"

namespace {

class Offscreen : public ScreenTest {
protected:
  void Open(LONG cx, LONG cy, USHORT bits, ULONG screenBits = 32) {
    StartScreen(64, 64, screenBits);
    hdc_ = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL zero{0, 0};
    hps_ = GpiCreatePS(0, hdc_, &zero, PU_PELS | GPIA_ASSOC);
    BITMAPINFOHEADER2 h{};
    h.cbFix = 16;  // the short form of the large header
    h.cx = static_cast<ULONG>(cx);
    h.cy = static_cast<ULONG>(cy);
    h.cPlanes = 1;
    h.cBitCount = bits;
    hbm_ = GpiCreateBitmap(hps_, &h, 0, nullptr, nullptr);
    ASSERT_NE(hbm_, 0u);
    ASSERT_EQ(GpiSetBitmap(hps_, hbm_), 0u);
  }
  void TearDown() override {
    GpiDeleteBitmap(hbm_);  // still selected: taken out and deleted
    GpiDestroyPS(hps_);
    DevCloseDC(hdc_);
    ScreenTest::TearDown();
  }
  HDC hdc_ = 0;
  HPS hps_ = 0;
  HBITMAP hbm_ = 0;
};

// The 16-colour table of the small families, in the order the viewer defines it.
const LONG kTiny[16] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF,
                        0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC};

TEST_F(Offscreen, IndexFillsAndTableBitsAgreeOnAnEightBitBitmap) {
  Open(8, 4, 8);
  ASSERT_TRUE(GpiCreateLogColorTable(hps_, LCOL_RESET, LCOLF_CONSECRGB, 0, 16, const_cast<PLONG>(kTiny)));
  // Row of indices 0..7 through the same table, drawn as the bottom scan line.
  struct {
    BITMAPINFOHEADER2 h;
    RGB2 table[256];
  } bi{};
  bi.h.cbFix = sizeof(BITMAPINFOHEADER2);
  bi.h.cx = 8;
  bi.h.cy = 1;
  bi.h.cPlanes = 1;
  bi.h.cBitCount = 8;
  for (int i = 0; i < 16; ++i) bi.table[i] = RGB2{BYTE(kTiny[i]), BYTE(kTiny[i] >> 8), BYTE(kTiny[i] >> 16), 0};
  BYTE row[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  POINTL pts[3] = {{0, 0}, {8, 1}, {0, 0}};
  EXPECT_EQ(GpiDrawBits(hps_, row, reinterpret_cast<PBITMAPINFO2>(&bi), 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  // A fill with index 5 on the next scan line.
  GpiSetColor(hps_, 5);
  POINTL a{0, 1}, b{7, 1};
  GpiMove(hps_, &a);
  GpiBox(hps_, DRO_FILL, &b, 0, 0);
  struct {
    BITMAPINFOHEADER2 h;
    RGB2 table[256];
  } out{};
  out.h.cbFix = sizeof(BITMAPINFOHEADER2);
  out.h.cPlanes = 1;
  out.h.cBitCount = 8;
  BYTE bits[8 * 4] = {};
  ASSERT_EQ(GpiQueryBitmapBits(hps_, 0, 2, bits, reinterpret_cast<PBITMAPINFO2>(&out)), 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bits[i], i) << "indices stay what they were drawn as";
  for (int i = 8; i < 16; ++i) EXPECT_EQ(bits[i], 5);
  EXPECT_EQ(out.table[2].bRed, 0xFF);
  EXPECT_EQ(out.table[2].bBlue, 0x00);
  // The same bitmap painted on the 32-bit screen shows the table's colours.
  HPS screen = WinGetScreenPS(HWND_DESKTOP);
  POINTL to[3] = {{10, 10}, {18, 12}, {0, 0}};
  EXPECT_EQ(GpiBitBlt(screen, hps_, 3, to, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  WinReleasePS(screen);
  EXPECT_EQ(Os2GfxQueryPel(12, 10), 0xFF0000);
  EXPECT_EQ(Os2GfxQueryPel(17, 10), 0xFFFFFF);
  EXPECT_EQ(Os2GfxQueryPel(12, 11), 0x00FFFF);
}

TEST_F(Offscreen, OverlappingCopiesWithinTheBitmapKeepTheirSource) {
  Open(16, 16, 24);
  ASSERT_TRUE(GpiCreateLogColorTable(hps_, 0, LCOLF_RGB, 0, 0, nullptr));
  // A gradient so that every pel is distinct.
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x) {
      GpiSetColor(hps_, (x << 16) | (y << 8) | 0x40);
      POINTL p{x, y};
      GpiSetPel(hps_, &p);
    }
  struct Case {
    LONG dx, dy;
  } moves[] = {{3, 2}, {-2, -3}, {3, 0}, {0, -3}, {-1, 3}};
  for (const Case &m : moves) {
    std::vector<LONG> before(256);
    for (LONG i = 0; i < 256; ++i) {
      POINTL p{i % 16, i / 16};
      before[static_cast<size_t>(i)] = GpiQueryPel(hps_, &p);
    }
    // Copy the 10 x 10 area at (3, 3) by (dx, dy), as CopyRect does.
    POINTL pts[3] = {{3 + m.dx, 3 + m.dy}, {13 + m.dx, 13 + m.dy}, {3, 3}};
    ASSERT_EQ(GpiBitBlt(hps_, hps_, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
    for (LONG y = 0; y < 10; ++y)
      for (LONG x = 0; x < 10; ++x) {
        POINTL p{3 + m.dx + x, 3 + m.dy + y};
        EXPECT_EQ(GpiQueryPel(hps_, &p), before[static_cast<size_t>((3 + y) * 16 + 3 + x)])
            << m.dx << "," << m.dy << " at " << x << "," << y;
      }
  }
}

TEST_F(Offscreen, MonochromeBitmapsDrawInForegroundAndBackground) {
  Open(8, 8, 32);
  ASSERT_TRUE(GpiCreateLogColorTable(hps_, 0, LCOLF_RGB, 0, 0, nullptr));
  BITMAPINFOHEADER2 h{};
  h.cbFix = sizeof h;
  h.cx = 2;
  h.cy = 1;
  h.cPlanes = 1;
  h.cBitCount = 1;
  struct {
    BITMAPINFOHEADER2 h;
    RGB2 t[2];
  } init{};
  init.h = h;
  init.t[1] = RGB2{0xFF, 0xFF, 0xFF, 0};
  BYTE bits[4] = {0x80, 0, 0, 0};  // pel 0 set, pel 1 clear
  HBITMAP mono = GpiCreateBitmap(hps_, &h, CBM_INIT, bits, reinterpret_cast<PBITMAPINFO2>(&init));
  ASSERT_NE(mono, 0u);
  POINTL at{3, 3};
  ASSERT_TRUE(WinDrawBitmap(hps_, mono, nullptr, &at, 0x0000FF, 0x00FF00, DBM_NORMAL));
  POINTL p0{3, 3}, p1{4, 3}, p2{5, 3};
  EXPECT_EQ(GpiQueryPel(hps_, &p0), 0x0000FF);
  EXPECT_EQ(GpiQueryPel(hps_, &p1), 0x00FF00);
  EXPECT_EQ(GpiQueryPel(hps_, &p2), 0);
  // Stretched into a 4 x 2 rectangle.
  RECTL dst{0, 5, 4, 7};
  ASSERT_TRUE(WinDrawBitmap(hps_, mono, nullptr, reinterpret_cast<PPOINTL>(&dst), 0xFF0000, 0x000000, DBM_STRETCH));
  POINTL s0{1, 6}, s1{2, 5};
  EXPECT_EQ(GpiQueryPel(hps_, &s0), 0xFF0000);
  EXPECT_EQ(GpiQueryPel(hps_, &s1), 0x000000);
  GpiDeleteBitmap(mono);
}

// A program that writes the pels itself: what it writes is what GPI reads and paints, and a screen copy
// into the bitmap lands in the memory at once instead of being deferred.
TEST_F(Offscreen, DirectMemoryIsTheBitmapsOwnPels) {
  Open(5, 3, 24, 24);
  ASSERT_TRUE(GpiCreateLogColorTable(hps_, 0, LCOLF_RGB, 0, 0, nullptr));
  OS2BITMAPMEMORY m{};
  EXPECT_FALSE(Os2GfxAccessBitmap(0, &m));
  ASSERT_TRUE(Os2GfxAccessBitmap(hbm_, &m));
  EXPECT_EQ(m.cx, 5);
  EXPECT_EQ(m.cy, 3);
  EXPECT_EQ(m.cBitCount, 24u);
  EXPECT_EQ(m.cbStride, 16);  // 15 bytes padded to 4
  // Pel (4, 2): the top scan line's last pel, blue, green, red in memory.
  BYTE *p = m.pbBits + 2 * m.cbStride + 4 * 3;
  p[0] = 0x33, p[1] = 0x22, p[2] = 0x11;
  POINTL at{4, 2};
  EXPECT_EQ(GpiQueryPel(hps_, &at), 0x112233);
  // The screen's pattern copied into the bitmap is in its memory straight after the copy.
  FillPattern(9);
  HPS screen = WinGetScreenPS(HWND_DESKTOP);
  POINTL pts[3] = {{0, 0}, {5, 3}, {7, 4}};
  ASSERT_EQ(GpiBitBlt(hps_, screen, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  WinReleasePS(screen);
  for (LONG y = 0; y < 3; ++y)
    EXPECT_EQ(memcmp(m.pbBits + y * m.cbStride, ScreenRow(4 + y) + 7 * 3, 15), 0) << "scan line " << y;
}

}  // namespace
