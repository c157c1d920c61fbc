// Single-table translation of 8-bit input with AVX-512 VBMI: the 256-entry table is held in registers as byte
// planes (byte j of every entry), 64 pixels are looked up with two-register byte permutes, and the planes are
// interleaved back into output units. Compiled for these features function by function; called only when
// the CPU reports them.
#include "translateimpl.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define ORV_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace translate_detail {
namespace {

// One byte plane looked up for 64 indices: the low 7 bits pick a byte of a register pair, bit 7 the pair.
ORV_VBMI inline __m512i LookPlane(const __m512i *p, __m512i v, __mmask64 high) {
  const __m512i lo = _mm512_permutex2var_epi8(p[0], v, p[1]);
  const __m512i hi = _mm512_permutex2var_epi8(p[2], v, p[3]);
  return _mm512_mask_blend_epi8(high, lo, hi);
}

// Converts 64 input bytes into K output registers in memory order. The indices are first reordered so that
// the in-lane unpacks that interleave the planes leave every pixel in its place.
template <int K>
ORV_VBMI inline void Convert64(const __m512i (*p)[4], __m512i v, __m512i *r) {
  if (K == 1) {
    r[0] = LookPlane(p[0], v, _mm512_movepi8_mask(v));
  } else if (K == 2) {
    v = _mm512_maskz_permutexvar_epi64((__mmask8)0xFF, _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), v);
    const __mmask64 high = _mm512_movepi8_mask(v);
    const __m512i b0 = LookPlane(p[0], v, high), b1 = LookPlane(p[1], v, high);
    r[0] = _mm512_unpacklo_epi8(b0, b1);
    r[1] = _mm512_unpackhi_epi8(b0, b1);
  } else {
    v = _mm512_maskz_permutexvar_epi32((__mmask16)0xFFFF,
                                       _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), v);
    const __mmask64 high = _mm512_movepi8_mask(v);
    const __m512i b0 = LookPlane(p[0], v, high), b1 = LookPlane(p[1], v, high);
    const __m512i b2 = LookPlane(p[2], v, high), b3 = LookPlane(p[3], v, high);
    const __m512i w01lo = _mm512_unpacklo_epi8(b0, b1), w01hi = _mm512_unpackhi_epi8(b0, b1);
    const __m512i w23lo = _mm512_unpacklo_epi8(b2, b3), w23hi = _mm512_unpackhi_epi8(b2, b3);
    r[0] = _mm512_unpacklo_epi16(w01lo, w23lo);
    r[1] = _mm512_unpackhi_epi16(w01lo, w23lo);
    r[2] = _mm512_unpacklo_epi16(w01hi, w23hi);
    r[3] = _mm512_unpackhi_epi16(w01hi, w23hi);
  }
}

// Byte selections used to split tables into planes: byte 2i + j of a register pair (K = 2), and byte 4i + j
// for i below 32 (K = 4, a pair gives 32 bytes of a plane).
struct PlaneSelections {
  alignas(64) uint8_t pair2[2][64] = {};
  alignas(64) uint8_t pair4[4][64] = {};
  constexpr PlaneSelections() {
    for (int i = 0; i < 64; i++) {
      for (int j = 0; j < 2; j++) pair2[j][i] = (uint8_t)(2 * i + j);
      for (int j = 0; j < 4; j++) pair4[j][i] = (uint8_t)(4 * (i % 32) + j);
    }
  }
};
constexpr PlaneSelections kPlaneSelections;

// Byte planes of a table of 256 entries of K bytes: p[j][q] holds byte j of entries 64q to 64q + 63.
template <int K>
ORV_VBMI inline void LoadPlanes(const uint8_t *tb, __m512i (*p)[4]) {
  if (K == 1) {
    for (int q = 0; q < 4; q++) p[0][q] = _mm512_loadu_si512(tb + 64 * q);
  } else if (K == 2) {
    for (int j = 0; j < 2; j++) {
      const __m512i sel = _mm512_load_si512(kPlaneSelections.pair2[j]);
      for (int q = 0; q < 4; q++)
        p[j][q] =
            _mm512_permutex2var_epi8(_mm512_loadu_si512(tb + 128 * q), sel, _mm512_loadu_si512(tb + 128 * q + 64));
    }
  } else {
    for (int j = 0; j < 4; j++) {
      const __m512i sel = _mm512_load_si512(kPlaneSelections.pair4[j]);
      for (int q = 0; q < 4; q++) {
        const uint8_t *z = tb + 256 * q;
        const __m512i lo = _mm512_permutex2var_epi8(_mm512_loadu_si512(z), sel, _mm512_loadu_si512(z + 64));
        const __m512i hi = _mm512_permutex2var_epi8(_mm512_loadu_si512(z + 128), sel, _mm512_loadu_si512(z + 192));
        p[j][q] = _mm512_maskz_shuffle_i64x2(0xFF, lo, hi, 0x44);
      }
    }
  }
}

inline __mmask64 BytesMask(long n) { return n >= 64 ? ~(__mmask64)0 : n <= 0 ? 0 : (((__mmask64)1 << n) - 1); }

template <class OUT>
ORV_VBMI void Table8Permute(const void *table, const PixelFormat *, const PixelFormat *, const uint8_t *ip,
                            uint8_t *op, int bytesBetweenInputRows, int width, int height) {
  constexpr int K = sizeof(OUT);
  __m512i p[K][4];
  LoadPlanes<K>(static_cast<const uint8_t *>(table), p);
  __m512i r[K];
  for (int y = 0; y < height; y++) {
    const uint8_t *s = ip;
    uint8_t *d = op;
    int x = 0;
    for (; x + 64 <= width; x += 64) {
      Convert64<K>(p, _mm512_loadu_si512(s), r);
      for (int j = 0; j < K; j++) _mm512_storeu_si512(d + 64 * j, r[j]);
      s += 64;
      d += 64 * K;
    }
    if (x < width) {
      const int n = width - x;
      Convert64<K>(p, _mm512_maskz_loadu_epi8(BytesMask(n), s), r);
      for (int j = 0; j < K; j++) _mm512_mask_storeu_epi8(d + 64 * j, BytesMask((long)n * K - 64 * j), r[j]);
    }
    ip += bytesBetweenInputRows;
    op += (size_t)width * K;
  }
}

// Interleaves K planes of 64 output bytes (plane j: byte j of 64 consecutive pixels) into K registers of
// output units in memory order: bytes into words, then words into double words.
struct Interleaver {
  __m512i bytesLo, bytesHi, wordsLo, wordsHi;
  ORV_VBMI Interleaver() {
    alignas(64) uint8_t lo[64], hi[64];
    alignas(64) uint16_t wlo[32], whi[32];
    for (int i = 0; i < 32; i++) {
      lo[2 * i] = (uint8_t)i, lo[2 * i + 1] = (uint8_t)(64 + i);
      hi[2 * i] = (uint8_t)(32 + i), hi[2 * i + 1] = (uint8_t)(96 + i);
    }
    for (int i = 0; i < 16; i++) {
      wlo[2 * i] = (uint16_t)i, wlo[2 * i + 1] = (uint16_t)(32 + i);
      whi[2 * i] = (uint16_t)(16 + i), whi[2 * i + 1] = (uint16_t)(48 + i);
    }
    bytesLo = _mm512_load_si512(lo);
    bytesHi = _mm512_load_si512(hi);
    wordsLo = _mm512_load_si512(wlo);
    wordsHi = _mm512_load_si512(whi);
  }
  template <int K>
  ORV_VBMI inline void Run(const __m512i *o, __m512i *r) const {
    if (K == 1) {
      r[0] = o[0];
    } else if (K == 2) {
      r[0] = _mm512_permutex2var_epi8(o[0], bytesLo, o[1]);
      r[1] = _mm512_permutex2var_epi8(o[0], bytesHi, o[1]);
    } else {
      const __m512i w01lo = _mm512_permutex2var_epi8(o[0], bytesLo, o[1]);
      const __m512i w01hi = _mm512_permutex2var_epi8(o[0], bytesHi, o[1]);
      const __m512i w23lo = _mm512_permutex2var_epi8(o[2], bytesLo, o[3]);
      const __m512i w23hi = _mm512_permutex2var_epi8(o[2], bytesHi, o[3]);
      r[0] = _mm512_permutex2var_epi16(w01lo, wordsLo, w23lo);
      r[1] = _mm512_permutex2var_epi16(w01lo, wordsHi, w23lo);
      r[2] = _mm512_permutex2var_epi16(w01hi, wordsLo, w23hi);
      r[3] = _mm512_permutex2var_epi16(w01hi, wordsHi, w23hi);
    }
  }
};

inline bool Fixed888(const PixelFormat *in) {
  return in->bitsPerPixel == 32 && in->redShift == 16 && in->greenShift == 8 && in->blueShift == 0 &&
         in->redMax == 255 && in->greenMax == 255 && in->blueMax == 255;
}

// Component tables for the screen's usual 8-8-8 layout (blue in byte 0, green in byte 1, red in byte 2):
// the three 256-entry tables are held as byte planes, 64 pixels are split into their blue, green and red
// bytes, looked up plane by plane and ORed. Other layouts take the portable routine.
template <class OUT>
ORV_VBMI void Components888(const void *table, const PixelFormat *in, const PixelFormat *out, const uint8_t *ip,
                            uint8_t *op, int bytesBetweenInputRows, int width, int height) {
  constexpr int K = sizeof(OUT);
  if (!Fixed888(in)) {
    ComponentRoutineFor(kPathPortable, 2,
                        K == 1   ? 0
                        : K == 2 ? 1
                                 : 2)(table, in, out, ip, op, bytesBetweenInputRows, width, height);
    return;
  }
  const uint8_t *tb = static_cast<const uint8_t *>(table);
  __m512i red[K][4], green[K][4], blue[K][4];
  LoadPlanes<K>(tb, red);
  LoadPlanes<K>(tb + 256 * K, green);
  LoadPlanes<K>(tb + 512 * K, blue);
  // Byte selections from a pair of input registers (32 pixels): blue bytes, then green bytes; red bytes.
  alignas(64) uint8_t bg[64], rr[64];
  for (int k = 0; k < 32; k++) {
    bg[k] = (uint8_t)(4 * k), bg[32 + k] = (uint8_t)(4 * k + 1);
    rr[k] = rr[32 + k] = (uint8_t)(4 * k + 2);
  }
  const __m512i selBG = _mm512_load_si512(bg), selR = _mm512_load_si512(rr);
  const Interleaver interleave;
  __m512i o[K], r[K];
  const int rowStep = (bytesBetweenInputRows / 4) * 4;
  for (int y = 0; y < height; y++) {
    const uint8_t *s = ip;
    uint8_t *d = op;
    for (int x = 0; x < width; x += 64) {
      const int n = width - x < 64 ? width - x : 64;
      __m512i v[4];
      for (int q = 0; q < 4; q++) {
        const int c = n - 16 * q < 0 ? 0 : n - 16 * q > 16 ? 16 : n - 16 * q;
        v[q] = c == 16 ? _mm512_loadu_si512(s + 64 * q)
                       : _mm512_maskz_loadu_epi32((__mmask16)((1u << c) - 1), s + 64 * q);
      }
      const __m512i x01 = _mm512_permutex2var_epi8(v[0], selBG, v[1]);
      const __m512i x23 = _mm512_permutex2var_epi8(v[2], selBG, v[3]);
      const __m512i b = _mm512_maskz_shuffle_i64x2(0xFF, x01, x23, 0x44),
                    g = _mm512_maskz_shuffle_i64x2(0xFF, x01, x23, 0xEE);
      const __m512i rd = _mm512_maskz_shuffle_i64x2(0xFF, _mm512_permutex2var_epi8(v[0], selR, v[1]),
                                                    _mm512_permutex2var_epi8(v[2], selR, v[3]), 0x44);
      const __mmask64 hb = _mm512_movepi8_mask(b), hg = _mm512_movepi8_mask(g), hr = _mm512_movepi8_mask(rd);
      for (int j = 0; j < K; j++)
        o[j] = _mm512_ternarylogic_epi32(LookPlane(red[j], rd, hr), LookPlane(green[j], g, hg),
                                         LookPlane(blue[j], b, hb), 0xFE);
      interleave.Run<K>(o, r);
      if (n == 64) {
        for (int j = 0; j < K; j++) _mm512_storeu_si512(d + 64 * j, r[j]);
      } else {
        for (int j = 0; j < K; j++) _mm512_mask_storeu_epi8(d + 64 * j, BytesMask((long)n * K - 64 * j), r[j]);
      }
      s += 256;
      d += 64 * K;
    }
    ip += rowStep;
    op += (size_t)width * K;
  }
}

}  // namespace

TranslateFn ComponentRoutineAvx512Vbmi(int in, int out) {
  static const TranslateFn routines[3] = {Components888<uint8_t>, Components888<uint16_t>, Components888<uint32_t>};
  return in == 2 && out >= 0 && out < 3 ? routines[out] : nullptr;
}

TranslateFn TableRoutineAvx512Vbmi(int in, int out) {
  static const TranslateFn routines[3] = {Table8Permute<uint8_t>, Table8Permute<uint16_t>, Table8Permute<uint32_t>};
  return in == 0 && out >= 0 && out < 3 ? routines[out] : nullptr;
}

}  // namespace translate_detail

#else

namespace translate_detail {
TranslateFn TableRoutineAvx512Vbmi(int, int) { return nullptr; }
TranslateFn ComponentRoutineAvx512Vbmi(int, int) { return nullptr; }
}  // namespace translate_detail

#endif
