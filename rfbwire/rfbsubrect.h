// The sub-rectangle search of the RRE, CoRRE and Hextile encoders.
#ifndef RFBSUBRECT_H
#define RFBSUBRECT_H

namespace rfbwire {

// The solid rectangle of the colour at (x, y) that a raster-order scan of a w x h block cuts there. Two
// candidates grow downwards from (x, y): the first row's run, kept while every row below runs at least as
// far; and every row whose pixel x has the colour, as wide as the narrowest of their runs. The larger one
// is taken (the second on equal areas); sw and sh receive its width and height.
template <class PIXEL>
void LargestSubrect(const PIXEL *data, int w, int h, int x, int y, int &sw, int &sh) {
  const PIXEL c = data[(long)y * w + x];
  // hx, hy bound the horizontal candidate, vx, vy the vertical one.
  int hx = 0, vx = 0, hy = y - 1;
  bool extendH = true;
  int j;
  for (j = y; j < h; j++) {
    const PIXEL *r = data + (long)j * w;
    if (r[x] != c) break;
    int i = x;
    while (i < w && r[i] == c) i++;
    i--;
    if (j == y) hx = vx = i;
    if (i < vx) vx = i;
    if (extendH && i >= hx)
      hy++;
    else
      extendH = false;
  }
  const int vy = j - 1;
  const long hArea = (long)(hx - x + 1) * (hy - y + 1);
  const long vArea = (long)(vx - x + 1) * (vy - y + 1);
  if (hArea > vArea) {
    sw = hx - x + 1;
    sh = hy - y + 1;
  } else {
    sw = vx - x + 1;
    sh = vy - y + 1;
  }
}

}  // namespace rfbwire

#endif
