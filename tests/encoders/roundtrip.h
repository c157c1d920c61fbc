// Encodes rectangles across the screen, along its edges and of one pixel, for each test picture, and checks
// that the decoded client frame matches the independent conversion of the screen, and that nothing outside
// the rectangle changed. palette is the screen palette the client should see (8-bit colour-map screens).
#ifndef TESTS_ENCODERS_ROUNDTRIP_H
#define TESTS_ENCODERS_ROUNDTRIP_H

#include <stdint.h>

#include <set>

#include "refpixels.h"

// subencodings, when given, collects the Hextile masks or ZRLE subencodings of the tiles seen.
void RoundTrip(int encoding, const NamedFormat &local, const NamedFormat &client, const uint32_t *palette,
               std::set<int> *subencodings);

#endif
