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
template <int K> ORV_VBMI inline void Convert64(const __m512i (*p)[4], __m512i v, __m512i *r) {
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

inline __mmask64 BytesMask(long n) { return n >= 64 ? ~(__mmask64)0 : n <= 0 ? 0 : (((__mmask64)1 << n) - 1); }

template <class OUT>
ORV_VBMI void Table8Permute(const void *table, const PixelFormat *, const PixelFormat *, const uint8_t *ip,
                            uint8_t *op, int bytesBetweenInputRows, int width, int height) {
  constexpr int K = sizeof(OUT);
  const uint8_t *tb = static_cast<const uint8_t *>(table);
  alignas(64) uint8_t planes[K][256];
  for (int i = 0; i < 256; i++)
    for (int j = 0; j < K; j++) planes[j][i] = tb[i * K + j];
  __m512i p[K][4];
  for (int j = 0; j < K; j++)
    for (int q = 0; q < 4; q++) p[j][q] = _mm512_load_si512(planes[j] + 64 * q);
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

}  // namespace

TranslateFn TableRoutineAvx512Vbmi(int in, int out) {
  static const TranslateFn routines[3] = {Table8Permute<uint8_t>, Table8Permute<uint16_t>,
                                          Table8Permute<uint32_t>};
  return in == 0 && out >= 0 && out < 3 ? routines[out] : nullptr;
}

}  // namespace translate_detail

#else

namespace translate_detail {
TranslateFn TableRoutineAvx512Vbmi(int, int) { return nullptr; }
}  // namespace translate_detail

#endif
