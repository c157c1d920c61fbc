// An 8-bit colour-map screen of the workstation and true-colour clients: the translation reads the screen's
// own palette, and every encoding still decodes to the source converted through that palette.
#include <gtest/gtest.h>
#include <string.h>

#include <os2.h>
#include <os2emu.h>

#include "colourmap.h"
#include "harness.h"
#include "roundtrip.h"

namespace {

class ScreenPaletteTest : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() {
    Os2EmuSetConfig("OS2_SCREEN", "320x200x8");
    started = Os2EmuStart();
  }
  static void TearDownTestSuite() {
    if (started) Os2EmuStop();
  }
  static bool started;
};
bool ScreenPaletteTest::started = false;

TEST_P(ScreenPaletteTest, TrueColourClientsSeeTheScreenPalette) {
  ASSERT_TRUE(started);
  SetScreenPaletteQuery(nullptr);  // the screen itself
  HPS hps = WinGetScreenPS(HWND_DESKTOP);
  ASSERT_NE(hps, (HPS)0);
  LONG real[256];
  memset(real, 0, sizeof(real));
  LONG n = GpiQueryRealColors(hps, 0, 0, 256, real);
  WinReleasePS(hps);
  ASSERT_GT(n, 16);  // a real 8-bit palette, not the 16 standard colours of a true-colour screen
  uint32_t reported[256], palette[256];
  for (LONG i = 0; i < n && i < 256; i++) reported[i] = (uint32_t)real[i];
  ReferencePalette(reported, n > 256 ? 256 : (unsigned)n, palette);
  for (const NamedFormat &client : ClientFormats()) {
    if (!client.format.trueColour) continue;
    RoundTrip(GetParam(), {"local8map", kLocal8}, client, palette, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ScreenPaletteTest, ::testing::ValuesIn(kAllEncodings),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::string(EncodingName(info.param));
                         });

}  // namespace
