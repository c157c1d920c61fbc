// The client buffer, sized by OutputBufferSize for the whole screen, is never overrun: worst-case pictures
// over a full screen whose sides leave no slack in the per-tile and per-piece allowances, for every client
// format. The bytes behind the buffer must stay untouched, and the rectangle must still decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "wiredecode.h"

namespace {

// Sides of 1 modulo 8 and 16: CoRRE's last pieces and Hextile's last tiles are one pixel wide or high.
const int W = 801, H = 601;

struct Worst {
  const char *name;
  void (*paint)(Screen &, int clientBpp);
};
const Worst kWorst[] = {
    {"noise", [](Screen &s, int) { PaintNoise(s, 31); }},
    {"chess1", [](Screen &s, int) { PaintChess(s, 1); }},
    {"chess2", [](Screen &s, int) { PaintChess(s, 2); }},
    {"hextile-mono", [](Screen &s, int bpp) { PaintHextileLimit(s, false, bpp, 32); }},
    {"hextile-coloured", [](Screen &s, int bpp) { PaintHextileLimit(s, true, bpp, 33); }},
};

class BoundTest : public ::testing::TestWithParam<int> {};

TEST_P(BoundTest, FullScreenWorstCaseStaysInsideTheClientBuffer) {
  const int encoding = GetParam();
  uint32_t palette[256];
  ReferencePalette(nullptr, 0, palette);
  std::vector<unsigned> pieceSizes = {0};
  if (encoding == orvEncodingCoRRE) pieceSizes = {8, 24, 255};
  for (const NamedFormat &client : ClientFormats()) {
    const int bpp = client.format.bitsPerPixel / 8;
    for (const Worst &worst : kWorst) {
      Screen s(kLocal32, W, H);
      worst.paint(s, bpp);
      const std::vector<uint8_t> expected = ReferenceFrame(s, palette, client.format);
      for (unsigned size : pieceSizes) {
        SCOPED_TRACE(client.name + ", " + worst.name + (size ? ", pieces " + std::to_string(size) : ""));
        // The buffer is sized once for the screen; CoRRE's piece size may drift anywhere afterwards.
        EncoderRig rig(encoding, s, client.format);
        if (size) static_cast<orvEncodeCoRRE &>(*rig.encoder).SetMaxSize(size, size);
        unsigned n = rig.Encode(rfb::Rect(0, 0, W, H));
        ASSERT_GT(n, 0u);
        EXPECT_LE(n, rig.bound);
        ASSERT_TRUE(rig.GuardIntact());
        WireDecoder d(client.format, W, H);
        try {
          EXPECT_EQ(d.DecodeAll(rig.Data(), n), rig.count);
        } catch (const DecodeError &e) {
          FAIL() << e.what();
        }
        EXPECT_TRUE(d.frame == expected);
      }
    }
  }
}

// Tiny screens leave the least room beside the pixels: the first ZRLE rectangle also carries the zlib
// header, and one pixel costs RRE more than raw.
TEST_P(BoundTest, TinyScreens) {
  const int encoding = GetParam();
  for (const NamedFormat &client : ClientFormats())
    for (rfb::Rect size :
         {rfb::Rect(0, 0, 1, 1), rfb::Rect(0, 0, 2, 1), rfb::Rect(0, 0, 1, 3), rfb::Rect(0, 0, 65, 1)}) {
      SCOPED_TRACE(client.name + " " + std::to_string(size.right) + "x" + std::to_string(size.bottom));
      Screen s(kLocal32, size.right, size.bottom);
      PaintNoise(s, 5);
      EncoderRig rig(encoding, s, client.format);
      for (int k = 0; k < 3; k++) {
        unsigned n = rig.Encode(size);
        ASSERT_GT(n, 0u);
        EXPECT_LE(n, rig.bound);
        ASSERT_TRUE(rig.GuardIntact());
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, BoundTest, ::testing::ValuesIn(kAllEncodings),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::string(EncodingName(info.param));
                         });

}  // namespace
