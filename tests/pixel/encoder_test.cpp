// The encoder base as the raw encoding: rectangle header bytes, pixel payload, buffer sizing, CopyRect.
#include <gtest/gtest.h>

#include <vector>

#include "orvencoder.h"
#include "pixelref.h"
#include "rfbrect.h"

using namespace pixelref;

TEST(RawEncoder, HeaderAndPayloadOfA16x16RectangleFor32BitClient) {
  const int W = 40, H = 40;
  const std::vector<uint8_t> fb = RandomFrame(W, H, Local32(), 3);
  orvEncoder e;
  e.ApplyLocalFormat(Local32(), W);  // refused until a client format is set
  ASSERT_TRUE(e.ApplyRemoteFormat(Local32()));
  const rfb::Rect r(10, 20, 26, 36);
  EXPECT_EQ(e.RectCount(r), 1u);
  std::vector<uint8_t> out(e.OutputBufferSize(W, H), 0);
  ASSERT_EQ(e.EncodeRect(fb.data(), out.data(), r), 12u + 1024u);
  const uint8_t header[12] = {0x00, 0x0A, 0x00, 0x14, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(out.data(), header, 12));
  for (int y = 0; y < 16; y++)
    EXPECT_EQ(0, memcmp(out.data() + 12 + y * 64, fb.data() + ((20 + y) * W + 10) * 4, 64)) << y;
}

TEST(RawEncoder, BGR233ClientOn32BitScreenGetsOneBytePerPixel) {
  const int W = 8, H = 4;
  std::vector<uint8_t> fb(W * H * 4, 0);
  // (0,0) white, (1,0) pure red, (2,0) pure blue: BGR233 255, 7, 192.
  const uint32_t px[3] = {0xFFFFFF, 0xFF0000, 0x0000FF};
  memcpy(fb.data(), px, sizeof px);
  orvEncoder e;
  e.ApplyLocalFormat(Local32(), W);  // refused until a client format is set
  ASSERT_TRUE(e.ApplyRemoteFormat(ColourMap8()));
  std::vector<uint8_t> out(e.OutputBufferSize(W, H));
  EXPECT_EQ(out.size(), 12u + 32u);
  ASSERT_EQ(e.EncodeRect(fb.data(), out.data(), rfb::Rect(0, 0, W, H)), 12u + 32u);
  EXPECT_EQ(out[12], 255);
  EXPECT_EQ(out[13], 7);
  EXPECT_EQ(out[14], 192);
  EXPECT_EQ(out[15], 0);
}

TEST(RawEncoder, OutputBufferSizeBoundsAFullScreenRectangle) {
  orvEncoder e;
  e.ApplyLocalFormat(Local32(), 1024);
  ASSERT_TRUE(e.ApplyRemoteFormat(Local16()));
  EXPECT_EQ(e.OutputBufferSize(1024, 768), 1572876u);
  ASSERT_TRUE(e.ApplyRemoteFormat(ColourMap8()));
  EXPECT_EQ(e.OutputBufferSize(1024, 768), 12u + 1024u * 768u);
  // A size beyond 32 bits must not wrap to a small buffer.
  ASSERT_TRUE(e.ApplyRemoteFormat(Local32()));
  EXPECT_EQ(e.OutputBufferSize(65535, 65535), 0xFFFFFFFFu);
}

TEST(CopyRect, MovedAreaIsSentWithItsSource) {
  // (100, 50)-(200, 80) moved by (+10, -5): source corner = destination corner - offset.
  const rfb::Rect dest(100, 50, 200, 80);
  const rfb::Point offset(10, -5);
  uint8_t out[16];
  ASSERT_EQ(orvWriteCopyRect(out, dest, dest.left - offset.x, dest.top - offset.y), 16u);
  const uint8_t want[16] = {0x00, 100, 0x00, 50, 0x00, 100, 0x00, 30, 0, 0, 0, 1, 0x00, 90, 0x00, 55};
  EXPECT_EQ(0, memcmp(out, want, 16));
}

TEST(RectHeader, LargeCoordinatesAndNegativeEncodingAreBigEndian) {
  uint8_t out[12];
  orvWriteRectHeader(out, 0x1234, 0xABCD, 0x0102, 0xFFFF, -239);
  const uint8_t want[12] = {0x12, 0x34, 0xAB, 0xCD, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11};
  EXPECT_EQ(0, memcmp(out, want, 12));
}
