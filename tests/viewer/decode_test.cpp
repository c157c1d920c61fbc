// Glimra's decoder families against a reference framebuffer built from the wire layouts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "glimradecode.h"
#include "wire.h"

using namespace glimra;

namespace {

// A reference framebuffer of 0xRRGGBB values, rows top-down.
struct Ref {
  int w, h;
  std::vector<uint32_t> px;
  Ref(int w_, int h_, uint32_t fill = 0) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
  void Fill(int x, int y, int cw, int ch, uint32_t v) {
    for (int r = y; r < y + ch; ++r)
      for (int c = x; c < x + cw; ++c) px[size_t(r) * w + c] = v;
  }
  uint32_t At(int x, int y) const { return px[size_t(y) * w + x]; }
};

uint32_t Pattern(int x, int y) {
  return (uint32_t(x * 37 + y * 11) & 0xFF) << 16 | (uint32_t(x * y) & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

class Decode : public ::testing::Test {
protected:
  void Open(int choice, int w, int h, long colours = 256) {
    fam_ = DecoderFamily::Create(choice, colours);
    ASSERT_TRUE(fam_->Initialise(w, h));
  }
  // Runs one decoder over a stream; every byte must be consumed on success.
  bool Run(bool (DecoderFamily::*op)(Reader &, const RectHeader &), const Wire &w, RectHeader r) {
    MemoryReader in(w.b.data(), w.b.size());
    bool ok = (fam_.get()->*op)(in, r);
    if (ok) {
      EXPECT_EQ(in.Remaining(), 0u) << "bytes left over";
    }
    return ok;
  }
  // Fills the whole framebuffer raw from the reference (True Color).
  void LoadRaw(const Ref &ref) {
    Wire w;
    for (uint32_t v : ref.px) w.Px(v);
    ASSERT_TRUE(Run(&DecoderFamily::DecodeRaw, w, {0, 0, ref.w, ref.h}));
  }
  void ExpectEqual(const Ref &ref) {
    std::vector<uint32_t> got = fam_->ReadPixels();
    ASSERT_EQ(got.size(), ref.px.size());
    for (int y = 0; y < ref.h; ++y)
      for (int x = 0; x < ref.w; ++x) ASSERT_EQ(got[size_t(y) * ref.w + x], ref.At(x, y)) << "at " << x << "," << y;
  }
  std::unique_ptr<DecoderFamily> fam_;
};

TEST_F(Decode, AnnouncedFormats) {
  auto tc = DecoderFamily::Create(PixTrueColor, 256);
  const PixelFormat &f = tc->Format();
  EXPECT_EQ(f.bitsPerPixel, 32);
  EXPECT_EQ(f.depth, 24);
  EXPECT_EQ(f.bigEndian, 0);
  EXPECT_EQ(f.trueColour, 1);
  EXPECT_EQ(f.redMax, 255);
  EXPECT_EQ(f.redShift, 16);
  EXPECT_EQ(f.greenShift, 8);
  EXPECT_EQ(f.blueShift, 0);
  for (int choice : {PixBgr233, PixTinyColor, PixGrayScale}) {
    auto fam = DecoderFamily::Create(choice, 256);
    EXPECT_TRUE(PixelFormatFieldsEqual(fam->Format(), BGR233)) << choice;
    EXPECT_EQ(fam->Choice(), choice);
  }
  // BGR233 needs 256 colours; with fewer it becomes Tiny Color.
  EXPECT_EQ(DecoderFamily::Create(PixBgr233, 16)->Choice(), PixTinyColor);
  EXPECT_EQ(DecoderFamily::Create(7, 256)->Choice(), PixTrueColor);
}

TEST_F(Decode, RawTrueColourRowsAndChunks) {
  // 300 pixels wide gives 27 rows per chunk, so 64 rows take three chunks.
  Ref ref(300, 64);
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) ref.px[size_t(y) * ref.w + x] = Pattern(x, y);
  Open(PixTrueColor, 300, 64);
  LoadRaw(ref);
  ExpectEqual(ref);
  // A raw sub-rectangle lands at its place; the fourth byte of each pixel is ignored.
  Wire w;
  for (int i = 0; i < 6; ++i) w.Px(0xAB123456u);
  ref.Fill(10, 20, 3, 2, 0x123456);
  ASSERT_TRUE(Run(&DecoderFamily::DecodeRaw, w, {10, 20, 3, 2}));
  ExpectEqual(ref);
}

TEST_F(Decode, RawScanlineLimit) {
  Open(PixTrueColor, 8193, 2);
  Wire big;
  EXPECT_FALSE(Run(&DecoderFamily::DecodeRaw, big, {0, 0, 8193, 1}));
  EXPECT_STREQ(fam_->LastError(), "rectRaw - scanline too large, recompile!!");
  // Exactly 8192 pixels is one row per chunk.
  Wire ok;
  for (int i = 0; i < 8192 * 2; ++i) ok.Px(i & 1 ? 0x00FF00 : 0x0000FF);
  ASSERT_TRUE(Run(&DecoderFamily::DecodeRaw, ok, {0, 0, 8192, 2}));
  std::vector<uint32_t> got = fam_->ReadPixels();
  EXPECT_EQ(got[0], 0x0000FFu);
  EXPECT_EQ(got[8193 + 8191], 0x00FF00u);  // second row, last pixel: index 8192 + 8191 is odd
}

TEST_F(Decode, ShortDataFailsWithTheStepsText) {
  Open(PixTrueColor, 32, 32);
  struct Case {
    bool (DecoderFamily::*op)(Reader &, const RectHeader &);
    Wire w;
    const char *text;
  } cases[] = {
      {&DecoderFamily::DecodeRaw, Wire().Px(1), "failed to recv Raw Scanline"},
      {&DecoderFamily::DecodeCopyRect, Wire().U16(0), "failed to recv CopyRect"},
      {&DecoderFamily::DecodeRRE, Wire().U16(0), "failed to recv RREHeader"},
      {&DecoderFamily::DecodeRRE, Wire().U32(1), "failed to recv BG color"},
      {&DecoderFamily::DecodeRRE, Wire().U32(1).Px(0), "failed to recv sub color"},
      {&DecoderFamily::DecodeRRE, Wire().U32(1).Px(0).Px(0), "failed to recv subrect"},
      {&DecoderFamily::DecodeCoRRE, Wire().U32(1).Px(0).Px(0), "failed to recv subrects"},
      {&DecoderFamily::DecodeHextile, Wire(), "failed to recv sub encoding"},
      {&DecoderFamily::DecodeHextile, Wire().U8(1).Px(0), "failed to hextile raw"},
      {&DecoderFamily::DecodeHextile, Wire().U8(2), "failed to recv BG color"},
      {&DecoderFamily::DecodeHextile, Wire().U8(4), "failed to recv FG color"},
      {&DecoderFamily::DecodeHextile, Wire().U8(8), "failed to recv hextile nSubrects"},
      {&DecoderFamily::DecodeHextile, Wire().U8(8).U8(2).U8(0), "failed to recv hextile Subrects"},
  };
  for (auto &c : cases) {
    EXPECT_FALSE(Run(c.op, c.w, {0, 0, 4, 4})) << c.text;
    EXPECT_STREQ(fam_->LastError(), c.text);
  }
  Open(PixBgr233, 8, 8);
  EXPECT_FALSE(Run(&DecoderFamily::DecodeHextile, Wire(1).U8(1).U8(0), {0, 0, 4, 4}));
  EXPECT_STREQ(fam_->LastError(), "failed on hextile raw");
}

TEST_F(Decode, CopyRectOverlapsLikeATemporaryCopy) {
  Ref ref(64, 48);
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) ref.px[size_t(y) * ref.w + x] = Pattern(x, y);
  Open(PixTrueColor, 64, 48);
  LoadRaw(ref);
  struct Move {
    int sx, sy, dx, dy, w, h;
  } moves[] = {{0, 0, 5, 3, 40, 30}, {10, 10, 2, 4, 50, 30}, {0, 0, 0, 1, 64, 47}, {1, 0, 0, 0, 63, 48}};
  for (const Move &m : moves) {
    Ref before = ref;
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) ref.px[size_t(m.dy + y) * ref.w + m.dx + x] = before.At(m.sx + x, m.sy + y);
    ASSERT_TRUE(Run(&DecoderFamily::DecodeCopyRect, Wire().U16(m.sx).U16(m.sy), {m.dx, m.dy, m.w, m.h}));
    ExpectEqual(ref);
  }
}

TEST_F(Decode, RreAndCorreFills) {
  Ref ref(40, 30, 0x102030);
  Open(PixTrueColor, 40, 30);
  LoadRaw(ref);
  // No sub-rectangles: the background only.
  ASSERT_TRUE(Run(&DecoderFamily::DecodeRRE, Wire().U32(0).Px(0xFF0000), {2, 3, 10, 5}));
  ref.Fill(2, 3, 10, 5, 0xFF0000);
  ExpectEqual(ref);
  // Sub-rectangles of every shape the fill distinguishes: one pel, one column, wide areas.
  Wire rre;
  rre.U32(4).Px(0x00FF00);
  rre.Px(0x0000FF).U16(0).U16(0).U16(1).U16(1);
  rre.Px(0xFFFF00).U16(3).U16(1).U16(1).U16(6);
  rre.Px(0x00FFFF).U16(5).U16(2).U16(7).U16(4);
  rre.Px(0xFF00FF).U16(19).U16(9).U16(1).U16(1);  // the last pel of the rectangle
  ASSERT_TRUE(Run(&DecoderFamily::DecodeRRE, rre, {10, 10, 20, 10}));
  ref.Fill(10, 10, 20, 10, 0x00FF00);
  ref.Fill(10, 10, 1, 1, 0x0000FF);
  ref.Fill(13, 11, 1, 6, 0xFFFF00);
  ref.Fill(15, 12, 7, 4, 0x00FFFF);
  ref.Fill(29, 19, 1, 1, 0xFF00FF);
  ExpectEqual(ref);
  Wire corre;
  corre.U32(3).Px(0x404040);
  corre.Px(0x800000).U8(0).U8(0).U8(2).U8(2);
  corre.Px(0x008000).U8(4).U8(1).U8(1).U8(3);
  corre.Px(0x000080).U8(1).U8(4).U8(5).U8(1);
  ASSERT_TRUE(Run(&DecoderFamily::DecodeCoRRE, corre, {30, 0, 6, 5}));
  ref.Fill(30, 0, 6, 5, 0x404040);
  ref.Fill(30, 0, 2, 2, 0x800000);
  ref.Fill(34, 1, 1, 3, 0x008000);
  ref.Fill(31, 4, 5, 1, 0x000080);
  ExpectEqual(ref);
}

TEST_F(Decode, RreFilledInMemoryEqualsRreFilledInTheBitmap) {
  // A rectangle that fits the fill buffer is built in memory and drawn at once; one that does not is
  // filled in the bitmap area by area. Both must give the same pixels, in every family, for every fill
  // shape (one pel, narrow columns, wide areas) and for black and white (fixed colours in the fill map).
  struct Case {
    int choice, bpp;
    std::vector<uint32_t> colours;  // background, then one per sub-rectangle
  } cases[] = {
      {PixTrueColor, 4, {0x204060, 0x000000, 0xFFFFFF, 0xFF0000, 0x00FF80, 0x123456, 0x0000FF}},
      {PixBgr233, 1, {0x52, 0, 255, 7, 56, 192, 0x9B}},
      {PixTinyColor, 1, {0x52, 0, 255, 7, 56, 192, 0x9B}},
      {PixGrayScale, 1, {0x52, 0, 255, 7, 56, 199, 63}},
  };
  struct Sub {
    int x, y, w, h;
  } subs[] = {{0, 0, 1, 1}, {3, 1, 1, 6}, {5, 2, 2, 4}, {8, 0, 3, 7}, {12, 3, 9, 5}, {23, 9, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.choice);
    // Large enough that a rectangle of the whole framebuffer exceeds the fill buffer.
    const int fw = c.bpp == 4 ? 1500 : 2400, fh = c.bpp == 4 ? 1000 : 1800;
    ASSERT_GT(size_t(fw * (c.bpp == 4 ? 3 : 1) + 3) / 4 * 4 * size_t(fh), size_t(DecoderFamily::FillBufferSize));
    Open(c.choice, fw, fh);
    auto stream = [&] {
      Wire w(c.bpp);
      w.U32(6).Px(c.colours[0]);
      for (int i = 0; i < 6; ++i)
        w.Px(c.colours[i + 1]).U16(subs[i].x).U16(subs[i].y).U16(subs[i].w).U16(subs[i].h);
      return w;
    };
    ASSERT_TRUE(Run(&DecoderFamily::DecodeRRE, stream(), {0, 0, fw, fh}));     // in the bitmap
    ASSERT_TRUE(Run(&DecoderFamily::DecodeRRE, stream(), {100, 50, 24, 10}));  // in memory
    std::vector<uint32_t> got = fam_->ReadPixels();
    ASSERT_EQ(got.size(), size_t(fw) * fh);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 26; ++x) {
        const bool inside = x < 24 && y < 10;
        uint32_t bitmap = got[size_t(y) * fw + x], memory = got[size_t(50 + y) * fw + 100 + x];
        if (!inside) bitmap = got[size_t(fh - 1) * fw + fw - 1];  // around the small one: the background
        ASSERT_EQ(memory, bitmap) << "at " << x << "," << y;
      }
    if (c.bpp == 4) {
      // In True Color each sub-rectangle shows its own colour.
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got[size_t(50 + subs[i].y + subs[i].h - 1) * fw + 100 + subs[i].x + subs[i].w - 1],
                  c.colours[i + 1]);
    }
  }
}

TEST_F(Decode, CorreWithMoreSubrectsThanTheReceiveBufferHolds) {
  // 40,000 sub-rectangles of 8 bytes each exceed the 256 KiB receive buffer; they are read in pieces.
  Ref ref(200, 200, 0);
  Open(PixTrueColor, 200, 200);
  LoadRaw(ref);
  Wire w;
  const int n = 40000;
  w.U32(n).Px(0x111111);
  ref.Fill(0, 0, 200, 200, 0x111111);
  for (int i = 0; i < n; ++i) {
    int x = i % 200, y = i / 200;
    uint32_t v = 0x010000u * (i & 0xFF) + 0x77;
    w.Px(v).U8(x).U8(y).U8(1).U8(1);
    ref.Fill(x, y, 1, 1, v);
  }
  ASSERT_TRUE(Run(&DecoderFamily::DecodeCoRRE, w, {0, 0, 200, 200}));
  ExpectEqual(ref);
}

TEST_F(Decode, HextileSeventeenSquareIsFourTiles) {
  Ref ref(20, 20, 0);
  Open(PixTrueColor, 20, 20);
  LoadRaw(ref);
  // Tiles in order: 16x16 at (1,1), 1x16 at (17,1), 16x1 at (1,17), 1x1 at (17,17); each gets its own
  // background, the first also a foreground sub-rectangle in its last row and column.
  Wire w;
  w.U8(2 | 4 | 8).Px(0xFF0000).Px(0x00FF00).U8(1).U8(0xFF).U8(0x00);  // 1x1 at (15,15) in foreground
  w.U8(2).Px(0x0000FF);
  w.U8(2).Px(0xFFFF00);
  w.U8(1).Px(0xABCDEF);  // the last tile raw
  ASSERT_TRUE(Run(&DecoderFamily::DecodeHextile, w, {1, 1, 17, 17}));
  ref.Fill(1, 1, 16, 16, 0xFF0000);
  ref.Fill(16, 16, 1, 1, 0x00FF00);
  ref.Fill(17, 1, 1, 16, 0x0000FF);
  ref.Fill(1, 17, 16, 1, 0xFFFF00);
  ref.Fill(17, 17, 1, 1, 0xABCDEF);
  ExpectEqual(ref);
}

TEST_F(Decode, HextileKeepsColoursAcrossTilesAndRectangles) {
  Ref ref(32, 16, 0);
  Open(PixTrueColor, 32, 16);
  LoadRaw(ref);
  Wire w;
  // Tile 1: background and foreground given (their fourth byte set on the wire), one sub-rectangle.
  w.U8(2 | 4 | 8).Px(0xFF102030).Px(0xFF405060).U8(1).U8(0x12).U8(0x21);  // (1,2) 3x2
  // Tile 2: nothing specified: the same background, coloured sub-rectangles.
  w.U8(8 | 16).U8(2).Px(0x00AA00).U8(0x00).U8(0x00).Px(0x0000AA).U8(0xF0).U8(0x0F);  // (15,0) 1x16
  ASSERT_TRUE(Run(&DecoderFamily::DecodeHextile, w, {0, 0, 32, 16}));
  ref.Fill(0, 0, 32, 16, 0x102030);
  ref.Fill(1, 2, 3, 2, 0x405060);
  ref.Fill(16, 0, 1, 1, 0x00AA00);
  ref.Fill(31, 0, 1, 16, 0x0000AA);
  ExpectEqual(ref);
  // The next rectangle's tile without colours uses the kept foreground.
  ASSERT_TRUE(Run(&DecoderFamily::DecodeHextile, Wire().U8(8).U8(1).U8(0x00).U8(0x00), {4, 4, 2, 2}));
  ref.Fill(4, 4, 2, 2, 0x102030);
  ref.Fill(4, 4, 1, 1, 0x405060);
  ExpectEqual(ref);
}

// A server is untrusted: every sub-rectangle and copy source is checked before anything is drawn.
TEST_F(Decode, HostileGeometryIsRefused) {
  Open(PixTrueColor, 32, 32);
  struct Case {
    bool (DecoderFamily::*op)(Reader &, const RectHeader &);
    Wire w;
    RectHeader r;
    const char *text;
  } cases[] = {
      {&DecoderFamily::DecodeCopyRect,
       Wire().U16(20).U16(0),
       {0, 0, 13, 4},
       "CopyRect source outside the framebuffer"},
      {&DecoderFamily::DecodeCopyRect,
       Wire().U16(0).U16(0xFFFF),
       {0, 0, 1, 1},
       "CopyRect source outside the framebuffer"},
      {&DecoderFamily::DecodeRRE,
       Wire().U32(1).Px(0).Px(0).U16(3).U16(0).U16(2).U16(1),
       {0, 0, 4, 4},
       "subrect outside the rectangle"},
      {&DecoderFamily::DecodeRRE,
       Wire().U32(1).Px(0).Px(0).U16(0).U16(0xFFFF).U16(1).U16(2),
       {0, 0, 4, 4},
       "subrect outside the rectangle"},
      {&DecoderFamily::DecodeCoRRE,
       Wire().U32(1).Px(0).Px(0).U8(0).U8(3).U8(1).U8(2),
       {0, 0, 4, 4},
       "subrect outside the rectangle"},
      {&DecoderFamily::DecodeCoRRE,
       Wire().U32(1).Px(0).Px(0).U8(255).U8(0).U8(255).U8(1),
       {0, 0, 4, 4},
       "subrect outside the rectangle"},
      // In a 16x1 edge tile a sub-rectangle two rows high does not fit.
      {&DecoderFamily::DecodeHextile,
       Wire().U8(8).U8(1).U8(0x00).U8(0x01),
       {0, 0, 16, 1},
       "hextile subrect outside the tile"},
      {&DecoderFamily::DecodeHextile,
       Wire().U8(8).U8(1).U8(0xF0).U8(0x10),
       {0, 0, 16, 16},
       "hextile subrect outside the tile"},
  };
  for (auto &c : cases) {
    EXPECT_FALSE(Run(c.op, c.w, c.r)) << c.text;
    EXPECT_STREQ(fam_->LastError(), c.text);
  }
}

// Colours of the 8-bit families for the telling pixels.
TEST_F(Decode, EightBitFamiliesColours) {
  const uint8_t pixels[] = {0, 7, 56, 63, 192, 199, 248, 255};
  const uint32_t tiny[] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  const uint32_t gray[] = {0x000000, 0x808080, 0xCCCCCC, 0xFFFFFF, 0x000000, 0x808080, 0xFFFFFF, 0xFFFFFF};
  struct Family {
    int choice;
    const uint32_t *expect;
  } families[] = {{PixTinyColor, tiny}, {PixGrayScale, gray}, {PixBgr233, nullptr}};
  for (const Family &f : families) {
    SCOPED_TRACE(f.choice);
    Open(f.choice, 8, 3);
    // Row 0 raw, row 1 by solid fills (RRE), row 2 by Hextile sub-rectangles: every path gives one colour.
    Wire raw(1), rre(1), hex(1);
    for (uint8_t p : pixels) raw.Px(p);
    rre.U32(8).Px(0);
    hex.U8(2 | 8 | 16).Px(0).U8(8);
    for (int i = 0; i < 8; ++i) {
      rre.Px(pixels[i]).U16(i).U16(0).U16(1).U16(1);
      hex.Px(pixels[i]).U8(i << 4).U8(0x00);
    }
    ASSERT_TRUE(Run(&DecoderFamily::DecodeRaw, raw, {0, 0, 8, 1}));
    ASSERT_TRUE(Run(&DecoderFamily::DecodeRRE, rre, {0, 1, 8, 1}));
    ASSERT_TRUE(Run(&DecoderFamily::DecodeHextile, hex, {0, 2, 8, 1}));
    std::vector<uint32_t> got = fam_->ReadPixels();
    for (int row = 0; row < 3; ++row)
      for (int i = 0; i < 8; ++i) {
        uint32_t want = 0;
        if (f.expect) {
          want = f.expect[i];
        } else {
          unsigned p = pixels[i];
          want = ((p & 7) * 255 / 7) << 16 | (((p >> 3) & 7) * 255 / 7) << 8 | (p >> 6) * 255 / 3;
        }
        EXPECT_EQ(got[size_t(row) * 8 + i], want) << "row " << row << " pixel " << int(pixels[i]);
      }
  }
  // The fill map gives the system's fixed black and white.
  auto tinyFam = DecoderFamily::Create(PixTinyColor, 256);
  EXPECT_EQ(tinyFam->FillColour(0), CLR_BLACK);
  EXPECT_EQ(tinyFam->FillColour(255), CLR_WHITE);
  EXPECT_EQ(tinyFam->FillColour(7), 2);
  EXPECT_EQ(tinyFam->StagingValue(255), 7u);
}

TEST_F(Decode, InitialiseRefusesImpossibleSizes) {
  auto fam = DecoderFamily::Create(PixTrueColor, 256);
  EXPECT_FALSE(fam->Initialise(0, 10));
  EXPECT_FALSE(fam->Initialise(65535, 65535));
  EXPECT_TRUE(fam->Initialise(16, 16));
  fam->Release();
  fam->Release();
  EXPECT_TRUE(fam->ReadPixels().empty());
}

}  // namespace
