// Capturing the screen the way the desktop thread does: memory DC, PS and bitmap, GpiBitBlt from the
// screen PS and GpiQueryBitmapBits scan line by scan line.
#include "gpi_fixture.h"

namespace {

struct Capture {
  HDC hdc = 0;
  HPS hps = 0;
  HBITMAP hbm = 0;
  struct {
    BITMAPINFOHEADER bmi;
    RGB2 colors[256];
  } info{};
};

void OpenCapture(Capture *c, LONG cx, LONG cy, ULONG bits) {
  HPS screen = WinGetScreenPS(HWND_DESKTOP);
  ASSERT_NE(screen, 0u);
  SIZEL size;
  ULONG opts = GpiQueryPS(screen, &size);
  ASSERT_NE(GpiQueryDevice(screen), 0u);
  ASSERT_TRUE(WinReleasePS(screen));
  c->hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  ASSERT_NE(c->hdc, 0u);
  SIZEL zero{0, 0};
  c->hps = GpiCreatePS(0, c->hdc, &zero, opts | GPIA_ASSOC);
  ASSERT_NE(c->hps, 0u);
  LONG planes = 0, count = 0;
  ASSERT_TRUE(DevQueryCaps(c->hdc, CAPS_COLOR_PLANES, 1, &planes));
  ASSERT_TRUE(DevQueryCaps(c->hdc, CAPS_COLOR_BITCOUNT, 1, &count));
  EXPECT_EQ(planes, 1);
  c->info.bmi.cbFix = sizeof(BITMAPINFOHEADER);
  c->info.bmi.cx = static_cast<USHORT>(cx);
  c->info.bmi.cy = static_cast<USHORT>(cy);
  c->info.bmi.cPlanes = 1;
  c->info.bmi.cBitCount = static_cast<USHORT>(bits);
  c->hbm = GpiCreateBitmap(c->hps, reinterpret_cast<PBITMAPINFOHEADER2>(&c->info.bmi), 0, nullptr, nullptr);
  ASSERT_NE(c->hbm, 0u);
}

void CloseCapture(Capture *c) {
  EXPECT_TRUE(GpiDeleteBitmap(c->hbm));
  EXPECT_TRUE(GpiDestroyPS(c->hps));
  EXPECT_NE(DevCloseDC(c->hdc), DEV_ERROR);
}

class CaptureTest : public ScreenTest, public ::testing::WithParamInterface<ULONG> {};

// An odd width makes every row need padding for 8, 16 and 24 bits.
TEST_P(CaptureTest, RectangleReadBackEqualsFramebuffer) {
  const ULONG bits = GetParam();
  const LONG W = 37, H = 23;
  StartScreen(W, H, bits);
  FillPattern(bits);
  ASSERT_TRUE(Os2GfxQueryScreen(&info_));

  Capture c;
  OpenCapture(&c, W, H, bits);
  if (bits == 8) {
    // As the desktop does: the screen's palette selected into the memory PS.
    LONG table[256] = {};
    HPS screen = WinGetScreenPS(HWND_DESKTOP);
    LONG n = GpiQueryRealColors(screen, 0, 0, 256, table);
    WinReleasePS(screen);
    ASSERT_EQ(n, 256);
    HPAL pal = GpiCreatePalette(0, 0, LCOLF_CONSECRGB, static_cast<ULONG>(n), reinterpret_cast<PULONG>(table));
    ASSERT_NE(pal, 0u);
    EXPECT_EQ(GpiSelectPalette(c.hps, pal), 0u);
  }
  // RFB rectangle left 5, top 3, right 30, bottom 20; PM points as the desktop computes them.
  const LONG left = 5, top = 3, right = 30, bottom = 20;
  ASSERT_EQ(GpiSetBitmap(c.hps, c.hbm), 0u);
  HPS screen = WinGetScreenPS(HWND_DESKTOP);
  POINTL pts[3] = {{left, H - bottom}, {right, H - top}, {left, H - bottom}};
  EXPECT_EQ(GpiBitBlt(c.hps, screen, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  WinReleasePS(screen);

  const LONG bpp = static_cast<LONG>(bits / 8);
  const LONG padded = ((W * bpp + 3) / 4) * 4;
  for (LONG row = top; row < bottom; ++row) {
    LONG scan = H - 1 - row;
    std::vector<BYTE> line(static_cast<size_t>(padded) + 8, 0xA5);
    ASSERT_EQ(GpiQueryBitmapBits(c.hps, scan, 1, line.data(), reinterpret_cast<PBITMAPINFO2>(&c.info)), 1);
    // The pels inside the rectangle equal the framebuffer; nothing is written past the padded line.
    EXPECT_EQ(0, std::memcmp(line.data() + left * bpp, ScreenRow(scan) + left * bpp,
                             static_cast<size_t>((right - left) * bpp)))
        << "scan line " << scan;
    for (size_t i = static_cast<size_t>(padded); i < line.size(); ++i) EXPECT_EQ(line[i], 0xA5);
    // Columns outside the rectangle were never copied: they hold the bitmap's initial zero pels.
    for (LONG i = 0; i < left * bpp; ++i) EXPECT_EQ(line[static_cast<size_t>(i)], 0);
  }
  // A whole-bitmap read returns every scan line with the 4-byte stride.
  std::vector<BYTE> all(static_cast<size_t>(padded) * H);
  EXPECT_EQ(GpiQueryBitmapBits(c.hps, 0, H, all.data(), reinterpret_cast<PBITMAPINFO2>(&c.info)), H);
  EXPECT_EQ(0, std::memcmp(&all[static_cast<size_t>(padded) * (H - 1 - top) + left * bpp],
                           ScreenRow(H - 1 - top) + left * bpp, static_cast<size_t>((right - left) * bpp)));
  EXPECT_EQ(GpiSetBitmap(c.hps, 0), c.hbm);
  if (bits == 8) {
    HPAL pal = GpiSelectPalette(c.hps, 0);
    EXPECT_TRUE(GpiDeletePalette(pal));
  }
  CloseCapture(&c);
}

INSTANTIATE_TEST_SUITE_P(Bits, CaptureTest, ::testing::Values(8u, 16u, 24u, 32u));

// A capture into a bitmap of another bit count converts every pel through its colour.
class ConvertTest : public ScreenTest, public ::testing::WithParamInterface<std::pair<ULONG, ULONG>> {};

ULONG Expand565(ULONG rgb) {
  ULONG r = (rgb >> 19) & 0x1F, g = (rgb >> 10) & 0x3F, b = (rgb >> 3) & 0x1F;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

TEST_P(ConvertTest, CapturedPelsKeepTheirColours) {
  const ULONG screenBits = GetParam().first, bmBits = GetParam().second;
  const LONG W = 13, H = 5;
  StartScreen(W, H, screenBits);
  FillPattern(11);
  Capture c;
  OpenCapture(&c, W, H, bmBits);
  ASSERT_EQ(GpiSetBitmap(c.hps, c.hbm), 0u);
  HPS screen = WinGetScreenPS(HWND_DESKTOP);
  POINTL pts[3] = {{0, 0}, {W, H}, {0, 0}};
  ASSERT_EQ(GpiBitBlt(c.hps, screen, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  WinReleasePS(screen);
  // Read back as 32 bits, whatever the bitmap holds.
  c.info.bmi.cBitCount = 32;
  std::vector<ULONG> got(static_cast<size_t>(W) * H);
  ASSERT_EQ(
      GpiQueryBitmapBits(c.hps, 0, H, reinterpret_cast<PBYTE>(got.data()), reinterpret_cast<PBITMAPINFO2>(&c.info)),
      H);
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x) {
      ULONG want = static_cast<ULONG>(Os2GfxQueryPel(x, y));
      if (bmBits == 16) want = Expand565(want);
      EXPECT_EQ(got[static_cast<size_t>(y * W + x)] & 0xFFFFFF, want) << x << "," << y;
    }
  CloseCapture(&c);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConvertTest,
                         ::testing::Values(std::make_pair(16u, 24u), std::make_pair(16u, 32u),
                                           std::make_pair(8u, 32u), std::make_pair(8u, 24u),
                                           std::make_pair(32u, 16u), std::make_pair(24u, 32u)));

// What a bitmap holds after a copy from the screen does not change when the screen changes later, whatever
// is done with the bitmap or the screen in between.
TEST_F(ScreenTest, CopiedPelsStayWhenTheScreenChangesAfterwards) {
  const LONG W = 24, H = 12;
  enum Step { kChangeScreen, kDrawIntoBitmap, kBitmapToScreen, kSecondCopy, kQueryOnly };
  const std::vector<std::vector<Step>> scripts = {
      {kChangeScreen},
      {kQueryOnly, kChangeScreen},
      {kDrawIntoBitmap, kChangeScreen},
      {kSecondCopy, kChangeScreen},
      {kBitmapToScreen},
      {kSecondCopy, kBitmapToScreen, kChangeScreen},
  };
  for (size_t n = 0; n < scripts.size(); ++n) {
    SCOPED_TRACE(n);
    StartScreen(W, H, 32);
    FillPattern(static_cast<unsigned>(n + 1));
    // The model: what the bitmap must hold, pel by pel.
    std::vector<ULONG> model(static_cast<size_t>(W) * H, 0);
    auto screenPel = [&](LONG x, LONG y) { return static_cast<ULONG>(Os2GfxQueryPel(x, y)); };
    Capture c;
    OpenCapture(&c, W, H, 32);
    ASSERT_EQ(GpiSetBitmap(c.hps, c.hbm), 0u);
    auto copy = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
      HPS screen = WinGetScreenPS(HWND_DESKTOP);
      POINTL pts[3] = {{x0, y0}, {x1, y1}, {x0, y0}};
      ASSERT_EQ(GpiBitBlt(c.hps, screen, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
      WinReleasePS(screen);
      for (LONG y = y0; y < y1; ++y)
        for (LONG x = x0; x < x1; ++x) model[static_cast<size_t>(y * W + x)] = screenPel(x, y);
    };
    auto check = [&] {
      std::vector<ULONG> got(static_cast<size_t>(W) * H);
      ASSERT_EQ(GpiQueryBitmapBits(c.hps, 0, H, reinterpret_cast<PBYTE>(got.data()),
                                   reinterpret_cast<PBITMAPINFO2>(&c.info)),
                H);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i] & 0xFFFFFF, model[i]) << "pel " << i;
    };
    copy(2, 1, 14, 9);
    for (Step st : scripts[n]) {
      switch (st) {
        case kChangeScreen: {
          std::vector<RECTL> all{RECTL{0, 0, W, H}};
          pmgpi::FillScreenRects(all, 0x112233);
          break;
        }
        case kDrawIntoBitmap: {
          GpiCreateLogColorTable(c.hps, 0, LCOLF_RGB, 0, 0, nullptr);
          RECTL r{5, 5, 20, 7};
          WinFillRect(c.hps, &r, 0x445566);
          for (LONG y = 5; y < 7; ++y)
            for (LONG x = 5; x < 20; ++x) model[static_cast<size_t>(y * W + x)] = 0x445566;
          break;
        }
        case kBitmapToScreen: {
          HPS screen = WinGetScreenPS(HWND_DESKTOP);
          POINTL pts[3] = {{0, 0}, {W, H}, {0, 0}};
          ASSERT_EQ(GpiBitBlt(screen, c.hps, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
          WinReleasePS(screen);
          for (LONG y = 0; y < H; ++y)
            for (LONG x = 0; x < W; ++x) ASSERT_EQ(screenPel(x, y), model[static_cast<size_t>(y * W + x)]);
          break;
        }
        case kSecondCopy: {
          std::vector<RECTL> part{RECTL{0, 0, 10, 5}};
          pmgpi::FillScreenRects(part, 0x778899);
          copy(8, 0, 20, 4);
          break;
        }
        case kQueryOnly:
          check();
          break;
      }
    }
    check();
    CloseCapture(&c);
    pmgpi::StopGraphics();
  }
}

TEST_F(ScreenTest, RealColorsGiveThePaletteOfAnEightBitScreen) {
  StartScreen(64, 48, 8);
  ULONG custom[3] = {0x123456, 0xABCDEF, 0x010203};
  ASSERT_TRUE(Os2GfxSetPaletteEntries(10, 3, custom));
  ASSERT_TRUE(Os2GfxQueryScreen(&info_));
  ASSERT_EQ(info_.cPalette, 256u);
  LONG table[256] = {};
  HPS ps = WinGetScreenPS(HWND_DESKTOP);
  ASSERT_EQ(GpiQueryRealColors(ps, 0, 0, 256, table), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<ULONG>(table[i]), info_.aulPalette[i]) << i;
  EXPECT_EQ(table[11], 0xABCDEF);
  // A part of the table, and a bad count.
  LONG part[4] = {};
  EXPECT_EQ(GpiQueryRealColors(ps, 0, 10, 4, part), 4);
  EXPECT_EQ(part[2], 0x010203);
  EXPECT_EQ(GpiQueryRealColors(ps, 0, 0, -1, part), GPI_ALTERROR);
  EXPECT_TRUE(WinReleasePS(ps));
  EXPECT_EQ(GpiQueryRealColors(ps, 0, 0, 4, part), GPI_ALTERROR) << "released PS must be refused";
}

TEST_F(ScreenTest, BlitFromBeyondTheScreenLeavesTheTargetUnchanged) {
  StartScreen(16, 16, 32);
  FillPattern(7);
  Capture c;
  OpenCapture(&c, 16, 16, 32);
  ASSERT_EQ(GpiSetBitmap(c.hps, c.hbm), 0u);
  HPS screen = WinGetScreenPS(HWND_DESKTOP);
  // Source lower left at (10, 10): only a 6 x 6 part exists on the screen.
  POINTL pts[3] = {{0, 0}, {16, 16}, {10, 10}};
  EXPECT_EQ(GpiBitBlt(c.hps, screen, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  // Extreme coordinates copy nothing and do not overflow.
  POINTL far[4] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MIN}, {INT32_MIN, 0}};
  EXPECT_EQ(GpiBitBlt(c.hps, screen, 3, far, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  EXPECT_EQ(GpiBitBlt(c.hps, screen, 4, far, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  WinReleasePS(screen);
  std::vector<BYTE> all(16 * 4 * 16);
  ASSERT_EQ(GpiQueryBitmapBits(c.hps, 0, 16, all.data(), reinterpret_cast<PBITMAPINFO2>(&c.info)), 16);
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 16; ++x) {
      const BYTE *got = &all[static_cast<size_t>(y * 64 + x * 4)];
      if (x < 6 && y < 6)
        EXPECT_EQ(0, std::memcmp(got, ScreenRow(y + 10) + (x + 10) * 4, 4)) << x << "," << y;
      else
        EXPECT_EQ(got[0] | got[1] | got[2] | got[3], 0) << x << "," << y;
    }
  CloseCapture(&c);
}

TEST_F(ScreenTest, StaleAndForeignHandlesAreRefused) {
  StartScreen(16, 16, 32);
  Capture c;
  OpenCapture(&c, 8, 8, 32);
  HBITMAP stale = c.hbm;
  ASSERT_TRUE(GpiDeleteBitmap(stale));
  EXPECT_EQ(GpiSetBitmap(c.hps, stale), HBM_ERROR);
  EXPECT_FALSE(GpiDeleteBitmap(stale));
  // A PS handle is not a bitmap, a bitmap handle not a PS, and made-up numbers are nothing.
  EXPECT_EQ(GpiSetBitmap(c.hps, c.hps), HBM_ERROR);
  EXPECT_FALSE(GpiDestroyPS(c.hdc));
  for (LHANDLE bogus : {0u, 1u, 0xFFFFFFFFu, 0x30010001u, c.hps + 0x10000u}) {
    EXPECT_EQ(GpiQueryDevice(bogus), HDC_ERROR) << bogus;
    SIZEL s;
    EXPECT_FALSE(GpiQueryBitmapDimension(bogus, &s)) << bogus;
  }
  // A new bitmap may reuse the slot but never the handle.
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 4, 4, 1, 32};
  HBITMAP fresh = GpiCreateBitmap(c.hps, reinterpret_cast<PBITMAPINFOHEADER2>(&h), 0, nullptr, nullptr);
  ASSERT_NE(fresh, 0u);
  EXPECT_NE(fresh, stale);
  EXPECT_EQ(GpiSetBitmap(c.hps, stale), HBM_ERROR);
  c.hbm = fresh;
  CloseCapture(&c);
  EXPECT_FALSE(GpiDestroyPS(c.hps));
  EXPECT_EQ(DevCloseDC(c.hdc), DEV_ERROR);
}

TEST_F(ScreenTest, BadBitmapHeadersAreRefused) {
  StartScreen(16, 16, 32);
  HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL zero{0, 0};
  HPS hps = GpiCreatePS(0, hdc, &zero, PU_PELS | GPIA_ASSOC);
  struct Case {
    ULONG cbFix;
    ULONG cx, cy;
    USHORT planes, bits;
  } cases[] = {
      {sizeof(BITMAPINFOHEADER), 0, 5, 1, 32},           // empty
      {sizeof(BITMAPINFOHEADER), 5, 5, 1, 7},            // no such bit count
      {sizeof(BITMAPINFOHEADER), 5, 5, 4, 8},            // planar
      {sizeof(BITMAPINFOHEADER2), 70000, 70000, 1, 32},  // far too large
      {sizeof(BITMAPINFOHEADER), 65535, 65535, 1, 32},   // 16 GiB of pels
      {sizeof(BITMAPINFOHEADER), 16384, 16384, 1, 32},   // 1 GiB of pels
      {5, 5, 5, 1, 32},                                  // header length
      {1000, 5, 5, 1, 32},
  };
  for (const Case &k : cases) {
    BITMAPINFOHEADER2 h{};
    if (k.cbFix == sizeof(BITMAPINFOHEADER)) {
      BITMAPINFOHEADER o{k.cbFix, static_cast<USHORT>(k.cx), static_cast<USHORT>(k.cy), k.planes, k.bits};
      std::memcpy(&h, &o, sizeof o);
    } else {
      h.cbFix = k.cbFix;
      h.cx = k.cx;
      h.cy = k.cy;
      h.cPlanes = k.planes;
      h.cBitCount = k.bits;
    }
    EXPECT_EQ(GpiCreateBitmap(hps, &h, 0, nullptr, nullptr), 0u) << k.cbFix << " " << k.cx << " " << k.bits;
  }
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
}

TEST_F(ScreenTest, BitmapBitsRoundTripAcrossFormats) {
  StartScreen(16, 16, 32);
  HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL zero{0, 0};
  HPS hps = GpiCreatePS(0, hdc, &zero, PU_PELS | GPIA_ASSOC);
  BITMAPINFOHEADER2 h{};
  h.cbFix = sizeof h;
  h.cx = 3;
  h.cy = 2;
  h.cPlanes = 1;
  h.cBitCount = 32;
  HBITMAP hbm = GpiCreateBitmap(hps, &h, 0, nullptr, nullptr);
  ASSERT_NE(GpiSetBitmap(hps, hbm), HBM_ERROR);
  // Write 24-bit rows (9 bytes padded to 12), read them back as 32-bit pels.
  struct {
    BITMAPINFOHEADER2 h;
  } in{};
  in.h = h;
  in.h.cBitCount = 24;
  BYTE rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
  EXPECT_EQ(GpiSetBitmapBits(hps, 0, 2, rows, reinterpret_cast<PBITMAPINFO2>(&in)), 2);
  BITMAPINFO2 out{};
  out.cbFix = sizeof(BITMAPINFOHEADER2);
  out.cPlanes = 1;
  out.cBitCount = 32;
  ULONG got[6] = {};
  EXPECT_EQ(GpiQueryBitmapBits(hps, 0, 2, reinterpret_cast<PBYTE>(got), &out), 2);
  EXPECT_EQ(out.cx, 3u) << "the size is filled in";
  EXPECT_EQ(out.cy, 2u);
  EXPECT_EQ(got[0], 0x030201u);
  EXPECT_EQ(got[2], 0x090807u);
  EXPECT_EQ(got[5], 0x121110u);
  // Starting past the last scan line reads nothing; counts are clipped to the bitmap.
  EXPECT_EQ(GpiQueryBitmapBits(hps, 2, 1, reinterpret_cast<PBYTE>(got), &out), 0);
  EXPECT_EQ(GpiQueryBitmapBits(hps, 1, 5, reinterpret_cast<PBYTE>(got), &out), 1);
  EXPECT_EQ(got[0], 0x0C0B0Au);
  GpiSetBitmap(hps, 0);
  EXPECT_EQ(GpiQueryBitmapBits(hps, 0, 1, reinterpret_cast<PBYTE>(got), &out), GPI_ALTERROR);
  GpiDeleteBitmap(hbm);
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
}

}  // namespace
