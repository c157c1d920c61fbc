// The encode manager: choice of encoder, client format, buffer sizing, the client back buffer, encoding from
// it, and the SetColourMapEntries message.
#include <gtest/gtest.h>

#include <vector>

#include "orvbuffer.h"
#include "orvencodemgr.h"
#include "orvencodetight.h"
#include "pixel/logcapture.h"
#include "pixel/pixelref.h"
#include "rfbregion.h"
#include "testdesktop.h"

using pixelref::ColourMap8;
using pixelref::Local16;
using pixelref::Local32;

namespace {

struct Screen {
  explicit Screen(int w = 64, int h = 48, const PixelFormat &f = Local32()) : desktop(w, h, f) {
    EXPECT_TRUE(buffer.AttachScreen(&desktop));
  }
  TestDesktop desktop;
  orvBuffer buffer;
};

}  // namespace

TEST(orvEncodeMgr, AttachBufferTakesTheScreenFormatAndTheRawEncoder) {
  Screen s;
  for (unsigned i = 0; i < s.buffer.BackBufferSize(); i++) s.buffer.BackBuffer()[i] = (uint8_t)(i * 13);
  orvEncodeMgr m;
  LogCapture log(9);
  m.AttachBuffer(&s.buffer);
  EXPECT_TRUE(log.Has("orvEncodeMgr : raw encoder requested\n"));
  EXPECT_TRUE(log.Has("orvEncodeMgr : request client buffer[12300]\n"));
  EXPECT_TRUE(log.Has("orvEncodeMgr : request client back buffer[12288]\n"));
  EXPECT_TRUE(log.Has("orvEncodeMgr : remote buffer=12300\n"));
  ASSERT_NE(m.GetEncoder(), nullptr);
  EXPECT_TRUE(m.ClientFormatSet());
  EXPECT_EQ(m.ClientFormat().bitsPerPixel, 32);
  EXPECT_EQ(m.ClientBufferSize(), 12u + 64u * 48u * 4u);
  // The whole client back buffer is filled from the shared back buffer.
  ASSERT_EQ(m.ClientBackBufferSize(), s.buffer.BackBufferSize());
  EXPECT_EQ(0, memcmp(m.ClientBackBuffer(), s.buffer.BackBuffer(), s.buffer.BackBufferSize()));
}

TEST(orvEncodeMgr, RefreshCopiesOnlyTheRegion) {
  Screen s(40, 30, Local16());
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  memset(s.buffer.BackBuffer(), 0xAA, s.buffer.BackBufferSize());
  rfb::Region r = rfb::Region(2, 3, 10, 5).Union(rfb::Region(30, 20, 40, 30));
  m.RefreshClientBackBuffer(r);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const bool inside = (x >= 2 && x < 10 && y >= 3 && y < 5) || (x >= 30 && y >= 20);
      ASSERT_EQ(m.ClientBackBuffer()[(y * 40 + x) * 2 + 1], inside ? 0xAA : 0) << x << "," << y;
    }
}

TEST(orvEncodeMgr, EncodesFromTheClientBackBufferInTheClientFormat) {
  Screen s(16, 8, Local32());
  const uint32_t red = 0x00FF0000;
  for (int i = 0; i < 16 * 8; i++) memcpy(s.buffer.BackBuffer() + 4 * i, &red, 4);
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  ASSERT_TRUE(m.SetClientFormat(Local16()));
  EXPECT_EQ(m.ClientBufferSize(), 12u + 16u * 8u * 2u);
  const rfb::Rect r(15, 7, 16, 8);  // the bottom-right pixel
  EXPECT_EQ(m.RectCount(r), 1u);
  ASSERT_EQ(m.EncodeRect(r), 14u);
  const uint8_t want[14] = {0, 15, 0, 7, 0, 1, 0, 1, 0, 0, 0, 0, 0x00, 0xF8};
  EXPECT_EQ(0, memcmp(m.ClientBuffer(), want, 14));

  // Pixels changed in the shared buffer reach the client only through a refresh.
  memset(s.buffer.BackBuffer(), 0, s.buffer.BackBufferSize());
  ASSERT_EQ(m.EncodeRect(r), 14u);
  EXPECT_EQ(m.ClientBuffer()[13], 0xF8);
  m.RefreshClientBackBuffer(rfb::Region(r));
  ASSERT_EQ(m.EncodeRect(r), 14u);
  EXPECT_EQ(m.ClientBuffer()[13], 0x00);
}

TEST(orvEncodeMgr, EncodeRectRefusesWhatItCannotEncode) {
  {
    orvEncodeMgr m;
    LogCapture log(0);
    EXPECT_EQ(m.EncodeRect(rfb::Rect(0, 0, 1, 1)), 0u);
    EXPECT_TRUE(log.Has("no client back-buffer available in EncodeRect\n"));
  }
  Screen s(16, 8);
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  for (const rfb::Rect &r : {rfb::Rect(0, 0, 17, 8), rfb::Rect(-1, 0, 4, 4), rfb::Rect(0, 5, 4, 9)})
    EXPECT_EQ(m.EncodeRect(r), 0u);
  EXPECT_EQ(m.EncodeRect(rfb::Rect(0, 0, 16, 8)), 12u + 512u);
}

TEST(orvEncodeMgr, SelectEncodingRefusesUnknownNumbers) {
  Screen s;
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  for (int n : {1, 3, 6, 8, -239, 0x7FFFFFFF}) {
    LogCapture log(0);
    EXPECT_FALSE(m.SelectEncoding(n)) << n;
    EXPECT_TRUE(log.Has("orvEncodeMgr : unknown encoder requested\n"));
    EXPECT_EQ(m.GetEncoder(), nullptr);
  }
  EXPECT_TRUE(m.SelectEncoding(0));
  EXPECT_NE(m.GetEncoder(), nullptr);
}

// The Tight levels a client listed reach a Tight encoder chosen before or after them.
TEST(orvEncodeMgr, TightLevelsReachTheTightEncoder) {
  Screen s;
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  m.SetTightOptions(6, 2);
  ASSERT_TRUE(m.SelectEncoding(orvEncodingTight));
  orvEncodeTight *t = dynamic_cast<orvEncodeTight *>(m.GetEncoder());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Quality(), 6);
  EXPECT_EQ(t->Compression(), 2);
  m.SetTightOptions(-1, -1);
  EXPECT_EQ(t->Quality(), orvEncodeTight::kNoJpeg);
  EXPECT_EQ(t->Compression(), 6);
}

TEST(orvEncodeMgr, UnsupportedClientFormatIsRefused) {
  Screen s;
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  PixelFormat f24 = Local32();
  f24.bitsPerPixel = 24;
  LogCapture log(8);
  EXPECT_FALSE(m.SetClientFormat(f24));
  EXPECT_TRUE(log.Has("only 8, 16 or 32 bits supported remotely - 24 requested"));
  // Nothing is encoded with it, not even by the routine of the format before.
  EXPECT_EQ(m.EncodeRect(rfb::Rect(0, 0, 4, 4)), 0u);
  // Choosing an encoder again with the refused format set fails too: it is never used.
  EXPECT_FALSE(m.SelectEncoding(0));
  EXPECT_TRUE(log.Has("orvEncodeMgr : client pixel format is not supported\n"));
  EXPECT_TRUE(m.SetClientFormat(Local16()));
  EXPECT_TRUE(m.SelectEncoding(0));
}

TEST(orvEncodeMgr, ScreenModeChangeResizesEveryBuffer) {
  Screen s(64, 48, Local32());
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  ASSERT_TRUE(m.SetClientFormat(Local16()));
  EXPECT_EQ(m.ClientBufferSize(), 12u + 64u * 48u * 2u);
  EXPECT_EQ(m.ClientBackBufferSize(), 64u * 48u * 4u);

  s.desktop.SetMode(100, 50, Local16());
  ASSERT_TRUE(s.buffer.PrepareBuffers());
  EXPECT_EQ(s.buffer.BackBufferSize(), 100u * 50u * 2u);
  ASSERT_TRUE(m.RefreshLocalFormat());
  EXPECT_EQ(m.ClientBufferSize(), 12u + 100u * 50u * 2u);
  EXPECT_EQ(m.ClientBackBufferSize(), 100u * 50u * 2u);
  EXPECT_EQ(m.GetEncoder()->LocalFormat().bitsPerPixel, 16);
  EXPECT_EQ(m.GetEncoder()->LocalBytesPerRow(), 200);
  EXPECT_EQ(m.EncodeRect(rfb::Rect(0, 0, 100, 50)), 12u + 10000u);
}

TEST(orvEncodeMgr, ZRLEEncoderSurvivesSwitchesAwayAndBack) {
  Screen s;
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  ASSERT_TRUE(m.SelectEncoding(16));
  orvEncoder *zrle = m.GetEncoder();
  ASSERT_TRUE(m.SelectEncoding(5));
  EXPECT_NE(m.GetEncoder(), zrle);
  ASSERT_TRUE(m.SelectEncoding(16));
  EXPECT_EQ(m.GetEncoder(), zrle);
  ASSERT_TRUE(m.SelectEncoding(0));
}

TEST(orvEncodeMgr, EveryKnownEncodingSizesTheClientBufferByItsEncoder) {
  Screen s(32, 32);
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  for (int n : {0, 2, 4, 5, 16}) {
    if (!m.SelectEncoding(n)) continue;  // an encoder not built into this tree
    EXPECT_EQ(m.ClientBufferSize(), m.GetEncoder()->OutputBufferSize(32, 32)) << n;
    EXPECT_GT(m.EncodeRect(rfb::Rect(0, 0, 32, 32)), 0u) << n;
  }
}

namespace {

struct Recorder {
  std::vector<std::vector<uint8_t>> writes;
  int failAt = -1;
  std::function<bool(const uint8_t *, unsigned)> Writer() {
    return [this](const uint8_t *p, unsigned n) {
      if ((int)writes.size() == failAt) return false;
      writes.emplace_back(p, p + n);
      return true;
    };
  }
};

}  // namespace

TEST(SendColourMap, SendsTheBGR233PaletteAs1542Bytes) {
  Screen s(8, 8, Local32());
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  ASSERT_TRUE(m.SetClientFormat(ColourMap8()));
  Recorder rec;
  ASSERT_TRUE(SendColourMap(m, rec.Writer()));
  ASSERT_EQ(rec.writes.size(), 257u);
  EXPECT_EQ(rec.writes[0], (std::vector<uint8_t>{1, 0, 0, 0, 1, 0}));
  size_t total = 0;
  for (auto &w : rec.writes) total += w.size();
  EXPECT_EQ(total, 1542u);
  // Each component is sent as the 8-bit value in the high byte: entry 7 is red, 192 blue, 9 = red 36, green 36.
  EXPECT_EQ(rec.writes[1 + 7], (std::vector<uint8_t>{0xFF, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rec.writes[1 + 192], (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0}));
  EXPECT_EQ(rec.writes[1 + 9], (std::vector<uint8_t>{0x24, 0, 0x24, 0, 0, 0}));
}

TEST(SendColourMap, NoPaletteSendsNothingAndAFailedWriteFails) {
  {
    orvEncodeMgr m;  // no encoder
    Recorder rec;
    LogCapture log(8);
    EXPECT_TRUE(SendColourMap(m, rec.Writer()));
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_TRUE(log.Has("orvEncodeMgr : GetPalette called but no encoder set\n"));
  }
  Screen s(8, 8, Local32());
  orvEncodeMgr m;
  m.AttachBuffer(&s.buffer);
  Recorder rec;
  EXPECT_TRUE(SendColourMap(m, rec.Writer()));  // true-colour client: no palette
  EXPECT_TRUE(rec.writes.empty());
  ASSERT_TRUE(m.SetClientFormat(ColourMap8()));
  for (int at : {0, 100}) {
    Recorder failing;
    failing.failAt = at;
    EXPECT_FALSE(SendColourMap(m, failing.Writer()));
    EXPECT_EQ(failing.writes.size(), (size_t)at);
  }
}
