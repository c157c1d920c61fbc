// rfb::Region: construction, set operations, and the listing orders that CopyRect relies on.
#include <gtest/gtest.h>

#include <random>

#include "region_fixture.h"
#include "rfbregion.h"

using regiontest::Mask;
using regiontest::Of;
using regiontest::Rects;
using rfb::Point;
using rfb::Rect;
using rfb::Region;
using V = std::vector<Rect>;

TEST(Region, TouchingRectanglesMerge) {
  Region r = Of({Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)});
  EXPECT_EQ(V({Rect(0, 0, 20, 10)}), Rects(r));
  // Vertically adjacent bands with the same spans merge as well.
  EXPECT_EQ(V({Rect(0, 0, 10, 20)}), Rects(Of({Rect(0, 0, 10, 10), Rect(0, 10, 10, 20)})));
}

TEST(Region, ListingOrders) {
  const Region l = Of({Rect(0, 0, 20, 10), Rect(0, 10, 10, 20)});
  EXPECT_EQ(V({Rect(0, 0, 20, 10), Rect(0, 10, 10, 20)}), Rects(l, true, true));
  EXPECT_EQ(V({Rect(0, 10, 10, 20), Rect(0, 0, 20, 10)}), Rects(l, true, false));

  const Region band = Of({Rect(0, 0, 5, 5), Rect(10, 0, 15, 5)});
  EXPECT_EQ(V({Rect(10, 0, 15, 5), Rect(0, 0, 5, 5)}), Rects(band, false, true));

  // Two bands of two rectangles each, in all four orders.
  const Region grid = Of({Rect(0, 0, 5, 5), Rect(10, 0, 15, 5), Rect(0, 8, 5, 12), Rect(10, 8, 15, 12)});
  const Rect a(0, 0, 5, 5), b(10, 0, 15, 5), c(0, 8, 5, 12), d(10, 8, 15, 12);
  struct Case {
    bool ltr, td;
    V expect;
  } cases[] = {{true, true, {a, b, c, d}},
               {false, true, {b, a, d, c}},
               {true, false, {c, d, a, b}},
               {false, false, {d, c, b, a}}};
  for (const Case &k : cases) EXPECT_EQ(k.expect, Rects(grid, k.ltr, k.td)) << k.ltr << k.td;
}

TEST(Region, ListRectsAppendsAndReportsNonEmptyList) {
  V list = {Rect(1, 2, 3, 4)};
  EXPECT_TRUE(Region().ListRects(list, true, true));  // the list was already non-empty
  EXPECT_EQ(1u, list.size());
  EXPECT_TRUE(Region(5, 5, 6, 6).ListRects(list, true, true));
  EXPECT_EQ(V({Rect(1, 2, 3, 4), Rect(5, 5, 6, 6)}), list);
  V none;
  EXPECT_FALSE(Region().ListRects(none, false, false));
}

TEST(Region, EmptyInvertedAndClear) {
  for (const Rect &r : {Rect(0, 0, 0, 10), Rect(5, 5, 5, 5), Rect(10, 0, 0, 10), Rect(0, 10, 10, 0)}) {
    Region g(r);
    EXPECT_TRUE(g.IsEmpty());
    EXPECT_EQ(Rect(0, 0, 0, 0), g.Bounds());
  }
  Region r = Of({Rect(3, 4, 10, 10), Rect(20, 20, 30, 30)});
  EXPECT_EQ(Rect(3, 4, 30, 30), r.Bounds());
  r.Clear();
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(Rect(0, 0, 0, 0), r.Bounds());
  // A region emptied by an operation also reports (0,0)-(0,0).
  Region gone = Region(3, 3, 9, 9).Subtract(Region(0, 0, 10, 10));
  EXPECT_TRUE(gone.IsEmpty());
  EXPECT_EQ(Rect(0, 0, 0, 0), gone.Bounds());
}

TEST(Region, OperationsLeaveOperandsAndCopiesIndependent) {
  const Region a(0, 0, 10, 10), b(5, 5, 15, 15);
  EXPECT_EQ(V({Rect(5, 5, 10, 10)}), Rects(a.Intersect(b)));
  EXPECT_EQ(V({Rect(0, 0, 10, 5), Rect(0, 5, 15, 10), Rect(5, 10, 15, 15)}), Rects(a.Union(b)));
  EXPECT_EQ(V({Rect(0, 0, 10, 5), Rect(0, 5, 5, 10)}), Rects(a.Subtract(b)));
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), Rects(a));
  EXPECT_EQ(V({Rect(5, 5, 15, 15)}), Rects(b));

  Region copy = a;
  copy.Offset(Point(100, 0));
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), Rects(a));
  EXPECT_EQ(V({Rect(100, 0, 110, 10)}), Rects(copy));
  Region assigned;
  assigned = b;
  assigned.Offset(Point(0, -5));
  EXPECT_EQ(V({Rect(5, 0, 15, 10)}), Rects(assigned));
  EXPECT_EQ(V({Rect(5, 5, 15, 15)}), Rects(b));
  Region self = a;
  self = *&self;
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), Rects(self));
  Region moved = std::move(copy);
  EXPECT_EQ(V({Rect(100, 0, 110, 10)}), Rects(moved));
  EXPECT_TRUE(copy.IsEmpty());  // a moved-from region is still a usable, empty region
  copy = a;
  EXPECT_EQ(a, copy);
  // Move assignment hands the rectangles over and leaves the source empty, not holding the old target.
  Region target(50, 50, 60, 60);
  target = std::move(copy);
  EXPECT_EQ(a, target);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(0, copy.NumRects());
  copy = copy.Union(b);
  EXPECT_EQ(b, copy);
  EXPECT_EQ(V({Rect(0, 0, 10, 10)}), Rects(target));
  // A copy survives its source; destroying both frees two regions (the sanitizers see a double free).
  auto *temporary = new Region(a.Union(b));
  const Region kept = *temporary;
  delete temporary;
  EXPECT_EQ(a.Union(b), kept);
}

// Coordinates beyond the 16-bit range of the X region are clamped, never wrapped into other pixels.
TEST(Region, OutOfRangeCoordinatesClampInsteadOfWrapping) {
  struct Case {
    Rect in, expect;
  } cases[] = {
      {Rect(0, 0, 70000, 10), Rect(0, 0, 32767, 10)},
      {Rect(-40000, -40000, 10, 10), Rect(-32768, -32768, 10, 10)},
      {Rect(65535, 0, 65535 + 65535, 10), Rect(0, 0, 0, 0)},  // entirely beyond: empty
      {Rect(30000, 30000, 30000 + 65535, 30000 + 65535), Rect(30000, 30000, 32767, 32767)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expect, Region(c.in).Bounds());

  Region near(32700, 0, 32767, 10);
  near.Offset(Point(50, 0));
  EXPECT_EQ(V({Rect(32750, 0, 32767, 10)}), Rects(near));
  Region far(0, 0, 10, 10);
  far.Offset(Point(-40000, 0));
  EXPECT_TRUE(far.IsEmpty());
  Region edge(-32768, -32768, -32700, -32700);
  edge.Offset(Point(-10, 0));
  EXPECT_EQ(V({Rect(-32768, -32768, -32710, -32700)}), Rects(edge));
}

// Random regions against a pixel model: set operations are exact and every listing is a partition of the
// region into non-overlapping rectangles with the promised band and in-band order.
TEST(Region, RandomRegionsMatchPixelModel) {
  const int W = 48, H = 40;
  std::mt19937 rng(51);
  auto randomRegion = [&](std::vector<char> &mask) {
    Region r;
    mask.assign(W * H, 0);
    int n = 1 + rng() % 6;
    for (int i = 0; i < n; ++i) {
      int x1 = rng() % W, y1 = rng() % H;
      int x2 = x1 + 1 + rng() % (W - x1), y2 = y1 + 1 + rng() % (H - y1);
      r = r.Union(Region(x1, y1, x2, y2));
      for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) mask[y * W + x] = 1;
    }
    return r;
  };
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<char> ma, mb;
    Region a = randomRegion(ma), b = randomRegion(mb);
    std::vector<char> mi(W * H), mu(W * H), ms(W * H);
    for (int i = 0; i < W * H; ++i) {
      mi[i] = ma[i] & mb[i];
      mu[i] = ma[i] | mb[i];
      ms[i] = ma[i] & !mb[i];
    }
    ASSERT_EQ(ma, Mask(a, W, H));
    ASSERT_EQ(mi, Mask(a.Intersect(b), W, H));
    ASSERT_EQ(mu, Mask(a.Union(b), W, H));
    ASSERT_EQ(ms, Mask(a.Subtract(b), W, H));

    for (int order = 0; order < 4; ++order) {
      bool ltr = order & 1, td = order & 2;
      V list = Rects(a, ltr, td);
      ASSERT_EQ(static_cast<size_t>(a.NumRects()), list.size());
      std::vector<int> cover(W * H, 0);
      for (const Rect &r : list)
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x) cover[y * W + x]++;
      for (int i = 0; i < W * H; ++i) ASSERT_EQ(ma[i], cover[i]) << "pixel " << i;
      for (size_t i = 1; i < list.size(); ++i) {
        const Rect &p = list[i - 1], &q = list[i];
        if (p.top == q.top) {
          ASSERT_EQ(p.bottom, q.bottom);
          ASSERT_TRUE(ltr ? p.right < q.left : q.right < p.left);
        } else {
          ASSERT_TRUE(td ? p.bottom <= q.top : q.bottom <= p.top);
        }
      }
    }
  }
}
