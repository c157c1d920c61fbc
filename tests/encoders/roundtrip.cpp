// Round trips of one encoding for one pair of screen and client format over the test pictures.
#include "roundtrip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "wiredecode.h"

namespace {

const int W = 133, H = 85;

struct Picture {
  const char *name;
  void (*paint)(Screen &);
};
const Picture kPictures[] = {
    {"desktop", [](Screen &s) { PaintDesktop(s, 21); }},
    {"photo", [](Screen &s) { PaintPhoto(s, 22); }},
    {"noise", [](Screen &s) { PaintNoise(s, 23); }},
    {"fivecolours", [](Screen &s) { PaintFewColours(s, 5, 24); }},
    {"chess1", [](Screen &s) { PaintChess(s, 1); }},
    {"chess3", [](Screen &s) { PaintChess(s, 3); }},
};

const rfb::Rect kRects[] = {
    rfb::Rect(0, 0, W, H),              // the whole screen
    rfb::Rect(W - 1, 0, W, H),          // the right column
    rfb::Rect(0, H - 1, W, H),          // the bottom row
    rfb::Rect(3, 0, W - 2, 1),          // one row at the top
    rfb::Rect(W - 70, H - 66, W, H),    // the bottom-right corner
    rfb::Rect(17, 9, 17 + 70, 9 + 41),  // inside
    rfb::Rect(W - 1, H - 1, W, H),      // the last pixel
    rfb::Rect(0, 0, 1, 1),              // the first pixel
};

std::string RectText(const rfb::Rect &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

}  // namespace

// Decodes what the encoder writes for each rectangle in turn into one client frame and checks the pixels
// inside the rectangle against the reference and those outside against what was there before.
void RoundTrip(int encoding, const NamedFormat &local, const NamedFormat &client, const uint32_t *palette,
               std::set<int> *subencodings) {
  for (const Picture &picture : kPictures) {
    SCOPED_TRACE(std::string(local.name) + " -> " + client.name + ", " + picture.name);
    Screen s(local.format, W, H);
    picture.paint(s);
    const std::vector<uint8_t> expected = ReferenceFrame(s, palette, client.format);
    EncoderRig rig(encoding, s, client.format);
    ASSERT_TRUE(rig.formatsOk);
    WireDecoder d(client.format, W, H);
    const int bpp = client.format.bitsPerPixel / 8;
    for (const rfb::Rect &r : kRects) {
      SCOPED_TRACE(RectText(r));
      std::vector<uint8_t> before = d.frame;
      unsigned n = rig.Encode(r);
      ASSERT_GT(n, 0u);
      ASSERT_LE(n, rig.bound);
      ASSERT_TRUE(rig.GuardIntact());
      size_t first = d.rects.size();
      try {
        ASSERT_EQ(d.DecodeAll(rig.Data(), n), rig.count);
      } catch (const DecodeError &e) {
        FAIL() << e.what();
      }
      for (size_t k = first; k < d.rects.size(); k++) {
        const DecodedRect &dr = d.rects[k];
        ASSERT_TRUE(dr.encoding == encoding || dr.encoding == orvEncodingRaw) << dr.encoding;
      }
      if (subencodings && (encoding == orvEncodingZRLE || encoding == orvEncodingHextile))
        for (const DecodedTile &t : d.tiles) subencodings->insert(t.subencoding);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          size_t at = ((size_t)y * W + x) * bpp;
          bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          const uint8_t *want = inside ? &expected[at] : &before[at];
          if (memcmp(&d.frame[at], want, bpp) != 0) {
            FAIL() << "pixel " << x << "," << y << (inside ? " differs from the source" : " changed outside");
          }
        }
    }
  }
}
