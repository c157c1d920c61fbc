// The single-table routines on every path this CPU can run (and through the dispatching members of
// TranslateByTable) against a plain per-pixel reference: widths 1 to 70, rows with and without a gap, input
// and output at offsets that misalign them, tables in both client byte orders and tables of random entries.
// Bytes after the converted rectangle must stay untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "pixelref.h"
#include "translate.h"
#include "translateimpl.h"

using namespace pixelref;
using namespace translate_detail;

namespace {

enum TableKind { kClientLittleEndian, kClientBigEndian, kRandomEntries };

// 8-bit true colour local pixels (so that a builder makes the 256-entry table) or the usual 5-6-5.
PixelFormat LocalFormat(int bpp) { return bpp == 8 ? BGR233 : Local16(); }

PixelFormat ClientFormat(int bpp, bool big) {
  if (bpp == 8) return TrueColour(8, 8, big, 7, 7, 3, 5, 2, 0);
  if (bpp == 16) return TrueColour(16, 15, big, 31, 31, 31, 10, 5, 0);
  return TrueColour(32, 24, big, 255, 255, 255, 0, 8, 16);
}

// A table for the pair, and the bytes one input pixel value must become.
struct TableUnderTest {
  std::vector<uint8_t> entries;  // 2^inBpp entries of outBpp / 8 bytes, as stored
  PixelFormat in, out;
  bool random;

  TableUnderTest(int inBpp, int outBpp, TableKind kind, unsigned seed)
      : in(LocalFormat(inBpp)), out(ClientFormat(outBpp, kind == kClientBigEndian)), random(kind == kRandomEntries) {
    const size_t size = ((size_t)1 << inBpp) * (outBpp / 8);
    if (random) {
      std::mt19937 rng(seed);
      entries.resize(size);
      for (auto &b : entries) b = (uint8_t)rng();
      return;
    }
    uint8_t *t = nullptr;
    BuildTrueColourTable[TranslateIndex(outBpp)](&t, &in, &out);
    if (t) entries.assign(t, t + size);
    FreeTranslateTable(&t);
  }

  void Expected(uint32_t pixel, uint8_t *dest) const {
    const size_t n = out.bitsPerPixel / 8;
    if (random)
      memcpy(dest, &entries[pixel * n], n);
    else
      WritePixel(dest, Convert(pixel, in, out), out);
  }
};

struct Routine {
  std::string name;
  TranslateFn fn;
};

// Every path this machine supports, then the member the encoder would pick.
std::vector<Routine> RoutinesFor(int in, int out) {
  std::vector<Routine> r;
  for (int p = 0; p < kPathCount; p++) {
    const TranslatePath path = (TranslatePath)p;
    if (TranslatePathSupported(path) && TableRoutineFor(path, in, out))
      r.push_back({TranslatePathName(path), TableRoutineFor(path, in, out)});
  }
  r.push_back({"dispatch", TranslateByTable[in][out]});
  return r;
}

}  // namespace

TEST(TranslateByTablePaths, EveryPathMatchesPerPixelReference) {
  const int height = 17;  // with widths from 61 the dispatching members take the vector path
  const uint8_t untouched = 0xA5;
  for (int inBpp : {8, 16}) {
    for (int outBpp : {8, 16, 32}) {
      for (TableKind kind : {kClientLittleEndian, kClientBigEndian, kRandomEntries}) {
        const TableUnderTest table(inBpp, outBpp, kind, (unsigned)(inBpp * 100 + outBpp + kind));
        ASSERT_FALSE(table.entries.empty());
        const int ib = inBpp / 8, ob = outBpp / 8;
        for (const Routine &routine : RoutinesFor(TranslateIndex(inBpp), TranslateIndex(outBpp))) {
          for (int width = 1; width <= 70; width++) {
            SCOPED_TRACE(routine.name + " " + std::to_string(inBpp) + "->" + std::to_string(outBpp) + " table " +
                         std::to_string(kind) + " width " + std::to_string(width));
            // Rows with a gap of 0 to 2 pixels; both buffers start at odd byte offsets.
            const int strideUnits = width + width % 3;
            const size_t inOffset = (size_t)(width * 11) % 64, outOffset = (size_t)(width * 5) % 64;
            std::mt19937 rng((unsigned)(width * 7919 + inBpp + outBpp));
            std::vector<uint8_t> src(inOffset + (size_t)strideUnits * ib * height + 64);
            for (auto &b : src) b = (uint8_t)rng();
            const size_t outBytes = (size_t)width * height * ob;
            std::vector<uint8_t> got(outOffset + outBytes + 64, untouched), want(got);

            for (int y = 0; y < height; y++)
              for (int x = 0; x < width; x++) {
                const uint8_t *row = &src[inOffset + (size_t)y * strideUnits * ib];
                table.Expected(ReadHost(row, x, inBpp), &want[outOffset + ((size_t)y * width + x) * ob]);
              }
            routine.fn(table.entries.data(), &table.in, &table.out, &src[inOffset], &got[outOffset],
                       strideUnits * ib, width, height);

            if (got != want) {
              size_t i = 0;
              while (got[i] == want[i]) i++;
              const long px = ((long)i - (long)outOffset) / ob;
              FAIL() << "first wrong byte " << i << " (pixel " << px << ", row " << px / width << ", column "
                     << px % width << "): got " << (int)got[i] << ", want " << (int)want[i];
            }
          }
        }
      }
    }
  }
}
