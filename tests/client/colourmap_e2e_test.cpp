// Colour maps with the real desktop on an 8-bit screen: a colour-map client gets the screen's palette
// before its first update, a palette change sends the new map at once and the new colours to true-colour
// clients, and a local format refresh keeps both working.
#include <gtest/gtest.h>
#include <os2emugfx.h>

#include "client/serverfixture.h"
#include "orvhooks.h"
#include "refpixels.h"

using namespace srvtest;

namespace {

const int kW = 320, kH = 240;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Workstation("320x240x8", true));

std::vector<ULONG> ScreenRGB() {
  std::vector<ULONG> rgb((size_t)kW * kH);
  Os2GfxReadScreenRGB(rgb.data(), (ULONG)rgb.size(), FALSE);
  return rgb;
}

// Where the server draws the pointer into the picture, with room for its size.
bool NearPointer(size_t i) {
  POINTL p;
  WinQueryPointerPos(HWND_DESKTOP, &p);
  const long x = (long)(i % kW), y = (long)(i / kW);
  return labs(x - p.x) < 40 && labs(y - (kH - p.y)) < 40;
}

// Pixels of a colour-map client whose map entry differs from the screen's colour.
int MapMismatches(const RfbTestClient &c) {
  const std::vector<ULONG> rgb = ScreenRGB();
  if (c.colourMap.size() != 256 * 3) return -1;
  int bad = 0;
  for (size_t i = 0; i < rgb.size(); i++) {
    const uint8_t index = c.decoder->frame[i];
    const ULONG shown = (ULONG)(c.colourMap[index * 3] >> 8) << 16 | (ULONG)(c.colourMap[index * 3 + 1] >> 8) << 8 |
                        (ULONG)(c.colourMap[index * 3 + 2] >> 8);
    bad += shown != (rgb[i] & 0xFFFFFF) && !NearPointer(i);
  }
  return bad;
}

// Pixels of a true-colour client that differ from the screen's colour.
int TrueMismatches(const RfbTestClient &c) {
  const std::vector<ULONG> rgb = ScreenRGB();
  static const uint32_t palette[256] = {0};
  const int bpp = c.format.bitsPerPixel / 8;
  int bad = 0;
  for (size_t i = 0; i < rgb.size(); i++) {
    uint8_t want[4] = {0};
    ReferencePixel(kLocal32, palette, c.format, rgb[i], want);
    bad += memcmp(want, &c.decoder->frame[i * bpp], bpp) != 0 && !NearPointer(i);
  }
  return bad;
}

// Reads incremental updates until the check holds (or the wait ends).
bool Converge(RfbTestClient &c, const std::function<bool()> &ok) {
  for (int i = 0; i < 50; i++) {
    if (ok()) return true;
    if (!c.RequestFull(true)) return false;
    RfbTestClient::MessageType t;
    do t = c.ReadMessage();
    while (t != RfbTestClient::MsgUpdate && t != RfbTestClient::MsgNone);
    if (t == RfbTestClient::MsgNone) return false;
  }
  return ok();
}

class ColourMap : public orvtest::LoopbackServerTest {};

TEST_F(ColourMap, MapsFollowTheScreenPaletteAndItsChanges) {
  RfbTestClient mapped, truecolour;
  ASSERT_TRUE(mapped.Connect(port) && mapped.Handshake());
  ASSERT_TRUE(truecolour.Connect(port) && truecolour.Handshake());
  EXPECT_EQ(mapped.serverFormat.trueColour, 0);
  ASSERT_TRUE(mapped.SetPixelFormat(kClient8Map));
  ASSERT_TRUE(truecolour.SetPixelFormat(kClient32LE));
  Os2EmuWaitIdle(1000, 20);
  // The colour map comes before the first update.
  ASSERT_TRUE(mapped.RequestFull(false));
  ASSERT_EQ(mapped.ReadMessage(), RfbTestClient::MsgColourMap);
  ASSERT_EQ(mapped.ReadMessage(), RfbTestClient::MsgUpdate);
  EXPECT_EQ(MapMismatches(mapped), 0);
  ASSERT_TRUE(truecolour.RequestFull(false));
  ASSERT_EQ(truecolour.ReadMessage(), RfbTestClient::MsgUpdate);
  EXPECT_EQ(TrueMismatches(truecolour), 0);

  // A new colour for the index of the top left pixel: the colour-map client gets a new map without
  // asking, the true-colour client the pixels in their new colour.
  const uint8_t index = mapped.decoder->frame[0];
  const ULONG colour = 0x00123456;
  ASSERT_TRUE(Os2GfxSetPaletteEntries(index, 1, &colour));
  ASSERT_EQ(mapped.ReadMessage(), RfbTestClient::MsgColourMap);
  EXPECT_EQ(mapped.colourMap[index * 3], 0x1200);
  EXPECT_EQ(mapped.colourMap[index * 3 + 1], 0x3400);
  EXPECT_EQ(mapped.colourMap[index * 3 + 2], 0x5600);
  EXPECT_EQ(MapMismatches(mapped), 0);
  EXPECT_TRUE(Converge(truecolour, [&] { return TrueMismatches(truecolour) == 0; })) << TrueMismatches(truecolour);

  // A refresh of the local format, as after a change of screen mode: both clients go on.
  ASSERT_NE(server->Desktop(), nullptr);
  {
    omni_mutex_lock l(server->Desktop()->UpdateLock());
    server->LocalFormatChanged();
  }
  for (RfbTestClient *c : {&mapped, &truecolour}) {
    ASSERT_TRUE(c->RequestFull(false));
    RfbTestClient::MessageType t;
    do t = c->ReadMessage();
    while (t == RfbTestClient::MsgColourMap);
    ASSERT_EQ(t, RfbTestClient::MsgUpdate);
  }
  EXPECT_EQ(MapMismatches(mapped), 0);
  EXPECT_EQ(TrueMismatches(truecolour), 0);
}

}  // namespace
