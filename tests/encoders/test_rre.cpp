// RRE and CoRRE: wire bytes, background choice, raw fallback and CoRRE's pieces.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "wiredecode.h"

namespace {

std::vector<uint8_t> Bytes(const EncoderRig &rig, unsigned n) {
  return std::vector<uint8_t>(rig.Data(), rig.Data() + n);
}

uint32_t U32At(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Depth {
  const char *name;
  PixelFormat local, client;
};
const Depth kCopyDepths[] = {
    {"8", kLocal8, kClient8Map}, {"16", kLocal16, kClient16LE}, {"32", kLocal32, kClient32LE}};

}  // namespace

TEST(RREAndCoRRE, OneColourIsTheBackgroundAlone) {
  for (const Depth &d : kCopyDepths)
    for (int encoding : {orvEncodingRRE, orvEncodingCoRRE}) {
      SCOPED_TRACE(std::string(d.name) + " " + EncodingName(encoding));
      Screen s(d.local, 40, 30);
      s.FillRect(0, 0, 40, 30, 0x15);
      EncoderRig rig(encoding, s, d.client);
      int bpp = d.client.bitsPerPixel / 8;
      unsigned n = rig.Encode(rfb::Rect(3, 4, 13, 14));
      ASSERT_EQ(n, 12u + 4 + bpp);
      EXPECT_EQ(U32At(rig.Data() + 8), (uint32_t)encoding);
      EXPECT_EQ(U32At(rig.Data() + 12), 0u);
      EXPECT_EQ(rig.Data()[16], 0x15);
    }
}

TEST(RRE, EightByEightWithOnePixelIs26Bytes) {
  Screen s(kLocal8, 20, 20);
  s.FillRect(0, 0, 20, 20, 0x11);
  s.Set(5 + 2, 6 + 1, 0x99);
  EncoderRig rig(orvEncodingRRE, s, kClient8Map);
  unsigned n = rig.Encode(rfb::Rect(5, 6, 13, 14));
  std::vector<uint8_t> expected = {0,    5, 0, 6, 0, 8, 0, 8, 0, 0, 0, 2,  // header
                                   0,    0, 0, 1,                          // one sub-rectangle
                                   0x11,                                   // background
                                   0x99, 0, 2, 0, 1, 0, 1, 0, 1};          // pixel, x, y, width, height
  EXPECT_EQ(Bytes(rig, n), expected);
}

// With a fresh pixel buffer a 4 x 4 rectangle leaves no room for a list (16 - 16 bytes) and goes raw; once a
// larger rectangle has grown the buffer, the same rectangle is RRE.
TEST(RRE, SmallRectangleIsRawUntilTheBufferHasGrown) {
  for (int encoding : {orvEncodingRRE, orvEncodingCoRRE}) {
    SCOPED_TRACE(EncodingName(encoding));
    Screen s(kLocal8, 20, 20);
    s.FillRect(0, 0, 20, 20, 0x11);
    s.Set(1, 1, 0x22);
    EncoderRig rig(encoding, s, kClient8Map);
    unsigned n = rig.Encode(rfb::Rect(0, 0, 4, 4));
    EXPECT_EQ(n, 12u + 16);
    EXPECT_EQ(U32At(rig.Data() + 8), (uint32_t)orvEncodingRaw);
    rig.Encode(rfb::Rect(0, 0, 8, 8));
    n = rig.Encode(rfb::Rect(0, 0, 4, 4));
    EXPECT_EQ(U32At(rig.Data() + 8), (uint32_t)encoding);
    EXPECT_EQ(n, encoding == orvEncodingRRE ? 16u + 1 + 9 : 16u + 1 + 5);
  }
}

TEST(RRE, BackgroundChoice) {
  {
    SCOPED_TRACE("16-bit: the top-left pixel, however rare");
    Screen s(kLocal16, 8, 8);
    s.FillRect(0, 0, 8, 8, 0x1234);
    s.Set(0, 0, 0xBEEF);
    EncoderRig rig(orvEncodingRRE, s, kClient16LE);
    rig.Encode(rfb::Rect(0, 0, 8, 8));
    EXPECT_EQ(U32At(rig.Data() + 8), (uint32_t)orvEncodingRRE);
    EXPECT_EQ(rig.Data()[16], 0xEF);
    EXPECT_EQ(rig.Data()[17], 0xBE);
  }
  {
    SCOPED_TRACE("8-bit: of two equal counts, the one that reached it first");
    Screen s(kLocal8, 8, 8);
    // 9 comes first, but 5 completes its 32 pixels at index 32 and 9 only at index 63.
    for (int i = 0; i < 64; i++) s.Set(i % 8, i / 8, (i >= 1 && i <= 32) ? 5 : 9);
    EncoderRig rig(orvEncodingRRE, s, kClient8Map);
    unsigned n = rig.Encode(rfb::Rect(0, 0, 8, 8));
    EXPECT_EQ(U32At(rig.Data() + 8), (uint32_t)orvEncodingRRE);
    EXPECT_EQ(rig.Data()[16], 5);
    WireDecoder d(kClient8Map, 8, 8);
    d.DecodeAll(rig.Data(), n);
    EXPECT_EQ(d.frame, s.pixels);
  }
}

// A rectangle is never sent longer than raw: noise, and even a single pixel (whose RRE form would be
// 16 + one pixel), go raw.
TEST(RREAndCoRRE, NeverLongerThanRaw) {
  for (const Depth &d : kCopyDepths)
    for (int encoding : {orvEncodingRRE, orvEncodingCoRRE}) {
      SCOPED_TRACE(std::string(d.name) + " " + EncodingName(encoding));
      Screen s(d.local, 32, 32);
      PaintNoise(s, 7);
      EncoderRig rig(encoding, s, d.client);
      int bpp = d.client.bitsPerPixel / 8;
      for (rfb::Rect r : {rfb::Rect(0, 0, 16, 16), rfb::Rect(3, 3, 4, 4), rfb::Rect(5, 5, 6, 6)}) {
        unsigned n = rig.Encode(r);
        EXPECT_EQ(rig.count, 1u);
        EXPECT_EQ(n, 12u + r.area() * bpp);
        EXPECT_EQ(U32At(rig.Data() + 8), (uint32_t)orvEncodingRaw);
      }
    }
}

TEST(CoRRE, FiftyByThirtyIsSixPiecesInBands) {
  Screen s(kLocal32, 80, 50);
  PaintDesktop(s, 3);
  EncoderRig rig(orvEncodingCoRRE, s, kClient32LE);
  const rfb::Rect r(10, 5, 60, 35);
  unsigned n = rig.Encode(r);
  EXPECT_EQ(rig.count, 6u);
  WireDecoder d(kClient32LE, 80, 50);
  ASSERT_EQ(d.DecodeAll(rig.Data(), n), 6u);
  const int expected[6][4] = {{0, 0, 24, 24},  {24, 0, 48, 24},  {48, 0, 50, 24},
                              {0, 24, 24, 30}, {24, 24, 48, 30}, {48, 24, 50, 30}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(d.rects[i].x, r.left + expected[i][0]);
    EXPECT_EQ(d.rects[i].y, r.top + expected[i][1]);
    EXPECT_EQ(d.rects[i].w, expected[i][2] - expected[i][0]);
    EXPECT_EQ(d.rects[i].h, expected[i][3] - expected[i][1]);
  }
}

// Only split rectangles feed the statistics; the first adjustment after one always grows the pieces (no
// earlier figures to compare with), at the next RectCount.
TEST(CoRRE, StatisticsAndAdjustment) {
  Screen s(kLocal32, 80, 80);
  PaintDesktop(s, 4);
  EncoderRig rig(orvEncodingCoRRE, s, kClient32LE);
  orvEncodeCoRRE &c = static_cast<orvEncodeCoRRE &>(*rig.encoder);
  const rfb::Rect big(0, 0, 50, 50);
  rig.Encode(rfb::Rect(0, 0, 20, 20));
  EXPECT_EQ(c.RectCount(big), 9u);
  EXPECT_EQ(c.MaxWidth(), 24u);
  rig.Encode(rfb::Rect(0, 0, 50, 30));
  EXPECT_EQ(c.RectCount(big), 4u);  // pieces of 25 x 25
  EXPECT_EQ(c.MaxWidth(), 25u);
  EXPECT_EQ(c.MaxHeight(), 25u);
  EXPECT_EQ(c.RectCount(big), 4u);  // no further change until another split rectangle
  c.SetMaxSize(0, 1000);
  EXPECT_EQ(c.MaxWidth(), 8u);
  EXPECT_EQ(c.MaxHeight(), 255u);
}

// RectCount agrees with what EncodeRect writes however far the piece size has drifted.
TEST(CoRRE, RectCountMatchesPiecesWritten) {
  Screen s(kLocal16, 300, 280);
  PaintDesktop(s, 5);
  EncoderRig rig(orvEncodingCoRRE, s, kClient16BE);
  orvEncodeCoRRE &c = static_cast<orvEncodeCoRRE &>(*rig.encoder);
  for (unsigned size : {8u, 9u, 24u, 100u, 255u}) {
    c.SetMaxSize(size, size);
    for (rfb::Rect r : {rfb::Rect(0, 0, 300, 280), rfb::Rect(7, 9, 8, 10), rfb::Rect(1, 2, 266, 3)}) {
      SCOPED_TRACE(size);
      unsigned n = rig.Encode(r);
      WireDecoder d(kClient16BE, 300, 280);
      EXPECT_EQ(d.DecodeAll(rig.Data(), n), rig.count);
    }
  }
}
