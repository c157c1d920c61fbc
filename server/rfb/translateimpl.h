// Helpers shared by the table builders: entry storage in the client's byte order.
#ifndef TRANSLATEIMPL_H
#define TRANSLATEIMPL_H

#include <stdint.h>
#include <string.h>
#include "pixelformat.h"
#include "translate.h"

namespace translate_detail {

template <class OUT>
inline OUT Swap(OUT v);
template <>
inline uint8_t Swap<uint8_t>(uint8_t v) {
  return v;
}
template <>
inline uint16_t Swap<uint16_t>(uint16_t v) {
  return (uint16_t)((v >> 8) | (v << 8));
}
template <>
inline uint32_t Swap<uint32_t>(uint32_t v) {
  return __builtin_bswap32(v);
}

// Truncates a computed entry to OUT and swaps it when the output byte order differs from the input's;
// 8-bit entries are never swapped.
template <class OUT>
inline OUT StoreEntry(uint32_t value, const PixelFormat *in, const PixelFormat *out) {
  OUT v = (OUT)value;
  if (sizeof(OUT) > 1 && (out->bigEndian != 0) != (in->bigEndian != 0)) v = Swap<OUT>(v);
  return v;
}

// (v x outMax + inMax / 2) / inMax, truncating; inMax is never 0 for a format that passed the checks.
inline uint32_t Scale(uint32_t v, uint32_t inMax, uint32_t outMax) {
  if (inMax == 0) return 0;
  return (uint32_t)(((uint64_t)v * outMax + inMax / 2) / inMax);
}

// Ways of running the table and component routines. The portable one runs everywhere; the other needs the
// CPU features named and is chosen at run time (TranslatePathSupported).
enum TranslatePath {
  kPathPortable,    // plain C++
  kPathAvx512Vbmi,  // byte permutes over 256-entry tables held in registers (AVX-512 F, BW, VL and VBMI)
  kPathCount
};

bool TranslatePathSupported(TranslatePath path);
const char *TranslatePathName(TranslatePath path);
// The single-table routine [IN][OUT] (index 0, 1, 2 for 8, 16, 32 bits) of one path; null when the path has
// no such member. Call it only when the path is supported.
TranslateFn TableRoutineFor(TranslatePath path, int in, int out);
// The same for the component routines: the VBMI path has members for 32-bit input, fast for the usual 8-8-8
// layout (red 16, green 8, blue 0, maxima 255) and handing other layouts to the portable member.
TranslateFn ComponentRoutineFor(TranslatePath path, int in, int out);
// The routine faster than the portable one that the members of TranslateByTable (routineFor =
// TableRoutineFor) or TranslateByComponents use on this machine for large rectangles; null when none.
TranslateFn FastestRoutine(TranslateFn (*routineFor)(TranslatePath, int, int), int in, int out);

// [IN][OUT] members of the VBMI path (translate_avx512.cpp); null where it has none.
TranslateFn TableRoutineAvx512Vbmi(int in, int out);
TranslateFn ComponentRoutineAvx512Vbmi(int in, int out);

// Below this many pixels a call stays on the portable path: the vector routines first lay the tables out in
// registers, which small rectangles (hextile tiles) do not repay; 32 x 32 tiles already gain.
const long kVectorMinPixels = 1024;

}  // namespace translate_detail

#endif
