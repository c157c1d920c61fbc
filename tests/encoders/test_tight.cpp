// Tight: JPEG close to the source for every true-colour client, the coding each kind of tile gets, the
// split of large rectangles (by tiles, and around areas of one colour when counted on the pixels), and the
// zlib streams a client must keep in step with (reset bits when the encoder or its level is new). Exact round trips of the lossless forms run with the other encodings.
#include <gtest/gtest.h>

#include <math.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "wiredecode.h"

namespace {

orvEncodeTight &Tight(EncoderRig &rig) { return static_cast<orvEncodeTight &>(*rig.encoder); }

// Peak signal-to-noise ratio in dB between two frames of the client format, over the colour components
// scaled to 0..255.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, const PixelFormat &f) {
  const int bpp = f.bitsPerPixel / 8;
  auto value = [&](const uint8_t *p) {
    uint32_t v = 0;
    for (int k = 0; k < bpp; k++) v |= (uint32_t)p[f.bigEndian ? bpp - 1 - k : k] << (8 * k);
    return v;
  };
  const int shift[3] = {f.redShift, f.greenShift, f.blueShift}, max[3] = {f.redMax, f.greenMax, f.blueMax};
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i + bpp <= a.size(); i += bpp) {
    const uint32_t va = value(&a[i]), vb = value(&b[i]);
    for (int c = 0; c < 3; c++) {
      const double d =
          (double)((va >> shift[c]) & max[c]) * 255 / max[c] - (double)((vb >> shift[c]) & max[c]) * 255 / max[c];
      sum += d * d;
      count++;
    }
  }
  const double mse = sum / (double)count;
  return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

std::set<char> Kinds(const WireDecoder &d) {
  std::set<char> kinds;
  for (const DecodedRect &r : d.rects) kinds.insert(r.tightKind);
  return kinds;
}

void EncodeAndDecode(EncoderRig &rig, WireDecoder &d, const rfb::Rect &r) {
  const unsigned n = rig.Encode(r);
  ASSERT_GT(n, 0u);
  ASSERT_LE(n, rig.bound);
  ASSERT_TRUE(rig.GuardIntact());
  try {
    ASSERT_EQ(d.DecodeAll(rig.Data(), n), rig.count);
  } catch (const DecodeError &e) {
    FAIL() << e.what();
  }
}

// JPEG goes to photo tiles of true-colour clients of 16 and 32 bits, and comes back close to the source;
// other clients never get it, and what is not JPEG decodes exactly.
TEST(Tight, JpegStaysCloseToThePhotoForEveryClientFormat) {
  const int W = 600, H = 300;
  uint32_t palette[256];
  ReferencePalette(nullptr, 0, palette);
  struct Level {
    int quality;
    double minPsnr;
  };
  const Level levels[] = {{0, 22}, {6, 30}, {9, 36}};
  for (const NamedFormat &local : LocalFormats()) {
    Screen s(local.format, W, H);
    PaintPhoto(s, 41);
    for (const NamedFormat &client : ClientFormats()) {
      const std::vector<uint8_t> expected = ReferenceFrame(s, palette, client.format);
      // An 8-bit colour-map screen has no more than 256 colours: palettes serve it.
      const bool jpeg = local.format.trueColour && client.format.trueColour && client.format.bitsPerPixel >= 16;
      for (const Level &level : levels) {
        SCOPED_TRACE(local.name + " -> " + client.name + ", quality " + std::to_string(level.quality));
        EncoderRig rig(orvEncodingTight, s, client.format);
        ASSERT_TRUE(rig.formatsOk);
        Tight(rig).SetOptions(level.quality, 6);
        WireDecoder d(client.format, W, H);
        EncodeAndDecode(rig, d, rfb::Rect(0, 0, W, H));
        if (jpeg) {
          EXPECT_TRUE(Kinds(d).count('J'));
          EXPECT_GE(Psnr(d.frame, expected, client.format), level.minPsnr);
        } else {
          EXPECT_FALSE(Kinds(d).count('J'));
          EXPECT_TRUE(d.frame == expected);
        }
      }
    }
  }
}

// Each kind of content gets its coding: one colour a fill, two a bit map, a few a palette, smooth many-colour
// content the gradient filter.
TEST(Tight, EachKindOfTileGetsItsCoding) {
  struct Case {
    const char *name;
    void (*paint)(Screen &);
    char kind;
  };
  const Case cases[] = {
      {"solid", [](Screen &s) { s.FillRect(0, 0, s.width, s.height, s.Colour(10, 200, 30)); }, 'F'},
      {"chess", [](Screen &s) { PaintChess(s, 3); }, 'M'},
      {"five colours", [](Screen &s) { PaintFewColours(s, 5, 3); }, 'P'},
      {"photo", [](Screen &s) { PaintPhoto(s, 4); }, 'G'},
  };
  for (const Case &c : cases)
    for (const PixelFormat &client : {kClient32LE, kClient16BE, kClient32Wide}) {
      SCOPED_TRACE(c.name);
      Screen s(kLocal32, 200, 120);
      c.paint(s);
      EncoderRig rig(orvEncodingTight, s, client);
      WireDecoder d(client, 200, 120);
      EncodeAndDecode(rig, d, rfb::Rect(0, 0, 200, 120));
      EXPECT_EQ(Kinds(d), std::set<char>{c.kind});
      uint32_t palette[256];
      ReferencePalette(nullptr, 0, palette);
      EXPECT_TRUE(d.frame == ReferenceFrame(s, palette, client));
    }
}

// A rectangle wider than a client may take goes out as tiles of at most 256 x 256, in rows from the top.
TEST(Tight, LargeRectanglesGoOutAsTiles) {
  Screen s(kLocal32, 2600, 300);
  PaintDesktop(s, 7);
  EncoderRig rig(orvEncodingTight, s, kClient32LE);
  WireDecoder d(kClient32LE, 2600, 300);
  EncodeAndDecode(rig, d, rfb::Rect(5, 10, 2600, 300));
  ASSERT_EQ(rig.count, 11u * 2u);
  EXPECT_EQ(d.rects.front().x, 5);
  EXPECT_EQ(d.rects.front().y, 10);
  for (const DecodedRect &r : d.rects) EXPECT_TRUE(r.w <= 256 && r.h <= 256);
  EXPECT_EQ(d.rects[11].y, 266);
  uint32_t palette[256];
  ReferencePalette(nullptr, 0, palette);
  std::vector<uint8_t> expected = ReferenceFrame(s, palette, kClient32LE);
  const uint8_t zero[4] = {0, 0, 0, 0};
  for (int y = 0; y < 300; y++)
    for (int x = 0; x < 2600; x++) {
      const size_t o = ((size_t)y * 2600 + x) * 4;
      ASSERT_EQ(0, memcmp(&d.frame[o], x >= 5 && y >= 10 ? &expected[o] : zero, 4)) << x << "," << y;
    }
}

// A desktop of one colour wider than a client takes, with a few windows: counted on its pixels, the
// background goes out as fills (none wider than 2048) around the windows, the count is what is written,
// the picture comes back exactly and in fewer bytes than plain tiles. The windows hold rows that repeat
// and rows that do not, so that the palette stream changes its strategy between tiles; a second update
// through the same streams still decodes.
TEST(Tight, AreasOfOneColourGoOutAsFills) {
  const int W = 2600, H = 700;
  Screen s(kLocal32, W, H);
  s.FillRect(0, 0, W, H, s.Colour(58, 110, 165));
  Screen text(kLocal32, 300, 200), stripes(kLocal32, 260, 180);
  PaintFewColours(text, 4, 9);
  for (int y = 0; y < stripes.height; y++)
    for (int x = 0; x < stripes.width; x++)
      stripes.Set(x, y,
                  (x / 16 + y / 16) % 3 == 0 ? stripes.Colour(0, 128, 0)
                  : (x / 16) % 3             ? stripes.Colour(255, 255, 0)
                                             : 0);
  auto place = [&](const Screen &w, int x0, int y0) {
    for (int y = 0; y < w.height; y++)
      for (int x = 0; x < w.width; x++) s.Set(x0 + x, y0 + y, w.Get(x, y));
  };
  place(text, 40, 40);
  place(stripes, 500, 220);
  place(text, 2200, 450);
  uint32_t palette[256];
  ReferencePalette(nullptr, 0, palette);
  for (const PixelFormat &client : {kClient32LE, kClient16BE, kClient8True}) {
    SCOPED_TRACE(client.bitsPerPixel);
    const std::vector<uint8_t> expected = ReferenceFrame(s, palette, client);
    EncoderRig plain(orvEncodingTight, s, client), planned(orvEncodingTight, s, client);
    const unsigned plainBytes = plain.Encode(rfb::Rect(0, 0, W, H));
    WireDecoder d(client, W, H);
    for (int round = 0; round < 2; round++) {
      const rfb::Rect all(0, 0, W, H);
      const unsigned count = planned.encoder->RectCountOn(s.pixels.data(), all);
      memset(planned.buffer.data(), 0, planned.bound);
      const unsigned n = planned.encoder->EncodeRect(s.pixels.data(), planned.buffer.data(), all);
      ASSERT_GT(n, 0u);
      ASSERT_LE(n, planned.bound);
      ASSERT_TRUE(planned.GuardIntact());
      const size_t first = d.rects.size();
      try {
        ASSERT_EQ(d.DecodeAll(planned.Data(), n), count);
      } catch (const DecodeError &e) {
        FAIL() << e.what();
      }
      EXPECT_TRUE(d.frame == expected);
      EXPECT_LT(n, plainBytes);
      bool bigFill = false;
      for (size_t i = first; i < d.rects.size(); i++) {
        const DecodedRect &r = d.rects[i];
        EXPECT_LE(r.w, 2048);
        if (r.tightKind == 'F' && (r.w > 256 || r.h > 256)) bigFill = true;
      }
      EXPECT_TRUE(bigFill);
    }
  }
}

// A plan holds only for the pixels it was made on: an area that changed colour between counting and
// encoding fails the rectangle instead of going out in the old colour.
TEST(Tight, PixelsChangedAfterCountingFailTheRectangle) {
  // One colour but for a patch in the bottom corner: a fill above a band of tiles.
  Screen s(kLocal32, 600, 400), patch(kLocal32, 40, 40);
  s.FillRect(0, 0, 600, 400, s.Colour(10, 20, 30));
  PaintFewColours(patch, 3, 1);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) s.Set(550 + x, 350 + y, patch.Get(x, y));
  EncoderRig rig(orvEncodingTight, s, kClient32LE);
  const rfb::Rect all(0, 0, 600, 400);
  ASSERT_LT(rig.encoder->RectCountOn(s.pixels.data(), all), rig.encoder->RectCount(all));
  Screen changed = s;
  changed.Set(300, 200, changed.Colour(255, 0, 0));
  EXPECT_EQ(rig.encoder->EncodeRect(changed.pixels.data(), rig.buffer.data(), all), 0u);
}

// The client keeps its four streams for the whole connection. A stream's first use by an encoder, and its
// first use after a change of compression level, carries the stream's reset bit; other uses do not. So a
// connection whose encoder is made anew (the client chose another encoding and came back) still decodes.
TEST(Tight, StreamsStayInStepWithTheClient) {
  uint32_t palette[256];
  ReferencePalette(nullptr, 0, palette);
  WireDecoder d(kClient32LE, 512, 64);
  auto resets = [&](size_t from) {
    int bits = 0;
    for (size_t i = from; i < d.rects.size(); i++) bits |= d.rects[i].tightResets;
    return bits;
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("encoder " + std::to_string(round));
    // A photo tile (gradient stream) beside a two-colour tile (bit-map stream).
    Screen s(kLocal32, 512, 64);
    PaintPhoto(s, 10 + round);
    for (int y = 0; y < 64; y++)
      for (int x = 256; x < 512; x++) s.Set(x, y, ((x / (2 + round) + y) & 1) ? s.Colour(255, 255, 255) : 0);
    EncoderRig rig(orvEncodingTight, s, kClient32LE);
    size_t first = d.rects.size();
    EncodeAndDecode(rig, d, rfb::Rect(0, 0, 512, 64));
    EXPECT_EQ(resets(first), 1 << 3 | 1 << 1);
    first = d.rects.size();
    EncodeAndDecode(rig, d, rfb::Rect(0, 0, 512, 64));
    EXPECT_EQ(resets(first), 0);
    Tight(rig).SetOptions(orvEncodeTight::kNoJpeg, 9);
    first = d.rects.size();
    EncodeAndDecode(rig, d, rfb::Rect(0, 0, 512, 64));
    EXPECT_EQ(resets(first), 1 << 3 | 1 << 1);
    EXPECT_TRUE(d.frame == ReferenceFrame(s, palette, kClient32LE));
  }
}

// Every compression level decodes exactly.
TEST(Tight, EveryCompressionLevelDecodes) {
  Screen s(kLocal16, 300, 200);
  PaintDesktop(s, 12);
  uint32_t palette[256];
  ReferencePalette(nullptr, 0, palette);
  for (int level = 0; level <= 9; level++) {
    SCOPED_TRACE(level);
    EncoderRig rig(orvEncodingTight, s, kClient32BE);
    Tight(rig).SetOptions(orvEncodeTight::kNoJpeg, level);
    WireDecoder d(kClient32BE, 300, 200);
    EncodeAndDecode(rig, d, rfb::Rect(0, 0, 300, 200));
    EXPECT_TRUE(d.frame == ReferenceFrame(s, palette, kClient32BE));
  }
}

}  // namespace
