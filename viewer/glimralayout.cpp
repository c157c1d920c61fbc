// Geometry of Glimra's window.
#include "glimralayout.h"

#include <algorithm>

namespace glimra {

namespace {
LONG Clamp(LONG v, LONG lo, LONG hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

FrameRect ViewGeometry::Setup(LONG w, LONG h, const int32_t stored[8]) {
  fbW = w;
  fbH = h;
  // The frame that shows the whole framebuffer: the client plus the sizing borders and the title bar.
  maxW = w + 2 * m.borderW;
  maxH = h + 2 * m.borderH + m.titleH;
  hOffset = 0;
  vOffset = h;
  FrameRect f;
  if (stored && stored[0] == w && stored[1] == h && stored[4] > 0 && stored[5] > 0) {
    f = FrameRect{stored[2], stored[3], stored[4], stored[5]};
    hOffset = stored[6];
    vOffset = stored[7];
    restored = true;
    return f;
  }
  restored = false;
  if (m.screenW < maxW) {
    f.cx = m.screenW;
    f.x = 0;
  } else {
    f.cx = maxW;
    f.x = (m.screenW - maxW) / 2;
  }
  if (m.screenH < maxH) {
    f.cy = m.screenH;
    f.y = 0;
  } else {
    f.cy = maxH;
    f.y = (m.screenH - maxH) / 2;
  }
  return f;
}

void ViewGeometry::Resize(LONG w, LONG h) {
  if (restored)
    restored = false;
  else
    vOffset = std::max<LONG>(0, vOffset + clientH - h);
  clientW = w;
  clientH = h;
  hOffset = Clamp(hOffset, 0, std::max<LONG>(0, fbW - clientW));
  vOffset = Clamp(vOffset, 0, std::max<LONG>(0, fbH - clientH));
}

ScrollBarState ViewGeometry::Horizontal() const {
  ScrollBarState s = {clientW < fbW, clientW, fbW, hOffset, std::max<LONG>(0, fbW - clientW)};
  return s;
}

ScrollBarState ViewGeometry::Vertical() const {
  LONG last = std::max<LONG>(0, fbH - clientH);
  ScrollBarState s = {clientH < fbH, clientH, fbH, last - vOffset, last};
  return s;
}

bool ViewGeometry::Scroll(bool horizontal, int command, LONG slider) {
  LONG &off = horizontal ? hOffset : vOffset;
  const LONG last = std::max<LONG>(0, horizontal ? fbW - clientW : fbH - clientH);
  // Horizontal steps move right with "down"; vertical offsets grow upwards, so "down" decreases them.
  const LONG sign = horizontal ? 1 : -1;
  const LONG page = (horizontal ? fbW : fbH) / 8;
  LONG next = off;
  switch (command) {
    case SB_LINEUP:
      next = off - sign * 8;
      break;
    case SB_LINEDOWN:
      next = off + sign * 8;
      break;
    case SB_PAGEUP:
      next = off - sign * page;
      break;
    case SB_PAGEDOWN:
      next = off + sign * page;
      break;
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION:
      next = horizontal ? slider : last - slider;
      break;
    default:
      return false;
  }
  next = Clamp(next, 0, last);
  bool changed = next != off;
  off = next;
  return changed;
}

FrameRect ViewGeometry::Maximized(const FrameRect &cur) const {
  FrameRect f = {cur.x, cur.y, maxW, maxH};
  const LONG top = cur.y + cur.cy;
  if (maxW > m.screenW)
    f.x = -m.borderW;
  else
    f.x = Clamp(cur.x, 0, m.screenW - maxW);
  if (maxH > m.screenH) {
    // The title bar goes above the screen's top edge.
    f.y = m.screenH + m.titleH + m.borderH - maxH;
  } else {
    f.y = Clamp(top - maxH, 0, m.screenH - maxH);
  }
  return f;
}

FrameRect ViewGeometry::LimitSize(const FrameRect &req, const FrameRect &cur) const {
  FrameRect f = req;
  if (f.cx > maxW) {
    LONG excess = f.cx - maxW;
    f.cx = maxW;
    // The left edge stayed, so the right edge was dragged: the frame moves along with the pointer.
    if (f.x == cur.x) f.x += excess;
  }
  if (f.cy > maxH) {
    LONG excess = f.cy - maxH;
    f.cy = maxH;
    if (f.y != cur.y) f.y += excess;  // the bottom edge was dragged: the top edge stays
  }
  return f;
}

}  // namespace glimra
