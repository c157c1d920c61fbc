// Pixel formats and translation: the choice of routine for a pair of formats, the converted pixels against
// an independent reference, the table contents, the palettes and the refusal of unusable formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colourmap.h"
#include "logcapture.h"
#include "orvencoder.h"
#include "pixelformat.h"
#include "pixelref.h"
#include "rfbrect.h"
#include "translate.h"

using namespace pixelref;

namespace {

// Exposes the translation state of the base encoder.
class Probe : public orvEncoder {
public:
  TranslateFn Routine() const { return m_transfunc; }
  const uint8_t *Table() const { return m_transtable; }
};

enum Kind { Copy, Table, Components, Refused };

Kind KindOf(const Probe &p, bool ok, const PixelFormat &local, const PixelFormat &trans) {
  if (!ok) return Refused;
  if (p.Routine() == TranslateCopy) return Copy;
  const int i = TranslateIndex(local.bitsPerPixel), o = TranslateIndex(trans.bitsPerPixel);
  if (p.Routine() == TranslateByTable[i][o]) return Table;
  if (p.Routine() == TranslateByComponents[i][o]) return Components;
  return Refused;
}

// Fixed screen palettes for colour-map screens; the real PM path is covered by the workstation test.
unsigned Palette16(uint32_t c[256]) {
  for (unsigned i = 0; i < 16; i++) c[i] = 0x111111u * i;
  return 16;
}
unsigned PaletteRamp(uint32_t c[256]) {
  for (unsigned i = 0; i < 256; i++) c[i] = (i << 16) | ((255 - i) << 8) | ((i * 7) & 0xFF);
  return 256;
}

struct PaletteQueryScope {
  explicit PaletteQueryScope(ScreenPaletteQuery q) { SetScreenPaletteQuery(q); }
  ~PaletteQueryScope() { SetScreenPaletteQuery(nullptr); }
};

}  // namespace

TEST(PixelFormat, RecordLayoutAndWireForm) {
  EXPECT_EQ(sizeof(PixelFormat), 16u);
  const PixelFormat f = TrueColour(16, 15, true, 31, 31, 31, 10, 5, 0);
  uint8_t w[16];
  PixelFormatToWire(f, w);
  const uint8_t expect[16] = {16, 15, 1, 1, 0, 31, 0, 31, 0, 31, 10, 5, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(w, expect, 16));
  w[4] = 0x12;
  PixelFormat back;
  PixelFormatFromWire(w, back);
  EXPECT_EQ(back.redMax, 0x121F);
  EXPECT_EQ(back.greenMax, 31);

  EXPECT_EQ(BGR233.bitsPerPixel, 8);
  EXPECT_EQ(BGR233.trueColour, 1);
  EXPECT_EQ(BGR233.redMax, 7);
  EXPECT_EQ(BGR233.greenMax, 7);
  EXPECT_EQ(BGR233.blueMax, 3);
  EXPECT_EQ(BGR233.redShift, 0);
  EXPECT_EQ(BGR233.greenShift, 3);
  EXPECT_EQ(BGR233.blueShift, 6);
}

// Which routine a pair of formats gets, and the log line that says so.
TEST(SetTranslateFunction, ChoiceForPairsOfFormats) {
  PixelFormat cm16 = ColourMap8();
  cm16.bitsPerPixel = 16;
  PixelFormat be8 = BGR233;
  be8.bigEndian = 1;
  PixelFormat local24 = Local32();
  local24.bitsPerPixel = 24;
  PixelFormat remote24 = Local32();
  remote24.bitsPerPixel = 24;
  const PixelFormat be32 = TrueColour(32, 32, true, 255, 255, 255, 16, 8, 0);
  const PixelFormat depth24 = TrueColour(32, 24, false, 255, 255, 255, 16, 8, 0);
  struct Case {
    const char *name;
    PixelFormat local, remote;
    Kind kind;
    int level;
    const char *line;
  } cases[] = {
      {"24-bit client", Local32(), remote24, Refused, 8,
       "orvencoder : only 8, 16 or 32 bits supported remotely - 24 requested\n"},
      {"24-bit screen", local24, Local32(), Refused, 0,
       "orvencoder : only 8, 16 or 32 bits supported locally - 24 in use\n"},
      {"16-bit colour map client", Local32(), cm16, Refused, 0,
       "orvencoder : only 8-bit palette format supported remotely\n"},
      {"16-bit colour map screen", cm16, Local32(), Refused, 0,
       "orvencoder : only 8-bit palette format supported locally\n"},
      {"both colour map", ColourMap8(), ColourMap8(), Copy, 9,
       "orvencoder : no encoding required - both 8-bit palettized\n"},
      {"identical 32", Local32(), Local32(), Copy, 9, "orvencoder : no translation required\n"},
      {"32 big-endian", Local32(), be32, Components, 9, "orvencoder : triple LUT used\n"},
      {"32 other depth", Local32(), depth24, Components, 9, "orvencoder : triple LUT used\n"},
      {"8-bit ignores byte order", BGR233, be8, Copy, 9, "orvencoder : no translation required\n"},
      {"16 to 32", Local16(), Local32(), Table, 9, "orvencoder : single LUT used\n"},
      {"colour map client on 32", Local32(), ColourMap8(), Components, 9,
       "orvencoder : local truecolour, remote palettized.  using BGR233 palette\n"},
      {"colour map client on 16", Local16(), ColourMap8(), Table, 9, "orvencoder : single LUT used\n"},
      {"colour map screen, true colour client", ColourMap8(), Local16(), Table, 9,
       "orvencoder : using 8-bit colourmap to truecolour translation\n"},
  };
  PaletteQueryScope scope(PaletteRamp);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(c.level);
    Probe p;
    p.ApplyLocalFormat(c.local, 64);
    bool ok = p.ApplyRemoteFormat(c.remote);
    EXPECT_EQ(KindOf(p, ok, c.local, p.TranslationFormat()), c.kind);
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
  }
}

TEST(SetTranslateFunction, RejectedFormatStaysInRemoteAndTranslationFormat) {
  Probe p;
  PixelFormat remote24 = Local32();
  remote24.bitsPerPixel = 24;
  p.ApplyLocalFormat(Local32(), 16);
  EXPECT_FALSE(p.ApplyRemoteFormat(remote24));
  EXPECT_EQ(p.RemoteFormat().bitsPerPixel, 24);
  EXPECT_EQ(p.TranslationFormat().bitsPerPixel, 24);
}

// Shifts and maxima come from the client: fields outside the pixel must be refused, not shifted by.
TEST(SetTranslateFunction, RefusesColourFieldsOutsideThePixel) {
  struct Case {
    const char *name;
    PixelFormat remote;
  } cases[] = {
      {"shift 32 in 32 bits", TrueColour(32, 24, false, 255, 255, 255, 32, 8, 0)},
      {"shift 255", TrueColour(32, 24, false, 255, 255, 255, 16, 255, 0)},
      {"field past the top", TrueColour(16, 16, false, 31, 63, 31, 12, 5, 0)},
      {"max wider than 8 bits", TrueColour(8, 8, false, 65535, 7, 3, 0, 3, 6)},
      {"zero maximum", TrueColour(32, 24, false, 255, 0, 255, 16, 8, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const PixelFormat &local : {Local16(), Local32()}) {
      LogCapture log(8);
      Probe p;
      p.ApplyLocalFormat(local, 8);
      EXPECT_FALSE(p.ApplyRemoteFormat(c.remote));
      EXPECT_EQ(p.Routine(), nullptr);
      EXPECT_TRUE(log.Has("orvencoder : remote colour fields do not fit")) << log.Text();
      // Converting with the refused format must do nothing rather than shift by the bad values.
      std::vector<uint8_t> fb(8 * 8 * 4, 0x5A), out(8 * 8 * 4, 0);
      p.ConvertRect(fb.data(), out.data(), rfb::Rect(0, 0, 8, 8));
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    }
  }
  // A colour-map client's maxima and shifts are not used, so they are not checked.
  PixelFormat cm = ColourMap8();
  cm.redShift = 200;
  Probe p;
  p.ApplyLocalFormat(Local32(), 8);
  EXPECT_TRUE(p.ApplyRemoteFormat(cm));
}

// Every local format the routines serve, against clients of every shape, compared with a per-pixel reference.
TEST(ConvertRect, MatchesReferenceForEveryPairOfFormats) {
  const PixelFormat locals[] = {Local16(),
                                Local32(),
                                TrueColour(8, 8, false, 7, 7, 3, 0, 3, 6),
                                TrueColour(16, 15, false, 31, 31, 31, 10, 5, 0),
                                TrueColour(32, 30, false, 1023, 1023, 1023, 0, 10, 20),
                                ColourMap8()};
  const PixelFormat remotes[] = {
      ColourMap8(),
      TrueColour(8, 8, false, 7, 7, 3, 5, 2, 0),
      TrueColour(8, 6, true, 3, 3, 3, 4, 2, 0),
      TrueColour(16, 16, false, 31, 63, 31, 11, 5, 0),
      TrueColour(16, 16, true, 31, 63, 31, 11, 5, 0),
      TrueColour(16, 15, true, 31, 31, 31, 0, 5, 10),
      TrueColour(32, 24, false, 255, 255, 255, 16, 8, 0),
      TrueColour(32, 24, true, 255, 255, 255, 16, 8, 0),
      TrueColour(32, 24, false, 255, 255, 255, 0, 8, 16),
      TrueColour(32, 30, true, 1023, 1023, 1023, 20, 10, 0),
  };
  const int W = 37, H = 23;
  const rfb::Rect rects[] = {rfb::Rect(0, 0, W, H), rfb::Rect(3, 2, 30, 21), rfb::Rect(W - 1, 0, W, H),
                             rfb::Rect(0, H - 1, W, H), rfb::Rect(5, 5, 6, 6)};
  PaletteQueryScope scope(PaletteRamp);
  uint32_t palette[256];
  PaletteRamp(palette);
  unsigned seed = 1;
  for (const PixelFormat &local : locals) {
    const std::vector<uint8_t> fb = RandomFrame(W, H, local, seed++);
    for (const PixelFormat &remote : remotes) {
      if (!local.trueColour && !remote.trueColour) continue;  // covered by the copy case below
      SCOPED_TRACE(testing::Message() << "local " << int(local.bitsPerPixel) << "/" << int(local.trueColour)
                                      << " remote " << int(remote.bitsPerPixel) << "/" << int(remote.depth)
                                      << " big " << int(remote.bigEndian));
      Probe p;
      p.ApplyLocalFormat(local, W);  // refused until a client format is set
      ASSERT_TRUE(p.ApplyRemoteFormat(remote));
      const PixelFormat &out = remote.trueColour ? remote : BGR233;
      const int obpp = out.bitsPerPixel / 8;
      for (const rfb::Rect &r : rects) {
        std::vector<uint8_t> got((size_t)r.width() * r.height() * obpp + 4, 0xEE);
        p.ConvertRect(fb.data(), got.data(), r);
        std::vector<uint8_t> want(got.size(), 0xEE);
        uint8_t *o = want.data();
        for (int y = r.top; y < r.bottom; y++) {
          const uint8_t *row = fb.data() + (size_t)y * W * local.bitsPerPixel / 8;
          for (int x = r.left; x < r.right; x++, o += obpp) {
            uint32_t in = ReadHost(row, x, local.bitsPerPixel);
            uint32_t v;
            if (local.trueColour) {
              v = Convert(in, local, out);
            } else {
              const PixelFormat rgb = TrueColour(32, 24, false, 255, 255, 255, 16, 8, 0);
              v = Convert(palette[in], rgb, out);
            }
            WritePixel(o, v, out);
          }
        }
        ASSERT_EQ(got, want) << "rect " << r.left << "," << r.top << "-" << r.right << "," << r.bottom;
      }
    }
  }
}

TEST(ConvertRect, CopiesIdenticalFormatsRowByRow) {
  const int W = 10, H = 6;
  for (const PixelFormat &f : {ColourMap8(), Local16(), Local32()}) {
    const std::vector<uint8_t> fb = RandomFrame(W, H, f, 7);
    Probe p;
    p.ApplyLocalFormat(f, W);  // refused until a client format is set
    ASSERT_TRUE(p.ApplyRemoteFormat(f));
    ASSERT_EQ(p.Routine(), TranslateCopy);
    const int bpp = f.bitsPerPixel / 8;
    std::vector<uint8_t> got(3 * 4 * bpp);
    p.ConvertRect(fb.data(), got.data(), rfb::Rect(2, 1, 5, 5));
    for (int y = 0; y < 4; y++)
      EXPECT_EQ(0, memcmp(got.data() + y * 3 * bpp, fb.data() + ((y + 1) * W + 2) * bpp, 3 * bpp));
  }
}

TEST(TableBuilders, RoundingExamples) {
  // 5-bit red 31 becomes 255 and 16 becomes 132 for an 8-bit maximum: (v x 255 + 15) / 31.
  const PixelFormat out = TrueColour(32, 24, false, 255, 255, 255, 16, 8, 0);
  const PixelFormat in = Local16();
  uint8_t *table = nullptr;
  BuildTrueColourTable[2](&table, &in, &out);
  ASSERT_NE(table, nullptr);
  const uint32_t *t = reinterpret_cast<const uint32_t *>(table);
  EXPECT_EQ(t[31u << 11] >> 16, 255u);
  EXPECT_EQ(t[16u << 11] >> 16, 132u);
  EXPECT_EQ(t[(63u << 5)], 255u << 8);
  FreeTranslateTable(&table);

  const PixelFormat in555 = TrueColour(32, 15, false, 31, 31, 31, 10, 5, 0);
  BuildComponentTables[2](&table, &in555, &out);
  ASSERT_NE(table, nullptr);
  t = reinterpret_cast<const uint32_t *>(table);
  EXPECT_EQ(t[31], 255u << 16);  // red table
  EXPECT_EQ(t[16], 132u << 16);
  EXPECT_EQ(t[32 + 16], 132u << 8);  // green table follows at redMax + 1
  EXPECT_EQ(t[64 + 31], 255u);       // then blue
  FreeTranslateTable(&table);
  EXPECT_EQ(table, nullptr);
}

TEST(TableBuilders, EntriesAreSwappedForTheOtherByteOrderOnly) {
  const PixelFormat be32 = TrueColour(32, 24, true, 255, 255, 255, 16, 8, 0);
  Probe p;
  p.ApplyLocalFormat(Local32(), 4);
  ASSERT_TRUE(p.ApplyRemoteFormat(be32));
  const uint32_t *red = reinterpret_cast<const uint32_t *>(p.Table());
  EXPECT_EQ(red[255], __builtin_bswap32(255u << 16));
  EXPECT_EQ(red[256 + 255], __builtin_bswap32(255u << 8));  // green

  // 8-bit entries are never swapped, whatever the byte-order flags say.
  PixelFormat be8 = TrueColour(8, 8, true, 7, 7, 3, 5, 2, 0);
  Probe q;
  q.ApplyLocalFormat(Local16(), 4);
  ASSERT_TRUE(q.ApplyRemoteFormat(be8));
  EXPECT_EQ(q.Table()[0xFFFF], 0xFF);
  EXPECT_EQ(q.Table()[31u << 11], 7u << 5);
}

TEST(FillRemotePalette, BGR233PaletteOnATrueColourScreen) {
  Probe p;
  p.ApplyLocalFormat(Local16(), 4);
  ASSERT_TRUE(p.ApplyRemoteFormat(ColourMap8()));
  EXPECT_EQ(p.Routine(), TranslateByTable[1][0]);
  uint8_t pal[256 * 4];
  LogCapture log(9);
  ASSERT_TRUE(p.FillRemotePalette(pal, 256));
  EXPECT_TRUE(log.Has("orvencoder : generating BGR233 palette data\n"));
  auto rgb = [&](int i) { return std::vector<int>{pal[4 * i + 2], pal[4 * i + 1], pal[4 * i]}; };
  EXPECT_EQ(rgb(255), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(rgb(7), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(rgb(192), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(rgb(0x3F), (std::vector<int>{255, 255, 0}));
  EXPECT_EQ(rgb(1 | (2 << 3) | (1 << 6)), (std::vector<int>{36, 72, 85}));
}

TEST(FillRemotePalette, RefusedForTrueColourClientsAndOversizedRequests) {
  Probe p;
  p.ApplyLocalFormat(Local32(), 4);
  ASSERT_TRUE(p.ApplyRemoteFormat(Local32()));
  uint8_t pal[257 * 4];
  EXPECT_FALSE(p.FillRemotePalette(pal, 256));
  ASSERT_TRUE(p.ApplyRemoteFormat(ColourMap8()));
  EXPECT_FALSE(p.FillRemotePalette(pal, 257));  // more than the block holds
  EXPECT_TRUE(p.FillRemotePalette(pal, 16));
  // A refused client format leaves no palette to offer.
  PixelFormat cm16 = ColourMap8();
  cm16.bitsPerPixel = 16;
  EXPECT_FALSE(p.ApplyRemoteFormat(cm16));
  EXPECT_FALSE(p.FillRemotePalette(pal, 256));
}

TEST(InitColourMapSingleTable, FallbackColoursAfterAShortPalette) {
  PaletteQueryScope scope(Palette16);
  LogCapture log(10);
  const PixelFormat rgb = TrueColour(32, 24, false, 255, 255, 255, 16, 8, 0);
  const PixelFormat cm = ColourMap8();
  uint8_t *table = nullptr;
  InitColourMapSingleTable[2](&table, &cm, &rgb);
  ASSERT_NE(table, nullptr);
  const uint32_t *t = reinterpret_cast<const uint32_t *>(table);
  EXPECT_EQ(t[3], 0x333333u);
  EXPECT_EQ(t[15], 0xFFFFFFu);
  EXPECT_EQ(t[16], 0x000000u);
  EXPECT_EQ(t[17], 0xFF0000u);  // bit 0: red
  EXPECT_EQ(t[18], 0x00FF00u);  // bit 1: green
  EXPECT_EQ(t[20], 0x0000FFu);  // bit 2: blue
  EXPECT_EQ(t[255], 0xFFFFFFu);
  FreeTranslateTable(&table);
  EXPECT_TRUE(log.Has("colourmaptable : InitColourMapSingleTable called\n"));
  EXPECT_TRUE(log.Has("colourmaptable : got 16 palette entries\n"));
  EXPECT_TRUE(log.Has("colourmaptable : InitColourMapSingleTable done\n"));
}

TEST(FillRemotePalette, ScreenPaletteForAColourMapScreen) {
  PaletteQueryScope scope(PaletteRamp);
  Probe p;
  p.ApplyLocalFormat(ColourMap8(), 4);
  ASSERT_TRUE(p.ApplyRemoteFormat(ColourMap8()));
  uint8_t pal[256 * 4];
  ASSERT_TRUE(p.FillRemotePalette(pal, 256));
  for (int i : {0, 1, 128, 255}) {
    EXPECT_EQ(pal[4 * i + 2], i);
    EXPECT_EQ(pal[4 * i + 1], 255 - i);
    EXPECT_EQ(pal[4 * i], (i * 7) & 0xFF);
    EXPECT_EQ(pal[4 * i + 3], 0);
  }
}

// Whatever 16 bytes a client sends as its pixel format, the encoder either refuses them or encodes within
// the buffer it asked for (the sanitizers watch the shifts and the accesses).
TEST(SetTranslateFunction, ArbitraryClientFormatsAreRefusedOrEncodedSafely) {
  PaletteQueryScope scope(PaletteRamp);
  std::mt19937 rng(2024);
  const int W = 9, H = 5;
  int accepted = 0;
  for (int i = 0; i < 3000; i++) {
    uint8_t wire[16];
    for (auto &b : wire) b = (uint8_t)rng();
    const uint8_t sizes[] = {8, 16, 32, 24, 0, 255};
    wire[0] = sizes[rng() % 6];
    wire[3] = rng() % 4 ? 1 : 0;
    if (rng() % 2) {  // keep shifts and maxima small often enough to reach the table builders
      wire[4] = wire[6] = wire[8] = 0;
      for (int k = 10; k < 13; k++) wire[k] %= 33;
    }
    PixelFormat client;
    PixelFormatFromWire(wire, client);
    for (const PixelFormat &local : {Local16(), Local32(), ColourMap8()}) {
      orvEncoder e;
      e.ApplyLocalFormat(local, W);
      if (!e.ApplyRemoteFormat(client)) continue;
      accepted++;
      const std::vector<uint8_t> fb = RandomFrame(W, H, local, i);
      std::vector<uint8_t> out(e.OutputBufferSize(W, H));
      EXPECT_EQ(e.EncodeRect(fb.data(), out.data(), rfb::Rect(0, 0, W, H)), out.size());
    }
  }
  EXPECT_GT(accepted, 100);
}
