// Pixel translation between the local screen format and a client's format: the routine families and the
// table builders. Every routine reads input units in host order and writes output units as they are stored in
// the table (tables hold entries already in the client's byte order).
#ifndef TRANSLATE_H
#define TRANSLATE_H

#include "pixelformat.h"

// (table, input format, output format, input position, output position, bytes between input rows, width, height)
typedef void (*TranslateFn)(const void *table, const PixelFormat *in, const PixelFormat *out, const uint8_t *inPos,
                            uint8_t *outPos, int bytesBetweenInputRows, int width, int height);

// (address of the table pointer, input format, output format); each frees an existing table first and leaves
// the pointer null when it cannot allocate.
typedef void (*TableBuilderFn)(uint8_t **table, const PixelFormat *in, const PixelFormat *out);

// Index of a member: 0, 1, 2 for 8, 16, 32 bits (bitsPerPixel / 16).
inline int TranslateIndex(int bitsPerPixel) { return bitsPerPixel / 16; }

// Byte copy of (output bitsPerPixel / 8 x width) bytes per row.
void TranslateCopy(const void *table, const PixelFormat *in, const PixelFormat *out, const uint8_t *inPos,
                   uint8_t *outPos, int bytesBetweenInputRows, int width, int height);

// [IN][OUT]: out = table[in].
extern const TranslateFn TranslateByTable[3][3];
// [IN][OUT]: out = red[(in >> rs) & rm] | green[(in >> gs) & gm] | blue[(in >> bs) & bm].
extern const TranslateFn TranslateByComponents[3][3];

// [OUT]: single table of 2^(input bitsPerPixel) entries (16-bit true-colour input).
extern const TableBuilderFn BuildTrueColourTable[3];
// [OUT]: red, green and blue tables of (max + 1) entries each, in one block.
extern const TableBuilderFn BuildComponentTables[3];

// Frees a table made by any builder.
void FreeTranslateTable(uint8_t **table);

#endif
