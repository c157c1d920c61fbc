// Translation tables built from the screen's palette (8-bit colour-map screens).
#ifndef COLOURMAP_H
#define COLOURMAP_H

#include "translate.h"

// [OUT]: single table of 2^(input bitsPerPixel) entries from the current screen palette; also used for the
// palette data sent to colour-map clients.
extern const TableBuilderFn InitColourMapSingleTable[3];

// Where the screen palette comes from: fills up to 256 colours (0x00RRGGBB) and returns the count. The
// default asks the screen through a presentation space; a replacement serves palette-less hosts and tests.
typedef unsigned (*ScreenPaletteQuery)(uint32_t colours[256]);
void SetScreenPaletteQuery(ScreenPaletteQuery query);  // null restores the default

#endif
