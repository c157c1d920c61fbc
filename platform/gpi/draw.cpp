// Drawing primitives (lines, boxes, pels, areas) and the Win* drawing helpers (rectangles, text, borders,
// bitmaps, system colours).
#include "gpicore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pmgpi {

namespace {
PS *Ps(HPS h) {
  PS *ps = PSs().Get(h);
  if (!ps) SetError(ERR_INV_HPS);
  return ps;
}

ULONG Fore(PS *ps, const Target &t) { return PixelFromRGB(t.surf, ColorToRGB(ps, ps->color, false)); }

// A line between two surface points, both ends included.
void LineOnTarget(const Target &t, LONG x0, LONG y0, LONG x1, LONG y1, ULONG pixel, LONG mix) {
  auto cl = [](LONG v) { return std::clamp<LONG>(v, -0x1FFFFFFF, 0x1FFFFFFF); };
  x0 = cl(x0), y0 = cl(y0), x1 = cl(x1), y1 = cl(y1);
  if (y0 == y1) {
    FillTargetRect(t, RECTL{std::min(x0, x1), y0, std::max(x0, x1) + 1, y0 + 1}, pixel, mix);
    return;
  }
  if (x0 == x1) {
    FillTargetRect(t, RECTL{x0, std::min(y0, y1), x0 + 1, std::max(y0, y1) + 1}, pixel, mix);
    return;
  }
  // Clip the segment to the surface first (Liang-Barsky), so far-away end points cost nothing.
  RECTL bounds{0, 0, t.surf.width, t.surf.height};
  auto inside = [&](LONG x, LONG y) { return x >= 0 && y >= 0 && x < bounds.xRight && y < bounds.yTop; };
  if (!inside(x0, y0) || !inside(x1, y1)) {
    double t0 = 0, t1 = 1, fx = x0, fy = y0, ddx = static_cast<double>(x1) - x0, ddy = static_cast<double>(y1) - y0;
    double p[4] = {-ddx, ddx, -ddy, ddy};
    double q[4] = {fx, bounds.xRight - 1 - fx, fy, bounds.yTop - 1 - fy};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        if (q[i] < 0) return;
        continue;
      }
      double r = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, r);
      else t1 = std::min(t1, r);
      if (t0 > t1) return;
    }
    LONG nx0 = static_cast<LONG>(fx + t0 * ddx + 0.5), ny0 = static_cast<LONG>(fy + t0 * ddy + 0.5);
    LONG nx1 = static_cast<LONG>(fx + t1 * ddx + 0.5), ny1 = static_cast<LONG>(fy + t1 * ddy + 0.5);
    x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1;
  }
  int64_t dx = std::abs(static_cast<int64_t>(x1) - x0), dy = -std::abs(static_cast<int64_t>(y1) - y0);
  LONG sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  int64_t steps = std::max<int64_t>(dx, -dy) + 1;
  for (int64_t i = 0; i < steps; ++i) {
    if (inside(x0, y0)) SetTargetPel(t, x0, y0, pixel, mix);
    if (x0 == x1 && y0 == y1) break;
    int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Scan-line fill of closed figures (surface coordinates), boundary pels included.
void FillFigures(const Target &t, const std::vector<std::vector<POINTL>> &figs, bool winding, ULONG pixel,
                 LONG mix) {
  LONG ymin = 0x7FFFFFFF, ymax = -0x7FFFFFFF;
  for (const auto &f : figs)
    for (const POINTL &p : f) {
      ymin = std::min(ymin, p.y);
      ymax = std::max(ymax, p.y);
    }
  if (ymin > ymax) return;
  ymin = std::max<LONG>(ymin, 0);
  ymax = std::min<LONG>(ymax, t.surf.height - 1);
  std::vector<std::pair<double, int>> xs;
  for (LONG y = ymin; y <= ymax; ++y) {
    xs.clear();
    double cy = y + 0.5;
    for (const auto &f : figs) {
      size_t n = f.size();
      if (n < 2) continue;
      for (size_t i = 0; i < n; ++i) {
        POINTL a = f[i], b = f[(i + 1) % n];
        if (a.y == b.y) continue;
        bool up = b.y > a.y;
        double ya = a.y + 0.5, yb = b.y + 0.5;
        if ((cy >= std::min(ya, yb)) && (cy < std::max(ya, yb))) {
          double x = a.x + (cy - ya) * (b.x - a.x) / (yb - ya);
          xs.push_back({x, up ? 1 : -1});
        }
      }
    }
    std::sort(xs.begin(), xs.end());
    int wind = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      wind += xs[i].second;
      bool inside = winding ? wind != 0 : (i % 2 == 0);
      if (!inside) continue;
      LONG xa = static_cast<LONG>(xs[i].first + 0.5), xb = static_cast<LONG>(xs[i + 1].first + 0.5);
      if (xb > xa) FillTargetRect(t, RECTL{xa, y, xb, y + 1}, pixel, mix);
    }
  }
  // The boundary belongs to the area.
  for (const auto &f : figs)
    for (size_t i = 0; i < f.size(); ++i) {
      POINTL a = f[i], b = f[(i + 1) % f.size()];
      LineOnTarget(t, a.x, a.y, b.x, b.y, pixel, mix);
    }
}

// A box with rounded corners: quarter ellipses of the radii rx, ry (at most half the box) join the straight
// edges. r is in surface coordinates, right and top exclusive. Each scan line of the box is one span; the
// outline is the span's pels that touch the outside (above, below or beside), so it is closed and one pel
// wide along the curves.
void RoundedBox(const Target &t, const RECTL &r, double rx, double ry, bool fill, bool outline, ULONG pixel,
                LONG mix) {
  LONG x0 = r.xLeft, x1 = r.xRight - 1, y0 = r.yBottom, y1 = r.yTop - 1;  // corner pels, included
  rx = std::min(rx, (x1 - x0) / 2.0);
  ry = std::min(ry, (y1 - y0) / 2.0);
  // How far the span of row y starts inside the box's left edge (and ends inside its right edge): a pel
  // belongs to a corner when its centre lies in the ellipse grown by half a pel, so that the extreme rows
  // and columns of the curve are as wide as a pel-exact ellipse makes them.
  auto inset = [&](LONG y) -> LONG {
    double dy = 0;
    if (y < y0 + ry) dy = y0 + ry - y;
    else if (y > y1 - ry) dy = y - (y1 - ry);
    if (dy <= 0) return 0;
    double q = 1 - (dy / (ry + 0.5)) * (dy / (ry + 0.5));
    double dx = q > 0 ? (rx + 0.5) * std::sqrt(q) : 0;
    return std::max<LONG>(0, static_cast<LONG>(std::ceil(rx - dx - 1e-9)));
  };
  LONG from = std::max<LONG>(y0, 0), to = std::min<LONG>(y1, t.surf.height - 1);
  for (LONG y = from; y <= to; ++y) {
    LONG in = inset(y), l = x0 + in, rr = x1 - in;
    if (fill) FillTargetRect(t, RECTL{l, y, rr + 1, y + 1}, pixel, mix);
    if (!outline) continue;
    if (y == y0 || y == y1) {
      FillTargetRect(t, RECTL{l, y, rr + 1, y + 1}, pixel, mix);
      continue;
    }
    // pels of this row with pels of both neighbouring rows above and below them are inside
    LONG innerIn = std::max(inset(y - 1), inset(y + 1));
    LONG il = x0 + innerIn, ir = x1 - innerIn;
    LONG leftEnd = std::max(l, il - 1), rightStart = std::min(rr, ir + 1);
    if (leftEnd >= rightStart - 1) {
      FillTargetRect(t, RECTL{l, y, rr + 1, y + 1}, pixel, mix);
    } else {
      FillTargetRect(t, RECTL{l, y, leftEnd + 1, y + 1}, pixel, mix);
      FillTargetRect(t, RECTL{rightStart, y, rr + 1, y + 1}, pixel, mix);
    }
  }
}

// Coordinates from callers are clamped far outside any surface, so adding the origin cannot overflow.
inline LONG Cl(LONG v) { return std::clamp<LONG>(v, -0x1FFFFFFF, 0x1FFFFFFF); }

RECTL ToSurface(const Target &t, const RECTL &r) {
  return RECTL{Cl(r.xLeft) + t.origin.x, Cl(r.yBottom) + t.origin.y, Cl(r.xRight) + t.origin.x,
               Cl(r.yTop) + t.origin.y};
}
void AddAreaPoint(PS *ps, POINTL p) {
  if (ps->areaFigures.empty()) ps->areaFigures.push_back({ps->pos});
  if (ps->areaFigures.back().size() < 100000) ps->areaFigures.back().push_back(p);
}

// Draws a line from the current position in PS coordinates (or adds it to the open area).
bool LineTo(PS *ps, POINTL to) {
  if (ps->inArea) {
    AddAreaPoint(ps, to);
    ps->pos = to;
    return true;
  }
  Target t;
  if (!ResolveTarget(ps, &t)) return false;
  LineOnTarget(t, Cl(ps->pos.x) + t.origin.x, Cl(ps->pos.y) + t.origin.y, Cl(to.x) + t.origin.x,
               Cl(to.y) + t.origin.y, Fore(ps, t), ps->mix);
  ps->pos = to;
  return true;
}

}  // namespace
}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

BOOL APIENTRY GpiMove(HPS hps, PPOINTL p) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !p) return FALSE;
  ps->pos = *p;
  if (ps->inArea) {
    if (!ps->areaFigures.empty() && ps->areaFigures.back().size() <= 1) ps->areaFigures.back().clear();
    else ps->areaFigures.emplace_back();
    ps->areaFigures.back().push_back(*p);
  }
  return TRUE;
}

BOOL APIENTRY GpiSetCurrentPosition(HPS hps, PPOINTL p) { return GpiMove(hps, p); }

BOOL APIENTRY GpiQueryCurrentPosition(HPS hps, PPOINTL p) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !p) return FALSE;
  *p = ps->pos;
  return TRUE;
}

LONG APIENTRY GpiLine(HPS hps, PPOINTL p) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !p) return GPI_ERROR;
  return LineTo(ps, *p) ? GPI_OK : GPI_ERROR;
}

LONG APIENTRY GpiPolyLine(HPS hps, LONG n, PPOINTL p) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || n < 0 || (n && !p)) return GPI_ERROR;
  for (LONG i = 0; i < n; ++i)
    if (!LineTo(ps, p[i])) return GPI_ERROR;
  return GPI_OK;
}

LONG APIENTRY GpiBox(HPS hps, LONG lControl, PPOINTL p, LONG lHRound, LONG lVRound) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !p) return GPI_ERROR;
  Target t;
  if (!ResolveTarget(ps, &t)) return GPI_ERROR;
  RECTL r{std::min(ps->pos.x, p->x), std::min(ps->pos.y, p->y), std::max(ps->pos.x, p->x) + 1,
          std::max(ps->pos.y, p->y) + 1};
  RECTL s = ToSurface(t, r);
  ULONG pixel = Fore(ps, t);
  bool outline = (lControl & DRO_OUTLINE) || lControl == 0;
  if (lHRound != 0 && lVRound != 0 && s.xRight - s.xLeft > 2 && s.yTop - s.yBottom > 2) {
    RoundedBox(t, s, std::abs(static_cast<double>(lHRound)) / 2, std::abs(static_cast<double>(lVRound)) / 2,
               (lControl & DRO_FILL) != 0, outline, pixel, ps->mix);
    return GPI_OK;
  }
  if (lControl & DRO_FILL) FillTargetRect(t, s, pixel, ps->mix);
  if (outline) {
    FillTargetRect(t, RECTL{s.xLeft, s.yBottom, s.xRight, s.yBottom + 1}, pixel, ps->mix);
    FillTargetRect(t, RECTL{s.xLeft, s.yTop - 1, s.xRight, s.yTop}, pixel, ps->mix);
    FillTargetRect(t, RECTL{s.xLeft, s.yBottom + 1, s.xLeft + 1, s.yTop - 1}, pixel, ps->mix);
    FillTargetRect(t, RECTL{s.xRight - 1, s.yBottom + 1, s.xRight, s.yTop - 1}, pixel, ps->mix);
  }
  return GPI_OK;
}

LONG APIENTRY GpiSetPel(HPS hps, PPOINTL p) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !p) return GPI_ERROR;
  Target t;
  if (!ResolveTarget(ps, &t)) return GPI_ERROR;
  LONG x = Cl(p->x) + t.origin.x, y = Cl(p->y) + t.origin.y;
  if (x >= 0 && y >= 0 && x < t.surf.width && y < t.surf.height) SetTargetPel(t, x, y, Fore(ps, t), ps->mix);
  return GPI_OK;
}

LONG APIENTRY GpiQueryPel(HPS hps, PPOINTL p) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !p) return CLR_ERROR;
  Target t;
  if (!ResolveTarget(ps, &t, Use::Read)) return CLR_ERROR;
  LONG x = Cl(p->x) + t.origin.x, y = Cl(p->y) + t.origin.y;
  bool inside = false;
  for (const RECTL &c : t.clip)
    if (x >= c.xLeft && x < c.xRight && y >= c.yBottom && y < c.yTop) inside = true;
  if (!inside) return CLR_ERROR;
  ULONG rgb = ReadRGB(t.surf, x, y);
  if (ps->rgbMode) return static_cast<LONG>(rgb);
  std::vector<ULONG> table = ps->logTable;
  if (table.empty()) table.assign(DefaultColors16(), DefaultColors16() + 16);
  return static_cast<LONG>(NearestIndex(table.data(), static_cast<ULONG>(table.size()), rgb));
}

BOOL APIENTRY GpiBeginArea(HPS hps, ULONG flOptions) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || ps->inArea) return FALSE;
  ps->inArea = true;
  ps->areaOptions = flOptions;
  ps->areaFigures.clear();
  ps->areaFigures.push_back({ps->pos});
  return TRUE;
}

LONG APIENTRY GpiEndArea(HPS hps) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !ps->inArea) return GPI_ERROR;
  ps->inArea = false;
  Target t;
  std::vector<std::vector<POINTL>> figs;
  figs.swap(ps->areaFigures);
  if (!ResolveTarget(ps, &t)) return GPI_ERROR;
  for (auto &f : figs)
    for (POINTL &p : f) {
      p.x += t.origin.x;
      p.y += t.origin.y;
    }
  FillFigures(t, figs, (ps->areaOptions & BA_WINDING) != 0, Fore(ps, t), ps->mix);
  return GPI_OK;
}

// ---- Win drawing helpers --------------------------------------------------------------------------------------
BOOL APIENTRY WinFillRect(HPS hps, PRECTL prcl, LONG lColor) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !prcl) return FALSE;
  Target t;
  if (!ResolveTarget(ps, &t)) return FALSE;
  FillTargetRect(t, ToSurface(t, *prcl), PixelFromRGB(t.surf, ColorToRGB(ps, lColor, true)), FM_OVERPAINT);
  return TRUE;
}

BOOL APIENTRY WinInvertRect(HPS hps, PRECTL prcl) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !prcl) return FALSE;
  Target t;
  if (!ResolveTarget(ps, &t)) return FALSE;
  RECTL s = ToSurface(t, *prcl);
  for (const RECTL &c : t.clip) {
    RECTL r = Intersect(s, c);
    if (Empty(r)) continue;
    for (LONG y = r.yBottom; y < r.yTop; ++y)
      for (LONG x = r.xLeft; x < r.xRight; ++x) {
        if (t.surf.bits <= 8) WritePixel(t.surf, x, y, PixelFromRGB(t.surf, ~ReadRGB(t.surf, x, y) & 0xFFFFFF));
        else WritePixel(t.surf, x, y, MixPixel(FM_INVERT, 0, ReadPixel(t.surf, x, y), t.surf.bits));
      }
    NoteChanged(t, r);
  }
  return TRUE;
}

LONG APIENTRY WinDrawText(HPS hps, LONG cchText, PCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                          ULONG flCmd) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !prcl || (!lpchText && cchText != 0)) return 0;
  LONG n = cchText;
  if (n < 0) n = lpchText ? static_cast<LONG>(strnlen(lpchText, 65535)) : 0;
  const Font &f = CurrentFont(ps);
  LONG asc, desc;
  FontAscentDescent(f, &asc, &desc);
  RECTL box = *prcl;
  LONG boxW = box.xRight - box.xLeft;
  // Mnemonic: '~' marks the next character, which is underlined; the '~' itself is not drawn.
  std::string text(lpchText ? lpchText : "", static_cast<size_t>(n));
  LONG mnemonic = -1;
  if (flCmd & DT_MNEMONIC) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '~' && i + 1 < text.size()) {
        if (mnemonic < 0) mnemonic = static_cast<LONG>(out.size());
        continue;
      }
      out.push_back(text[i]);
    }
    text.swap(out);
  }
  // One line: up to the first line end; with DT_WORDBREAK only the words that fit.
  size_t lineLen = text.find_first_of("\r\n");
  if (lineLen == std::string::npos) lineLen = text.size();
  size_t consumed = lineLen;
  if ((flCmd & DT_WORDBREAK) && TextWidth(f, text.data(), static_cast<LONG>(lineLen)) > boxW) {
    size_t fit = 0, i = 0;
    while (i < lineLen) {
      size_t end = i;
      while (end < lineLen && text[end] != ' ') ++end;
      if (TextWidth(f, text.data(), static_cast<LONG>(end)) > boxW && fit > 0) break;
      fit = end;
      i = end;
      while (i < lineLen && text[i] == ' ') ++i;
      if (TextWidth(f, text.data(), static_cast<LONG>(fit)) > boxW) break;
    }
    if (fit == 0) fit = 1;
    consumed = i > fit ? i : fit;
    lineLen = fit;
  } else if (consumed < text.size()) {
    consumed += (text.compare(consumed, 2, "\r\n") == 0) ? 2 : 1;
  }
  LONG w = TextWidth(f, text.data(), static_cast<LONG>(lineLen));
  LONG x = box.xLeft;
  if (flCmd & DT_CENTER) x = box.xLeft + (boxW - w) / 2;
  else if (flCmd & DT_RIGHT) x = box.xRight - w;
  LONG base;
  if (flCmd & DT_VCENTER) base = box.yBottom + (box.yTop - box.yBottom - (asc + desc)) / 2 + desc;
  else if (flCmd & DT_BOTTOM) base = box.yBottom + desc;
  else base = box.yTop - asc;
  // The count of characters taken from the caller's text (mnemonic markers included).
  LONG result = static_cast<LONG>(consumed);
  if (mnemonic >= 0) result = std::min<LONG>(n, result + 1);
  if (flCmd & DT_QUERYEXTENT) {
    *prcl = RECTL{x, base - desc, x + w, base + asc};
    return result;
  }
  Target t;
  if (!ResolveTarget(ps, &t)) return 0;
  LONG fore = (flCmd & DT_TEXTATTRS) ? ps->color : clrFore;
  LONG back = (flCmd & DT_TEXTATTRS) ? ps->backColor : clrBack;
  RECTL sbox = ToSurface(t, box);
  if (flCmd & DT_ERASERECT) FillTargetRect(t, sbox, PixelFromRGB(t.surf, ColorToRGB(ps, back, true)), FM_OVERPAINT);
  ULONG foreRGB = ColorToRGB(ps, fore, false);
  bool halftone = (flCmd & DT_HALFTONE) != 0;  // the text colour on every other pel
  Target clipped = t;
  clipped.clip.clear();
  for (const RECTL &c : t.clip) {
    RECTL r = Intersect(c, sbox);
    if (!Empty(r)) clipped.clip.push_back(r);
  }
  ULONG pixel = PixelFromRGB(t.surf, foreRGB);
  DrawString(clipped, f, x + t.origin.x, base + t.origin.y, text.data(), static_cast<LONG>(lineLen), pixel,
             FM_OVERPAINT, (flCmd & DT_UNDERSCORE) || f.underscore, (flCmd & DT_STRIKEOUT) || f.strikeout,
             halftone);
  if (mnemonic >= 0 && static_cast<size_t>(mnemonic) < lineLen) {
    LONG mx = x + TextWidth(f, text.data(), mnemonic), mw = TextWidth(f, text.data() + mnemonic, 1);
    LONG uy = base - std::max<LONG>(1, desc / 2);
    RECTL mark = ToSurface(t, RECTL{mx, uy, mx + mw, uy + 1});
    if (halftone) FillTargetHalftone(clipped, mark, pixel, FM_OVERPAINT);
    else FillTargetRect(clipped, mark, pixel, FM_OVERPAINT);
  }
  return result;
}

BOOL APIENTRY WinDrawBorder(HPS hps, PRECTL prcl, LONG cx, LONG cy, LONG clrFore, LONG clrBack, ULONG flCmd) {
  Guard g(GpiLock());
  PS *ps = Ps(hps);
  if (!ps || !prcl || cx < 0 || cy < 0) return FALSE;
  Target t;
  if (!ResolveTarget(ps, &t)) return FALSE;
  RECTL s = ToSurface(t, *prcl);
  cx = std::min(cx, (s.xRight - s.xLeft + 1) / 2);
  cy = std::min(cy, (s.yTop - s.yBottom + 1) / 2);
  ULONG fore = PixelFromRGB(t.surf, ColorToRGB(ps, clrFore, false));
  ULONG back = PixelFromRGB(t.surf, ColorToRGB(ps, clrBack, true));
  LONG mix = FM_OVERPAINT;
  ULONG op = flCmd & 0x7;
  if (op == DB_PATINVERT || op == DB_DESTINVERT) mix = op == DB_DESTINVERT ? FM_INVERT : FM_XOR;
  if (flCmd & DB_INTERIOR)
    FillTargetRect(t, RECTL{s.xLeft + cx, s.yBottom + cy, s.xRight - cx, s.yTop - cy}, back, mix);
  ULONG light = fore, dark = fore;
  if (flCmd & (DB_RAISED | DB_DEPRESSED)) {
    light = PixelFromRGB(t.surf, SysColorRGB(SYSCLR_BUTTONLIGHT));
    dark = PixelFromRGB(t.surf, SysColorRGB(SYSCLR_BUTTONDARK));
    if (flCmd & DB_DEPRESSED) std::swap(light, dark);
  }
  FillTargetRect(t, RECTL{s.xLeft, s.yTop - cy, s.xRight, s.yTop}, light, mix);               // top
  FillTargetRect(t, RECTL{s.xLeft, s.yBottom, s.xLeft + cx, s.yTop - cy}, light, mix);        // left
  FillTargetRect(t, RECTL{s.xLeft + cx, s.yBottom, s.xRight, s.yBottom + cy}, dark, mix);     // bottom
  FillTargetRect(t, RECTL{s.xRight - cx, s.yBottom + cy, s.xRight, s.yTop - cy}, dark, mix);  // right
  return TRUE;
}

BOOL APIENTRY WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL pwrcSrc, PPOINTL pptlDst, LONG clrFore, LONG clrBack,
                            ULONG fl) {
  Guard g(GpiLock());
  PS *ps = Ps(hpsDst);
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!ps || !bm || !pptlDst) {
    if (ps) SetError(ERR_INV_HBITMAP);
    return FALSE;
  }
  Target t;
  if (!ResolveTarget(ps, &t)) return FALSE;
  MaterializeBitmap(bm);
  RECTL src{0, 0, bm->surf.width, bm->surf.height};
  if (pwrcSrc) src = Intersect(*pwrcSrc, src);
  if (Empty(src)) return TRUE;
  LONG sw = src.xRight - src.xLeft, sh = src.yTop - src.yBottom;
  RECTL dst;
  if (fl & DBM_STRETCH) dst = *reinterpret_cast<PRECTL>(pptlDst);
  else dst = RECTL{pptlDst->x, pptlDst->y, pptlDst->x + sw, pptlDst->y + sh};
  RECTL sdst = ToSurface(t, dst);
  LONG dw = sdst.xRight - sdst.xLeft, dh = sdst.yTop - sdst.yBottom;
  if (dw <= 0 || dh <= 0) return TRUE;
  ULONG fore = ColorToRGB(ps, (fl & DBM_IMAGEATTRS) ? ps->color : clrFore, false);
  ULONG back = ColorToRGB(ps, (fl & DBM_IMAGEATTRS) ? ps->backColor : clrBack, true);
  for (const RECTL &c : t.clip) {
    RECTL r = Intersect(sdst, c);
    if (Empty(r)) continue;
    for (LONG y = r.yBottom; y < r.yTop; ++y) {
      LONG sy = src.yBottom + static_cast<LONG>(static_cast<int64_t>(y - sdst.yBottom) * sh / dh);
      for (LONG x = r.xLeft; x < r.xRight; ++x) {
        if ((fl & DBM_HALFTONE) && ((x + y) & 1)) continue;
        LONG sx = src.xLeft + static_cast<LONG>(static_cast<int64_t>(x - sdst.xLeft) * sw / dw);
        ULONG rgb = bm->surf.bits == 1 ? (ReadPixel(bm->surf, sx, sy) ? fore : back) : ReadRGB(bm->surf, sx, sy);
        if (fl & DBM_INVERT) rgb = ~rgb & 0xFFFFFF;
        WritePixel(t.surf, x, y, PixelFromRGB(t.surf, rgb));
      }
    }
    NoteChanged(t, r);
  }
  return TRUE;
}

LONG APIENTRY WinQuerySysColor(HWND hwndDesktop, LONG clr, LONG lReserved) {
  if (clr < SYSCLR_SHADOWHILITEBGND || clr > SYSCLR_HELPHILITE) return 0;
  return static_cast<LONG>(SysColorRGB(clr));
}

}  // extern "C"
