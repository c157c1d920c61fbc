// Glimra's Tight decoding: against ORVEX's Tight encoder in every family (the lossless forms exactly as the
// same picture sent raw, JPEG within a PSNR bound), the zlib streams kept across rectangles and started
// afresh by the reset bits, and hand-made bad rectangles, each of which must fail with its own text.
#include <gtest/gtest.h>

#include <math.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "glimradecode.h"
#include "harness.h"
#include "wire.h"

using namespace glimra;

namespace {

const int kFamilies[] = {PixTrueColor, PixBgr233, PixTinyColor, PixGrayScale};

struct Decoded {
  std::vector<uint32_t> pixels;
  std::string error;
  int jpegRects = 0;
};

// The encoder's rectangles (header, control byte, data) decoded one by one by the family.
bool DecodeRects(DecoderFamily &fam, const uint8_t *data, size_t n, unsigned count, int *jpeg, std::string *error) {
  MemoryReader in(data, n);
  for (unsigned i = 0; i < count; ++i) {
    uint8_t h[12];
    if (!in.ReadExact(h, 12)) return false;
    RectHeader r = {h[0] << 8 | h[1], h[2] << 8 | h[3], h[4] << 8 | h[5], h[6] << 8 | h[7]};
    const int32_t encoding = int32_t(uint32_t(h[8]) << 24 | h[9] << 16 | h[10] << 8 | h[11]);
    if (jpeg && encoding == EncTight && in.Remaining() > 0 && (data[n - in.Remaining()] >> 4) == 9) ++*jpeg;
    const bool ok = encoding == EncTight ? fam.DecodeTight(in, r) : fam.DecodeRaw(in, r);
    if (!ok) {
      *error = fam.LastError();
      return false;
    }
  }
  if (in.Remaining() != 0) *error = "bytes left over";
  return in.Remaining() == 0;
}

// A screen sent to a new family of `choice` by ORVEX's encoder, once or more (each pass through the same
// encoder and decoder, so the streams carry over).
class Session {
public:
  Session(int choice, const Screen &s, int encoding) : fam(DecoderFamily::Create(choice, 256)), screen(s) {
    rig.reset(new EncoderRig(encoding, s, fam->Format()));
    ok = rig->formatsOk && fam->Initialise(s.width, s.height);
  }
  Decoded Send(const rfb::Rect &r) {
    Decoded d;
    const unsigned n = rig->Encode(r);
    if (n == 0 || !rig->GuardIntact()) {
      d.error = "encoder failed";
      return d;
    }
    if (DecodeRects(*fam, rig->Data(), n, rig->count, &d.jpegRects, &d.error)) d.pixels = fam->ReadPixels();
    return d;
  }
  orvEncodeTight &Tight() { return static_cast<orvEncodeTight &>(*rig->encoder); }

  std::unique_ptr<DecoderFamily> fam;
  const Screen &screen;
  std::unique_ptr<EncoderRig> rig;
  bool ok = false;
};

std::vector<uint32_t> SentRaw(int choice, const Screen &s) {
  Session raw(choice, s, orvEncodingRaw);
  EXPECT_TRUE(raw.ok);
  Decoded d = raw.Send(rfb::Rect(0, 0, s.width, s.height));
  EXPECT_EQ(d.error, "");
  return d.pixels;
}

double Psnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const double d = double((a[i] >> shift) & 255) - double((b[i] >> shift) & 255);
      sum += d * d;
    }
  const double mse = sum / (3.0 * double(a.size()));
  return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

// Every kind of tile ORVEX makes (fill, two-colour bit map, palette, gradient, copy), on a picture of all
// of them side by side and wider than a tile, decodes as the same picture sent raw, in every family and at
// every compression level; a second pass and a change of level keep the streams in step.
TEST(Tight, EveryLosslessFormEqualsRaw) {
  const int W = 700, H = 300;
  Screen s(kLocal32, W, H);
  PaintPhoto(s, 5);
  s.FillRect(0, 0, 256, 256, s.Colour(20, 120, 200));
  for (int y = 0; y < 100; ++y)
    for (int x = 256; x < 512; ++x) s.Set(x, y, ((x / 3 + y / 2) & 1) ? s.Colour(255, 255, 255) : 0);
  Screen few(kLocal32, 188, 100);
  PaintFewColours(few, 7, 2);
  for (int y = 0; y < 100; ++y)
    for (int x = 512; x < 700; ++x) s.Set(x, y, few.Get(x - 512, y));
  Screen noise(kLocal32, 120, 40);
  PaintNoise(noise, 9);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) s.Set(300 + x, 200 + y, noise.Get(x, y));
  for (int choice : kFamilies) {
    const std::vector<uint32_t> expected = SentRaw(choice, s);
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << "family " << choice << " level " << level);
      Session t(choice, s, orvEncodingTight);
      ASSERT_TRUE(t.ok);
      t.Tight().SetOptions(orvEncodeTight::kNoJpeg, level);
      Decoded d = t.Send(rfb::Rect(0, 0, W, H));
      ASSERT_EQ(d.error, "");
      EXPECT_TRUE(d.pixels == expected);
      d = t.Send(rfb::Rect(3, 7, W - 3, H - 7));
      ASSERT_EQ(d.error, "");
      EXPECT_TRUE(d.pixels == expected);
      t.Tight().SetOptions(orvEncodeTight::kNoJpeg, (level + 3) % 10);  // fresh streams, announced by reset bits
      d = t.Send(rfb::Rect(0, 0, W, H));
      ASSERT_EQ(d.error, "");
      EXPECT_TRUE(d.pixels == expected);
    }
  }
}

// JPEG tiles of a photograph come back close to it in True Color (TPIXEL pixels of 3 bytes); the 8-bit
// families never get JPEG and stay exact.
TEST(Tight, JpegStaysCloseToThePhoto) {
  const int W = 600, H = 300;
  Screen s(kLocal32, W, H);
  PaintPhoto(s, 41);
  struct Level {
    int quality;
    double minPsnr;
  };
  for (int choice : kFamilies) {
    const std::vector<uint32_t> expected = SentRaw(choice, s);
    for (const Level &level : {Level{0, 22}, Level{6, 30}, Level{9, 36}}) {
      SCOPED_TRACE(testing::Message() << "family " << choice << " quality " << level.quality);
      Session t(choice, s, orvEncodingTight);
      ASSERT_TRUE(t.ok);
      t.Tight().SetOptions(level.quality, 6);
      Decoded d = t.Send(rfb::Rect(0, 0, W, H));
      ASSERT_EQ(d.error, "");
      if (choice == PixTrueColor) {
        EXPECT_GT(d.jpegRects, 0);
        EXPECT_GE(Psnr(d.pixels, expected), level.minPsnr);
      } else {
        EXPECT_EQ(d.jpegRects, 0);
        EXPECT_TRUE(d.pixels == expected);
      }
    }
  }
}

// Hand-made rectangles: a deflater per stream, as a server keeps them.
struct Deflater {
  z_stream z = {};
  explicit Deflater(int level = 6) { deflateInit(&z, level); }
  ~Deflater() { deflateEnd(&z); }
  std::vector<uint8_t> Pack(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out(in.size() + in.size() / 64 + 64);
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  }
};

Wire &CompactLength(Wire &w, size_t n) {
  if (n < 0x80) return w.U8(uint32_t(n));
  if (n < 0x4000) return w.U8(uint32_t(n & 0x7F) | 0x80).U8(uint32_t(n >> 7));
  return w.U8(uint32_t(n & 0x7F) | 0x80).U8(uint32_t((n >> 7) & 0x7F) | 0x80).U8(uint32_t(n >> 14));
}

// Copy-filter rows of `w` x `h` TPIXELs (red, green, blue) of the pattern.
std::vector<uint8_t> CopyRows(int w, int h) {
  std::vector<uint8_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      v.push_back(uint8_t(x * 7 + y));
      v.push_back(uint8_t(y * 13));
      v.push_back(uint8_t(x ^ y));
    }
  return v;
}

uint32_t CopyPixel(int x, int y) {
  return uint32_t(uint8_t(x * 7 + y)) << 16 | uint32_t(uint8_t(y * 13)) << 8 | uint8_t(x ^ y);
}

// The stream's state lasts across rectangles; a reset bit starts it afresh, which a fresh deflater needs.
// The copy data here is long enough for a three-byte compact length.
TEST(Tight, StreamsCarryOverAndResetBitsStartThemAfresh) {
  const int W = 128, H = 64;
  auto fam = DecoderFamily::Create(PixTrueColor, 256);
  ASSERT_TRUE(fam->Initialise(W, H));
  Deflater first(0), fresh(0);
  const std::vector<uint8_t> rows = CopyRows(W, H);
  Wire w;
  std::vector<uint8_t> packed = first.Pack(rows);
  ASSERT_GE(packed.size(), 0x4000u);
  CompactLength(w.U8(0x20), packed.size()).Bytes(packed);  // stream 2, copy
  packed = first.Pack(rows);
  CompactLength(w.U8(0x20), packed.size()).Bytes(packed);  // the same stream goes on
  packed = fresh.Pack(rows);
  CompactLength(w.U8(0x24), packed.size()).Bytes(packed);  // reset bit 2: a new stream
  MemoryReader in(w.b.data(), w.b.size());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fam->DecodeTight(in, {0, 0, W, H})) << i << ": " << fam->LastError();
  EXPECT_EQ(in.Remaining(), 0u);
  std::vector<uint32_t> got = fam->ReadPixels();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(got[size_t(y) * W + x], CopyPixel(x, y)) << x << "," << y;

  // Without the reset bit the fresh deflater's data does not fit the running stream.
  Deflater other(0);
  packed = other.Pack(rows);
  Wire bad;
  CompactLength(bad.U8(0x20), packed.size()).Bytes(packed);
  MemoryReader badIn(bad.b.data(), bad.b.size());
  EXPECT_FALSE(fam->DecodeTight(badIn, {0, 0, W, H}));
  EXPECT_STREQ(fam->LastError(), "Tight zlib stream error");
}

// Bad rectangles end decoding with a text that names the fault, without reading past the data.
TEST(Tight, MalformedRectanglesFailWithTheirText) {
  std::vector<uint8_t> tiny = CopyRows(2, 1);  // 6 bytes: sent as they are
  auto deflated = [](const std::vector<uint8_t> &v) {
    Deflater d;
    return d.Pack(v);
  };
  const std::vector<uint8_t> eightRows = CopyRows(8, 8), nineRows = CopyRows(8, 9);
  const std::vector<uint8_t> packed = deflated(eightRows), longer = deflated(nineRows);
  const std::vector<uint8_t> shorter = deflated(CopyRows(8, 7));
  // A real 64 x 64 JPEG, and the same cut short.
  std::vector<uint8_t> jpeg;
  {
    Screen s(kLocal32, 64, 64);
    PaintNoise(s, 3);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t v = s.Get(x, y);
        rgb.insert(rgb.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
      }
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, rgb.data(), 64, 64 * 3, 64, TJPF_RGB, &out, &size, TJSAMP_444, 80, 0), 0);
    jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
  }
  const std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
  struct Case {
    const char *name;
    RectHeader r;
    std::function<void(Wire &)> build;
    const char *error;
  };
  const Case cases[] = {
      {"nothing", {0, 0, 8, 8}, [](Wire &) {}, "failed to recv Tight compression control"},
      {"type 10", {0, 0, 8, 8}, [](Wire &w) { w.U8(0xA0); }, "unknown Tight compression type"},
      {"type 15", {0, 0, 8, 8}, [](Wire &w) { w.U8(0xF0); }, "unknown Tight compression type"},
      {"fill cut", {0, 0, 8, 8}, [](Wire &w) { w.U8(0x80).U8(1).U8(2); }, "failed to recv Tight fill colour"},
      {"filter 3", {0, 0, 8, 8}, [](Wire &w) { w.U8(0x40).U8(3); }, "unknown Tight filter"},
      {"filter cut", {0, 0, 8, 8}, [](Wire &w) { w.U8(0x40); }, "failed to recv Tight filter"},
      {"palette of one",
       {0, 0, 8, 8},
       [](Wire &w) { w.U8(0x40).U8(1).U8(0).U8(1).U8(2).U8(3); },
       "Tight palette of fewer than two colours"},
      {"palette cut",
       {0, 0, 8, 8},
       [](Wire &w) { w.U8(0x40).U8(1).U8(5).U8(1).U8(2).U8(3); },
       "failed to recv Tight palette"},
      {"index beyond the palette",
       {0, 0, 8, 1},
       [](Wire &w) {
         w.U8(0x40).U8(1).U8(2);
         for (int i = 0; i < 9; ++i) w.U8(i);
         for (int i = 0; i < 8; ++i) w.U8(i == 5 ? 3 : 1);
       },
       "Tight palette index out of range"},
      {"raw data cut",
       {0, 0, 2, 1},
       [&](Wire &w) {
         w.U8(0x00).Bytes({tiny.begin(), tiny.begin() + 4});
       },
       "failed to recv Tight data"},
      {"length cut", {0, 0, 8, 8}, [](Wire &w) { w.U8(0x00).U8(0x80); }, "failed to recv Tight data length"},
      {"compressed data cut",
       {0, 0, 8, 8},
       [&](Wire &w) {
         CompactLength(w.U8(0x00), packed.size()).Bytes({packed.begin(), packed.end() - 3});
       },
       "failed to recv Tight data"},
      {"not zlib",
       {0, 0, 8, 8},
       [](Wire &w) { w.U8(0x00).U8(4).U8(0xFF).U8(0xFF).U8(0xFF).U8(0xFF); },
       "Tight zlib stream error"},
      {"inflates short",
       {0, 0, 8, 8},
       [&](Wire &w) { CompactLength(w.U8(0x00), shorter.size()).Bytes(shorter); },
       "Tight data shorter than the rectangle"},
      {"inflates long",
       {0, 0, 8, 8},
       [&](Wire &w) { CompactLength(w.U8(0x00), longer.size()).Bytes(longer); },
       "Tight data longer than the rectangle"},
      {"zero length", {0, 0, 8, 8}, [](Wire &w) { w.U8(0x00).U8(0); }, "Tight data shorter than the rectangle"},
      {"JPEG not a JPEG",
       {0, 0, 64, 64},
       [](Wire &w) { w.U8(0x90).U8(4).U32(0x12345678); },
       "Tight JPEG data is not a JPEG image"},
      {"JPEG of another size",
       {0, 0, 64, 32},
       [&](Wire &w) { CompactLength(w.U8(0x90), jpeg.size()).Bytes(jpeg); },
       "Tight JPEG image size differs from the rectangle"},
      {"JPEG cut",
       {0, 0, 64, 64},
       [&](Wire &w) { CompactLength(w.U8(0x90), cutJpeg.size()).Bytes(cutJpeg); },
       "Tight JPEG data could not be decoded"},
      {"JPEG data missing",
       {0, 0, 64, 64},
       [&](Wire &w) { CompactLength(w.U8(0x90), jpeg.size() + 100).Bytes(jpeg); },
       "failed to recv Tight JPEG data"},
      {"wider than 2048",
       {0, 0, 2049, 1},
       [](Wire &w) { w.U8(0x80).U8(1).U8(2).U8(3); },
       "Tight rectangle wider than 2048 pixels"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto fam = DecoderFamily::Create(PixTrueColor, 256);
    ASSERT_TRUE(fam->Initialise(2100, 64));
    Wire w;
    c.build(w);
    // The data in a buffer of its own size, so that a read past it shows under the address sanitizer.
    std::vector<uint8_t> exact(w.b);
    MemoryReader in(exact.data(), exact.size());
    EXPECT_FALSE(fam->DecodeTight(in, c.r));
    EXPECT_STREQ(fam->LastError(), c.error);
  }
  // The good forms of the same rectangles decode.
  auto fam = DecoderFamily::Create(PixTrueColor, 256);
  ASSERT_TRUE(fam->Initialise(80, 80));
  Wire good;
  CompactLength(good.U8(0x00), packed.size()).Bytes(packed);
  CompactLength(good.U8(0x90), jpeg.size()).Bytes(jpeg);
  good.U8(0x00).Bytes(tiny);
  MemoryReader in(good.b.data(), good.b.size());
  EXPECT_TRUE(fam->DecodeTight(in, {0, 0, 8, 8})) << fam->LastError();
  EXPECT_TRUE(fam->DecodeTight(in, {16, 16, 64, 64})) << fam->LastError();
  EXPECT_TRUE(fam->DecodeTight(in, {0, 79, 2, 1})) << fam->LastError();
  EXPECT_EQ(in.Remaining(), 0u);
}

}  // namespace
