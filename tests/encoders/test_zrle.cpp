// ZRLE: tile order, the choice of tile coding and its bytes, compressed pixels, the one zlib stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "harness.h"
#include "pixel/logcapture.h"
#include "wiredecode.h"

namespace {

// Encodes rect of s for client and returns the inflated data of that rectangle.
std::vector<uint8_t> Inflated(const Screen &s, const PixelFormat &client, const rfb::Rect &r) {
  EncoderRig rig(orvEncodingZRLE, s, client);
  unsigned n = rig.Encode(r);
  WireDecoder d(client, s.width, s.height);
  EXPECT_EQ(d.DecodeRect(rig.Data(), n), n);
  return d.lastInflated;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(ZRLE, OutputBufferSizeFigures) {
  struct Case {
    int encoding;
    PixelFormat client;
    unsigned expected;
  };
  const Case cases[] = {{orvEncodingZRLE, kClient8Map, 1179676},
                        {orvEncodingZRLE, kClient16LE, 2359324},
                        {orvEncodingZRLE, kClient32LE, 4718620},
                        {orvEncodingRaw, kClient16LE, 1572876},
                        {orvEncodingHextile, kClient32LE, 12 + 1024 * 768 * 4 + 65 * 49}};
  for (const Case &c : cases) {
    SCOPED_TRACE(EncodingName(c.encoding));
    auto e = NewEncoder(c.encoding);
    e->ApplyLocalFormat(kLocal32, 1024);
    ASSERT_TRUE(e->ApplyRemoteFormat(c.client));
    EXPECT_EQ(e->OutputBufferSize(1024, 768), c.expected);
  }
}

TEST(ZRLE, TilesOf64ComeRowByRow) {
  Screen s(kLocal16, 140, 80);
  PaintDesktop(s, 2);
  EncoderRig rig(orvEncodingZRLE, s, kClient16LE);
  unsigned n = rig.Encode(rfb::Rect(5, 3, 135, 73));
  WireDecoder d(kClient16LE, 140, 80);
  d.DecodeRect(rig.Data(), n);
  const std::vector<std::array<int, 4>> expected = {{0, 0, 64, 64}, {64, 0, 64, 64}, {128, 0, 2, 64},
                                                    {0, 64, 64, 6}, {64, 64, 64, 6}, {128, 64, 2, 6}};
  EXPECT_EQ(d.TilePlaces(), expected);
}

// Identical local and client formats, so the tile holds exactly the painted values.
TEST(ZRLE, TileCodings) {
  struct Case {
    const char *name;
    PixelFormat format;
    int w, h;
    void (*paint)(Screen &);
    std::vector<uint8_t> inflated;
  };
  std::vector<uint8_t> packed37 = {2, 0x34, 0x12, 0x78, 0x56};
  for (int i = 0; i < 32; i++) packed37.push_back(0x55);
  std::vector<uint8_t> longRun = {128, 7, 254, 9};
  for (int i = 0; i < 15; i++) longRun.push_back(255);
  longRun.push_back(15);  // 4096 - 255 = 3841 pixels: 3840 = 15 x 255 + 15
  const Case cases[] = {
      {"two colours alternating, 16-bit: packed palette, 37 bytes", kLocal16, 16, 16,
       [](Screen &s) {
         for (int y = 0; y < 16; y++)
           for (int x = 0; x < 16; x++) s.Set(x, y, x & 1 ? 0x5678 : 0x1234);
       },
       packed37},
      {"2 x 1 of two colours: raw wins the tie with packed",
       kLocal8,
       2,
       1,
       [](Screen &s) {
         s.Set(0, 0, 3);
         s.Set(1, 0, 4);
       },
       {0, 3, 4}},
      {"64 x 1, two halves: plain run-length",
       kLocal8,
       64,
       1,
       [](Screen &s) {
         s.FillRect(0, 0, 32, 1, 5);
         s.FillRect(32, 0, 32, 1, 6);
       },
       {128, 5, 31, 6, 31}},
      {"one colour, 3-byte pixels",
       kLocal32,
       64,
       64,
       [](Screen &s) { s.FillRect(0, 0, 64, 64, 0x123456); },
       {1, 0x56, 0x34, 0x12}},
      {"run of 255", kLocal8, 64, 64,
       [](Screen &s) {
         s.FillRect(0, 0, 64, 64, 9);
         s.FillRect(0, 0, 64, 4, 7);
         s.Set(63, 3, 9);
       },
       longRun},
      {"run of 256", kLocal8, 64, 64,
       [](Screen &s) {
         s.FillRect(0, 0, 64, 64, 9);
         s.FillRect(0, 0, 64, 4, 7);
       },
       Cat(Cat({128, 7, 255, 0, 9}, std::vector<uint8_t>(15, 255)), {14})},
      {"run of 510", kLocal8, 64, 64,
       [](Screen &s) {
         s.FillRect(0, 0, 64, 64, 9);
         s.FillRect(0, 0, 64, 8, 7);
         s.FillRect(62, 7, 2, 1, 9);
       },
       Cat(Cat({128, 7, 255, 254, 9}, std::vector<uint8_t>(14, 255)), {15})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.format, c.w, c.h);
    c.paint(s);
    const PixelFormat &client = c.format.trueColour ? c.format : kClient8Map;
    EXPECT_EQ(Inflated(s, client, rfb::Rect(0, 0, c.w, c.h)), c.inflated);
  }
}

// 128 colours, or 127 followed by any further run, never make a palette; a palette of a few colours with
// many single pixels is written as palette run-length.
TEST(ZRLE, PaletteLimits) {
  struct Case {
    const char *name;
    int colours, runs;  // runs of equal length over a 64 x 64 tile, colour k % colours
  };
  const Case cases[] = {{"128 colours", 128, 128}, {"127 colours then one more run", 127, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(kLocal16, 64, 64);
    for (int i = 0; i < 4096; i++) s.Set(i % 64, i / 64, 0x100 + (uint32_t)((i * c.runs / 4096) % c.colours));
    std::vector<uint8_t> z = Inflated(s, kClient16LE, rfb::Rect(0, 0, 64, 64));
    ASSERT_FALSE(z.empty());
    EXPECT_TRUE(z[0] == 0 || z[0] == 128) << (int)z[0];
  }
  // Two colours, 100 single pixels between 100 long runs: palette run-length (302) beats plain
  // run-length (400) and packed (514).
  Screen s(kLocal8, 64, 64);
  for (int i = 0; i < 4096; i++) s.Set(i % 64, i / 64, i % 41 == 0 ? 1 : 2);
  std::vector<uint8_t> z = Inflated(s, kClient8Map, rfb::Rect(0, 0, 64, 64));
  ASSERT_GE(z.size(), 4u);
  EXPECT_EQ(z[0], 128 + 2);
  EXPECT_EQ(z.size(), 302u + 1);
}

TEST(ZRLE, CompressedPixelBytes) {
  struct Case {
    const char *name;
    PixelFormat client;
    std::vector<uint8_t> pixel;  // 0x123456 of a 32-bit 888 screen
  };
  const Case cases[] = {{"little-endian, colours low: first three", kClient32LE, {0x56, 0x34, 0x12}},
                        {"big-endian, colours low: last three", kClient32BE, {0x56, 0x34, 0x12}},
                        {"little-endian, colours high: last three", kClient32HighLE, {0x56, 0x34, 0x12}},
                        {"big-endian, colours high: first three", kClient32HighBE, {0x56, 0x34, 0x12}},
                        {"10-bit red at shift 20: four bytes", kClient32Wide, {0x59, 0x45, 0x83, 0x04}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(kLocal32, 8, 8);
    s.FillRect(0, 0, 8, 8, 0x123456);
    std::vector<uint8_t> expected = {1};
    expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
    EXPECT_EQ(Inflated(s, c.client, rfb::Rect(0, 0, 8, 8)), expected);
  }
}

// Only the first rectangle carries the zlib header; the later ones continue the stream and cannot be
// inflated on their own.
TEST(ZRLE, OneZlibStreamAcrossRectangles) {
  Screen s(kLocal32, 100, 100);
  PaintDesktop(s, 9);
  EncoderRig rig(orvEncodingZRLE, s, kClient32LE);
  WireDecoder d(kClient32LE, 100, 100);
  std::vector<std::vector<uint8_t>> pieces;
  for (rfb::Rect r : {rfb::Rect(0, 0, 100, 50), rfb::Rect(0, 50, 100, 100), rfb::Rect(10, 10, 20, 20)}) {
    unsigned n = rig.Encode(r);
    d.DecodeRect(rig.Data(), n);
    pieces.push_back(d.lastCompressed);
  }
  EXPECT_EQ(pieces[0][0], 0x78);
  uint32_t palette[256];
  ReferencePalette(nullptr, 0, palette);
  EXPECT_EQ(d.frame, ReferenceFrame(s, palette, kClient32LE));
  for (size_t k = 1; k < pieces.size(); k++) {
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    uint8_t out[70000];
    zs.next_in = pieces[k].data();
    zs.avail_in = (uInt)pieces[k].size();
    zs.next_out = out;
    zs.avail_out = sizeof(out);
    EXPECT_EQ(inflate(&zs, Z_SYNC_FLUSH), Z_DATA_ERROR);
    inflateEnd(&zs);
  }
}

// A rectangle that would not fit the client buffer is refused rather than written past its end.
TEST(ZRLE, RefusesWhatExceedsTheClientBuffer) {
  LogCapture log(0);
  Screen s(kLocal32, 64, 64);
  PaintNoise(s, 1);
  EncoderRig rig(orvEncodingZRLE, s, kClient32LE);
  EXPECT_GT(rig.Encode(rfb::Rect(0, 0, 64, 64)), 0u);
  rig.encoder->OutputBufferSize(4, 4);
  PaintNoise(s, 2);  // new pixels, which the stream's history cannot shorten
  EXPECT_EQ(rig.encoder->EncodeRect(s.pixels.data(), rig.buffer.data(), rfb::Rect(0, 0, 64, 64)), 0u);
  EXPECT_TRUE(log.Has("orvencodezrle : ZRLE rectangle of "));
}
