// Glimra's decoder families: the off-screen bitmap that holds the remote framebuffer in one of four local
// pixel depths, and the decoders of raw, CopyRect, RRE, CoRRE and Hextile rectangles that write straight
// into its pixel memory. Everything that arrives from the server is checked against the framebuffer (and
// the tile) before it is drawn or read; no decoding step allocates memory.
#ifndef GLIMRADECODE_H
#define GLIMRADECODE_H

#include <os2.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "pixelformat.h"
#include "rfbwire.h"

namespace glimra {

// Local pixel-format choices of the session options.
enum PixelChoice { PixTrueColor = 0, PixBgr233 = 1, PixTinyColor = 2, PixGrayScale = 3 };

// RFB encoding numbers the viewer accepts.
enum Encoding {
  EncRaw = rfbwire::encRaw,
  EncCopyRect = rfbwire::encCopyRect,
  EncRRE = rfbwire::encRRE,
  EncCoRRE = rfbwire::encCoRRE,
  EncHextile = rfbwire::encHextile,
  EncTight = rfbwire::encTight
};

// The bytes a decoder reads: a window [Next(), Next() + Buffered()) of the source's buffer, from which the
// decoders parse fields in place, refilled by the source when a read needs more than it holds.
class Reader {
public:
  virtual ~Reader() = default;
  // Exactly n bytes, or false (connection closed, error, stop request).
  bool ReadExact(void *buffer, size_t n) {
    if (n <= Buffered()) {
      if (n) memcpy(buffer, next_, n);
      next_ += n;
      return true;
    }
    return ReadMore(buffer, n);
  }
  // At least n bytes (at most Window()) readable at Next() without taking them; false when the source
  // ends (or fails) before it has them.
  bool Ensure(size_t n) { return n <= Buffered() || Fill(n); }
  const uint8_t *Next() const { return next_; }
  size_t Buffered() const { return size_t(end_ - next_); }
  // Takes n bytes of the window (n <= Buffered()).
  void Skip(size_t n) { next_ += n; }
  // The most that Ensure can be asked for.
  size_t Window() const { return window_; }

protected:
  // Makes at least n (<= Window()) bytes readable, keeping those not yet taken.
  virtual bool Fill(size_t n) = 0;
  // ReadExact of more than the window holds: by default through the window, a Window() at a time.
  virtual bool ReadMore(void *buffer, size_t n);

  const uint8_t *next_ = nullptr, *end_ = nullptr;
  size_t window_ = 0;
};

// Reads from a block of memory (fuzzing, benchmarks, tests): the whole block is the window.
class MemoryReader : public Reader {
public:
  MemoryReader(const uint8_t *data, size_t size) : data_(data) {
    next_ = data;
    end_ = data + size;
    window_ = size;
  }
  size_t Remaining() const { return Buffered(); }
  void Rewind() { next_ = data_; }

protected:
  bool Fill(size_t) override { return false; }
  bool ReadMore(void *, size_t) override { return false; }

private:
  const uint8_t *data_;
};

// One rectangle header in RFB coordinates (origin top-left).
struct RectHeader {
  int x, y, w, h;
};

class DecoderFamily {
public:
  enum {
    ReceiveBufferSize = 262144,
    // The longest raw row, in bytes of the wire (8-bit rows rounded up to 4): 8192 True Color pixels.
    // Raw rectangles are received in pieces of whole rows that fit the receive buffer and converted from
    // there straight into the bitmap.
    StagingBufferSize = 32768,
    // Solid fills of more bytes than this (in the bitmap's layout) are made in bands, each under the lock
    // on its own, so that painting is not held up by a large background.
    FillBufferSize = 4 * 1024 * 1024,
    // The largest framebuffer the viewer accepts, in pixels: beyond it the bitmap is refused.
    MaxFramebufferPixels = 8192 * 8192
  };

  virtual ~DecoderFamily();
  DecoderFamily(const DecoderFamily &) = delete;
  DecoderFamily &operator=(const DecoderFamily &) = delete;

  // The family for a pixel-format choice; numColors is what the display offers (BGR233 needs 256).
  static std::unique_ptr<DecoderFamily> Create(int choice, long numColors);

  // What the viewer announces in SetPixelFormat.
  const PixelFormat &Format() const { return format_; }
  // The choice this family implements (BGR233 may fall back to Tiny Color).
  int Choice() const { return choice_; }
  const char *DepthText() const;

  // Frees everything the family created; safe to call more than once.
  void Release();
  // Creates the bitmap (width x height) and the buffers; false (everything released) on failure.
  bool Initialise(int width, int height);
  bool Initialised() const { return hbm_ != 0; }
  // A new framebuffer size (the server's desktop changed size): a new, erased bitmap in place of the old
  // one, under the family's lock; false (the old one kept) when it cannot be made.
  bool Resize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Copies from the bitmap to the target: target rectangle in the target's coordinates, source position in
  // the bitmap (both bottom-left origin). Does nothing before Initialise.
  void Paint(HPS target, const RECTL &targetRect, POINTL source);

  // Decoders. The rectangle must lie inside the framebuffer (the protocol checks the header). On failure
  // they return false and LastError() gives the text. They write the bitmap's pixel memory directly.
  bool DecodeRaw(Reader &in, const RectHeader &r);
  bool DecodeCopyRect(Reader &in, const RectHeader &r);
  bool DecodeRRE(Reader &in, const RectHeader &r);
  bool DecodeCoRRE(Reader &in, const RectHeader &r);
  bool DecodeHextile(Reader &in, const RectHeader &r);
  // Tight (glimratight.cpp); its four zlib streams last until Release.
  bool DecodeTight(Reader &in, const RectHeader &r);
  const char *LastError() const { return error_; }
  // RRE, CoRRE and Hextile fill with AVX-512 masked stores where the processor has them; off, they take the
  // portable fills (the tests compare the two).
  void UseWideFills(bool on);

  // The bitmap as 0x00RRGGBB values, rows top-down (RFB order); empty before Initialise.
  std::vector<uint32_t> ReadPixels();

  // Colour handling, exposed for the tests: the bitmap index or 0xRRGGBB a received pixel becomes, and the
  // colour used for solid fills.
  virtual uint32_t StagingValue(uint32_t pixel) const = 0;
  virtual LONG FillColour(uint32_t pixel) const = 0;

protected:
  DecoderFamily(int choice, const PixelFormat &format, int bitmapBits);

  // Converts `count` received pixels (in the wire format) into the bitmap's layout.
  virtual void ConvertPixels(const uint8_t *in, uint8_t *out, int count) const = 0;
  // Colour table of the 8-bit bitmap (entries 0xRRGGBB); 0 entries in True Color.
  virtual int ColourTable(const LONG **table) const = 0;

  int BytesPerPixel() const { return format_.bitsPerPixel / 8; }
  int BitmapBytesPerPixel() const { return bitmapBits_ / 8; }
  static uint32_t PixelFromWire(const uint8_t *p, int bpp) {
    if (bpp == 1) return p[0];
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
  // StagingValue without the virtual call: the mapped families set indexMap_ to their bitmap map.
  uint32_t Value(uint32_t pixel) const {
    if (bitmapBits_ != 8) return pixel & 0xFFFFFF;
    return indexMap_ ? indexMap_[pixel & 0xFF] : pixel & 0xFF;
  }
  const uint8_t *indexMap_ = nullptr;

private:
  bool Fail(const char *text) {
    error_ = text;
    return false;
  }
  void Lock();
  void Unlock();
  // What every decoder draws with (RFB coordinates, rows top-down; all inside the framebuffer):
  // a solid area of a received pixel, under the lock (taken here, in bands for a large area) ...
  void FillArea(int x, int y, int w, int h, uint32_t pixel);
  // ... rows of received pixels (wire format, w pixels each, one after the other), under the lock ...
  void DrawWireRows(const uint8_t *wire, int x, int y, int w, int rows);
  // ... Tight's red-green-blue triplets (as the server sends them, or blue-green-red with bgr), w each, when
  // the bitmap has 3-byte pels, under the lock ...
  void DrawTripletRows(const uint8_t *rgb, int x, int y, int w, int rows, bool bgr);
  // ... and, with the lock held, the bitmap value `v` (StagingValue) over an area.
  void FillPels(int x, int y, int w, int h, uint32_t v);
  // The bitmap's memory of pixel (x, y) in RFB coordinates; the next row down is `stride_` bytes lower.
  uint8_t *PelAt(int x, int y) const {
    return bits_ + size_t(height_ - 1 - y) * size_t(stride_) + size_t(x) * size_t(BitmapBytesPerPixel());
  }
  bool AttachBitmapMemory(HBITMAP hbm);
  // Tight (glimratight.cpp): its zlib streams and buffers, made on the first Tight rectangle.
  struct TightState;
  bool TightBasic(Reader &in, const RectHeader &r, uint8_t control);
  bool TightJpeg(Reader &in, const RectHeader &r);
  void ReleaseTight();
  bool ReadSubrectHeader(Reader &in, uint32_t &count, uint32_t &bg);
  // The wide fills' RRE (co false) or CoRRE sub-rectangles of a piece: how many were drawn, all or those
  // before the first outside the rectangle.
  uint32_t WideSubrectsAt(bool co, const uint8_t *p, uint32_t n, const RectHeader &r);
  // The map from an 8-bit wire pixel to the bitmap's index, for the wide fills.
  const uint8_t *WideMap() const;
  // The background of an RRE or CoRRE rectangle: true when filled now, false when it is left to be
  // filled with the first piece of sub-rectangles (under the same lock).
  bool BackgroundApart(const RectHeader &r, uint32_t bg, uint32_t count);

  int choice_;
  PixelFormat format_;
  int bitmapBits_;
  bool wide_;
  int width_ = 0, height_ = 0;
  HMTX mutex_ = 0;
  HDC hdc_ = 0;
  HPS hps_ = 0;
  HBITMAP hbm_ = 0;
  uint8_t *bits_ = nullptr;  // the bitmap's pixel memory, bottom row first
  long stride_ = 0;
  uint8_t *receive_ = nullptr;
  uint32_t hextileBg_ = 0, hextileFg_ = 0;
  const char *error_ = "";
  TightState *tight_ = nullptr;  // made on the first Tight rectangle
};

}  // namespace glimra

#endif
