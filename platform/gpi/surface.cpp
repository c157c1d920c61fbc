// Pixel surfaces: reading and writing pels in every format, colour matching and the block transfer.
#include "gpicore.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pmgpi {

LONG StrideFor(LONG width, ULONG bits) {
  uint64_t rowBits = static_cast<uint64_t>(width) * bits;
  return static_cast<LONG>(((rowBits + 31) / 32) * 4);
}

bool ValidBitCount(ULONG bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

RECTL Intersect(const RECTL &a, const RECTL &b) {
  RECTL r{std::max(a.xLeft, b.xLeft), std::max(a.yBottom, b.yBottom), std::min(a.xRight, b.xRight),
          std::min(a.yTop, b.yTop)};
  if (Empty(r)) r = RECTL{0, 0, 0, 0};
  return r;
}

static inline ULONG Rgb565ToRGB(ULONG v) {
  ULONG r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}
static inline ULONG RGBTo565(ULONG rgb) {
  return (((rgb >> 19) & 0x1F) << 11) | (((rgb >> 10) & 0x3F) << 5) | ((rgb >> 3) & 0x1F);
}

ULONG NearestIndex(const ULONG *table, ULONG n, ULONG rgb) {
  if (!table || n == 0) return 0;
  LONG r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  ULONG best = 0;
  LONG bestD = 0x7FFFFFFF;
  for (ULONG i = 0; i < n; ++i) {
    ULONG c = table[i] & 0xFFFFFF;
    if (c == (rgb & 0xFFFFFF)) return i;
    LONG dr = r - static_cast<LONG>((c >> 16) & 0xFF), dg = g - static_cast<LONG>((c >> 8) & 0xFF),
         db = b - static_cast<LONG>(c & 0xFF);
    LONG d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

ULONG ReadPixel(const Surface &s, LONG x, LONG y) {
  const BYTE *row = s.Row(y);
  switch (s.bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return row[2 * x] | (row[2 * x + 1] << 8);
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (static_cast<ULONG>(row[3 * x + 2]) << 16);
    default: {
      ULONG v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

void WritePixel(const Surface &s, LONG x, LONG y, ULONG p) {
  BYTE *row = s.Row(y);
  switch (s.bits) {
    case 1: {
      BYTE m = static_cast<BYTE>(0x80 >> (x & 7));
      if (p & 1) row[x >> 3] |= m;
      else row[x >> 3] &= static_cast<BYTE>(~m);
      break;
    }
    case 4:
      if (x & 1) row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0xF0) | (p & 0x0F));
      else row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0x0F) | ((p & 0x0F) << 4));
      break;
    case 8: row[x] = static_cast<BYTE>(p); break;
    case 16:
      row[2 * x] = static_cast<BYTE>(p);
      row[2 * x + 1] = static_cast<BYTE>(p >> 8);
      break;
    case 24:
      row[3 * x] = static_cast<BYTE>(p);
      row[3 * x + 1] = static_cast<BYTE>(p >> 8);
      row[3 * x + 2] = static_cast<BYTE>(p >> 16);
      break;
    default: std::memcpy(row + 4 * x, &p, 4); break;
  }
}

static inline ULONG PixelToRGB(const Surface &s, ULONG p) {
  switch (s.bits) {
    case 1:
    case 4:
    case 8: return (s.table && p < s.tableSize) ? (s.table[p] & 0xFFFFFF) : 0;
    case 16: return Rgb565ToRGB(p);
    default: return p & 0xFFFFFF;
  }
}

ULONG ReadRGB(const Surface &s, LONG x, LONG y) { return PixelToRGB(s, ReadPixel(s, x, y)); }

ULONG PixelFromRGB(const Surface &s, ULONG rgb) {
  rgb &= 0xFFFFFF;
  switch (s.bits) {
    case 1:
    case 4:
    case 8:
      if (s.table && s.tableSize) return NearestIndex(s.table, s.tableSize, rgb);
      if (s.bits == 1) return rgb ? 1 : 0;
      return 0;
    case 16: return RGBTo565(rgb);
    default: return rgb;
  }
}

ULONG MixPixel(LONG mix, ULONG p, ULONG d, ULONG bits) {
  ULONG mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  switch (mix) {
    case FM_OR: return (p | d) & mask;
    case FM_XOR: return (p ^ d) & mask;
    case FM_LEAVEALONE: return d;
    case FM_AND: return (p & d) & mask;
    case FM_SUBTRACT: return (~p & d) & mask;
    case FM_MASKSRCNOT: return (p & ~d) & mask;
    case FM_ZERO: return 0;
    case FM_NOTMERGESRC: return ~(p | d) & mask;
    case FM_NOTXORSRC: return ~(p ^ d) & mask;
    case FM_INVERT: return ~d & mask;
    case FM_MERGESRCNOT: return (p | ~d) & mask;
    case FM_NOTCOPYSRC: return ~p & mask;
    case FM_MERGENOTSRC: return (~p | d) & mask;
    case FM_NOTMASKSRC: return ~(p & d) & mask;
    case FM_ONE: return mask;
    default: return p & mask;
  }
}

void FillSurfaceRect(const Surface &s, const RECTL &rIn, ULONG pixel, LONG mix) {
  RECTL r = Intersect(rIn, RECTL{0, 0, s.width, s.height});
  if (Empty(r)) return;
  bool plain = mix == FM_DEFAULT || mix == FM_OVERPAINT;
  for (LONG y = r.yBottom; y < r.yTop; ++y) {
    if (plain && s.bits == 8) {
      std::memset(s.Row(y) + r.xLeft, static_cast<int>(pixel & 0xFF), static_cast<size_t>(r.xRight - r.xLeft));
      continue;
    }
    if (plain && s.bits == 32) {
      ULONG *p = reinterpret_cast<ULONG *>(s.Row(y)) + r.xLeft;
      std::fill(p, p + (r.xRight - r.xLeft), pixel);
      continue;
    }
    for (LONG x = r.xLeft; x < r.xRight; ++x)
      WritePixel(s, x, y, plain ? pixel : MixPixel(mix, pixel, ReadPixel(s, x, y), s.bits));
  }
}

// ---- row conversion between formats ------------------------------------------------------------------------
namespace {
// Nearest-colour lookups for index destinations, cached by colour.
struct NearestCache {
  ULONG key[1024];
  ULONG val[1024];
  bool used[1024] = {};
  ULONG Get(const Surface &s, ULONG rgb) {
    ULONG h = ((rgb * 2654435761u) >> 22) & 1023;
    if (used[h] && key[h] == rgb) return val[h];
    used[h] = true;
    key[h] = rgb;
    return val[h] = PixelFromRGB(s, rgb);
  }
};

void RowToRGB(const Surface &s, LONG x, LONG y, LONG w, ULONG *out) {
  const BYTE *r = s.Row(y);
  switch (s.bits) {
    case 32:
      for (LONG i = 0; i < w; ++i) {
        ULONG v;
        std::memcpy(&v, r + 4 * (x + i), 4);
        out[i] = v & 0xFFFFFF;
      }
      break;
    case 24:
      for (LONG i = 0; i < w; ++i) {
        const BYTE *p = r + 3 * (x + i);
        out[i] = p[0] | (p[1] << 8) | (static_cast<ULONG>(p[2]) << 16);
      }
      break;
    case 16:
      for (LONG i = 0; i < w; ++i) out[i] = Rgb565ToRGB(r[2 * (x + i)] | (r[2 * (x + i) + 1] << 8));
      break;
    case 8:
      for (LONG i = 0; i < w; ++i) {
        ULONG p = r[x + i];
        out[i] = (s.table && p < s.tableSize) ? (s.table[p] & 0xFFFFFF) : 0;
      }
      break;
    default:
      for (LONG i = 0; i < w; ++i) out[i] = ReadRGB(s, x + i, y);
      break;
  }
}

void RGBToRow(const Surface &s, LONG x, LONG y, LONG w, const ULONG *in, NearestCache *cache) {
  BYTE *r = s.Row(y);
  switch (s.bits) {
    case 32:
      for (LONG i = 0; i < w; ++i) std::memcpy(r + 4 * (x + i), &in[i], 4);
      break;
    case 24:
      for (LONG i = 0; i < w; ++i) {
        BYTE *p = r + 3 * (x + i);
        p[0] = static_cast<BYTE>(in[i]);
        p[1] = static_cast<BYTE>(in[i] >> 8);
        p[2] = static_cast<BYTE>(in[i] >> 16);
      }
      break;
    case 16:
      for (LONG i = 0; i < w; ++i) {
        ULONG v = RGBTo565(in[i]);
        r[2 * (x + i)] = static_cast<BYTE>(v);
        r[2 * (x + i) + 1] = static_cast<BYTE>(v >> 8);
      }
      break;
    default:
      for (LONG i = 0; i < w; ++i) WritePixel(s, x + i, y, cache->Get(s, in[i] & 0xFFFFFF));
      break;
  }
}
}  // namespace

void ConvertSurfaceRows(const Surface &from, LONG fromY, const Surface &to, LONG toY, LONG rows, LONG width) {
  std::vector<ULONG> line(static_cast<size_t>(width));
  std::unique_ptr<NearestCache> cache(to.bits <= 8 ? new NearestCache() : nullptr);
  for (LONG i = 0; i < rows; ++i) {
    RowToRGB(from, 0, fromY + i, width, line.data());
    RGBToRow(to, 0, toY + i, width, line.data(), cache.get());
  }
}

// Ternary raster operation on pixel bits: bit (P<<2 | S<<1 | D) of rop gives the result bit.
static inline ULONG Rop3(ULONG rop, ULONG p, ULONG s, ULONG d) {
  switch (rop) {
    case 0xCC: return s;
    case 0xEE: return s | d;
    case 0x88: return s & d;
    case 0x66: return s ^ d;
    case 0x44: return s & ~d;
    case 0x33: return ~s;
    case 0x11: return ~(s | d);
    case 0x55: return ~d;
    case 0xF0: return p;
    case 0x5A: return p ^ d;
    case 0x00: return 0;
    case 0xFF: return ~0u;
    default: break;
  }
  ULONG r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((rop >> i) & 1)) continue;
    ULONG m = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    r |= m;
  }
  return r;
}

// A 256-entry map from the index colours of one table into another.
static void IndexMap(const Surface &src, const Surface &dst, ULONG *map) {
  for (ULONG i = 0; i < 256; ++i) {
    ULONG rgb = (src.table && i < src.tableSize) ? src.table[i] : 0;
    map[i] = PixelFromRGB(dst, rgb);
  }
}

static bool SameTables(const Surface &a, const Surface &b) {
  if (a.table == b.table) return true;
  if (!a.table || !b.table || a.tableSize != b.tableSize) return false;
  return std::memcmp(a.table, b.table, a.tableSize * sizeof(ULONG)) == 0;
}

void BlitSurface(const Surface &dst, LONG dx, LONG dy, const Surface &src, LONG sx, LONG sy, LONG w, LONG h,
                 ULONG rop, ULONG pattern) {
  if (w <= 0 || h <= 0) return;
  rop &= 0xFF;
  ULONG dmask = dst.bits >= 32 ? 0xFFFFFFFFu : ((1u << dst.bits) - 1);
  bool sameFormat = src.bits == dst.bits && (src.bits > 8 || SameTables(src, dst));
  bool overlap = src.data == dst.data;
  // Rows in an order that keeps an overlapping source intact.
  bool bottomUp = !(overlap && dy > sy);
  bool needsSrc = ((rop >> 2) & 0x33) != (rop & 0x33);
  if (sameFormat && rop == 0xCC && src.bits >= 8) {
    size_t bpp = src.bits / 8, n = static_cast<size_t>(w) * bpp;
    // Row by row on purpose: the copies stay in the cache for the bitmap-bits query that usually follows
    // (one block copy of a whole screen would bypass the cache).
    for (LONG i = 0; i < h; ++i) {
      LONG row = bottomUp ? i : h - 1 - i;
      std::memmove(dst.Row(dy + row) + dx * bpp, src.Row(sy + row) + sx * bpp, n);
    }
    return;
  }
  if (rop == 0xCC && !sameFormat && src.bits >= 8 && dst.bits >= 8 && !overlap) {
    std::vector<ULONG> rgb(static_cast<size_t>(w));
    std::unique_ptr<NearestCache> cache(dst.bits <= 8 ? new NearestCache() : nullptr);
    for (LONG i = 0; i < h; ++i) {
      RowToRGB(src, sx, sy + i, w, rgb.data());
      RGBToRow(dst, dx, dy + i, w, rgb.data(), cache.get());
    }
    return;
  }
  ULONG map[256];
  bool indexMap = !sameFormat && src.bits <= 8 && dst.bits <= 8;
  if (indexMap) IndexMap(src, dst, map);
  // A whole source row is read before the destination row is written, so overlap within a row is safe.
  std::vector<ULONG> line(static_cast<size_t>(w));
  for (LONG i = 0; i < h; ++i) {
    LONG row = bottomUp ? i : h - 1 - i;
    if (needsSrc) {
      for (LONG x = 0; x < w; ++x) {
        ULONG sp = ReadPixel(src, sx + x, sy + row);
        if (!sameFormat) sp = indexMap ? map[sp & 0xFF] : PixelFromRGB(dst, PixelToRGB(src, sp));
        line[static_cast<size_t>(x)] = sp;
      }
    }
    for (LONG x = 0; x < w; ++x) {
      ULONG s = needsSrc ? line[static_cast<size_t>(x)] : 0;
      ULONG d = (rop == 0xCC || rop == 0x33 || rop == 0xF0) ? 0 : ReadPixel(dst, dx + x, dy + row);
      WritePixel(dst, dx + x, dy + row, Rop3(rop, pattern, s, d) & dmask);
    }
  }
}

}  // namespace pmgpi
