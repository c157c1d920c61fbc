// Hextile: tile order, masks, colour carry-over, sub-rectangle bytes and the raw fallback.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "wiredecode.h"

namespace {

std::vector<uint8_t> Body(const EncoderRig &rig, unsigned n) {
  return std::vector<uint8_t>(rig.Data() + 12, rig.Data() + n);
}

}  // namespace

TEST(Hextile, TilesComeRowByRowWithShortEdges) {
  Screen s(kLocal32, 60, 30);
  PaintDesktop(s, 1);
  EncoderRig rig(orvEncodingHextile, s, kClient32BE);
  unsigned n = rig.Encode(rfb::Rect(10, 5, 50, 25));
  WireDecoder d(kClient32BE, 60, 30);
  ASSERT_EQ(d.DecodeRect(rig.Data(), n), n);
  const std::vector<std::array<int, 4>> expected = {{0, 0, 16, 16}, {16, 0, 16, 16}, {32, 0, 8, 16},
                                                    {0, 16, 16, 4}, {16, 16, 16, 4}, {32, 16, 8, 4}};
  EXPECT_EQ(d.TilePlaces(), expected);
}

TEST(Hextile, TileBytes) {
  struct Case {
    const char *name;
    void (*paint)(Screen &);
    int width;  // of the rectangle at (0, 0), 16 high
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {"black tiles: the background once, then mask 0",
       [](Screen &s) { s.FillRect(0, 0, 32, 16, 0); },
       32,
       {0x02, 0x00, 0x00}},
      {"single pixel at (3, 5)",
       [](Screen &s) {
         s.FillRect(0, 0, 16, 16, 0x40);
         s.Set(3, 5, 0x41);
       },
       16,
       {0x0E, 0x40, 0x41, 1, 0x35, 0x00}},
      {"half and half: the second colour is the background",
       [](Screen &s) {
         s.FillRect(0, 0, 16, 8, 0x40);
         s.FillRect(0, 8, 16, 8, 0x41);
       },
       16,
       {0x0E, 0x41, 0x40, 1, 0x00, 0xF7}},
      {"L shape: the wide candidate wins",
       [](Screen &s) {
         s.FillRect(0, 0, 16, 16, 0x40);
         s.FillRect(0, 2, 10, 1, 0x41);
         s.FillRect(0, 3, 2, 3, 0x41);
       },
       16,
       {0x0E, 0x40, 0x41, 2, 0x02, 0x90, 0x03, 0x12}},
      {"three colours: coloured sub-rectangles",
       [](Screen &s) {
         s.FillRect(0, 0, 16, 16, 0x40);
         s.Set(0, 0, 0x41);
         s.Set(15, 15, 0x42);
       },
       16,
       {0x1A, 0x40, 2, 0x41, 0x00, 0x00, 0x42, 0xFF, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(kLocal8, 32, 16);
    c.paint(s);
    EncoderRig rig(orvEncodingHextile, s, kClient8Map);
    unsigned n = rig.Encode(rfb::Rect(0, 0, c.width, 16));
    EXPECT_EQ(Body(rig, n), c.body);
    WireDecoder d(kClient8Map, 32, 16);
    d.DecodeRect(rig.Data(), n);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < c.width; x++) ASSERT_EQ(d.frame[y * 32 + x], s.Get(x, y)) << x << "," << y;
  }
}

// A chessboard needs 128 sub-rectangles, more than 256 bytes: raw. The next tile sends its background again.
TEST(Hextile, ChessboardTileIsRawAndForgetsTheColours) {
  Screen s(kLocal8, 32, 16);
  PaintChess(s, 1);
  s.FillRect(16, 0, 16, 16, s.Get(0, 0));
  EncoderRig rig(orvEncodingHextile, s, kClient8Map);
  unsigned n = rig.Encode(rfb::Rect(0, 0, 32, 16));
  std::vector<uint8_t> body = Body(rig, n);
  ASSERT_EQ(body.size(), 1u + 256 + 2);
  EXPECT_EQ(body[0], 0x01);
  EXPECT_EQ(body[257], 0x02);
  EXPECT_EQ(body[258], s.Get(0, 0));
}

// Tiles whose list just fits but whose new background and foreground would make them longer than raw are
// sent raw, so every tile takes at most one mask byte plus its raw pixels.
TEST(Hextile, NoTileLongerThanRaw) {
  struct Case {
    PixelFormat local, client;
    bool coloured;
  };
  const Case cases[] = {{kLocal8, kClient8Map, false},
                        {kLocal8, kClient8Map, true},
                        {kLocal32, kClient32LE, true},
                        {kLocal16, kClient16BE, true}};
  for (const Case &c : cases) {
    int bpp = c.client.bitsPerPixel / 8;
    SCOPED_TRACE(bpp * 8 + (c.coloured ? 100 : 0));
    Screen s(c.local, 64, 48);
    PaintHextileLimit(s, c.coloured, bpp, 11);
    EncoderRig rig(orvEncodingHextile, s, c.client);
    unsigned n = rig.Encode(rfb::Rect(0, 0, 64, 48));
    EXPECT_LE(n, rig.bound);
    WireDecoder d(c.client, 64, 48);
    d.DecodeRect(rig.Data(), n);
    for (const DecodedTile &t : d.tiles) EXPECT_LE(t.bytes, 1u + (size_t)t.w * t.h * bpp);
    uint32_t palette[256];
    ReferencePalette(nullptr, 0, palette);
    EXPECT_EQ(d.frame, ReferenceFrame(s, palette, c.client));
  }
}
