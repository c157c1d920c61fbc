// Decoding into the bitmap's own memory: rows of odd widths (padded scan lines) up to the framebuffer's
// right and bottom edges, the wide conversion paths against pixel-by-pixel drawing in every family, and
// the list of an update's changed rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "glimraproto.h"
#include "wire.h"

using namespace glimra;

namespace {

uint32_t Colour(int x, int y) {
  return (uint32_t(x * 29 + y * 7) & 0xFF) << 16 | uint32_t(x * y) << 8 | ((x ^ y) & 0xFF);
}
uint8_t Byte(int x, int y) { return uint8_t(x * 13 + y * 71 + (x >> 2)); }

bool Decode(DecoderFamily &f, bool (DecoderFamily::*op)(Reader &, const RectHeader &), const Wire &w,
            RectHeader r) {
  MemoryReader in(w.b.data(), w.b.size());
  return (f.*op)(in, r) && in.Remaining() == 0;
}

// A framebuffer 93 x 9 (rows not a multiple of 4 bytes; rows of 91 pixels take every kind of step of the
// conversions): one raw rectangle from (x0, y0) to the bottom-right corner, and the same pixels drawn one at
// a time; also as Hextile raw tiles, RRE and CoRRE one-pel sub-rectangles. Every way gives the same bitmap,
// and nothing outside the rectangle changes.
TEST(DirectDecode, EveryPathAgreesUpToTheEdges) {
  const int W = 93, H = 9, x0 = 2, y0 = 3;
  for (int choice : {PixTrueColor, PixBgr233, PixTinyColor, PixGrayScale}) {
    SCOPED_TRACE(testing::Message() << "family " << choice);
    const int bpp = choice == PixTrueColor ? 4 : 1;
    auto px = [&](int x, int y) { return bpp == 4 ? Colour(x, y) : uint32_t(Byte(x, y)); };
    const RectHeader r = {x0, y0, W - x0, H - y0};
    auto whole = DecoderFamily::Create(choice, 256), single = DecoderFamily::Create(choice, 256);
    ASSERT_TRUE(whole->Initialise(W, H));
    ASSERT_TRUE(single->Initialise(W, H));
    Wire raw(bpp);
    for (int y = y0; y < H; ++y)
      for (int x = x0; x < W; ++x) raw.Px(px(x, y));
    ASSERT_TRUE(Decode(*whole, &DecoderFamily::DecodeRaw, raw, r));
    for (int y = y0; y < H; ++y)
      for (int x = x0; x < W; ++x)
        ASSERT_TRUE(Decode(*single, &DecoderFamily::DecodeRaw, Wire(bpp).Px(px(x, y)), {x, y, 1, 1}));
    const std::vector<uint32_t> want = single->ReadPixels();
    EXPECT_EQ(whole->ReadPixels(), want) << "raw";

    Wire hex(bpp);
    for (int ty = y0; ty < H; ty += 16)
      for (int tx = x0; tx < W; tx += 16) {
        hex.U8(1);
        for (int y = ty; y < std::min(ty + 16, H); ++y)
          for (int x = tx; x < std::min(tx + 16, W); ++x) hex.Px(px(x, y));
      }
    Wire rre(bpp), corre(bpp);
    rre.U32(uint32_t(r.w * r.h)).Px(0);
    corre.U32(uint32_t(r.w * r.h)).Px(0);
    for (int y = y0; y < H; ++y)
      for (int x = x0; x < W; ++x) {
        rre.Px(px(x, y)).U16(x - x0).U16(y - y0).U16(1).U16(1);
        corre.Px(px(x, y)).U8(x - x0).U8(y - y0).U8(1).U8(1);
      }
    struct Way {
      const char *name;
      bool (DecoderFamily::*op)(Reader &, const RectHeader &);
      const Wire &w;
    } ways[] = {{"hextile", &DecoderFamily::DecodeHextile, hex},
                {"rre", &DecoderFamily::DecodeRRE, rre},
                {"corre", &DecoderFamily::DecodeCoRRE, corre}};
    for (const Way &way : ways) {
      auto f = DecoderFamily::Create(choice, 256);
      ASSERT_TRUE(f->Initialise(W, H));
      ASSERT_TRUE(Decode(*f, way.op, way.w, r)) << way.name;
      EXPECT_EQ(f->ReadPixels(), want) << way.name;
    }
    // Outside the rectangle the bitmap still shows what Initialise drew.
    auto fresh = DecoderFamily::Create(choice, 256);
    ASSERT_TRUE(fresh->Initialise(W, H));
    const std::vector<uint32_t> start = fresh->ReadPixels(), got = whole->ReadPixels();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool outside = x < x0 || y < y0;
        ASSERT_TRUE(!outside || got[size_t(y) * W + x] == start[size_t(y) * W + x]) << x << "," << y;
      }
  }
}

// The masked-store fills against the portable ones, in every family: sub-rectangles of every width around
// the stores' sizes (64 bytes; 21, 42 and 63 three-byte pels), of width or height 0, at the left, right and
// bottom edges of the framebuffer (the rectangle reaches its bottom-right corner, rows of odd widths), and
// Hextile tiles with coloured and foreground sub-rectangles, partial tiles at the edges. A sub-rectangle
// that leaves its rectangle or tile ends both paths alike, with the same text and the same bitmap.
TEST(DirectDecode, WideFillsAgreeWithPortableFills) {
  const int W = 301, H = 41;
  const RectHeader r = {W - 255, 3, 255, H - 3};
  // Widest and tallest first, so that the later ones leave their edges in sight.
  const int widths[] = {255, 200, 129, 128, 127, 85, 65, 64, 63, 43, 42, 41, 22, 21, 20, 17, 16, 15, 2, 1, 0};
  const int heights[] = {38, 7, 2, 1, 0};
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int choice : {PixTrueColor, PixBgr233, PixTinyColor, PixGrayScale}) {
    SCOPED_TRACE(testing::Message() << "family " << choice);
    const int bpp = choice == PixTrueColor ? 4 : 1;
    auto colour = [&]() { return bpp == 4 ? next(1u << 24) : next(256); };
    Wire rre(bpp), corre(bpp), bad(bpp), hex(bpp);
    int count = 0;
    Wire rreSubs(bpp), correSubs(bpp);
    for (int w : widths)
      for (int h : heights)
        for (int sx : {0, int(next(uint32_t(r.w - w + 1))), r.w - w}) {
          const int sy = h == 1 ? int(next(uint32_t(r.h))) : r.h - h;
          const uint32_t c = colour();
          rreSubs.Px(c).U16(sx).U16(sy).U16(w).U16(h);
          correSubs.Px(c).U8(sx).U8(sy).U8(w).U8(h);
          ++count;
        }
    rre.U32(count).Px(colour()).Bytes(rreSubs.b);
    corre.U32(count).Px(colour()).Bytes(correSubs.b);
    // The 11th sub-rectangle ends one pel past the rectangle's right edge.
    Wire correBad(bpp);
    bad.U32(12).Px(colour());
    correBad.U32(12).Px(colour());
    for (int i = 0; i < 12; ++i) {
      const uint32_t c = colour();
      const int x = i == 10 ? r.w - 64 : i * 7, w = i == 10 ? 65 : 5, h = i == 10 ? 1 : 2;
      bad.Px(c).U16(x).U16(i).U16(w).U16(h);
      correBad.Px(c).U8(x).U8(i).U8(w).U8(h);
    }
    for (int ty = 0; ty < r.h; ty += 16)
      for (int tx = 0; tx < r.w; tx += 16) {
        const int tw = std::min(16, r.w - tx), th = std::min(16, r.h - ty);
        const int n = int(next(40));
        const bool coloured = next(2) != 0, background = tx == 0 || next(3) != 0;
        hex.U8((background ? 2 : 0) | (coloured ? 0 : 4) | 8 | (coloured ? 16 : 0));
        if (background) hex.Px(colour());
        if (!coloured) hex.Px(colour());
        hex.U8(n);
        for (int i = 0; i < n; ++i) {
          const int x = int(next(uint32_t(tw))), y = int(next(uint32_t(th)));
          const int w = i == 0 ? tw - x : int(next(uint32_t(tw - x))) + 1;
          const int h = i == 1 ? th - y : int(next(uint32_t(th - y))) + 1;
          if (coloured) hex.Px(colour());
          hex.U8(x << 4 | y).U8((w - 1) << 4 | (h - 1));
        }
      }
    // A tile of its own colours, then one whose 23rd sub-rectangle ends one pel past the tile's right edge
    // (the checks take the sub-rectangles in groups of 10 to 32): the failing tile is not drawn.
    Wire hexBad(bpp);
    hexBad.U8(2 | 8 | 16).Px(colour()).U8(1).Px(colour()).U8(0x11).U8(0x22);
    hexBad.U8(2 | 8 | 16).Px(colour()).U8(25);
    for (int i = 0; i < 25; ++i) hexBad.Px(colour()).U8(i == 22 ? 0xF0 | (i & 15) : i).U8(i == 22 ? 0x10 : 0x00);
    struct Way {
      const char *name;
      bool (DecoderFamily::*op)(Reader &, const RectHeader &);
      const Wire &w;
      bool ok;
    } ways[] = {{"rre", &DecoderFamily::DecodeRRE, rre, true},
                {"corre", &DecoderFamily::DecodeCoRRE, corre, true},
                {"hextile", &DecoderFamily::DecodeHextile, hex, true},
                {"rre outside", &DecoderFamily::DecodeRRE, bad, false},
                {"corre outside", &DecoderFamily::DecodeCoRRE, correBad, false},
                {"hextile outside", &DecoderFamily::DecodeHextile, hexBad, false}};
    for (const Way &way : ways) {
      std::vector<uint32_t> got[2];
      std::string error[2];
      for (int wide : {0, 1}) {
        auto f = DecoderFamily::Create(choice, 256);
        ASSERT_TRUE(f->Initialise(W, H));
        f->UseWideFills(wide != 0);
        EXPECT_EQ(Decode(*f, way.op, way.w, r), way.ok) << way.name;
        got[wide] = f->ReadPixels();
        error[wide] = f->LastError();
      }
      ASSERT_EQ(got[1].size(), got[0].size());
      const size_t at = size_t(std::mismatch(got[0].begin(), got[0].end(), got[1].begin()).first - got[0].begin());
      EXPECT_EQ(at, got[0].size()) << way.name << ": first difference at " << at % W << "," << at / W;
      EXPECT_EQ(error[1], error[0]) << way.name;
    }
  }
}

// A large RRE background is filled in bands; the bands meet without a gap or an overlap into the rest.
TEST(DirectDecode, LargeFillsInBandsCoverExactlyTheirArea) {
  auto f = DecoderFamily::Create(PixTrueColor, 256);
  const int W = 1700, H = 1100;  // 1600 x 1000 x 3 bytes exceeds one band
  ASSERT_GT(size_t(1600) * 3 * 1000, size_t(DecoderFamily::FillBufferSize));
  ASSERT_TRUE(f->Initialise(W, H));
  ASSERT_TRUE(Decode(*f, &DecoderFamily::DecodeRRE, Wire().U32(0).Px(0x123456), {50, 60, 1600, 1000}));
  const std::vector<uint32_t> got = f->ReadPixels();
  for (int y : {59, 60, 500, 1059, 1060})
    for (int x : {49, 50, 900, 1649, 1650}) {
      const bool inside = x >= 50 && x < 1650 && y >= 60 && y < 1060;
      EXPECT_EQ(got[size_t(y) * W + x] == 0x123456u, inside) << x << "," << y;
    }
}

TEST(ChangedRects, ListJoinsStripsDropsContainedAndCollapsesWhenLong) {
  struct Case {
    const char *name;
    std::vector<RectHeader> add, want;
  } cases[] = {
      {"strips below each other", {{0, 0, 64, 16}, {0, 16, 64, 16}, {0, 32, 64, 8}}, {{0, 0, 64, 40}}},
      {"side by side, right to left", {{64, 0, 64, 16}, {0, 0, 64, 16}}, {{0, 0, 128, 16}}},
      {"contained", {{0, 0, 100, 100}, {10, 10, 5, 5}}, {{0, 0, 100, 100}}},
      {"apart", {{0, 0, 8, 8}, {500, 300, 8, 8}}, {{0, 0, 8, 8}, {500, 300, 8, 8}}},
      {"same column, a gap between", {{0, 0, 8, 8}, {0, 9, 8, 8}}, {{0, 0, 8, 8}, {0, 9, 8, 8}}},
  };
  for (const Case &c : cases) {
    std::vector<RectHeader> list;
    for (const RectHeader &r : c.add) AddChangedRect(list, r);
    ASSERT_EQ(list.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < list.size(); ++i)
      EXPECT_TRUE(list[i].x == c.want[i].x && list[i].y == c.want[i].y && list[i].w == c.want[i].w &&
                  list[i].h == c.want[i].h)
          << c.name << " #" << i;
  }
  // One more than the list holds: the bounding box of them all.
  std::vector<RectHeader> list;
  for (int i = 0; i <= MaxChangedRects; ++i) AddChangedRect(list, {i * 10, i * 3, 2, 2});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].x == 0 && list[0].y == 0 && list[0].w == MaxChangedRects * 10 + 2 &&
              list[0].h == MaxChangedRects * 3 + 2);
}

// An update of two rectangles far apart reaches a window as the two of them, and a reader that knows only
// Invalidate still gets their bounding box.
TEST(ChangedRects, UpdateReportsItsRectangles) {
  struct Recorder : ConnectionEvents {
    void Fatal(const std::string &) override {}
    void AuthRequest(uint8_t *) override {}
    void Setup(int, int, const std::string &) override {}
    void Bell() override {}
    void CutText(std::string) override {}
    void Invalidate(int x, int y, int w, int h) override { boxes.push_back({x, y, w, h}); }
    std::vector<RectHeader> boxes;
  };
  struct Lister : Recorder {
    void Changed(const std::vector<RectHeader> &rects, int) override { lists.push_back(rects); }
    std::vector<std::vector<RectHeader>> lists;
  };
  Wire u;
  u.Update(2).Rect(0, 0, 2, 2, EncRaw);
  for (int i = 0; i < 4; ++i) u.Px(0xFF0000);
  u.Rect(60, 40, 4, 1, EncRaw);
  for (int i = 0; i < 4; ++i) u.Px(0x00FF00);
  Recorder plain;
  Lister lister;
  for (Recorder *events : {&plain, static_cast<Recorder *>(&lister)}) {
    ConnectionOptions o;
    RfbConnection conn(o, *events);
    ASSERT_TRUE(conn.PrepareFamily(64, 48));
    MemoryReader in(u.b.data(), u.b.size());
    conn.UseReader(&in);
    ASSERT_TRUE(conn.HandleServerMessage()) << conn.LastError();
  }
  ASSERT_EQ(plain.boxes.size(), 1u);
  EXPECT_TRUE(plain.boxes[0].x == 0 && plain.boxes[0].y == 48 - 41 && plain.boxes[0].w == 64 &&
              plain.boxes[0].h == 41);
  ASSERT_EQ(lister.lists.size(), 1u);
  ASSERT_EQ(lister.lists[0].size(), 2u);
  EXPECT_TRUE(lister.lists[0][1].x == 60 && lister.lists[0][1].y == 40 && lister.lists[0][1].w == 4);
  EXPECT_TRUE(lister.boxes.empty());
}

}  // namespace
