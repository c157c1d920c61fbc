// Bitmaps: creation from headers and initial data, selection into a space, dimensions, and reading and
// writing their bits in the caller's format (bottom-up scan lines padded to 4 bytes).
#include "gpicore.h"
#include <os2emugfx.h>
#include <pmwinint.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace pmgpi {

bool ReadHeader(const void *p, HeaderInfo *h) {
  if (!p) return false;
  ULONG cbFix;
  std::memcpy(&cbFix, p, 4);
  if (cbFix == sizeof(BITMAPINFOHEADER)) {
    const BITMAPINFOHEADER *o = static_cast<const BITMAPINFOHEADER *>(p);
    h->cx = o->cx;
    h->cy = o->cy;
    h->planes = o->cPlanes;
    h->bits = o->cBitCount;
    h->oldForm = true;
  } else if (cbFix >= 16 && cbFix <= sizeof(BITMAPINFOHEADER2)) {
    const BITMAPINFOHEADER2 *n = static_cast<const BITMAPINFOHEADER2 *>(p);
    if (n->cx > 0x7FFF || n->cy > 0x7FFF) return false;
    h->cx = static_cast<LONG>(n->cx);
    h->cy = static_cast<LONG>(n->cy);
    h->planes = n->cPlanes;
    h->bits = n->cBitCount;
    h->oldForm = false;
  } else {
    return false;
  }
  h->headerSize = cbFix;
  if (h->planes == 0) h->planes = 1;
  return h->planes == 1 && ValidBitCount(h->bits);
}

// Colour table of a bits-per-pel <= 8 image described by a header with its table after it.
void ReadTable(const void *p, const HeaderInfo &h, std::vector<ULONG> *out) {
  ULONG n = 1u << h.bits;
  out->assign(n, 0);
  const BYTE *t = static_cast<const BYTE *>(p) + h.headerSize;
  for (ULONG i = 0; i < n; ++i) {
    if (h.oldForm) (*out)[i] = (static_cast<ULONG>(t[3 * i + 2]) << 16) | (t[3 * i + 1] << 8) | t[3 * i];
    else (*out)[i] = (static_cast<ULONG>(t[4 * i + 2]) << 16) | (t[4 * i + 1] << 8) | t[4 * i];
  }
}

}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

namespace {
void WriteTable(void *p, const HeaderInfo &h, const std::vector<ULONG> &table) {
  ULONG n = 1u << h.bits;
  BYTE *t = static_cast<BYTE *>(p) + h.headerSize;
  for (ULONG i = 0; i < n; ++i) {
    ULONG c = i < table.size() ? table[i] : 0;
    if (h.oldForm) {
      t[3 * i] = static_cast<BYTE>(c);
      t[3 * i + 1] = static_cast<BYTE>(c >> 8);
      t[3 * i + 2] = static_cast<BYTE>(c >> 16);
    } else {
      t[4 * i] = static_cast<BYTE>(c);
      t[4 * i + 1] = static_cast<BYTE>(c >> 8);
      t[4 * i + 2] = static_cast<BYTE>(c >> 16);
      t[4 * i + 3] = 0;
    }
  }
}

void DefaultTableFor(ULONG bits, std::vector<ULONG> *t) {
  if (bits == 1) {
    t->assign({0x000000, 0xFFFFFF});
  } else if (bits == 4) {
    t->assign(DefaultColors16(), DefaultColors16() + 16);
  } else {
    t->assign(256, 0);
    Screen *s = GetScreen();
    if (s && s->bits == 8) std::copy(s->palette, s->palette + 256, t->begin());
    else DefaultPalette256(t->data());
  }
}

// Converts scan lines between a bitmap and a caller's buffer of another format.
void ConvertRows(const Surface &from, LONG fromY, const Surface &to, LONG toY, LONG rows, LONG width) {
  if (from.bits == to.bits && (from.bits > 8 || (from.tableSize == to.tableSize && from.table && to.table &&
                                                 !std::memcmp(from.table, to.table, from.tableSize * 4)))) {
    size_t n = static_cast<size_t>(std::min(from.stride, to.stride));
    if (from.stride == to.stride) {
      std::memcpy(to.Row(toY), from.Row(fromY), n * static_cast<size_t>(rows));
      return;
    }
    for (LONG i = 0; i < rows; ++i) std::memcpy(to.Row(toY + i), from.Row(fromY + i), n);
    return;
  }
  for (LONG i = 0; i < rows; ++i) std::memset(to.Row(toY + i), 0, static_cast<size_t>(to.stride));
  ConvertSurfaceRows(from, fromY, to, toY, rows, width);
}
}  // namespace

HBITMAP APIENTRY GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 pbmpNew, ULONG flOptions, PBYTE pbInitData,
                                 PBITMAPINFO2 pbmiInfoTable) {
  Guard g(GpiLock());
  HeaderInfo h;
  // Sizes are bounded before anything is allocated: 16384 pels a side and 512 MiB of pels.
  if (!ReadHeader(pbmpNew, &h) || h.cx < 1 || h.cy < 1 || h.cx > 16384 || h.cy > 16384 ||
      static_cast<uint64_t>(StrideFor(h.cx, h.bits)) * static_cast<uint64_t>(h.cy) > (512ull << 20)) {
    SetError(ERR_INV_BITMAP_DIMENSION);
    return GPI_ERROR;
  }
  auto bm = std::make_unique<Bitmap>();
  bm->surf.width = h.cx;
  bm->surf.height = h.cy;
  bm->surf.bits = h.bits;
  bm->surf.stride = StrideFor(h.cx, h.bits);
  try {
    bm->pixels.assign(static_cast<size_t>(bm->surf.stride) * static_cast<size_t>(h.cy), 0);
  } catch (const std::bad_alloc &) {
    SetError(ERR_INSUFFICIENT_MEMORY);
    return GPI_ERROR;
  }
  bm->surf.data = bm->pixels.data();
  if (h.bits <= 8) {
    DefaultTableFor(h.bits, &bm->table);
    bm->surf.table = bm->table.data();
    bm->surf.tableSize = static_cast<ULONG>(bm->table.size());
  }
  HBITMAP hbm = Bitmaps().Add(std::move(bm));
  if (!hbm) {
    SetError(ERR_INSUFFICIENT_MEMORY);
    return GPI_ERROR;
  }
  if ((flOptions & CBM_INIT) && pbInitData && pbmiInfoTable) {
    // Initial bits: draw them through a temporary selection.
    Bitmap *b = Bitmaps().Get(hbm);
    HeaderInfo ih;
    if (ReadHeader(pbmiInfoTable, &ih)) {
      Surface src;
      src.width = b->surf.width;
      src.height = b->surf.height;
      src.bits = ih.bits;
      src.stride = StrideFor(src.width, ih.bits);
      src.data = pbInitData;
      std::vector<ULONG> table;
      if (ih.bits <= 8) {
        ReadTable(pbmiInfoTable, ih, &table);
        src.table = table.data();
        src.tableSize = static_cast<ULONG>(table.size());
      }
      ConvertRows(src, 0, b->surf, 0, b->surf.height, b->surf.width);
    }
  }
  return hbm;
}

BOOL APIENTRY GpiDeleteBitmap(HBITMAP hbm) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm) {
    SetError(ERR_INV_HBITMAP);
    return FALSE;
  }
  // A bitmap still selected is taken out of its presentation space first, so it is never leaked.
  if (PS *ps = PSs().Get(bm->selectedIn)) ps->bitmap = 0;
  bool inPointer = false;
  Pointers().ForEach([&](LHANDLE, Pointer *p) {
    if (p->hbmPointer == hbm || p->hbmColor == hbm) inPointer = true;
  });
  if (inPointer) {
    SetError(ERR_BITMAP_IS_SELECTED);
    return FALSE;
  }
  DropPending(bm);
  Bitmaps().Remove(hbm);
  return TRUE;
}

HBITMAP APIENTRY GpiSetBitmap(HPS hps, HBITMAP hbm) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return HBM_ERROR;
  DC *dc = DCs().Get(ps->hdc);
  if (ps->kind != PSKind::Memory || !dc || dc->kind != DCKind::Memory) {
    SetError(ERR_INV_HDC);
    return HBM_ERROR;
  }
  HBITMAP prev = ps->bitmap;
  if (hbm == 0) {
    if (Bitmap *old = Bitmaps().Get(prev)) old->selectedIn = 0;
    ps->bitmap = 0;
    return prev;
  }
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm) {
    SetError(ERR_INV_HBITMAP);
    return HBM_ERROR;
  }
  if (bm->selectedIn && bm->selectedIn != hps && PSs().Get(bm->selectedIn)) {
    SetError(ERR_BITMAP_IS_SELECTED);
    return HBM_ERROR;
  }
  if (Bitmap *old = Bitmaps().Get(prev)) old->selectedIn = 0;
  bm->selectedIn = hps;
  ps->bitmap = hbm;
  ApplyPSColorsToBitmap(ps);
  return prev;
}

BOOL APIENTRY GpiQueryBitmapDimension(HBITMAP hbm, PSIZEL psizl) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !psizl) {
    SetError(bm ? ERR_INV_PARAMETER : ERR_INV_HBITMAP);
    return FALSE;
  }
  *psizl = bm->dimensionSet ? bm->dimension : SIZEL{bm->surf.width, bm->surf.height};
  return TRUE;
}

BOOL APIENTRY GpiSetBitmapDimension(HBITMAP hbm, PSIZEL psizl) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !psizl) return FALSE;
  bm->dimension = *psizl;
  bm->dimensionSet = true;
  return TRUE;
}

BOOL APIENTRY GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER p) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !p) {
    SetError(ERR_INV_HBITMAP);
    return FALSE;
  }
  p->cbFix = sizeof(BITMAPINFOHEADER);
  p->cx = static_cast<USHORT>(bm->surf.width);
  p->cy = static_cast<USHORT>(bm->surf.height);
  p->cPlanes = 1;
  p->cBitCount = static_cast<USHORT>(bm->surf.bits);
  return TRUE;
}

BOOL APIENTRY GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 p) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !p) {
    SetError(ERR_INV_HBITMAP);
    return FALSE;
  }
  ULONG cb = p->cbFix;
  if (cb == sizeof(BITMAPINFOHEADER)) return GpiQueryBitmapParameters(hbm, reinterpret_cast<PBITMAPINFOHEADER>(p));
  if (cb < 16 || cb > sizeof(BITMAPINFOHEADER2)) cb = sizeof(BITMAPINFOHEADER2);
  BITMAPINFOHEADER2 h;
  std::memset(&h, 0, sizeof h);
  h.cbFix = cb;
  h.cx = static_cast<ULONG>(bm->surf.width);
  h.cy = static_cast<ULONG>(bm->surf.height);
  h.cPlanes = 1;
  h.cBitCount = static_cast<USHORT>(bm->surf.bits);
  std::memcpy(p, &h, cb);
  return TRUE;
}

LONG APIENTRY GpiQueryBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  Bitmap *bm = Bitmaps().Get(ps->bitmap);
  if (!bm) {
    SetError(ERR_NO_BITMAP_SELECTED);
    return GPI_ALTERROR;
  }
  HeaderInfo h;
  if (!ReadHeader(pbmi, &h) || !pbBuffer || lScanStart < 0 || lScans < 0) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ALTERROR;
  }
  // The header tells the caller the bitmap's size, as PM fills it in.
  if (h.oldForm) {
    reinterpret_cast<PBITMAPINFOHEADER>(pbmi)->cx = static_cast<USHORT>(bm->surf.width);
    reinterpret_cast<PBITMAPINFOHEADER>(pbmi)->cy = static_cast<USHORT>(bm->surf.height);
  } else {
    pbmi->cx = static_cast<ULONG>(bm->surf.width);
    pbmi->cy = static_cast<ULONG>(bm->surf.height);
  }
  if (lScanStart >= bm->surf.height) return 0;
  LONG rows = std::min(lScans, bm->surf.height - lScanStart);
  Surface out;
  out.width = bm->surf.width;
  out.height = rows;
  out.bits = h.bits;
  out.stride = StrideFor(out.width, h.bits);
  out.data = pbBuffer;
  std::vector<ULONG> table;
  if (h.bits <= 8) {
    if (bm->surf.bits <= 8 && bm->surf.bits == h.bits) table = bm->table;
    else DefaultTableFor(h.bits, &table);
    table.resize(1u << h.bits, 0);
    out.table = table.data();
    out.tableSize = static_cast<ULONG>(table.size());
    WriteTable(pbmi, h, table);
  }
  if (!bm->pending.empty()) {
    if (h.bits == bm->surf.bits && out.stride == bm->surf.stride && (h.bits > 8 || table == bm->table)) {
      // The deferred parts come straight from the screen, the rest of each row from the bitmap.
      Surface scr = ScreenSurface();
      size_t bpp = h.bits / 8;
      std::pair<LONG, LONG> spans[65];  // the list never holds more than 64 entries
      for (LONG y = lScanStart; y < lScanStart + rows; ++y) {
        BYTE *row = out.Row(y - lScanStart);
        size_t ns = 0;
        for (const Bitmap::Pending &p : bm->pending)
          if (y >= p.dst.yBottom && y < p.dst.yTop && ns < 65) spans[ns++] = {p.dst.xLeft, p.dst.xRight};
        std::sort(spans, spans + ns);
        LONG x = 0;
        for (size_t k = 0; k < ns; ++k) {
          const auto &sp = spans[k];
          if (sp.first > x)
            std::memcpy(row + x * bpp, bm->surf.Row(y) + x * bpp, static_cast<size_t>(sp.first - x) * bpp);
          x = std::max(x, sp.second);
        }
        // The rest of the row, padding included.
        LONG rowBytes = out.stride;
        if (x * static_cast<LONG>(bpp) < rowBytes)
          std::memcpy(row + x * bpp, bm->surf.Row(y) + x * bpp,
                      static_cast<size_t>(rowBytes - x * static_cast<LONG>(bpp)));
        for (const Bitmap::Pending &p : bm->pending)
          if (y >= p.dst.yBottom && y < p.dst.yTop)
            std::memcpy(row + p.dst.xLeft * bpp, scr.Row(p.sy + (y - p.dst.yBottom)) + p.sx * bpp,
                        static_cast<size_t>(p.dst.xRight - p.dst.xLeft) * bpp);
      }
      return rows;
    }
    MaterializeBitmap(bm);
  }
  ConvertRows(bm->surf, lScanStart, out, 0, rows, out.width);
  return rows;
}

LONG APIENTRY GpiSetBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi) {
  Guard g(GpiLock());
  PS *ps = GetPS(hps);
  if (!ps) return GPI_ALTERROR;
  Bitmap *bm = Bitmaps().Get(ps->bitmap);
  if (!bm) {
    SetError(ERR_NO_BITMAP_SELECTED);
    return GPI_ALTERROR;
  }
  HeaderInfo h;
  if (!ReadHeader(pbmi, &h) || !pbBuffer || lScanStart < 0 || lScans < 0) {
    SetError(ERR_INV_PARAMETER);
    return GPI_ALTERROR;
  }
  if (lScanStart >= bm->surf.height) return 0;
  MaterializeBitmap(bm);
  LONG rows = std::min(lScans, bm->surf.height - lScanStart);
  Surface in;
  in.width = bm->surf.width;
  in.height = rows;
  in.bits = h.bits;
  in.stride = StrideFor(in.width, h.bits);
  in.data = pbBuffer;
  std::vector<ULONG> table;
  if (h.bits <= 8) {
    ReadTable(pbmi, h, &table);
    in.table = table.data();
    in.tableSize = static_cast<ULONG>(table.size());
  }
  ConvertRows(in, 0, bm->surf, lScanStart, rows, in.width);
  return rows;
}

BOOL APIENTRY Os2GfxAccessBitmap(HBITMAP hbm, POS2BITMAPMEMORY p) {
  Guard g(GpiLock());
  Bitmap *bm = Bitmaps().Get(hbm);
  if (!bm || !p) {
    SetError(bm ? ERR_INV_PARAMETER : ERR_INV_HBITMAP);
    return FALSE;
  }
  MaterializeBitmap(bm);
  bm->direct = true;
  p->cx = bm->surf.width;
  p->cy = bm->surf.height;
  p->cBitCount = bm->surf.bits;
  p->cbStride = bm->surf.stride;
  p->pbBits = bm->surf.data;
  return TRUE;
}

}  // extern "C"
