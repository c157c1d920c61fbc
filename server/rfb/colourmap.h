// Translation tables built from the screen's palette (8-bit colour-map screens).
#ifndef COLOURMAP_H
#define COLOURMAP_H

#include "translate.h"

// [OUT]: single table of 2^(input bitsPerPixel) entries from the current screen palette; also used for the
// palette data sent to colour-map clients.
extern const TableBuilderFn InitColourMapSingleTable[3];

#endif
