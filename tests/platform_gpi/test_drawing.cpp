// Pointers, text and primitives drawn into memory bitmaps.
#include "gpi_fixture.h"

#include <string>
#include <vector>

namespace {

class MemoryPS : public ScreenTest {
protected:
  void Open(LONG cx, LONG cy, USHORT bits) {
    StartScreen(64, 64, 32);
    hdc_ = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL zero{0, 0};
    hps_ = GpiCreatePS(0, hdc_, &zero, PU_PELS | GPIA_ASSOC);
    BITMAPINFOHEADER2 h{};
    h.cbFix = sizeof h;
    h.cx = static_cast<ULONG>(cx);
    h.cy = static_cast<ULONG>(cy);
    h.cPlanes = 1;
    h.cBitCount = bits;
    hbm_ = GpiCreateBitmap(hps_, &h, 0, nullptr, nullptr);
    ASSERT_NE(hbm_, 0u);
    ASSERT_EQ(GpiSetBitmap(hps_, hbm_), 0u);
    ASSERT_TRUE(GpiCreateLogColorTable(hps_, 0, LCOLF_RGB, 0, 0, nullptr));
    cx_ = cx;
    cy_ = cy;
  }
  void TearDown() override {
    GpiSetBitmap(hps_, 0);
    GpiDeleteBitmap(hbm_);
    GpiDestroyPS(hps_);
    DevCloseDC(hdc_);
    ScreenTest::TearDown();
  }
  void Fill(ULONG rgb) {
    RECTL r{0, 0, cx_, cy_};
    ASSERT_TRUE(WinFillRect(hps_, &r, static_cast<LONG>(rgb)));
  }
  ULONG Pel(LONG x, LONG y) {
    POINTL p{x, y};
    return static_cast<ULONG>(GpiQueryPel(hps_, &p));
  }
  int CountNot(ULONG rgb, const RECTL &r) {
    int n = 0;
    for (LONG y = r.yBottom; y < r.yTop; ++y)
      for (LONG x = r.xLeft; x < r.xRight; ++x) n += Pel(x, y) != rgb;
    return n;
  }
  HDC hdc_ = 0;
  HPS hps_ = 0;
  HBITMAP hbm_ = 0;
  LONG cx_ = 0, cy_ = 0;
};

TEST_F(MemoryPS, ArrowPointerIsDrawnIntoAMemoryBitmap) {
  Open(64, 64, 32);
  Fill(0x808080);
  HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  ASSERT_NE(arrow, 0u);
  POINTERINFO pi{};
  ASSERT_TRUE(WinQueryPointerInfo(arrow, &pi));
  EXPECT_TRUE(pi.fPointer);
  SIZEL dim;
  ASSERT_TRUE(GpiQueryBitmapDimension(pi.hbmPointer, &dim));
  EXPECT_EQ(dim.cx, 32);
  EXPECT_EQ(dim.cy, 64);  // AND and XOR masks
  // Drawn with the hot spot at (20, 40), as the pointer rendering computes the corner.
  const LONG x = 20 - pi.xHotspot, y = 40 - pi.yHotspot;
  ASSERT_TRUE(WinDrawPointer(hps_, x, y, arrow, DP_NORMAL));
  EXPECT_EQ(Pel(20, 40), 0x000000u) << "the tip is black";
  EXPECT_EQ(Pel(22, 36), 0xFFFFFFu) << "the body is white";
  EXPECT_EQ(Pel(30, 40), 0x808080u) << "right of the tip is transparent";
  EXPECT_EQ(Pel(5, 5), 0x808080u);
  int black = 0, white = 0;
  for (LONG yy = y; yy < y + 32; ++yy)
    for (LONG xx = x; xx < x + 32; ++xx) {
      black += Pel(xx, yy) == 0;
      white += Pel(xx, yy) == 0xFFFFFF;
    }
  EXPECT_GT(black, 30);
  EXPECT_GT(white, 40);
  // The arrow drawn half outside the bitmap is clipped, not an error.
  EXPECT_TRUE(WinDrawPointer(hps_, -10, 50, arrow, DP_NORMAL));
  // A destroyed copy is refused; the shared system pointer cannot be destroyed.
  HPOINTER copy = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, TRUE);
  ASSERT_NE(copy, arrow);
  EXPECT_TRUE(WinDestroyPointer(copy));
  EXPECT_FALSE(WinDrawPointer(hps_, 0, 0, copy, DP_NORMAL));
  EXPECT_FALSE(WinDestroyPointer(arrow));
}

TEST_F(MemoryPS, ArrowOnAnEightBitBitmapUsesTheTable) {
  Open(40, 40, 8);
  ASSERT_TRUE(GpiCreateLogColorTable(hps_, LCOL_RESET, LCOLF_DEFAULT, 0, 0, nullptr));
  RECTL r{0, 0, 40, 40};
  WinFillRect(hps_, &r, CLR_DARKGRAY);
  HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  POINTERINFO pi{};
  ASSERT_TRUE(WinQueryPointerInfo(arrow, &pi));
  ASSERT_TRUE(WinDrawPointer(hps_, 10 - pi.xHotspot, 30 - pi.yHotspot, arrow, DP_NORMAL));
  POINTL tip{10, 30};
  EXPECT_EQ(GpiQueryPel(hps_, &tip), CLR_NEUTRAL);  // black in the default table
}

// A 2 x 2 monochrome pointer file ('PT'): XOR mask rows then AND mask rows, bottom-up, 4-byte rows.
std::vector<BYTE> TinyPointerFile() {
  std::vector<BYTE> f;
  auto u16 = [&](unsigned v) {
    f.push_back(BYTE(v));
    f.push_back(BYTE(v >> 8));
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const unsigned offBits = 14 + 12 + 6;
  u16(BFT_POINTER);
  u32(offBits + 16);
  u16(1);  // hot spot x
  u16(0);  // hot spot y
  u32(offBits);
  u32(12);
  u16(2);
  u16(4);  // double height
  u16(1);
  u16(1);
  for (BYTE b : {0, 0, 0, 0xFF, 0xFF, 0xFF}) f.push_back(b);  // black, white
  // XOR rows (y 0, 1): pel (0,0) white; AND rows (y 2, 3): pel (1,1) transparent.
  for (BYTE b : {0x80, 0, 0, 0, 0x00, 0, 0, 0, 0x00, 0, 0, 0, 0x40, 0, 0, 0}) f.push_back(b);
  return f;
}

TEST_F(MemoryPS, PointerFilesAreReadAndTruncatedOnesRefused) {
  Open(8, 8, 32);
  Fill(0x00FF00);
  std::vector<BYTE> file = TinyPointerFile();
  HPOINTER p = WinCreatePointerFromData(HWND_DESKTOP, file.data(), static_cast<ULONG>(file.size()));
  ASSERT_NE(p, 0u);
  POINTERINFO pi{};
  ASSERT_TRUE(WinQueryPointerInfo(p, &pi));
  EXPECT_EQ(pi.xHotspot, 1);
  ASSERT_TRUE(WinDrawPointer(hps_, 2, 2, p, DP_NORMAL));
  EXPECT_EQ(Pel(2, 2), 0xFFFFFFu);
  EXPECT_EQ(Pel(3, 2), 0x000000u);
  EXPECT_EQ(Pel(2, 3), 0x000000u);
  EXPECT_EQ(Pel(3, 3), 0x00FF00u);
  WinDestroyPointer(p);
  for (size_t cut : {size_t(0), size_t(1), size_t(13), size_t(25), size_t(31), file.size() - 1}) {
    std::vector<BYTE> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(WinCreatePointerFromData(HWND_DESKTOP, part.data(), static_cast<ULONG>(part.size())), 0u) << cut;
  }
  std::vector<BYTE> huge = file;
  huge[18] = 0xFF;  // width 0x00FF.. beyond the limit
  huge[19] = 0x7F;
  EXPECT_EQ(WinCreatePointerFromData(HWND_DESKTOP, huge.data(), static_cast<ULONG>(huge.size())), 0u);
}

TEST_F(MemoryPS, TextIsMeasuredAndDrawnInsideItsRectangle) {
  Open(200, 60, 32);
  Fill(0xFFFFFF);
  char text[] = "Hello, PM";
  RECTL small{0, 0, 200, 60}, big{0, 0, 200, 60};
  ASSERT_TRUE(GpiSetFontNameSize(hps_, "8.Helv"));
  EXPECT_EQ(WinDrawText(hps_, -1, text, &small, 0, 0, DT_LEFT | DT_TOP | DT_QUERYEXTENT), 9);
  ASSERT_TRUE(GpiSetFontNameSize(hps_, "14.Helv"));
  EXPECT_EQ(WinDrawText(hps_, -1, text, &big, 0, 0, DT_LEFT | DT_TOP | DT_QUERYEXTENT), 9);
  EXPECT_GT(small.xRight - small.xLeft, 20);
  EXPECT_GT(big.xRight - big.xLeft, small.xRight - small.xLeft);
  EXPECT_GT(big.yTop - big.yBottom, small.yTop - small.yBottom);
  EXPECT_EQ(big.yTop, 60) << "DT_TOP puts the text at the top";
  EXPECT_FALSE(GpiSetFontNameSize(hps_, "Helv"));
  EXPECT_FALSE(GpiSetFontNameSize(hps_, "x.Helv"));
  EXPECT_EQ(CountNot(0xFFFFFF, RECTL{0, 0, 200, 60}), 0) << "a query draws nothing";

  // Drawn text stays inside its rectangle; erasing fills the rectangle with the background.
  RECTL box{10, 10, 60, 40};
  EXPECT_EQ(WinDrawText(hps_, -1, text, &box, 0x000000, 0xFF0000, DT_CENTER | DT_VCENTER | DT_ERASERECT), 9);
  EXPECT_EQ(CountNot(0xFFFFFF, RECTL{0, 0, 10, 60}), 0);
  EXPECT_EQ(CountNot(0xFFFFFF, RECTL{60, 0, 200, 60}), 0);
  EXPECT_GT(CountNot(0xFF0000, box), 10) << "some text pels";
  EXPECT_EQ(Pel(11, 11), 0xFF0000u);
  // Word break takes only the words that fit.
  char words[] = "one two three four five six";
  RECTL narrow{0, 0, 50, 60};
  LONG n = WinDrawText(hps_, -1, words, &narrow, 0, 0xFFFFFF, DT_WORDBREAK | DT_QUERYEXTENT);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 27);
  EXPECT_EQ(words[n - 1] == ' ' || words[n] == ' ', true);
}

TEST_F(MemoryPS, CodePage850AndUtf8TextShowTheSameCharacters) {
  Open(100, 40, 32);
  ASSERT_TRUE(GpiSetFontNameSize(hps_, "10.Helv"));
  auto width = [&](const char *t) {
    RECTL r{0, 0, 100, 40};
    WinDrawText(hps_, -1, const_cast<char *>(t), &r, 0, 0, DT_QUERYEXTENT);
    return r.xRight - r.xLeft;
  };
  // u-umlaut and sharp s: code page 850 bytes, UTF-8 sequences, and in DejaVu as wide as u and as ß is.
  EXPECT_EQ(width("\x81"), width("\xC3\xBC"));
  EXPECT_EQ(width("\x81"), width("u"));
  EXPECT_EQ(width("\xE1"), width("\xC3\x9F"));
  // A broken sequence is taken byte by byte, never read past the text.
  EXPECT_GT(width("\xC3"), 0);
  EXPECT_EQ(width("\xE2\x82"), width("\xE2") + width("\x82"));
}

TEST_F(MemoryPS, FontMetricsCarryAMatchThatRecreatesTheFont) {
  Open(100, 40, 32);
  ASSERT_TRUE(GpiSetFontNameSize(hps_, "9.WarpSans"));
  FONTMETRICS fm{};
  ASSERT_TRUE(GpiQueryFontMetrics(hps_, sizeof fm, &fm));
  EXPECT_STREQ(fm.szFacename, "WarpSans");
  EXPECT_GT(fm.lMatch, 0);
  EXPECT_EQ(fm.sNominalPointSize, 90);
  FATTRS fa{};
  fa.usRecordLength = sizeof fa;
  fa.lMatch = fm.lMatch;
  fa.fsSelection = FATTR_SEL_UNDERSCORE;
  std::strcpy(fa.szFacename, fm.szFacename);
  EXPECT_EQ(GpiCreateLogFont(hps_, nullptr, 1, &fa), FONT_MATCH);
  ASSERT_TRUE(GpiSetCharSet(hps_, 1));
  FONTMETRICS fm1{};
  ASSERT_TRUE(GpiQueryFontMetrics(hps_, sizeof fm1, &fm1));
  EXPECT_EQ(fm1.lEmHeight, fm.lEmHeight);
  EXPECT_TRUE(fm1.fsSelection & FATTR_SEL_UNDERSCORE);
  EXPECT_FALSE(GpiSetCharSet(hps_, 7)) << "no such font";
  EXPECT_EQ(GpiCreateLogFont(hps_, nullptr, 0, &fa), GPI_ERROR);
}

TEST_F(MemoryPS, BoxesLinesAndAreasCoverTheirPels) {
  Open(32, 32, 32);
  Fill(0xFFFFFF);
  GpiSetColor(hps_, 0x0000FF);
  POINTL a{2, 2}, b{5, 4};
  GpiMove(hps_, &a);
  EXPECT_EQ(GpiBox(hps_, DRO_FILL, &b, 0, 0), GPI_OK);
  EXPECT_EQ(CountNot(0xFFFFFF, RECTL{0, 0, 32, 32}), 4 * 3) << "both corners included";
  EXPECT_EQ(Pel(5, 4), 0x0000FFu);
  // A four-corner area fills exactly its rectangle, boundary included.
  Fill(0xFFFFFF);
  GpiSetColor(hps_, 0x00FF00);
  POINTL c0{10, 10}, corners[3] = {{19, 10}, {19, 14}, {10, 14}};
  ASSERT_TRUE(GpiBeginArea(hps_, BA_NOBOUNDARY));
  GpiMove(hps_, &c0);
  GpiPolyLine(hps_, 3, corners);
  EXPECT_EQ(GpiEndArea(hps_), GPI_OK);
  EXPECT_EQ(CountNot(0xFFFFFF, RECTL{0, 0, 32, 32}), 10 * 5);
  EXPECT_EQ(CountNot(0x00FF00, RECTL{10, 10, 20, 15}), 0);
  // A diagonal line sets one pel per column, ends included; far coordinates are clipped.
  Fill(0xFFFFFF);
  POINTL s{0, 0}, e{7, 7}, far{2000000000, 5};
  GpiMove(hps_, &s);
  GpiLine(hps_, &e);
  EXPECT_EQ(CountNot(0xFFFFFF, RECTL{0, 0, 32, 32}), 8);
  GpiMove(hps_, &s);
  EXPECT_EQ(GpiLine(hps_, &far), GPI_OK);
  POINTL outside{40, 40};
  GpiSetPel(hps_, &outside);
  EXPECT_EQ(GpiQueryPel(hps_, &outside), CLR_ERROR);
}

// Rounded corners are quarter ellipses of half the rounding arguments, at most half the box; the outline
// is closed and one pel wide, the fill covers the outline's pels and what lies inside.
TEST_F(MemoryPS, BoxCornersAreRoundedByTheirEllipses) {
  struct Case {
    POINTL from, to;
    LONG hround, vround, control;
    std::vector<std::string> image;  // rows from the top, the box's pels only
  } cases[] = {
      // clang-format off
      {{0, 0}, {10, 6}, 6, 4, DRO_OUTLINE,
       {".#########.",
        "#.........#",
        "#.........#",
        "#.........#",
        "#.........#",
        "#.........#",
        ".#########."}},
      {{10, 6}, {0, 0}, 6, 4, DRO_OUTLINEFILL,  // corners in either order
       {".#########.",
        "###########",
        "###########",
        "###########",
        "###########",
        "###########",
        ".#########."}},
      {{0, 0}, {6, 6}, 100, 100, DRO_OUTLINE,  // more rounding than the box: a circle
       {"..###..",
        ".#...#.",
        "#.....#",
        "#.....#",
        "#.....#",
        ".#...#.",
        "..###.."}},
      {{0, 0}, {12, 8}, 8, 8, DRO_FILL,
       {"..#########..",
        ".###########.",
        "#############",
        "#############",
        "#############",
        "#############",
        "#############",
        ".###########.",
        "..#########.."}},
      {{0, 0}, {5, 3}, 0, 4, DRO_OUTLINE,  // no rounding in one direction: square corners
       {"######",
        "#....#",
        "#....#",
        "######"}},
  };
  // clang-format on
  Open(32, 32, 32);
  GpiSetColor(hps_, 0x0000FF);
  for (const Case &c : cases) {
    Fill(0xFFFFFF);
    POINTL from{c.from.x + 4, c.from.y + 4}, to{c.to.x + 4, c.to.y + 4};
    GpiMove(hps_, &from);
    ASSERT_EQ(GpiBox(hps_, c.control, &to, c.hround, c.vround), GPI_OK);
    LONG w = static_cast<LONG>(c.image[0].size()), h = static_cast<LONG>(c.image.size());
    std::vector<std::string> got;
    for (LONG y = 4 + h - 1; y >= 4; --y) {
      std::string row;
      for (LONG x = 4; x < 4 + w; ++x) row += Pel(x, y) == 0x0000FFu ? '#' : '.';
      got.push_back(row);
    }
    EXPECT_EQ(got, c.image) << "rounding " << c.hround << " x " << c.vround << ", control " << c.control;
    EXPECT_EQ(CountNot(0xFFFFFF, RECTL{0, 0, 32, 32}), CountNot(0xFFFFFF, RECTL{4, 4, 4 + w, 4 + h}))
        << "nothing outside the box";
  }
  // far corners: only the rows on the bitmap are worked, and the straight middle fills it all
  Fill(0xFFFFFF);
  POINTL farFrom{-2000000000, -2000000000}, farTo{2000000000, 2000000000};
  GpiMove(hps_, &farFrom);
  EXPECT_EQ(GpiBox(hps_, DRO_FILL, &farTo, 1000, 1000), GPI_OK);
  EXPECT_EQ(CountNot(0x0000FF, RECTL{0, 0, 32, 32}), 0);
}

// DT_HALFTONE draws the text colour on every other pel of the text, in a checkerboard; the mnemonic's
// underline likewise.
TEST_F(MemoryPS, HalftoneTextTakesEveryOtherPelOfTheText) {
  Open(120, 30, 32);
  ASSERT_TRUE(GpiSetFontNameSize(hps_, "14.Helv"));
  char text[] = "~Halftone";
  auto draw = [&](ULONG extra) {
    Fill(0xFFFFFF);
    RECTL r{0, 0, 120, 30};
    WinDrawText(hps_, -1, text, &r, 0x000080, 0xFFFFFF, DT_LEFT | DT_VCENTER | DT_MNEMONIC | extra);
    std::vector<ULONG> pels;
    for (LONG y = 0; y < 30; ++y)
      for (LONG x = 0; x < 120; ++x) pels.push_back(Pel(x, y));
    return pels;
  };
  std::vector<ULONG> plain = draw(0), half = draw(DT_HALFTONE);
  int plainOn = 0, halfOn = 0;
  for (LONG y = 0; y < 30; ++y)
    for (LONG x = 0; x < 120; ++x) {
      size_t i = static_cast<size_t>(y * 120 + x);
      ASSERT_TRUE(half[i] == 0xFFFFFFu || half[i] == 0x000080u) << "only the text colour, at " << x << "," << y;
      bool want = plain[i] == 0x000080u && ((x + y) % 2 == 0);
      EXPECT_EQ(half[i] == 0x000080u, want) << x << "," << y;
      plainOn += plain[i] == 0x000080u;
      halfOn += half[i] == 0x000080u;
    }
  EXPECT_GT(plainOn, 40);
  EXPECT_GT(halfOn, plainOn / 4);
}

}  // namespace

namespace {

// A colour pointer compiled into this program as resource RT_POINTER 5 (fixtures/square.ptr: a red square
// with a black border, transparent around it, hot spot in the middle).
TEST_F(MemoryPS, PointerResourcesAreLoadedByWinLoadPointer) {
  Open(40, 40, 32);
  Fill(0x0000FF);
  HPOINTER p = WinLoadPointer(HWND_DESKTOP, 0, 5);
  ASSERT_NE(p, 0u);
  POINTERINFO pi{};
  ASSERT_TRUE(WinQueryPointerInfo(p, &pi));
  EXPECT_EQ(pi.xHotspot, 16);
  EXPECT_EQ(pi.yHotspot, 16);
  EXPECT_NE(pi.hbmColor, 0u);
  ASSERT_TRUE(WinDrawPointer(hps_, 0, 0, p, DP_NORMAL));
  EXPECT_EQ(Pel(16, 16), 0xFF0000u);
  EXPECT_EQ(Pel(8, 8), 0x000000u);
  EXPECT_EQ(Pel(4, 4), 0x0000FFu);
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, 6), 0u) << "no such resource";
  EXPECT_TRUE(WinDestroyPointer(p));
}

}  // namespace
