#include "rfbregion.h"

#include <stdio.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xregion.h>

namespace rfb {

namespace {

const int kMinCoord = -32768;
const int kMaxCoord = 32767;

int ClampCoord(int v) { return v < kMinCoord ? kMinCoord : (v > kMaxCoord ? kMaxCoord : v); }

_XRegion *NewXRegion() {
  _XRegion *r = XCreateRegion();
  if (r == nullptr) {
    // Out of memory for a region: stop, also in builds without assertions.
    fprintf(stderr, "rfbregion : assertion failed: Xrgn\n");
    abort();
  }
  return r;
}

// Adds a rectangle, clamped to the 16-bit range that the X region holds, so that no coordinate wraps.
void AddRect(_XRegion *rgn, int x1, int y1, int x2, int y2) {
  x1 = ClampCoord(x1);
  y1 = ClampCoord(y1);
  x2 = ClampCoord(x2);
  y2 = ClampCoord(y2);
  if (x1 >= x2 || y1 >= y2) return;
  XRectangle xr;
  xr.x = static_cast<short>(x1);
  xr.y = static_cast<short>(y1);
  xr.width = static_cast<unsigned short>(x2 - x1);
  xr.height = static_cast<unsigned short>(y2 - y1);
  XUnionRectWithRegion(&xr, rgn, rgn);
}

}  // namespace

Region::Region() : Xrgn(NewXRegion()) {}

Region::Region(int x1, int y1, int x2, int y2) : Xrgn(NewXRegion()) { AddRect(Xrgn, x1, y1, x2, y2); }

Region::Region(const Rect &r) : Xrgn(NewXRegion()) { AddRect(Xrgn, r.left, r.top, r.right, r.bottom); }

Region::Region(const Region &r) : Xrgn(NewXRegion()) { XUnionRegion(Xrgn, r.Xrgn, Xrgn); }

// The moved-from region stays a valid, empty region.
Region::Region(Region &&r) noexcept : Xrgn(r.Xrgn) { r.Xrgn = NewXRegion(); }

Region::~Region() {
  if (Xrgn) XDestroyRegion(Xrgn);
}

Region &Region::operator=(const Region &r) {
  if (this != &r) {
    Clear();
    XUnionRegion(Xrgn, r.Xrgn, Xrgn);
  }
  return *this;
}

// The old rectangles go with the moved-from region, which is left empty.
Region &Region::operator=(Region &&r) noexcept {
  if (this == &r) return *this;
  _XRegion *t = Xrgn;
  Xrgn = r.Xrgn;
  r.Xrgn = t;
  r.Clear();
  return *this;
}

void Region::Clear() {
  Xrgn->numRects = 0;
  Xrgn->extents.x1 = Xrgn->extents.x2 = Xrgn->extents.y1 = Xrgn->extents.y2 = 0;
}

void Region::Offset(const Point &delta) {
  if (Xrgn->numRects == 0 || (delta.x == 0 && delta.y == 0)) return;
  const BOX &e = Xrgn->extents;
  long dx = delta.x, dy = delta.y;
  if (e.x1 + dx < kMinCoord || e.x2 + dx > kMaxCoord || e.y1 + dy < kMinCoord || e.y2 + dy > kMaxCoord) {
    // Keep only what still has representable coordinates after the move.
    long lx = kMinCoord - dx, ly = kMinCoord - dy, hx = kMaxCoord - dx, hy = kMaxCoord - dy;
    if (lx >= kMaxCoord || ly >= kMaxCoord || hx <= kMinCoord || hy <= kMinCoord) {
      Clear();
      return;
    }
    Region keep(static_cast<int>(lx), static_cast<int>(ly), static_cast<int>(hx), static_cast<int>(hy));
    XIntersectRegion(Xrgn, keep.Xrgn, Xrgn);
    if (Xrgn->numRects == 0) {
      Clear();
      return;
    }
  }
  XOffsetRegion(Xrgn, delta.x, delta.y);
}

Region Region::Intersect(const Region &r) const {
  Region result;
  XIntersectRegion(Xrgn, r.Xrgn, result.Xrgn);
  return result;
}

Region Region::Union(const Region &r) const {
  Region result;
  XUnionRegion(Xrgn, r.Xrgn, result.Xrgn);
  return result;
}

Region Region::Subtract(const Region &r) const {
  Region result;
  XSubtractRegion(Xrgn, r.Xrgn, result.Xrgn);
  return result;
}

bool Region::IsEmpty() const { return XEmptyRegion(Xrgn) != 0; }

Rect Region::Bounds() const {
  if (IsEmpty()) return Rect(0, 0, 0, 0);
  XRectangle xr;
  XClipBox(Xrgn, &xr);
  return Rect(xr.x, xr.y, xr.x + xr.width, xr.y + xr.height);
}

int Region::NumRects() const { return static_cast<int>(Xrgn->numRects); }

bool Region::ListRects(std::vector<Rect> &list, bool leftToRight, bool topDown) const {
  long n = Xrgn->numRects;
  const BOX *boxes = Xrgn->rects;
  const long yStep = topDown ? 1 : -1;
  const long xStep = leftToRight ? 1 : -1;
  long i = topDown ? 0 : n - 1;
  list.reserve(list.size() + static_cast<size_t>(n));
  while (n > 0) {
    // The band starting at i: consecutive rectangles (in the y direction) with the same top.
    const short bandTop = boxes[i].y1;
    long k = 0;
    long next = i;
    while (k < n && boxes[next].y1 == bandTop) {
      ++k;
      next += yStep;
    }
    long j = i;
    if (xStep != yStep) j = next - yStep;  // start from the other end of the band
    for (long m = 0; m < k; ++m, j += xStep)
      list.push_back(Rect(boxes[j].x1, boxes[j].y1, boxes[j].x2, boxes[j].y2));
    i = next;
    n -= k;
  }
  return !list.empty();
}

bool Region::operator==(const Region &r) const { return XEqualRegion(Xrgn, r.Xrgn) != 0; }

}  // namespace rfb
