// Tight encoding.
#include "orvencodetight.h"

#include <string.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "orvlog.h"
#include "rfbrect.h"
#include "rfbwire.h"

namespace {

const int kHashSlots = 1024;  // open addressing for up to 256 colours
const unsigned kMaxPalette = 256;
const size_t kMinDeflate = 12;    // shorter filtered data goes out as it is
const int kJpegMinPixels = 1024;  // below this the JPEG headers outweigh what it saves
// Areas of one colour are looked for from blocks of kSolidBlock x kSolidBlock, in rectangles of at least
// kMinPlanArea pixels. One of at least kMinSolidArea pixels and kMinSolidSide on each side goes out as a
// fill of its own: a smaller one costs less inside its tiles than the rectangles cut around it.
const int kSolidBlock = 16;
const int kMinPlanArea = 16384;
const int kMinSolidArea = 16384;
const int kMinSolidSide = 64;
// The widest rectangle a client takes.
const int kMaxWidth = 2048;

// Stream of each kind of data, so that like data share a dictionary.
enum { streamCopy = 0, streamMono = 1, streamIndexed = 2, streamGradient = 3 };
enum { filterCopy = 0, filterPalette = 1, filterGradient = 2 };
enum { typeFill = 8, typeJpeg = 9 };

const int kJpegQuality[10] = {15, 29, 41, 42, 62, 77, 79, 86, 92, 100};

inline unsigned HashSlot(uint32_t p) { return (p * 2654435761u) >> 22; }

// Worst case of the deflated form of n bytes through a stream that ends each rectangle with a sync flush.
size_t DeflateBound(size_t n) { return n + n / 64 + 64; }

// Compact length: 7 bits per byte, the top bit saying another byte follows; the third byte holds 8 bits.
unsigned PutCompactLength(uint8_t *d, size_t length) {
  d[0] = (uint8_t)(length & 0x7F);
  if (length < 0x80) return 1;
  d[0] |= 0x80;
  d[1] = (uint8_t)((length >> 7) & 0x7F);
  if (length < 0x4000) return 2;
  d[1] |= 0x80;
  d[2] = (uint8_t)(length >> 14);
  return 3;
}

// Worst case of one tile: header, control byte, filter byte, palette, length and the deflated pixels.
uint64_t TileBound(unsigned w, unsigned h, unsigned bytesPerPixel) {
  return orvRectHeaderSize + 3 + 4 * kMaxPalette + 3 + DeflateBound((size_t)w * h * bytesPerPixel);
}

// Worst case of rect cut into tiles.
uint64_t TilesBound(const rfb::Rect &rect, unsigned bytesPerPixel) {
  uint64_t total = 0;
  for (int y = rect.top; y < rect.bottom; y += orvEncodeTight::kMaxTile)
    for (int x = rect.left; x < rect.right; x += orvEncodeTight::kMaxTile) {
      const unsigned w = (unsigned)std::min(rect.right - x, (int)orvEncodeTight::kMaxTile);
      const unsigned h = (unsigned)std::min(rect.bottom - y, (int)orvEncodeTight::kMaxTile);
      total += TileBound(w, h, bytesPerPixel);
    }
  return total;
}

int Clamp(int v, int max) { return v < 0 ? 0 : v > max ? max : v; }

}  // namespace

orvEncodeTight::orvEncodeTight()
    : m_quality(kNoJpeg),
      m_compression(6),
      m_resetPending(0x0F),
      m_streams(),
      m_streamLevel(),
      m_streamStrategy(),
      m_indexStrategy(Z_RLE),
      m_tj(nullptr),
      m_hashKey(new uint32_t[kHashSlots]),
      m_hashIndex(new int16_t[kHashSlots]) {
  m_colours.reserve(kMaxPalette + 1);
}

orvEncodeTight::~orvEncodeTight() {
  for (z_stream_s *&zs : m_streams) {
    if (zs) deflateEnd(zs);
    delete zs;
    zs = nullptr;
  }
  if (m_tj) tjDestroy(m_tj);
}

void orvEncodeTight::SetOptions(int quality, int compression) {
  m_quality = quality >= 0 && quality <= 9 ? quality : kNoJpeg;
  if (compression < 0 || compression > 9) compression = 6;
  if (compression != m_compression) m_resetPending = 0x0F;
  m_compression = compression;
}

unsigned orvEncodeTight::RectCount(const rfb::Rect &rect) {
  if (rect.is_empty()) return 0;
  const unsigned across = ((unsigned)rect.width() + kMaxTile - 1) / kMaxTile;
  const unsigned down = ((unsigned)rect.height() + kMaxTile - 1) / kMaxTile;
  return across * down;
}

unsigned orvEncodeTight::RectCountOn(const uint8_t *source, const rfb::Rect &rect) {
  const std::array<int, 4> key = {rect.left, rect.top, rect.right, rect.bottom};
  m_plans.erase(key);
  if (rect.is_empty()) return 0;
  std::vector<Part> parts;
  try {
    Plan(source, rect, parts);
    if (parts.size() == 1 && !parts[0].solid) return RectCount(rect);
    // A plan is taken when it needs no more rectangles than plain tiles: each rectangle brings its own
    // header, palette or JPEG tables, and cut photo or text costs more than the fills save. And the
    // client buffer is sized for plain tiles: a plan that could need more room is not taken either.
    const unsigned bpp = m_transformat.bitsPerPixel / 8 ? m_transformat.bitsPerPixel / 8 : 4;
    uint64_t bound = 0;
    unsigned count = 0;
    for (const Part &p : parts) {
      const unsigned fills = ((unsigned)p.rect.width() + kMaxWidth - 1) / kMaxWidth;
      count += p.solid ? fills : RectCount(p.rect);
      bound += p.solid ? fills * (orvRectHeaderSize + 1 + 4) : TilesBound(p.rect, bpp);
    }
    if (count > RectCount(rect) || bound > TilesBound(rect, bpp)) return RectCount(rect);
    m_plans[key] = std::move(parts);
    return count;
  } catch (const std::bad_alloc &) {
    return RectCount(rect);
  }
}

// True when every pixel of [x0, x1) x [y0, y1) of source has the local pixel value at colour.
bool orvEncodeTight::SolidArea(const uint8_t *source, int x0, int y0, int x1, int y1, const uint8_t *colour) const {
  const size_t bpp = m_localformat.bitsPerPixel / 8;
  if (bpp == 4) {
    uint32_t c;
    memcpy(&c, colour, 4);
    for (int y = y0; y < y1; y++) {
      const uint8_t *p = source + (size_t)y * m_bytesPerRow + (size_t)x0 * 4;
      uint32_t differ = 0;
      for (int x = x0; x < x1; x++, p += 4) {
        uint32_t v;
        memcpy(&v, p, 4);
        differ |= v ^ c;
      }
      if (differ) return false;
    }
    return true;
  }
  for (int y = y0; y < y1; y++) {
    const uint8_t *p = source + (size_t)y * m_bytesPerRow + (size_t)x0 * bpp;
    for (int x = x0; x < x1; x++, p += bpp)
      if (memcmp(p, colour, bpp) != 0) return false;
  }
  return true;
}

// The first block of one colour, in rows from the top, grows to the largest area it can by whole blocks to
// the right and down, then by single columns and rows on every side. Big enough, it becomes a part; the
// bands above and below it and the pieces beside it are planned in turn.
void orvEncodeTight::Plan(const uint8_t *source, const rfb::Rect &rect, std::vector<Part> &parts) const {
  if (rect.is_empty()) return;
  const int b = kSolidBlock;
  if (rect.area() >= kMinPlanArea && rect.width() >= b && rect.height() >= b) {
    const size_t bpp = m_localformat.bitsPerPixel / 8;
    // Areas found too small: a block inside one would only grow the same area again.
    std::vector<rfb::Rect> rejected;
    for (int by = rect.top; by + b <= rect.bottom; by += b)
      for (int bx = rect.left; bx + b <= rect.right; bx += b) {
        const rfb::Rect block(bx, by, bx + b, by + b);
        bool seen = false;
        for (const rfb::Rect &r : rejected) seen = seen || block.enclosed_by(r);
        if (seen) continue;
        const uint8_t *c = source + (size_t)by * m_bytesPerRow + (size_t)bx * bpp;
        if (!SolidArea(source, bx, by, bx + b, by + b, c)) continue;
        int x0 = bx, y0 = by, x1 = bx + b, y1 = by + b;
        while (x1 + b <= rect.right && SolidArea(source, x1, by, x1 + b, by + b, c)) x1 += b;
        const int blocksEnd = x1;
        while (y1 + b <= rect.bottom && SolidArea(source, x0, y1, x1, y1 + b, c)) y1 += b;
        while (x1 < rect.right && SolidArea(source, x1, y0, x1 + 1, y1, c)) x1++;
        while (y1 < rect.bottom && SolidArea(source, x0, y1, x1, y1 + 1, c)) y1++;
        while (x0 > rect.left && SolidArea(source, x0 - 1, y0, x0, y1, c)) x0--;
        while (y0 > rect.top && SolidArea(source, x0, y0 - 1, x1, y0, c)) y0--;
        if ((x1 - x0) * (y1 - y0) < kMinSolidArea || x1 - x0 < kMinSolidSide || y1 - y0 < kMinSolidSide) {
          rejected.push_back(rfb::Rect(x0, y0, x1, y1));
          bx = blocksEnd - b;
          continue;
        }
        Plan(source, rfb::Rect(rect.left, rect.top, rect.right, y0), parts);
        Plan(source, rfb::Rect(rect.left, y0, x0, y1), parts);
        parts.push_back({rfb::Rect(x0, y0, x1, y1), true});
        Plan(source, rfb::Rect(x1, y0, rect.right, y1), parts);
        Plan(source, rfb::Rect(rect.left, y1, rect.right, rect.bottom), parts);
        return;
      }
  }
  parts.push_back({rect, false});
}

unsigned orvEncodeTight::OutputBufferSize(unsigned width, unsigned height) {
  const unsigned bpp = m_transformat.bitsPerPixel / 8 ? m_transformat.bitsPerPixel / 8 : 4;
  uint64_t total = 0;
  for (unsigned y = 0; y < height; y += kMaxTile)
    for (unsigned x = 0; x < width; x += kMaxTile) {
      const unsigned w = width - x < (unsigned)kMaxTile ? width - x : (unsigned)kMaxTile;
      const unsigned h = height - y < (unsigned)kMaxTile ? height - y : (unsigned)kMaxTile;
      total += TileBound(w, h, bpp);
    }
  if (total == 0) total = orvRectHeaderSize;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : (unsigned)total;
}

unsigned orvEncodeTight::EncodeRect(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  const int bpp = m_transformat.bitsPerPixel;
  std::vector<Part> parts;
  auto planned = m_plans.find({rect.left, rect.top, rect.right, rect.bottom});
  if (planned != m_plans.end()) {
    parts.swap(planned->second);
    m_plans.erase(planned);
  }
  if ((bpp != 8 && bpp != 16 && bpp != 32) || rect.is_empty()) return 0;
  try {
    m_tile.resize((size_t)kMaxTile * kMaxTile * 4);
    m_filtered.resize((size_t)kMaxTile * kMaxTile * 4);
    m_deflated.resize(DeflateBound((size_t)kMaxTile * kMaxTile * 4));
  } catch (const std::bad_alloc &) {
    orvlog.Print(0, "orvencodetight : out of memory\n");
    return 0;
  }
  if (parts.empty()) return EncodeTiles(source, dest, rect);
  unsigned written = 0;
  for (const Part &p : parts) {
    const unsigned n =
        p.solid ? EncodeSolid(source, dest + written, p.rect) : EncodeTiles(source, dest + written, p.rect);
    if (n == 0) return 0;
    written += n;
  }
  return written;
}

// A planned area of one colour as fills at most kMaxWidth wide. The pixels must still be the ones it was
// planned on: a changed area fails the rectangle rather than send a colour that is not there.
unsigned orvEncodeTight::EncodeSolid(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  const size_t bpp = m_localformat.bitsPerPixel / 8;
  const uint8_t *colour = source + (size_t)rect.top * m_bytesPerRow + (size_t)rect.left * bpp;
  if (!SolidArea(source, rect.left, rect.top, rect.right, rect.bottom, colour)) {
    orvlog.Print(0, "orvencodetight : pixels changed between counting and encoding\n");
    return 0;
  }
  ConvertRect(source, m_tile.data(), rfb::Rect(rect.left, rect.top, rect.left + 1, rect.top + 1));
  unsigned written = 0;
  for (int x = rect.left; x < rect.right; x += kMaxWidth) {
    const int w = rect.right - x < kMaxWidth ? rect.right - x : kMaxWidth;
    orvWriteRectHeader(dest + written, x, rect.top, w, rect.height(), rfbwire::encTight);
    written += orvRectHeaderSize + WriteFill(dest + written + orvRectHeaderSize);
  }
  return written;
}

unsigned orvEncodeTight::EncodeTiles(const uint8_t *source, uint8_t *dest, const rfb::Rect &rect) {
  unsigned written = 0;
  for (int y = rect.top; y < rect.bottom; y += kMaxTile) {
    const int h = rect.bottom - y < kMaxTile ? rect.bottom - y : kMaxTile;
    for (int x = rect.left; x < rect.right; x += kMaxTile) {
      const int w = rect.right - x < kMaxTile ? rect.right - x : kMaxTile;
      const rfb::Rect tile(x, y, x + w, y + h);
      ConvertRect(source, m_tile.data(), tile);
      const unsigned n = EncodeTile(dest + written, tile);
      if (n == 0) return 0;
      written += n;
    }
  }
  return written;
}

unsigned orvEncodeTight::TPixelBytes() const {
  const PixelFormat &f = m_transformat;
  if (f.bitsPerPixel == 32 && f.trueColour && f.depth == 24 && f.redMax == 255 && f.greenMax == 255 &&
      f.blueMax == 255)
    return 3;
  return f.bitsPerPixel / 8;
}

// The i-th client pixel as its bytes read in the machine's order: equal pixels give equal values.
uint32_t orvEncodeTight::PixelAt(int i) const {
  const unsigned bpp = m_transformat.bitsPerPixel / 8;
  const uint8_t *p = m_tile.data() + (size_t)i * bpp;
  if (bpp == 1) return p[0];
  if (bpp == 2) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

namespace {

// The pixel value in the client's own byte order, from the bytes as stored.
uint32_t LogicalValue(const PixelFormat &f, uint32_t stored) {
  uint8_t b[4];
  memcpy(b, &stored, 4);
  if (f.bitsPerPixel == 16) return f.bigEndian ? (uint32_t)(b[0] << 8 | b[1]) : (uint32_t)(b[1] << 8 | b[0]);
  if (f.bitsPerPixel == 32)
    return f.bigEndian ? (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]
                       : (uint32_t)b[3] << 24 | (uint32_t)b[2] << 16 | (uint32_t)b[1] << 8 | b[0];
  return b[0];
}

// Writes a logical pixel value in the client's byte order.
void PutPixel(const PixelFormat &f, uint8_t *d, uint32_t v) {
  if (f.bitsPerPixel == 8) {
    d[0] = (uint8_t)v;
  } else if (f.bitsPerPixel == 16) {
    if (f.bigEndian)
      rfbwire::Put16(d, v);
    else {
      d[0] = (uint8_t)v;
      d[1] = (uint8_t)(v >> 8);
    }
  } else if (f.bigEndian) {
    rfbwire::Put32(d, v);
  } else {
    for (int k = 0; k < 4; k++) d[k] = (uint8_t)(v >> (8 * k));
  }
}

}  // namespace

void orvEncodeTight::PutTPixel(uint8_t *d, uint32_t stored) const {
  const PixelFormat &f = m_transformat;
  if (TPixelBytes() == 3) {
    const uint32_t v = LogicalValue(f, stored);
    d[0] = (uint8_t)(v >> f.redShift);
    d[1] = (uint8_t)(v >> f.greenShift);
    d[2] = (uint8_t)(v >> f.blueShift);
  } else {
    memcpy(d, &stored, f.bitsPerPixel / 8);
  }
}

// Distinct colours of the tile's n pixels, stopping once there are more than limit; the first ones go to
// m_colours in the order met, indexed through the hash table.
unsigned orvEncodeTight::CountColours(int n, unsigned limit) {
  m_colours.clear();
  memset(m_hashIndex.get(), 0xFF, sizeof(int16_t) * kHashSlots);
  uint32_t last = 0;
  for (int i = 0; i < n; i++) {
    const uint32_t p = PixelAt(i);
    if (i > 0 && p == last) continue;
    last = p;
    unsigned s = HashSlot(p);
    while (m_hashIndex[s] >= 0 && m_hashKey[s] != p) s = (s + 1) & (kHashSlots - 1);
    if (m_hashIndex[s] >= 0) continue;
    if (m_colours.size() >= limit) return limit + 1;
    m_hashIndex[s] = (int16_t)m_colours.size();
    m_hashKey[s] = p;
    m_colours.push_back(p);
  }
  return (unsigned)m_colours.size();
}

bool orvEncodeTight::JpegAllowed() const {
  const PixelFormat &f = m_transformat;
  return m_quality != kNoJpeg && f.trueColour && (f.bitsPerPixel == 16 || f.bitsPerPixel == 32);
}

bool orvEncodeTight::GradientAllowed() const {
  const PixelFormat &f = m_transformat;
  return f.trueColour && (f.bitsPerPixel == 16 || f.bitsPerPixel == 32);
}

// The gradient filter pays on smooth content, where few pixels repeat their left neighbour; on flat
// content zlib finds the repeats in the plain pixels better. Judged on every eighth row.
bool orvEncodeTight::GradientWins(int w, int h) const {
  if (w < 2) return false;
  long same = 0, total = 0;
  for (int y = 0; y < h; y += 8)
    for (int x = 1; x < w; x++) {
      total++;
      if (PixelAt(y * w + x) == PixelAt(y * w + x - 1)) same++;
    }
  return same * 2 < total;
}

unsigned orvEncodeTight::EncodeTile(uint8_t *dest, const rfb::Rect &tile) {
  const int w = tile.width(), h = tile.height(), n = w * h;
  orvWriteRectHeader(dest, tile.left, tile.top, w, h, rfbwire::encTight);
  uint8_t *d = dest + orvRectHeaderSize;
  const unsigned limit = (unsigned)n / 2 < kMaxPalette ? (unsigned)n / 2 : kMaxPalette;
  const unsigned colours = CountColours(n, limit < 2 ? 2 : limit);
  unsigned body = 0;
  if (colours == 1) {
    body = WriteFill(d);
  } else if (colours <= limit || (colours == 2 && n < 4)) {
    body = WritePalette(d, w, h);
  } else {
    const unsigned bound =
        (unsigned)TileBound((unsigned)w, (unsigned)h, m_transformat.bitsPerPixel / 8) - orvRectHeaderSize;
    if (JpegAllowed() && n >= kJpegMinPixels && w >= 8 && h >= 8) body = WriteJpeg(d, w, h, bound);
    if (body == 0 && GradientAllowed() && GradientWins(w, h)) body = WriteGradient(d, w, h);
    if (body == 0) body = WriteCopy(d, w, h);
  }
  return body ? orvRectHeaderSize + body : 0;
}

unsigned orvEncodeTight::WriteFill(uint8_t *d) {
  d[0] = typeFill << 4;
  PutTPixel(d + 1, PixelAt(0));
  return 1 + TPixelBytes();
}

unsigned orvEncodeTight::WritePalette(uint8_t *d, int w, int h) {
  const unsigned count = (unsigned)m_colours.size(), tp = TPixelBytes();
  uint8_t head[2 + 4 * kMaxPalette];
  head[0] = filterPalette;
  head[1] = (uint8_t)(count - 1);
  for (unsigned i = 0; i < count; i++) PutTPixel(head + 2 + i * tp, m_colours[i]);
  const unsigned headLength = 2 + count * tp;
  uint8_t *out = m_filtered.data();
  size_t length;
  if (count == 2) {
    const uint32_t first = m_colours[0];
    const size_t rowBytes = ((size_t)w + 7) / 8;
    for (int y = 0; y < h; y++) {
      uint8_t *row = out + (size_t)y * rowBytes;
      memset(row, 0, rowBytes);
      for (int x = 0; x < w; x++)
        if (PixelAt(y * w + x) != first) row[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
    }
    length = rowBytes * (size_t)h;
  } else {
    // Rows that repeat the row above (patterns, window frames, bars) are matched whole by the default
    // strategy at little cost; elsewhere (text) its search costs much and gains little over runs.
    const size_t rowBytes = (size_t)w * (m_transformat.bitsPerPixel / 8);
    int repeats = 0;
    for (int y = 1; y < h; y++)
      if (memcmp(m_tile.data() + y * rowBytes, m_tile.data() + (y - 1) * rowBytes, rowBytes) == 0) repeats++;
    m_indexStrategy = repeats * 2 >= h - 1 ? Z_DEFAULT_STRATEGY : Z_RLE;
    const int n = w * h;
    uint32_t last = PixelAt(0) + 1;
    uint8_t index = 0;
    for (int i = 0; i < n; i++) {
      const uint32_t p = PixelAt(i);
      if (p != last) {
        unsigned s = HashSlot(p);
        while (m_hashIndex[s] < 0 || m_hashKey[s] != p) s = (s + 1) & (kHashSlots - 1);
        index = (uint8_t)m_hashIndex[s];
        last = p;
      }
      out[i] = index;
    }
    length = (size_t)n;
  }
  return WriteBasic(d, count == 2 ? streamMono : streamIndexed, head, headLength, length);
}

unsigned orvEncodeTight::WriteGradient(uint8_t *d, int w, int h) {
  const PixelFormat &f = m_transformat;
  const bool three = TPixelBytes() == 3;
  const int max[3] = {three ? 255 : f.redMax, three ? 255 : f.greenMax, three ? 255 : f.blueMax};
  const int shift[3] = {f.redShift, f.greenShift, f.blueShift};
  const unsigned bytes = TPixelBytes();
  // Components of the row above and of this row; index 0 is the column left of the rectangle (zeros).
  std::vector<int> above((size_t)(w + 1) * 3, 0), current((size_t)(w + 1) * 3, 0);
  uint8_t *out = m_filtered.data();
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const uint32_t v = LogicalValue(f, PixelAt(y * w + x));
      uint32_t residual = 0;
      for (int c = 0; c < 3; c++) {
        const int value = (int)((v >> shift[c]) & (uint32_t)max[c]);
        const size_t i = (size_t)(x + 1) * 3 + c;
        const int predicted = Clamp(current[i - 3] + above[i] - above[i - 3], max[c]);
        current[i] = value;
        const int r = ((value - predicted) % (max[c] + 1) + max[c] + 1) % (max[c] + 1);
        if (three)
          out[c] = (uint8_t)r;
        else
          residual |= (uint32_t)r << shift[c];
      }
      if (!three) PutPixel(f, out, residual);
      out += bytes;
    }
    above.swap(current);
  }
  const uint8_t head[1] = {filterGradient};
  return WriteBasic(d, streamGradient, head, 1, (size_t)w * h * bytes);
}

unsigned orvEncodeTight::WriteCopy(uint8_t *d, int w, int h) {
  const int n = w * h;
  const unsigned tp = TPixelBytes();
  if (tp == 3) {
    uint8_t *out = m_filtered.data();
    for (int i = 0; i < n; i++, out += 3) PutTPixel(out, PixelAt(i));
  } else {
    memcpy(m_filtered.data(), m_tile.data(), (size_t)n * tp);
  }
  return WriteBasic(d, streamCopy, nullptr, 0, (size_t)n * tp);
}

unsigned orvEncodeTight::WriteBasic(uint8_t *d, int stream, const uint8_t *head, unsigned headLength,
                                    size_t length) {
  uint8_t control = (uint8_t)(stream << 4);
  if (headLength) control |= 0x40;
  unsigned pos = 1;
  if (headLength) memcpy(d + pos, head, headLength);
  pos += headLength;
  if (length < kMinDeflate) {
    d[0] = control;
    memcpy(d + pos, m_filtered.data(), length);
    return pos + (unsigned)length;
  }
  const int level = m_compression == 0 ? 1 : m_compression;
  if ((m_resetPending & (1u << stream)) || !m_streams[stream]) {
    z_stream_s *&zs = m_streams[stream];
    if (zs) deflateEnd(zs);
    delete zs;
    zs = new (std::nothrow) z_stream_s();
    const int strategy = stream == streamIndexed ? m_indexStrategy : Z_DEFAULT_STRATEGY;
    if (!zs || deflateInit2(zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
      delete zs;
      zs = nullptr;
      orvlog.Print(0, "orvencodetight : deflateInit failed\n");
      return 0;
    }
    m_streamLevel[stream] = level;
    m_streamStrategy[stream] = strategy;
    m_resetPending = (uint8_t)(m_resetPending & ~(1u << stream));
    control |= (uint8_t)(1u << stream);
  }
  z_stream_s *zs = m_streams[stream];
  zs->next_out = m_deflated.data();
  zs->avail_out = (uInt)m_deflated.size();
  if (stream == streamIndexed && m_streamStrategy[stream] != m_indexStrategy) {
    // Between rectangles the stream holds no input: the new strategy starts with this one's data, and
    // whatever the change writes belongs to it.
    if (deflateParams(zs, m_streamLevel[stream], m_indexStrategy) != Z_OK) {
      orvlog.Print(0, "orvencodetight : deflateParams failed\n");
      m_resetPending |= (uint8_t)(1u << stream);
      return 0;
    }
    m_streamStrategy[stream] = m_indexStrategy;
  }
  zs->next_in = m_filtered.data();
  zs->avail_in = (uInt)length;
  if (deflate(zs, Z_SYNC_FLUSH) != Z_OK || zs->avail_in != 0 || zs->avail_out == 0) {
    orvlog.Print(0, "orvencodetight : deflate failed\n");
    m_resetPending |= (uint8_t)(1u << stream);  // the client's copy of this stream no longer matches
    return 0;
  }
  const size_t packed = m_deflated.size() - zs->avail_out;
  d[0] = control;
  pos += PutCompactLength(d + pos, packed);
  memcpy(d + pos, m_deflated.data(), packed);
  return pos + (unsigned)packed;
}

unsigned orvEncodeTight::WriteJpeg(uint8_t *d, int w, int h, unsigned limit) {
  const PixelFormat &f = m_transformat;
  if (!m_tj) {
    m_tj = tjInitCompress();
    if (!m_tj) return 0;
  }
  try {
    m_rgb.resize((size_t)w * h * 3);
    m_jpeg.resize(tjBufSize(kMaxTile, kMaxTile, TJSAMP_444));
  } catch (const std::bad_alloc &) {
    return 0;
  }
  const uint32_t rm = f.redMax, gm = f.greenMax, bm = f.blueMax;
  uint8_t *rgb = m_rgb.data();
  for (int i = 0; i < w * h; i++, rgb += 3) {
    const uint32_t v = LogicalValue(f, PixelAt(i));
    rgb[0] = (uint8_t)((((v >> f.redShift) & rm) * 255 + rm / 2) / rm);
    rgb[1] = (uint8_t)((((v >> f.greenShift) & gm) * 255 + gm / 2) / gm);
    rgb[2] = (uint8_t)((((v >> f.blueShift) & bm) * 255 + bm / 2) / bm);
  }
  const int subsampling = m_quality <= 6 ? TJSAMP_420 : m_quality <= 8 ? TJSAMP_422 : TJSAMP_444;
  unsigned char *out = m_jpeg.data();
  unsigned long size = 0;
  if (tjCompress2(m_tj, m_rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, subsampling, kJpegQuality[m_quality],
                  TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
    orvlog.Print(8, "orvencodetight : JPEG compression failed: %s\n", tjGetErrorStr2(m_tj));
    return 0;
  }
  if (1 + 3 + size > limit || size >= (1u << 22)) return 0;  // the lossless forms are bound to fit
  d[0] = typeJpeg << 4;
  const unsigned pos = 1 + PutCompactLength(d + 1, size);
  memcpy(d + pos, out, size);
  return pos + (unsigned)size;
}
