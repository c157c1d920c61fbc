// Points and rectangles of the framebuffer: origin top-left, y downwards, right and bottom exclusive.
#ifndef RFBRECT_H
#define RFBRECT_H

namespace rfb {

struct Point {
  int x, y;
  Point() : x(0), y(0) {}
  Point(int x_, int y_) : x(x_), y(y_) {}
  Point negate() const { return Point(-x, -y); }
  Point translate(const Point &p) const { return Point(x + p.x, y + p.y); }
  Point operator-() const { return negate(); }
  Point operator+(const Point &p) const { return translate(p); }
  bool operator==(const Point &p) const { return x == p.x && y == p.y; }
  bool operator!=(const Point &p) const { return !(*this == p); }
};

struct Rect {
  int left, top, right, bottom;
  Rect() : left(0), top(0), right(0), bottom(0) {}
  Rect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

  bool is_empty() const { return left >= right || top >= bottom; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  // Pixels covered; 0 for an empty rectangle. Wide enough for any 16-bit region extent.
  long long area() const {
    return is_empty() ? 0 : static_cast<long long>(right - left) * static_cast<long long>(bottom - top);
  }
  Point tl() const { return Point(left, top); }
  Point br() const { return Point(right, bottom); }
  Rect translate(const Point &p) const { return Rect(left + p.x, top + p.y, right + p.x, bottom + p.y); }
  bool enclosed_by(const Rect &r) const {
    return left >= r.left && top >= r.top && right <= r.right && bottom <= r.bottom;
  }
  // The common part of both rectangles; empty (possibly inverted) when they do not meet.
  Rect intersect(const Rect &r) const {
    return Rect(left > r.left ? left : r.left, top > r.top ? top : r.top, right < r.right ? right : r.right,
                bottom < r.bottom ? bottom : r.bottom);
  }
  bool operator==(const Rect &r) const {
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
  }
  bool operator!=(const Rect &r) const { return !(*this == r); }
};

}  // namespace rfb

#endif
