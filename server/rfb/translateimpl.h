// Helpers shared by the table builders: entry storage in the client's byte order.
#ifndef TRANSLATEIMPL_H
#define TRANSLATEIMPL_H

#include <stdint.h>
#include <string.h>
#include "pixelformat.h"

namespace translate_detail {

template <class OUT> inline OUT Swap(OUT v);
template <> inline uint8_t Swap<uint8_t>(uint8_t v) { return v; }
template <> inline uint16_t Swap<uint16_t>(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
template <> inline uint32_t Swap<uint32_t>(uint32_t v) { return __builtin_bswap32(v); }

// Truncates a computed entry to OUT and swaps it when the output byte order differs from the input's;
// 8-bit entries are never swapped.
template <class OUT> inline OUT StoreEntry(uint32_t value, const PixelFormat *in, const PixelFormat *out) {
  OUT v = (OUT)value;
  if (sizeof(OUT) > 1 && (out->bigEndian != 0) != (in->bigEndian != 0)) v = Swap<OUT>(v);
  return v;
}

// (v x outMax + inMax / 2) / inMax, truncating; inMax is never 0 for a format that passed the checks.
inline uint32_t Scale(uint32_t v, uint32_t inMax, uint32_t outMax) {
  if (inMax == 0) return 0;
  return (uint32_t)(((uint64_t)v * outMax + inMax / 2) / inMax);
}

}  // namespace translate_detail

#endif
