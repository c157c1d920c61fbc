// Translation routines and the true-colour table builders.
#include "translate.h"

#include <stdlib.h>
#include <string.h>

#include "translateimpl.h"

using namespace translate_detail;

namespace {

// Unaligned-safe unit access; compiles to plain loads and stores.
template <class T>
inline T Load(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
inline void Store(uint8_t *p, T v) {
  memcpy(p, &v, sizeof(T));
}

// Packs four output units into one word in memory order (little-endian hosts).
template <class OUT>
struct Pack4;
template <>
struct Pack4<uint8_t> {
  static void Put(uint8_t *d, uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
    Store<uint32_t>(d, a | (b << 8) | (c << 16) | (e << 24));
  }
};
template <>
struct Pack4<uint16_t> {
  static void Put(uint8_t *d, uint64_t a, uint64_t b, uint64_t c, uint64_t e) {
    Store<uint64_t>(d, a | (b << 16) | (c << 32) | (e << 48));
  }
};
template <>
struct Pack4<uint32_t> {
  static void Put(uint8_t *d, uint64_t a, uint64_t b, uint64_t c, uint64_t e) {
    Store<uint64_t>(d, a | (b << 32));
    Store<uint64_t>(d + 8, c | (e << 32));
  }
};

template <class IN, class OUT>
void PortableTable(const void *table, const PixelFormat *, const PixelFormat *, const uint8_t *ip, uint8_t *op,
                   int bytesBetweenInputRows, int width, int height) {
  const OUT *t = static_cast<const OUT *>(table);
  for (int y = 0; y < height; y++) {
    const uint8_t *s = ip;
    uint8_t *d = op;
    int x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (sizeof(IN) == 1) {
      // Four pixels per step: one load of the input, four lookups, outputs packed into wide stores.
      for (; x + 4 <= width; x += 4) {
        const uint32_t in4 = Load<uint32_t>(s);
        Pack4<OUT>::Put(d, t[in4 & 0xFF], t[(in4 >> 8) & 0xFF], t[(in4 >> 16) & 0xFF], t[in4 >> 24]);
        s += 4;
        d += 4 * sizeof(OUT);
      }
    } else if (sizeof(IN) == 2) {
      // Four pixels per step from one 64-bit load; each output is stored on its own, which leaves the ALUs
      // free for extracting the indices (faster than packing the outputs for 16-bit input).
      for (; x + 4 <= width; x += 4) {
        const uint64_t in4 = Load<uint64_t>(s);
        Store<OUT>(d, t[(uint16_t)in4]);
        Store<OUT>(d + sizeof(OUT), t[(uint16_t)(in4 >> 16)]);
        Store<OUT>(d + 2 * sizeof(OUT), t[(uint16_t)(in4 >> 32)]);
        Store<OUT>(d + 3 * sizeof(OUT), t[(uint16_t)(in4 >> 48)]);
        s += 8;
        d += 4 * sizeof(OUT);
      }
    }
#endif
    for (; x < width; x++) {
      Store<OUT>(d, t[Load<IN>(s)]);
      s += sizeof(IN);
      d += sizeof(OUT);
    }
    ip += (bytesBetweenInputRows / (int)sizeof(IN)) * (int)sizeof(IN);
    op += (size_t)width * sizeof(OUT);
  }
}

template <class T>
constexpr int IndexOf() {
  return sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2;
}

// The members of both families: large rectangles go to the fastest routine this CPU has for [IN][OUT]
// (RoutineFor names the family), chosen once per member; small ones, and CPUs without a faster routine,
// run the portable one.
template <class IN, class OUT, TranslateFn Portable, TranslateFn (*RoutineFor)(TranslatePath, int, int)>
void Dispatched(const void *table, const PixelFormat *in, const PixelFormat *out, const uint8_t *ip, uint8_t *op,
                int bytesBetweenInputRows, int width, int height) {
  if ((long long)width * height >= kVectorMinPixels) {
    static const TranslateFn fast = FastestRoutine(RoutineFor, IndexOf<IN>(), IndexOf<OUT>());
    if (fast) {
      fast(table, in, out, ip, op, bytesBetweenInputRows, width, height);
      return;
    }
  }
  Portable(table, in, out, ip, op, bytesBetweenInputRows, width, height);
}

// One row loop for both the general case and, with constant shifts, the screen's usual 8-8-8 layout
// (red 16, green 8, blue 0): the compiler then needs no variable shifts.
template <class IN, class OUT, bool Fixed888>
inline void ComponentRows(const OUT *red, const OUT *green, const OUT *blue, const PixelFormat *in,
                          const uint8_t *ip, uint8_t *op, int bytesBetweenInputRows, int width, int height) {
  const unsigned rs = Fixed888 ? 16 : in->redShift, gs = Fixed888 ? 8 : in->greenShift,
                 bs = Fixed888 ? 0 : in->blueShift;
  const uint32_t rm = Fixed888 ? 255 : in->redMax, gm = Fixed888 ? 255 : in->greenMax,
                 bm = Fixed888 ? 255 : in->blueMax;
  auto convert = [&](uint32_t p) -> OUT {
    return (OUT)(red[(p >> rs) & rm] | green[(p >> gs) & gm] | blue[(p >> bs) & bm]);
  };
  for (int y = 0; y < height; y++) {
    const uint8_t *s = ip;
    uint8_t *d = op;
    int x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; x + 4 <= width; x += 4) {
      Pack4<OUT>::Put(d, convert(Load<IN>(s)), convert(Load<IN>(s + sizeof(IN))),
                      convert(Load<IN>(s + 2 * sizeof(IN))), convert(Load<IN>(s + 3 * sizeof(IN))));
      s += 4 * sizeof(IN);
      d += 4 * sizeof(OUT);
    }
#endif
    for (; x < width; x++) {
      Store<OUT>(d, convert(Load<IN>(s)));
      s += sizeof(IN);
      d += sizeof(OUT);
    }
    ip += (bytesBetweenInputRows / (int)sizeof(IN)) * (int)sizeof(IN);
    op += (size_t)width * sizeof(OUT);
  }
}

template <class IN, class OUT>
void PortableComponents(const void *table, const PixelFormat *in, const PixelFormat *, const uint8_t *ip,
                        uint8_t *op, int bytesBetweenInputRows, int width, int height) {
  const OUT *red = static_cast<const OUT *>(table);
  const OUT *green = red + in->redMax + 1;
  const OUT *blue = green + in->greenMax + 1;
  if (sizeof(IN) == 4 && in->redShift == 16 && in->greenShift == 8 && in->blueShift == 0 && in->redMax == 255 &&
      in->greenMax == 255 && in->blueMax == 255)
    ComponentRows<IN, OUT, true>(red, green, blue, in, ip, op, bytesBetweenInputRows, width, height);
  else
    ComponentRows<IN, OUT, false>(red, green, blue, in, ip, op, bytesBetweenInputRows, width, height);
}

template <class IN, class OUT>
constexpr TranslateFn TransByTable = Dispatched<IN, OUT, PortableTable<IN, OUT>, TableRoutineFor>;
template <class IN, class OUT>
constexpr TranslateFn TransByComponents = Dispatched<IN, OUT, PortableComponents<IN, OUT>, ComponentRoutineFor>;

template <class OUT>
void BuildTrueColour(uint8_t **table, const PixelFormat *in, const PixelFormat *out) {
  FreeTranslateTable(table);
  // A single table is indexed by the whole input pixel: only 8- and 16-bit input are sensible.
  if (in->bitsPerPixel != 8 && in->bitsPerPixel != 16) return;
  const uint32_t entries = 1u << in->bitsPerPixel;
  OUT *t = static_cast<OUT *>(malloc(entries * sizeof(OUT)));
  if (!t) return;
  for (uint32_t i = 0; i < entries; i++) {
    uint32_t r = Scale((i >> in->redShift) & in->redMax, in->redMax, out->redMax);
    uint32_t g = Scale((i >> in->greenShift) & in->greenMax, in->greenMax, out->greenMax);
    uint32_t b = Scale((i >> in->blueShift) & in->blueMax, in->blueMax, out->blueMax);
    uint32_t v = (r << out->redShift) | (g << out->greenShift) | (b << out->blueShift);
    t[i] = StoreEntry<OUT>(v, in, out);
  }
  *table = reinterpret_cast<uint8_t *>(t);
}

template <class OUT>
OUT *BuildOneComponent(OUT *t, uint32_t inMax, uint32_t outMax, unsigned outShift, const PixelFormat *in,
                       const PixelFormat *out) {
  for (uint32_t v = 0; v <= inMax; v++) t[v] = StoreEntry<OUT>(Scale(v, inMax, outMax) << outShift, in, out);
  return t + inMax + 1;
}

template <class OUT>
void BuildComponents(uint8_t **table, const PixelFormat *in, const PixelFormat *out) {
  FreeTranslateTable(table);
  const size_t entries = (size_t)in->redMax + 1 + in->greenMax + 1 + in->blueMax + 1;
  OUT *t = static_cast<OUT *>(malloc(entries * sizeof(OUT)));
  if (!t) return;
  OUT *p = BuildOneComponent<OUT>(t, in->redMax, out->redMax, out->redShift, in, out);
  p = BuildOneComponent<OUT>(p, in->greenMax, out->greenMax, out->greenShift, in, out);
  BuildOneComponent<OUT>(p, in->blueMax, out->blueMax, out->blueShift, in, out);
  *table = reinterpret_cast<uint8_t *>(t);
}

}  // namespace

void TranslateCopy(const void *, const PixelFormat *, const PixelFormat *out, const uint8_t *ip, uint8_t *op,
                   int bytesBetweenInputRows, int width, int height) {
  const size_t rowBytes = (size_t)(out->bitsPerPixel / 8) * (size_t)width;
  if (height > 0 && (size_t)bytesBetweenInputRows == rowBytes) {
    // Rows that follow each other without a gap are one block.
    memcpy(op, ip, rowBytes * (size_t)height);
    return;
  }
  for (int y = 0; y < height; y++) {
    memcpy(op, ip, rowBytes);
    ip += bytesBetweenInputRows;
    op += rowBytes;
  }
}

const TranslateFn TranslateByTable[3][3] = {
    {TransByTable<uint8_t, uint8_t>, TransByTable<uint8_t, uint16_t>, TransByTable<uint8_t, uint32_t>},
    {TransByTable<uint16_t, uint8_t>, TransByTable<uint16_t, uint16_t>, TransByTable<uint16_t, uint32_t>},
    {TransByTable<uint32_t, uint8_t>, TransByTable<uint32_t, uint16_t>, TransByTable<uint32_t, uint32_t>},
};

const TranslateFn TranslateByComponents[3][3] = {
    {TransByComponents<uint8_t, uint8_t>, TransByComponents<uint8_t, uint16_t>,
     TransByComponents<uint8_t, uint32_t>},
    {TransByComponents<uint16_t, uint8_t>, TransByComponents<uint16_t, uint16_t>,
     TransByComponents<uint16_t, uint32_t>},
    {TransByComponents<uint32_t, uint8_t>, TransByComponents<uint32_t, uint16_t>,
     TransByComponents<uint32_t, uint32_t>},
};

const TableBuilderFn BuildTrueColourTable[3] = {BuildTrueColour<uint8_t>, BuildTrueColour<uint16_t>,
                                                BuildTrueColour<uint32_t>};
const TableBuilderFn BuildComponentTables[3] = {BuildComponents<uint8_t>, BuildComponents<uint16_t>,
                                                BuildComponents<uint32_t>};

namespace translate_detail {

bool TranslatePathSupported(TranslatePath path) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  switch (path) {
    case kPathPortable:
      return true;
    case kPathAvx512Vbmi:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    default:
      return false;
  }
#else
  return path == kPathPortable;
#endif
}

const char *TranslatePathName(TranslatePath path) {
  static const char *const names[kPathCount] = {"portable", "avx512vbmi"};
  return path >= 0 && path < kPathCount ? names[path] : "?";
}

TranslateFn TableRoutineFor(TranslatePath path, int in, int out) {
  static const TranslateFn portable[3][3] = {
      {PortableTable<uint8_t, uint8_t>, PortableTable<uint8_t, uint16_t>, PortableTable<uint8_t, uint32_t>},
      {PortableTable<uint16_t, uint8_t>, PortableTable<uint16_t, uint16_t>, PortableTable<uint16_t, uint32_t>},
      {PortableTable<uint32_t, uint8_t>, PortableTable<uint32_t, uint16_t>, PortableTable<uint32_t, uint32_t>},
  };
  if (in < 0 || in > 2 || out < 0 || out > 2) return nullptr;
  switch (path) {
    case kPathPortable:
      return portable[in][out];
    case kPathAvx512Vbmi:
      return TableRoutineAvx512Vbmi(in, out);
    default:
      return nullptr;
  }
}

TranslateFn ComponentRoutineFor(TranslatePath path, int in, int out) {
  static const TranslateFn portable[3][3] = {
      {PortableComponents<uint8_t, uint8_t>, PortableComponents<uint8_t, uint16_t>,
       PortableComponents<uint8_t, uint32_t>},
      {PortableComponents<uint16_t, uint8_t>, PortableComponents<uint16_t, uint16_t>,
       PortableComponents<uint16_t, uint32_t>},
      {PortableComponents<uint32_t, uint8_t>, PortableComponents<uint32_t, uint16_t>,
       PortableComponents<uint32_t, uint32_t>},
  };
  if (in < 0 || in > 2 || out < 0 || out > 2) return nullptr;
  switch (path) {
    case kPathPortable:
      return portable[in][out];
    case kPathAvx512Vbmi:
      return ComponentRoutineAvx512Vbmi(in, out);
    default:
      return nullptr;
  }
}

// Gathers (AVX2 and AVX-512) were measured too and lost to the portable loop for 8- and 16-bit input, so the
// VBMI path has no member for 16-bit input and it stays portable.
TranslateFn FastestRoutine(TranslateFn (*routineFor)(TranslatePath, int, int), int in, int out) {
  return TranslatePathSupported(kPathAvx512Vbmi) ? routineFor(kPathAvx512Vbmi, in, out) : nullptr;
}

}  // namespace translate_detail

void FreeTranslateTable(uint8_t **table) {
  if (*table) {
    free(*table);
    *table = nullptr;
  }
}
