// Every encoding decodes back to its source: for every pair of screen and client format, on structured and
// random pictures, for rectangles across the screen, along its edges and one pixel wide or high. The
// decoded pixels are compared with an independent conversion of the screen.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "roundtrip.h"
#include "screenpalette.h"
#include "wiredecode.h"

namespace {

class RoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(RoundTripTest, EveryFormatPairDecodesToTheSource) {
  TestPaletteScope screenPalette;
  std::set<int> subencodings;
  for (const NamedFormat &local : LocalFormats())
    for (const NamedFormat &client : ClientFormats())
      RoundTrip(GetParam(), local, client, screenPalette.palette, &subencodings);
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
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::string(EncodingName(info.param));
                         });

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
