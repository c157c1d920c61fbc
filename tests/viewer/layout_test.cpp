// Geometry of Glimra's window: setup sizes, offsets as the client is sized, scrolling and maximize.
#include <gtest/gtest.h>

#include "glimralayout.h"

using namespace glimra;

namespace {

ViewGeometry View(LONG fbW, LONG fbH) {
  ViewGeometry v;
  v.m = FrameMetrics{800, 600, 20, 4, 4};
  const int32_t none[8] = {};
  v.Setup(fbW, fbH, none);
  return v;
}

TEST(Layout, SetupCentresASmallFramebufferAndFillsTheScreenForALargeOne) {
  ViewGeometry v;
  v.m = FrameMetrics{800, 600, 20, 4, 4};
  const int32_t none[8] = {};
  FrameRect f = v.Setup(320, 200, none);
  EXPECT_EQ(f.cx, 328);
  EXPECT_EQ(f.cy, 228);
  EXPECT_EQ(f.x, 236);
  EXPECT_EQ(f.y, 186);
  EXPECT_FALSE(v.restored);
  f = v.Setup(1000, 300, none);
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.cx, 800);
  EXPECT_EQ(f.cy, 328);
  // The stored geometry applies only to a framebuffer of the same size.
  const int32_t stored[8] = {1000, 300, 10, 20, 500, 200, 40, 50};
  f = v.Setup(1000, 300, stored);
  EXPECT_TRUE(v.restored);
  EXPECT_EQ(f.x, 10);
  EXPECT_EQ(v.hOffset, 40);
  EXPECT_EQ(v.vOffset, 50);
  v.Resize(492, 172);
  EXPECT_FALSE(v.restored);
  EXPECT_EQ(v.vOffset, 50) << "the stored offsets survive the first size change";
  f = v.Setup(999, 300, stored);
  EXPECT_FALSE(v.restored);
}

TEST(Layout, SizingKeepsTheTopAndScrollBarsFollow) {
  ViewGeometry v = View(1000, 700);
  v.Resize(776, 556);
  EXPECT_EQ(v.vOffset, 700 - 556) << "the top of the framebuffer shows first";
  ScrollBarState h = v.Horizontal(), vert = v.Vertical();
  EXPECT_TRUE(h.enabled);
  EXPECT_EQ(h.visible, 776);
  EXPECT_EQ(h.total, 1000);
  EXPECT_EQ(h.last, 224);
  EXPECT_EQ(vert.pos, 0) << "counted from the top";
  v.Resize(776, 500);  // smaller from below: the top stays
  EXPECT_EQ(v.vOffset, 200);
  v.Resize(1000, 700);
  EXPECT_EQ(v.vOffset, 0);
  EXPECT_EQ(v.hOffset, 0);
  EXPECT_FALSE(v.Horizontal().enabled);
  EXPECT_FALSE(v.Vertical().enabled);
}

TEST(Layout, ScrollCommands) {
  ViewGeometry v = View(1000, 800);
  v.Resize(400, 300);
  struct Case {
    bool horizontal;
    int cmd;
    LONG slider, hOffset, vOffset;
    bool changed;
  } cases[] = {
      {true, SB_LINERIGHT, 0, 8, 500, true},           {true, SB_PAGERIGHT, 0, 133, 500, true},
      {true, SB_LINELEFT, 0, 125, 500, true},          {true, SB_SLIDERTRACK, 599, 599, 500, true},
      {true, SB_PAGERIGHT, 0, 600, 500, true},         {true, SB_LINERIGHT, 0, 600, 500, false},
      {false, SB_LINEDOWN, 0, 600, 492, true},         {false, SB_PAGEUP, 0, 600, 500, true},
      {false, SB_SLIDERPOSITION, 100, 600, 400, true}, {false, SB_PAGEDOWN, 0, 600, 300, true},
      {true, SB_ENDSCROLL, 0, 600, 300, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(v.Scroll(c.horizontal, c.cmd, c.slider), c.changed) << c.cmd;
    EXPECT_EQ(v.hOffset, c.hOffset) << c.cmd;
    EXPECT_EQ(v.vOffset, c.vOffset) << c.cmd;
  }
}

TEST(Layout, MaximizeAndSizeLimits) {
  ViewGeometry big = View(1000, 700);
  FrameRect m = big.Maximized(FrameRect{0, 0, 800, 600});
  EXPECT_EQ(m.x, -4);
  EXPECT_EQ(m.cx, 1008);
  EXPECT_EQ(m.y + m.cy, 600 + 20 + 4) << "the title bar above the screen";
  ViewGeometry small = View(300, 200);
  m = small.Maximized(FrameRect{700, 500, 100, 80});
  EXPECT_EQ(m.cx, 308);
  EXPECT_EQ(m.x, 800 - 308) << "moved into the screen";
  EXPECT_EQ(m.y + m.cy, 580) << "the top edge stays";
  // Dragging the right edge beyond the maximum: cut, and the frame follows the pointer.
  FrameRect cur = {100, 100, 250, 150};
  FrameRect cut = small.LimitSize(FrameRect{100, 100, 400, 150}, cur);
  EXPECT_EQ(cut.cx, 308);
  EXPECT_EQ(cut.x, 192);
  // Dragging the left edge: cut, the left edge where the pointer put it.
  cut = small.LimitSize(FrameRect{-50, 100, 400, 150}, cur);
  EXPECT_EQ(cut.cx, 308);
  EXPECT_EQ(cut.x, -50);
}

}  // namespace
