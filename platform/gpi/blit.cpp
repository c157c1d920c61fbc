// Bit-block transfer: copies between spaces and from bitmaps, with stretching, raster operations and
// the deferred copy of the screen into a bitmap.
#include "gpicore.h"
#include <pmwinint.h>

#include <algorithm>
#include <cstring>

namespace pmgpi {

// Transfers src area [sx0,sx1) x [sy0,sy1) of `src` (surface coordinates) into the target rectangle
// `dst` (surface coordinates of the target), scaling when the sizes differ, within the target's clip.
static void TransferTo(const Target &t, const RECTL &dst, const Surface &src, LONG sx0, LONG sy0, LONG sw, LONG sh,
                       ULONG rop, ULONG pattern) {
  LONG dw = dst.xRight - dst.xLeft, dh = dst.yTop - dst.yBottom;
  if (dw <= 0 || dh <= 0) return;
  bool stretch = src.data && (sw != dw || sh != dh);
  // A plain copy from the screen into a bitmap of the same format is deferred (Bitmap::Pending).
  Surface scr = ScreenSurface();
  bool deferScreen = t.bitmap && !t.bitmap->direct && !stretch && rop == 0xCC && src.data && src.data == scr.data &&
                     src.bits == t.surf.bits && src.bits >= 8 &&
                     (src.bits > 8 || (t.surf.table && src.table && t.surf.tableSize == src.tableSize &&
                                       !std::memcmp(t.surf.table, src.table, src.tableSize * 4)));
  if (t.bitmap && !deferScreen) MaterializeBitmap(t.bitmap);
  for (const RECTL &c : t.clip) {
    RECTL d = Intersect(dst, c);
    if (Empty(d)) continue;
    if (!src.data) {
      BlitSurface(t.surf, d.xLeft, d.yBottom, t.surf, d.xLeft, d.yBottom, d.xRight - d.xLeft, d.yTop - d.yBottom,
                  rop, pattern);
      NoteChanged(t, d);
      continue;
    }
    if (!stretch) {
      // Keep only what has source pixels.
      LONG offX = sx0 - dst.xLeft, offY = sy0 - dst.yBottom;
      RECTL s{d.xLeft + offX, d.yBottom + offY, d.xRight + offX, d.yTop + offY};
      s = Intersect(s, RECTL{0, 0, src.width, src.height});
      if (Empty(s)) continue;
      LONG dx0 = s.xLeft - offX, dy0 = s.yBottom - offY;
      if (deferScreen) {
        AddPending(t.bitmap, RECTL{dx0, dy0, dx0 + s.xRight - s.xLeft, dy0 + s.yTop - s.yBottom}, s.xLeft,
                   s.yBottom);
        continue;
      }
      BlitSurface(t.surf, dx0, dy0, src, s.xLeft, s.yBottom, s.xRight - s.xLeft, s.yTop - s.yBottom, rop, pattern);
      NoteChanged(t, RECTL{s.xLeft - offX, s.yBottom - offY, s.xRight - offX, s.yTop - offY});
      continue;
    }
    // Stretching, nearest pel; through a scratch surface so overlap does not matter.
    LONG w = d.xRight - d.xLeft, h = d.yTop - d.yBottom;
    Surface tmp;
    tmp.width = w;
    tmp.height = h;
    tmp.bits = t.surf.bits;
    tmp.stride = StrideFor(w, t.surf.bits);
    tmp.table = t.surf.table;
    tmp.tableSize = t.surf.tableSize;
    std::vector<BYTE> buf(static_cast<size_t>(tmp.stride) * h);
    tmp.data = buf.data();
    std::vector<BYTE> valid(static_cast<size_t>(w) * h, 0);
    for (LONG y = 0; y < h; ++y) {
      LONG syy = sy0 + static_cast<LONG>((static_cast<int64_t>(d.yBottom + y - dst.yBottom) * sh) / dh);
      for (LONG x = 0; x < w; ++x) {
        LONG sxx = sx0 + static_cast<LONG>((static_cast<int64_t>(d.xLeft + x - dst.xLeft) * sw) / dw);
        if (sxx < 0 || syy < 0 || sxx >= src.width || syy >= src.height) continue;
        if (src.bits == tmp.bits && src.bits > 8) WritePixel(tmp, x, y, ReadPixel(src, sxx, syy));
        else WritePixel(tmp, x, y, PixelFromRGB(tmp, ReadRGB(src, sxx, syy)));
        valid[static_cast<size_t>(y) * w + x] = 1;
      }
    }
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (valid[static_cast<size_t>(y) * w + x])
          BlitSurface(t.surf, d.xLeft + x, d.yBottom + y, tmp, x, y, 1, 1, rop, pattern);
    NoteChanged(t, d);
  }
}

// Caller coordinates are clamped far outside any surface before the origin is added.
static inline LONG Cl(LONG v) { return std::clamp<LONG>(v, -0x1FFFFFFF, 0x1FFFFFFF); }
static RECTL Offset(const RECTL &r, POINTL o) {
  return RECTL{Cl(r.xLeft) + o.x, Cl(r.yBottom) + o.y, Cl(r.xRight) + o.x, Cl(r.yTop) + o.y};
}

static bool RopNeedsSource(ULONG rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }

}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

LONG APIENTRY GpiBitBlt(HPS hpsTarget, HPS hpsSource, LONG lCount, PPOINTL aptl, LONG lRop, ULONG flOptions) {
  Guard g(GpiLock());
  PS *tps = GetPS(hpsTarget);
  if (!tps) return GPI_ERROR;
  if (!aptl || (lCount != 2 && lCount != 3 && lCount != 4)) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ERROR;
  }
  ULONG rop = static_cast<ULONG>(lRop) & 0xFF;
  bool needSrc = RopNeedsSource(rop);
  if (needSrc && lCount < 3) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ERROR;
  }
  Target t;
  if (!ResolveTarget(tps, &t, Use::BlitTarget)) {
    SetError(tps->kind == PSKind::Memory ? ERR_NO_BITMAP_SELECTED : ERR_NO_SCREEN);
    return GPI_ERROR;
  }
  RECTL dst{std::min(aptl[0].x, aptl[1].x), std::min(aptl[0].y, aptl[1].y), std::max(aptl[0].x, aptl[1].x),
            std::max(aptl[0].y, aptl[1].y)};
  dst = Offset(dst, t.origin);
  ULONG pattern = PixelFromRGB(t.surf, ColorToRGB(tps, tps->color, false));
  Surface src;
  LONG sx = 0, sy = 0, sw = dst.xRight - dst.xLeft, sh = dst.yTop - dst.yBottom;
  std::vector<BYTE> srcCopy;
  if (needSrc) {
    PS *sps = GetPS(hpsSource);
    if (!sps) return GPI_ERROR;
    Target st;
    if (!ResolveTarget(sps, &st, Use::Read)) {
      SetError(sps->kind == PSKind::Memory ? ERR_NO_BITMAP_SELECTED : ERR_NO_SCREEN);
      return GPI_ERROR;
    }
    src = st.surf;
    sx = Cl(aptl[2].x) + st.origin.x;
    sy = Cl(aptl[2].y) + st.origin.y;
    if (lCount == 4) {
      sw = std::abs(Cl(aptl[3].x) - Cl(aptl[2].x));
      sh = std::abs(Cl(aptl[3].y) - Cl(aptl[2].y));
      sx = std::min(Cl(aptl[2].x), Cl(aptl[3].x)) + st.origin.x;
      sy = std::min(Cl(aptl[2].y), Cl(aptl[3].y)) + st.origin.y;
    }
  }
  TransferTo(t, dst, src, sx, sy, sw, sh, rop, pattern);
  return GPI_OK;
}

LONG APIENTRY GpiWCBitBlt(HPS hpsTarget, HBITMAP hbmSource, LONG lCount, PPOINTL aptl, LONG lRop, ULONG flOptions) {
  Guard g(GpiLock());
  PS *tps = GetPS(hpsTarget);
  Bitmap *bm = Bitmaps().Get(hbmSource);
  if (!tps || !bm || !aptl || (lCount != 3 && lCount != 4)) {
    SetError(bm ? ERR_INV_PARAMETER : ERR_INV_HBITMAP);
    return GPI_ERROR;
  }
  Target t;
  if (!ResolveTarget(tps, &t, Use::BlitTarget)) return GPI_ERROR;
  MaterializeBitmap(bm);
  RECTL dst{std::min(aptl[0].x, aptl[1].x), std::min(aptl[0].y, aptl[1].y), std::max(aptl[0].x, aptl[1].x),
            std::max(aptl[0].y, aptl[1].y)};
  dst = Offset(dst, t.origin);
  LONG sx = Cl(aptl[2].x), sy = Cl(aptl[2].y), sw = dst.xRight - dst.xLeft, sh = dst.yTop - dst.yBottom;
  if (lCount == 4) {
    sw = std::abs(Cl(aptl[3].x) - Cl(aptl[2].x));
    sh = std::abs(Cl(aptl[3].y) - Cl(aptl[2].y));
    sx = std::min(Cl(aptl[2].x), Cl(aptl[3].x));
    sy = std::min(Cl(aptl[2].y), Cl(aptl[3].y));
  }
  ULONG pattern = PixelFromRGB(t.surf, ColorToRGB(tps, tps->color, false));
  TransferTo(t, dst, bm->surf, sx, sy, sw, sh, static_cast<ULONG>(lRop) & 0xFF, pattern);
  return GPI_OK;
}

LONG APIENTRY GpiDrawBits(HPS hps, PVOID pBits, PBITMAPINFO2 pbmi, LONG lCount, PPOINTL aptl, LONG lRop,
                          ULONG flOptions) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ERROR;
  HeaderInfo h;
  if (!pBits || !aptl || (lCount != 3 && lCount != 4) || !ReadHeader(pbmi, &h) || h.cx < 1 || h.cy < 1) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ERROR;
  }
  Target t;
  if (!ResolveTarget(ps, &t)) return GPI_ERROR;
  Surface src;
  src.width = h.cx;
  src.height = h.cy;
  src.bits = h.bits;
  src.stride = StrideFor(h.cx, h.bits);
  src.data = static_cast<BYTE *>(pBits);
  std::vector<ULONG> table;
  if (h.bits <= 8) {
    ReadTable(pbmi, h, &table);
    src.table = table.data();
    src.tableSize = static_cast<ULONG>(table.size());
  }
  RECTL dst{std::min(aptl[0].x, aptl[1].x), std::min(aptl[0].y, aptl[1].y), std::max(aptl[0].x, aptl[1].x),
            std::max(aptl[0].y, aptl[1].y)};
  dst = Offset(dst, t.origin);
  LONG sx = Cl(aptl[2].x), sy = Cl(aptl[2].y), sw = dst.xRight - dst.xLeft, sh = dst.yTop - dst.yBottom;
  if (lCount == 4) {
    sw = std::abs(Cl(aptl[3].x) - Cl(aptl[2].x));
    sh = std::abs(Cl(aptl[3].y) - Cl(aptl[2].y));
    sx = std::min(Cl(aptl[2].x), Cl(aptl[3].x));
    sy = std::min(Cl(aptl[2].y), Cl(aptl[3].y));
  }
  ULONG pattern = PixelFromRGB(t.surf, ColorToRGB(ps, ps->color, false));
  TransferTo(t, dst, src, sx, sy, sw, sh, static_cast<ULONG>(lRop) & 0xFF, pattern);
  return GPI_OK;
}

}  // extern "C"
