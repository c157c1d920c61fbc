// Decoder families of Glimra: bitmap, buffers, colour handling and the five rectangle decoders.
#include "glimradecode.h"

#include <string.h>

#include <algorithm>

namespace glimra {

bool MemoryReader::ReadExact(void *buffer, size_t n) {
  if (n > size_ - pos_) return false;
  if (n) memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return true;
}

namespace {

const PixelFormat kTrueColourFormat = {32, 24, 0, 1, 255, 255, 255, 16, 8, 0, 0, 0, 0};
const PixelFormat kBgr233Format = {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, 0, 0, 0};

// The 16 colours of the small families, by index.
const LONG kSixteen[16] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF,
                           0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC};

// The components of a BGR233 pixel expanded to 0..255.
void Expand233(unsigned i, int &r, int &g, int &b) {
  r = static_cast<int>((i & 7) * 255 / 7);
  g = static_cast<int>(((i >> 3) & 7) * 255 / 7);
  b = static_cast<int>((i >> 6) * 255 / 3);
}

struct Tables {
  LONG bgr233[256];
  uint8_t tinyIndex[256];
  uint8_t grayIndex[256];
  Tables() {
    for (unsigned i = 0; i < 256; ++i) {
      int r, g, b;
      Expand233(i, r, g, b);
      bgr233[i] = (r << 16) | (g << 8) | b;
      // Tiny Color: the nearest of the 16 colours.
      long best = -1;
      int bestIndex = 0;
      for (int c = 0; c < 16; ++c) {
        int cr = (kSixteen[c] >> 16) & 255, cg = (kSixteen[c] >> 8) & 255, cb = kSixteen[c] & 255;
        long d = long(r - cr) * (r - cr) + long(g - cg) * (g - cg) + long(b - cb) * (b - cb);
        if (best < 0 || d < best) {
          best = d;
          bestIndex = c;
        }
      }
      tinyIndex[i] = static_cast<uint8_t>(bestIndex);
      // Gray Scale: luminance in four steps: black, dark grey, pale grey, white.
      int y = (77 * r + 150 * g + 29 * b) >> 8;
      grayIndex[i] = y < 53 ? 0 : y < 128 ? 8 : y < 165 ? 15 : 7;
    }
  }
};

const Tables &T() {
  static const Tables t;
  return t;
}

LONG FillFromIndex(uint8_t index) {
  if (index == 0) return CLR_BLACK;
  if (index == 7) return CLR_WHITE;
  return index;
}

class TrueColourFamily : public DecoderFamily {
public:
  TrueColourFamily() : DecoderFamily(PixTrueColor, kTrueColourFormat, 24) {}
  uint32_t StagingValue(uint32_t pixel) const override { return pixel & 0xFFFFFF; }
  LONG FillColour(uint32_t pixel) const override { return static_cast<LONG>(pixel & 0xFFFFFF); }

protected:
  void ConvertPixels(const uint8_t *in, uint8_t *out, int count) const override {
    for (int i = 0; i < count; ++i, in += 4, out += 3) {
      out[0] = in[0];  // blue
      out[1] = in[1];  // green
      out[2] = in[2];  // red
    }
  }
  int ColourTable(const LONG **table) const override {
    *table = nullptr;
    return 0;
  }
};

class Bgr233Family : public DecoderFamily {
public:
  Bgr233Family() : DecoderFamily(PixBgr233, kBgr233Format, 8) {}
  uint32_t StagingValue(uint32_t pixel) const override { return pixel & 0xFF; }
  LONG FillColour(uint32_t pixel) const override { return static_cast<LONG>(pixel & 0xFF); }

protected:
  void ConvertPixels(const uint8_t *in, uint8_t *out, int count) const override { memcpy(out, in, count); }
  int ColourTable(const LONG **table) const override {
    *table = T().bgr233;
    return 256;
  }
};

class MappedFamily : public DecoderFamily {
public:
  MappedFamily(int choice, const uint8_t *map) : DecoderFamily(choice, kBgr233Format, 8), map_(map) {}
  uint32_t StagingValue(uint32_t pixel) const override { return map_[pixel & 0xFF]; }
  LONG FillColour(uint32_t pixel) const override { return FillFromIndex(map_[pixel & 0xFF]); }

protected:
  void ConvertPixels(const uint8_t *in, uint8_t *out, int count) const override {
    for (int i = 0; i < count; ++i) out[i] = map_[in[i]];
  }
  int ColourTable(const LONG **table) const override {
    *table = kSixteen;
    return 16;
  }

private:
  const uint8_t *map_;
};

inline void PutStaging(uint8_t *p, uint32_t v, int bytes) {
  if (bytes == 3) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  } else {
    p[0] = static_cast<uint8_t>(v);
  }
}

}  // namespace

std::unique_ptr<DecoderFamily> DecoderFamily::Create(int choice, long numColors) {
  switch (choice) {
    case PixBgr233:
      if (numColors >= 256) return std::unique_ptr<DecoderFamily>(new Bgr233Family());
      return std::unique_ptr<DecoderFamily>(new MappedFamily(PixTinyColor, T().tinyIndex));
    case PixTinyColor:
      return std::unique_ptr<DecoderFamily>(new MappedFamily(PixTinyColor, T().tinyIndex));
    case PixGrayScale:
      return std::unique_ptr<DecoderFamily>(new MappedFamily(PixGrayScale, T().grayIndex));
    default:
      return std::unique_ptr<DecoderFamily>(new TrueColourFamily());
  }
}

DecoderFamily::DecoderFamily(int choice, const PixelFormat &format, int bitmapBits)
    : choice_(choice), format_(format), bitmapBits_(bitmapBits) {}

DecoderFamily::~DecoderFamily() { Release(); }

const char *DecoderFamily::DepthText() const {
  switch (choice_) {
    case PixBgr233:
      return "8 (BGR233)";
    case PixTinyColor:
      return "8 (TinyColor)";
    case PixGrayScale:
      return "8 (GrayScale)";
    default:
      return "32 (TrueColor)";
  }
}

uint32_t DecoderFamily::PixelFromWire(const uint8_t *p, int bpp) {
  if (bpp == 1) return p[0];
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void DecoderFamily::Release() {
  ReleaseTight();
  if (mutex_) Lock();
  if (hbm_) {
    GpiSetBitmap(hps_, 0);
    GpiDeleteBitmap(hbm_);
    hbm_ = 0;
  }
  if (hps_) {
    GpiDestroyPS(hps_);
    hps_ = 0;
  }
  if (hdc_) {
    DevCloseDC(hdc_);
    hdc_ = 0;
  }
  delete[] receive_;
  receive_ = nullptr;
  delete[] staging_;
  staging_ = nullptr;
  delete[] fill_;
  fill_ = nullptr;
  fillSize_ = 0;
  filling_ = false;
  free(header_);
  header_ = nullptr;
  width_ = height_ = 0;
  if (mutex_) {
    Unlock();
    DosCloseMutexSem(mutex_);
    mutex_ = 0;
  }
}

bool DecoderFamily::Initialise(int width, int height) {
  Release();
  if (width <= 0 || height <= 0 || long(width) * height > MaxFramebufferPixels) return false;
  if (DosCreateMutexSem(nullptr, &mutex_, 0, FALSE) != NO_ERROR) {
    mutex_ = 0;
    return false;
  }
  receive_ = new (std::nothrow) uint8_t[ReceiveBufferSize];
  staging_ = new (std::nothrow) uint8_t[StagingBufferSize];
  header_ = static_cast<BITMAPINFO2 *>(calloc(1, sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2)));
  fillSize_ = std::min(size_t(FillBufferSize), size_t(StagingStride(width)) * size_t(height));
  fill_ = new (std::nothrow) uint8_t[fillSize_];
  if (!receive_ || !staging_ || !header_ || !fill_) {
    Release();
    return false;
  }
  hdc_ = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size = {0, 0};
  hps_ = hdc_ && hdc_ != HDC_ERROR ? GpiCreatePS(0, hdc_, &size, PU_PELS | GPIA_ASSOC) : 0;
  if (!hps_) {
    if (hdc_ == HDC_ERROR) hdc_ = 0;
    Release();
    return false;
  }
  BITMAPINFOHEADER2 bmp = {};
  bmp.cbFix = sizeof(BITMAPINFOHEADER2);
  bmp.cx = static_cast<ULONG>(width);
  bmp.cy = static_cast<ULONG>(height);
  bmp.cPlanes = 1;
  bmp.cBitCount = static_cast<USHORT>(bitmapBits_);
  hbm_ = GpiCreateBitmap(hps_, &bmp, 0, nullptr, nullptr);
  if (!hbm_ || hbm_ == HBM_ERROR || GpiSetBitmap(hps_, hbm_) == HBM_ERROR) {
    if (hbm_ == HBM_ERROR) hbm_ = 0;
    Release();
    return false;
  }
  width_ = width;
  height_ = height;

  // Colour mode of the presentation space and the same table in the drawing header.
  const LONG *table = nullptr;
  int entries = ColourTable(&table);
  header_->cbFix = sizeof(BITMAPINFOHEADER2);
  header_->cPlanes = 1;
  header_->cBitCount = static_cast<USHORT>(bitmapBits_);
  if (entries == 0) {
    GpiCreateLogColorTable(hps_, 0, LCOLF_RGB, 0, 0, nullptr);
  } else {
    GpiCreateLogColorTable(hps_, LCOL_RESET, LCOLF_CONSECRGB, 0, entries, const_cast<PLONG>(table));
    RGB2 *rgb = header_->argbColor;
    for (int i = 0; i < entries; ++i) rgb[i] = RGB2{BYTE(table[i]), BYTE(table[i] >> 8), BYTE(table[i] >> 16), 0};
    header_->cclrUsed = static_cast<ULONG>(entries);
  }

  GpiErase(hps_);
  POINTL at = {32, height - 64};
  static const char kWait[] = "Please wait - initial screen loading";
  GpiSetColor(hps_, entries == 0 ? 0x000000 : CLR_BLACK);
  GpiCharStringAt(hps_, &at, static_cast<LONG>(sizeof kWait - 1), kWait);
  return true;
}

bool DecoderFamily::Resize(int width, int height) {
  if (!hbm_ || width <= 0 || height <= 0 || long(width) * height > MaxFramebufferPixels) return false;
  BITMAPINFOHEADER2 bmp = {};
  bmp.cbFix = sizeof(BITMAPINFOHEADER2);
  bmp.cx = static_cast<ULONG>(width);
  bmp.cy = static_cast<ULONG>(height);
  bmp.cPlanes = 1;
  bmp.cBitCount = static_cast<USHORT>(bitmapBits_);
  HBITMAP made = GpiCreateBitmap(hps_, &bmp, 0, nullptr, nullptr);
  if (!made || made == HBM_ERROR) return false;
  const size_t fillSize = std::min(size_t(FillBufferSize), size_t(StagingStride(width)) * size_t(height));
  uint8_t *fill = new (std::nothrow) uint8_t[fillSize];
  if (!fill) {
    GpiDeleteBitmap(made);
    return false;
  }
  Lock();
  if (GpiSetBitmap(hps_, made) == HBM_ERROR) {
    Unlock();
    GpiDeleteBitmap(made);
    delete[] fill;
    return false;
  }
  GpiDeleteBitmap(hbm_);
  hbm_ = made;
  delete[] fill_;
  fill_ = fill;
  fillSize_ = fillSize;
  width_ = width;
  height_ = height;
  GpiErase(hps_);
  Unlock();
  return true;
}

void DecoderFamily::Lock() { DosRequestMutexSem(mutex_, SEM_INDEFINITE_WAIT); }
void DecoderFamily::Unlock() { DosReleaseMutexSem(mutex_); }

void DecoderFamily::Paint(HPS target, const RECTL &targetRect, POINTL source) {
  if (!hbm_) return;
  Lock();
  if (!hbm_) {  // released meanwhile by the network thread
    Unlock();
    return;
  }
  POINTL pts[3] = {{targetRect.xLeft, targetRect.yBottom}, {targetRect.xRight, targetRect.yTop}, source};
  GpiBitBlt(target, hps_, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
  Unlock();
}

void DecoderFamily::DrawStaging(int x, int y, int w, int h) {
  header_->cx = static_cast<ULONG>(w);
  header_->cy = static_cast<ULONG>(h);
  LONG by = height_ - y - h;
  POINTL pts[3] = {{x, by}, {x + w, by + h}, {0, 0}};
  GpiDrawBits(hps_, staging_, header_, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
}

void DecoderFamily::FillArea(int x, int y, int w, int h, uint32_t pixel) {
  Lock();
  GpiSetColor(hps_, FillColour(pixel));
  LONG by = height_ - y - h;
  if (w == 1 && h == 1) {
    POINTL p = {x, by};
    GpiSetPel(hps_, &p);
  } else if (w == 1 || (bitmapBits_ == 8 && w <= 3)) {
    for (int c = 0; c < w; ++c) {
      POINTL a = {x + c, by}, b = {x + c, by + h - 1};
      GpiMove(hps_, &a);
      GpiLine(hps_, &b);
    }
  } else {
    POINTL a = {x, by}, b = {x + w - 1, by + h - 1};
    GpiMove(hps_, &a);
    GpiBox(hps_, DRO_FILL, &b, 0, 0);
  }
  Unlock();
}

bool DecoderFamily::DecodeRaw(Reader &in, const RectHeader &r) {
  const int bpp = BytesPerPixel();
  const int rowBytes = bpp == 4 ? r.w * 4 : (r.w + 3) & ~3;
  const int chunkRows = rowBytes > 0 ? StagingBufferSize / rowBytes : 0;
  if (chunkRows == 0) return Fail("rectRaw - scanline too large, recompile!!");
  const int stride = StagingStride(r.w);
  for (int done = 0; done < r.h;) {
    int rows = std::min(chunkRows, r.h - done);
    if (!in.ReadExact(receive_, size_t(r.w) * rows * bpp)) return Fail("failed to recv Raw Scanline");
    for (int i = 0; i < rows; ++i)
      ConvertPixels(receive_ + size_t(i) * r.w * bpp, staging_ + size_t(rows - 1 - i) * stride, r.w);
    Lock();
    DrawStaging(r.x, r.y + done, r.w, rows);
    Unlock();
    done += rows;
  }
  return true;
}

bool DecoderFamily::DecodeCopyRect(Reader &in, const RectHeader &r) {
  uint8_t src[4];
  if (!in.ReadExact(src, 4)) return Fail("failed to recv CopyRect");
  int sx = rfbwire::Get16(src), sy = rfbwire::Get16(src + 2);
  if (sx + r.w > width_ || sy + r.h > height_) return Fail("CopyRect source outside the framebuffer");
  if (r.w == 0 || r.h == 0) return true;
  Lock();
  POINTL pts[3] = {{r.x, height_ - r.y - r.h}, {r.x + r.w, height_ - r.y}, {sx, height_ - sy - r.h}};
  GpiBitBlt(hps_, hps_, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
  Unlock();
  return true;
}

bool DecoderFamily::BeginFill(const RectHeader &r, uint32_t bg) {
  filling_ = false;
  if (r.w <= 0 || r.h <= 0) return false;
  const int stride = StagingStride(r.w);
  if (size_t(stride) * size_t(r.h) > fillSize_) return false;
  fillStride_ = stride;
  fillRows_ = r.h;
  filling_ = true;
  FillRows(0, 0, r.w, r.h, bg);
  return true;
}

void DecoderFamily::FillRows(int x, int y, int w, int h, uint32_t pixel) {
  // The rectangle's rows are bottom-up, as the bitmap's; (x, y) is relative to its top-left corner. The
  // first row is built pixel by pixel, the others are copies of it.
  const int bytes = BitmapBytesPerPixel();
  const uint32_t v = StagingValue(pixel);
  const size_t span = size_t(w) * bytes;
  uint8_t *first = fill_ + size_t(fillRows_ - 1 - y) * fillStride_ + size_t(x) * bytes;
  if (bytes == 1) {
    memset(first, int(v), span);
  } else {
    for (int c = 0; c < w; ++c) PutStaging(first + c * 3, v, 3);
  }
  for (int row = y + 1; row < y + h; ++row)
    memcpy(fill_ + size_t(fillRows_ - 1 - row) * fillStride_ + size_t(x) * bytes, first, span);
}

void DecoderFamily::EndFill(const RectHeader &r) {
  if (!filling_) return;
  filling_ = false;
  header_->cx = static_cast<ULONG>(r.w);
  header_->cy = static_cast<ULONG>(r.h);
  LONG by = height_ - r.y - r.h;
  POINTL pts[3] = {{r.x, by}, {r.x + r.w, by + r.h}, {0, 0}};
  Lock();
  GpiDrawBits(hps_, fill_, header_, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
  Unlock();
}

void DecoderFamily::FillSub(const RectHeader &r, int x, int y, int w, int h, uint32_t pixel) {
  if (w <= 0 || h <= 0) return;
  if (filling_)
    FillRows(x, y, w, h, pixel);
  else
    FillArea(r.x + x, r.y + y, w, h, pixel);
}

bool DecoderFamily::ReadSubrectHeader(Reader &in, uint32_t &count, uint32_t &bg) {
  uint8_t n[4], px[4];
  if (!in.ReadExact(n, 4)) return Fail("failed to recv RREHeader");
  count = rfbwire::Get32(n);
  if (!in.ReadExact(px, BytesPerPixel())) return Fail("failed to recv BG color");
  bg = PixelFromWire(px, BytesPerPixel());
  return true;
}

bool DecoderFamily::DecodeRRE(Reader &in, const RectHeader &r) {
  uint32_t count, bg;
  if (!ReadSubrectHeader(in, count, bg)) return false;
  if (!BeginFill(r, bg) && r.w > 0 && r.h > 0) FillArea(r.x, r.y, r.w, r.h, bg);
  const int bpp = BytesPerPixel();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t px[4], s[8];
    if (!in.ReadExact(px, bpp)) return Fail("failed to recv sub color");
    if (!in.ReadExact(s, 8)) return Fail("failed to recv subrect");
    const int sx = rfbwire::Get16(s), sy = rfbwire::Get16(s + 2);
    const int sw = rfbwire::Get16(s + 4), sh = rfbwire::Get16(s + 6);
    if (sx + sw > r.w || sy + sh > r.h) return Fail("subrect outside the rectangle");
    FillSub(r, sx, sy, sw, sh, PixelFromWire(px, bpp));
  }
  EndFill(r);
  return true;
}

bool DecoderFamily::DecodeCoRRE(Reader &in, const RectHeader &r) {
  uint32_t count, bg;
  if (!ReadSubrectHeader(in, count, bg)) return false;
  if (!BeginFill(r, bg) && r.w > 0 && r.h > 0) FillArea(r.x, r.y, r.w, r.h, bg);
  const int bpp = BytesPerPixel();
  const size_t each = size_t(bpp) + 4;
  const uint32_t perPiece = static_cast<uint32_t>(ReceiveBufferSize / each);
  // The sub-rectangles are read in pieces that fit the receive buffer.
  while (count > 0) {
    uint32_t n = std::min(count, perPiece);
    if (!in.ReadExact(receive_, n * each)) return Fail("failed to recv subrects");
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t *p = receive_ + i * each;
      const uint8_t *s = p + bpp;
      if (s[0] + s[2] > r.w || s[1] + s[3] > r.h) return Fail("subrect outside the rectangle");
      FillSub(r, s[0], s[1], s[2], s[3], PixelFromWire(p, bpp));
    }
    count -= n;
  }
  EndFill(r);
  return true;
}

bool DecoderFamily::DecodeHextile(Reader &in, const RectHeader &r) {
  enum {
    HxRaw = rfbwire::hextileRaw,
    HxBackground = rfbwire::hextileBackgroundSpecified,
    HxForeground = rfbwire::hextileForegroundSpecified,
    HxAnySubrects = rfbwire::hextileAnySubrects,
    HxSubrectsColoured = rfbwire::hextileSubrectsColoured
  };
  const int bpp = BytesPerPixel();
  const int sbytes = BitmapBytesPerPixel();
  const bool trueColour = bpp == 4;
  bool ok = true;
  Lock();
  for (int ty = r.y; ok && ty < r.y + r.h; ty += 16) {
    int th = std::min(16, r.y + r.h - ty);
    for (int tx = r.x; tx < r.x + r.w; tx += 16) {
      int tw = std::min(16, r.x + r.w - tx);
      int stride = StagingStride(tw);
      uint8_t sub;
      if (!in.ReadExact(&sub, 1)) {
        ok = Fail("failed to recv sub encoding");
        break;
      }
      if (sub & HxRaw) {
        if (!in.ReadExact(receive_, size_t(tw) * th * bpp)) {
          ok = Fail(trueColour ? "failed to hextile raw" : "failed on hextile raw");
          break;
        }
        for (int i = 0; i < th; ++i)
          ConvertPixels(receive_ + size_t(i) * tw * bpp, staging_ + size_t(th - 1 - i) * stride, tw);
        DrawStaging(tx, ty, tw, th);
        continue;
      }
      uint8_t px[4];
      if (sub & HxBackground) {
        if (!in.ReadExact(px, bpp)) {
          ok = Fail("failed to recv BG color");
          break;
        }
        hextileBg_ = PixelFromWire(px, bpp) & (trueColour ? 0xFFFFFF : 0xFF);
      }
      if (sub & HxForeground) {
        if (!in.ReadExact(px, bpp)) {
          ok = Fail("failed to recv FG color");
          break;
        }
        hextileFg_ = PixelFromWire(px, bpp) & (trueColour ? 0xFFFFFF : 0xFF);
      }
      uint32_t bgValue = StagingValue(hextileBg_);
      for (int row = 0; row < th; ++row) {
        uint8_t *p = staging_ + size_t(row) * stride;
        for (int c = 0; c < tw; ++c) PutStaging(p + c * sbytes, bgValue, sbytes);
      }
      if (sub & HxAnySubrects) {
        uint8_t n;
        if (!in.ReadExact(&n, 1)) {
          ok = Fail("failed to recv hextile nSubrects");
          break;
        }
        const bool coloured = (sub & HxSubrectsColoured) != 0;
        const size_t each = coloured ? size_t(bpp) + 2 : 2;
        if (!in.ReadExact(receive_, n * each)) {
          ok = Fail("failed to recv hextile Subrects");
          break;
        }
        for (int i = 0; i < n && ok; ++i) {
          const uint8_t *p = receive_ + i * each;
          uint32_t pixel = hextileFg_;
          if (coloured) {
            pixel = PixelFromWire(p, bpp) & (trueColour ? 0xFFFFFF : 0xFF);
            p += bpp;
          }
          int sx = p[0] >> 4, sy = p[0] & 15, sw = (p[1] >> 4) + 1, sh = (p[1] & 15) + 1;
          if (sx + sw > tw || sy + sh > th) {
            ok = Fail("hextile subrect outside the tile");
            break;
          }
          uint32_t v = StagingValue(pixel);
          for (int row = sy; row < sy + sh; ++row) {
            uint8_t *q = staging_ + size_t(th - 1 - row) * stride + sx * sbytes;
            for (int c = 0; c < sw; ++c) PutStaging(q + c * sbytes, v, sbytes);
          }
        }
        if (!ok) break;
      }
      DrawStaging(tx, ty, tw, th);
    }
  }
  Unlock();
  return ok;
}

std::vector<uint32_t> DecoderFamily::ReadPixels() {
  std::vector<uint32_t> out;
  if (!hbm_) return out;
  const int bytes = BitmapBytesPerPixel();
  const size_t stride = size_t((width_ * bytes + 3) & ~3);
  std::vector<uint8_t> bits(stride * height_);
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER2) + 256 * sizeof(RGB2));
  BITMAPINFO2 *bi = reinterpret_cast<BITMAPINFO2 *>(info.data());
  bi->cbFix = sizeof(BITMAPINFOHEADER2);
  bi->cPlanes = 1;
  bi->cBitCount = static_cast<USHORT>(bitmapBits_);
  Lock();
  LONG got = GpiQueryBitmapBits(hps_, 0, height_, bits.data(), bi);
  Unlock();
  if (got != height_) return out;
  out.resize(size_t(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    const uint8_t *row = bits.data() + size_t(height_ - 1 - y) * stride;
    for (int x = 0; x < width_; ++x) {
      uint32_t v;
      if (bytes == 3) {
        v = uint32_t(row[x * 3]) | (uint32_t(row[x * 3 + 1]) << 8) | (uint32_t(row[x * 3 + 2]) << 16);
      } else {
        const RGB2 &c = bi->argbColor[row[x]];
        v = (uint32_t(c.bRed) << 16) | (uint32_t(c.bGreen) << 8) | c.bBlue;
      }
      out[size_t(y) * width_ + x] = v;
    }
  }
  return out;
}

}  // namespace glimra
