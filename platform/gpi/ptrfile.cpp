// Pointer files: BITMAPFILEHEADER(2) 'PT' / 'CP' / 'IC' / 'CI', possibly inside a 'BA' array, read into
// a pointer's masks and colours. Every offset and size is checked against the data before it is used.
#include "gpicore.h"

#include <algorithm>

namespace pmgpi {

namespace {
struct Reader {
  const BYTE *d;
  ULONG n;
  bool U16(ULONG off, ULONG *v) const {
    if (off > n || n - off < 2) return false;
    *v = d[off] | (d[off + 1] << 8);
    return true;
  }
  bool U32(ULONG off, ULONG *v) const {
    if (off > n || n - off < 4) return false;
    *v = d[off] | (d[off + 1] << 8) | (d[off + 2] << 16) | (static_cast<ULONG>(d[off + 3]) << 24);
    return true;
  }
};

struct Image {
  LONG cx = 0, cy = 0;
  ULONG bits = 0;
  std::vector<ULONG> table;
  const BYTE *pixels = nullptr;
  LONG stride = 0;
  LONG xHot = 0, yHot = 0;
  ULONG type = 0;
  ULONG headerEnd = 0;  // offset just after this file header and its colour table
};

// One file header at `off`: type, size, hotspot, offBits, then the info header and colour table.
bool ReadFileHeader(const Reader &r, ULONG off, Image *img) {
  ULONG type, hx, hy, offBits, cbFix;
  if (!r.U16(off, &type) || !r.U16(off + 6, &hx) || !r.U16(off + 8, &hy) || !r.U32(off + 10, &offBits) ||
      !r.U32(off + 14, &cbFix))
    return false;
  img->type = type;
  img->xHot = static_cast<SHORT>(hx);
  img->yHot = static_cast<SHORT>(hy);
  ULONG info = off + 14, cx, cy, planes, bits;
  bool oldForm = cbFix == 12;
  if (oldForm) {
    if (!r.U16(info + 4, &cx) || !r.U16(info + 6, &cy) || !r.U16(info + 8, &planes) || !r.U16(info + 10, &bits))
      return false;
  } else if (cbFix >= 16 && cbFix <= 64) {
    if (!r.U32(info + 4, &cx) || !r.U32(info + 8, &cy) || !r.U16(info + 12, &planes) || !r.U16(info + 14, &bits))
      return false;
  } else {
    return false;
  }
  if (cx < 1 || cy < 1 || cx > 256 || cy > 512 || planes != 1 ||
      !(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
    return false;
  img->cx = static_cast<LONG>(cx);
  img->cy = static_cast<LONG>(cy);
  img->bits = bits;
  ULONG tab = info + cbFix;
  ULONG entries = bits <= 8 ? (1u << bits) : 0, esize = oldForm ? 3 : 4;
  if (tab > r.n || (r.n - tab) / esize < entries) return false;
  img->table.resize(entries);
  for (ULONG i = 0; i < entries; ++i) {
    const BYTE *e = r.d + tab + i * esize;
    img->table[i] = (static_cast<ULONG>(e[2]) << 16) | (e[1] << 8) | e[0];
  }
  img->headerEnd = tab + entries * esize;
  img->stride = StrideFor(img->cx, bits);
  uint64_t need = static_cast<uint64_t>(img->stride) * img->cy;
  if (offBits > r.n || r.n - offBits < need) return false;
  img->pixels = r.d + offBits;
  return true;
}

Surface ImageSurface(const Image &img) {
  Surface s;
  s.width = img.cx;
  s.height = img.cy;
  s.bits = img.bits;
  s.stride = img.stride;
  s.data = const_cast<BYTE *>(img.pixels);
  s.table = img.table.empty() ? nullptr : img.table.data();
  s.tableSize = static_cast<ULONG>(img.table.size());
  return s;
}
}  // namespace

bool ReadPointerFile(const BYTE *data, ULONG size, Pointer *p) {
  Reader r{data, size};
  ULONG type, off = 0;
  if (!r.U16(0, &type)) return false;
  if (type == BFT_BITMAPARRAY) off = 14;  // the first image of the array
  Image mask;
  if (!ReadFileHeader(r, off, &mask) || mask.bits != 1 || mask.cy < 2) return false;
  if (mask.type != BFT_POINTER && mask.type != BFT_COLORPOINTER && mask.type != BFT_ICON &&
      mask.type != BFT_COLORICON)
    return false;
  p->isPointer = mask.type == BFT_POINTER || mask.type == BFT_COLORPOINTER;
  p->cx = mask.cx;
  p->cy = mask.cy / 2;
  p->xHot = std::clamp<LONG>(mask.xHot, 0, p->cx - 1);
  p->yHot = std::clamp<LONG>(mask.yHot, 0, p->cy - 1);
  size_t n = static_cast<size_t>(p->cx) * p->cy;
  p->andMask.assign(n, 0);
  p->xorMask.assign(n, 0);
  Surface ms = ImageSurface(mask);
  for (LONG y = 0; y < p->cy; ++y)
    for (LONG x = 0; x < p->cx; ++x) {
      p->xorMask[static_cast<size_t>(y) * p->cx + x] = static_cast<BYTE>(ReadPixel(ms, x, y));
      p->andMask[static_cast<size_t>(y) * p->cx + x] = static_cast<BYTE>(ReadPixel(ms, x, y + p->cy));
    }
  if (mask.type == BFT_COLORPOINTER || mask.type == BFT_COLORICON) {
    Image color;
    if (ReadFileHeader(r, mask.headerEnd, &color)) {
      Surface cs = ImageSurface(color);
      p->hasColor = true;
      p->color.assign(n, 0);
      for (LONG y = 0; y < p->cy && y < color.cy; ++y)
        for (LONG x = 0; x < p->cx && x < color.cx; ++x)
          p->color[static_cast<size_t>(y) * p->cx + x] = ReadRGB(cs, x, y);
    }
  }
  return true;
}

}  // namespace pmgpi
