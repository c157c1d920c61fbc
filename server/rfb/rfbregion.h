// Regions of the framebuffer: sets of pixels kept as a canonical y-x banded list of rectangles by libX11's
// region code. Coordinates are 16-bit inside the X region; rectangles given from outside are clamped to
// that range before they enter a region.
//
// A Region is a value: each one owns its X region alone. A copy is a deep copy, a moved-from region is
// empty and usable, and the X region is reachable only from inside the class, so no two regions (and so
// no two clients or threads) can ever share one. A region is not locked: the owner of the object that
// holds it decides which thread may touch it.
#ifndef RFBREGION_H
#define RFBREGION_H

#include <vector>

#include "rfbrect.h"

struct _XRegion;

namespace rfb {

class Region {
public:
  Region();
  Region(int x1, int y1, int x2, int y2);
  explicit Region(const Rect &r);
  Region(const Region &r);
  Region(Region &&r) noexcept;
  ~Region();

  Region &operator=(const Region &r);
  Region &operator=(Region &&r) noexcept;

  // Empties the region; its bounding rectangle becomes (0,0)-(0,0).
  void Clear();
  // Moves the region by delta in place. Parts that would leave the 16-bit coordinate range are dropped.
  void Offset(const Point &delta);

  Region Intersect(const Region &r) const;
  Region Union(const Region &r) const;
  Region Subtract(const Region &r) const;

  bool IsEmpty() const;
  // The bounding rectangle; (0,0)-(0,0) for an empty region.
  Rect Bounds() const;
  // Number of rectangles in the banded list.
  int NumRects() const;

  // Appends the rectangles to list: bands top to bottom (or bottom to top), rectangles within a band left
  // to right (or right to left). True when list is non-empty afterwards.
  bool ListRects(std::vector<Rect> &list, bool leftToRight = true, bool topDown = true) const;

  bool operator==(const Region &r) const;
  bool operator!=(const Region &r) const { return !(*this == r); }

private:
  _XRegion *Xrgn;
};

}  // namespace rfb

#endif
