// Colour-map translation on an 8-bit screen of the emulated workstation: the palette is read from the
// screen through a presentation space, for true-colour clients and for the SetColourMapEntries message.
#include <gtest/gtest.h>
#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <vector>

#include "orvbuffer.h"
#include "orvencodemgr.h"
#include "pixel/logcapture.h"
#include "pixel/pixelref.h"
#include "testdesktop.h"

namespace {

class ScreenPalette : public testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", "64x48x8"));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", "headless"));
    ASSERT_TRUE(Os2EmuStart());
  }
  static void TearDownTestSuite() { Os2EmuStop(); }

  // The screen palette as the workstation reports it, 0x00RRGGBB.
  static std::vector<uint32_t> Palette() {
    OS2SCREENINFO info;
    EXPECT_TRUE(Os2GfxQueryScreen(&info));
    EXPECT_EQ(info.cPalette, 256u);
    return std::vector<uint32_t>(info.aulPalette, info.aulPalette + 256);
  }
};

}  // namespace

TEST_F(ScreenPalette, TrueColourClientsGetTheScreenColours) {
  const ULONG set[3] = {0x800000, 0x00FF00, 0x123456};
  ASSERT_TRUE(Os2GfxSetPaletteEntries(10, 3, set));
  const std::vector<uint32_t> pal = Palette();
  const PixelFormat rgb = pixelref::TrueColour(32, 24, false, 255, 255, 255, 16, 8, 0);
  for (const PixelFormat &client :
       {pixelref::Local16(), pixelref::TrueColour(32, 24, true, 255, 255, 255, 16, 8, 0)}) {
    orvEncoder e;
    e.ApplyLocalFormat(pixelref::ColourMap8(), 256);
    LogCapture log(9);
    ASSERT_TRUE(e.ApplyRemoteFormat(client));
    EXPECT_TRUE(log.Has("colourmaptable : got 256 palette entries\n")) << log.Text();
    std::vector<uint8_t> fb(256);
    for (int i = 0; i < 256; i++) fb[i] = (uint8_t)i;
    const int bpp = client.bitsPerPixel / 8;
    std::vector<uint8_t> out(256 * bpp), want(256 * bpp);
    e.ConvertRect(fb.data(), out.data(), rfb::Rect(0, 0, 256, 1));
    for (int i = 0; i < 256; i++)
      pixelref::WritePixel(want.data() + i * bpp, pixelref::Convert(pal[i], rgb, client), client);
    EXPECT_EQ(out, want);
  }
}

TEST_F(ScreenPalette, ColourMapClientsGetTheScreenPaletteInSetColourMapEntries) {
  const ULONG set[2] = {0x80FF01, 0x000080};
  ASSERT_TRUE(Os2GfxSetPaletteEntries(0, 2, set));
  const std::vector<uint32_t> pal = Palette();
  TestDesktop desktop(16, 16, pixelref::ColourMap8());
  orvBuffer buffer;
  ASSERT_TRUE(buffer.AttachScreen(&desktop));
  orvEncodeMgr mgr;
  mgr.AttachBuffer(&buffer);  // the screen's own format: colour map
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(SendColourMap(mgr, [&](const uint8_t *p, unsigned n) {
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }));
  ASSERT_EQ(bytes.size(), 1542u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18),
            (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0x80, 0x00, 0xFF, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x80, 0x00}));
  for (int i = 0; i < 256; i++) {
    const uint8_t *e = bytes.data() + 6 + 6 * i;
    ASSERT_EQ(e[0], (pal[i] >> 16) & 0xFF) << i;
    ASSERT_EQ(e[2], (pal[i] >> 8) & 0xFF) << i;
    ASSERT_EQ(e[4], pal[i] & 0xFF) << i;
    ASSERT_EQ(e[1] | e[3] | e[5], 0) << i;
  }

  // A palette change on the screen is picked up by the next request.
  const ULONG blue = 0x0000FF;
  ASSERT_TRUE(Os2GfxSetPaletteEntries(0, 1, &blue));
  uint8_t entries[256 * 4];
  ASSERT_TRUE(mgr.GetPalette(entries, 256));
  EXPECT_EQ(entries[0], 0xFF);  // blue
  EXPECT_EQ(entries[1], 0x00);
  EXPECT_EQ(entries[2], 0x00);
}
