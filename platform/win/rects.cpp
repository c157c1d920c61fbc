// Rectangles: lists of disjoint rectangles (the window manager's regions: visible parts, update areas,
// exposures) and the Win*Rect calls.
#include "wm.h"

#include <algorithm>

namespace pmwin {

bool RectEmpty(const RECTL &r) { return r.xRight <= r.xLeft || r.yTop <= r.yBottom; }

RECTL RectIntersect(const RECTL &a, const RECTL &b) {
  RECTL r = {std::max(a.xLeft, b.xLeft), std::max(a.yBottom, b.yBottom), std::min(a.xRight, b.xRight),
             std::min(a.yTop, b.yTop)};
  if (RectEmpty(r)) r = RECTL{0, 0, 0, 0};
  return r;
}

void RectsIntersect(Rects &list, const RECTL &clip) {
  Rects out;
  out.reserve(list.size());
  for (const RECTL &r : list) {
    RECTL i = RectIntersect(r, clip);
    if (!RectEmpty(i)) out.push_back(i);
  }
  list.swap(out);
}

Rects RectsIntersectList(const Rects &a, const Rects &b) {
  Rects out;
  for (const RECTL &ra : a)
    for (const RECTL &rb : b) {
      RECTL i = RectIntersect(ra, rb);
      if (!RectEmpty(i)) out.push_back(i);
    }
  return out;
}

void RectsSubtract(Rects &list, const RECTL &cut) {
  if (RectEmpty(cut)) return;
  Rects out;
  out.reserve(list.size() + 4);
  for (const RECTL &r : list) {
    RECTL i = RectIntersect(r, cut);
    if (RectEmpty(i)) {
      out.push_back(r);
      continue;
    }
    // Up to four pieces: below, above, left and right of the cut.
    if (r.yBottom < i.yBottom) out.push_back(RECTL{r.xLeft, r.yBottom, r.xRight, i.yBottom});
    if (i.yTop < r.yTop) out.push_back(RECTL{r.xLeft, i.yTop, r.xRight, r.yTop});
    if (r.xLeft < i.xLeft) out.push_back(RECTL{r.xLeft, i.yBottom, i.xLeft, i.yTop});
    if (i.xRight < r.xRight) out.push_back(RECTL{i.xRight, i.yBottom, r.xRight, i.yTop});
  }
  list.swap(out);
}

void RectsSubtractList(Rects &list, const Rects &cut) {
  for (const RECTL &c : cut) {
    if (list.empty()) return;
    RectsSubtract(list, c);
  }
}

void RectsUnion(Rects &list, const RECTL &add) {
  if (RectEmpty(add)) return;
  Rects piece{add};
  RectsSubtractList(piece, list);
  list.insert(list.end(), piece.begin(), piece.end());
  // Keep lists short: many small pieces are merged into their bounding box once they cover it well.
  if (list.size() > 64) {
    RECTL b = RectsBounds(list);
    list.assign(1, b);
  }
}

void RectsUnionList(Rects &list, const Rects &add) {
  for (const RECTL &r : add) RectsUnion(list, r);
}

void RectsOffset(Rects &list, LONG dx, LONG dy) {
  for (RECTL &r : list) {
    r.xLeft += dx;
    r.xRight += dx;
    r.yBottom += dy;
    r.yTop += dy;
  }
}

RECTL RectsBounds(const Rects &list) {
  RECTL b = {0, 0, 0, 0};
  bool first = true;
  for (const RECTL &r : list) {
    if (RectEmpty(r)) continue;
    if (first) {
      b = r;
      first = false;
      continue;
    }
    b.xLeft = std::min(b.xLeft, r.xLeft);
    b.yBottom = std::min(b.yBottom, r.yBottom);
    b.xRight = std::max(b.xRight, r.xRight);
    b.yTop = std::max(b.yTop, r.yTop);
  }
  return b;
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

BOOL APIENTRY WinSetRect(HAB, PRECTL prcl, LONG xLeft, LONG yBottom, LONG xRight, LONG yTop) {
  if (!prcl) return FALSE;
  *prcl = RECTL{xLeft, yBottom, xRight, yTop};
  return TRUE;
}
BOOL APIENTRY WinSetRectEmpty(HAB, PRECTL prcl) {
  if (!prcl) return FALSE;
  *prcl = RECTL{0, 0, 0, 0};
  return TRUE;
}
BOOL APIENTRY WinCopyRect(HAB, PRECTL prclDst, const RECTL *prclSrc) {
  if (!prclDst || !prclSrc) return FALSE;
  *prclDst = *prclSrc;
  return TRUE;
}
BOOL APIENTRY WinIsRectEmpty(HAB, const RECTL *prcl) { return !prcl || RectEmpty(*prcl); }
BOOL APIENTRY WinPtInRect(HAB, const RECTL *prcl, const POINTL *pptl) {
  if (!prcl || !pptl) return FALSE;
  return pptl->x >= prcl->xLeft && pptl->x < prcl->xRight && pptl->y >= prcl->yBottom && pptl->y < prcl->yTop;
}
BOOL APIENTRY WinIntersectRect(HAB, PRECTL prclDst, const RECTL *a, const RECTL *b) {
  if (!prclDst || !a || !b) return FALSE;
  *prclDst = RectIntersect(*a, *b);
  return !RectEmpty(*prclDst);
}
BOOL APIENTRY WinUnionRect(HAB, PRECTL prclDst, const RECTL *a, const RECTL *b) {
  if (!prclDst || !a || !b) return FALSE;
  if (RectEmpty(*a)) *prclDst = *b;
  else if (RectEmpty(*b)) *prclDst = *a;
  else
    *prclDst = RECTL{std::min(a->xLeft, b->xLeft), std::min(a->yBottom, b->yBottom), std::max(a->xRight, b->xRight),
                     std::max(a->yTop, b->yTop)};
  return !RectEmpty(*prclDst);
}
BOOL APIENTRY WinOffsetRect(HAB, PRECTL prcl, LONG cx, LONG cy) {
  if (!prcl) return FALSE;
  prcl->xLeft += cx;
  prcl->xRight += cx;
  prcl->yBottom += cy;
  prcl->yTop += cy;
  return TRUE;
}
BOOL APIENTRY WinInflateRect(HAB, PRECTL prcl, LONG cx, LONG cy) {
  if (!prcl) return FALSE;
  prcl->xLeft -= cx;
  prcl->xRight += cx;
  prcl->yBottom -= cy;
  prcl->yTop += cy;
  return TRUE;
}
BOOL APIENTRY WinEqualRect(HAB, const RECTL *a, const RECTL *b) {
  if (!a || !b) return FALSE;
  return a->xLeft == b->xLeft && a->xRight == b->xRight && a->yBottom == b->yBottom && a->yTop == b->yTop;
}

}  // extern "C"
