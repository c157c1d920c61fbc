// Every encoding decodes back to its source: for every pair of screen and client format, on structured and
// random pictures, for rectangles across the screen, along its edges and one pixel wide or high. The
// decoded pixels are compared with an independent conversion of the screen.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "screenpalette.h"
#include "wiredecode.h"

namespace {

const int W = 133, H = 85;

struct Picture {
  const char *name;
  void (*paint)(Screen &);
};
const Picture kPictures[] = {
    {"desktop", [](Screen &s) { PaintDesktop(s, 21); }},
    {"photo", [](Screen &s) { PaintPhoto(s, 22); }},
    {"noise", [](Screen &s) { PaintNoise(s, 23); }},
    {"fivecolours", [](Screen &s) { PaintFewColours(s, 5, 24); }},
    {"chess1", [](Screen &s) { PaintChess(s, 1); }},
    {"chess3", [](Screen &s) { PaintChess(s, 3); }},
};

const rfb::Rect kRects[] = {
    rfb::Rect(0, 0, W, H),              // the whole screen
    rfb::Rect(W - 1, 0, W, H),          // the right column
    rfb::Rect(0, H - 1, W, H),          // the bottom row
    rfb::Rect(3, 0, W - 2, 1),          // one row at the top
    rfb::Rect(W - 70, H - 66, W, H),    // the bottom-right corner
    rfb::Rect(17, 9, 17 + 70, 9 + 41),  // inside
    rfb::Rect(W - 1, H - 1, W, H),      // the last pixel
    rfb::Rect(0, 0, 1, 1),              // the first pixel
};

std::string RectText(const rfb::Rect &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Decodes what the encoder writes for each rectangle in turn into one client frame and checks the pixels
// inside the rectangle against the reference and those outside against what was there before.
void RoundTrip(int encoding, const NamedFormat &local, const NamedFormat &client, std::set<int> *subencodings) {
  TestPaletteScope screenPalette;
  const uint32_t *palette = screenPalette.palette;
  for (const Picture &picture : kPictures) {
    SCOPED_TRACE(std::string(local.name) + " -> " + client.name + ", " + picture.name);
    Screen s(local.format, W, H);
    picture.paint(s);
    const std::vector<uint8_t> expected = ReferenceFrame(s, palette, client.format);
    EncoderRig rig(encoding, s, client.format);
    ASSERT_TRUE(rig.formatsOk);
    WireDecoder d(client.format, W, H);
    const int bpp = client.format.bitsPerPixel / 8;
    for (const rfb::Rect &r : kRects) {
      SCOPED_TRACE(RectText(r));
      std::vector<uint8_t> before = d.frame;
      unsigned n = rig.Encode(r);
      ASSERT_GT(n, 0u);
      ASSERT_LE(n, rig.bound);
      ASSERT_TRUE(rig.GuardIntact());
      size_t first = d.rects.size();
      try {
        ASSERT_EQ(d.DecodeAll(rig.Data(), n), rig.count);
      } catch (const DecodeError &e) {
        FAIL() << e.what();
      }
      for (size_t k = first; k < d.rects.size(); k++) {
        const DecodedRect &dr = d.rects[k];
        ASSERT_TRUE(dr.encoding == encoding || dr.encoding == orvEncodingRaw) << dr.encoding;
      }
      if (subencodings && (encoding == orvEncodingZRLE || encoding == orvEncodingHextile))
        for (const DecodedTile &t : d.tiles) subencodings->insert(t.subencoding);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          size_t at = ((size_t)y * W + x) * bpp;
          bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          const uint8_t *want = inside ? &expected[at] : &before[at];
          if (memcmp(&d.frame[at], want, bpp) != 0) {
            FAIL() << "pixel " << x << "," << y << (inside ? " differs from the source" : " changed outside");
          }
        }
    }
  }
}

class RoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(RoundTripTest, EveryFormatPairDecodesToTheSource) {
  std::set<int> subencodings;
  for (const NamedFormat &local : LocalFormats())
    for (const NamedFormat &client : ClientFormats()) RoundTrip(GetParam(), local, client, &subencodings);
  // The pictures exercise every kind of tile.
  if (GetParam() == orvEncodingZRLE) {
    bool packed = false, paletteRuns = false;
    for (int sub : subencodings) {
      packed = packed || (sub >= 2 && sub <= 16);
      paletteRuns = paletteRuns || sub >= 130;
    }
    EXPECT_TRUE(subencodings.count(0) && subencodings.count(1) && subencodings.count(128) && packed && paletteRuns);
  }
  if (GetParam() == orvEncodingHextile) {
    for (int mask : {1, 2, 0, 8, 2 | 8, 2 | 4 | 8, 2 | 8 | 16}) EXPECT_TRUE(subencodings.count(mask)) << mask;
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, RoundTripTest, ::testing::ValuesIn(kAllEncodings),
                         [](const ::testing::TestParamInfo<int> &info) { return std::string(EncodingName(info.param)); });

// CopyRect moves pixels the client already shows.
TEST(CopyRect, DecodesAsAMoveWithinTheFrame) {
  Screen s(kLocal32, 220, 100);
  PaintDesktop(s, 5);
  EncoderRig rig(orvEncodingRaw, s, kClient32LE);
  WireDecoder d(kClient32LE, 220, 100);
  d.DecodeRect(rig.Data(), rig.Encode(rfb::Rect(0, 0, 220, 100)));
  std::vector<uint8_t> before = d.frame;
  uint8_t wire[16];
  const rfb::Rect dest(100, 50, 200, 80);
  ASSERT_EQ(orvWriteCopyRect(wire, dest, 90, 55), 16u);
  const uint8_t header[16] = {0, 100, 0, 50, 0, 100, 0, 30, 0, 0, 0, 1, 0, 90, 0, 55};
  EXPECT_EQ(0, memcmp(wire, header, 16));
  d.DecodeRect(wire, 16);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 220; x++) {
      bool inside = x >= 100 && x < 200 && y >= 50 && y < 80;
      int sx = inside ? x - 10 : x, sy = inside ? y + 5 : y;
      ASSERT_EQ(0, memcmp(&d.frame[(y * 220 + x) * 4], &before[(sy * 220 + sx) * 4], 4)) << x << "," << y;
    }
}

}  // namespace
