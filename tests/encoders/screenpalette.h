// A known screen palette for the 8-bit colour-map screens of the tests: 200 reported colours, the rest left
// to the fallback colours. The colour-map translation is pointed at it while a test runs.
#ifndef TESTS_ENCODERS_SCREENPALETTE_H
#define TESTS_ENCODERS_SCREENPALETTE_H

#include <stdint.h>

#include "colourmap.h"
#include "refpixels.h"

inline unsigned TestScreenPalette(uint32_t colours[256]) {
  for (unsigned i = 0; i < 256; i++) colours[i] = i < 200 ? (i * 0x9E3779B1u >> 8) & 0xFFFFFF : 0;
  return 200;
}

// Installs the test palette for the life of the object and gives the palette a client should see.
class TestPaletteScope {
public:
  TestPaletteScope() {
    SetScreenPaletteQuery(TestScreenPalette);
    uint32_t reported[256];
    unsigned n = TestScreenPalette(reported);
    ReferencePalette(reported, n, palette);
  }
  ~TestPaletteScope() { SetScreenPaletteQuery(nullptr); }
  uint32_t palette[256];
};

#endif
