// Decoder families of Glimra: bitmap, buffers, colour handling and the five rectangle decoders, which write
// the bitmap's pixel memory directly (rows bottom-up, as the bitmap keeps them).
#include "glimradecode.h"

#include <os2emugfx.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace glimra {

bool Reader::ReadMore(void *buffer, size_t n) {
  uint8_t *out = static_cast<uint8_t *>(buffer);
  while (n > 0) {
    const size_t part = std::min(n, std::max<size_t>(window_, 1));
    if (!Ensure(part)) return false;
    memcpy(out, next_, part);
    next_ += part;
    out += part;
    n -= part;
  }
  return true;
}

namespace {

const PixelFormat kTrueColourFormat = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, 0, 0, 0};
const PixelFormat kBgr233Format = {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, 0, 0, 0};

// The 16 colours of the small families, by index.
const LONG kSixteen[16] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF,
                           0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC};

// The components of a BGR233 pixel expanded to 0..255.
void Expand233(unsigned i, int &r, int &g, int &b) {
  r = static_cast<int>((i & 7) * 255 / 7);
  g = static_cast<int>(((i >> 3) & 7) * 255 / 7);
  b = static_cast<int>((i >> 6) * 255 / 3);
}

struct Tables {
  LONG bgr233[256];
  uint8_t tinyIndex[256];
  uint8_t grayIndex[256];
  uint8_t same[256];  // BGR233 pixels are their own bitmap index
  Tables() {
    for (unsigned i = 0; i < 256; ++i) {
      same[i] = static_cast<uint8_t>(i);
      int r, g, b;
      Expand233(i, r, g, b);
      bgr233[i] = (r << 16) | (g << 8) | b;
      // Tiny Color: the nearest of the 16 colours.
      long best = -1;
      int bestIndex = 0;
      for (int c = 0; c < 16; ++c) {
        int cr = (kSixteen[c] >> 16) & 255, cg = (kSixteen[c] >> 8) & 255, cb = kSixteen[c] & 255;
        long d = long(r - cr) * (r - cr) + long(g - cg) * (g - cg) + long(b - cb) * (b - cb);
        if (best < 0 || d < best) {
          best = d;
          bestIndex = c;
        }
      }
      tinyIndex[i] = static_cast<uint8_t>(bestIndex);
      // Gray Scale: luminance in four steps: black, dark grey, pale grey, white.
      int y = (77 * r + 150 * g + 29 * b) >> 8;
      grayIndex[i] = y < 53 ? 0 : y < 128 ? 8 : y < 165 ? 15 : 7;
    }
  }
};

const Tables &T() {
  static const Tables t;
  return t;
}

LONG FillFromIndex(uint8_t index) {
  if (index == 0) return CLR_BLACK;
  if (index == 7) return CLR_WHITE;
  return index;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The byte permutes of AVX-512 VBMI, where the processor has them: 16 True Color pixels or 64 colour-map
// bytes per step. Each returns how many pixels it did; the portable loops below do the rest.
#define GLIMRA_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool HaveVbmi() {
  static const bool yes = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return yes;
}

GLIMRA_VBMI int PackTrueColourWide(const uint8_t *in, uint8_t *out, int count) {
  // Output byte k is input byte (k / 3) * 4 + k % 3: the fourth byte of each pixel is dropped.
  alignas(64) static const uint8_t kOrder[64] = {0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20,
                                                 21, 22, 24, 25, 26, 28, 29, 30, 32, 33, 34, 36, 37, 38, 40, 41,
                                                 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57, 58, 60, 61, 62,
                                                 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  const __m512i order = _mm512_load_si512(kOrder);
  int i = 0;
  for (; i + 16 <= count; i += 16, in += 64, out += 48)
    _mm512_mask_storeu_epi8(out, 0xFFFFFFFFFFFFull,
                            _mm512_maskz_permutexvar_epi8(~0ull, order, _mm512_loadu_si512(in)));
  return i;
}

GLIMRA_VBMI int MapBytesWide(const uint8_t *map, const uint8_t *in, uint8_t *out, int count) {
  const __m512i t0 = _mm512_loadu_si512(map), t1 = _mm512_loadu_si512(map + 64);
  const __m512i t2 = _mm512_loadu_si512(map + 128), t3 = _mm512_loadu_si512(map + 192);
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i x = _mm512_loadu_si512(in + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);   // entries 0..127 by bits 0..6
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);  // entries 128..255
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
  return i;
}
#else
bool HaveVbmi() { return false; }
int PackTrueColourWide(const uint8_t *, uint8_t *, int) { return 0; }
int MapBytesWide(const uint8_t *, const uint8_t *, uint8_t *, int) { return 0; }
#endif

// Wire pixels of 4 bytes (blue, green, red, unused) into the 3-byte pels of the bitmap; on a little-endian
// machine eight at a time, as three 64-bit words (built in registers: a word assembled in memory from
// smaller stores would stall on reading it back).
void PackTrueColour(const uint8_t *in, uint8_t *out, int count) {
  int i = 0;
  if (count >= 16 && HaveVbmi()) {
    i = PackTrueColourWide(in, out, count);
    in += size_t(i) * 4;
    out += size_t(i) * 3;
  }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= count; i += 8, in += 32, out += 24) {
    uint64_t q[4];
    memcpy(q, in, sizeof q);
    const uint64_t m = 0xFFFFFF;
    const uint64_t p0 = q[0] & m, p1 = (q[0] >> 32) & m, p2 = q[1] & m, p3 = (q[1] >> 32) & m;
    const uint64_t p4 = q[2] & m, p5 = (q[2] >> 32) & m, p6 = q[3] & m, p7 = (q[3] >> 32) & m;
    const uint64_t w0 = p0 | p1 << 24 | p2 << 48;
    const uint64_t w1 = p2 >> 16 | p3 << 8 | p4 << 32 | p5 << 56;
    const uint64_t w2 = p5 >> 8 | p6 << 16 | p7 << 40;
    memcpy(out, &w0, 8);
    memcpy(out + 8, &w1, 8);
    memcpy(out + 16, &w2, 8);
  }
#endif
  for (; i < count; ++i, in += 4, out += 3) {
    out[0] = in[0];  // blue
    out[1] = in[1];  // green
    out[2] = in[2];  // red
  }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define GLIMRA_LITTLE_ENDIAN 1
#endif

template <typename T>
inline void Store(uint8_t *p, T v) {
  memcpy(p, &v, sizeof v);
}

// A row of w bytes b. Short rows are made of two stores that may overlap, each row length taking a branch
// or two rather than a loop whose length the processor cannot foresee.
inline void FillSpan8(uint8_t *p, int w, uint8_t b) {
  const uint64_t q = 0x0101010101010101ull * b;
  if (w >= 8) {
    if (w > 64) {
      memset(p, b, size_t(w));
      return;
    }
    for (int i = 0; i + 8 < w; i += 8) Store(p + i, q);
    Store(p + w - 8, q);
  } else if (w >= 4) {
    Store(p, uint32_t(q));
    Store(p + w - 4, uint32_t(q));
  } else if (w >= 2) {
    Store(p, uint16_t(q));
    Store(p + w - 2, uint16_t(q));
  } else if (w == 1) {
    p[0] = b;
  }
}

// A row of w 3-byte pels of the value 0xRRGGBB (blue first in memory): eight at a time as three words, the
// last eight (or the four, two or one of a short row) ending at the row's end, overlapping the ones before.
inline void FillRow24(uint8_t *p, int w, uint32_t v) {
#if defined(GLIMRA_LITTLE_ENDIAN)
  const uint64_t c = v & 0xFFFFFF;
  const uint64_t w0 = c | c << 24 | c << 48, w1 = c >> 16 | c << 8 | c << 32 | c << 56,
                 w2 = c >> 8 | c << 16 | c << 40;
  if (w >= 8) {
    uint8_t *const last = p + size_t(w - 8) * 3;
    for (; p < last; p += 24) {
      Store(p, w0);
      Store(p + 8, w1);
      Store(p + 16, w2);
    }
    Store(last, w0);
    Store(last + 8, w1);
    Store(last + 16, w2);
  } else if (w >= 4) {
    uint8_t *const last = p + size_t(w - 4) * 3;
    Store(p, w0);
    Store(p + 8, uint32_t(w1));
    Store(last, w0);
    Store(last + 8, uint32_t(w1));
  } else if (w >= 2) {
    uint8_t *const last = p + size_t(w - 2) * 3;
    Store(p, uint32_t(w0));
    Store(p + 4, uint16_t(w0 >> 32));
    Store(last, uint32_t(w0));
    Store(last + 4, uint16_t(w0 >> 32));
  } else if (w == 1) {
    Store(p, uint16_t(c));
    p[2] = uint8_t(c >> 16);
  }
#else
  for (int i = 0; i < w; ++i, p += 3) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  }
#endif
}

#if defined(__GNUC__) || defined(__clang__)
#define GLIMRA_INLINE inline __attribute__((always_inline))
#else
#define GLIMRA_INLINE inline
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Solid fills with the masked stores of AVX-512, where the processor has them: one store writes exactly
// the bytes of a row of up to 64 bytes whatever its length, so the many narrow sub-rectangles of RRE,
// CoRRE and Hextile take no branch on their width (a mispredicted one costs more than the fill).
#define GLIMRA_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi,bmi2")))

bool HaveWideFills() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("bmi2");
  return yes;
}

// Rows of w bytes b, from p upwards in memory, each next row `stride` bytes lower.
GLIMRA_WIDE GLIMRA_INLINE void WideFill8(uint8_t *p, ptrdiff_t stride, unsigned w, unsigned h, uint8_t b) {
  if (h == 0) return;
  const __m512i v = _mm512_set1_epi8(static_cast<char>(b));
  if (w <= 64) {
    const __mmask64 m = _bzhi_u64(~0ull, w);
    do {
      _mm512_mask_storeu_epi8(p, m, v);
      p -= stride;
    } while (--h);
    return;
  }
  const unsigned last = (w - 1) & ~63u;  // where the last 1..64 bytes of a row start
  const __mmask64 tail = _bzhi_u64(~0ull, w - last);
  do {
    for (unsigned i = 0; i < last; i += 64) _mm512_storeu_si512(p + i, v);
    _mm512_mask_storeu_epi8(p + last, tail, v);
    p -= stride;
  } while (--h);
}

// Rows of w 3-byte pels 0xRRGGBB (blue first), as WideFill8. A register holds 21 pels and one byte more,
// the first byte of the 22nd: rows are written 63 bytes apart, the overlapping byte twice with its value.
GLIMRA_WIDE GLIMRA_INLINE void WideFill24(uint8_t *p, ptrdiff_t stride, unsigned w, unsigned h, uint32_t c) {
  if (h == 0) return;
  // Byte k of the register is byte k % 3 of the pel (a byte shuffle works within 16-byte lanes).
  const __m512i order = _mm512_set_epi32(0x00020100, 0x02010002, 0x01000201, 0x00020100,  //
                                         0x02010002, 0x01000201, 0x00020100, 0x02010002,  //
                                         0x01000201, 0x00020100, 0x02010002, 0x01000201,  //
                                         0x00020100, 0x02010002, 0x01000201, 0x00020100);
  const __m512i v = _mm512_shuffle_epi8(_mm512_set1_epi32(static_cast<int>(c)), order);
  const unsigned bytes = w * 3;
  if (bytes <= 64) {
    const __mmask64 m = _bzhi_u64(~0ull, bytes);
    do {
      _mm512_mask_storeu_epi8(p, m, v);
      p -= stride;
    } while (--h);
    return;
  }
  if (bytes <= 127) {
    const __mmask64 m = _bzhi_u64(~0ull, bytes - 63);
    do {
      _mm512_storeu_si512(p, v);
      _mm512_mask_storeu_epi8(p + 63, m, v);
      p -= stride;
    } while (--h);
    return;
  }
  unsigned last = 0;  // where the last 1..64 bytes of a row start
  while (bytes - last > 64) last += 63;
  const __mmask64 tail = _bzhi_u64(~0ull, bytes - last);
  do {
    for (unsigned i = 0; i < last; i += 63) _mm512_storeu_si512(p + i, v);
    _mm512_mask_storeu_epi8(p + last, tail, v);
    p -= stride;
  } while (--h);
}

// Rows of at most 16 bytes b (a Hextile tile's), as WideFill8: a 16-byte store seldom spans two cache
// lines, where a 64-byte one almost always does, masked or not.
GLIMRA_WIDE GLIMRA_INLINE void WideFillTile8(uint8_t *p, ptrdiff_t stride, unsigned w, unsigned h, uint8_t b) {
  if (h == 0) return;
  const __m128i v = _mm_set1_epi8(static_cast<char>(b));
  const __mmask16 m = static_cast<__mmask16>(_bzhi_u32(0xFFFF, w));
  do {
    _mm_mask_storeu_epi8(p, m, v);
    p -= stride;
  } while (--h);
}

template <int Pel, bool Tile = false>
GLIMRA_WIDE GLIMRA_INLINE void WideFill(uint8_t *p, ptrdiff_t stride, unsigned w, unsigned h, uint32_t v) {
  if (Pel == 1 && Tile)
    WideFillTile8(p, stride, w, h, static_cast<uint8_t>(v));
  else if (Pel == 1)
    WideFill8(p, stride, w, h, static_cast<uint8_t>(v));
  else
    WideFill24(p, stride, w, h, v);
}

// The bitmap value of a received pixel at p: an index through `map` (8-bit) or 0xRRGGBB.
template <int Pel>
GLIMRA_INLINE uint32_t WireValue(const uint8_t *p, const uint8_t *map) {
  if (Pel == 1) return map[p[0]];
  uint32_t v;
  memcpy(&v, p, 4);
#if !defined(GLIMRA_LITTLE_ENDIAN)
  v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
#endif
  return v & 0xFFFFFF;
}

// Where vpermb gathers the fields of up to 8 RRE (Co false) or CoRRE sub-rectangles of Bpp-byte pixels, 64
// bytes of them, into dwords: x (lanes 0..7) and width (8..15) in `across`, y and height in `down`. The
// bytes of a dword that a field does not fill are zeroed by the permute's mask.
template <int Bpp, bool Co>
struct SubrectFieldOrder {
  static constexpr int each = Bpp + (Co ? 4 : 8), per = 64 / each < 8 ? 64 / each : 8;
  uint8_t across[64], down[64];
  constexpr SubrectFieldOrder() : across(), down() {
    for (int i = 0; i < per; ++i) {
      Field(across, i, i * each, 0);
      Field(across, 8 + i, i * each, 2);
      Field(down, i, i * each, 1);
      Field(down, 8 + i, i * each, 3);
    }
  }
  // Field k (x, y, width, height) of the record at `at` into dword `lane`: CoRRE's byte, RRE's big-endian
  // word.
  constexpr void Field(uint8_t *t, int lane, int at, int k) {
    const int o = at + Bpp + k * (Co ? 1 : 2);
    t[4 * lane] = static_cast<uint8_t>(Co ? o : o + 1);
    t[4 * lane + 1] = static_cast<uint8_t>(o);
  }
};
template <int Bpp, bool Co>
constexpr SubrectFieldOrder<Bpp, Co> kSubrectFieldOrder{};

// How many of the n RRE or CoRRE sub-rectangles from p lie within rw x rh before the first that does not:
// up to 8 checked at once.
template <int Bpp, bool Co>
GLIMRA_WIDE GLIMRA_INLINE uint32_t WideSubrectsInside(const uint8_t *p, uint32_t n, int rw, int rh) {
  using Order = SubrectFieldOrder<Bpp, Co>;
  constexpr int each = Order::each, per = Order::per;
  const Order &order = kSubrectFieldOrder<Bpp, Co>;
  const __m512i across = _mm512_loadu_si512(order.across), down = _mm512_loadu_si512(order.down);
  const __mmask64 fieldBytes = Co ? 0x1111111111111111ull : 0x3333333333333333ull;
  const __m512i right = _mm512_set1_epi32(rw), bottom = _mm512_set1_epi32(rh);
  for (uint32_t i = 0; i < n; i += per, p += per * each) {
    const unsigned count = std::min<uint32_t>(per, n - i);
    const __m512i v = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, count * each), p);
    const __m512i xw = _mm512_maskz_permutexvar_epi8(fieldBytes, across, v);
    const __m512i yh = _mm512_maskz_permutexvar_epi8(fieldBytes, down, v);
    // Lanes 0..7: x + width and y + height.
    const __m512i ex = _mm512_add_epi32(xw, _mm512_maskz_shuffle_i64x2(0xFF, xw, xw, 0x4E));
    const __m512i ey = _mm512_add_epi32(yh, _mm512_maskz_shuffle_i64x2(0xFF, yh, yh, 0x4E));
    const unsigned bad =
        unsigned(_mm512_cmpgt_epu32_mask(ex, right) | _mm512_cmpgt_epu32_mask(ey, bottom)) & _bzhi_u32(0xFF, count);
    if (bad) return i + unsigned(__builtin_ctz(bad));
  }
  return n;
}

// RRE (Co false) or CoRRE sub-rectangles, n of them from p, into the rectangle rw x rh whose top-left pel
// is at `at`. Returns how many it drew: all, or those before the first that leaves the rectangle.
template <int Pel, bool Co>
GLIMRA_WIDE uint32_t WideSubrects(const uint8_t *p, uint32_t n, const uint8_t *map, uint8_t *at, ptrdiff_t stride,
                                  int rw, int rh) {
  constexpr size_t bpp = Pel == 1 ? 1 : 4, each = bpp + (Co ? 4 : 8);
  const uint32_t inside = WideSubrectsInside<bpp, Co>(p, n, rw, rh);
  for (const uint8_t *const end = p + inside * each; p < end; p += each) {
    // The four fields in one load (this path is x86, little-endian): CoRRE's bytes, RRE's big-endian words.
    size_t sx, sy;
    unsigned sw, sh;
    if (Co) {
      uint32_t q;
      memcpy(&q, p + bpp, 4);
      sx = q & 0xFF, sy = (q >> 8) & 0xFF, sw = (q >> 16) & 0xFF, sh = q >> 24;
    } else {
      uint64_t q;
      memcpy(&q, p + bpp, 8);
      q = __builtin_bswap64(q);
      sx = q >> 48, sy = (q >> 32) & 0xFFFF, sw = (q >> 16) & 0xFFFF, sh = q & 0xFFFF;
    }
    WideFill<Pel>(at - ptrdiff_t(sy) * stride + sx * Pel, stride, sw, sh, WireValue<Pel>(p, map));
  }
  return inside;
}

// Where vpermb gathers the position bytes (lanes 0..31) and the size bytes (lanes 32..63) of the Hextile
// sub-rectangles in 64 bytes of records of `Each` bytes, each ending in its position and size.
template <int Each>
struct TileFieldOrder {
  uint8_t index[64];
  constexpr TileFieldOrder() : index() {
    for (int i = 0; i < 32; ++i) {
      const int at = i < 64 / Each ? i * Each + Each - 2 : 0;
      index[i] = static_cast<uint8_t>(at);
      index[32 + i] = static_cast<uint8_t>(at + 1);
    }
  }
};
template <int Each>
constexpr TileFieldOrder<Each> kTileFieldOrder{};

// Whether the n Hextile sub-rectangles (records of Each bytes) all lie within the tile tw x th: up to
// 64 / Each of them per step, without a branch for each.
template <int Each>
GLIMRA_WIDE GLIMRA_INLINE bool WideInsideTile(const uint8_t *subs, int n, int tw, int th) {
  constexpr int per = 64 / Each;
  const __m512i order = _mm512_loadu_si512(kTileFieldOrder<Each>.index), nibble = _mm512_set1_epi8(15);
  const __m512i width = _mm512_set1_epi8(static_cast<char>(tw)), height = _mm512_set1_epi8(static_cast<char>(th));
  for (int i = 0; i < n; i += per, subs += per * Each) {
    const unsigned count = unsigned(std::min(per, n - i));
    const __m512i v = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, count * Each), subs);
    const __m512i fields = _mm512_maskz_permutexvar_epi8(~0ull, order, v);
    // Lanes 0..31: x + (w - 1) and y + (h - 1) from the nibbles of the position and the size.
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(fields, 4), nibble),
                  low = _mm512_and_si512(fields, nibble);
    const __m512i sx = _mm512_add_epi8(high, _mm512_maskz_shuffle_i64x2(0xFF, high, high, 0x4E));
    const __m512i sy = _mm512_add_epi8(low, _mm512_maskz_shuffle_i64x2(0xFF, low, low, 0x4E));
    const __mmask64 outside = _mm512_cmpge_epu8_mask(sx, width) | _mm512_cmpge_epu8_mask(sy, height);
    if (outside & _bzhi_u64(~0ull, count)) return false;
  }
  return true;
}

// A Hextile tile without raw data: its background (bitmap value) over tw x th from `at`, then n
// sub-rectangles, each of its own colour or the foreground. False (nothing drawn) when one leaves the tile.
template <int Pel>
GLIMRA_WIDE bool WideTile(uint8_t *at, ptrdiff_t stride, int tw, int th, uint32_t bg, uint32_t fg,
                          const uint8_t *subs, int n, bool coloured, const uint8_t *map) {
  if (!(coloured ? WideInsideTile < Pel == 1 ? 3 : 6 > (subs, n, tw, th) : WideInsideTile<2>(subs, n, tw, th)))
    return false;
  WideFill<Pel, true>(at, stride, unsigned(tw), unsigned(th), bg);
  const size_t bpp = Pel == 1 ? 1 : 4;
  if (coloured) {
    for (int i = 0; i < n; ++i, subs += bpp + 2) {
      const uint8_t *s = subs + bpp;
      WideFill<Pel, true>(at - (s[0] & 15) * stride + (s[0] >> 4) * Pel, stride, (s[1] >> 4) + 1u, (s[1] & 15) + 1u,
                          WireValue<Pel>(subs, map));
    }
    return true;
  }
  for (int i = 0; i < n; ++i, subs += 2)
    WideFill<Pel, true>(at - (subs[0] & 15) * stride + (subs[0] >> 4) * Pel, stride, (subs[1] >> 4) + 1u,
                        (subs[1] & 15) + 1u, fg);
  return true;
}
#else
bool HaveWideFills() { return false; }
template <int Pel, bool Co>
uint32_t WideSubrects(const uint8_t *, uint32_t, const uint8_t *, uint8_t *, ptrdiff_t, int, int) {
  return 0;
}
template <int Pel>
bool WideTile(uint8_t *, ptrdiff_t, int, int, uint32_t, uint32_t, const uint8_t *, int, bool, const uint8_t *) {
  return false;
}
#endif

class TrueColourFamily : public DecoderFamily {
public:
  TrueColourFamily() : DecoderFamily(PixTrueColor, kTrueColourFormat, 24) {}
  uint32_t StagingValue(uint32_t pixel) const override { return pixel & 0xFFFFFF; }
  LONG FillColour(uint32_t pixel) const override { return static_cast<LONG>(pixel & 0xFFFFFF); }

protected:
  void ConvertPixels(const uint8_t *in, uint8_t *out, int count) const override { PackTrueColour(in, out, count); }
  int ColourTable(const LONG **table) const override {
    *table = nullptr;
    return 0;
  }
};

class Bgr233Family : public DecoderFamily {
public:
  Bgr233Family() : DecoderFamily(PixBgr233, kBgr233Format, 8) {}
  uint32_t StagingValue(uint32_t pixel) const override { return pixel & 0xFF; }
  LONG FillColour(uint32_t pixel) const override { return static_cast<LONG>(pixel & 0xFF); }

protected:
  void ConvertPixels(const uint8_t *in, uint8_t *out, int count) const override { memcpy(out, in, count); }
  int ColourTable(const LONG **table) const override {
    *table = T().bgr233;
    return 256;
  }
};

class MappedFamily : public DecoderFamily {
public:
  MappedFamily(int choice, const uint8_t *map) : DecoderFamily(choice, kBgr233Format, 8), map_(map) {
    indexMap_ = map;
  }
  uint32_t StagingValue(uint32_t pixel) const override { return map_[pixel & 0xFF]; }
  LONG FillColour(uint32_t pixel) const override { return FillFromIndex(map_[pixel & 0xFF]); }

protected:
  void ConvertPixels(const uint8_t *in, uint8_t *out, int count) const override {
    const uint8_t *map = map_;
    int i = count >= 64 && HaveVbmi() ? MapBytesWide(map, in, out, count) : 0;
    for (; i < count; ++i) out[i] = map[in[i]];
  }
  int ColourTable(const LONG **table) const override {
    *table = kSixteen;
    return 16;
  }

private:
  const uint8_t *map_;
};

}  // namespace

std::unique_ptr<DecoderFamily> DecoderFamily::Create(int choice, long numColors) {
  switch (choice) {
    case PixBgr233:
      if (numColors >= 256) return std::unique_ptr<DecoderFamily>(new Bgr233Family());
      return std::unique_ptr<DecoderFamily>(new MappedFamily(PixTinyColor, T().tinyIndex));
    case PixTinyColor:
      return std::unique_ptr<DecoderFamily>(new MappedFamily(PixTinyColor, T().tinyIndex));
    case PixGrayScale:
      return std::unique_ptr<DecoderFamily>(new MappedFamily(PixGrayScale, T().grayIndex));
    default:
      return std::unique_ptr<DecoderFamily>(new TrueColourFamily());
  }
}

DecoderFamily::DecoderFamily(int choice, const PixelFormat &format, int bitmapBits)
    : choice_(choice), format_(format), bitmapBits_(bitmapBits), wide_(HaveWideFills()) {}

DecoderFamily::~DecoderFamily() { Release(); }

const char *DecoderFamily::DepthText() const {
  switch (choice_) {
    case PixBgr233:
      return "8 (BGR233)";
    case PixTinyColor:
      return "8 (TinyColor)";
    case PixGrayScale:
      return "8 (GrayScale)";
    default:
      return "32 (TrueColor)";
  }
}

void DecoderFamily::Release() {
  ReleaseTight();
  if (mutex_) Lock();
  if (hbm_) {
    GpiSetBitmap(hps_, 0);
    GpiDeleteBitmap(hbm_);
    hbm_ = 0;
  }
  bits_ = nullptr;
  stride_ = 0;
  if (hps_) {
    GpiDestroyPS(hps_);
    hps_ = 0;
  }
  if (hdc_) {
    DevCloseDC(hdc_);
    hdc_ = 0;
  }
  delete[] receive_;
  receive_ = nullptr;
  width_ = height_ = 0;
  if (mutex_) {
    Unlock();
    DosCloseMutexSem(mutex_);
    mutex_ = 0;
  }
}

bool DecoderFamily::AttachBitmapMemory(HBITMAP hbm) {
  OS2BITMAPMEMORY m = {};
  if (!Os2GfxAccessBitmap(hbm, &m) || !m.pbBits || m.cBitCount != ULONG(bitmapBits_) ||
      m.cbStride < m.cx * BitmapBytesPerPixel())
    return false;
  bits_ = m.pbBits;
  stride_ = m.cbStride;
  return true;
}

bool DecoderFamily::Initialise(int width, int height) {
  Release();
  if (width <= 0 || height <= 0 || long(width) * height > MaxFramebufferPixels) return false;
  if (DosCreateMutexSem(nullptr, &mutex_, 0, FALSE) != NO_ERROR) {
    mutex_ = 0;
    return false;
  }
  receive_ = new (std::nothrow) uint8_t[ReceiveBufferSize];
  if (!receive_) {
    Release();
    return false;
  }
  hdc_ = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size = {0, 0};
  hps_ = hdc_ && hdc_ != HDC_ERROR ? GpiCreatePS(0, hdc_, &size, PU_PELS | GPIA_ASSOC) : 0;
  if (!hps_) {
    if (hdc_ == HDC_ERROR) hdc_ = 0;
    Release();
    return false;
  }
  BITMAPINFOHEADER2 bmp = {};
  bmp.cbFix = sizeof(BITMAPINFOHEADER2);
  bmp.cx = static_cast<ULONG>(width);
  bmp.cy = static_cast<ULONG>(height);
  bmp.cPlanes = 1;
  bmp.cBitCount = static_cast<USHORT>(bitmapBits_);
  hbm_ = GpiCreateBitmap(hps_, &bmp, 0, nullptr, nullptr);
  if (!hbm_ || hbm_ == HBM_ERROR || GpiSetBitmap(hps_, hbm_) == HBM_ERROR || !AttachBitmapMemory(hbm_)) {
    if (hbm_ == HBM_ERROR) hbm_ = 0;
    Release();
    return false;
  }
  width_ = width;
  height_ = height;

  // Colour mode of the presentation space; an 8-bit bitmap takes the same table, so the index a decoder
  // writes is the colour it means.
  const LONG *table = nullptr;
  int entries = ColourTable(&table);
  if (entries == 0)
    GpiCreateLogColorTable(hps_, 0, LCOLF_RGB, 0, 0, nullptr);
  else
    GpiCreateLogColorTable(hps_, LCOL_RESET, LCOLF_CONSECRGB, 0, entries, const_cast<PLONG>(table));

  GpiErase(hps_);
  POINTL at = {32, height - 64};
  static const char kWait[] = "Please wait - initial screen loading";
  GpiSetColor(hps_, entries == 0 ? 0x000000 : CLR_BLACK);
  GpiCharStringAt(hps_, &at, static_cast<LONG>(sizeof kWait - 1), kWait);
  return true;
}

bool DecoderFamily::Resize(int width, int height) {
  if (!hbm_ || width <= 0 || height <= 0 || long(width) * height > MaxFramebufferPixels) return false;
  BITMAPINFOHEADER2 bmp = {};
  bmp.cbFix = sizeof(BITMAPINFOHEADER2);
  bmp.cx = static_cast<ULONG>(width);
  bmp.cy = static_cast<ULONG>(height);
  bmp.cPlanes = 1;
  bmp.cBitCount = static_cast<USHORT>(bitmapBits_);
  HBITMAP made = GpiCreateBitmap(hps_, &bmp, 0, nullptr, nullptr);
  if (!made || made == HBM_ERROR) return false;
  Lock();
  uint8_t *oldBits = bits_;
  const long oldStride = stride_;
  if (GpiSetBitmap(hps_, made) == HBM_ERROR || !AttachBitmapMemory(made)) {
    GpiSetBitmap(hps_, hbm_);
    bits_ = oldBits;
    stride_ = oldStride;
    Unlock();
    GpiDeleteBitmap(made);
    return false;
  }
  GpiDeleteBitmap(hbm_);
  hbm_ = made;
  width_ = width;
  height_ = height;
  GpiErase(hps_);
  Unlock();
  return true;
}

void DecoderFamily::Lock() { DosRequestMutexSem(mutex_, SEM_INDEFINITE_WAIT); }
void DecoderFamily::Unlock() { DosReleaseMutexSem(mutex_); }

void DecoderFamily::Paint(HPS target, const RECTL &targetRect, POINTL source) {
  if (!hbm_) return;
  Lock();
  if (!hbm_) {  // released meanwhile by the network thread
    Unlock();
    return;
  }
  POINTL pts[3] = {{targetRect.xLeft, targetRect.yBottom}, {targetRect.xRight, targetRect.yTop}, source};
  GpiBitBlt(target, hps_, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
  Unlock();
}

// Called for every sub-rectangle, most of them a few pels: inlined into the decoders' loops.
GLIMRA_INLINE void DecoderFamily::FillPels(int x, int y, int w, int h, uint32_t v) {
  if (w <= 0 || h <= 0) return;
  // Locals, as the stores could otherwise alias the members in the compiler's view.
  uint8_t *p = PelAt(x, y);
  const long stride = stride_;
  if (bitmapBits_ == 8) {
    for (;;) {
      FillSpan8(p, w, static_cast<uint8_t>(v));
      if (--h == 0) return;
      p -= stride;
    }
  }
  const uint8_t *first = p;
  const size_t span = size_t(w) * 3;
  FillRow24(p, w, v);
  while (--h > 0) {
    p -= stride;
    // Short rows are made again, longer ones copied from the first.
    if (w < 64)
      FillRow24(p, w, v);
    else
      memcpy(p, first, span);
  }
}

void DecoderFamily::FillArea(int x, int y, int w, int h, uint32_t pixel) {
  if (w <= 0 || h <= 0) return;
  const uint32_t v = Value(pixel);
  const int band = std::max(1, int(FillBufferSize / (size_t(w) * BitmapBytesPerPixel())));
  for (int done = 0; done < h; done += band) {
    Lock();
    FillPels(x, y + done, w, std::min(band, h - done), v);
    Unlock();
  }
}

void DecoderFamily::DrawWireRows(const uint8_t *wire, int x, int y, int w, int rows) {
  const size_t wireRow = size_t(w) * BytesPerPixel();
  Lock();
  for (int i = 0; i < rows; ++i, wire += wireRow) ConvertPixels(wire, PelAt(x, y + i), w);
  Unlock();
}

void DecoderFamily::DrawTripletRows(const uint8_t *rgb, int x, int y, int w, int rows, bool bgr) {
  const size_t row = size_t(w) * 3;
  Lock();
  for (int i = 0; i < rows; ++i, rgb += row) {
    uint8_t *out = PelAt(x, y + i);
    if (bgr) {
      memcpy(out, rgb, row);
      continue;
    }
    const uint8_t *in = rgb;
    for (int k = 0; k < w; ++k, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  Unlock();
}

bool DecoderFamily::DecodeRaw(Reader &in, const RectHeader &r) {
  const int bpp = BytesPerPixel();
  const int rowBytes = bpp == 4 ? r.w * 4 : (r.w + 3) & ~3;
  const int stagingRows = rowBytes > 0 ? StagingBufferSize / rowBytes : 0;
  if (stagingRows == 0) return Fail("rectRaw - scanline too large, recompile!!");
  // Read in pieces that fill the receive buffer: each piece takes the lock once, and taking it costs
  // about as much as converting a few kilobytes.
  const int chunkRows = stagingRows * (ReceiveBufferSize / StagingBufferSize);
  for (int done = 0; done < r.h;) {
    int rows = std::min(chunkRows, r.h - done);
    // Converted from the reader's window where the piece fits it, else from a copy.
    const size_t bytes = size_t(r.w) * rows * bpp;
    const uint8_t *wire = receive_;
    if (bytes <= in.Window()) {
      if (!in.Ensure(bytes)) return Fail("failed to recv Raw Scanline");
      wire = in.Next();
      in.Skip(bytes);
    } else if (!in.ReadExact(receive_, bytes)) {
      return Fail("failed to recv Raw Scanline");
    }
    DrawWireRows(wire, r.x, r.y + done, r.w, rows);
    done += rows;
  }
  return true;
}

bool DecoderFamily::DecodeCopyRect(Reader &in, const RectHeader &r) {
  uint8_t src[4];
  if (!in.ReadExact(src, 4)) return Fail("failed to recv CopyRect");
  int sx = rfbwire::Get16(src), sy = rfbwire::Get16(src + 2);
  if (sx + r.w > width_ || sy + r.h > height_) return Fail("CopyRect source outside the framebuffer");
  if (r.w == 0 || r.h == 0) return true;
  Lock();
  POINTL pts[3] = {{r.x, height_ - r.y - r.h}, {r.x + r.w, height_ - r.y}, {sx, height_ - sy - r.h}};
  GpiBitBlt(hps_, hps_, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
  Unlock();
  return true;
}

uint32_t DecoderFamily::WideSubrectsAt(bool co, const uint8_t *p, uint32_t n, const RectHeader &r) {
  uint8_t *const at = PelAt(r.x, r.y);
  if (BytesPerPixel() == 4)
    return co ? WideSubrects<3, true>(p, n, nullptr, at, stride_, r.w, r.h)
              : WideSubrects<3, false>(p, n, nullptr, at, stride_, r.w, r.h);
  return co ? WideSubrects<1, true>(p, n, WideMap(), at, stride_, r.w, r.h)
            : WideSubrects<1, false>(p, n, WideMap(), at, stride_, r.w, r.h);
}

const uint8_t *DecoderFamily::WideMap() const { return indexMap_ ? indexMap_ : T().same; }

void DecoderFamily::UseWideFills(bool on) { wide_ = on && HaveWideFills(); }

bool DecoderFamily::ReadSubrectHeader(Reader &in, uint32_t &count, uint32_t &bg) {
  uint8_t n[4], px[4];
  if (!in.ReadExact(n, 4)) return Fail("failed to recv RREHeader");
  count = rfbwire::Get32(n);
  if (!in.ReadExact(px, BytesPerPixel())) return Fail("failed to recv BG color");
  bg = PixelFromWire(px, BytesPerPixel());
  return true;
}

bool DecoderFamily::BackgroundApart(const RectHeader &r, uint32_t bg, uint32_t count) {
  // Taking the lock costs more than filling a small area, so a small background is filled under the
  // lock of the first piece of sub-rectangles; a large one (or one without any) is filled here, in bands.
  if (count > 0 && size_t(r.w) * size_t(r.h) * BitmapBytesPerPixel() <= FillBufferSize) return false;
  FillArea(r.x, r.y, r.w, r.h, bg);
  return true;
}

bool DecoderFamily::DecodeRRE(Reader &in, const RectHeader &r) {
  uint32_t count, bg;
  if (!ReadSubrectHeader(in, count, bg)) return false;
  bool background = BackgroundApart(r, bg, count);
  const int bpp = BytesPerPixel();
  const size_t each = size_t(bpp) + 8;
  // The sub-rectangles are parsed in place from the reader's window, a window's worth at a time, each
  // piece drawn under one take of the lock.
  const uint32_t perPiece =
      static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>(in.Window(), ReceiveBufferSize) / each));
  while (count > 0) {
    const uint32_t n = std::min(count, perPiece);
    if (!in.Ensure(n * each)) break;
    const uint8_t *p = in.Next();
    bool inside = true;
    Lock();
    if (!background) {
      FillPels(r.x, r.y, r.w, r.h, Value(bg));
      background = true;
    }
    if (wide_) {
      inside = WideSubrectsAt(false, p, n, r) == n;
    } else {
      for (uint32_t i = 0; i < n; ++i, p += each) {
        const uint8_t *s = p + bpp;
        const int sx = rfbwire::Get16(s), sy = rfbwire::Get16(s + 2);
        const int sw = rfbwire::Get16(s + 4), sh = rfbwire::Get16(s + 6);
        if (sx + sw > r.w || sy + sh > r.h) {
          inside = false;
          break;
        }
        FillPels(r.x + sx, r.y + sy, sw, sh, Value(PixelFromWire(p, bpp)));
      }
    }
    Unlock();
    if (!inside) return Fail("subrect outside the rectangle");
    in.Skip(n * each);
    count -= n;
  }
  // A piece that could not be read whole (the stream ends within it): the rest is taken one
  // sub-rectangle at a time, so that the error names the step that came up short.
  if (!background) FillArea(r.x, r.y, r.w, r.h, bg);
  for (; count > 0; --count) {
    uint8_t px[4], s[8];
    if (!in.ReadExact(px, bpp)) return Fail("failed to recv sub color");
    if (!in.ReadExact(s, 8)) return Fail("failed to recv subrect");
    const int sx = rfbwire::Get16(s), sy = rfbwire::Get16(s + 2);
    const int sw = rfbwire::Get16(s + 4), sh = rfbwire::Get16(s + 6);
    if (sx + sw > r.w || sy + sh > r.h) return Fail("subrect outside the rectangle");
    Lock();
    FillPels(r.x + sx, r.y + sy, sw, sh, Value(PixelFromWire(px, bpp)));
    Unlock();
  }
  return true;
}

bool DecoderFamily::DecodeCoRRE(Reader &in, const RectHeader &r) {
  uint32_t count, bg;
  if (!ReadSubrectHeader(in, count, bg)) return false;
  bool background = BackgroundApart(r, bg, count);
  const int bpp = BytesPerPixel();
  const size_t each = size_t(bpp) + 4;
  // Parsed in place from the reader's window, as RRE's.
  const uint32_t perPiece =
      static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>(in.Window(), ReceiveBufferSize) / each));
  while (count > 0) {
    const uint32_t n = std::min(count, perPiece);
    if (!in.Ensure(n * each)) return Fail("failed to recv subrects");
    const uint8_t *p = in.Next();
    bool inside = true;
    Lock();
    if (!background) {
      FillPels(r.x, r.y, r.w, r.h, Value(bg));
      background = true;
    }
    if (wide_) {
      inside = WideSubrectsAt(true, p, n, r) == n;
    } else {
      for (uint32_t i = 0; i < n; ++i, p += each) {
        const uint8_t *s = p + bpp;
        if (s[0] + s[2] > r.w || s[1] + s[3] > r.h) {
          inside = false;
          break;
        }
        FillPels(r.x + s[0], r.y + s[1], s[2], s[3], Value(PixelFromWire(p, bpp)));
      }
    }
    Unlock();
    if (!inside) return Fail("subrect outside the rectangle");
    in.Skip(n * each);
    count -= n;
  }
  return true;
}

bool DecoderFamily::DecodeHextile(Reader &in, const RectHeader &r) {
  enum {
    HxRaw = rfbwire::hextileRaw,
    HxBackground = rfbwire::hextileBackgroundSpecified,
    HxForeground = rfbwire::hextileForegroundSpecified,
    HxAnySubrects = rfbwire::hextileAnySubrects,
    HxSubrectsColoured = rfbwire::hextileSubrectsColoured
  };
  const int bpp = BytesPerPixel();
  const bool trueColour = bpp == 4;
  const uint32_t mask = trueColour ? 0xFFFFFF : 0xFF;
  const uint8_t *const map = WideMap();
  bool ok = true;
  Lock();
  for (int ty = r.y; ok && ty < r.y + r.h; ty += 16) {
    int th = std::min(16, r.y + r.h - ty);
    for (int tx = r.x; tx < r.x + r.w; tx += 16) {
      int tw = std::min(16, r.x + r.w - tx);
      // Each tile's fields are parsed in place from the reader's window.
      if (!in.Ensure(1)) {
        ok = Fail("failed to recv sub encoding");
        break;
      }
      const uint8_t sub = *in.Next();
      in.Skip(1);
      if (sub & HxRaw) {
        const size_t length = size_t(tw) * th * bpp;
        if (!in.Ensure(length)) {
          ok = Fail(trueColour ? "failed to hextile raw" : "failed on hextile raw");
          break;
        }
        const uint8_t *wire = in.Next();
        for (int i = 0; i < th; ++i) ConvertPixels(wire + size_t(i) * tw * bpp, PelAt(tx, ty + i), tw);
        in.Skip(length);
        continue;
      }
      // Background, foreground and the number of sub-rectangles, as far as the tile has them; when the
      // stream ends within them, they are read one by one to name what is missing.
      const bool hasBg = (sub & HxBackground) != 0, hasFg = (sub & HxForeground) != 0;
      const bool any = (sub & HxAnySubrects) != 0;
      const size_t bgAt = 0, fgAt = hasBg ? size_t(bpp) : 0, nAt = fgAt + (hasFg ? size_t(bpp) : 0);
      const size_t headLength = nAt + (any ? 1 : 0);
      uint8_t copy[9];
      const uint8_t *head = copy;
      if (in.Ensure(headLength)) {
        head = in.Next();
        in.Skip(headLength);
      } else {
        if (hasBg && !in.ReadExact(copy + bgAt, bpp)) {
          ok = Fail("failed to recv BG color");
          break;
        }
        if (hasFg && !in.ReadExact(copy + fgAt, bpp)) {
          ok = Fail("failed to recv FG color");
          break;
        }
        if (any && !in.ReadExact(copy + nAt, 1)) {
          ok = Fail("failed to recv hextile nSubrects");
          break;
        }
      }
      if (hasBg) hextileBg_ = PixelFromWire(head + bgAt, bpp) & mask;
      if (hasFg) hextileFg_ = PixelFromWire(head + fgAt, bpp) & mask;
      const uint8_t n = any ? head[nAt] : 0;
      const bool coloured = (sub & HxSubrectsColoured) != 0;
      const size_t each = coloured ? size_t(bpp) + 2 : 2;
      const uint8_t *subs = nullptr;
      if (any) {
        if (!in.Ensure(n * each)) {
          ok = Fail("failed to recv hextile Subrects");
          break;
        }
        subs = in.Next();
      }
      const uint32_t fg = Value(hextileFg_);
      // Every sub-rectangle is checked before the tile is drawn.
      if (wide_) {
        const bool inside =
            trueColour
                ? WideTile<3>(PelAt(tx, ty), stride_, tw, th, Value(hextileBg_), fg, subs, n, coloured, nullptr)
                : WideTile<1>(PelAt(tx, ty), stride_, tw, th, Value(hextileBg_), fg, subs, n, coloured, map);
        if (!inside) {
          ok = Fail("hextile subrect outside the tile");
          break;
        }
        if (any) in.Skip(n * each);
        continue;
      }
      if (any) {
        for (int i = 0; i < n; ++i) {
          const uint8_t *p = subs + i * each + (coloured ? bpp : 0);
          if ((p[0] >> 4) + (p[1] >> 4) + 1 > tw || (p[0] & 15) + (p[1] & 15) + 1 > th) {
            ok = Fail("hextile subrect outside the tile");
            break;
          }
        }
        if (!ok) break;
        in.Skip(n * each);
      }
      FillPels(tx, ty, tw, th, Value(hextileBg_));
      for (int i = 0; i < n; ++i) {
        const uint8_t *p = subs + i * each;
        uint32_t v = fg;
        if (coloured) {
          v = Value(PixelFromWire(p, bpp) & mask);
          p += bpp;
        }
        FillPels(tx + (p[0] >> 4), ty + (p[0] & 15), (p[1] >> 4) + 1, (p[1] & 15) + 1, v);
      }
    }
  }
  Unlock();
  return ok;
}

std::vector<uint32_t> DecoderFamily::ReadPixels() {
  std::vector<uint32_t> out;
  if (!hbm_) return out;
  const int bytes = BitmapBytesPerPixel();
  const size_t stride = size_t((width_ * bytes + 3) & ~3);
  std::vector<uint8_t> bits(stride * height_);
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2));
  BITMAPINFO2 *bi = reinterpret_cast<BITMAPINFO2 *>(info.data());
  bi->cbFix = sizeof(BITMAPINFOHEADER2);
  bi->cPlanes = 1;
  bi->cBitCount = static_cast<USHORT>(bitmapBits_);
  Lock();
  LONG got = GpiQueryBitmapBits(hps_, 0, height_, bits.data(), bi);
  Unlock();
  if (got != height_) return out;
  out.resize(size_t(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    const uint8_t *row = bits.data() + size_t(height_ - 1 - y) * stride;
    for (int x = 0; x < width_; ++x) {
      uint32_t v;
      if (bytes == 3) {
        v = uint32_t(row[x * 3]) | (uint32_t(row[x * 3 + 1]) << 8) | (uint32_t(row[x * 3 + 2]) << 16);
      } else {
        const RGB2 &c = bi->argbColor[row[x]];
        v = (uint32_t(c.bRed) << 16) | (uint32_t(c.bGreen) << 8) | c.bBlue;
      }
      out[size_t(y) * width_ + x] = v;
    }
  }
  return out;
}

}  // namespace glimra
