// Small helpers shared by the region and tracker tests.
#ifndef REGION_FIXTURE_H
#define REGION_FIXTURE_H

#include <ostream>
#include <vector>

#include "rfbregion.h"

namespace rfb {
inline void PrintTo(const Rect &r, std::ostream *os) {
  *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
inline void PrintTo(const Point &p, std::ostream *os) { *os << "(" << p.x << "," << p.y << ")"; }
}  // namespace rfb

namespace regiontest {

inline std::vector<rfb::Rect> Rects(const rfb::Region &r, bool leftToRight = true, bool topDown = true) {
  std::vector<rfb::Rect> out;
  r.ListRects(out, leftToRight, topDown);
  return out;
}

inline rfb::Region Of(std::initializer_list<rfb::Rect> rects) {
  rfb::Region r;
  for (const rfb::Rect &x : rects) r = r.Union(rfb::Region(x));
  return r;
}

// The pixels of a region inside a w x h grid, row by row.
inline std::vector<char> Mask(const rfb::Region &r, int w, int h) {
  std::vector<char> m(static_cast<size_t>(w) * h, 0);
  for (const rfb::Rect &x : Rects(r))
    for (int y = x.top; y < x.bottom; ++y)
      for (int xx = x.left; xx < x.right; ++xx)
        if (xx >= 0 && xx < w && y >= 0 && y < h) m[static_cast<size_t>(y) * w + xx] = 1;
  return m;
}

}  // namespace regiontest

#endif
