// Decoding into the bitmap's own memory: rows of odd widths (padded scan lines) up to the framebuffer's
// right and bottom edges, the wide conversion paths against pixel-by-pixel drawing in every family, and
// the list of an update's changed rectangles.
#include <gtest/gtest.h>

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
