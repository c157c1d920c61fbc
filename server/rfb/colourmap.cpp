// Translation tables from the screen palette: the screen is asked for its real colours through a
// presentation space for the whole screen.
#include "colourmap.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <os2.h>

#include "orvlog.h"
#include "translateimpl.h"

using namespace translate_detail;

namespace {

// Fills colours (0x00RRGGBB) with up to 256 entries of the current screen palette; returns the count.
unsigned QueryScreenPalettePM(uint32_t colours[256]) {
  LONG count = 0;
  HPS hps = WinGetScreenPS(HWND_DESKTOP);
  LONG real[256];
  memset(real, 0, sizeof(real));
  count = GpiQueryRealColors(hps, 0, 0, 256, real);
  if (count < 0) count = 0;
  if (count > 256) count = 256;
  for (LONG i = 0; i < count; i++) colours[i] = (uint32_t)real[i] & 0x00FFFFFFu;
  orvlog.Print(9, "colourmaptable : got %u palette entries\n", (unsigned)count);
  WinReleasePS(hps);
  return (unsigned)count;
}

std::atomic<ScreenPaletteQuery> paletteQuery{nullptr};

unsigned QueryScreenPalette(uint32_t colours[256]) {
  memset(colours, 0, 256 * sizeof(uint32_t));
  ScreenPaletteQuery query = paletteQuery.load();
  if (!query) return QueryScreenPalettePM(colours);
  unsigned count = query(colours);
  if (count > 256) count = 256;
  orvlog.Print(9, "colourmaptable : got %u palette entries\n", count);
  return count;
}

template <class OUT>
void InitColourMap(uint8_t **table, const PixelFormat *in, const PixelFormat *out) {
  orvlog.Print(10, "colourmaptable : InitColourMapSingleTable called\n");
  FreeTranslateTable(table);
  // The palette has 256 entries, so only an 8-bit input can index it.
  OUT *t = in->bitsPerPixel == 8 ? static_cast<OUT *>(malloc(256 * sizeof(OUT))) : nullptr;
  if (!t) {
    orvlog.Print(0, "colourmaptable : failed to allocate translation table\n");
    return;
  }
  uint32_t colours[256];
  unsigned count = QueryScreenPalette(colours);
  for (unsigned i = count; i < 256; i++)
    colours[i] = ((i & 1) ? 0xFF0000u : 0) | ((i & 2) ? 0x00FF00u : 0) | ((i & 4) ? 0x0000FFu : 0);
  for (unsigned i = 0; i < 256; i++) {
    uint32_t r = (colours[i] >> 16) & 0xFF, g = (colours[i] >> 8) & 0xFF, b = colours[i] & 0xFF;
    uint32_t v = (((r * out->redMax + 127) / 255) << out->redShift) |
                 (((g * out->greenMax + 127) / 255) << out->greenShift) |
                 (((b * out->blueMax + 127) / 255) << out->blueShift);
    t[i] = StoreEntry<OUT>(v, in, out);
  }
  *table = reinterpret_cast<uint8_t *>(t);
  orvlog.Print(10, "colourmaptable : InitColourMapSingleTable done\n");
}

}  // namespace

void SetScreenPaletteQuery(ScreenPaletteQuery query) { paletteQuery = query; }

const TableBuilderFn InitColourMapSingleTable[3] = {InitColourMap<uint8_t>, InitColourMap<uint16_t>,
                                                    InitColourMap<uint32_t>};
