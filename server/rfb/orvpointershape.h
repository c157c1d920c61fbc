// The pointer as the clients see it: its image in the screen's pixel format with a mask, where it is, and
// the two ways a client gets it: drawn into its picture, or sent as a rich-cursor rectangle that the
// client draws itself.
#ifndef ORVPOINTERSHAPE_H
#define ORVPOINTERSHAPE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pixelformat.h"
#include "rfbrect.h"

class orvEncoder;

struct orvPointerState {
  // Image: width x height pixels of the local format, rows top-down, packed. Pixels outside the mask are 0.
  int width = 0, height = 0;
  // Hot spot, from the image's top-left corner.
  int hotX = 0, hotY = 0;
  std::vector<uint8_t> pixels;
  // ((width + 7) / 8) bytes a row, most significant bit first: 1 = part of the pointer.
  std::vector<uint8_t> mask;
  // Same layout: 1 = the pixel inverts what lies below it (drawn pictures only; a client-drawn pointer
  // shows such pixels in the colour of pixels).
  std::vector<uint8_t> invert;
  // Changes with every new shape (never 0, so 0 can mean "nothing sent yet").
  unsigned serial = 1;
  // The pointer position (RFB coordinates) and the picture's top-left corner of the image.
  rfb::Point position;
  rfb::Point origin;

  bool Hidden() const { return width <= 0 || height <= 0; }
  bool Masked(int x, int y) const { return (mask[(size_t)y * RowBytes() + x / 8] >> (7 - x % 8)) & 1; }
  bool Inverted(int x, int y) const { return (invert[(size_t)y * RowBytes() + x / 8] >> (7 - x % 8)) & 1; }
  int RowBytes() const { return (width + 7) / 8; }
  // Where the image lies in the picture (unclipped).
  rfb::Rect Area() const { return rfb::Rect(origin.x, origin.y, origin.x + width, origin.y + height); }
};

// Draws the pointer into a picture of the local format (rows of bytesPerRow bytes), only inside clip.
void orvDrawPointer(const orvPointerState &pointer, const PixelFormat &local, uint8_t *picture, int bytesPerRow,
                    const rfb::Rect &clip);

// Appends the rich-cursor rectangle (encoding -239) for the pointer, its pixels converted by the client's
// encoder: the header (x, y = hot spot, w x h), w x h client pixels, then the mask. A hidden pointer is a
// rectangle of 0 x 0. False when the encoder cannot convert.
bool orvAppendRichCursor(const orvPointerState &pointer, orvEncoder &encoder, std::vector<uint8_t> &out);

// Appends a pseudo-rectangle without data: the 12-byte header alone.
void orvAppendPseudoRect(std::vector<uint8_t> &out, int x, int y, int width, int height, int32_t encoding);

#endif
