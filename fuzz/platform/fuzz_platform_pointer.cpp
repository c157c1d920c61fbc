// libFuzzer target for the pointer-file reader: pointer and icon files, alone or in a bitmap array, in
// both header forms, as WinLoadPointer and WinCreatePointerFromData read them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gpicore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  pmgpi::Pointer p;
  if (!pmgpi::ReadPointerFile(data, static_cast<ULONG>(size), &p)) return 0;
  // What the reader accepts must be a shape the pointer code can draw without further checks.
  size_t n = static_cast<size_t>(p.cx) * static_cast<size_t>(p.cy);
  if (p.cx < 1 || p.cy < 1 || p.cx > 256 || p.cy > 256) abort();
  if (p.andMask.size() != n || p.xorMask.size() != n) abort();
  if (p.hasColor && p.color.size() != n) abort();
  if (p.xHot < 0 || p.xHot >= p.cx || p.yHot < 0 || p.yHot >= p.cy) abort();
  return 0;
}
