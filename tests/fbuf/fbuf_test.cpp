// The framebuffer copy: buffer sizing, change detection in 32 x 32 blocks, merged captures and shifts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "orvbuffer.h"
#include "pixel/logcapture.h"
#include "pixel/pixelref.h"
#include "rfbregion.h"
#include "testdesktop.h"

using pixelref::ColourMap8;
using pixelref::Local16;
using pixelref::Local32;

namespace {

std::vector<rfb::Rect> Rects(const rfb::Region &r) {
  std::vector<rfb::Rect> v;
  r.ListRects(v);
  return v;
}

// Puts the screen into the main buffer directly, as captures of the whole screen would.
void LoadMain(orvBuffer &b, TestDesktop &d) { memcpy(b.MainBuffer(), d.screen.data(), d.screen.size()); }

}  // namespace

TEST(orvBuffer, PrepareBuffersAllocatesZeroedBuffersOnlyWhenTheSizeChanges) {
  TestDesktop d(64, 48, Local32());
  orvBuffer b;
  LogCapture log(9);
  ASSERT_TRUE(b.AttachScreen(&d));
  EXPECT_TRUE(log.Has("orvbuffer : request local buffer[12288]\n"));
  EXPECT_TRUE(log.Has("orvbuffer : local buffer=12288\n"));
  EXPECT_EQ(b.BackBufferSize(), 64u * 48u * 4u);
  EXPECT_EQ(b.BytesPerRow(), 256);
  EXPECT_EQ(b.ScreenRect(), rfb::Rect(0, 0, 64, 48));
  EXPECT_EQ(b.LocalFormat().bitsPerPixel, 32);
  const std::vector<uint8_t> zero(b.BackBufferSize(), 0);
  EXPECT_EQ(0, memcmp(b.MainBuffer(), zero.data(), zero.size()));
  EXPECT_EQ(0, memcmp(b.BackBuffer(), zero.data(), zero.size()));

  uint8_t *main = b.MainBuffer();
  b.BackBuffer()[5] = 9;
  ASSERT_TRUE(b.PrepareBuffers());  // same size: kept as they are
  EXPECT_EQ(b.MainBuffer(), main);
  EXPECT_EQ(b.BackBuffer()[5], 9);

  d.SetMode(32, 16, Local16());  // a mode change to another size: new zeroed buffers
  ASSERT_TRUE(b.PrepareBuffers());
  EXPECT_EQ(b.BackBufferSize(), 32u * 16u * 2u);
  EXPECT_EQ(b.BytesPerRow(), 64);
  EXPECT_EQ(b.BackBuffer()[5], 0);
}

TEST(orvBuffer, ChangeDetectionAlignsTheLeftEdgeTo4Bytes) {
  // On an 8-bit screen, checking (5, 0)-(40, 10) compares blocks from x = 4: (4,0)-(36,10) and (36,0)-(40,10).
  struct Case {
    int x, y;
    rfb::Rect block;
  } cases[] = {{4, 0, rfb::Rect(4, 0, 36, 10)},
               {35, 9, rfb::Rect(4, 0, 36, 10)},
               {36, 3, rfb::Rect(36, 0, 40, 10)},
               {39, 9, rfb::Rect(36, 0, 40, 10)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    TestDesktop d(64, 32, ColourMap8());
    orvBuffer b;
    ASSERT_TRUE(b.AttachScreen(&d));
    *d.Pixel(c.x, c.y) = 1;
    LoadMain(b, d);
    rfb::Region out;
    b.DetectChangesInRect(out, rfb::Rect(5, 0, 40, 10));
    EXPECT_EQ(Rects(out), std::vector<rfb::Rect>{c.block});
  }
  // Alignment per pixel size: 16-bit clears the low bit of left, 32-bit leaves it.
  for (const PixelFormat &f : {Local16(), Local32()}) {
    TestDesktop d(64, 32, f);
    orvBuffer b;
    ASSERT_TRUE(b.AttachScreen(&d));
    *d.Pixel(4, 0) = 1;
    LoadMain(b, d);
    rfb::Region out;
    b.DetectChangesInRect(out, rfb::Rect(5, 0, 40, 10));
    if (f.bitsPerPixel == 16)
      EXPECT_EQ(Rects(out), std::vector<rfb::Rect>{rfb::Rect(4, 0, 36, 10)});
    else
      EXPECT_TRUE(out.IsEmpty());
  }
}

TEST(orvBuffer, OneChangedPixelMarksItsBlockAndCopiesItIntoTheBackBuffer) {
  TestDesktop d(80, 70, Local32());
  orvBuffer b;
  ASSERT_TRUE(b.AttachScreen(&d));
  *d.Pixel(33, 33) = 0xAB;
  *d.Pixel(70, 5) = 0xCD;  // outside the examined rectangle: never looked at
  LoadMain(b, d);
  rfb::Region out;
  b.DetectChangesInRect(out, rfb::Rect(0, 0, 64, 64));
  EXPECT_EQ(Rects(out), std::vector<rfb::Rect>{rfb::Rect(32, 32, 64, 64)});
  EXPECT_EQ(b.BackBuffer()[(33 * 80 + 33) * 4], 0xAB);
  EXPECT_EQ(b.BackBuffer()[(5 * 80 + 70) * 4], 0);

  // The same, unchanged area a second time adds nothing.
  rfb::Region again;
  b.DetectChangesInRect(again, rfb::Rect(0, 0, 64, 64));
  EXPECT_TRUE(again.IsEmpty());
}

TEST(orvBuffer, ChangedBlocksOfARegionAgainstAFullComparison) {
  // Random changes over a screen whose size is no multiple of 32: the result is exactly the blocks (clipped
  // at the edges) that hold a change, and the back buffer equals the main buffer afterwards.
  const int W = 150, H = 77;
  TestDesktop d(W, H, Local16());
  orvBuffer b;
  ASSERT_TRUE(b.AttachScreen(&d));
  std::mt19937 rng(11);
  for (int i = 0; i < 12; i++) *d.Pixel(rng() % W, rng() % H) = (uint8_t)(1 + rng() % 200);
  LoadMain(b, d);
  rfb::Region check(0, 0, W, H), out;
  b.DetectChanges(out, check);
  rfb::Region want;
  for (int by = 0; by < H; by += 32)
    for (int bx = 0; bx < W; bx += 32) {
      rfb::Rect blk(bx, by, std::min(bx + 32, W), std::min(by + 32, H));
      bool changed = false;
      for (int y = blk.top; y < blk.bottom && !changed; y++)
        for (int x = blk.left; x < blk.right && !changed; x++) changed = d.Pixel(x, y)[0] || d.Pixel(x, y)[1];
      if (changed) want = want.Union(rfb::Region(blk));
    }
  EXPECT_EQ(out, want);
  EXPECT_EQ(0, memcmp(b.BackBuffer(), b.MainBuffer(), b.BackBufferSize()));
}

TEST(orvBuffer, RectanglesOutsideTheScreenAreClipped) {
  TestDesktop d(40, 40, Local32());
  orvBuffer b;
  ASSERT_TRUE(b.AttachScreen(&d));
  *d.Pixel(39, 39) = 1;
  LoadMain(b, d);
  rfb::Region out;
  b.DetectChangesInRect(out, rfb::Rect(-100, -5, 5000, 5000));
  EXPECT_EQ(Rects(out), std::vector<rfb::Rect>{rfb::Rect(32, 32, 40, 40)});
  b.CaptureRegion(rfb::Region(30, 30, 90, 90));
  EXPECT_EQ(d.captures, std::vector<rfb::Rect>{rfb::Rect(30, 30, 40, 40)});
  b.ShiftRect(rfb::Rect(-10, -10, 200, 200), rfb::Point(100, 0));  // source entirely off screen: nothing
}

TEST(orvBuffer, CaptureRegionMergesBandsThatTouch) {
  TestDesktop d(100, 100, Local32());
  orvBuffer b;
  ASSERT_TRUE(b.AttachScreen(&d));
  rfb::Region r = rfb::Region(10, 10, 20, 20).Union(rfb::Region(30, 15, 40, 25)).Union(rfb::Region(50, 50, 55, 60));
  b.CaptureRegion(r);
  EXPECT_EQ(d.captures, (std::vector<rfb::Rect>{rfb::Rect(10, 10, 40, 25), rfb::Rect(50, 50, 55, 60)}));

  // A region starting at row 0 merges with the initial (0, 0, 0, 0) rectangle: captured from column 0.
  d.captures.clear();
  b.CaptureRegion(rfb::Region(10, 0, 20, 5));
  EXPECT_EQ(d.captures, std::vector<rfb::Rect>{rfb::Rect(0, 0, 20, 5)});

  d.captures.clear();
  b.CaptureRegion(rfb::Region());
  EXPECT_TRUE(d.captures.empty());

  // The captured pixels land in the main buffer.
  *d.Pixel(52, 55) = 0x42;
  b.CaptureRegion(rfb::Region(50, 50, 55, 60));
  EXPECT_EQ(b.MainBuffer()[(55 * 100 + 52) * 4], 0x42);
}

TEST(orvBuffer, ShiftRectMovesOverlappingAreasInBothDirections) {
  const int W = 20, H = 20;
  for (const rfb::Point &delta : {rfb::Point(3, 2), rfb::Point(-2, -3), rfb::Point(4, 0), rfb::Point(-1, 5)}) {
    SCOPED_TRACE(testing::Message() << delta.x << "," << delta.y);
    TestDesktop d(W, H, Local32());
    orvBuffer b;
    ASSERT_TRUE(b.AttachScreen(&d));
    for (unsigned i = 0; i < b.BackBufferSize(); i++) b.BackBuffer()[i] = (uint8_t)(i * 7 + i / 80);
    std::vector<uint8_t> before(b.BackBuffer(), b.BackBuffer() + b.BackBufferSize());
    const rfb::Rect dest(6, 6, 15, 14);
    b.ShiftRect(dest, delta);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        rfb::Rect p(x, y, x + 1, y + 1);
        int sx = x, sy = y;
        if (p.enclosed_by(dest)) {
          sx = x - delta.x;
          sy = y - delta.y;
        }
        ASSERT_EQ(0, memcmp(b.BackBuffer() + (y * W + x) * 4, before.data() + (sy * W + sx) * 4, 4))
            << x << "," << y;
      }
  }
}

TEST(orvBuffer, PointerGoesThroughTheDesktop) {
  TestDesktop d(8, 8, Local32());
  orvBuffer b;
  ASSERT_TRUE(b.AttachScreen(&d));
  d.pointer = rfb::Rect(1, 2, 3, 4);
  b.CapturePointer();
  EXPECT_EQ(d.pointerRenders, 1);
  EXPECT_EQ(b.MainBuffer()[0], 0x77);
  EXPECT_EQ(b.PointerRect(), rfb::Rect(1, 2, 3, 4));
}
