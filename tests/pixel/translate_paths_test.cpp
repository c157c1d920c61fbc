// The single-table and component routines on every path this CPU can run (and through the dispatching
// members of TranslateByTable and TranslateByComponents) against a plain per-pixel reference: widths 1 to 70,
// rows with and without a gap, input and output at offsets that misalign them, tables in both client byte
// orders and tables of random entries. Bytes after the converted rectangle must stay untouched.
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

PixelFormat ClientFormat(int bpp, bool big) {
  if (bpp == 8) return TrueColour(8, 8, big, 7, 7, 3, 5, 2, 0);
  if (bpp == 16) return TrueColour(16, 15, big, 31, 31, 31, 10, 5, 0);
  return TrueColour(32, 24, big, 255, 255, 255, 0, 8, 16);
}

enum Family { kSingleTable, kComponents };

// Local formats: 8-bit true colour (a builder then makes the 256-entry table), the usual 5-6-5, the usual
// 8-8-8 and, for the component routines, 8-8-8 with red and blue exchanged.
PixelFormat LocalFormat(int bpp, bool swapRedBlue = false) {
  if (bpp == 8) return BGR233;
  if (bpp == 16) return Local16();
  return swapRedBlue ? TrueColour(32, 24, false, 255, 255, 255, 0, 8, 16) : Local32();
}

// The tables for a pair of formats, and the bytes one input pixel value must become.
struct TableUnderTest {
  Family family;
  std::vector<uint8_t> entries;  // as stored: 2^inBpp entries, or red, green and blue tables
  PixelFormat in, out;
  bool random;

  TableUnderTest(Family f, const PixelFormat &local, int outBpp, TableKind kind, unsigned seed)
      : family(f), in(local), out(ClientFormat(outBpp, kind == kClientBigEndian)), random(kind == kRandomEntries) {
    const size_t n = outBpp / 8;
    const size_t count = f == kSingleTable ? ((size_t)1 << in.bitsPerPixel)
                                           : (size_t)in.redMax + 1 + in.greenMax + 1 + in.blueMax + 1;
    if (random) {
      std::mt19937 rng(seed);
      entries.resize(count * n);
      for (auto &b : entries) b = (uint8_t)rng();
      return;
    }
    uint8_t *t = nullptr;
    (f == kSingleTable ? BuildTrueColourTable : BuildComponentTables)[TranslateIndex(outBpp)](&t, &in, &out);
    if (t) entries.assign(t, t + count * n);
    FreeTranslateTable(&t);
  }

  uint32_t Entry(size_t i) const {
    uint32_t v = 0;
    memcpy(&v, &entries[i * (out.bitsPerPixel / 8)], out.bitsPerPixel / 8);  // host order, as the routines
    return v;
  }

  void Expected(uint32_t pixel, uint8_t *dest) const {
    const size_t n = out.bitsPerPixel / 8;
    if (!random) {
      WritePixel(dest, Convert(pixel, in, out), out);
    } else if (family == kSingleTable) {
      memcpy(dest, &entries[pixel * n], n);
    } else {
      const size_t g0 = in.redMax + 1u, b0 = g0 + in.greenMax + 1u;
      const uint32_t v = Entry((pixel >> in.redShift) & in.redMax) |
                         Entry(g0 + ((pixel >> in.greenShift) & in.greenMax)) |
                         Entry(b0 + ((pixel >> in.blueShift) & in.blueMax));
      memcpy(dest, &v, n);
    }
  }
};

struct Routine {
  std::string name;
  TranslateFn fn;
};

// Every path this machine supports, then the member the encoder would pick.
std::vector<Routine> RoutinesFor(Family f, int in, int out) {
  std::vector<Routine> r;
  for (int p = 0; p < kPathCount; p++) {
    const TranslatePath path = (TranslatePath)p;
    const TranslateFn fn = f == kSingleTable ? TableRoutineFor(path, in, out) : ComponentRoutineFor(path, in, out);
    if (TranslatePathSupported(path) && fn) r.push_back({TranslatePathName(path), fn});
  }
  r.push_back({"dispatch", (f == kSingleTable ? TranslateByTable : TranslateByComponents)[in][out]});
  return r;
}

// Which local formats each family is run with.
struct LocalCase {
  Family family;
  PixelFormat format;
  const char *name;
};
const LocalCase kLocals[] = {
    {kSingleTable, LocalFormat(8), "table 8"},
    {kSingleTable, LocalFormat(16), "table 16"},
    {kComponents, LocalFormat(32), "components 8-8-8"},
    {kComponents, LocalFormat(32, true), "components blue-green-red"},
};

}  // namespace

TEST(TranslatePaths, EveryPathMatchesPerPixelReference) {
  const int height = 31;  // the dispatching members take the vector path from width 34
  const uint8_t untouched = 0xA5;
  for (const LocalCase &local : kLocals) {
    const int inBpp = local.format.bitsPerPixel;
    for (int outBpp : {8, 16, 32}) {
      for (TableKind kind : {kClientLittleEndian, kClientBigEndian, kRandomEntries}) {
        const TableUnderTest table(local.family, local.format, outBpp, kind,
                                   (unsigned)(inBpp * 100 + outBpp + kind));
        ASSERT_FALSE(table.entries.empty());
        const int ib = inBpp / 8, ob = outBpp / 8;
        for (const Routine &routine : RoutinesFor(local.family, TranslateIndex(inBpp), TranslateIndex(outBpp))) {
          for (int width = 1; width <= 70; width++) {
            SCOPED_TRACE(routine.name + " " + local.name + " -> " + std::to_string(outBpp) + " kind " +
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
